// The event dispatch's handling of keying and radio control: key commands and their failures, the
// radio's serial link and its errors, the radio set-up as the log shows it, radio-setting notes
// and the radio-control traffic timeline.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "tools/vezove/dispatch.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/proto.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

// The order must follow the UNKEY_ constants, because unkey_reason returns the position in this
// table and key_command uses it as the index into own_key_ups.
const char *const k_unkey_reasons[UNKEY_REASONS] = {"stuck_retry", "stuck_line_drop", "port_lost", "reconnected",
                                                    "rig_change",  "shutdown",        "other"};

int unkey_reason(const char *reason) {
    // The loop stops before "other", so that word and unknown ones both end at UNKEY_OTHER.
    for (int i = 0; i < UNKEY_OTHER; i++)
        if (strcmp(reason, k_unkey_reasons[i]) == 0) return i;
    return UNKEY_OTHER;
}

// The span of one keying, from its key-down to its unkey.
void unkey_note(log_summary *s, double down_t, double up_t, bool ok) {
    // Called with the time of the unkey command, whether or not it worked. A failed one also
    // leaves a stuck span, which ls_ep_close can later link to a fault episode that overlaps it in
    // the same run.
    const double span = up_t - down_t;
    if (span > s->longest_keyed_seconds) {
        s->longest_keyed_seconds = span;
        s->longest_keyed_run = s->cur_run;
        s->longest_keyed_start = down_t;
        s->longest_key_up_failed = !ok;
    }
    if (!ok && s->stuck_span_count < LS_STUCK_SPANS)
        s->stuck_spans[s->stuck_span_count++] = ls_stuck_span{.run = s->cur_run, .start = down_t, .end = up_t};
}

void write_note(log_summary *s, const char *text, bool ok, double t) {
    // One entry per distinct text: repeats raise the count and move last_t, while run and first_t
    // stay with the first line. When the table is full, new texts are dropped but known ones still
    // count.
    for (int i = 0; i < s->write_count; i++) {
        ls_write &w = s->writes[i];
        if (strcmp(w.text, text) != 0) continue;
        w.count++;
        if (!ok) w.failed++;
        w.last_t = t;
        return;
    }
    if (s->write_count >= LS_WRITES) return;
    ls_write &w = s->writes[s->write_count++];
    text_copy(w.text, sizeof w.text, text);
    w.count = 1;
    w.failed = ok ? 0 : 1;
    w.run = s->cur_run;
    w.first_t = w.last_t = t;
}

