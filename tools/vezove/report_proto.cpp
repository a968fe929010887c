// The PROTOCOL section of the plain report: what happened to the messages, the asks for a turn
// and their answers, why messages waited in the send queue, cancels, the longest wait for a reply
// and the stations worked or heard.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vezove/proto.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

using ul = unsigned long;

// Orders holds by total time, longest first, with the gate word deciding ties so that the report
// comes out the same each time. Two equal entries give false both ways, as std::sort requires.
bool hold_cmp(const proto_gate *a, const proto_gate *b) {
    if (a->total != b->total) return a->total > b->total;
    return strcmp(a->gate, b->gate) < 0;
}

// Appends to a fixed line, cut at its size.
__attribute__((format(printf, 4, 5))) void add(char *line, size_t size, size_t *n, const char *format, ...) {
    // The count can run past the size, as seen below, and size - *n would then wrap to a huge
    // unsigned number. This test has to come first.
    if (*n >= size) return;
    va_list args;
    va_start(args, format);
    const int k = vsnprintf(line + *n, size - *n, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted. With a size of 1400, 1390 used and
    // 30 wanted, 9 characters are stored and the count becomes 1420, so later calls add nothing. A
    // negative result, an error, leaves the count alone.
    if (k > 0) *n += size_t(k);
}

// Builds one sentence from parts that each begin with a space and end in a semicolon, the last one
// in a full stop, so optional parts can drop out without harming the rest.
void station_line(const log_summary *s, const proto_station &st, ls_sb *sb) {
    char line[1400];
    size_t n = 0;
    add(line, sizeof line, &n, "%s:", strcmp(st.cs, "0CQCQCQ") == 0 ? "everyone (a broadcast)" : st.cs);
    // Also guards the average below, which divides by this count: a sum of -45 over 3 hearings
    // gives -15 dB.
    if (st.heard) {
        char last[60];
        ls_fmt_moment(s, st.last_heard_run, st.last_heard, last, sizeof last);
        add(line, sizeof line, &n, " heard %lu time%s, %.0f to %.0f dB (average %.0f), last at %s;", ul(st.heard), ls_plural(st.heard), st.snr_min,
            st.snr_max, st.snr_sum / st.heard, last);
    } else {
        add(line, sizeof line, &n, " not heard;");
    }
    // Stands apart from the test above, so a station marked as not heard can still show the
    // reports counted for it.
    if (st.reports)
        add(line, sizeof line, &n, " it says it hears this station at %.0f to %.0f dB (last %.0f dB, %s);", st.rep_min, st.rep_max, st.rep_last,
            st.rep_class[0] ? st.rep_class : "no class");
    add(line, sizeof line, &n, " messages to it %lu (acknowledged %lu), from it %lu.", ul(st.msgs_to), ul(st.acked_by), ul(st.msgs_from));
    ls_sb_wrap(sb, "    ", "      ", line);
}

}  // namespace

