// The JSON summary (one object on one line) and the --events listing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vezove/proto.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

using ul = unsigned long;

// Members are written "name":value with a comma before all but the first of an object.
struct json_out {
    // Not owned: each section function works through the same json_out, so they all append to the
    // one buffer that ls_json set up.
    ls_sb *sb;
    // True while the object being written has no member yet. One flag serves every depth: open and
    // open_element set it, and close clears it, because the object just closed is itself a member
    // of the one around it.
    bool first = true;
    // The name goes out unescaped, so it has to be a plain literal. After "{" the calls key("a")
    // and key("b") give "a": and then ,"b": with each value written right behind its colon.
    void key(const char *name) {
        ls_sb_puts(sb, first ? "\"" : ",\"");
        ls_sb_puts(sb, name);
        ls_sb_puts(sb, "\":");
        first = false;
    }
    // No quotes are added around the value here, so sb_json_str has to write them along with its
    // escapes.
    void str(const char *name, const char *value) {
        key(name);
        sb_json_str(sb, value);
    }
    void num(const char *name, unsigned long value) {
        key(name);
        ls_sb_printf(sb, "%lu", value);
    }
    void integer(const char *name, long value) {
        key(name);
        ls_sb_printf(sb, "%ld", value);
    }
    // The format must take exactly one double and print a bare number: 12.5 comes out as 12.500 by
    // default and as 12 or 13 digits-only text with "%.0f". The value has to be finite, since JSON
    // has no form for inf or nan.
    void real(const char *name, double value, const char *format = "%.3f") {
        key(name);
        ls_sb_printf(sb, format, value);
    }
    void boolean(const char *name, bool value) {
        key(name);
        ls_sb_puts(sb, value ? "true" : "false");
    }
    // The bracket is "{" or "[", and the caller passes the matching one to close; nothing here
    // checks the pair.
    void open(const char *name, const char *bracket) {
        key(name);
        ls_sb_puts(sb, bracket);
        first = true;
    }
    // The comma between array elements needs a flag of its own, held by the caller, because the
    // member flag is reset inside each element and so cannot tell whether an earlier element was
    // written.
    void open_element(bool *first_element) {
        ls_sb_puts(sb, *first_element ? "{" : ",{");
        *first_element = false;
        first = true;
    }
    void close(const char *bracket) {
        ls_sb_puts(sb, bracket);
        // Whatever follows at the outer level comes after this value and needs a comma, even if
        // the closed array or object was empty.
        first = false;
    }
};

void runs(const log_summary *s, json_out &j) {
    j.open("runs", "[");
    bool first = true;
    for (int i = 0; i < ls_runs_kept(s); i++) {
        const ls_run &r = s->runs[i];
        j.open_element(&first);
        // Runs are numbered from 1 in the output, so index 0 prints as 1. Verdicts, radio lines
        // and timeline notes add the same 1, which lets a reader join them to this list.
        j.num("run", ul(i) + 1);
        j.str("start_utc", r.start_text);
        j.str("version", r.version);
        j.str("platform", r.platform);
        j.str("git", r.git);
        j.str("rig_file", r.rig_file);
        j.str("rig_port", r.rig_port);
        j.str("rig_baud", r.rig_baud);
        j.str("stop_reason", r.stop_reason);
        j.real("seconds", r.last_t);
        j.boolean("clean_end", r.ended);
        j.integer("line", r.start_line);
        j.close("}");
    }
    j.close("]");
}

void verdicts(const log_summary *s, json_out &j) {
    j.open("verdict", "[");
    bool first = true;
    for (int i = 0; i < s->verdict_count; i++) {
        const ls_verdict &v = s->verdicts[i];
        j.open_element(&first);
        j.integer("score", v.score);
        j.str("text", v.text);
        // Written as a signed number, so an index of -1 would show as 0, a run that the list of
        // runs does not have, instead of wrapping to a huge value.
        j.integer("run", v.run + 1);
        j.integer("line", v.line);
        j.real("seconds", v.t);
        j.close("}");
    }
    j.close("]");
}

