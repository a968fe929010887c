/*
 * Makes, resets, closes and frees the log_summary record, and looks up its counters and kept
 * radio-control lines. ls_new and ls_reset both end in ls_start, so a reused record begins in the
 * same state as a new one. ls_finish settles what is still open before it draws the verdicts, so
 * it belongs after the last line read. Counters sit in an open-addressed hash table; ls_count_slot
 * adds to it and ls_count_of only reads, and both must cut, hash and probe a key alike.
 */
#include "tools/vezove/summary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tools/vezove/dispatch.h"
#include "tools/vezove/verdicts.h"

namespace {

// The starting state beside the zeros: the options and the "none yet" marks.
void ls_start(log_summary *s, const ls_options *options) {
    if (options) {
        s->run_from = options->run_from;
        s->since_t = options->since_t;
        s->cat_mode = options->cat_mode;
    }
    s->cur_run = -1;
    for (double &t : s->key_down_t) t = -1;
    s->longest_keyed_run = -1;
    s->ep.stuck_span = -1;
    ls_proto_init(s);
}

}  // namespace

log_summary *ls_new(const ls_options *options) {
    // Value-initialised: every field zero.
    log_summary *s = new (std::nothrow) log_summary();
    if (!s) return nullptr;
    s->counters = new (std::nothrow) ls_counter[LS_COUNTER_SLOTS]();
    s->notes = new (std::nothrow) ls_note[LS_NOTES]();
    if (!s->counters || !s->notes) {
        // Either array may be null here; delete[] and free accept that, and cat_lines is still
        // null.
        ls_free(s);
        return nullptr;
    }
    ls_start(s, options);
    return s;
}

void ls_reset(log_summary *s, const ls_options *options) {
    if (!s) return;
    ls_counter *counters = s->counters;
    ls_note *notes = s->notes;
    // The ring is made on first use, so it is freed, not kept; the new construction below leaves
    // cat_lines null.
    free(s->cat_lines);
    s->~log_summary();
    new (s) log_summary();
    std::fill_n(counters, LS_COUNTER_SLOTS, ls_counter{});
    std::fill_n(notes, LS_NOTES, ls_note{});
    s->counters = counters;
    s->notes = notes;
    ls_start(s, options);
}

void ls_free(log_summary *s) {
    if (!s) return;
    delete[] s->counters;
    delete[] s->notes;
    free(s->cat_lines);
    delete s;
}

void ls_finish(log_summary *s) {
    if (s->finished) return;
    s->finished = true;
    if (s->exchange_open) {
        if (!s->open_exchange.verdict[0]) strcpy(s->open_exchange.verdict, "sent");
        ls_cat_push(s, &s->open_exchange);
        s->exchange_open = false;
    }
    if (s->cur_run >= 0) {
        ls_ep_close(s);
        ls_streak_end(s);
        ls_proto_run_end(s);
    }
    s->time_covered = 0;
    // Runs beyond the 256 kept add nothing to the covered time.
    for (int r = 0; r < ls_runs_kept(s); r++)
        if (!s->runs[r].skipped) s->time_covered += s->runs[r].last_t;
    ls_draw_verdicts(s);
}

int ls_runs_kept(const log_summary *s) { return s->run_count < LS_RUNS ? s->run_count : LS_RUNS; }

namespace {

uint32_t djb2(const char *key) {
    uint32_t h = 5381;
    // The sum wraps at 32 bits. The key "a" gives 5381 * 33 + 97 = 177670, which is slot 1542 of
    // 2048.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++) h = h * 33 + *p;
    return h;
}

}  // namespace

const ls_counter *ls_count_of(const log_summary *s, const char *key) {
    if (!key) return nullptr;
    char k[80];
    snprintf(k, sizeof k, "%s", key);
    uint32_t at = djb2(k) % LS_COUNTER_SLOTS;
    for (int probes = 0; probes < LS_COUNTER_SLOTS; probes++) {
        const ls_counter &c = s->counters[at];
        // A free slot ends the search, because ls_count_slot would have put the key there.
        if (!c.key[0]) return nullptr;
        if (strcmp(c.key, k) == 0) return &c;
        at = (at + 1) % LS_COUNTER_SLOTS;
    }
    return nullptr;
}

ls_counter *ls_count_slot(log_summary *s, const char *key) {
    char k[80];
    snprintf(k, sizeof k, "%s", key ? key : "");
    uint32_t at = djb2(k) % LS_COUNTER_SLOTS;
    for (int probes = 0; probes < LS_COUNTER_SLOTS; probes++) {
        ls_counter &c = s->counters[at];
        if (!c.key[0]) {
            // The cap of 2040 keeps at least 8 slots free, so a probe for an absent key ends
            // early. An empty key is refused because it marks a free slot.
            if (s->counter_count >= LS_COUNTERS_MAX || !k[0]) return nullptr;
            memcpy(c.key, k, sizeof k);
            c.latest_note = -1;
            s->counter_count++;
            return &c;
        }
        if (strcmp(c.key, k) == 0) return &c;
        at = (at + 1) % LS_COUNTER_SLOTS;
    }
    return nullptr;
}

uint32_t ls_count_n(const log_summary *s, const char *key) {
    const ls_counter *c = ls_count_of(s, key);
    return c ? c->count : 0;
}

const cat_entry *ls_cat_line(const log_summary *s, int i) {
    if (!s->cat_lines || i < 0 || i >= s->cat_kept) return nullptr;
    // With cat_oldest at 19999, i = 1 wraps to index 0.
    return &s->cat_lines[(s->cat_oldest + i) % LS_CAT_LINES];
}

double ls_last_run_seconds(const log_summary *s) {
    if (s->run_count <= 0) return 0;
    return s->runs[ls_runs_kept(s) - 1].last_t;
}
