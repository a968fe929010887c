/*
 * Turns each station's log lines into a growing array of timed items (transmissions, decodes,
 * notes), then compares the two arrays to estimate how far apart the clocks are. ls_pair_feed
 * reads a file twice, once for the summary and once through ls_pair_line, which keeps its progress
 * between lines in pair_station: run start, pending frame names, latest transmission and latest
 * decode. ls_pair_finish comes after the last feed; it settles the callsigns and marks own echoes
 * before line_up matches anything, since the matching depends on both. A pair can be used again
 * after ls_pair_reset.
 */
#include "tools/vezove/pair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/text.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/proto.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

constexpr size_t k_line_max = 65534;
constexpr double k_sample_rate = 12000;
// Largest gap considered between a transmission and a decode, either way. The gap holds the clock
// difference plus the latency, so clocks more than about half an hour apart find no true matches.
constexpr double k_delay_limit_s = 1800;

// Returns a zeroed item at the end of the array, or nullptr with the array intact when memory
// fails. Growing may move the array, so a returned pointer holds only until the next call; that is
// why pair_station remembers items by index.
pair_item *add_item(pair_station *st, int kind, double t) {
    if (st->item_count >= st->item_cap) {
        const int cap = st->item_cap ? st->item_cap * 2 : 1024;
        auto *grown = static_cast<pair_item *>(realloc(st->items, size_t(cap) * sizeof(pair_item)));
        if (!grown) return nullptr;
        st->items = grown;
        st->item_cap = cap;
    }
    pair_item *it = &st->items[st->item_count++];
    *it = pair_item{};
    it->kind = kind;
    it->t = t;
    return it;
}

// The latest frame name joins the transmission's frame list ("NAME" or "3 NAME", " + " between).
void flush_frame(pair_station *st) {
    // An empty latest_frame means nothing is pending, so a second flush in a row adds nothing.
    // Frames A, A, B give "2 A + B", while A, B, A stay three entries because only neighbours are
    // counted together.
    if (!st->latest_frame[0]) return;
    char part[64];
    if (st->latest_repeats > 1)
        snprintf(part, sizeof part, "%d %s", st->latest_repeats, st->latest_frame);
    else
        snprintf(part, sizeof part, "%s", st->latest_frame);
    const size_t n = strlen(st->frame_list);
    snprintf(st->frame_list + n, sizeof st->frame_list - n, "%s%s", n ? " + " : "", part);
    st->latest_frame[0] = '\0';
    st->latest_repeats = 0;
}

// Forgets the gathered frames and description, so that the next burst starts from nothing whether
// the last one was keyed or refused.
void clear_transmission(pair_station *st) {
    st->frame_list[0] = st->latest_frame[0] = st->description[0] = '\0';
    st->latest_repeats = st->frame_count = 0;
}

// The kind indexes note_time and note_index, so it must stay below PAIR_NOTE_KINDS. Both change
// only when the item was stored, which keeps note_index pointing at a real note.
void note(pair_station *st, int kind, double t, const char *text) {
    pair_item *it = add_item(st, PAIR_NOTE, t);
    if (!it) return;
    it->note_kind = kind;
    text_copy(it->text, sizeof it->text, text);
    st->note_time[kind] = t;
    st->note_index[kind] = st->item_count - 1;
}

