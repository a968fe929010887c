// The station clock: the limits of a set, offset against stepping, and how long internet and WWV
// times stay good. The computer's clock is never stepped: a fake setter stands in.
#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/version.h"
#include "daemon/loop/station_clock.h"
#include "tests/support/log_events.h"

namespace {

// Counts calls to either fake setter, so a test can tell a setter that refused from one that was
// never asked.
int g_set_calls = 0;
// Counts the call and answers true in one expression. It moves no clock, so tests using it can
// check what was recorded but not the resulting time.
bool fake_setter_works(int64_t) { return ++g_set_calls > 0; }
bool fake_setter_refuses(int64_t) {
    ++g_set_calls;
    return false;
}

// The station clock is shared by the whole process, so it is reset before and after each test with
// the refusing setter. After a reset, stepping the computer's clock is allowed; a test that wants
// a setter that works resets again with the other fake.
struct StationClock : ::testing::Test {
    void SetUp() override {
        log_events_start();
        g_set_calls = 0;
        station_clock_test_reset(fake_setter_refuses);
    }
    void TearDown() override { station_clock_test_reset(fake_setter_refuses); }
};

TEST_F(StationClock, LimitsOfATime) {
    // The lower limit follows the build, so the cases are computed from it: build_ms - 1 is
    // refused and build_ms + 1000 is accepted from a valid source. The upper limit is inclusive:
    // 4102444800000 passes and one millisecond more does not.
    const int64_t build_ms = zevra_build_epoch_s() * 1000;
    struct Case {
        int64_t ms;
        int32_t source;
        const char *refusal;  // null: accepted
    } cases[] = {
        {1587340799999, STATION_CLOCK_OPERATOR, "That time is before this version of Zevra was made, so it cannot be right."},
        {build_ms - 1, STATION_CLOCK_OPERATOR, "That time is before this version of Zevra was made, so it cannot be right."},
        {4102444800000, STATION_CLOCK_OPERATOR, nullptr},
        {4102444800001, STATION_CLOCK_OPERATOR, "That time is too far in the future."},
        {build_ms + 1000, STATION_CLOCK_NONE, "The time source must be internet, device or operator."},
        {build_ms + 1000, 9, "The time source must be internet, device or operator."},
        {build_ms + 1000, STATION_CLOCK_DEVICE, nullptr},
    };
    // Every case gives an absolute time, so a clock moved by an accepted case does not disturb the
    // next one. The result starts uninitialised, which means a refusal must also fill in ok,
    // message and new_ms.
    for (const Case &c : cases) {
        station_clock_result r;
        station_clock_set(&r, c.ms, 0, c.source);
        if (c.refusal) {
            EXPECT_EQ(r.ok, 0) << c.ms;
            EXPECT_STREQ(r.message, c.refusal) << c.ms;
            EXPECT_EQ(r.new_ms, 0) << c.ms;
        } else {
            EXPECT_EQ(r.ok, 1) << c.ms;
            // The clock runs on during the call, hence the 50 ms of room; the step below is
            // compared exactly because its three values come from the same result.
            EXPECT_NEAR(double(r.new_ms), double(c.ms), 50.0) << c.ms;
            EXPECT_EQ(r.step_ms, r.new_ms - r.old_ms);
        }
    }
    // Of the seven cases five are refused, and each refusal leaves one event, in order, so the
    // first carries the first case's time.
    EXPECT_EQ(log_events_named("station_clock_refused").size(), 5u);
    const auto refused = log_events_named("station_clock_refused");
    EXPECT_EQ(log_event_int(refused[0], "asked_ms"), 1587340799999);
    station_clock_test_reset(fake_setter_refuses);
}

TEST_F(StationClock, OffsetTakesTheStepWhenTheComputerClockCannotBeSet) {
    const int64_t target = platform_os_wall_ms() + 3600000;
    station_clock_result r;
    station_clock_set(&r, target, 100, STATION_CLOCK_OPERATOR);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.os_clock_stepped, 0);
    EXPECT_EQ(g_set_calls, 1);  // tried, refused
    // The target was one hour ahead of the computer's clock, and since that clock stayed put the
    // offset has to carry all 3600000 ms.
    EXPECT_NEAR(double(platform_wall_offset_ms()), 3600000.0, 50.0);
    EXPECT_NEAR(double(station_clock_total_step_ms()), 3600000.0, 50.0);
    const auto set = log_events_named("station_clock_set");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(log_event_text(set[0], "how"), "offset");
    EXPECT_EQ(log_event_text(set[0], "source"), "operator");

