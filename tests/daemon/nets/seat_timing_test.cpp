// The seat's small helpers at the edges that decide: capped places, acknowledgement limits, the
// members'-choice arithmetic and the vacancy verdict.
#include <gtest/gtest.h>

#include "daemon/nets/seat_timing.h"

namespace {

TEST(SeatTiming, Waits) {
    struct Case {
        uint8_t reason;
        bool rival;
        uint32_t place, own, rival_hash, ms;
    };
    // Each place costs 3000 ms and the hash adds its remainder by 750, so a hash of 751 adds 1 and
    // 1499 adds 749. The fixed part is 300 ms, or 3300 ms with a rival.
    const Case cases[] = {
        {1, false, 12, 5, 9, 300},                    // no rival, reason other than relay or closing
        {2, false, 12, 751, 0, 21000 + 1 + 300},      // place capped at 7
        {3, false, 2, 0, 0, 6300},
        {0, true, 7, 0, 1499, 21000 + 749 + 3300},    // a named rival uses its hash
        {0, true, 0, 0, 750, 3300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(seat_repeat_wait_ms(c.reason, c.rival, c.place, c.own, c.rival_hash), c.ms) << int(c.reason);
    // The same sum with the place capped: 7 * 3000, then 760 modulo 750 = 10, then 300. Another
    // key, or none, leaves just the fixed 300 ms.
    EXPECT_EQ(seat_again_wait_ms("for_edge", 9, 760), 21000u + 10 + 300);
    EXPECT_EQ(seat_again_wait_ms("other", 9, 760), 300u);
    EXPECT_EQ(seat_again_wait_ms(nullptr, 9, 760), 300u);
    EXPECT_EQ(seat_relay_window_ms(8, 2), 21000u + 1362 + 2911);
}

TEST(SeatTiming, RelayPlaceNeedsAMemberHeardThrough) {
    const uint8_t places[] = {1, 2, 3, 4, 5};
    const uint8_t through[] = {0, 0x01, 0, 0x04, 0};
    // Starts at a value the function would not produce here, so a success that writes nothing is
    // noticed.
    uint32_t out = 99;
    EXPECT_TRUE(seat_relay_place_max(places, through, 5, 3, &out));
    EXPECT_EQ(out, 3u);  // place 5 has 1, 2, 3 below it (4 is left out)
    // The places are unchanged, so the masks alone decide whether there is a result.
    const uint8_t none_through[] = {0, 0, 0, 0, 0};
    EXPECT_FALSE(seat_relay_place_max(places, none_through, 5, 3, &out));
    EXPECT_FALSE(seat_relay_place_max(places, through, 0, 3, &out));
    EXPECT_FALSE(seat_relay_place_max(nullptr, through, 5, 3, &out));
    // The list holds just the number passed as the fourth argument and an empty entry, so there is
    // no other place to count even though a mask is set.
    const uint8_t only_own[] = {3, 0};
    const uint8_t f2[] = {0, 0x01};
    EXPECT_FALSE(seat_relay_place_max(only_own, f2, 2, 3, &out));
}

TEST(SeatTiming, AcknowledgementSteps) {
    EXPECT_EQ(seat_ack_step(2, true), 2);
    EXPECT_EQ(seat_ack_step(1, true), 1);
    EXPECT_EQ(seat_ack_step(5, false), 0);
    EXPECT_EQ(seat_ack_send_step(2, true), 1);
    EXPECT_EQ(seat_ack_send_step(3, true), 2);
    struct Case {
        uint32_t kind, shift;
        uint64_t base, extra, ms;
    };
    // Kind 0 with shift 0 is a fixed 13000 ms that ignores base and extra. Only kind 3 shows the
    // shift at work: 1000 doubled twice plus 5 is 4005. Kinds 1 and 6 ignore their shift and give
    // 1005.
    const Case cases[] = {{0, 0, 777, 55, 13000}, {0, 1, 1000, 5, 1005}, {1, 3, 1000, 5, 1005},
                          {3, 2, 1000, 5, 4005},  {5, 1, 1, 40, 180040}, {6, 4, 1000, 5, 1005}};
    for (const Case &c : cases) EXPECT_EQ(seat_ack_wait_ms(c.kind, c.shift, c.base, c.extra), c.ms) << c.kind;
    uint8_t a = 9, b = 9;
    EXPECT_TRUE(seat_goodbye_flags(2, &a, &b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    a = b = 9;
    // An unknown kind is refused and leaves the outputs alone, so the 9 survives.
    EXPECT_FALSE(seat_goodbye_flags(3, &a, &b));
    EXPECT_EQ(a, 9);
}

TEST(SeatTiming, MembersChoice) {
    // A minority is more than none and strictly less than half: 1 of 3 passes, while 1 of 2 and 2
    // of 4 are exactly half and fail.
    EXPECT_TRUE(seat_net_choice_minority(1, 3));
    EXPECT_FALSE(seat_net_choice_minority(2, 4));
    EXPECT_FALSE(seat_net_choice_minority(0, 5));
    EXPECT_FALSE(seat_net_choice_minority(1, 2));
    EXPECT_TRUE(seat_net_choice_majority(5, 0, 3));
    EXPECT_FALSE(seat_net_choice_majority(5, 4, 3));
    EXPECT_FALSE(seat_net_choice_majority(0, 0, 3));
    EXPECT_FALSE(seat_net_choice_majority(3, 0, 4));
    EXPECT_FALSE(seat_net_choice_whole(false, 0, 0, 1, 1));  // a top of 0 never passes
    EXPECT_TRUE(seat_net_choice_whole(true, 0, 0, 0, 0));
    EXPECT_TRUE(seat_net_choice_whole(false, 3, 3, 2, 2));
    EXPECT_FALSE(seat_net_choice_whole(false, 3, 4, 2, 2));
    EXPECT_FALSE(seat_net_choice_whole(false, 3, 3, 2, 3));
    EXPECT_EQ(seat_net_choice_place(5, 5), 0u);
    EXPECT_EQ(seat_net_choice_place(1, 3), 2u);
    // The distance of 29 is capped at 3.
    EXPECT_EQ(seat_net_choice_place(1, 30), 3u);
    // The run stops at 255 and does not wrap to 0. Below that it grows by one, restarts at 1 when
    // the second argument is false, and drops to 0 when the third is.
    EXPECT_EQ(seat_net_choice_run(255, true, true), 255);
    EXPECT_EQ(seat_net_choice_run(4, true, true), 5);
    EXPECT_EQ(seat_net_choice_run(4, false, true), 1);
    EXPECT_EQ(seat_net_choice_run(4, true, false), 0);
    seat_choice_record r{};
    seat_choice_watch(&r, 1);
    EXPECT_FALSE(seat_choice_turned_down(&r));
    // 300 repeats go past what eight bits hold: a wrapping counter would end far below 255.
    for (int i = 0; i < 300; i++) seat_choice_watch(&r, 3);
    EXPECT_EQ(r.count, 255);
    EXPECT_TRUE(seat_choice_turned_down(&r));
    seat_choice_watch(&r, 2);
    EXPECT_FALSE(seat_choice_turned_down(&r));
    // A 0 clears the whole record, and the sum below checks its three fields at once.
    seat_choice_watch(&r, 0);
    EXPECT_EQ(r.asked + r.followed + r.count, 0);
    seat_choice_watch(nullptr, 1);
    EXPECT_FALSE(seat_choice_turned_down(nullptr));
}

TEST(SeatTiming, Vacancy) {
    const uint64_t v = 10000;
    struct Case {
        uint64_t now, heard;
        bool roll;
        uint64_t presence;
        // 0 means not vacant, 1 silent but held off by a presence, and 2 vacant.
        int verdict;
    };
    // Heard at 35000, the silence is 15000, past the 10000 limit but short of twice that. Heard at
    // 30000 it is exactly 20000, and the future presence no longer helps. A heard time ahead of
    // now must be caught before subtracting, since the unsigned difference would wrap to a huge
    // silence.
    const Case cases[] = {
        {50000, 45000, false, 0, 0},        // heard lately
        {50000, 60000, false, 0, 0},        // heard time ahead of now
        {50000, 1000, true, 0, 0},          // a roll call runs
        {50000, 35000, false, 0, 2},        // silent, no presence
        {50000, 35000, false, 45000, 1},    // a presence lately
        {50000, 35000, false, 40000, 2},    // the presence is a vacancy old
        {50000, 35000, false, 90000, 1},    // a presence in the future does not end it
        {50000, 30000, false, 90000, 2},    // ...until the silence is twice the vacancy time
    };
    for (const Case &c : cases)
        EXPECT_EQ(seat_nc_vacant(c.now, v, c.heard, c.roll, c.presence), c.verdict) << c.heard << " " << c.presence;
}

TEST(SeatTiming, SignsRivalsAndHeartbeats) {
    bool clears = true;
    EXPECT_TRUE(seat_member_sign(2, false, &clears));
    EXPECT_FALSE(clears);
    EXPECT_FALSE(seat_member_sign(0, false, &clears));
    struct Case {
        int kind;
        bool counts, clears;
    };
    // While holding the seat, kinds 0, 4 and 6 count and clear, 2 and 3 only count, and 1 and 7 do
    // neither. Kind 0 was refused above without the seat, so the same kind can give different
    // answers.
    const Case holding[] = {{0, true, true}, {1, false, false}, {2, true, false}, {3, true, false},
                            {4, true, true}, {6, true, true},   {7, false, false}};
    for (const Case &c : holding) {
        EXPECT_EQ(seat_member_sign(c.kind, true, &clears), c.counts) << c.kind;
        EXPECT_EQ(clears, c.clears) << c.kind;
    }
    // Callsigns match regardless of case. A heard time of 0 means no record, and an age equal to
    // the window is already too old: 11000 - 1000 = 10000 fails.
    EXPECT_TRUE(seat_rival_recent("N0B", "n0b", 1000, 0, 0, 5000, 10000));
    EXPECT_FALSE(seat_rival_recent("N0B", "N0C", 1000, 0, 0, 5000, 10000));
    EXPECT_FALSE(seat_rival_recent("N0B", "N0B", 0, 0, 0, 5000, 10000));
    EXPECT_FALSE(seat_rival_recent("N0B", "N0B", 1000, 0, 0, 11000, 10000));
    EXPECT_FALSE(seat_rival_recent("N0B", "N0B", 1000, 1000, 0, 5000, 10000));  // aired since arming
    EXPECT_TRUE(seat_rival_recent("N0B", "N0B", 1000, 1000, 1, 5000, 10000));
    EXPECT_TRUE(seat_rival_recent("N0B", "N0B", 1000, 999, 0, 5000, 10000));
    EXPECT_TRUE(seat_closed_note_ends(7, 3, 7, 3, false, false, false));
    EXPECT_FALSE(seat_closed_note_ends(7, 3, 7, 3, false, false, true));
    // With the last flag set, the same term no longer ends the note and a newer one is needed.
    // From 14 to 2 is a step of 4 modulo 16 and passes, while from 3 to 11 is 8, half way round,
    // and does not.
    EXPECT_TRUE(seat_closed_note_ends(7, 14, 7, 2, false, false, true));
    EXPECT_FALSE(seat_closed_note_ends(7, 3, 7, 11, false, false, true));
    EXPECT_FALSE(seat_closed_note_ends(7, 3, 7, 4, true, false, false));
    // Net 0 matches nothing, not even another 0.
    EXPECT_FALSE(seat_closed_note_ends(0, 3, 0, 4, false, false, false));
    // The one accepted combination. Each of the three calls after it changes a single argument, so
    // each shows one condition that is needed by itself.
    EXPECT_TRUE(seat_unattributed_is_nc(1, 9, 4, true, 9, 4, true, false));
    EXPECT_FALSE(seat_unattributed_is_nc(1, 9, 4, true, 9, 4, false, false));
    EXPECT_FALSE(seat_unattributed_is_nc(1, 9, 4, true, 9, 4, true, true));
    EXPECT_FALSE(seat_unattributed_is_nc(2, 9, 4, true, 9, 4, true, false));
    bool a = true, d = true;
    // When the first argument is false both roles are cleared, even though the other two inputs
    // are true.
    seat_adopt_roles(false, true, true, &a, &d);
    EXPECT_FALSE(a || d);
    seat_adopt_roles(true, true, true, &a, &d);
    EXPECT_TRUE(a && d);
    EXPECT_TRUE(seat_claim_net_choice(false, true));
}

}  // namespace