// The notes of the pair timeline (kinds 0 to 13).
void protocol_note(pair_station *st, const char *word, const char *m, double t) {
    char a[48], b[48], c[48], text[200];
    // Writes up to 48 bytes whatever array it is given, so each target must be at least that
    // large.
    const auto kv = [&](const char *key, char *out) { ls_kv(m, key, out, 48); };
    if (strcmp(word, "tx_grant_lapsed") == 0) {
        kv("to", a);
        snprintf(text, sizeof text, "the turn %s gave lapsed: the transmission was ready %.0f ms too late", a,
                 kv_num(m, "late_ms"));
        note(st, 0, t, text);
    } else if (strcmp(word, "rx_cts") == 0) {
        kv("from", a);
        kv("verdict", b);
        snprintf(text, sizeof text, "heard %s's answer to its ask: %s", a, b);
        note(st, 1, t, text);
    } else if (strcmp(word, "rts_answer_decision") == 0) {
        kv("from", a);
        kv("answer", b);
        snprintf(text, sizeof text, "%s asked for a turn: this station answers %s", a, b);
        note(st, 2, t, text);
    } else if (strcmp(word, "rx_message_delivered") == 0) {
        kv("kind", a);
        kv("from", b);
        snprintf(text, sizeof text, "received a whole %s message from %s (%.0f bytes)", a, b, kv_num(m, "len"));
        note(st, 3, t, text);
    } else if (strcmp(word, "rx_reply_heard_figure") == 0 && kv_bool(m, "ack")) {
        kv("reporter", a);
        kv("class", c);
        snprintf(text, sizeof text, "%s acknowledged the message: delivered (it hears this station at %.0f dB, %s)", a,
                 kv_num(m, "snr_db"), c);
        note(st, 4, t, text);
    } else if (strcmp(word, "mac_observe_ack_end") == 0) {
        kv("from", a);
        snprintf(text, sizeof text, "heard an acknowledgment from %s and took it as the end of another exchange", a);
        note(st, 5, t, text);
    } else if (strcmp(word, "tx_send_queue_hold") == 0) {
        kv("state", b);
        const double held = kv_num(m, "held_ms");
        // Only the end of a hold is noted, and only from 2 s up: held_ms=3500 reads as "3.5 s",
        // while 1900 leaves no note.
        if (strcmp(b, "end") != 0 || held < 2000) return;
        kv("head_dst", a);
        char gate[48];
        kv("gate", gate);
        snprintf(text, sizeof text, "a message to %s had waited %.1f s in the queue because %s", a[0] ? a : "?",
                 held / 1000, ls_gate_words(gate));
        note(st, 6, t, text);
    } else if (strcmp(word, "tx_data_submit") == 0) {
        kv("kind", a);
        kv("to", b);
        snprintf(text, sizeof text, "the operator sent a %s message of %.0f bytes to %s", a, kv_num(m, "len"), b);
        note(st, 7, t, text);
    } else if (strcmp(word, "cmd_cancel_transmission") == 0) {
        snprintf(text, sizeof text, "the operator canceled message %.0f", kv_num(m, "id"));
        note(st, 8, t, text);
    } else if (strcmp(word, "cmd_clear_send_queue") == 0) {
        note(st, 8, t, "the operator cleared the send queue");
    } else if (strcmp(word, "tx_abort_no_inflight_match") == 0) {
        note(st, 9, t, "the cancel found nothing under way to cancel");
    } else if (strcmp(word, "outbox_airing_orphan_reparked") == 0) {
        note(st, 10, t, "a message shown on the air had nothing under way for it: put back in the queue");
    } else if (strcmp(word, "tx_wait_reply_timeout_retry_parked") == 0) {
        kv("to", a);
        snprintf(text, sizeof text, "no answer from %s; tries again later", a);
        note(st, 11, t, text);
    } else if (strcmp(word, "tx_relay_request_broadcast") == 0) {
        kv("to", a);
        snprintf(text, sizeof text, "asked other stations to carry the message to %s", a);
        note(st, 12, t, text);
    } else if (strcmp(word, "tx_send_queue_blocked") == 0) {
        kv("gate", a);
        if (strcmp(a, "mac_state") != 0) return;
        // Blocked lines less than 120 s after the previous one raise the repeat count of the same
        // note. note_time moves forward each time, so lines at 0, 100 and 200 s make one note with
        // two repeats, although the last is 200 s from the first.
        const int last = st->note_index[13];
        if (last >= 0 && t - st->note_time[13] < 120) {
            st->items[last].repeats++;
            st->note_time[13] = t;
            return;
        }
        kv("mac", b);
        snprintf(text, sizeof text, "messages held in the queue: the station is %s",
                 strcmp(b, "WAIT_REPLY") == 0 ? "waiting for a reply" : "busy in another exchange");
        note(st, 13, t, text);
    }
}