void setup(const log_summary *s, json_out &j) {
    j.open("setup", "{");
    j.str("rig_backend", s->rig_backend);
    j.str("key_method", s->key_method);
    j.str("rig_file", s->rig_file);
    j.str("baud", s->baud);
    j.open("serial_ports", "[");
    for (int i = 0; i < s->serial_port_count; i++) {
        // These elements are bare strings without names, so key and open_element do not fit and
        // the comma is written by hand before all but the first.
        if (i) ls_sb_puts(j.sb, ",");
        sb_json_str(j.sb, s->serial_ports[i]);
    }
    j.close("]");
    j.str("audio_backend", s->audio_backend);
    j.str("capture", s->capture);
    j.str("playback", s->playback);
    j.close("}");
}

// Writes five sibling objects of the top level: keying, radio, audio, receiver and network. Each
// is closed before the next opens, which is what makes the comma before the next name appear.
void keying_radio_audio(const log_summary *s, json_out &j) {
    j.open("keying", "{");
    j.num("transmissions", s->transmissions);
    j.num("key_down_ok", s->key_down_ok);
    j.num("key_down_failed", s->key_down_failed);
    j.num("key_up_ok", s->key_up_ok);
    j.num("key_up_failed", s->key_up_failed);
    j.num("canceled", s->canceled);
    j.real("longest_keyed_seconds", s->longest_keyed_seconds);
    j.boolean("longest_key_up_failed", s->longest_key_up_failed);
    j.num("stuck", s->stuck);
    j.num("unstuck", s->unstuck);
    j.num("worst_failed_streak", s->worst_failed_streak);
    j.close("}");

    j.open("radio", "{");
    j.num("serial_errors", s->serial_errors);
    j.num("timeouts", s->cat_timeouts);
    j.num("port_lost", s->port_lost);
    j.num("gave_up", s->cat_gave_up);
    j.num("reconnected", s->reconnected);
    j.num("refused", s->refused);
    // Two counters are reported as one sum. The cast stands before the addition so that the sum is
    // made in unsigned long and not in the counters' own type.
    j.num("usb_events", ul(s->usb_gone) + s->usb_resets);
    j.open("kinds", "[");
    bool first = true;
    for (int i = 0; i < s->serial_kind_count; i++) {
        const ls_serial_kind &k = s->serial_error_kinds[i];
        j.open_element(&first);
        j.str("text", k.text);
        j.num("count", k.count);
        j.real("first", k.first_t);
        j.real("last", k.last_t);
        j.close("}");
    }
    j.close("]");
    j.open("writes", "[");
    // The flag is shared with the array above and has to be set again, or a filled "kinds" would
    // make "writes" begin with a comma, as in [,{ and spoil the whole JSON.
    first = true;
    for (int i = 0; i < s->write_count; i++) {
        const ls_write &w = s->writes[i];
        j.open_element(&first);
        j.str("what", w.text);
        j.num("count", w.count);
        j.num("failed", w.failed);
        j.close("}");
    }
    j.close("]");
    j.close("}");

    j.open("audio", "{");
    j.num("opened", s->audio_opened);
    j.num("lost", s->audio_lost);
    j.num("reopened", s->audio_reopened);
    j.num("open_failed", s->audio_open_failed);
    j.num("restarts", s->audio_restarts);
    j.close("}");

    j.open("receiver", "{");
    j.num("sync_hits", s->sync_hits);
    j.num("decoded", s->decoded);
    j.num("lane_flood_reports", s->lane_flood_reports);
    j.num("decoder_queue_full", s->decoder_queue_full);
    j.num("late_ticks", s->late_ticks);
    j.close("}");

    j.open("network", "{");
    j.num("mail_relay_failures", s->mail_relay_failures);
    j.num("update_check_failed", s->update_check_failed);
    j.num("update_check_ok", s->update_check_ok);
    j.num("telemetry_failed", s->telemetry_failed);
    j.num("telemetry_ok", s->telemetry_ok);
    j.close("}");
}

