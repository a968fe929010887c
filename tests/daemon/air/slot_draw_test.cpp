/*
 * Exercises the random choice of a transmit slot and of the delay inside it. The draw is computed
 * from a hash of the callsign and salt, a tag naming the purpose and the caller's entropy, so
 * equal inputs give equal results and known values can be checked. slot_draw_compute only
 * calculates, slot_draw also logs, and air_slot_draw takes callsign and salt from the loop.
 */
#include "daemon/air/slot_draw.h"

#include <gtest/gtest.h>

#include "daemon/air/announce_gate.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

// Fills the struct by position, so the arguments must keep the order of its fields. half matters
// only to the mode that splits the slots into halves.
slot_draw_input input(const char *call, uint32_t salt, uint32_t entropy, uint32_t tag, uint32_t unit,
                      uint32_t jit, uint32_t slots, slot_draw_mode mode, int32_t half = 0) {
    return slot_draw_input{call, salt, entropy, tag, unit, jit, slots, mode, half};
}

TEST(SlotDraw, CallsignHashIsFnv1a) {
    EXPECT_EQ(slot_draw_hash("", 0), 0x811c9dc5u);
    EXPECT_EQ(slot_draw_hash(nullptr, 0), 0x811c9dc5u);
    EXPECT_EQ(slot_draw_hash("a", 0), 0xe40c292cu);
    EXPECT_EQ(slot_draw_hash("foobar", 0), 0xbf9cf968u);
    EXPECT_EQ(slot_draw_hash("W1AW", 0), 0xa9b31f61u);
    // A non-zero salt multiplies once more; salt 0 does not.
    EXPECT_EQ(slot_draw_hash("W1AW", 0x1234), 0x79ddfccfu);
}

TEST(SlotDraw, TagsPackFirstLetterHigh) {
    // The letters r, e, l, s are 0x72, 0x65, 0x6c, 0x73, placed from the highest byte down.
    EXPECT_EQ(slot_tag("rels"), 0x72656c73u);
    EXPECT_EQ(slot_tag("op6n"), 0x6f70366eu);
    EXPECT_EQ(slot_tag("gate"), 0x67617465u);
}

TEST(SlotDraw, KnownDrawsOfEachMode) {
    // Values worked out independently of this code for callsign W1AW.
    struct Case {
        slot_draw_input in;
        uint32_t want;
    } cases[] = {
        {input("W1AW", 0, 1000, slot_tag("rels"), 450, 0, 4, SLOT_DRAW_EVEN), 522},
        {input("W1AW", 0x1234, 1000, slot_tag("rels"), 450, 0, 4, SLOT_DRAW_EVEN), 1538},
        {input("W1AW", 0, 77, slot_tag("rsek"), 1500, 375, 4, SLOT_DRAW_FLOORED), 5941},
        {input("W1AW", 0, 77, slot_tag("rofr"), 1600, 400, 6, SLOT_DRAW_FLOORED_HALF, 1), 241},
        {input("W1AW", 0, 77, slot_tag("rofr"), 1600, 400, 6, SLOT_DRAW_FLOORED_HALF, 2), 6241},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(slot_draw_compute(&c.in), c.want) << slot_draw_mode_name(c.in.mode);
        EXPECT_EQ(slot_draw_compute(&c.in), slot_draw_compute(&c.in));
    }
    EXPECT_EQ(slot_draw_seed("W1AW", 0, slot_tag("gate")), 0x72b5651au);
}

TEST(SlotDraw, ResultsStayInsideTheirRanges) {
    for (uint32_t e = 0; e < 2000; ++e) {
        auto even = input("DL1ABC", 0, e * 7919u, slot_tag("rels"), 450, 0, 4, SLOT_DRAW_EVEN);
        EXPECT_LT(slot_draw_compute(&even), 1800u);

        auto fl = input("DL1ABC", 0, e, slot_tag("rsek"), 1500, 375, 4, SLOT_DRAW_FLOORED);
        uint32_t r = slot_draw_compute(&fl);
        // The remainder is the delay inside a slot, which stays below the jitter, and the quotient
        // is the slot number.
        EXPECT_LT(r % 1875u, 375u);
        EXPECT_LT(r / 1875u, 4u);

        auto second = input("DL1ABC", 0, e, slot_tag("mavl"), 1200, 300, 5, SLOT_DRAW_FLOORED_HALF, 2);
        // Five slots do not split evenly: the first half gets 5 / 2 = 2 slots of 1500 ms, and the
        // second starts at 3000 with the other three.
        EXPECT_GE(slot_draw_compute(&second), 2u * 1500u);
        auto first = second;
        first.half = 1;
        EXPECT_LT(slot_draw_compute(&first), 2u * 1500u);
    }
}

