// Roll-call arithmetic: slot length, pass ends, windows, ranges, member sets and tallies.
#include "daemon/nets/net_roll.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/env_settings.h"

uint32_t net_slot_ms() { return uint32_t(env_settings_get().net_slot_ms); }

// Adds n slots and a margin that depends on the kind; kinds 1 and 3 allow one slot more. With n =
// 5 and 2000 ms slots, kind 0 ends at t + 12323, kind 1 at t + 14323 and kind 3 at t + 12500. An
// unknown kind gets the bare slots.
uint64_t net_roll_end_ms(int kind, uint64_t t, uint32_t n, uint32_t slot_ms, uint32_t burst_ms) {
    // Widened so that the products below are computed in 64 bits; n times slot_ms could overflow
    // 32.
    const uint64_t s = slot_ms;
    switch (kind) {
        case 0: return t + n * s + 2323;
        case 1: return t + (n + 1ull) * s + 2323;
        case 2: return t + n * s + burst_ms + 800;
        case 3: return t + (n + 1ull) * s + 500;
        default: return t + n * s;
    }
}

uint64_t net_roll_pass_end_ms(uint64_t now, uint32_t n, uint32_t slot_ms) { return now + uint64_t(n) * slot_ms + 900; }

// Gives -1 before the window, 0 inside it and 1 when it is too late to start. A slot of 2000 ms
// starting at 10000 is open from 9850 to 11299.
int net_slot_window(uint64_t slot_start, uint32_t slot_ms, uint64_t now) {
    // The 150 is added to now, since taking it from a slot_start below 150 would wrap the unsigned
    // value.
    if (now + 150 < slot_start) return -1;
    // A slot of 700 ms or less has no room before the closing margin, so once its start is near it
    // counts as over.
    if (slot_ms <= 700 || now >= slot_start + slot_ms - 700) return 1;
    return 0;
}

// Runs 1..255 and goes from 255 back to 1, so 0 is never handed out as a sequence number.
uint8_t net_roll_seq_next(uint8_t seq) { return seq >= 255 ? 1 : uint8_t(seq + 1); }

void net_set_add(net_set *s, uint8_t n) {
    // Number n sits at bit n - 1: 64 is the top bit of w[0], 65 the lowest of w[1]. Numbers out of
    // range are ignored, which keeps the index within the two words.
    if (n >= 1 && n <= NET_MAX_MEMBER) s->w[(n - 1) / 64] |= 1ull << ((n - 1) % 64);
}

void net_set_del(net_set *s, uint8_t n) {
    if (n >= 1 && n <= NET_MAX_MEMBER) s->w[(n - 1) / 64] &= ~(1ull << ((n - 1) % 64));
}

bool net_set_has(const net_set *s, uint8_t n) {
    return n >= 1 && n <= NET_MAX_MEMBER && (s->w[(n - 1) / 64] >> ((n - 1) % 64) & 1);
}

int net_set_count(const net_set *s) { return std::popcount(s->w[0]) + std::popcount(s->w[1]); }

// Gives 0 for an empty set, which is no member number. The tests are needed because countr_zero of
// an empty word is 64, which would read as member 65.
uint8_t net_set_lowest(const net_set *s) {
    if (s->w[0]) return uint8_t(std::countr_zero(s->w[0]) + 1);
    if (s->w[1]) return uint8_t(std::countr_zero(s->w[1]) + 65);
    return 0;
}

net_set net_set_minus(const net_set &a, const net_set &b) { return net_set{{a.w[0] & ~b.w[0], a.w[1] & ~b.w[1]}}; }

bool net_set_empty(const net_set *s) { return !s->w[0] && !s->w[1]; }

void net_set_text(const net_set *s, char *out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    size_t len = 0;
    for (int n = 1; n <= NET_MAX_MEMBER; n++) {
        if (!net_set_has(s, uint8_t(n))) continue;
        char item[8];
        const int k = std::snprintf(item, sizeof item, len ? ",%d" : "%d", n);
        // Stops at the first number that doesn't fit whole, so the text never ends in half a
        // number. With cap 5 the set {1, 12, 13} gives "1,12".
        if (len + size_t(k) >= cap) break;
        std::memcpy(out + len, item, size_t(k) + 1);
        len += size_t(k);
    }
}