void protocol(const log_summary *s, json_out &j) {
    const ls_proto &p = s->proto;
    j.open("protocol", "{");
    j.num("submitted", p.submitted);
    j.num("acknowledged", p.acknowledged);
    j.num("failed", p.failed);
    j.num("canceled", p.canceled);
    j.num("set_aside", p.set_aside);
    j.num("received", p.received);
    j.num("asks", p.asks);
    j.num("grants_heard", p.grants_heard);
    j.num("lapses", p.lapses);
    j.real("late_ms_min", p.late_min, "%.0f");
    j.real("late_ms_max", p.late_max, "%.0f");
    j.num("granted_others", p.granted_others);
    j.num("retries", p.retries);
    j.num("relay_requests", p.relay_requests);
    j.num("cancels", p.cancels);
    j.num("cancels_unmatched", p.cancels_unmatched);
    j.num("acks_unmatched", p.acks_unmatched);
    j.num("lapse_loop", p.worst_lapse.count);
    j.num("grant_loop", p.worst_grant.count);
    // Worked out from the two ends of the recorded wait: start 100.0 and end 345.5 give 245.5.
    // Without a recorded wait the fields are not read and 0.0 is written.
    j.real("stuck_wait_s", p.stuck_recorded ? p.stuck.end - p.stuck.start : 0.0, "%.1f");
    j.open("holds", "[");
    bool first = true;
    // Gates keep their stored order here; proto_text sorts them by total time instead.
    for (int i = 0; i < p.gate_count; i++) {
        const proto_gate &g = p.gates[i];
        j.open_element(&first);
        j.str("gate", g.gate);
        j.num("n", g.n);
        j.real("total_s", g.total, "%.1f");
        j.real("longest_s", g.longest, "%.1f");
        j.close("}");
    }
    j.close("]");
    j.close("}");
}

void radio_control(const log_summary *s, json_out &j) {
    j.open("radio_control", "{");
    // Lets a reader tell a log without radio-control records from one where the counts are really
    // zero: one nonzero counter of the three is enough.
    j.boolean("recorded", s->exchanges || s->wire_lines || s->serial_state_lines);
    j.num("exchanges", s->exchanges);
    j.num("valid", s->valid);
    j.num("invalid", s->invalid);
    j.num("timeouts", s->timeouts);
    j.num("echoes", s->echoes);
    j.num("write_failed", s->write_failed);
    j.num("dropped_events", s->dropped_events);
    j.num("dropped_bytes", s->dropped_bytes);
    j.num("terminal_text_events", s->terminal_text_events);
    j.num("health_ok", s->health_ok);
    j.num("health_degraded", s->health_degraded);
    j.num("health_failing", s->health_failing);
    j.num("lines_total", s->lines_total);
    j.open("lines", "[");
    // Indexed by the entry's kind, so the order must follow the CAT_ values. A new kind needs a
    // name here and a wider upper bound in the check below.
    static const char *const kinds[] = {"exchange", "dropped", "serial_state", "key", "health"};
    bool first = true;
    for (int i = 0; i < s->cat_kept; i++) {
        const cat_entry *e = ls_cat_line(s, i);
        j.open_element(&first);
        // Both ends are checked before the table is read, and a kind outside it gets an empty
        // string, so the member is present in every element.
        j.str("kind", e->kind >= 0 && e->kind <= CAT_HEALTH ? kinds[e->kind] : "");
        j.integer("run", e->run + 1);
        j.real("t", e->t);
        // From here on a member is left out when it has nothing to say, so readers must allow for
        // missing names. The tests differ: a byte count of 0 is dropped, while an ms of 0 is a
        // real time and is kept, with negative values standing for none.
        if (e->verdict[0]) j.str("verdict", e->verdict);
        if (e->sent[0]) j.str("sent", e->sent);
        if (e->reply[0]) j.str("bytes", e->reply);
        if (e->bytes) j.integer("n", e->bytes);
        if (e->ms >= 0) j.integer("ms", e->ms);
        if (e->kind == CAT_DROPPED) j.boolean("looks_like_terminal_text", e->terminal_text);
        if (e->note[0]) j.str("text", e->note);
        j.close("}");
    }
    j.close("]");
    j.close("}");
}

