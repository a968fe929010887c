// The channel busy book: per lane (announce lanes 0 to 2, bulk lane 3), how long others have said
// they will use it and who holds it (one series or a pair talking to each other), so that the
// station neither keys over an exchange it has heard of nor is blocked by its own. One book lives
// in the air record; loop thread only, no locks. All times are monotonic ms; 0 means free.
#pragma once
#include <cstdint>

constexpr int NAV_LANES = 4;  // 0..2 announce lanes ANNOUNCE_0..ANNOUNCE_2, 3 the bulk lane
constexpr int NAV_BULK_LANE = 3;
constexpr int NAV_HOLDERS = 4;

enum nav_holder_kind : uint8_t {
    NAV_HOLDER_FREE = 0,
    NAV_HOLDER_ONE = 1,   // one series
    NAV_HOLDER_PAIR = 2,  // a pair, lower id in a
};

struct nav_holder {
    uint64_t until;  // 0 = entry free
    uint8_t kind;    // nav_holder_kind
    uint16_t a;      // the series, or the lower series of a pair
    uint16_t b;      // the higher series of a pair; 0 for one series
};

struct nav_lane {
    uint64_t busy_until;  // latest end of any hold on the lane
    nav_holder holders[NAV_HOLDERS];
    uint64_t anon_until;  // a hold with no known holder: blocks everyone
};

struct nav_book {
    nav_lane lanes[NAV_LANES];
};

void nav_clear(nav_book *book);
// A hold until `until` by count series (0: none known, 1: series_a, 2 or more: the pair).
// Lanes above 3 are ignored. A fifth holder pushes out the earliest-ending one into anon_until.
void nav_apply_held_by(nav_book *book, int lane, uint64_t until, int count, uint16_t series_a,
                       uint16_t series_b);
void nav_apply_announce(nav_book *book, int lane, uint64_t until);  // lanes 0..2, no holder
void nav_apply_bulk(nav_book *book, uint64_t until);
// 1 when the lane is held at t by anyone but series; 0 otherwise, for lanes above 3 and no book.
int nav_busy_for(const nav_book *book, int lane, uint16_t series, uint64_t t);
void nav_release_held_by(nav_book *book, int lane, uint16_t series);
// Drops only the holds kept for series alone: pairs and holds with no known holder stay.
void nav_release_one(nav_book *book, int lane, uint16_t series);
// Drop a pair's hold when its exchange is heard to end; both give the lane's new busy_until.
uint64_t nav_release_pair(nav_book *book, int lane, uint16_t series_a, uint16_t series_b, uint64_t cap);
// As nav_release_pair, matching a pair by one full series and the low byte of the other.
uint64_t nav_release_pair_lo(nav_book *book, int lane, uint16_t series, uint8_t low8, uint64_t cap);
void nav_release_announce(nav_book *book, int lane);  // lanes 0..2: clears the lane whole
void nav_release_bulk(nav_book *book);
bool nav_announce_busy(const nav_book *book, int lane, uint64_t t);  // lanes 0..2
uint64_t nav_announce_until(const nav_book *book, int lane);         // busy_until of 0..2, else 0
bool nav_bulk_busy(const nav_book *book, uint64_t t);
// Of the announce lanes in mask (bit n = lane n), the one free soonest (ties: the lower); -1 for
// an empty mask. Without a book, the lowest lane of the mask.
int nav_announce_soonest_free(const nav_book *book, uint64_t now, uint32_t mask);
// Ms this station still waits after the bulk lane freed: 0 while the lane is busy or never held.
// hash is slot_draw_seed(callsign, salt, "navb"); stations counts at least 6.
uint64_t nav_bulk_slot_hold_ms(const nav_book *book, uint32_t hash, uint32_t stations, uint64_t now);

struct event_loop;
// The station's book of lanes held, kept in the air record (loop thread); null without a loop.
nav_book *air_nav(event_loop *loop);

// The channel busy book as the router uses it: hold an announce lane index (0..3; 3 is the bulk
// announce lane) busy until a time for up to two holders (CRC-16, 0 = nobody), and the bulk
// lane's busy-until time (0 when none).
void air_nav_hold(event_loop *loop, int32_t lane_index, uint64_t until_ms, const uint16_t *holders, int count);
uint64_t air_nav_bulk_busy_until(event_loop *loop);
// The announce lane is held busy now.
bool air_nav_announce_busy(event_loop *loop, int32_t lane_index, uint64_t now_ms);
// Releases the holds of one holder (CRC 0: every hold) on an announce lane index (3: bulk too).
void air_nav_release(event_loop *loop, int32_t lane_index, uint16_t holder);

// The lanes' hold ends as the status commands read them from the control server thread, without
// posting to the loop (a snapshot that may be a moment old); all zero without a loop.
struct air_lanes_view {
    uint64_t announce_until_ms[3];  // monotonic end of each announce lane's hold, 0 when free
    uint64_t bulk_until_ms;         // the same for the bulk lane
};
void air_lanes_read(event_loop *loop, air_lanes_view *out);