// A 0 at either end of the request leaves that end to the roster. With own number 1, members 3, 7
// and 12 and roster_top 15, a request of 0, 0 gives 3..15 and 5, 0 gives 5..15.
void net_roll_range(const net_state *ns, uint8_t req_first, uint8_t req_last, uint8_t *first, uint8_t *last) {
    uint32_t f = req_first, l = req_last;
    if (!f || !l) {
        uint32_t lo = 0, hi = 0;
        for (int i = 0; i < ns->roster_count; i++) {
            const net_roster_row &r = ns->roster[i];
            if (!r.number || r.number == ns->own_number || (r.flags & NET_ROW_LEFT)) continue;
            lo = lo ? std::min<uint32_t>(lo, r.number) : r.number;
            hi = std::max<uint32_t>(hi, r.number);
        }
        const uint32_t top = ns->roster_top;
        if (hi) {
            f = req_first ? req_first : lo;
            l = req_last ? req_last : hi;
            // The top number can lie above the highest known row; the range then reaches it, and
            // net_roll_called reports the numbers without a row as unknown.
            if (!req_last && top && top != ns->own_number && top > hi) l = top;
        } else if (top && top != ns->own_number) {
            f = req_first ? req_first : 1;
            l = req_last ? req_last : top;
        } else {
            // With nobody else to call, the open ends collapse to this station's own number, or to
            // 1 when it has none.
            const uint32_t own = ns->own_number ? ns->own_number : 1;
            f = req_first ? req_first : own;
            l = req_last ? req_last : own;
        }
    }
    f = std::min<uint32_t>(f, NET_MAX_MEMBER);
    l = std::min<uint32_t>(l, NET_MAX_MEMBER);
    // A reversed request such as 9..4 becomes the single number 9, so callers get first <= last.
    if (l < f) l = f;
    *first = uint8_t(f);
    *last = uint8_t(l);
}

// Collects the range's numbers that have a row and have not left. unknown turns true for any gap,
// and a member who left is one: in 3..6 with 4 gone, the set is {3, 5, 6} and unknown is true.
net_set net_roll_called(const net_state *ns, uint8_t first, uint8_t last, bool *unknown) {
    net_set called{};
    for (int i = 0; i < ns->roster_count; i++) {
        const net_roster_row &r = ns->roster[i];
        if (r.number >= first && r.number <= last && !(r.flags & NET_ROW_LEFT)) net_set_add(&called, r.number);
    }
    if (unknown) {
        *unknown = false;
        for (uint32_t n = first; n <= last && n >= 1 && n <= NET_MAX_MEMBER; n++)
            if (!net_set_has(&called, uint8_t(n))) *unknown = true;
    }
    return called;
}

// Both ends count, so 3..7 is 5 stations.
uint32_t net_roll_count(uint8_t first, uint8_t last) {
    if (last < first) return 0;
    return std::min<uint32_t>(uint32_t(last - first) + 1, NET_MAX_MEMBER);
}

// Builds up to two tally records and packs each into 11 bytes, so frames needs room for two. Only
// the low two bits of seq go in: 6 is sent as 2. If one record fails to pack the result is 0, even
// if the first frame was already written.
int net_tally_frames(const net_set &missing, const net_set &present, bool unknown, uint8_t tag, uint8_t seq,
                     bool final, uint8_t tail_slots, uint8_t (*frames)[11], uint8_t *kind_out) {
    net_tally recs[2];
    const int n = net_tally_build(missing.w, present.w, unknown, tag, uint8_t(seq & 3), final ? 1 : 0, tail_slots, recs);
    for (int i = 0; i < n; i++)
        if (pack_net_tally(&recs[i], frames[i]) != 0) return 0;
    if (kind_out && n > 0) *kind_out = recs[0].kind;
    return n;
}

