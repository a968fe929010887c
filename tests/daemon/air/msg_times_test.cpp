/*
 * Tests how the station judges its own clock against the one-byte ticks heard from other stations,
 * and how it uses ticks to place messages in time. The first tests check the wording and the
 * clock_notice state by themselves; the MsgTimes tests run the same state inside a loop's air
 * record and look at its log and notices. Stamps come in pairs, a wall time and a monotonic time,
 * and the two must advance together, since a difference between them reads as the clock having
 * been set.
 */
#include "daemon/air/air_record.h"
#include "daemon/air/msg_times.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_time.h"
#include "daemon/stationdb/messages.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace msg_times_test {

namespace {

const int64_t WALL0 = 1'765'000'000'000;  // 2025-12-06, after the epoch

// The check is EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns
// void; a callsign that fails to pack is reported and the array is still returned.
std::array<uint8_t, 6> packed(const char *call) {
    std::array<uint8_t, 6> out{};
    EXPECT_TRUE(callsign_compress(call, out.data())) << call;
    return out;
}

// A nullptr in calls makes a member whose bytes cannot be unpacked. The group size is given apart
// from the list, so it can exceed the number of names, which is how the "and 2 more" wording is
// reached.
std::string words(int32_t offset, uint32_t group, std::initializer_list<const char *> calls) {
    msg_clock_verdict j{};
    j.offset_s = offset;
    j.group_size = group;
    int i = 0;
    for (const char *c : calls) {
        if (c)
            std::memcpy(j.members[i], packed(c).data(), 6);
        else
            std::memset(j.members[i], 0xff, 6);  // does not unpack
        ++i;
    }
    char buf[200];
    clock_notice_words(&j, buf, sizeof buf);
    return buf;
}

// A positive offset means the others are ahead, so this station is slow. Seconds are used up to
// 89; from 90 the amount is rounded to minutes, so 90 s reads as 2 min, and an hour still reads as
// 60 min. The verb follows the group size: one station agrees, several agree.
TEST(ClockNoticeWords, AmountsDirectionsAndAgreeingStations) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {words(120, 2, {"K1ABC", "W2XYZ"}), "This station's clock looks about 2 min slow (K1ABC and W2XYZ agree)."},
        {words(-45, 1, {"K1ABC"}), "This station's clock looks about 45 s fast (K1ABC agrees)."},
        {words(89, 1, {"K1ABC"}), "This station's clock looks about 89 s slow (K1ABC agrees)."},
        {words(90, 1, {"K1ABC"}), "This station's clock looks about 2 min slow (K1ABC agrees)."},
        {words(-3600, 3, {"K1ABC", nullptr, "N3QRS"}),
         "This station's clock looks about 60 min fast (K1ABC, ? and N3QRS agree)."},
        {words(300, 5, {"K1ABC", "W2XYZ", "N3QRS"}),
         "This station's clock looks about 5 min slow (K1ABC, W2XYZ, N3QRS and 2 more agree)."},
        {words(0, 0, {}), "This station's clock looks about 0 s fast ()."},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
    // The buffer starts as "x" so that the empty result shows a null verdict really writes the
    // terminator.
    char buf[8] = "x";
    clock_notice_words(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(ClockNoticeWords, EarlierThanTheBuild) {
    char buf[200];
    // The clock's reading comes first and the build day second; the sentence names both dates.
    clock_notice_early_words(1704067200000LL, 1795651200000LL, buf, sizeof buf);  // 2024-01-01, 2026-11-26
    EXPECT_STREQ(buf,
                 "This station's clock reads 2024-01-01, earlier than the day this Zevra was built (2026-11-26), so "
                 "it is wrong. Until it is set, its messages go out with no time.");
}

// Notes three stations whose ticks run `ahead_s` ahead of this station's clock, twice, 130 s apart.
void note_three(clock_notice *n, int ahead_s, uint64_t mono0) {
    // With mono0 at 1000 the rounds fall at mono 1000 and 131000, and wall times WALL0 and WALL0 +
    // 130000, so neither clock appears to jump.
    for (int round = 0; round < 2; ++round) {
        uint64_t mono = mono0 + round * 130000;
        int64_t wall = WALL0 + int64_t(mono - mono0);
        // For 120 s ahead, the ticks are those of WALL0 + 120000 and then WALL0 + 250000, cut to
        // one byte as the uint8_t holds them.
        uint8_t tick = uint8_t(msg_tick_from_unix_ms(wall + ahead_s * 1000));
        for (const char *c : {"K1ABC", "W2XYZ", "N3QRS"}) clock_notice_heard(n, packed(c).data(), tick, wall, mono);
    }
}

// Each verdict is a change since the last judging, so the order of the calls matters: nothing
// heard gives SAME, the first finding UP, the same finding again SAME.
TEST(ClockNotice, JudgingUpChangedDown) {
    clock_notice n;
    clock_notice_init(&n);
    EXPECT_EQ(clock_notice_judge(&n, WALL0, 1000, 0), CLOCK_NOTICE_SAME);
    note_three(&n, 120, 1000);
    EXPECT_EQ(clock_notice_judge(&n, WALL0 + 130000, 131000, 0), CLOCK_NOTICE_UP);
    // Only a lower bound is checked, since the offset is worked out from one-byte ticks; the text
    // below limits it to amounts worded as 2 min.
    EXPECT_GT(n.judgement.offset_s, 100);
    EXPECT_EQ(n.judgement.group_size, 3u);
    EXPECT_NE(std::strstr(n.text, "2 min slow"), nullptr);
    EXPECT_EQ(clock_notice_judge(&n, WALL0 + 130000, 131000, 0), CLOCK_NOTICE_SAME);
    // Early: the text changes to the build words.
    EXPECT_EQ(clock_notice_judge(&n, WALL0 + 130000, 131000, WALL0 + 86400000LL * 400), CLOCK_NOTICE_CHANGED);
    // The build time passed is 400 days after WALL0, later than the wall time, and this outranks
    // the offset found from the three stations. The 0 passed elsewhere can never be later than the
    // clock.
    EXPECT_TRUE(n.early);
    // The wall clock set by 5 s restarts judging: nothing is left to judge by, the notice goes.
    EXPECT_EQ(clock_notice_judge(&n, WALL0 + 135000, 131000, 0), CLOCK_NOTICE_DOWN);
    EXPECT_FALSE(n.shown);
    EXPECT_STREQ(n.text, "");
}

TEST(ClockNotice, ReferenceRestartsOnlyOnJumpsOfFourSeconds) {
    clock_notice n;
    clock_notice_init(&n);
    // The last stamps noted are WALL0 + 130000 at mono 131000. Judging at the same mono with WALL0
    // + 133000 is therefore a step of exactly 3 s.
    note_three(&n, 120, 1000);
    // A 3 s step keeps the observations, a 5 s step drops them.
    EXPECT_EQ(clock_notice_judge(&n, WALL0 + 133000, 131000, 0), CLOCK_NOTICE_UP);
    // A fresh notice makes the 5 s step stand alone. It was never shown, so losing its
    // observations gives SAME and not DOWN.
    clock_notice m;
    clock_notice_init(&m);
    note_three(&m, 120, 1000);
    EXPECT_EQ(clock_notice_judge(&m, WALL0 + 135000, 131000, 0), CLOCK_NOTICE_SAME);
    // Stamps before the program's epoch are not noted.
    clock_notice e;
    clock_notice_init(&e);
    clock_notice_heard(&e, packed("K1ABC").data(), 1, 1000, 1000);
    // A stamp that is refused must not start the reference either, or the first good stamp would
    // look like a jump.
    EXPECT_FALSE(e.started);
}

class MsgTimes : public RxLoopTest {};

TEST_F(MsgTimes, SweepRaisesTheNoticeOnceAndClearsIt) {
    // The observations go straight into the loop's air record, which is the state the sweep
    // judges.
    note_three(&air_record_of(loop)->clock, 120, 1000);
    air_msg_time_sweep_at(loop, WALL0 + 130000, 131000, 0);
    EXPECT_EQ(logged("clock_looks_off offset_s="), 1u);
    EXPECT_EQ(logged("stations=3 agree_with_us=0 before_build=false"), 1u);
    ASSERT_EQ(cap.notices.size(), 1u);
    // rfind with position 0 tests for a prefix. It stops at the bracket, so the order of the
    // stations is left open.
    EXPECT_EQ(cap.notices[0].rfind("raise:clock_looks_off|This station's clock looks about 2 min slow (", 0), 0u);
    air_msg_time_sweep_at(loop, WALL0 + 131000, 132000, 0);  // same text: nothing
    EXPECT_EQ(cap.notices.size(), 1u);
    EXPECT_EQ(logged("clock_notice_changed"), 0u);
    // The wall time moves on 69 s while the monotonic time stands still at 132000.
    air_msg_time_sweep_at(loop, WALL0 + 200000, 132000, 0);  // clock set: judging restarts, notice down
    EXPECT_EQ(logged("clock_notice_cleared"), 1u);
    ASSERT_EQ(cap.notices.size(), 2u);
    EXPECT_EQ(cap.notices[1].rfind("clear:clock_looks_off|", 0), 0u);
}

TEST_F(MsgTimes, SweepBeforeTheBuildDayLogsBeforeBuild) {
    // No station has been heard, so the clock being earlier than the build day is enough to raise
    // the notice by itself.
    air_msg_time_sweep_at(loop, 1704067200000LL, 1000, 1795651200000LL);
    EXPECT_EQ(logged("clock_looks_off offset_s=0 stations=0 agree_with_us=0 before_build=true"), 1u);
    ASSERT_EQ(cap.notices.size(), 1u);
    EXPECT_NE(cap.notices[0].find("2024-01-01"), std::string::npos);
    EXPECT_NE(cap.notices[0].find("2026-11-26"), std::string::npos);
}

// The value never changes, so after it is installed only the first call can see a new
// confirmation.
uint32_t confirmed_twice() {
    return 2;
}

TEST_F(MsgTimes, PlacingMessages) {
    auto k1 = packed("K1ABC");
    msg_times t;
    // No tick: not placed, sorted by the wall time, first heard from the arrival stamps.
    air_msg_time_heard_at(&t, loop, k1.data(), false, 0, true, WALL0, 1000);
    EXPECT_EQ(t.written_ms, 0);
    EXPECT_EQ(t.order_ms, WALL0);
    EXPECT_EQ(t.heard_ms, WALL0);
    EXPECT_GE(t.first_heard_ms, WALL0);
    // A tick from a sender whose clock is not known to agree: not placed either.
    uint8_t tick = uint8_t(msg_tick_from_unix_ms(WALL0 - 60000));
    // The loop holds no clock observations for K1ABC, so its tick of a minute earlier must not
    // move the message: the order stays at the wall time.
    air_msg_time_heard_at(&t, loop, k1.data(), true, tick, true, WALL0, 1000);
    EXPECT_EQ(t.written_ms, 0);
    EXPECT_EQ(t.order_ms, WALL0);
    // Without a loop everything is the wall time.
    air_msg_time_heard_at(&t, nullptr, k1.data(), true, tick, true, WALL0, 1000);
    EXPECT_EQ(t.first_heard_ms, WALL0);
    EXPECT_EQ(t.order_ms, WALL0);
    // A new confirmation of the station clock restarts judging.
    air_msg_time_set_confirmed_source(loop, confirmed_twice);
    air_msg_time_heard_at(&t, loop, k1.data(), true, tick, false, WALL0, 1000);
    EXPECT_EQ(logged("clock_check_restarted why=clock_confirmed"), 1u);
    air_msg_time_heard_at(&t, loop, k1.data(), true, tick, false, WALL0, 1000);
    // The log count is cumulative; still 1 means the second call, seeing the same value, did not
    // restart judging again.
    EXPECT_EQ(logged("clock_check_restarted why=clock_confirmed"), 1u);
}

TEST_F(MsgTimes, PlacedWhenTheSendersClockAgrees) {
    // K1ABC's ticks match this station's clock in two stamps 130 s apart: its clock agrees.
    auto k1 = packed("K1ABC");
    for (uint64_t mono : {1000ull, 131000ull}) {
        int64_t wall = WALL0 + int64_t(mono - 1000);
        clock_notice_heard(&air_record_of(loop)->clock, k1.data(), uint8_t(msg_tick_from_unix_ms(wall)), wall, mono);
    }
    // This is the precondition for the rest: without agreement written_ms would stay 0, as in
    // PlacingMessages.
    ASSERT_TRUE(msg_clock_agrees(&air_record_of(loop)->clock.judging, k1.data(), 131000));
    int64_t wall = WALL0 + 130000;
    uint8_t tick = uint8_t(msg_tick_from_unix_ms(wall - 120000));  // written two minutes ago
    msg_times t;
    air_msg_time_heard_at(&t, loop, k1.data(), true, tick, false, wall, 131000);
    EXPECT_GT(t.written_ms, 0);
    // The message was written 120 s before, but the bound asks only for 30 s, leaving room for the
    // coarseness of the tick.
    EXPECT_LE(t.written_ms, wall - 30000);
    EXPECT_EQ(t.first_heard_ms, wall);
    // The expected value comes from msg_order_ms itself, so this fixes that the tick decides the
    // order, not how the order is calculated.
    EXPECT_EQ(t.order_ms, msg_order_ms(tick, wall, true));
}

TEST_F(MsgTimes, SeedingFromStoredMessagesOnce) {
    const int64_t now_wall = platform_wall_ms();
    const char body[] = "hello";
    for (int64_t age_min : {10, 20}) {
        received_message m{};
        m.body = reinterpret_cast<const uint8_t *>(body);
        m.length = 5;
        // The age marks each message: 10 gives crc 0x10a and 20 gives 0x114, and the tick is the
        // bare age too. The lookups below use these pairs.
        m.crc16 = uint16_t(0x100 + age_min);
        m.sender = "K1ABC";
        m.receiver = "W1AW";
        m.orig_crc16 = -1;
        m.kind = 1;
        m.complete = true;
        m.channel = -1;
        m.has_tick = true;
        m.tick = uint8_t(age_min);
        m.first_heard_ms = now_wall - age_min * 60000;
        ASSERT_GT(station_manager_record_message(sm, &m), 0);
    }
    // Large enough that 20 minutes, 1,200,000 ms, can be taken off this unsigned time without
    // wrapping.
    const uint64_t mono = 5'000'000;
    air_msg_time_seed_at(loop, now_wall, mono);
    EXPECT_EQ(logged("rx_seen_seeded messages=1"), 1u);
    auto k1 = packed("K1ABC");
    // Only the message 10 minutes old is taken as seen; the one 20 minutes old is too old to be
    // seeded.
    EXPECT_TRUE(msg_seen_is_retry(&air_record_of(loop)->delivered_recent.seen, k1.data(), 0x10a, 10, mono));
    EXPECT_FALSE(msg_seen_is_retry(&air_record_of(loop)->delivered_recent.seen, k1.data(), 0x114, 20, mono));
    air_msg_time_seed_at(loop, now_wall, mono);
    // The shorter search text matches a seeding line with any message count, so a second seeding
    // would show even if it added nothing.
    EXPECT_EQ(logged("rx_seen_seeded"), 1u);
}

}  // namespace

}  // namespace msg_times_test
