/*
 * Follows one log's protocol events in order, gathers them in the summary's proto state and turns
 * that state into plain-language verdicts. ls_proto_init has to come first, then ls_proto_event
 * and ls_proto_keyed as the log is read, then ls_proto_finish, which closes the last run and
 * writes the verdicts. Reply waits, lapsed turns, unused go-aheads and DNAK runs share one
 * pattern: an open record collects events, and on closing it replaces the kept worst one if it
 * beats it, so verdicts read only the kept record. A change of run closes the open records.
 * ls_after_traffic reads marks that the events leave for each run.
 */
#include "tools/vezove/proto.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "common/text.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"
#include "tools/vezove/verdicts.h"

namespace {

// Waiting for a reply is normal, so a wait counts as stuck only from this length on.
constexpr double k_stuck_wait_s = 120;
constexpr const char *k_wait_reply = "WAIT_REPLY";

struct gate_row {
    const char *gate;
    const char *words;
};

// The words finish the phrase "because ..." in hold_verdict, which is why some of them begin with
// "of". A new row has to read well in that place.
const gate_row k_gates[] = {
    {.gate = "mac_state", .words = "the station was busy in another exchange"},
    {.gate = "pending_send", .words = "a transmission of its own was being prepared"},
    {.gate = "tune_hold", .words = "a tune was under way"},
    {.gate = "tx_inhibit", .words = "Transmit Inhibit was on"},
    {.gate = "exchange_end_stagger", .words = "of the short pause after an exchange ends (so stations do not key together)"},
    {.gate = "tx_outstanding", .words = "it was behind this station's own earlier message"},
    {.gate = "relay_handoff", .words = "a relay hand-off was under way"},
    {.gate = "no_free_lane", .words = "no channel was free"},
    {.gate = "sos_return_guard", .words = "this station's own distress call was repeating"},
    {.gate = "sos_all_clear_hold", .words = "this station's own all-clear was going out"},
    {.gate = "sos_rx_hold", .words = "an emergency was being received"},
    {.gate = "net_roll_hold", .words = "a net's roll call was under way"},
    {.gate = "overhear_listen_hold", .words = "the station was listening to another station's exchange"},
    {.gate = "chain_listen_hold", .words = "the station was listening for a relayed message"},
    {.gate = "relay_result_listen", .words = "the station was listening for a relay's result"},
    {.gate = "fm_voice_hold", .words = "voice was on the FM channel"},
    {.gate = "rx_air_busy", .words = "the channel was busy (a signal on the air)"},
    {.gate = "release_slot", .words = "of the short random wait before keying (so stations do not key together)"},
    {.gate = "bulk_region", .words = "the long-message channel was busy"},
    {.gate = "bulk_pacing", .words = "of the pause between long messages"},
    {.gate = "peer_busy", .words = "the addressee was busy"},
};

// The start time doubles as the open flag. Since 0 is a valid start, a closed wait is marked by
// -1, which ls_proto_init and end_wait set.
bool wait_open(const ls_proto &p) { return p.wait.start >= 0; }

void start_wait(log_summary *s, double t) {
    ls_proto &p = s->proto;
    // Clearing the whole record also drops the counts of holds, blocks and cancels gathered in the
    // wait before.
    p.wait = proto_wait{};
    p.wait.start = p.wait.last_seen = t;
    p.wait.run = p.run;
    p.wait.file = s->cur_file;
    p.wait.line = s->cur_line;
    // The state events handled here are not read for a peer, so the wait takes the station last
    // keyed to in this run. It is empty if nothing was keyed yet.
    text_copy(p.wait.peer, sizeof p.wait.peer, p.peer);
}

void end_wait(ls_proto &p, double t, bool by_run_end) {
    p.wait.end = t;
    p.wait.ended_by_run_end = by_run_end;
    const double length = t - p.wait.start;
    // The first wait kept must reach the threshold; a later one must be strictly longer than the
    // one kept. Waits of 90, 130, 130 and 200 s keep the first 130 and then the 200.
    const bool longer = p.stuck_recorded ? length > p.stuck.end - p.stuck.start : length >= k_stuck_wait_s;
    if (longer) {
        p.stuck = p.wait;
        p.stuck_recorded = true;
    }
    // The wait is marked closed only after the copy above, because the stuck record needs the real
    // start.
    p.wait.start = -1;
}

// A MAC state seen in an event: WAIT_REPLY starts a wait when none is open; any other ends one.
void mac_state(log_summary *s, const char *state, double t) {
    ls_proto &p = s->proto;
    if (strcmp(state, k_wait_reply) == 0) {
        // A repeated WAIT_REPLY must not restart an open wait, or its length and counts would
        // begin again at each event.
        if (!wait_open(p)) start_wait(s, t);
        p.wait.last_seen = t;
    } else if (wait_open(p)) {
        end_wait(p, t, false);
    }
}

// Finds the station's record or adds one. The result is null for an empty call sign or when the
// table is full and the station is new, so callers must test it.
proto_station *station(ls_proto &p, const char *cs) {
    if (!cs[0]) return nullptr;
    char kept[24];
    text_copy(kept, sizeof kept, cs);
    for (int i = 0; i < p.station_count; i++)
        if (strcmp(p.stations[i].cs, kept) == 0) return &p.stations[i];
    if (p.station_count >= PROTO_STATIONS) return nullptr;
    proto_station &st = p.stations[p.station_count++];
    st = proto_station{};
    text_copy(st.cs, sizeof st.cs, kept);
    return &st;
}

// The station says it hears this station at snr_db, with its class word.
void report_heard(proto_station *st, const char *line) {
    // A report for a station that got no record is dropped.
    if (!st) return;
    const double snr = kv_num(line, "snr_db");
    // The first report sets both ends of the range, so the record's starting values never enter
    // it. The count therefore has to rise after these two tests.
    if (st->reports == 0 || snr < st->rep_min) st->rep_min = snr;
    if (st->reports == 0 || snr > st->rep_max) st->rep_max = snr;
    st->rep_last = snr;
    st->reports++;
    ls_kv(line, "class", st->rep_class, sizeof st->rep_class);
}

// Closing an empty loop does nothing, so callers need not check first. On equal counts the earlier
// loop stays: loops of 3, 5 and 5 leave the first 5 as the worst.
void close_loop(proto_loop &loop, proto_loop &worst, const char *reason) {
    if (loop.count == 0) return;
    // The reason goes in before the comparison, since the copy kept as worst has to carry it.
    if (reason && !loop.end_reason[0]) text_copy(loop.end_reason, sizeof loop.end_reason, reason);
    if (loop.count > worst.count) worst = loop;
    loop = proto_loop{};
}

// One more entry in a loop for peer; a loop open for another peer is closed first.
void loop_step(log_summary *s, proto_loop &loop, proto_loop &worst, const char *peer, double t) {
    // The comparison covers only as many characters as the loop can store, so a longer call sign
    // still matches its shortened copy. A loop closed by a change of peer gets no reason.
    if (loop.count > 0 && strncmp(loop.peer, peer, sizeof loop.peer - 1) != 0) close_loop(loop, worst, nullptr);
    // The place in the log is taken from the first entry alone, so the verdict points to where the
    // loop began.
    if (loop.count == 0) {
        loop.first = t;
        loop.run = s->proto.run;
        loop.file = s->cur_file;
        loop.line = s->cur_line;
        text_copy(loop.peer, sizeof loop.peer, peer);
    }
    loop.count++;
    loop.last = t;
}

// An empty call sign matches no loop, not even one opened without a peer.
bool same_peer(const proto_loop &loop, const char *cs) {
    return loop.count > 0 && cs[0] && strncmp(loop.peer, cs, sizeof loop.peer - 1) == 0;
}

// The peer used the go-ahead given last (its long message began, or came): that one was no
// lapse, and the loop of go-aheads not used ends before it.
void grant_used(ls_proto &p, const char *cs, const char *reason) {
    if (!same_peer(p.grant, cs)) return;
    // loop_step counted this go-ahead as unused when it was given, so it is taken off again. Four
    // go-aheads and then the message leave 3 unused; one go-ahead and the message leave 0.
    p.grant.count--;
    close_loop(p.grant, p.worst_grant, reason);
    // close_loop returns early on a count of 0 and would leave the old peer and times in place, so
    // the loop is cleared here as well.
    p.grant = proto_loop{};
}

// A run of DNAKs to one peer that ended without its message: the longest such run is kept; a run
// the message came after is no failure.
void close_dnaks(ls_proto &p) {
    // Only a strictly longer run replaces the one kept, so the earliest of equal runs is reported.
    if (p.dnaks_sent.count > 0 && !p.dnaks_sent.delivered && p.dnaks_sent.count > p.worst_dnaks_sent.count)
        p.worst_dnaks_sent = p.dnaks_sent;
    p.dnaks_sent = proto_dnaks{};
}

// A state after which the station sends nothing more for the row.
bool row_ended(const char *state) {
    // States such as "deferred" are not in this list, so a row set aside keeps collecting the
    // retries that follow.
    for (const char *end : {"sent", "failed", "expired", "deposited", "transferred"})
        if (strcmp(state, end) == 0) return true;
    return false;
}

void outbox_state(ls_proto &p, double t, const char *line) {
    char id_text[24], name[16], error[200];
    ls_kv(line, "id", id_text, sizeof id_text);
    ls_kv(line, "name", name, sizeof name);
    ls_kv(line, "error", error, sizeof error);
    const int64_t id = static_cast<int64_t>(ls_number(id_text));
    proto_outbox *e = nullptr;
    bool earlier_run = false;
    // A row is known by its id and run together. The same id in another run gets a new record, and
    // earlier_run only keeps it from being counted as a new message.
    for (int i = 0; i < p.outbox_count && !e; i++) {
        if (p.outbox[i].id != id) continue;
        if (p.outbox[i].run == p.run)
            e = &p.outbox[i];
        else
            earlier_run = true;
    }
    if (!e) {
        // Once the table is full, a row not yet in it is left out altogether, its later state
        // changes included.
        if (p.outbox_count >= PROTO_OUTBOX) return;
        e = &p.outbox[p.outbox_count++];
        *e = proto_outbox{};
        e->id = id;
        e->run = p.run;
        e->first = t;
        // A new row is a message handed over (its tx_data_submit came first) or one the station
        // sends on its own: mail it carries as a gateway, delivers as net control or as courier.
        // A row an earlier run knew is the same message again after a restart.
        if (earlier_run) {
        } else if (p.submits_without_row) {
            // The submit event has already counted this message, so its row only uses up that
            // credit. One submit followed by two new rows gives 2 messages: one from the submit,
            // one from the second row.
            p.submits_without_row--;
        } else {
            p.submitted++;
        }
    }
    // A state logged twice in a row counts once, so a repeated "failed" does not raise the failure
    // count.
    if (strcmp(e->state, name) == 0) return;
    // The error text is what tells a cancel from a failure; a canceled row stays out of the failed
    // count and its verdict. A "sent" row is never counted as canceled, whatever its error says.
    const bool canceled = strstr(error, "cancel") != nullptr;
    if (strcmp(name, "sent") == 0) {
    } else if (strcmp(name, "failed") == 0) {
        if (canceled) {
            p.canceled++;
        } else {
            p.failed++;
            text_copy(p.failed_error, sizeof p.failed_error, error);
            p.failed_run = p.run;
            p.failed_t = t;
        }
    } else if (canceled) {
        p.canceled++;
    } else if (strcmp(name, "deferred") == 0) {
        p.set_aside++;
    }
    text_copy(e->state, sizeof e->state, name);
    e->changed = t;
    // The row is remembered by its index, with -1 for none. While it is open, retries, relay
    // requests and DNAKs are charged to it, which lets ls_proto_finish take them back if the
    // message is sent.
    const int row = int(e - p.outbox);
    if (strcmp(name, "airing") == 0)
        p.open_row = row;
    else if (p.open_row == row && row_ended(name))
        p.open_row = -1;
}

// One hold of a gate, of held seconds from start, counted in its record.
void gate_held(proto_gate *g, double held, double start, int run, const char *dest) {
    // Every hold adds to the count and the total, but only the longest keeps its start, run and
    // addressee, the details hold_verdict names.
    g->n++;
    g->total += held;
    if (held > g->longest) {
        g->longest = held;
        g->longest_start = start;
        g->longest_run = run;
        text_copy(g->dest, sizeof g->dest, dest);
    }
}

// Marks that traffic moved in the current run and recounts what is still waiting. p.run must be a
// valid index here, which ls_proto_event sees to before it calls.
void moved(ls_proto &p, double t) {
    const int r = p.run;
    if (!p.moved[r]) p.first_move[r] = t;
    p.last_move[r] = t;
    p.moved[r] = true;
    uint32_t waiting = 0;
    // The rows are counted afresh each time, so the figure matches the outbox table as it stands.
    // Only "pending" and "airing" rows of this run count as waiting.
    for (int i = 0; i < p.outbox_count; i++)
        if (p.outbox[i].run == r && (strcmp(p.outbox[i].state, "pending") == 0 || strcmp(p.outbox[i].state, "airing") == 0))
            waiting++;
    p.pending_after[r] = waiting;
}

// "HH:MM:SS UTC (4 min into the run)", or "4 min into the run" when the run's start is unknown.
void place_time(const log_summary *s, int run, double t, char *out, size_t size) {
    char into[40];
    ls_fmt_t(t, into, sizeof into);
    // The bounds are tested before the run is looked up, so a run of -1 gives the shorter form.
    if (run >= 0 && run < LS_RUNS && s->runs[run].start_utc >= 1) {
        char wall[40];
        ls_fmt_moment(s, run, t, wall, sizeof wall);
        snprintf(out, size, "%s (%s into the run)", wall, into);
    } else {
        snprintf(out, size, "%s into the run", into);
    }
}

void stuck_wait_verdict(log_summary *s) {
    const proto_wait &w = s->proto.stuck;
    char start[96], length[40], held[40];
    place_time(s, w.run, w.start, start, sizeof start);
    ls_fmt_t(w.end - w.start, length, sizeof length);
    ls_fmt_t(w.longest_hold, held, sizeof held);
    char more[600] = "";
    size_t n = 0;
    if (w.holds)
        n += snprintf(more + n, sizeof more - n, " %lu message%s waited behind it (the longest for %s).",
                      static_cast<unsigned long>(w.holds), ls_plural(w.holds), held);
    // snprintf returns the length it wanted to write, which can take n past the buffer. Each later
    // piece therefore checks n first, or the remaining size would wrap around to a huge number.
    if (w.acks_unmatched && n < sizeof more)
        n += snprintf(more + n, sizeof more - n,
                      " The acknowledgment %s sent for this station's last message was heard, but taken as the end "
                      "of another station's exchange.",
                      w.peer[0] ? w.peer : "the far station");
    if (w.cancels_unmatched && n < sizeof more)
        n += snprintf(more + n, sizeof more - n, " Canceling found nothing to cancel %lu time%s.",
                      static_cast<unsigned long>(w.cancels_unmatched), ls_plural(w.cancels_unmatched));
    if (w.requeued && n < sizeof more)
        snprintf(more + n, sizeof more - n, " A message was put back in the queue, but the wait went on.");
    // A wait that held up messages scores 97; one that nothing ran into scores 74.
    ls_add_verdict(s, w.blocks || w.holds ? 97 : 74, w.run, w.file, w.line, w.start,
                   "This station stopped sending at %s and %s: it stayed waiting for a reply%s%s for %s%s, with no "
                   "exchange of its own under way.%s This is a fault in Zevra, not the radio or the band. What you "
                   "can do: stop and start Zevra, which clears the wait; send this log with a problem report.",
                   start, w.keyed ? "hardly sent after that" : "sent nothing after that", w.peer[0] ? " from " : "",
                   w.peer, length, w.ended_by_run_end ? ", until the run ended" : "", more);
}

// Returns true when a verdict was added, which makes ls_proto_finish leave out grant_verdict.
bool lapse_verdict(log_summary *s) {
    const proto_loop &l = s->proto.worst_lapse;
    // It takes three lapses in a row to one station to make a verdict.
    if (l.count <= 2) return false;
    char first[96], last[96], late[160] = "";
    place_time(s, l.run, l.first, first, sizeof first);
    place_time(s, l.run, l.last, last, sizeof last);
    // A range is shown only when its ends differ by at least 1 ms. 100 and 140 read "100 to 140
    // ms", while 118.6 and 119.2 give the single figure 119.
    if (l.late_max > 0 && l.late_max - l.late_min >= 1)
        snprintf(late, sizeof late, " (its transmission was ready %.0f to %.0f ms after the latest moment the turn allowed)",
                 l.late_min, l.late_max);
    else if (l.late_max > 0)
        snprintf(late, sizeof late, " (its transmission was ready %.0f ms after the latest moment the turn allowed)",
                 l.late_max);
    // A loop that ended because another station's began has no reason, so nothing is said about
    // its end.
    const char *end = "";
    if (strcmp(l.end_reason, "canceled") == 0)
        end = " The loop ended only when the operator canceled the message.";
    else if (strcmp(l.end_reason, "delivered") == 0)
        end = " A message to that station got through after it.";
    else if (strcmp(l.end_reason, "run ended") == 0)
        end = " It was still going when the run ended.";
    ls_add_verdict(s, 96, l.run, l.file, l.line, l.first,
                   "A long message never went out: %s said go to this station's request to send it %lu time%s in a "
                   "row, between %s and %s, and every time this station could not start in time%s, so the turn "
                   "lapsed and it asked again.%s Short messages need no turn and are not held by this. What you can "
                   "do: cancel the long message and send it as shorter ones; close other programs, since this "
                   "computer looks too slow to prepare a long transmission in time; send this log with a problem "
                   "report.",
                   l.peer[0] ? l.peer : "The other station", static_cast<unsigned long>(l.count), ls_plural(l.count),
                   first, last, late, end);
    return true;
}

// What the path's weakness says about its cause: on the null sound backend the station hears only
// the simulated air (nothing at all without a hub), so the band and the time of day play no part.
const char *path_advice(const log_summary *s) {
    return strcmp(s->audio_backend, "null") == 0
               ? " This station ran on the null sound backend, so its air was the simulated one of zevra-air-hub: "
                 "the hub's noise, fading and link levels made the path this weak, not the band."
               : " Stronger signals (more power, a better antenna) or another time of day help.";
}

// Go-aheads this station gave that the peer never used: no opener of its long message followed.
void grant_verdict(log_summary *s) {
    const proto_loop &g = s->proto.worst_grant;
    // One or two unused go-aheads are passed over, since a single one can be lost on a weak path.
    if (g.count < 3) return;
    char first[96], last[96];
    place_time(s, g.run, g.first, first, sizeof first);
    place_time(s, g.run, g.last, last, sizeof last);
    const char *peer = g.peer[0] ? g.peer : "The other station";
    // Both reasons come from grant_used, which took the go-ahead that worked off the count. That
    // is the "next one" the text speaks of.
    const bool came = strcmp(g.end_reason, "delivered") == 0 || strcmp(g.end_reason, "used") == 0;
    ls_add_verdict(s, 70, g.run, g.file, g.line, g.first,
                   "%s asked this station for a turn to send a long message, and %lu go-aheads in a row, between %s "
                   "and %s, went unused: this station heard no start of the message after any of them%s (%s's own "
                   "log says why; a go-ahead it did not hear, or a computer too slow to prepare the transmission "
                   "in time, are causes). Each go-ahead held this station's own sending for a few seconds.",
                   peer, static_cast<unsigned long>(g.count), first, last,
                   came ? "; the message began after the next one" : "", peer);
}

// The peer's long message came, but never whole: after each try this station asked again for the
// bulk frames it had missed (DNAK).
void dnak_verdict(log_summary *s) {
    const ls_proto &p = s->proto;
    const proto_dnaks &d = p.worst_dnaks_sent;
    // One DNAK alone is not reported; the message has to have been asked for again at least twice.
    if (d.count < 2) return;
    char first[96], last[96], level[80] = "";
    place_time(s, d.run, d.first, first, sizeof first);
    place_time(s, d.run, d.last, last, sizeof last);
    // The levels come from the station's record for the whole log, not just the run of these
    // DNAKs. With no level recorded the remark is left out.
    for (int i = 0; i < p.station_count; i++)
        if (strcmp(p.stations[i].cs, d.peer) == 0 && p.stations[i].heard)
            snprintf(level, sizeof level, " (its frames came in at %.1f to %.1f dB)", p.stations[i].snr_min,
                     p.stations[i].snr_max);
    ls_add_verdict(s, 72, d.run, d.file, d.line, d.first,
                   "%s's long message never came whole: %lu times, between %s and %s, this station heard its bulk "
                   "frames but missed some of them and asked for them again (DNAK), and the message was not "
                   "completed. %s's signal is too weak here for bulk frames%s.%s",
                   d.peer, static_cast<unsigned long>(d.count), first, last, d.peer, level, path_advice(s));
}

// Reports only the single longest hold over all gates, and only if it lasted at least a minute.
void hold_verdict(log_summary *s) {
    const ls_proto &p = s->proto;
    const proto_gate *best = nullptr;
    for (int i = 0; i < p.gate_count; i++) {
        const proto_gate &g = p.gates[i];
        if (g.longest < 60) continue;
        // A hold behind mac_state is the stuck wait seen from the queue, which stuck_wait_verdict
        // has already told.
        if (p.stuck_recorded && strcmp(g.gate, "mac_state") == 0) continue;
        if (!best || g.longest > best->longest) best = &g;
    }
    if (!best) return;
    char length[40], from[40];
    ls_fmt_t(best->longest, length, sizeof length);
    ls_fmt_moment(s, best->longest_run, best->longest_start, from, sizeof from);
    // The gate record keeps a run and a time but no file or line, so zeros are passed for those
    // two.
    ls_add_verdict(s, 58, best->longest_run, 0, 0, best->longest_start,
                   "A message waited %s in the send queue because %s (from %s%s%s).", length, ls_gate_words(best->gate),
                   from, best->dest[0] ? ", a message to " : "", best->dest);
}

}  // namespace