// Refines the latest transmission, first estimated from its sample count, with the times of the
// rig's key commands. Only successful commands with reason "request" count.
void key_command(pair_station *st, const char *m, double t) {
    char reason[24];
    ls_kv(m, "reason", reason, sizeof reason);
    if (strcmp(reason, "request") != 0 || !kv_bool(m, "ok") || st->latest_tx < 0) return;
    pair_item &tx = st->items[st->latest_tx];
    if (kv_bool(m, "tx")) {
        // A key-down within 0.5 s after the burst line becomes the true start, with the end kept
        // where it was: a start of 100.0 s lasting 4 s and a key-down at 100.2 give 100.2 s
        // lasting 3.8 s.
        if (t >= tx.t && t - tx.t < 0.5) {
            const double end = tx.t + tx.duration;
            tx.t = t;
            if (end - t > 0) tx.duration = end - t;
        }
    } else if (t > tx.t && t - tx.t < 60) {
        // The key-up gives the measured length. Dropping latest_tx then keeps later key commands
        // from changing this finished item.
        tx.duration = t - tx.t;
        st->latest_tx = -1;
    }
}

// A decode is acceptable from sender x when it names no sender, x's callsign, or x has none.
bool from_station(const pair_item &d, const pair_station &x) {
    // Own echoes are refused first, so mark_own_echoes must have run on the decoding station
    // before any matching.
    return !d.own_echo && (!d.sender[0] || !x.own_callsign[0] || strcmp(d.sender, x.own_callsign) == 0);
}

// Takes its values by copy because it sorts them. An even count gives the mean of the two middle
// values: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct match {
    double tx_t, delay;
};