// Charges the time since the previous note to the reason given now. Notes "a" at 1000, "a" at 1400
// and "b" at 2000 give a 400 ms and b 600 ms. True only for the first note, which has no time to
// charge.
bool net_roll_wait_note(net_roll_wait *w, const char *why, uint64_t now) {
    const bool first = w->count == 0;
    uint64_t elapsed = 0;
    if (first) {
        if (!w->first_ms) w->first_ms = now;
    } else if (now > w->last_ms) {
        elapsed = now - w->last_ms;
    }
    w->last_ms = now;
    w->count++;
    for (int i = 0; i < w->entries; i++)
        if (std::strcmp(w->entry[i].why, why) == 0) {
            w->entry[i].ms += elapsed;
            return first;
        }
    if (w->entries < 8) {
        auto &e = w->entry[w->entries++];
        std::snprintf(e.why, sizeof e.why, "%s", why);
        e.ms = elapsed;
    } else {
        // The table is full, so the time of further reasons goes to the last entry and the total
        // stays right.
        w->entry[7].ms += elapsed;
    }
    return first;
}

void net_roll_wait_text(const net_roll_wait *w, char *out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    size_t len = 0;
    for (int i = 0; i < w->entries; i++) {
        char item[48];
        const int k = std::snprintf(item, sizeof item, "%s%s:%llu", len ? "," : "", w->entry[i].why,
                                    static_cast<unsigned long long>(w->entry[i].ms));
        if (k < 0 || len + size_t(k) >= cap) break;
        std::memcpy(out + len, item, size_t(k) + 1);
        len += size_t(k);
    }
}

namespace {
uint8_t cap255(int n) { return uint8_t(n > 255 ? 255 : n < 0 ? 0 : n); }

// Leaves out this station itself, which net_reach_judge must not count as heard or propose as the
// better one.
bool live_member(const net_state *ns, const char *cs, const char *own_callsign) {
    const net_roster_row *r = net_roster_find_c(ns, cs);
    return r && !(r->flags & NET_ROW_LEFT) && !net_cs_equal(cs, own_callsign);
}
}  // namespace

// Compares how many members this station hears with how many each other member reports hearing,
// and names the best of them. The advice to change net control follows from that and the roll's
// counts.
net_reach net_reach_judge(const net_state *ns, const char *own_callsign, int called, int direct, int through,
                          int missing, const char (*heard)[16], int heard_count, const net_reach_link *links,
                          int link_count) {
    net_reach r{};
    r.made = true;
    r.called = cap255(called);
    r.direct = cap255(direct);
    r.through = cap255(through);
    r.missing = cap255(missing);
    int we_hear = 0;
    for (int i = 0; i < heard_count; i++) we_hear += live_member(ns, heard[i], own_callsign) ? 1 : 0;
    r.we_hear = cap255(we_hear);
    int best = -1, best_hears = -1;
    for (int m = 0; m < ns->roster_count; m++) {
        const net_roster_row &row = ns->roster[m];
        if (!live_member(ns, row.callsign, own_callsign)) continue;
        int hears = 0;
        // A link counts for the member who reported it, if its subject is another station with a
        // roster row that has not left. The null test has to stay ahead of the flag test, which
        // reads the row.
        for (int k = 0; k < link_count; k++)
            if (net_cs_equal(links[k].reporter, row.callsign) &&
                !net_cs_equal(links[k].subject, row.callsign) && net_roster_find_c(ns, links[k].subject) &&
                !(net_roster_find_c(ns, links[k].subject)->flags & NET_ROW_LEFT))
                hears++;
        hears = cap255(hears);
        // Ties go to the lower member number. best is a valid index whenever the second half is
        // read, because best_hears starts at -1 and no count can equal that.
        if (hears > best_hears || (hears == best_hears && row.number < ns->roster[best].number)) {
            best = m;
            best_hears = hears;
        }
    }
    if (best < 0) return r;
    net_cs_copy(r.better, sizeof r.better, ns->roster[best].callsign);
    r.better_hears = uint8_t(best_hears);
    // Needs at least 3 called, fewer than half of them heard directly, and a member who hears more
    // than we do. With 8 called, 3 direct, we_hear 3 and better_hears 5 it advises; with 4 direct
    // it doesn't, as 8 < 8 fails.
    r.advise = r.called >= 3 && 2 * r.direct < r.called && r.we_hear < r.better_hears;
    return r;
}