void timeline_and_events(const log_summary *s, json_out &j) {
    j.open("timeline", "[");
    bool first = true;
    for (int i = 0; i < s->note_count; i++) {
        const ls_note &n = s->notes[i];
        // Notes of grade 0 stay out of the timeline. Skipping comes before open_element, so a
        // skipped note leaves no stray comma.
        if (!n.grade) continue;
        // Long notes are cut to 399 characters by this size before they are escaped, so a cut
        // cannot split an escape sequence.
        char words[400];
        group_words(s, &n, words, sizeof words);
        j.open_element(&first);
        j.integer("run", n.run + 1);
        j.real("first", n.first_t);
        j.real("last", n.last_t);
        j.num("count", n.count);
        j.integer("line", n.line);
        j.str("event", n.key);
        j.str("text", words);
        j.close("}");
    }
    j.close("]");
    j.open("events", "[");
    first = true;
    // The counters form a slot table with gaps, where an empty key marks a free slot. All slots
    // are visited, and the output order is slot order, not order of count or time; ls_events_table
    // does the sorting for people.
    for (int i = 0; i < LS_COUNTER_SLOTS; i++) {
        const ls_counter &c = s->counters[i];
        if (!c.key[0]) continue;
        j.open_element(&first);
        j.str("event", c.key);
        j.num("count", c.count);
        j.boolean("known", c.row != nullptr);
        j.real("first", c.first_t);
        j.real("last", c.last_t);
        j.close("}");
    }
    j.close("]");
}

}  // namespace

char *ls_json(const log_summary *s, size_t max_cap) {
    ls_sb sb;
    // Set before the first write, so that the bound holds for the whole text.
    sb.max_cap = max_cap;
    json_out j{&sb};
    // Written past json_out, which leaves its flag true, so "tool" gets no comma before it.
    ls_sb_puts(&sb, "{");
    j.str("tool", "zevra-logsum");
    j.num("format", 1);
    j.open("files", "[");
    for (int i = 0; i < s->file_count; i++) {
        if (i) ls_sb_puts(&sb, ",");
        sb_json_str(&sb, s->files[i]);
    }
    j.close("]");
    j.num("lines", s->lines_nonblank);
    j.num("unreadable_lines", s->lines_unparsed);
    j.boolean("truncated_last_line", s->cut_last_line);
    // Each section leaves the member flag false, so the sections can be moved or added to without
    // handling commas here.
    runs(s, j);
    verdicts(s, j);
    setup(s, j);
    keying_radio_audio(s, j);
    protocol(s, j);
    radio_control(s, j);
    timeline_and_events(s, j);
    ls_sb_puts(&sb, "}\n");
    // The writers above do not check for a failed write; the outcome shows only in what is
    // returned here.
    return ls_sb_take(&sb);
}

char *ls_events_table(const log_summary *s, size_t max_cap) {
    ls_sb sb;
    sb.max_cap = max_cap;
    // Holds pointers into the record, so sorting moves no counters and the const summary stays as
    // it was.
    std::vector<const ls_counter *> used;
    for (int i = 0; i < LS_COUNTER_SLOTS; i++)
        if (s->counters[i].key[0]) used.push_back(&s->counters[i]);
    // Highest count first, and equal counts by key: counts of 7 for "b", 7 for "a" and 9 for "c"
    // list as c, a, b. The tie rule keeps the listing independent of slot order.
    std::sort(used.begin(), used.end(), [](const ls_counter *a, const ls_counter *b) {
        return a->count != b->count ? a->count > b->count : strcmp(a->key, b->key) < 0;
    });
    ls_sb_puts(&sb, "count  first       last        level(i/w/e)  topic     event\n");
    for (const ls_counter *c : used) {
        char first[40], last[40];
        ls_fmt_t(c->first_t, first, sizeof first);
        ls_fmt_t(c->last_t, last, sizeof last);
        // A key without a table row is one of two things: a leading ~ marks the shape of a
        // free-text line, and otherwise it is an event name the table lacks.
        const char *suffix = c->row ? "" : c->key[0] == '~' ? "   (free text, no event name)" : "   (not in the table)";
        ls_sb_printf(&sb, "%-6lu %-11s %-11s %lu/%lu/%lu      %-9s %s%s\n", ul(c->count), first, last, ul(c->at_level[0]),
                     ul(c->at_level[1]), ul(c->at_level[2]), c->row ? ls_topic_name(c->row->topic) : "other", c->key,
                     suffix);
    }
    ls_sb_printf(&sb,
                 "\n%lu info lines were free text (no event name); their shapes, digits as #, are the lines marked ~ "
                 "above.\n",
                 ul(s->info_text_unmatched));
    char *text = ls_sb_take(&sb);
    // Keys were put in with a plain %s, so control bytes are replaced in the finished text.
    ls_neutralise_report(text);
    return text;
}