// An unknown gate comes back as the caller's own pointer, so the result may live no longer than
// the argument.
const char *ls_gate_words(const char *gate) {
    for (const gate_row &g : k_gates)
        if (strcmp(g.gate, gate) == 0) return g.words;
    return gate;
}

// These three need -1 because 0 is a valid run, start time and row index. Left at 0, they would
// look like an open run, wait and row.
void ls_proto_init(log_summary *s) {
    s->proto.run = -1;
    s->proto.wait.start = -1;
    s->proto.open_row = -1;
}

bool ls_proto_any(const ls_proto *p) {
    return p->submitted || p->received || p->acknowledged || p->asks || p->granted_others || p->retries ||
           p->cancels || p->gate_count;
}

// One key-up during a wait is enough to change the stuck verdict from "sent nothing" to "hardly
// sent".
void ls_proto_keyed(log_summary *s) {
    if (wait_open(s->proto)) s->proto.wait.keyed++;
}

void ls_proto_event(log_summary *s, double t, const char *line, const event_row *row, const char *key) {
    ls_proto &p = s->proto;
    // Events before any run has begun count towards run 0, and runs past the last slot share that
    // slot, so the index always fits the per-run arrays.
    int run = s->cur_run < 0 ? 0 : s->cur_run;
    if (run > PROTO_RUNS - 1) run = PROTO_RUNS - 1;
    if (p.run != run) {
        // The old run must be closed while p.run still names it, because its last time and its
        // records are looked up by that index. Before the first event p.run is -1 and there is
        // nothing to close.
        if (p.run >= 0) ls_proto_run_end(s);
        p.run = run;
    }
    char a[48], b[48];
    // Set by the events that count as traffic; ls_after_traffic later judges quiet by them.
    bool moves = false;
    switch (row->slot) {
        case SLOT_P_MAC_DECISION: {
            ls_kv(line, "state", a, sizeof a);
            ls_kv(line, "next", b, sizeof b);
            // Only a step from WAIT_REPLY to WAIT_REPLY carries an open wait on. A step into
            // WAIT_REPLY from another state means a new wait, so the old one is closed first.
            const bool stays = wait_open(p) && strcmp(a, k_wait_reply) == 0 && strcmp(b, k_wait_reply) == 0;
            if (!stays) {
                if (wait_open(p)) end_wait(p, t, false);
                if (strcmp(b, k_wait_reply) == 0) start_wait(s, t);
            }
            break;
        }
        case SLOT_P_MAC_NO_ROW:
            ls_kv(line, "state", a, sizeof a);
            mac_state(s, a, t);
            break;
        case SLOT_P_TRANSMISSION_KEYED:
            // The peer and time kept here name the station in a later wait and let SLOT_P_ACK_END
            // tell whether an acknowledgment was meant for this station.
            ls_kv(line, "to", p.peer, sizeof p.peer);
            p.peer_keyed_t = t;
            moves = true;
            break;
        case SLOT_P_ASK:
            p.asks++;
            ls_kv(line, "to", a, sizeof a);
            // Called only to give the station a place in the table; the record itself is not
            // needed.
            station(p, a);
            moves = true;
            break;
        case SLOT_P_ASK_REFIRED:
            p.asks_again++;
            break;
        case SLOT_P_ANSWER_HEARD:
            ls_kv(line, "from", a, sizeof a);
            station(p, a);
            ls_kv(line, "verdict", b, sizeof b);
            if (strcmp(b, "go") == 0)
                p.grants_heard++;
            else
                p.refusals_heard++;
            moves = true;
            break;
        case SLOT_P_ANSWER_WAIT_EXPIRED:
            p.asks_unanswered++;
            break;
        case SLOT_P_GO_GIVEN:
            // A CTS for no frames answers "not now": no go-ahead.
            if (ls_kv(line, "frames", b, sizeof b) && strcmp(b, "0") == 0) break;
            p.granted_others++;
            ls_kv(line, "to", a, sizeof a);
            // Each go-ahead counts as unused from the start, and grant_used takes the last one
            // back when the message begins or arrives.
            loop_step(s, p.grant, p.worst_grant, a, t);
            moves = true;
            break;
        case SLOT_P_OPENER_HEARD:
            // A long message of the peer's own began here: the go-ahead was used.
            if (ls_kv(line, "passive", b, sizeof b) && strcmp(b, "true") == 0) break;
            ls_kv(line, "from", a, sizeof a);
            grant_used(p, a, "used");
            break;
        case SLOT_P_REPLY_CTS:
            ls_kv(line, "reply", b, sizeof b);
            // Other replies neither count nor end the run of DNAKs; a DNAK to another peer, a
            // delivery or the end of the run does.
            if (strcmp(b, "dnak") != 0) break;
            ls_kv(line, "to", a, sizeof a);
            if (p.dnaks_sent.count > 0 && strncmp(p.dnaks_sent.peer, a, sizeof p.dnaks_sent.peer - 1) != 0)
                close_dnaks(p);
            // As with the loops, the first DNAK fixes the place the verdict points to.
            if (p.dnaks_sent.count == 0) {
                p.dnaks_sent.first = t;
                p.dnaks_sent.run = p.run;
                p.dnaks_sent.file = s->cur_file;
                p.dnaks_sent.line = s->cur_line;
                text_copy(p.dnaks_sent.peer, sizeof p.dnaks_sent.peer, a);
            }
            p.dnaks_sent.count++;
            p.dnaks_sent.last = t;
            break;
        case SLOT_P_ASK_ANSWERED:
            ls_kv(line, "answer", a, sizeof a);
            if (strcmp(a, "go") != 0) p.refusals_given++;
            break;
        case SLOT_P_KEYUP_LATE: {
            const double late = kv_num(line, "late_ms");
            if (p.late_reports == 0 || late < p.late_min) p.late_min = late;
            if (p.late_reports == 0 || late > p.late_max) p.late_max = late;
            p.late_reports++;
            break;
        }
        case SLOT_P_GRANT_LAPSED: {
            p.lapses++;
            ls_kv(line, "why", b, sizeof b);
            // A lapse for a reason other than these two is counted as the channel's.
            if (strcmp(b, "deadline") == 0)
                p.lapses_deadline++;
            else if (strcmp(b, "keyup_refused") == 0)
                p.lapses_refused++;
            else
                p.lapses_channel++;
            ls_kv(line, "to", a, sizeof a);
            // This has to come before the lateness is stored: it may close a loop for another
            // station, and the figures belong to the loop that is open afterwards.
            loop_step(s, p.lapse, p.worst_lapse, a, t);
            const double late = kv_num(line, "late_ms");
            if (late > 0) {
                // A late_max of 0 means no lateness was noted in this loop yet, so the first value
                // sets the minimum too.
                if (p.lapse.late_max <= 0 || late < p.lapse.late_min) p.lapse.late_min = late;
                if (late > p.lapse.late_max) p.lapse.late_max = late;
            }
            moves = true;
            break;
        }
        case SLOT_P_QUEUE_HOLD: {
            char gate[28], dest[24];
            ls_kv(line, "gate", gate, sizeof gate);
            ls_kv(line, "state", a, sizeof a);
            ls_kv(line, "head_dst", dest, sizeof dest);
            const bool mac = strcmp(gate, "mac_state") == 0;
            if (strcmp(a, "begin") == 0) {
                p.hold_open = true;
                text_copy(p.hold_gate, sizeof p.hold_gate, gate);
                p.hold_start = t;
                text_copy(p.hold_dest, sizeof p.hold_dest, dest);
                // A message stopped by the MAC state while a reply wait is open is waiting behind
                // that wait, and the stuck verdict reports how many did.
                if (mac && wait_open(p)) p.wait.holds++;
            } else if (strcmp(a, "end") == 0) {
                // The end event gives the length in milliseconds, and the start is worked back
                // from it: an end at 500 with held_ms 90000 is a hold of 90 s from 410.
                const double held = kv_num(line, "held_ms") / 1000;
                proto_gate *g = nullptr;
                for (int i = 0; i < p.gate_count && !g; i++)
                    if (strcmp(p.gates[i].gate, gate) == 0) g = &p.gates[i];
                // Gates beyond the table's size get no record, so g can still be null below.
                if (!g && p.gate_count < PROTO_GATES) {
                    g = &p.gates[p.gate_count++];
                    *g = proto_gate{};
                    text_copy(g->gate, sizeof g->gate, gate);
                }
                if (g) gate_held(g, held, t - held, p.run, dest);
                if (mac && wait_open(p) && held > p.wait.longest_hold) p.wait.longest_hold = held;
                // The end of another gate's hold must not clear the one that is open.
                if (p.hold_open && strcmp(p.hold_gate, gate) == 0) p.hold_open = false;
            }
            moves = true;
            break;
        }
        case SLOT_P_QUEUE_BLOCKED:
            ls_kv(line, "mac", a, sizeof a);
            // The state in this event can itself open or end a wait, so it is applied before the
            // block is counted.
            mac_state(s, a, t);
            if (wait_open(p)) p.wait.blocks++;
            break;
        case SLOT_P_RETRY_PARKED:
            p.retries++;
            // Counted for the log and for the row on the air, so that the tries of a message that
            // got through can be taken off at the end.
            if (p.open_row >= 0) p.outbox[p.open_row].retries++;
            moves = true;
            break;
        case SLOT_P_RELAY_REQUEST:
            p.relay_requests++;
            if (p.open_row >= 0) p.outbox[p.open_row].relay_requests++;
            moves = true;
            break;
        case SLOT_P_CANCEL:
        case SLOT_P_CLEAR_QUEUE:
            p.cancels++;
            // The reason goes into the lapse loop here, which lets lapse_verdict say that only the
            // operator's cancel ended it.
            close_loop(p.lapse, p.worst_lapse, "canceled");
            moves = true;
            break;
        case SLOT_P_ABORT_UNMATCHED:
            p.cancels_unmatched++;
            if (wait_open(p)) p.wait.cancels_unmatched++;
            break;
        case SLOT_P_ORPHAN_REPARKED:
            // The event's key tells which kind of requeue this is: of an outstanding exchange or
            // of an outbox row.
            if (strstr(key, "outstanding"))
                p.requeued_exchanges++;
            else
                p.requeued_outbox++;
            if (wait_open(p)) p.wait.requeued++;
            break;
        case SLOT_P_ACK_END:
            ls_kv(line, "from", a, sizeof a);
            // This counts an acknowledgment from the station last keyed to, heard within 60 s
            // while the wait is still open. Keyed at 100, one at 130 counts and one at 165 does
            // not.
            if (wait_open(p) && a[0] && strncmp(a, p.peer, sizeof p.peer - 1) == 0 && t - p.peer_keyed_t < 60) {
                p.acks_unmatched++;
                p.wait.acks_unmatched++;
            }
            break;
        case SLOT_P_REPLY_HEARD: {
            ls_kv(line, "reporter", a, sizeof a);
            proto_station *st = station(p, a);
            // station can return null here, which report_heard accepts; the acknowledgment below
            // tests for it again.
            report_heard(st, line);
            if (ls_kv(line, "kind", b, sizeof b) && strcmp(b, "dnak") == 0) {
                p.dnaks_heard++;
                text_copy(p.dnak_peer, sizeof p.dnak_peer, a);
                if (p.open_row >= 0) p.outbox[p.open_row].dnaks++;
            }
            if (kv_bool(line, "ack")) {
                p.acknowledged++;
                if (st) st->acked_by++;
                // An acknowledgment from the same station shows that a message got through, so its
                // run of lapses ends here.
                if (same_peer(p.lapse, a)) close_loop(p.lapse, p.worst_lapse, "delivered");
            }
            moves = true;
            break;
        }
        case SLOT_P_HELLO:
            ls_kv(line, "subject", b, sizeof b);
            // Until this station's own call sign is known, a report about whichever station is
            // taken as being about this one. Afterwards the subject must match.
            if (b[0] && (!p.own_call[0] || strncmp(b, p.own_call, sizeof p.own_call - 1) == 0)) {
                ls_kv(line, "from", a, sizeof a);
                report_heard(station(p, a), line);
            }
            break;
        case SLOT_P_STATION_RECORDED: {
            ls_kv(line, "cs", a, sizeof a);
            proto_station *st = station(p, a);
            const double snr = kv_num(line, "snr_db");
            // A level of -100 dB or lower stands for one that was not measured. It would spoil the
            // range and the sum, so the station is listed but not counted as heard.
            if (st && snr > -100) {
                if (st->heard == 0 || snr < st->snr_min) st->snr_min = snr;
                if (st->heard == 0 || snr > st->snr_max) st->snr_max = snr;
                // heard has to be still 0 for the first-time tests, so it goes up only after them.
                if (st->heard == 0) st->first_heard = t;
                st->snr_sum += snr;
                st->heard++;
                st->last_heard = t;
                st->last_heard_run = p.run;
            }
            break;
        }
        case SLOT_P_DELIVERED: {
            p.received++;
            ls_kv(line, "from", a, sizeof a);
            if (proto_station *st = station(p, a)) st->msgs_from++;
            grant_used(p, a, "delivered");
            if (p.dnaks_sent.count > 0 && strncmp(p.dnaks_sent.peer, a, sizeof p.dnaks_sent.peer - 1) == 0) {
                // The flag makes close_dnaks drop the run instead of weighing it as the worst one:
                // the message did arrive in the end.
                p.dnaks_sent.delivered = true;
                close_dnaks(p);
            }
            moves = true;
            break;
        }
        case SLOT_P_MAIL_ARRIVED:
            // Mail for this station on any path (over the air, relayed, held, by internet).
            p.received++;
            ls_kv(line, "from", a, sizeof a);
            grant_used(p, a, "delivered");
            moves = true;
            break;
        case SLOT_P_ACK_SENT:
            p.acks_sent++;
            break;
        case SLOT_P_DATA_SUBMIT:
            p.submitted++;
            // outbox_state uses up this credit when the message's row appears, so the message is
            // not counted twice.
            p.submits_without_row++;
            ls_kv(line, "to", a, sizeof a);
            if (proto_station *st = station(p, a)) st->msgs_to++;
            moves = true;
            break;
        case SLOT_P_OUTBOX_STATE:
            outbox_state(p, t, line);
            moves = true;
            break;
        case SLOT_P_OWN_CALLSIGN: {
            // "Loaded persisted callsign: K1ABC" and "Callsign from CLI (overrides persisted): K1ABC"
            // name it after their last ": "; config_callsign_set in its cs field.
            const char *word = nullptr;
            // Each pass moves word behind a later ": ", so it ends after the last one and earlier
            // text with a colon does no harm. The call sign then stops at the first space.
            for (const char *c = strstr(line, ": "); c; c = strstr(c + 1, ": ")) word = c + 2;
            if ((row->flags & ROW_PREFIX) && word)
                text_copy(p.own_call, sizeof p.own_call, word, strcspn(word, " "));
            else
                ls_kv(line, "cs", p.own_call, sizeof p.own_call);
            break;
        }
        default:
            break;
    }
    // This comes after the event has been applied, so the waiting rows are counted with its change
    // included.
    if (moves) moved(p, t);
}

