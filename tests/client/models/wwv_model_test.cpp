// The WWV check model through the client core's routes: the status, its points, the operator's
// year choice across statuses of one run, and the sentences the Time window shows.
#include "client/models/wwv_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/client/models/model_fixture.h"

namespace wwv_model_test {
namespace {

using Wwv = ModelTest;

// The run number goes out as started_ms, which is what tells one run from the next. Anything in
// extra lands just before the closing brace, so it must begin with its own comma.
std::string confirmed(int64_t run, const std::string &extra = "") {
    return "{\"state\":\"done\",\"confirmed\":true,\"year_from_build\":true,\"year\":2026,\"doy\":366,"
           "\"utc_now_ms\":1000000,\"wwv_minus_station_ms\":-250,\"started_ms\":" +
           std::to_string(run) + extra + "}";
}

TEST_F(Wwv, StatusPointsAndTopLevelCarrier) {
    // The points' "carrier_hz" come before the status's own in the text.
    answer("cs_wwv_parse",
           "{\"state\":\"listening\",\"points\":[{\"carrier_hz\":5000000,\"high_hz\":1.25},{\"carrier_hz\":0,"
           "\"high_hz\":9},{\"carrier_hz\":10000000,\"high_hz\":-2.5},{\"carrier_hz\":15000000,\"high_hz\":3},"
           "{\"carrier_hz\":20000000,\"high_hz\":4}],\"carrier_hz\":10000000,\"listen_s\":12,\"carrier\":false,"
           "\"ppm_limit\":2.0,\"ticks\":true,\"bits_seen\":10,\"bits_total\":0,\"running\":true}");
    const cs_wwv &m = *cs->wwv;
    ASSERT_TRUE(m.received);
    // Taking the first "carrier_hz" found in the text would give 5000000, which belongs to a
    // point.
    EXPECT_DOUBLE_EQ(m.carrier_hz, 10000000);
    // Five points are sent and three kept: the one with carrier 0 is skipped, and 20 MHz no longer
    // fits after 5, 10 and 15. The order stays, so 10 MHz moves up to index 1.
    ASSERT_EQ(m.point_count, 3);
    EXPECT_DOUBLE_EQ(m.point_carrier_hz[1], 10000000);
    EXPECT_DOUBLE_EQ(m.point_carrier_hz[2], 15000000);
    EXPECT_DOUBLE_EQ(m.ppm_limit, 0);  // carrier-only members are not read without a carrier
    char buf[512];
    EXPECT_STREQ(cs_wwv_freq_line(&m, buf, sizeof buf), "");
    // The sign becomes the word high or low and the number is printed without it. 1.25 is exact in
    // binary, so one decimal rounds the tie to the even digit, 1.2.
    EXPECT_STREQ(cs_wwv_points_line(&m, buf, sizeof buf),
                 "Measured on 5 MHz: 1.2 Hz high; 10 MHz: 2.5 Hz low; 15 MHz: 3.0 Hz high.");
    // The status gives bits_total as 0, so the sentence falls back to 31, and the progress below
    // divides by the same 31 instead of by zero.
    EXPECT_STREQ(cs_wwv_heard_line(&m, buf, sizeof buf),
                 "Listened 12 s at 10 MHz: WWV heard, 10 of the 31 time-code bits.");
    EXPECT_DOUBLE_EQ(cs_wwv_progress(&m), 10.0 / 31);
    EXPECT_EQ(m.updates, 1);
    answer("cs_wwv_parse", "{\"running\":false}");  // no state: nothing changes
    EXPECT_EQ(m.updates, 1);
    EXPECT_TRUE(m.running);
}

TEST_F(Wwv, YearChoiceKeptForTheRun) {
    answer("cs_wwv_parse", confirmed(5000));
    cs_wwv &m = *cs->wwv;
    // The status names day 366, so only a leap year can be chosen; a refused year leaves the model
    // as it was.
    EXPECT_FALSE(cs_wwv_set_year(&m, 2025));  // 2025 has no day 366
    EXPECT_EQ(m.year, 2026);
    ASSERT_TRUE(cs_wwv_set_year(&m, 2028));
    // From 2026 to 2028 lie two years of 365 days, so 730 days or 63,072,000,000 ms. That is
    // beyond 32 bits, hence the LL.
    const int64_t shift = 730LL * 86400000;
    EXPECT_EQ(m.utc_now_ms, 1000000 + shift);
    // The station's own clock has not moved, so the difference from it grows by the same shift as
    // the time itself.
    EXPECT_DOUBLE_EQ(m.wwv_minus_station_ms, -250.0 + (double)shift);
    // The same run reports 2026 again; the choice of 2028 is put back on the fresh numbers, so the
    // shift counts once and not twice.
    answer("cs_wwv_parse", confirmed(5000));
    EXPECT_EQ(m.year, 2028);
    EXPECT_EQ(m.utc_now_ms, 1000000 + shift);
    // A new started_ms is a new run, which drops the choice and takes the status as sent.
    answer("cs_wwv_parse", confirmed(9000));
    EXPECT_EQ(m.year, 2026);
    EXPECT_EQ(m.utc_now_ms, 1000000);
    // Three answers were counted; the two calls that set a year were not.
    EXPECT_EQ(m.updates, 3);
}

TEST_F(Wwv, ClockSentences) {
    struct Case {
        const char *d, *station;
        const char *want;
    } cases[] = {
        {"-250", "",
         "The station's clock is 250 ms ahead of WWV (as heard: the path from Colorado adds a few milliseconds)."},
        {"0.5", "WWVH",
         "The station's clock agrees with WWVH to within a millisecond (as heard: the path from Hawaii adds a few "
         "milliseconds)."},
        {"12000", "WWV", "The station's clock is 12 seconds behind WWV."},
        {"-90000000", "", "The station's clock is 1 days ahead of WWV."},
    };
    // The value is WWV minus station, so a negative one means the station is ahead. The unit grows
    // with the size: 12000 ms reads as 12 seconds, and 90000000 ms, which is 25 hours, as 1 days.
    // Only the two smallest cases carry the note about the path.
    for (const Case &c : cases) {
        answer("cs_wwv_parse", std::string("{\"state\":\"done\",\"confirmed\":true,\"wwv_minus_station_ms\":") + c.d +
                                   ",\"station\":\"" + c.station + "\"}");
        char buf[512];
        EXPECT_STREQ(cs_wwv_clock_line(cs->wwv, buf, sizeof buf), c.want) << c.d;
    }
}

TEST(WwvText, FrequenciesAndCalibration) {
    char buf[512];
    EXPECT_STREQ(cs_wwv_khz_text(500000, buf, sizeof buf), "500.000 kHz");
    EXPECT_STREQ(cs_wwv_khz_text(14074000, buf, sizeof buf), "14,074.000 kHz");
    cs_wwv m{};
    ASSERT_TRUE(cs_wwv_parse(&m,
                             "{\"state\":\"done\",\"cal_saved\":true,\"cal_ppm\":-0.5,\"back_hz\":14074000,"
                             "\"cal_high_at_back_hz\":-7.04,\"carrier\":true,\"carrier_hz\":10000000,\"err_hz\":3.5,"
                             "\"ppm\":0.35,\"ppm_ok\":true,\"correction_on\":true,\"correction_ppm\":0.35,"
                             "\"correction_points\":1,\"hourly_on\":true,\"hourly_every_h\":0}",
                             1.0));
    // The error of -7.04 Hz is shown as 7 Hz low, which agrees with -0.5 ppm of 14.074 MHz, about
    // -7.04 Hz.
    EXPECT_STREQ(cs_wwv_cal_line(&m, buf, sizeof buf),
                 "This station is now frequency-corrected: the radio's dial reads 0.50 ppm low (7 Hz at 14,074.000 "
                 "kHz), so Zevra sets every dial it tunes 7 Hz down there.");
    // 3.5 Hz at 10 MHz is 0.35 ppm. The status carries no ppm_limit, yet the sentence still names
    // a limit, 1.5.
    EXPECT_STREQ(cs_wwv_freq_line(&m, buf, sizeof buf),
                 "The radio's dial reads 3.50 Hz high at 10 MHz (+0.350 ppm): within the 1.5 ppm Zevra needs.");
    EXPECT_STREQ(cs_wwv_correction_line(&m, buf, sizeof buf), "+0.35 ppm, from 1 WWV band");
    // An interval of 0 hours is raised to 1, which the sentence then words as "Every hour,".
    EXPECT_EQ(m.hourly_every_h, 1);
    EXPECT_EQ(std::string(cs_wwv_hourly_line(&m, buf, sizeof buf)).rfind("Every hour,", 0), 0u);
    EXPECT_STREQ(cs_wwv_warn_line(&m, buf, sizeof buf), "");
    // An empty state is refused just as a missing one is.
    EXPECT_FALSE(cs_wwv_parse(&m, "{\"state\":\"\"}", 2.0));
    EXPECT_STREQ(time_source_label(2), "WWV by radio");
    EXPECT_FALSE(time_source_available(3));
}

}  // namespace
}  // namespace wwv_model_test