void proto_text(const log_summary *s, ls_sb *sb) {
    const ls_proto &p = s->proto;
    ls_sb_puts(sb, "\nPROTOCOL (messages, asks for a turn, the send queue, acknowledgments)\n");
    // The heading is already out, so a log without messages still gets the section, with one line
    // saying so.
    if (!ls_proto_any(&p)) {
        ls_sb_puts(sb, "  No message was sent or received in this log.\n");
        return;
    }
    char line[1400];
    // One buffer serves all the sentences, so each has to be handed to ls_sb_wrap before the next
    // is formatted.
    snprintf(line, sizeof line,
             "Messages: %lu handed to the station to send; %lu acknowledged by the far station; %lu failed; %lu "
             "canceled by the operator; %lu set aside to wait; %lu received for this station (%lu acknowledgments "
             "sent).",
             ul(p.submitted), ul(p.acknowledged), ul(p.failed), ul(p.canceled), ul(p.set_aside), ul(p.received),
             ul(p.acks_sent));
    ls_sb_wrap(sb, "  ", "    ", line);
    // Lapses are part of this test because their sentence is nested inside; a log with lapses but
    // no recorded ask or go-ahead still gets both sentences.
    if (p.asks || p.grants_heard || p.lapses) {
        snprintf(line, sizeof line,
                 "Asks for a turn to send a long message: %lu (%lu asked again after a wait); the other station said "
                 "go %lu time%s, not now %lu, and did not answer %lu.",
                 ul(p.asks), ul(p.asks_again), ul(p.grants_heard), ls_plural(p.grants_heard), ul(p.refusals_heard),
                 ul(p.asks_unanswered));
        ls_sb_wrap(sb, "  ", "    ", line);
        if (p.lapses) {
            // Stays empty when no lateness was reported, so the sentence ends right after the
            // bracket and no range is printed from unset limits.
            char late[120] = "";
            if (p.late_reports)
                snprintf(late, sizeof late, "; the transmission was ready %.0f to %.0f ms too late", p.late_min, p.late_max);
            snprintf(line, sizeof line,
                     "Turns that lapsed before this station could start: %lu (%lu past the deadline, %lu refused at "
                     "key-up, %lu because the channel was taken)%s.",
                     ul(p.lapses), ul(p.lapses_deadline), ul(p.lapses_refused), ul(p.lapses_channel), late);
            ls_sb_wrap(sb, "  ", "    ", line);
        }
    }
    if (p.granted_others || p.refusals_given) {
        snprintf(line, sizeof line, "Turns this station gave other stations: %lu (and said not now %lu time%s).",
                 ul(p.granted_others), ul(p.refusals_given), ls_plural(p.refusals_given));
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    if (p.retries || p.relay_requests) {
        snprintf(line, sizeof line, "No answer, tried again later: %lu; asked other stations to carry a message: %lu.",
                 ul(p.retries), ul(p.relay_requests));
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    if (p.gate_count) {
        ls_sb_puts(sb, "  Why messages waited in the send queue (time in all, how often, the longest):\n");
        // Pointers are sorted rather than the gates, since the record is const and ls_json lists
        // the gates in their stored order.
        std::vector<const proto_gate *> holds;
        for (int i = 0; i < p.gate_count; i++) holds.push_back(&p.gates[i]);
        std::sort(holds.begin(), holds.end(), hold_cmp);
        for (const proto_gate *g : holds) {
            char total[40], longest[40], from[60];
            ls_fmt_t(g->total, total, sizeof total);
            ls_fmt_t(g->longest, longest, sizeof longest);
            // A start time counts on its own run's clock, so the run has to go with it to name a
            // moment.
            ls_fmt_moment(s, g->longest_run, g->longest_start, from, sizeof from);
            // An empty destination empties both inserted strings, leaving just the moment in the
            // brackets.
            snprintf(line, sizeof line, "%s, %lu time%s, the longest %s (from %s%s%s): %s", total, ul(g->n),
                     ls_plural(g->n), longest, from, g->dest[0] ? ", a message to " : "", g->dest,
                     ls_gate_words(g->gate));
            ls_sb_wrap(sb, "    ", "      ", line);
        }
    }
    // The first operand is widened before the addition, so the sum is made in unsigned long. The
    // total is also tested below, so messages put back are reported even when no cancel was
    // counted.
    const ul requeued = ul(p.requeued_outbox) + p.requeued_exchanges;
    if (p.cancels || requeued) {
        snprintf(line, sizeof line,
                 "Cancels by the operator: %lu (%lu found nothing to cancel); messages put back in the queue because "
                 "nothing was under way for them: %lu.",
                 ul(p.cancels), ul(p.cancels_unmatched), requeued);
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    if (p.acks_unmatched) {
        snprintf(line, sizeof line,
                 "Acknowledgments heard but not matched to this station's own message: %lu (heard from the station "
                 "it was waiting for, and taken as the end of another exchange).",
                 ul(p.acks_unmatched));
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    if (p.stuck_recorded) {
        const proto_wait &w = p.stuck;
        char length[40], from[60];
        ls_fmt_t(w.end - w.start, length, sizeof length);
        ls_fmt_moment(s, w.run, w.start, from, sizeof from);
        // The peer is tested once for the opening words and once for the closing bracket; the two
        // tests must agree, or the brackets would not pair.
        snprintf(line, sizeof line, "Longest wait for a reply that nothing ended: %s from %s%s%s%s; %lu message%s held behind it.",
                 length, from, w.peer[0] ? " (the last exchange was with " : "", w.peer, w.peer[0] ? ")" : "",
                 ul(w.holds), ls_plural(w.holds));
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    if (p.station_count) {
        ls_sb_wrap(sb, "  ", "  ",
                   "Stations this station exchanged with or heard (signal-to-noise in dB, on Zevra's 3 kHz scale):");
        for (int i = 0; i < p.station_count; i++) {
            const proto_station &st = p.stations[i];
            // A row is printed when at least one of these four counts is nonzero. The acknowledged
            // count is not among them and would not bring a station into the list by itself.
            if (st.heard || st.reports || st.msgs_to || st.msgs_from) station_line(s, st, sb);
        }
    }
}