// Remembers a serial device name (without a leading "\\.\").
void dev_note(log_summary *s, const char *name) {
    // Windows device paths carry this four-character prefix, so \\.\COM12 and COM12 are kept as
    // one port.
    if (strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (!*name) return;
    char kept[100];
    text_copy(kept, sizeof kept, name);
    for (int i = 0; i < s->serial_port_count; i++)
        if (strcmp(s->serial_ports[i], kept) == 0) return;
    if (s->serial_port_count < LS_PORTS) text_copy(s->serial_ports[s->serial_port_count++], 100, kept);
}

void port_state(log_summary *s, bool up) {
    const int r = s->cur_run;
    // The time is taken when the state turns to down, so a second loss report keeps the first
    // time. An unknown state counts as up. cur_run indexes the arrays, so a run must have begun.
    if (!up && (s->cat_up[r] || !s->cat_known[r])) s->cat_lost_t[r] = s->runs[r].last_t;
    s->cat_known[r] = true;
    s->cat_up[r] = up;
}

cat_entry timeline_line(const log_summary *s, int kind, double t) {
    cat_entry e{};
    e.kind = kind;
    e.run = s->cur_run;
    e.t = t;
    // Minus one marks a line with no measured time, since 0 ms would be a real answer. The fields
    // not set here stay zero, which leaves the texts empty.
    e.ms = -1;
    return e;
}

void key_command(log_summary *s, double t, const char *m) {
    const bool tx = kv_bool(m, "tx"), ok = kv_bool(m, "ok");
    char state[20], check[12], reason[24], read[8], ms[16];
    // An absent field has to leave its buffer as an empty string, since the tests below look at
    // the first character.
    ls_kv(m, "state", state, sizeof state);
    ls_kv(m, "check", check, sizeof check);
    ls_kv(m, "reason", reason, sizeof reason);
    ls_kv(m, "read", read, sizeof read);
    ls_kv(m, "ms", ms, sizeof ms);
    cat_entry line = timeline_line(s, CAT_KEY, t);
    // A successful unkey with no reason, state rx, read 2 and ms 35 gives "unkey request: command
    // ok, radio rx, 2 reads, 35 ms". The key check part is added only when the field is present.
    snprintf(line.note, sizeof line.note, "%s %s: %s, radio %s, %s reads, %s ms%s%s%s", tx ? "KEY-UP" : "unkey",
             reason[0] ? reason : "request", ok ? "command ok" : "COMMAND FAILED", state[0] ? state : "?",
             read[0] ? read : "?", ms[0] ? ms : "?", check[0] ? " (key check " : "", check, check[0] ? ")" : "");
    ls_cat_push(s, &line);
    // Heartbeats appear on the timeline but are left out of the counts, streaks and spans below.
    if (strcmp(reason, "heartbeat") == 0) return;
    const int r = s->cur_run;
    // Commands with a reason other than request are tallied by that reason and return before the
    // request counters, so they neither lengthen nor end a streak of failed key-downs. An unkey
    // among them still closes the open span.
    if (reason[0] && strcmp(reason, "request") != 0) {
        s->own_key_ups[unkey_reason(reason)]++;
        if (!ok) s->own_key_ups_failed++;
        if (tx) return;
        if (s->key_down_t[r] >= 0) {
            unkey_note(s, s->key_down_t[r], t, ok);
            s->key_down_t[r] = -1;
        }
        return;
    }
    if (kv_bool(m, "confirmed"))
        s->key_confirmed++;
    else
        s->key_unconfirmed++;
    if (ms[0]) {
        const double v = ls_number(ms);
        s->readback_count++;
        s->readback_sum_ms += v;
        if (v > s->readback_max_ms) s->readback_max_ms = static_cast<uint32_t>(v);
    }
    if (tx && ok) {
        s->key_down_ok++;
        s->failed_streak = 0;
        // A repeated key-down keeps the first time. Down at 10 s and again at 12 s, then an unkey
        // at 25 s, makes one span of 15 s.
        if (s->key_down_t[r] < 0) s->key_down_t[r] = t;
    } else if (tx) {
        s->key_down_failed++;
        if (s->failed_streak == 0) {
            s->failed_streak_t = t;
            s->failed_streak_run = r;
            s->failed_streak_file = s->cur_file;
            s->failed_streak_line = s->cur_line;
        }
        s->failed_streak++;
        // Updated at each failure, so a success can simply reset the streak above. Equal lengths
        // keep the earlier streak: a worst of 4 is replaced when a later streak reaches its fifth
        // failure.
        if (s->failed_streak > s->worst_failed_streak) {
            s->worst_failed_streak = s->failed_streak;
            s->worst_streak_first_t = s->failed_streak_t;
            s->worst_streak_run = s->failed_streak_run;
            s->worst_streak_file = s->failed_streak_file;
            s->worst_streak_line = s->failed_streak_line;
            s->worst_streak_last_t = t;
        }
    } else {
        if (ok)
            s->key_up_ok++;
        else
            s->key_up_failed++;
        // An unkey with no known key-down is counted but has no span. The start is cleared even
        // after a failure, so the next good key-down begins a new span.
        if (s->key_down_t[r] >= 0) unkey_note(s, s->key_down_t[r], t, ok);
        s->key_down_t[r] = -1;
    }
}

// A hardware-fault event; the compound key holds its kind.
void hw_fault(log_summary *s, double t, const char *m, const char *key, int *grade, char *detail, bool *flag) {
    // The kind is the part after the slash, so a key ending in /cat_timeout gives cat_timeout.
    // Without a slash it is empty and matches no branch.
    const char *slash = strchr(key, '/');
    const char *kind = slash ? slash + 1 : "";
    const bool keyed = kv_bool(m, "keyed");
    double seconds = 0;
    if (keyed) {
        strcpy(detail, "while keyed");
        *flag = true;
        // Milliseconds to seconds: 2500 becomes 2.5. ls_ep_event keeps the largest value of the
        // episode.
        seconds = kv_num(m, "since_key_ms") / 1000;
    }
    if (strcmp(kind, "cat_timeout") == 0) {
        s->cat_timeouts++;
        ls_ep_event(s, EP_TIMEOUT, t, keyed, seconds);
    } else if (strcmp(kind, "cat_io_error") == 0) {
        s->cat_write_failures++;
        ls_ep_event(s, EP_WRITE_FAILED, t, keyed, seconds);
    } else if (strcmp(kind, "cat_port_lost") == 0) {
        s->port_lost++;
        port_state(s, false);
        ls_ep_event(s, EP_PORT_LOST, t, keyed, seconds);
    } else if (strcmp(kind, "cat_key_failed") == 0) {
        char which[16];
        ls_kv(m, "detail", which, sizeof which);
        if (strcmp(which, "key_up") == 0 || strcmp(which, "0") == 0)
            s->key_up_refused++;
        else
            s->key_down_refused++;
        ls_ep_event(s, EP_KEY_REFUSED, t, keyed, seconds);
    } else if (strcmp(kind, "cat_reopened") == 0) {
        s->port_reopened++;
        port_state(s, true);
        ls_ep_event(s, EP_PORT_BACK, t, keyed, seconds);
    } else if (strcmp(kind, "usb_cat_gone") == 0 || strcmp(kind, "usb_audio_gone") == 0) {
        s->usb_gone++;
        ls_ep_event(s, EP_USB_DROPPED, t, keyed, seconds);
    } else if (strcmp(kind, "usb_cat_reenumerated") == 0 || strcmp(kind, "usb_audio_reenumerated") == 0) {
        s->usb_back++;
        ls_ep_event(s, EP_USB_BACK, t, keyed, seconds);
    } else if (strcmp(kind, "kernel_usb_reset") == 0) {
        s->usb_resets++;
        ls_ep_event(s, EP_USB_DROPPED, t, keyed, seconds);
    } else if (strcmp(kind, "audio_device_lost") == 0) {
        // The audio_device events tell the same story; a log that has them counts those.
        if (s->audio_events_seen) {
            *grade = 0;
            // Not counted again, but while keyed it still feeds the episode, so the seconds into
            // the transmission are not lost. Grade 0 keeps the line out of the notes, though its
            // key is still counted.
            if (keyed) ls_ep_event(s, EP_SOUND_LOST, t, keyed, seconds);
        } else {
            s->audio_lost++;
            ls_audio_state(s, false);
            ls_ep_event(s, EP_SOUND_LOST, t, keyed, seconds);
        }
    } else if (strcmp(kind, "audio_reopened") == 0) {
        if (s->audio_events_seen) {
            *grade = 0;
        } else {
            s->audio_reopened++;
            ls_audio_state(s, true);
            ls_ep_event(s, EP_SOUND_BACK, t, keyed, seconds);
        }
    } else if (strcmp(kind, "audio_tx_underrun") == 0) {
        s->tx_underruns++;
    }
}

// A serial-port error, from the event or from the free text "rig_serial: ...".
void serial_error(log_summary *s, double t, const char *m, const event_row *row, char *detail, char *counter_key) {
    char text[300];
    // Both forms are brought to one wording so that they share a kind and a counter. An event with
    // call CreateFile, code 5 and no text gives "CreateFile(port) failed: 5", the same text the
    // free form can get below.
    if (!(row->flags & ROW_PREFIX)) {
        char call[40], code[16], what[120];
        ls_kv(m, "call", call, sizeof call);
        ls_kv(m, "code", code, sizeof code);
        ls_kv(m, "text", what, sizeof what);
        if (call[0]) {
            const bool port = strcmp(call, "open") == 0 || strcmp(call, "CreateFile") == 0;
            snprintf(text, sizeof text, "%s%s failed: %s", call, port ? "(port)" : "", what[0] ? what : code);
        } else {
            text_copy(text, sizeof text, what[0] ? what : "error");
        }
    } else {
        const char *rest = m + strlen("rig_serial:");
        while (*rest == ' ') rest++;
        const char *open = strchr(rest, '(');
        const char *close = open ? strchr(open, ')') : nullptr;
        // The device name is replaced by the word port: "CreateFile(COM7) failed: 5" becomes
        // "CreateFile(port) failed: 5". Errors on different ports then count as one kind. Text
        // without a closed bracket is kept as it stands.
        if (close)
            snprintf(text, sizeof text, "%.*s(port)%s", static_cast<int>(open - rest), rest, close + 1);
        else
            text_copy(text, sizeof text, rest);
    }
    s->serial_errors++;
    char kind_text[100];
    text_copy(kind_text, sizeof kind_text, text);
    bool known = false;
    for (int i = 0; i < s->serial_kind_count && !known; i++) {
        ls_serial_kind &k = s->serial_error_kinds[i];
        if (strcmp(k.text, kind_text) != 0) continue;
        k.count++;
        k.last_run = s->cur_run;
        k.last_t = t;
        known = true;
    }
    if (!known && s->serial_kind_count < LS_SERIAL_KINDS) {
        ls_serial_kind &k = s->serial_error_kinds[s->serial_kind_count++];
        text_copy(k.text, sizeof k.text, kind_text);
        k.count = 1;
        k.first_run = k.last_run = s->cur_run;
        k.first_t = k.last_t = t;
    }
    // Windows gives code 5 for access denied; the other two are the systems' own wordings of it.
    const bool denied = (strstr(text, "failed: 5") && strstr(text, "CreateFile")) || strstr(text, "Permission denied") ||
                        strstr(text, "Access is denied");
    if (denied) {
        s->refused++;
        ls_ep_event(s, EP_ACCESS_REFUSED, t, false, 0);
    } else {
        // Neither this type nor the access refusal opens an episode; both only add to one already
        // open.
        ls_ep_event(s, EP_OTHER_SERIAL, t, false, 0);
    }
    // The sizes 200 and 100 are those of ls_handle's buffers, since a pointer does not carry its
    // size. Changing one there means changing it here.
    text_copy(detail, 200, text, 127);
    ls_format(counter_key, 100, "rig_serial: %.90s", text);
}

void cat_wire(log_summary *s, double t, const char *m) {
    s->wire_lines++;
    char dir[16], bytes[300], n_text[16], seq[24];
    ls_kv(m, "dir", dir, sizeof dir);
    ls_kv(m, "bytes", bytes, sizeof bytes);
    ls_kv(m, "n", n_text, sizeof n_text);
    ls_kv(m, "seq", seq, sizeof seq);
    const int n = static_cast<int>(ls_number(n_text));
    if (strcmp(dir, "tx") == 0) {
        // A new query has come before the last one got its verdict. The older exchange is pushed
        // now, marked sent, because there is room for one open exchange only.
        if (s->exchange_open) {
            if (!s->open_exchange.verdict[0]) strcpy(s->open_exchange.verdict, "sent");
            ls_cat_push(s, &s->open_exchange);
        }
        s->open_exchange = timeline_line(s, CAT_EXCHANGE, t);
        text_copy(s->open_exchange.sent, sizeof s->open_exchange.sent, bytes);
        s->open_exchange_seq = strtoll(seq, nullptr, 10);
        s->exchange_open = true;
    } else if (strcmp(dir, "rx") == 0) {
        if (s->exchange_open) {
            cat_entry &e = s->open_exchange;
            size_t len = strlen(e.reply);
            // A reply may arrive in pieces, joined as "FA00014 | 074000;". Once 98 characters are
            // held, further text is left out, but the byte count below goes on.
            if (len < 98) {
                char piece[64];
                text_copy(piece, sizeof piece, bytes, 60);
                snprintf(e.reply + len, sizeof e.reply - len, "%s%s", len ? " | " : "", piece);
            }
            e.bytes += n;
        } else {
            // With no query open, the input came unasked and makes a finished line at once;
            // open_exchange is not touched.
            cat_entry e = timeline_line(s, CAT_EXCHANGE, t);
            strcpy(e.verdict, "unsolicited");
            e.bytes = n;
            text_copy(e.reply, sizeof e.reply, bytes);
            ls_cat_push(s, &e);
        }
    } else if (strcmp(dir, "dropped") == 0) {
        cat_entry e = timeline_line(s, CAT_DROPPED, t);
        e.bytes = n;
        text_copy(e.reply, sizeof e.reply, bytes);
        // Looks for the escaped spelling, a backslash and x0D or x0A as text, not for the control
        // bytes themselves. More than 39 dropped bytes marks the line the same way.
        if (strstr(bytes, "\\x0D") || strstr(bytes, "\\x0A") || n > 39) {
            e.terminal_text = true;
            s->terminal_text_events++;
        }
        ls_cat_push(s, &e);
        s->dropped_events++;
        // A negative count adds 0, because converting it to unsigned would add a huge number.
        s->dropped_bytes += static_cast<uint32_t>(n > 0 ? n : 0);
    }
}

void cat_verdict(log_summary *s, double t, const char *m) {
    s->exchanges++;
    char verdict[24], ms[16], echo[8];
    ls_kv(m, "verdict", verdict, sizeof verdict);
    ls_kv(m, "ms", ms, sizeof ms);
    ls_kv(m, "echo_skipped", echo, sizeof echo);
    // The starting word covers whatever no branch below recognises, including an absent verdict.
    const char *word = "INVALID";
    if (strcmp(verdict, "valid") == 0) {
        word = "valid";
        s->valid++;
    } else if (strcmp(verdict, "timeout") == 0) {
        word = "timeout";
        s->timeouts++;
    } else if (strcmp(verdict, "echo") == 0) {
        word = "echo";
        s->echoes++;
    } else if (strcmp(verdict, "write_failed") == 0) {
        word = "write failed";
        s->write_failed++;
    } else {
        s->invalid++;
    }
    // A verdict can come with no query open; the entry is then built from cmd, so the exchange
    // still gets its line.
    if (!s->exchange_open) {
        s->open_exchange = timeline_line(s, CAT_EXCHANGE, t);
        ls_kv(m, "cmd", s->open_exchange.sent, sizeof s->open_exchange.sent);
        s->exchange_open = true;
    }
    cat_entry &e = s->open_exchange;
    text_copy(e.verdict, sizeof e.verdict, word);
    e.ms = ms[0] ? static_cast<int>(ls_number(ms)) : -1;
    if (strcmp(echo, "true") == 0) text_copy(e.note, sizeof e.note, "the radio echoed the query first");
    // ls_cat_push copies the entry, so open_exchange can be reused. Clearing the flag makes input
    // that follows count as unasked until the next query.
    ls_cat_push(s, &e);
    s->exchange_open = false;
}

// A line state of serial_state: "?" when absent or "-1".
void line_state(const char *m, const char *key, char *out, size_t size) {
    if (!ls_kv(m, key, out, size) || !out[0] || strcmp(out, "-1") == 0) text_copy(out, size, "?");
}

void serial_state(log_summary *s, double t, const char *m) {
    s->serial_state_lines++;
    char reason[16], baud[12], format[8], flow[8], dtr_set[8], dtr[8], rts_set[8], rts[8], cts[8], dsr[8], cd[8];
    ls_kv(m, "reason", reason, sizeof reason);
    ls_kv(m, "baud", baud, sizeof baud);
    ls_kv(m, "format", format, sizeof format);
    line_state(m, "flow", flow, sizeof flow);
    line_state(m, "dtr_set", dtr_set, sizeof dtr_set);
    line_state(m, "dtr", dtr, sizeof dtr);
    line_state(m, "rts_set", rts_set, sizeof rts_set);
    line_state(m, "rts", rts, sizeof rts);
    line_state(m, "cts", cts, sizeof cts);
    line_state(m, "dsr", dsr, sizeof dsr);
    line_state(m, "cd", cd, sizeof cd);
    cat_entry e = timeline_line(s, CAT_SERIAL_STATE, t);
    // Reads like "port lines (open): 9600 baud 8N1, flow none; DTR set 1 read 1", with the value
    // set beside the value read so that a difference shows. When readback is not true, the ending
    // says that the read values prove nothing about the wire.
    snprintf(e.note, sizeof e.note,
             "port lines (%s): %s baud %s, flow %s; DTR set %s read %s, RTS set %s read %s, CTS %s DSR %s CD %s; %s%s",
             reason, baud, format, flow, dtr_set, dtr, rts_set, rts, cts, dsr, cd,
             kv_bool(m, "exclusive") ? "port held exclusively" : "port shared",
             kv_bool(m, "readback") ? "" : "; the lines cannot be read back, so these are what Zevra set");
    ls_cat_push(s, &e);
}

void cat_health(log_summary *s, double t, const char *m) {
    char v[8][12];
    // The order of the keys must match the placeholders in the format below, since the values are
    // passed by position. The verdict must stay first, because v[0] also picks the counter at the
    // end.
    const char *keys[8] = {"verdict", "exchanges", "valid", "invalid", "timeouts", "echoes", "dropped_bytes",
                           "last_good_age_ms"};
    for (int i = 0; i < 8; i++) ls_kv(m, keys[i], v[i], sizeof v[i]);
    cat_entry e = timeline_line(s, CAT_HEALTH, t);
    snprintf(e.note, sizeof e.note,
             "CAT health %s: %s asked, %s valid, %s invalid, %s timeouts, %s echoes, %s bytes dropped; last good reply "
             "%s ms ago",
             v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    ls_cat_push(s, &e);
    if (strcmp(v[0], "ok") == 0)
        s->health_ok++;
    else if (strcmp(v[0], "degraded") == 0)
        s->health_degraded++;
    else if (strcmp(v[0], "failing") == 0)
        s->health_failing++;
}

// A setting note naming the field's value, "(unnamed)" when absent.
void named_note(log_summary *s, const char *m, const char *field, const char *format, bool ok, double t) {
    char setting[84], text[100];
    if (!ls_kv(m, field, setting, sizeof setting) || !setting[0]) text_copy(setting, sizeof setting, "(unnamed)");
    // The format must hold exactly one %s. Since the value is part of the text, write_note keeps a
    // separate entry for each value: mode USB gives "Radio mode set to USB".
    snprintf(text, sizeof text, format, setting);
    write_note(s, text, ok, t);
}

}  // namespace

void ls_streak_end(log_summary *s) {
    if (s->failed_streak > s->worst_failed_streak) {
        s->worst_failed_streak = s->failed_streak;
        s->worst_streak_first_t = s->failed_streak_t;
        s->worst_streak_run = s->failed_streak_run;
        s->worst_streak_file = s->failed_streak_file;
        s->worst_streak_line = s->failed_streak_line;
    }
    s->failed_streak = 0;
}

void ls_cat_push(log_summary *s, const cat_entry *line) {
    if (!s->cat_lines) {
        // Allocated at the first line, so a log without radio traffic needs no ring. If it fails
        // the line is dropped uncounted, and the next call tries again.
        s->cat_lines = static_cast<cat_entry *>(calloc(LS_CAT_LINES, sizeof(cat_entry)));
        if (!s->cat_lines) return;
    }
    // Counts overwritten lines too, so lines_total minus cat_kept is the number that fell out of
    // the ring.
    s->lines_total++;
    if (s->cat_kept < LS_CAT_LINES) {
        s->cat_lines[(s->cat_oldest + s->cat_kept) % LS_CAT_LINES] = *line;
        s->cat_kept++;
    } else {
        // When full, the newest line takes the oldest one's place and the next slot becomes the
        // oldest: with cat_oldest at 0, slot 0 is overwritten and slot 1 is now first in time.
        s->cat_lines[s->cat_oldest] = *line;
        s->cat_oldest = (s->cat_oldest + 1) % LS_CAT_LINES;
    }
}

bool ls_dispatch_keying(log_summary *s, double t, int, const char *m, const event_row *row, int *grade, char *detail,
                        bool *flag, char *counter_key) {
    const int r = s->cur_run;
    char value[200];
    // Returning true ends the line: key commands and the radio-control lines have their own counts
    // and timeline, and skip ls_handle's counters and notes. Returning false passes on any change
    // made to grade, detail, flag or counter_key.
    switch (row->slot) {
        case SLOT_NONE:
            // Keeps the first failure of the run. A value above 0 means "set", so a failure at
            // time 0 is stored as 0.001.
            if (strcmp(row->name, "rig_boot_open_failed") == 0 && !(s->runs[r].boot_open_failed_t > 0))
                s->runs[r].boot_open_failed_t = t > 0 ? t : 0.001;
            return false;
        case SLOT_KEY_COMMAND:
            key_command(s, t, m);
            return true;
        case SLOT_PTT_HOOK:
            if (kv_bool(m, "ok"))
                s->ptt_hook_ok++;
            else
                s->ptt_hook_failed++;
            return false;
        case SLOT_KEYING_ABORT:
            s->canceled++;
            return false;
        case SLOT_BURST_KEYED:
            s->transmissions++;
            ls_proto_keyed(s);
            return false;
        case SLOT_PTT_STUCK:
            s->stuck++;
            return false;
        case SLOT_PTT_RECOVERED:
            s->unstuck++;
            return false;
        case SLOT_HW_FAULT:
            hw_fault(s, t, m, counter_key, grade, detail, flag);
            return false;
        case SLOT_SERIAL_ERROR:
            serial_error(s, t, m, row, detail, counter_key);
            return false;
        case SLOT_DEVICE_LOST:
            s->cat_gave_up++;
            port_state(s, false);
            ls_kv(m, "device", value, sizeof value);
            dev_note(s, value);
            text_copy(detail, 200, value);
            ls_ep_event(s, EP_PORT_GIVEN_UP, t, false, 0);
            return false;
        case SLOT_DEVICE_RECONNECTED:
            s->reconnected++;
            port_state(s, true);
            ls_kv(m, "device", value, sizeof value);
            dev_note(s, value);
            ls_ep_event(s, EP_PORT_BACK, t, false, 0);
            return false;
        case SLOT_RIG_SWITCH_FAILED:
            ls_kv(m, "reason", value, sizeof value);
            if (strcmp(value, "PERMISSION") == 0) {
                s->refused++;
                ls_ep_event(s, EP_ACCESS_REFUSED, t, false, 0);
                text_copy(detail, 200, "refused: access denied");
            } else {
                ls_ep_event(s, EP_OTHER, t, false, 0);
                text_copy(detail, 200, value);
            }
            return false;
        case SLOT_SERIAL_OPEN:
            // Keeps the first opening that follows a failed start-up opening; the two times
            // together show how long the port was missing.
            if (s->runs[r].boot_open_failed_t > 0 && !(s->runs[r].port_opened_after_t > 0))
                s->runs[r].port_opened_after_t = t;
            ls_kv(m, "dev", value, sizeof value);
            dev_note(s, value);
            if (ls_kv(m, "baud", value, 16)) text_copy(s->baud, sizeof s->baud, value);
            if (ls_kv(m, "ptt_line", value, 16)) text_copy(s->ptt_line, sizeof s->ptt_line, value);
            port_state(s, true);
            write_note(s, "Serial port to the radio opened", true, t);
            return false;
        case SLOT_CONTROL_OPEN:
            ls_kv(m, "kind", s->rig_kind, sizeof s->rig_kind);
            ls_kv(m, "backend", s->rig_backend, sizeof s->rig_backend);
            ls_kv(m, "key_tier", s->key_method, sizeof s->key_method);
            return false;
        case SLOT_CONTROL_NONE:
            text_copy(s->rig_kind, sizeof s->rig_kind, "none");
            return false;
        case SLOT_BAUD_DETECTED:
            if (ls_kv(m, "baud", value, 16)) text_copy(s->baud, sizeof s->baud, value);
            return false;
        case SLOT_SETTINGS_STATE:
            // An empty name does not wipe out one already known.
            if (ls_kv(m, "rig", value, 120) && value[0]) text_copy(s->rig_file, sizeof s->rig_file, value);
            return false;
        case SLOT_RIG_IN_USE: {
            ls_run &run = s->runs[r];
            char reason[24];
            ls_kv(m, "reason", reason, sizeof reason);
            // Tested before the fields are overwritten: a run's first set-up finds them empty and
            // is not counted, a second makes rig_setups 1. Lines with reason poll_changed do not
            // count.
            if ((run.rig_file[0] || run.rig_port[0] || run.rig_baud[0]) && strcmp(reason, "poll_changed") != 0)
                run.rig_setups++;
            ls_kv(m, "rig_file", run.rig_file, sizeof run.rig_file);
            ls_kv(m, "port", run.rig_port, sizeof run.rig_port);
            ls_kv(m, "baud", run.rig_baud, sizeof run.rig_baud);
            // Baud 0 is treated as not given, so it neither replaces the summary's known rate nor
            // counts as a set-up by itself.
            if (strcmp(run.rig_baud, "0") == 0) run.rig_baud[0] = '\0';
            if (run.rig_file[0]) text_copy(s->rig_file, sizeof s->rig_file, run.rig_file);
            if (run.rig_port[0]) dev_note(s, run.rig_port);
            if (run.rig_baud[0]) text_copy(s->baud, sizeof s->baud, run.rig_baud);
            ls_kv(m, "backend", s->rig_backend, sizeof s->rig_backend);
            ls_kv(m, "key_tier", s->key_method, sizeof s->key_method);
            // The backend stands in for the kind only while no kind is known.
            if (!s->rig_kind[0]) text_copy(s->rig_kind, sizeof s->rig_kind, s->rig_backend);
            return false;
        }
        case SLOT_INIT_SENT:
            write_note(s, "Start-up command sent to the radio", kv_bool(m, "ok"), t);
            return false;
        case SLOT_MODE_SET:
            named_note(s, m, "mode", "Radio mode set to %.80s", kv_bool(m, "ok"), t);
            return false;
        case SLOT_SETTING_WRITTEN: {
            char status[24];
            const bool has = ls_kv(m, "status", status, sizeof status);
            // A line with no status counts as success; a word outside these four counts as failed.
            const bool ok = !has || strcmp(status, "set") == 0 || strcmp(status, "restored") == 0 ||
                            strcmp(status, "applied") == 0 || strcmp(status, "ok") == 0;
            named_note(s, m, "setting", "Radio setting changed: %.80s", ok, t);
            return false;
        }
        case SLOT_RETUNED:
            write_note(s, "Radio frequency moved (retune)", true, t);
            return false;
        case SLOT_POWER:
            write_note(s, "Transmit power read or set (self test)", true, t);
            return false;
        case SLOT_SETTING_RESTORED:
            named_note(s, m, "setting", "Radio setting put back: %.80s", kv_bool(m, "ok"), t);
            return false;
        case SLOT_RIG_SET:
            write_note(s, "Radio connection set up or changed", true, t);
            return false;
        case SLOT_CAT_WIRE:
            cat_wire(s, t, m);
            return true;
        case SLOT_CAT_VERDICT:
            cat_verdict(s, t, m);
            return true;
        case SLOT_SERIAL_STATE:
            serial_state(s, t, m);
            return true;
        case SLOT_CAT_HEALTH:
            cat_health(s, t, m);
            return true;
        default:
            return false;
    }
}