    // Stepping off (the default of a running station): the setter is not even asked.
    station_clock_allow_os_step(false);
    // The same time is set again; the count staying at 1 shows that the ban on stepping is checked
    // before the setter is called.
    station_clock_set(&r, target, 100, STATION_CLOCK_OPERATOR);
    EXPECT_EQ(g_set_calls, 1);
}

TEST_F(StationClock, StepsTheComputerClockWhenItCan) {
    station_clock_test_reset(fake_setter_works);
    // Leaves an old offset of 5 s in place. Once the computer's clock itself is right the offset
    // must go to 0, or station time would run 5 s ahead of it.
    platform_wall_offset_set(5000);
    station_clock_result r;
    station_clock_set(&r, platform_os_wall_ms() + 20000, 0, STATION_CLOCK_DEVICE);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.os_clock_stepped, 1);
    EXPECT_EQ(platform_wall_offset_ms(), 0);
    station_clock_summary s;
    station_clock_info(&s);
    EXPECT_TRUE(s.os_stepped);
    EXPECT_EQ(s.last_source, STATION_CLOCK_DEVICE);
    EXPECT_EQ(log_event_text(log_events_named("station_clock_set")[0], "how"), "os_clock");
}

TEST_F(StationClock, InternetFreshnessNeedsASmallUncertaintyAndDropsWwv) {
    station_clock_result r;
    station_clock_set_wwv(&r, platform_wall_ms(), 50);
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(station_clock_wwv_fresh());

    station_clock_set(&r, platform_wall_ms(), 6000, STATION_CLOCK_INTERNET);
    ASSERT_EQ(r.ok, 1);
    // An uncertainty of 6000 ms is good enough to set the clock but not to count as internet time.
    // The WWV time ends all the same, because the clock has since been set from another source.
    EXPECT_EQ(r.counts_as_internet, 0);
    EXPECT_FALSE(station_clock_internet_fresh());
    EXPECT_FALSE(station_clock_wwv_fresh());

    station_clock_set(&r, platform_wall_ms(), 5000, STATION_CLOCK_INTERNET);
    // With 5000 ms the time counts, so the limit lies at 5000 or above but below 6000.
    EXPECT_EQ(r.counts_as_internet, 1);
    EXPECT_TRUE(station_clock_internet_fresh());
}

TEST_F(StationClock, MovingTheClockBehindTheStationsBackEndsTheWwvTimeOnce) {
    station_clock_result r;
    // This 250 ms step is made by the station clock itself, so it must not be taken for a change
    // from outside: the WWV time is still fresh right after it.
    station_clock_set_wwv(&r, platform_wall_ms() + 250, 50);
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(station_clock_wwv_fresh());
    // Something else moves the clock by 1 s.
    platform_wall_offset_set(platform_wall_offset_ms() + 1000);
    EXPECT_FALSE(station_clock_wwv_fresh());
    // Asked twice on purpose: the first question finds the change and logs it, and the second must
    // answer false without logging it again.
    EXPECT_FALSE(station_clock_wwv_fresh());
    const auto seen = log_events_named("station_clock_change_seen");
    ASSERT_EQ(seen.size(), 1u);
    // The change reported is the outside 1000 ms alone, not 1250: the station's own 250 ms is left
    // out.
    EXPECT_NEAR(double(log_event_int(seen[0], "change_ms")), 1000.0, 50.0);
}

TEST_F(StationClock, SourceNamesAndConfirmations) {
    EXPECT_EQ(station_clock_source_from_name("internet"), STATION_CLOCK_INTERNET);
    EXPECT_EQ(station_clock_source_from_name("device"), STATION_CLOCK_DEVICE);
    EXPECT_EQ(station_clock_source_from_name("operator"), STATION_CLOCK_OPERATOR);
    EXPECT_EQ(station_clock_source_from_name("wwv"), STATION_CLOCK_NONE);  // clients cannot claim WWV
    EXPECT_EQ(station_clock_source_from_name(nullptr), STATION_CLOCK_NONE);
    // Names work one way only for WWV: the source has a name for display, but that name does not
    // turn back into the source.
    EXPECT_STREQ(station_clock_source_name(STATION_CLOCK_WWV), "wwv");
    // A number that is no source gets the same name as no source at all, so a caller always has
    // text to print.
    EXPECT_STREQ(station_clock_source_name(42), "none");
    station_clock_note_confirmed();
    station_clock_note_confirmed();
    // Each confirmation counts, even two in a row, and the count starts from 0 after the reset in
    // SetUp.
    EXPECT_EQ(station_clock_confirmed_count(), 2);
}

}  // namespace
