/*
 * Splits time into numbered groups, opening a new one when the hold state or the channel changes,
 * and decides whether a hearing from an older group still counts now. heard_rule_init must run
 * first, since it opens group 1 and sets the start marks that the time lookups compare against.
 * After that, hold and dial changes open groups, and a station heard again merges its old groups'
 * class into the current one. heard_rule_counts weighs dial frequencies first and falls back on
 * those classes when the dials cannot decide.
 */
#include "daemon/stationdb/heard_rule.h"

#include <climits>
#include <cstring>

namespace {

heard_group_rec *slot_of(heard_rule *r, uint32_t n) { return &r->slots[n % HEARD_RULE_SLOTS]; }

// Slots are reused every 64 groups, so the stored number has to match as well. Groups 5 and 69
// share slot 5; once 69 opens, asking for 5 gives null instead of the newer group's data.
const heard_group_rec *valid_slot(const heard_rule *r, uint32_t n) {
    if (n == 0 || n == HEARD_GROUP_UNKNOWN) return nullptr;
    const heard_group_rec *s = &r->slots[n % HEARD_RULE_SLOTS];
    return (s->used && s->group == n) ? s : nullptr;
}

// Record of a group number: the pseudo-group for 0, the slot for a remembered number.
const heard_group_rec *record_of(const heard_rule *r, uint32_t n) {
    if (n == 0) return &r->earlier;
    return valid_slot(r, n);
}

// The new group is its own root, so it starts in a class no older group shares until join merges
// one in. Wrapping to 1 skips both 0, the pseudo-group, and HEARD_GROUP_UNKNOWN.
void open_group(heard_rule *r, int64_t now_ms, int64_t now_s, int64_t dial, int64_t alt) {
    uint32_t n = r->current == HEARD_GROUP_LAST ? 1 : r->current + 1;
    heard_group_rec *s = slot_of(r, n);
    std::memset(s, 0, sizeof *s);
    s->used = true;
    s->group = n;
    s->root = n;
    s->start_ms = now_ms;
    s->start_s = now_s;
    s->dial_hz = dial;
    s->dial_alt_hz = alt;
    r->current = n;
}

// Relabels every record of the old class instead of linking roots, so equal root values are all a
// reader has to compare. With roots 3, 3 and 5 and group 5 current, joining group 3 gives 5, 5 and
// 5 and returns 2; a repeat returns 0.
int join(heard_rule *r, uint32_t g) {
    if (g == HEARD_GROUP_UNKNOWN) return 0;
    const heard_group_rec *rec = record_of(r, g);
    const heard_group_rec *cur = valid_slot(r, r->current);
    if (!rec || !cur) return 0;
    uint32_t a = rec->root, b = cur->root;
    if (a == b) return 0;
    int changed = 0;
    if (r->earlier.root == a) {
        r->earlier.root = b;
        ++changed;
    }
    for (heard_group_rec &s : r->slots) {
        if (s.used && s.root == a) {
            s.root = b;
            ++changed;
        }
    }
    return changed;
}

// Walks back from the current group to the first one that started at or before t. With groups 1 to
// 3 starting at 100, 500 and 900, time 600 gives group 2.
template <typename StartOf>
uint32_t group_at(const heard_rule *r, int64_t t, int64_t opened, StartOf start_of) {
    uint32_t n = r->current;
    for (int i = 0; i < HEARD_RULE_SLOTS; ++i) {
        const heard_group_rec *s = valid_slot(r, n);
        if (!s) break;
        if (start_of(s) <= t) return n;
        if (n == 1) break;
        --n;
    }
    // No remembered group covers t: before the state was opened it belongs to earlier runs,
    // otherwise its group has been overwritten.
    return t < opened ? 0 : HEARD_GROUP_UNKNOWN;
}

}  // namespace

void heard_rule_init(heard_rule *r, int64_t now_ms, int64_t now_s, uint8_t hold) {
    if (!r) return;
    std::memset(r, 0, sizeof *r);
    r->earlier.root = 0;
    r->earlier.start_ms = INT64_MIN;
    r->earlier.start_s = INT64_MIN;
    heard_group_rec *s = slot_of(r, 1);
    s->used = true;
    s->group = 1;
    s->root = 1;
    s->start_ms = now_ms;
    s->start_s = now_s;
    r->current = 1;
    r->hold = hold;
    r->opened_ms = now_ms;
    r->opened_s = now_s;
}

bool heard_rule_hold(heard_rule *r, uint8_t hold, int64_t now_ms, int64_t now_s) {
    if (!r || hold == r->hold) return false;
    r->hold = hold;
    // The raw reading is kept as the alternate only when it differs from the nominal dial, so 0
    // keeps meaning none.
    open_group(r, now_ms, now_s, r->dial_now, r->dial_seen == r->dial_now ? 0 : r->dial_seen);
    return true;
}