TEST(SlotDraw, TagAndCallsignChangeTheDraw) {
    // A thousand slots give a range of 450000, wide enough to keep different hashes from landing
    // on the same value. All inputs are fixed, so the outcome is the same on each run.
    auto a = input("W1AW", 0, 5, slot_tag("rels"), 450, 0, 1000, SLOT_DRAW_EVEN);
    auto b = a;
    b.tag = slot_tag("xend");
    auto c = a;
    c.callsign = "K1ABC";
    EXPECT_NE(slot_draw_compute(&a), slot_draw_compute(&b));
    EXPECT_NE(slot_draw_compute(&a), slot_draw_compute(&c));
}

TEST(SlotDraw, DegenerateInputsNeverDivideByZero) {
    struct Case {
        slot_draw_input in;
        // Zero slots count as one, so 1500 + 375 gives the bound 1875. A single slot cannot be
        // halved, so both halves get all of it. 0x80000000 times 2 wraps to 0 in 32 bits, and the
        // draw has to return 0 there instead of dividing by it.
        uint32_t max_exclusive;  // result must be below this (0: result must be 0)
    } cases[] = {
        {input("W1AW", 0, 9, 1, 450, 0, 0, SLOT_DRAW_EVEN), 450},           // no slots = one
        {input("W1AW", 0, 9, 1, 0, 0, 4, SLOT_DRAW_EVEN), 0},               // zero unit
        {input("W1AW", 0, 9, 1, 1500, 0, 4, SLOT_DRAW_FLOORED), 4 * 1500},  // zero jitter
        {input("W1AW", 0, 9, 1, 0, 0, 4, SLOT_DRAW_FLOORED), 0},            // zero width
        {input("W1AW", 0, 9, 1, 1500, 375, 0, SLOT_DRAW_FLOORED), 1875},
        {input("W1AW", 0, 9, 1, 1600, 400, 1, SLOT_DRAW_FLOORED_HALF, 1), 2000},  // one slot
        {input("W1AW", 0, 9, 1, 1600, 400, 1, SLOT_DRAW_FLOORED_HALF, 2), 2000},
        {input("W1AW", 0, 9, 1, 1600, 0, 6, SLOT_DRAW_FLOORED_HALF, 2), 6 * 1600},
        {input("W1AW", 0, 9, 1, 0x80000000u, 0, 2, SLOT_DRAW_EVEN), 0},  // range wraps to 0
    };
    for (const auto &c : cases) {
        uint32_t r = slot_draw_compute(&c.in);
        // No unsigned number is below 0, so an empty range needs a test for equality.
        if (c.max_exclusive == 0)
            EXPECT_EQ(r, 0u);
        else
            EXPECT_LT(r, c.max_exclusive);
    }
    auto one = input("W1AW", 0, 9, 1, 1500, 0, 1, SLOT_DRAW_FLOORED);
    EXPECT_EQ(slot_draw_compute(&one), 0u);  // one slot, no jitter: the slot's start
    EXPECT_EQ(slot_draw_compute(nullptr), 0u);
}

TEST(SlotDraw, EachDrawIsLoggedWithItsInputs) {
    loop_test_log_init();
    // The expected text stops at now_ms= because the time differs on each run. The numbers are
    // those of the last known draw above, with entropy 77 written as 0x4d.
    const char *floored =
        "slot_draw kind=floored_half hash=0xa9b31f61 tag=0x726f6672 entropy=0x4d "
        "unit_ms=1600 jitter_ms=400 slots=6 mode=2 result=6241 now_ms=";
    const char *even =
        "slot_draw kind=even hash=0x79ddfccf tag=0x72656c73 entropy=0x3e8 "
        "unit_ms=450 jitter_ms=0 slots=4 mode=0 result=1538";
    // Other tests in the same process may have logged the same line, so only the increase is
    // checked.
    size_t floored_before = loop_test_logged(floored).size();
    size_t even_before = loop_test_logged(even).size();
    auto in = input("W1AW", 0, 77, slot_tag("rofr"), 1600, 400, 6, SLOT_DRAW_FLOORED_HALF, 2);
    EXPECT_EQ(slot_draw(&in), 6241u);
    EXPECT_EQ(loop_test_logged(floored).size(), floored_before + 1);

    // The loop's own callsign and member salt are used.
    event_loop_config cfg{"W1AW", "FN31", 4, 4};
    event_loop *loop = event_loop_create(&cfg);
    // With this salt the loop's draw must equal the second known value above, 1538; without it the
    // same inputs give 522.
    event_loop_set_member_salt(loop, 0x1234);
    EXPECT_EQ(air_slot_draw(loop, 1000, slot_tag("rels"), 450, 0, 4, SLOT_DRAW_EVEN), 1538u);
    EXPECT_EQ(loop_test_logged(even).size(), even_before + 1);
    // This is the seed that slot_draw_seed gives for W1AW with salt 0, so setting the salt later
    // leaves the gate's seed as it was.
    EXPECT_EQ(air_announce_gate(loop)->seed, 0x72b5651au);  // seeded before any salt
    event_loop_destroy(loop);
}

}  // namespace