// Matches the transmissions of x with the decodes of y; false when memory ran out.
bool direction(const pair_station &x, const pair_station &y, std::vector<match> *out) {
    try {
        std::vector<double> decodes;
        // Decodes that name no sender stay in, so some may belong to other stations; the vote on
        // delays below has to outweigh them.
        for (int i = 0; i < y.item_count; i++)
            if (y.items[i].kind == PAIR_DECODE && from_station(y.items[i], x)) decodes.push_back(y.items[i].t);
        std::sort(decodes.begin(), decodes.end());
        std::vector<double> delays;
        for (int i = 0; i < x.item_count; i++) {
            if (x.items[i].kind != PAIR_TX) continue;
            const double t = x.items[i].t;
            // Pairs each transmission with each decode inside the limit. True pairs share nearly
            // the same delay and pile up, while chance pairs scatter. The sorted decodes let the
            // search start at the first one in range.
            auto it = std::lower_bound(decodes.begin(), decodes.end(), t - k_delay_limit_s);
            for (; it != decodes.end() && *it - t <= k_delay_limit_s; ++it) delays.push_back(*it - t);
        }
        if (delays.empty()) return true;
        std::sort(delays.begin(), delays.end());
        size_t best = 0, best_size = 0, low = 0;
        // Slides a window at most 0.5 s wide over the sorted delays and keeps the start of the
        // fullest one, the earliest on a tie. Delays 1.0, 7.0, 7.1, 7.3 and 20.0 give a window of
        // three and a coarse delay of 7.0.
        for (size_t i = 0; i < delays.size(); i++) {
            while (delays[i] - delays[low] > 0.5) low++;
            if (i - low + 1 > best_size) {
                best_size = i - low + 1;
                best = low;
            }
        }
        const double coarse = delays[best];
        for (int i = 0; i < x.item_count; i++) {
            if (x.items[i].kind != PAIR_TX) continue;
            const double t = x.items[i].t;
            // Second pass: each transmission takes at most one decode, the earliest between 0.75 s
            // before and 1.25 s after the coarse delay. With 7.0 that is 6.25 to 8.25 s after the
            // transmission.
            auto it = std::lower_bound(decodes.begin(), decodes.end(), t + coarse - 0.75);
            if (it != decodes.end() && *it - t <= coarse + 1.25) out->push_back(match{.tx_t = t, .delay = *it - t});
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// 1.4826 times the median absolute difference from m.
double spread(const std::vector<match> &ms, double m) {
    std::vector<double> d;
    for (const match &x : ms) d.push_back(std::fabs(x.delay - m));
    // The factor makes the median difference comparable to a standard deviation for normally
    // distributed delays, and a few stray matches hardly move it.
    return 1.4826 * median(d);
}

// Least-squares slope of delay against time over the matches close to the median; 0 when none.
double slope(const std::vector<match> &ms, double m, double sp) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const match &x : ms) {
        // The extra 0.02 s keeps near-median matches in when the spread is zero; without it only
        // exact equals would count.
        if (std::fabs(x.delay - m) > 3 * sp + 0.02) continue;
        n++;
        sx += x.tx_t;
        sy += x.delay;
        sxx += x.tx_t * x.tx_t;
        sxy += x.tx_t * x.delay;
    }
    const double den = n * sxx - sx * sx;
    // Two points or fewer give no trend, and den is zero when the matches share one time, which
    // would divide by zero.
    if (n <= 2 || den == 0) return 0;
    return (n * sxy - sx * sy) / den;
}

double span_of(const std::vector<match> &ms) {
    if (ms.empty()) return 0;
    double lo = ms.front().tx_t, hi = lo;
    for (const match &x : ms) {
        lo = std::min(lo, x.tx_t);
        hi = std::max(hi, x.tx_t);
    }
    return hi - lo;
}

void line_up(ls_pair *p) {
    pair_clock &c = p->clock;
    bool any_tx = false;
    for (const pair_station &st : p->st)
        for (int i = 0; i < st.item_count; i++) any_tx = any_tx || st.items[i].kind == PAIR_TX;
    if (!any_tx) {
        text_copy(c.status, sizeof c.status, "neither log has a transmission in it");
        return;
    }
    std::vector<match> ab, ba;
    // When memory runs out during matching, aligned stays false and no status text is written.
    if (!direction(p->st[0], p->st[1], &ab) || !direction(p->st[1], p->st[0], &ba)) return;
    c.matched_ab = int(ab.size());
    c.matched_ba = int(ba.size());
    if (ab.size() < 3 || ba.size() < 3) {
        snprintf(c.status, sizeof c.status,
                 "too few transmissions heard both ways to line the clocks up (%d from A heard by B, %d from B heard "
                 "by A; 3 each are needed)",
                 c.matched_ab, c.matched_ba);
        return;
    }
    std::vector<double> dab, dba;
    for (const match &m : ab) dab.push_back(m.delay);
    for (const match &m : ba) dba.push_back(m.delay);
    c.median_ab = median(dab);
    c.median_ba = median(dba);
    // A delay from A to B is latency plus offset, and from B to A latency minus offset. Half the
    // difference therefore leaves the offset and half the sum the latency: medians of 7 and -3 s
    // give an offset of 5 s and a latency of 2 s. This assumes both directions have the same
    // latency.
    c.offset = (c.median_ab - c.median_ba) / 2;
    c.latency = (c.median_ab + c.median_ba) / 2;
    c.spread_ab = spread(ab, c.median_ab);
    c.spread_ba = spread(ba, c.median_ba);
    // The offset is half a difference of two medians, so the spreads combine as a root of squares
    // and are halved too: 0.3 and 0.4 give 0.25.
    c.uncertainty = std::sqrt(c.spread_ab * c.spread_ab + c.spread_ba * c.spread_ba) / 2;
    // Drift needs matches spanning an hour in both directions; otherwise it stays 0. The slopes
    // are seconds per second, so half their difference times 3600 gives the factor 1800.
    if (span_of(ab) >= 3600 && span_of(ba) >= 3600)
        c.drift = (slope(ab, c.median_ab, c.spread_ab) - slope(ba, c.median_ba, c.spread_ba)) * 1800;
    c.aligned = true;
}

// Marks every decode heard during one of the station's own transmissions (to 0.1 s after it).
void mark_own_echoes(pair_station *st) {
    try {
        std::vector<const pair_item *> txs;
        double longest = 0;
        for (int i = 0; i < st->item_count; i++) {
            if (st->items[i].kind != PAIR_TX) continue;
            txs.push_back(&st->items[i]);
            longest = std::max(longest, st->items[i].duration);
        }
        // Sorted by time because a key command can move a start after the item was stored. The
        // pointers hold since no item is added here.
        std::sort(txs.begin(), txs.end(), [](const pair_item *a, const pair_item *b) { return a->t < b->t; });
        for (int i = 0; i < st->item_count; i++) {
            pair_item &d = st->items[i];
            if (d.kind != PAIR_DECODE) continue;
            // Starts at the last transmission not later than the decode and walks back. An earlier
            // but longer one may still cover it, so the walk ends only where even the longest
            // could not reach. With a longest of 10 s and a decode at 100 s, starts before 89.9 s
            // are skipped.
            auto it = std::upper_bound(txs.begin(), txs.end(), d.t, [](double t, const pair_item *x) { return t < x->t; });
            while (it != txs.begin() && !d.own_echo) {
                const pair_item *tx = *--it;
                if (tx->t < d.t - longest - 0.1) break;
                if (d.t <= tx->t + tx->duration + 0.1) d.own_echo = true;
            }
        }
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace

namespace {

void station_start(pair_station &st) {
    // Zero is a valid item index, so -1 stands for "none yet". This must follow each zeroing of a
    // station.
    st.latest_tx = st.latest_decode = -1;
    for (int &i : st.note_index) i = -1;
}

}  // namespace

ls_pair *ls_pair_new() {
    ls_pair *p = new (std::nothrow) ls_pair();
    if (!p) return nullptr;
    for (pair_station &st : p->st) {
        st.summary = ls_new(nullptr);
        station_start(st);
        if (!st.summary) {
            ls_pair_free(p);
            return nullptr;
        }
    }
    return p;
}

void ls_pair_reset(ls_pair *p) {
    if (!p) return;
    for (pair_station &st : p->st) {
        // The summary pointer is carried across the wipe, and the items are freed before it,
        // because the assignment clears both pointers.
        log_summary *summary = st.summary;
        free(st.items);
        st = pair_station{};
        st.summary = summary;
        ls_reset(summary, nullptr);
        station_start(st);
    }
    p->clock = pair_clock{};
    p->finished = false;
}

void ls_pair_free(ls_pair *p) {
    if (!p) return;
    for (pair_station &st : p->st) {
        ls_free(st.summary);
        free(st.items);
    }
    delete p;
}

void ls_pair_line(pair_station *st, const char *line) {
    double secs = 0;
    const char *p = ls_parse_stamp(line, &secs);
    if (!p) return;
    while (*p == ' ') p++;
    // Later stamps count from this start, so it must be read before the run's other lines. Until
    // one appears run_start is 0 and times are the bare seconds.
    if (strncmp(p, "==== start of run ", 18) == 0) {
        st->run_start = ls_parse_utc(p + 18);
        return;
    }
    // Skips up to two bracketed groups after the stamp so that p reaches the event word.
    for (int i = 0; i < 2 && *p == '['; i++) {
        const char *close = strchr(p, ']');
        if (!close) break;
        p = close + 1;
        while (*p == ' ') p++;
    }
    const double t = secs + double(st->run_start);
    if (!st->any_line) st->first_t = t;
    st->any_line = true;
    st->last_t = t;
    char word[48];
    text_copy(word, sizeof word, p, strcspn(p, " "));
    const char *m = p;
    char v[200];
    const char *named = strncmp(m, "Loaded persisted callsign: ", 27) == 0                     ? m + 27
                        : strncmp(m, "Callsign from CLI (overrides persisted): ", 41) == 0 ? m + 41
                                                                                             : nullptr;
    if (named) {
        text_copy(st->own_callsign, sizeof st->own_callsign, named, strcspn(named, " "));
    } else if (strcmp(word, "config_callsign_set") == 0) {
        if (ls_kv(m, "cs", v, 24)) text_copy(st->own_callsign, sizeof st->own_callsign, v);
    } else if (strcmp(word, "tx_frame") == 0) {
        if (!ls_kv(m, "frame", v, sizeof v)) return;
        const char *slash = strrchr(v, '/');
        char name[40];
        text_copy(name, sizeof name, slash ? slash + 1 : v);
        // The same name again only raises the count; a different one first sends the previous name
        // to the list.
        if (strcmp(name, st->latest_frame) == 0) {
            st->latest_repeats++;
        } else {
            flush_frame(st);
            text_copy(st->latest_frame, sizeof st->latest_frame, name);
            st->latest_repeats = 1;
        }
        st->frame_count++;
    } else if (strcmp(word, "tx_rts") == 0 || strcmp(word, "tx_cts") == 0 || strcmp(word, "tx_keying") == 0) {
        if (!ls_kv(m, "to", v, 48)) return;
        // The fourth letter tells the three events apart: 'r' for tx_rts, 'c' for tx_cts, and
        // anything else here is tx_keying.
        const char *format = word[3] == 'r' ? "asks %s for a turn" : word[3] == 'c' ? "go-ahead to %s" : "to %s";
        snprintf(st->description, sizeof st->description, format, v);
    } else if (strcmp(word, "tx_tune_encoded") == 0) {
        text_copy(st->description, sizeof st->description, "tune");
    } else if (strcmp(word, "tx_burst_keyed") == 0) {
        // The last name is still pending at this point and would be missing from the text without
        // the flush.
        flush_frame(st);
        pair_item *it = add_item(st, PAIR_TX, t);
        if (it) {
            // First estimate of the length, 48000 samples being 4 s; key_command may replace it
            // with the measured one.
            it->duration = kv_num(m, "samples") / k_sample_rate;
            it->frames = st->frame_count;
            if (st->frame_list[0] && st->description[0])
                ls_format(it->text, sizeof it->text, "%s (%s)", st->frame_list, st->description);
            else
                text_copy(it->text, sizeof it->text,
                          st->frame_list[0] ? st->frame_list : st->description[0] ? st->description : "a transmission");
            st->latest_tx = st->item_count - 1;
        }
        // Done even when the item could not be stored, or these frames would appear in the next
        // transmission.
        clear_transmission(st);
    } else if (strcmp(word, "tx_burst_refused") == 0) {
        flush_frame(st);
        // A refused burst of a single frame, or of none, leaves no note.
        if (st->frame_count > 1) {
            char text[200];
            ls_format(text, sizeof text, "its %d-frame transmission (%s) was ready too late and was not sent",
                     st->frame_count, st->frame_list);
            note(st, 14, t, text);
        }
        clear_transmission(st);
    } else if (strcmp(word, "rig_thread_key") == 0) {
        key_command(st, m, t);
    } else if (strcmp(word, "rx_frame_decoded") == 0) {
        pair_item *it = add_item(st, PAIR_DECODE, t);
        if (it) {
            it->snr = float(kv_num(m, "snr_db"));
            st->latest_decode = st->item_count - 1;
        }
    } else {
        if (st->latest_decode >= 0) {
            pair_item &d = st->items[st->latest_decode];
            // The decode line itself gives no sender here, so lines less than 0.05 s later supply
            // it. The first name found stays.
            if (!d.sender[0] && t - d.t < 0.05) {
                if (strcmp(word, "rx_station_recorded") == 0) {
                    ls_kv(m, "cs", d.sender, sizeof d.sender);
                } else if (strncmp(word, "rx_", 3) == 0 || strcmp(word, "rts_answer_decision") == 0 ||
                           strcmp(word, "mac_observe_ack_end") == 0) {
                    if (!ls_kv(m, "from", d.sender, sizeof d.sender)) ls_kv(m, "reporter", d.sender, sizeof d.sender);
                }
            }
        }
        // Runs after the sender step because one line can both name a decode's sender and make a
        // note, as rts_answer_decision does.
        protocol_note(st, word, m, t);
    }
}

void ls_pair_feed(ls_pair *p, int station, const char *path, FILE *file) {
    if (station < 0 || station > 1) return;
    pair_station &st = p->st[station];
    if (!st.name[0]) text_copy(st.name, sizeof st.name, path ? path : "");
    // The summary reader consumes the file, so the position is kept to read the same part again. A
    // stream that cannot seek reaches only the summary.
    const long at = ftell(file);
    ls_feed_file(st.summary, path, file);
    if (at < 0 || fseek(file, at, SEEK_SET) != 0) return;
    char *line = static_cast<char *>(malloc(k_line_max + 1));
    if (!line) return;
    size_t n = 0;
    int c;
    while ((c = getc(file)) != EOF) {
        if (c == '\0' || c == '\r') continue;
        if (c == '\n') {
            line[n] = '\0';
            ls_pair_line(&st, line);
            n = 0;
            continue;
        }
        // Characters beyond the limit are dropped up to the newline, which leaves room for the
        // terminator and cuts a long line instead of splitting it.
        if (n < k_line_max) line[n++] = char(c);
    }
    free(line);
}

void ls_pair_finish(ls_pair *p) {
    if (p->finished) return;
    p->finished = true;
    for (pair_station &st : p->st) {
        ls_finish(st.summary);
        // A callsign seen by the pair reader wins; the summary's is the fallback, read after
        // ls_finish.
        if (!st.own_callsign[0]) text_copy(st.own_callsign, sizeof st.own_callsign, st.summary->proto.own_call);
        mark_own_echoes(&st);
    }
    // Stays outside the loop because each direction needs the callsign of one station and the echo
    // marks of the other.
    line_up(p);
}

// The offset, latency and drift mean something only when aligned is set.
const pair_clock *ls_pair_clock(const ls_pair *p) { return &p->clock; }