// The nominal dial c removes retunes made since the baseline. With baseline dial 14074000 and
// total 0, a reading of 14074500 at total 500 gives c = 14074000, so the channel is unchanged. A
// reading of 14076000 at total 500 gives 14075500 and opens a new group.
bool heard_rule_dial(heard_rule *r, int64_t dial_hz, int64_t retune_total_hz, int64_t now_ms, int64_t now_s) {
    if (!r) return false;
    if (dial_hz <= 0) {
        // The baseline is kept while the dial is unknown, so a radio that comes back on the same
        // channel continues its group.
        r->dial_now = r->dial_seen = 0;
        return false;
    }
    int64_t c = dial_hz + r->base_retune_hz - retune_total_hz;  // nominal dial
    heard_group_rec *cur = slot_of(r, r->current);
    bool cur_ok = cur->used && cur->group == r->current;
    if (r->dial_now == 0) {
        // The first reading sets the baseline and is written into the group already open, instead
        // of opening another.
        if (r->base_dial_hz == 0) {
            r->base_retune_hz = retune_total_hz;
            r->base_dial_hz = dial_hz;
            r->dial_now = r->dial_seen = dial_hz;
            if (cur_ok && cur->dial_hz == 0) cur->dial_hz = dial_hz;
            return false;
        }
        if (r->base_dial_hz == c) {
            r->dial_now = c;
            r->dial_seen = dial_hz;
            if (cur_ok && cur->dial_hz == 0) cur->dial_hz = c;
            if (cur_ok && dial_hz != c) cur->dial_alt_hz = dial_hz;
            return false;
        }
    }
    if (r->dial_now == c) {
        if (dial_hz != r->dial_seen && cur_ok) cur->dial_alt_hz = dial_hz == r->dial_now ? 0 : dial_hz;
        r->dial_seen = dial_hz;
        return false;
    }
    r->dial_now = r->dial_seen = r->base_dial_hz = dial_hz;
    r->base_retune_hz = retune_total_hz;
    open_group(r, now_ms, now_s, dial_hz, 0);
    return true;
}

int heard_rule_heard(heard_rule *r, uint32_t g1, uint32_t g2) {
    if (!r || r->hold) return 0;
    int changed = join(r, g1);
    if (g2 != g1) changed += join(r, g2);
    return changed;
}

// Evidence is taken in order: the group's recorded dials, then the caller's hint, then class. When
// the record and the present both have a dial, the match alone decides, and neither hint nor class
// can overturn it.
bool heard_rule_counts(const heard_rule *r, uint32_t g, int64_t h) {
    if (!r || g == r->current) return true;
    const heard_group_rec *rec = record_of(r, g);
    bool rec_dial = rec && (rec->dial_hz != 0 || rec->dial_alt_hz != 0);
    if (rec_dial && r->dial_now != 0) {
        auto here = [r](int64_t d) { return d != 0 && (d == r->dial_now || d == r->dial_seen); };
        return here(rec->dial_hz) || here(rec->dial_alt_hz);
    }
    if (r->dial_now != 0 && h != 0) return h == r->dial_now || h == r->dial_seen;
    if (!rec) return false;
    const heard_group_rec *cur = valid_slot(r, r->current);
    return cur && rec->root == cur->root;
}

uint32_t heard_rule_group_at_ms(const heard_rule *r, int64_t mono_ms) {
    if (!r) return 0;
    return group_at(r, mono_ms, r->opened_ms, [](const heard_group_rec *s) { return s->start_ms; });
}

uint32_t heard_rule_group_at_wall_s(const heard_rule *r, int64_t wall_s) {
    if (!r) return 0;
    return group_at(r, wall_s, r->opened_s, [](const heard_group_rec *s) { return s->start_s; });
}

// Steps back while the preceding group counts, at most 63 times, and stops at the first that does
// not. If groups 4 and 5 count but 3 does not, with 6 current, the result is the start of 4.
int64_t heard_rule_listen_from_ms(const heard_rule *r) {
    if (!r) return 0;
    uint32_t oldest = r->current;
    for (int i = 0; i < HEARD_RULE_SLOTS - 1 && oldest > 1 && oldest != HEARD_GROUP_UNKNOWN; ++i) {
        if (!heard_rule_counts(r, oldest - 1, 0)) break;
        --oldest;
    }
    const heard_group_rec *s = valid_slot(r, oldest);
    return s ? s->start_ms : 0;
}
