/*
 * Keeps one book of channel holds per lane: a small table of known holders, one end time for holds
 * nobody is known to own, and busy_until as the lane's overall end. Applying a hold only ever
 * lengthens these times; releasing one empties entries and works busy_until out again from what is
 * left. Two kinds of question are answered: nav_busy_for looks at the holders and ignores the
 * asker's own, while the announce and bulk checks look at busy_until alone. The air_ functions do
 * the same on the book in the loop's air record.
 */
#include "daemon/air/nav_book.h"

#include <algorithm>
#include <cstring>

#include "daemon/air/air_record.h"
#include "daemon/air/slot_draw.h"

namespace {

nav_lane *lane_of(nav_book *book, int lane) {
    return book && lane >= 0 && lane < NAV_LANES ? &book->lanes[lane] : nullptr;
}

const nav_lane *lane_of(const nav_book *book, int lane) {
    return book && lane >= 0 && lane < NAV_LANES ? &book->lanes[lane] : nullptr;
}

// Gives null for the bulk lane too, so the announce functions built on it leave lane 3 alone.
nav_lane *announce_lane(nav_book *book, int lane) {
    return lane >= 0 && lane < NAV_BULK_LANE ? lane_of(book, lane) : nullptr;
}

const nav_lane *announce_lane(const nav_book *book, int lane) {
    return lane >= 0 && lane < NAV_BULK_LANE ? lane_of(book, lane) : nullptr;
}

// A pair's hold belongs to both its ends. b is compared only for pairs, since a single holder
// stores 0 there. Free entries also hold zeros, so callers test the kind first.
bool held_by(const nav_holder &h, uint16_t series) {
    return h.a == series || (h.kind == NAV_HOLDER_PAIR && h.b == series);
}

uint64_t latest_holder(const nav_lane &l) {
    uint64_t latest = 0;
    for (const nav_holder &h : l.holders)
        if (h.kind != NAV_HOLDER_FREE) latest = std::max(latest, h.until);
    return latest;
}

void clear_lane(nav_lane *l) {
    if (l) *l = nav_lane{};
}

// Clears the pair entries that match, then recomputes busy_until with the cap.
template <typename Match>
uint64_t release_pairs(nav_lane *l, uint64_t cap, Match match) {
    for (nav_holder &h : l->holders)
        if (h.kind == NAV_HOLDER_PAIR && match(h)) h = nav_holder{};
    // With other holds ending at 5000, busy_until 9000 and cap 6000, the lane stays busy until
    // 6000; with cap 3000 it stays until 5000. The cap can shorten busy_until but never below a
    // remaining hold, nor lengthen it. Time kept only by the cap has no entry, so nav_busy_for
    // does not see it.
    uint64_t rest = std::max(l->anon_until, latest_holder(*l));
    l->busy_until = std::max(rest, std::min(l->busy_until, cap));
    return l->busy_until;
}

}  // namespace

void nav_clear(nav_book *book) {
    if (book) *book = nav_book{};
}

void nav_apply_held_by(nav_book *book, int lane, uint64_t until, int count, uint16_t series_a,
                       uint16_t series_b) {
    nav_lane *l = lane_of(book, lane);
    if (!l) return;
    l->busy_until = std::max(l->busy_until, until);
    if (count <= 0) {
        l->anon_until = std::max(l->anon_until, until);
        return;
    }
    nav_holder key{.until = until, .kind = NAV_HOLDER_ONE, .a = series_a, .b = 0};
    // The two ids are sorted so that (7, 3) and (3, 7) find the same entry. A pair of equal ids is
    // kept as a single holder.
    if (count >= 2 && series_a != series_b) {
        key.kind = NAV_HOLDER_PAIR;
        key.a = std::min(series_a, series_b);
        key.b = std::max(series_a, series_b);
    }
    nav_holder *free_entry = nullptr, *earliest = nullptr;
    // The search does not stop at a free entry, because the same holder may sit further on and
    // would then be entered twice.
    for (nav_holder &h : l->holders) {
        if (h.kind == key.kind && h.a == key.a && h.b == key.b) {
            // A repeated hold can lengthen the entry, not shorten it.
            h.until = std::max(h.until, until);
            return;
        }
        if (h.kind == NAV_HOLDER_FREE) {
            if (!free_entry) free_entry = &h;
        } else if (!earliest || h.until < earliest->until) {
            earliest = &h;
        }
    }
    if (!free_entry) {
        // The table is full: the pushed-out hold still blocks everyone until it ends.
        l->anon_until = std::max(l->anon_until, earliest->until);
        // earliest is set here: without a free entry every slot was in use, and the first of them
        // set it.
        free_entry = earliest;
    }
    *free_entry = key;
}