void ls_proto_run_end(log_summary *s) {
    ls_proto &p = s->proto;
    // With no run open there is nothing to close, so a second call does no harm.
    if (p.run < 0) return;
    const double end = s->runs[p.run].last_t;
    // A wait the log never saw end is measured up to the run's last time and marked, so the
    // verdict can add "until the run ended".
    if (wait_open(p)) end_wait(p, end, true);
    if (p.hold_open) {
        for (int i = 0; i < p.gate_count; i++) {
            proto_gate &g = p.gates[i];
            if (strcmp(g.gate, p.hold_gate) != 0) continue;
            gate_held(&g, end - p.hold_start, p.hold_start, p.run, p.hold_dest);
        }
        p.hold_open = false;
    }
    close_loop(p.lapse, p.worst_lapse, "run ended");
    close_loop(p.grant, p.worst_grant, "run ended");
    close_dnaks(p);
    // Rows and submit credits belong to their run. Carried over, they would charge a retry to an
    // old row or hide a new message of the next run.
    p.open_row = -1;
    p.submits_without_row = 0;
    p.run = -1;
    // Without a peer, an acknowledgment early in the next run cannot match a station keyed to in
    // this one.
    p.peer[0] = '\0';
}

void ls_proto_finish(log_summary *s) {
    ls_proto &p = s->proto;
    // This has to come before the verdicts, because a wait or loop still open reaches the kept
    // records only when it is closed.
    ls_proto_run_end(s);
    if (p.stuck_recorded) stuck_wait_verdict(s);
    // Unused go-aheads to others are reported only when this station's own long messages did not
    // lapse.
    if (!lapse_verdict(s)) grant_verdict(s);
    dnak_verdict(s);
    // The stuck verdict already mentions the cancels and acknowledgments that fell within its
    // wait, so these general ones appear only without it.
    if (!p.stuck_recorded) {
        if (p.cancels_unmatched >= 2)
            ls_add_verdict(s, 80, 0, 0, 0, 0,
                           "Canceling a message found nothing to cancel %lu times: the message was shown as on the "
                           "air while nothing was under way for it (a fault in Zevra). What you can do: clear the send "
                           "queue, or stop and start Zevra; send this log with a problem report.",
                           static_cast<unsigned long>(p.cancels_unmatched));
        if (p.acks_unmatched)
            ls_add_verdict(s, 78, 0, 0, 0, 0,
                           "%lu acknowledgment%s for this station's own message %s heard but taken as the end of "
                           "another station's exchange (a fault in Zevra): the message may show as not delivered "
                           "though it was.",
                           static_cast<unsigned long>(p.acks_unmatched), ls_plural(p.acks_unmatched),
                           p.acks_unmatched == 1 ? "was" : "were");
    }
    hold_verdict(s);
    if (p.failed > 0) {
        char when[96];
        place_time(s, p.failed_run, p.failed_t, when, sizeof when);
        ls_add_verdict(s, 50, p.failed_run, 0, 0, p.failed_t,
                       "%lu message%s handed to the station to send failed; the last at %s%s%s%s.",
                       static_cast<unsigned long>(p.failed), ls_plural(p.failed), when,
                       p.failed_error[0] ? ", with the station's reason: \"" : "", p.failed_error,
                       p.failed_error[0] ? "\"" : "");
    }
    // A message whose row ended delivered got through: its unanswered tries are no failure.
    unsigned long r = p.retries, q = p.relay_requests, d = p.dnaks_heard;
    // Tries charged to a message that was sent are taken off: of 5 retries, 3 on a sent row leave
    // 2, too few for the verdict below.
    for (int i = 0; i < p.outbox_count; i++) {
        if (strcmp(p.outbox[i].state, "sent") != 0) continue;
        r -= p.outbox[i].retries;
        q -= p.outbox[i].relay_requests;
        d -= p.outbox[i].dnaks;
    }
    const char *relayed = q == 0 ? "" : (q == 1 ? "once" : "more than once");
    char text[700];
    // DNAKs go first because they prove the far station heard something, which rules out the "no
    // answer" text of the other branch.
    if (d > 0) {
        // The far station answered: it heard the bulk frames, but not all of them.
        snprintf(text, sizeof text,
                 "A long message to %s did not get through: %s answered %lu of its bulk transmissions with a DNAK "
                 "(it heard the message but missed some of its bulk frames, and asked for them again)%s%s%s. The "
                 "path from this station to %s is too weak for bulk frames.%s",
                 p.dnak_peer, p.dnak_peer, d, q ? ", so Zevra asked other stations to carry it " : "", relayed,
                 r ? " and tried again later" : "", p.dnak_peer, path_advice(s));
        // The finished text is passed as an argument, not as the format, so a percent sign in a
        // call sign is printed as it stands.
        ls_add_verdict(s, 55, 0, 0, 0, 0, "%s", text);
    } else if (r >= 3 || q) {
        char tries[200];
        if (r == 0)  // asked others to carry a message without a retry of its own first
            snprintf(tries, sizeof tries, "Transmissions got no answer, so Zevra asked other stations to carry the "
                     "message %s", relayed);
        else
            snprintf(tries, sizeof tries, "%lu transmission%s got no answer, so Zevra tried again later%s%s", r,
                     ls_plural(r), q ? " and asked other stations to carry the message " : "", relayed);
        snprintf(text, sizeof text,
                 "%s: the far station did not decode them (too weak there, out of range, or not listening). That "
                 "is the protocol working as designed on a path it cannot use.%s",
                 tries, path_advice(s));
        ls_add_verdict(s, 42, 0, 0, 0, 0, "%s", text);
    }
}

// True only for a quiet stretch after work was done: the run had traffic, its last movement is
// more than 1 s past and no row was left waiting. With the last movement at 500, a t of 501 gives
// false and 501.5 true. The run is tested first because it indexes the arrays.
bool ls_after_traffic(const log_summary *s, int run, double t) {
    const ls_proto &p = s->proto;
    return run >= 0 && run < PROTO_RUNS && t > 0 && p.moved[run] && t > p.last_move[run] + 1 &&
           p.pending_after[run] == 0;
}
