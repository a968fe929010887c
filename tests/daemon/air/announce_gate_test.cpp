/*
 * Checks the timing that keeps stations from sending announcements on top of one another. The gate
 * remembers the latest activity heard and derives from it, by a seeded hash, a slot before which
 * the station stays quiet. The redraw record covers a beacon that came due while something held
 * it: a step reports that a new time is needed, and the take call draws it, anchored on the gate's
 * activity if a gate is given. Both draws are pure functions of seed and anchor, so the tests can
 * compute the expected slots exactly.
 */
#include "daemon/air/announce_gate.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "daemon/air/slot_draw.h"

namespace {

// The slot count is the number of peers clamped to 6 to 12, so a negative count also gives 6. The
// draw picks one of 3 * n steps of 500 ms: with n = 6 that is 18 steps, or 0 to 8500 ms. The
// record also packs the anchor into the high 32 bits and the seed into the low 32.
TEST(AnnounceGate, SlotCountFollowsPeersWithinSixToTwelve) {
    struct Case {
        int32_t peers;
        uint32_t n;
    } cases[] = {{0, 6}, {3, 6}, {6, 6}, {9, 9}, {12, 12}, {20, 12}, {-4, 6}};
    for (const Case &c : cases) {
        announce_gate g;
        announce_gate_init(&g, 0x1234);
        announce_gate_set_peers(&g, c.peers);
        announce_gate_note_activity(&g, 10000);
        announce_gate_draw_record d;
        ASSERT_TRUE(announce_gate_draw(&g, &d));
        EXPECT_EQ(d.n, c.n) << c.peers;
        EXPECT_EQ(d.offset_ms, (slot_draw_mix(0x1234u ^ 10000u) % (3 * c.n)) * 500) << c.peers;
        EXPECT_EQ(d.seed_anchor, (uint64_t(10000) << 32) | 0x1234u);
    }
}

// The quiet time is 200 ms plus the drawn offset. For activity at 10000 and 3 peers it ends
// between 10200 and 18700, and the end itself is already allowed. High latency adds 9000 ms to the
// same draw. With no gate at all, sending is allowed.
TEST(AnnounceGate, HoldoffWindowAndHighLatency) {
    for (uint32_t seed = 1; seed < 200; ++seed) {
        announce_gate g;
        announce_gate_init(&g, seed);
        announce_gate_set_peers(&g, 3);
        EXPECT_TRUE(announce_gate_tx_allowed(&g, 0));  // no activity yet
        EXPECT_EQ(announce_gate_holdoff_until(&g), 0u);
        announce_gate_note_activity(&g, 10000);
        // If this older time replaced the anchor, the quiet time could end before the 10200
        // checked below.
        announce_gate_note_activity(&g, 9000);  // only raises
        uint64_t until = announce_gate_holdoff_until(&g);
        ASSERT_GE(until, 10200u);
        ASSERT_LE(until, 10200u + 17 * 500);
        EXPECT_FALSE(announce_gate_tx_allowed(&g, until - 1));
        EXPECT_TRUE(announce_gate_tx_allowed(&g, until));
        announce_gate_set_high_latency(&g, true);
        EXPECT_EQ(announce_gate_holdoff_until(&g), until + 9000);
    }
    EXPECT_TRUE(announce_gate_tx_allowed(nullptr, 0));
}

// A detection at 5000 blocks its lane for 1500 ms, the end excluded: 6499 is blocked and 6500 is
// free. The other lanes stay open, but the gate's activity rises for all of them.
TEST(AnnounceGate, LaneDetectBlocksOnlyThatLane) {
    announce_gate g;
    announce_gate_init(&g, 1);
    announce_gate_note_lane_detect(&g, 1, 5000);
    EXPECT_EQ(g.activity_ms, 5000u);
    EXPECT_TRUE(announce_gate_lane_blocked(&g, 1, 6499));
    EXPECT_FALSE(announce_gate_lane_blocked(&g, 1, 6500));
    EXPECT_FALSE(announce_gate_lane_blocked(&g, 0, 5000));
    EXPECT_FALSE(announce_gate_lane_blocked(&g, 2, 5000));
    announce_gate_note_lane_detect(&g, 3, 7000);  // no lane, still activity
    EXPECT_EQ(g.activity_ms, 7000u);
    EXPECT_FALSE(announce_gate_lane_blocked(&g, 3, 7000));
}

TEST(AnnounceGate, HoldEndedReanchors) {
    announce_gate g;
    announce_gate_init(&g, 77);
    struct Case {
        // None of these holds moves the anchor: one without a start, one that ends before it
        // starts, and one of 2001 ms. The 2000 ms hold below is still accepted.
        uint64_t hold_start, now;
    } none[] = {{0, 100}, {5000, 4999}, {5000, 7001}};
    for (const Case &c : none) EXPECT_EQ(announce_gate_hold_ended(&g, c.hold_start, c.now), 0);
    EXPECT_EQ(g.activity_ms, 0u);
    EXPECT_EQ(announce_gate_hold_ended(&g, 5000, 7000), 1);  // no anchor: the hold's start is
    EXPECT_EQ(g.activity_ms, 5000u);
    uint64_t until = announce_gate_holdoff_until(&g);
    // This hold began before the current slot came up, so the anchor is kept. The next one began
    // 10 ms after the slot, which makes that slot stale, and its start becomes the new anchor.
    EXPECT_EQ(announce_gate_hold_ended(&g, until - 1, until + 100), 0);  // the current slot stands
    EXPECT_EQ(announce_gate_hold_ended(&g, until + 10, until + 100), 1);
    EXPECT_EQ(g.activity_ms, until + 10);
}

TEST(BeaconRedraw, HeldOnceRedrawsOnce) {
    beacon_redraw r{};
    struct Step {
        uint64_t due;
        bool want;
        const char *reason;
        int verdict;
    } steps[] = {
        {1000, true, nullptr, BEACON_REDRAW_GO},
        {2000, true, "busy", BEACON_REDRAW_HELD},
        {2000, true, "", BEACON_REDRAW_DRAW},
        {2000, true, nullptr, BEACON_REDRAW_DRAW},  // not yet taken
    };
    for (const Step &s : steps) EXPECT_EQ(beacon_redraw_step(&r, s.due, s.want, s.reason), s.verdict);
    // Without a gate the anchor is the current time, 3000. The interval gives one slot per 2000
    // ms, so 90000 gives 45, and the draw skips slot 0 and picks among the other 44.
    uint64_t due = beacon_redraw_take(&r, nullptr, 42, 90000, 3000);
    EXPECT_EQ(r.slots, 45u);
    EXPECT_EQ(due, 3000 + (1 + slot_draw_mix(42u ^ 3000u) % 44) * 500);
    EXPECT_EQ(r.anchor, 3000u);
    // A second hold in the same period does not redraw again.
    EXPECT_EQ(beacon_redraw_step(&r, due, true, "busy"), BEACON_REDRAW_HELD);
    // GO and not DRAW shows that the redrawn due time still belongs to the period whose redraw is
    // spent. Taken as a new period, the hold just before would have earned another draw.
    EXPECT_EQ(beacon_redraw_step(&r, due, true, nullptr), BEACON_REDRAW_GO);
    EXPECT_STREQ(r.reason, "busy");
    // Not wanted clears the hold; a new due period starts over.
    EXPECT_EQ(beacon_redraw_step(&r, due + 1, true, "busy"), BEACON_REDRAW_HELD);
    EXPECT_EQ(beacon_redraw_step(&r, due + 1, false, nullptr), BEACON_REDRAW_IDLE);
    EXPECT_EQ(beacon_redraw_step(&r, due + 1, true, nullptr), BEACON_REDRAW_GO);
    // Without a record.
    EXPECT_EQ(beacon_redraw_step(nullptr, 1, true, "x"), BEACON_REDRAW_HELD);
    // With no record a past hold can't be remembered, so the answer depends on the current
    // arguments alone and is not DRAW.
    EXPECT_EQ(beacon_redraw_step(nullptr, 1, true, nullptr), BEACON_REDRAW_GO);
    EXPECT_EQ(beacon_redraw_step(nullptr, 1, false, "x"), BEACON_REDRAW_IDLE);
}

TEST(BeaconRedraw, OffsetsAndGateAnchor) {
    EXPECT_EQ(beacon_redraw_offset_ms(1, 2, 1999), 0u);
    // A single slot needs its own answer, since the general formula would take a remainder by
    // slots - 1, which is 0 here.
    EXPECT_EQ(beacon_redraw_offset_ms(1, 2, 2000), 500u);  // one slot: the one after the hold's end
    EXPECT_EQ(beacon_redraw_offset_ms(1, 2, 90000), (1 + slot_draw_mix(3) % 44) * 500);
    EXPECT_EQ(announce_gate_slot_offset_ms(1, 2, 0), 0u);
    announce_gate g;
    announce_gate_init(&g, 0);
    announce_gate_note_activity(&g, 123456);
    beacon_redraw r{};
    // An interval below 2000 ms has no room for a slot, so the beacon is due at once, though the
    // record still counts 1 slot.
    EXPECT_EQ(beacon_redraw_take(&r, &g, 9, 1000, 200000), 200000u);
    EXPECT_EQ(r.anchor, 123456u);
    EXPECT_EQ(r.slots, 1u);
}

// Two stations that waited out the same exchange both redraw when it ends; a draw of the very
// tick the hold ends keys them together (each deaf to the other while it sends). No draw lands
// there, and the draws still reach over the whole span.
TEST(BeaconRedraw, NeverKeysInTheTickTheHoldEnds) {
    // last_ms is (slots - 1) * 500, so 16000 ms gives 8 slots and 7 * 500 = 3500. Both ends must
    // really be hit, which the 12000 draws per row make possible even for 300 slots.
    const struct {
        uint64_t interval_ms;
        uint32_t first_ms, last_ms;
    } rows[] = {
        {16000, 500, 3500},    // a presence brought forward: 8 slots
        {90000, 500, 22000},   // a fast station's interval: 45 slots
        {600000, 500, 149500},  // a converged station: 300 slots
        {3999, 500, 500},      // one slot
    };
    const uint32_t seeds[] = {0x47601cd4u, 0x3cb17c74u, 9u};
    for (const auto &row : rows) {
        beacon_redraw r{};
        announce_gate g;
        announce_gate_init(&g, 0);
        uint32_t lowest = UINT32_MAX, highest = 0;
        for (uint32_t seed : seeds)
            for (uint64_t anchor = 10000; anchor < 10000 + 4000 * 500; anchor += 500) {
                // Written directly because noting activity can only raise the anchor, and every
                // new seed starts again at 10000.
                g.activity_ms = anchor;
                const uint64_t now = anchor + 5000;
                const uint64_t due = beacon_redraw_take(&r, &g, seed, row.interval_ms, now);
                // This stops the test before a due time earlier than now could wrap around in the
                // unsigned subtractions below.
                ASSERT_GE(due, now + 500) << row.interval_ms << " seed " << seed << " anchor " << anchor;
                EXPECT_EQ((due - now) % 500, 0u);
                lowest = std::min(lowest, uint32_t(due - now));
                highest = std::max(highest, uint32_t(due - now));
            }
        EXPECT_EQ(lowest, row.first_ms) << row.interval_ms;
        EXPECT_EQ(highest, row.last_ms) << row.interval_ms;
    }
}

}  // namespace