void nav_apply_announce(nav_book *book, int lane, uint64_t until) {
    nav_lane *l = announce_lane(book, lane);
    if (!l) return;
    l->busy_until = std::max(l->busy_until, until);
    l->anon_until = std::max(l->anon_until, until);
}

void nav_apply_bulk(nav_book *book, uint64_t until) {
    nav_lane *l = lane_of(book, NAV_BULK_LANE);
    if (!l) return;
    l->busy_until = std::max(l->busy_until, until);
    l->anon_until = std::max(l->anon_until, until);
}

// Skips holds that series has a part in. An end time is exclusive: a hold until 5000 no longer
// blocks at 5000.
int nav_busy_for(const nav_book *book, int lane, uint16_t series, uint64_t t) {
    const nav_lane *l = lane_of(book, lane);
    if (!l) return 0;
    // Holds without a known holder block series as well, even one that was its own before being
    // pushed out of the table.
    if (t < l->anon_until) return 1;
    for (const nav_holder &h : l->holders)
        if (h.kind != NAV_HOLDER_FREE && t < h.until && !held_by(h, series)) return 1;
    return 0;
}

void nav_release_held_by(nav_book *book, int lane, uint16_t series) {
    nav_lane *l = lane_of(book, lane);
    if (!l) return;
    // Unlike nav_release_one, this also drops the time held by nobody known, so busy_until below
    // comes from the remaining holders alone.
    l->anon_until = 0;
    for (nav_holder &h : l->holders)
        if (h.kind != NAV_HOLDER_FREE && held_by(h, series)) h = nav_holder{};
    l->busy_until = latest_holder(*l);
}

void nav_release_one(nav_book *book, int lane, uint16_t series) {
    nav_lane *l = lane_of(book, lane);
    if (!l) return;
    for (nav_holder &h : l->holders)
        if (h.kind == NAV_HOLDER_ONE && h.a == series) h = nav_holder{};
    l->busy_until = std::max(l->anon_until, latest_holder(*l));
}

uint64_t nav_release_pair(nav_book *book, int lane, uint16_t series_a, uint16_t series_b, uint64_t cap) {
    nav_lane *l = lane_of(book, lane);
    if (!l) return 0;
    // Equal ids are never stored as a pair, so there is nothing to drop.
    if (series_a == series_b) return l->busy_until;
    uint16_t lo = std::min(series_a, series_b), hi = std::max(series_a, series_b);
    return release_pairs(l, cap, [&](const nav_holder &h) { return h.a == lo && h.b == hi; });
}

uint64_t nav_release_pair_lo(nav_book *book, int lane, uint16_t series, uint8_t low8, uint64_t cap) {
    nav_lane *l = lane_of(book, lane);
    if (!l) return 0;
    return release_pairs(l, cap, [&](const nav_holder &h) {
        // Either end may be the one known in full: the pair 0x1234 and 0x5678 matches series
        // 0x5678 with low8 0x34. Every pair that fits is dropped.
        return (h.a == series && uint8_t(h.b) == low8) || (h.b == series && uint8_t(h.a) == low8);
    });
}

void nav_release_announce(nav_book *book, int lane) {
    clear_lane(announce_lane(book, lane));
}

void nav_release_bulk(nav_book *book) {
    clear_lane(lane_of(book, NAV_BULK_LANE));
}

bool nav_announce_busy(const nav_book *book, int lane, uint64_t t) {
    const nav_lane *l = announce_lane(book, lane);
    return l && t < l->busy_until;
}

uint64_t nav_announce_until(const nav_book *book, int lane) {
    const nav_lane *l = announce_lane(book, lane);
    return l ? l->busy_until : 0;
}

bool nav_bulk_busy(const nav_book *book, uint64_t t) {
    const nav_lane *l = lane_of(book, NAV_BULK_LANE);
    return l && t < l->busy_until;
}

int nav_announce_soonest_free(const nav_book *book, uint64_t now, uint32_t mask) {
    int best = -1;
    uint64_t best_free = 0;
    for (int lane = 0; lane < NAV_BULK_LANE; ++lane) {
        if (!(mask & (1u << lane))) continue;
        if (!book) return lane;
        // Lanes already free all count as free now, so the lowest of them wins. At now 1000 with
        // ends 1500, 200 and 900, lanes 1 and 2 tie and lane 1 is chosen.
        uint64_t free_at = std::max(now, book->lanes[lane].busy_until);
        if (best < 0 || free_at < best_free) {
            best = lane;
            best_free = free_at;
        }
    }
    return best;
}

uint64_t nav_bulk_slot_hold_ms(const nav_book *book, uint32_t hash, uint32_t stations, uint64_t now) {
    const nav_lane *l = lane_of(book, NAV_BULK_LANE);
    if (!l) return 0;
    uint64_t freed = l->busy_until;
    // A bulk lane cleared by nav_release_bulk reads 0 here and so brings no wait.
    if (freed == 0 || freed > now) return 0;
    uint32_t x = slot_draw_mix(hash ^ uint32_t(freed / 250));
    // With 3 stations the span is 6 * 1500 = 9000 ms. If the lane freed at 10000 and the draw
    // gives 4000, the wait ends at 16000, so a call at 13000 returns 3000. The draw depends on the
    // freed time and not on now, so repeated calls count down to the same moment.
    uint64_t span = uint64_t(std::max<uint32_t>(stations, 6)) * 1500;
    uint64_t wait_end = freed + 2000 + x % span;
    return now < wait_end ? wait_end - now : 0;
}

nav_book *air_nav(event_loop *loop) { return loop ? &air_record_of(loop)->nav : nullptr; }

// At most the first two ids are read; count decides between no known holder, one holder and a
// pair.
void air_nav_hold(event_loop *loop, int32_t lane, uint64_t until_ms, const uint16_t *holders, int count) {
    if (!loop || lane < 0 || lane >= NAV_LANES) return;
    const uint16_t a = count > 0 && holders ? holders[0] : 0;
    const uint16_t b = count > 1 && holders ? holders[1] : 0;
    nav_apply_held_by(air_nav(loop), lane, until_ms, count, a, b);
}

uint64_t air_nav_bulk_busy_until(event_loop *loop) { return loop ? air_nav(loop)->lanes[NAV_BULK_LANE].busy_until : 0; }

bool air_nav_announce_busy(event_loop *loop, int32_t lane, uint64_t now_ms) {
    if (!loop || lane < 0 || lane >= NAV_LANES) return false;
    const nav_book *book = air_nav(loop);
    // The bulk lane needs its own check, as nav_announce_busy answers false for lane 3.
    return lane == NAV_BULK_LANE ? nav_bulk_busy(book, now_ms) : nav_announce_busy(book, lane, now_ms);
}

void air_nav_release(event_loop *loop, int32_t lane, uint16_t holder) {
    if (!loop || lane < 0 || lane >= NAV_LANES) return;
    nav_book *book = air_nav(loop);
    // A named holder loses its own holds and the lane's unowned time; 0 wipes the lane whole.
    if (holder)
        nav_release_held_by(book, lane, holder);
    else if (lane == NAV_BULK_LANE)
        nav_release_bulk(book);
    else
        nav_release_announce(book, lane);
}

void air_lanes_read(event_loop *loop, air_lanes_view *out) {
    if (!out) return;
    *out = air_lanes_view{};
    const nav_book *book = air_nav(loop);
    if (!book) return;
    for (int lane = 0; lane < 3; lane++) out->announce_until_ms[lane] = nav_announce_until(book, lane);
    out->bulk_until_ms = book->lanes[NAV_BULK_LANE].busy_until;
}
