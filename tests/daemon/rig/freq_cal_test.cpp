// The calibration formulas: dial for a real frequency and back, the fit from measured carriers,
// its limits and warnings, and the setting text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "daemon/rig/freq_cal.h"

namespace {

TEST(FreqCal, DialAndRealAreInverseAndRounded) {
    const freq_cal cal{.on = 1, .ppm = 0.5, .const_hz = 1.0, .at = 0, .points = 2, .resid = 0};
    struct Case {
        uint64_t real, dial;
    } cases[] = {
        {10000000, 10000006},  // 10 MHz x 0.5 ppm = 5 Hz, + 1 Hz
        {14074000, 14074008},  // 7.037 + 1 = 8.037 Hz
        {7074000, 7074005},    // 3.537 + 1 = 4.537 Hz
    };
    for (const Case &c : cases) {
        EXPECT_EQ(freq_cal_dial_for(&cal, c.real), c.dial) << c.real;
        EXPECT_EQ(freq_cal_real_of(&cal, c.dial), c.real) << c.dial;
    }
    EXPECT_NEAR(freq_cal_high_hz(&cal, 10e6), 6.0, 1e-9);
}

TEST(FreqCal, LeftAloneWithoutCalibrationOrForZeroOrNonPositive) {
    const freq_cal off{.on = 0, .ppm = 3.0, .const_hz = 50.0};
    const freq_cal neg{.on = 1, .ppm = 0.0, .const_hz = -100.0};
    EXPECT_EQ(freq_cal_dial_for(nullptr, 7074000), 7074000u);
    EXPECT_EQ(freq_cal_dial_for(&off, 7074000), 7074000u);
    EXPECT_EQ(freq_cal_real_of(&off, 7074000), 7074000u);
    EXPECT_EQ(freq_cal_dial_for(&neg, 0), 0u);
    EXPECT_EQ(freq_cal_dial_for(&neg, 60), 60u);  // 60 - 100 is not a frequency
    EXPECT_EQ(freq_cal_real_of(&neg, 1000), 1100u);
    EXPECT_EQ(freq_cal_high_hz(&off, 10e6), 0.0);
}

TEST(FreqCal, FitsFromMeasuredCarriers) {
    struct Case {
        const char *name;
        std::vector<freq_cal_point> points;
        double ppm, const_hz, resid;
    } cases[] = {
        {"one point", {{10e6, 5.0}}, 0.5, 0.0, 0.0},
        {"5 and 10 MHz, no constant", {{5e6, 2.5}, {10e6, 5.0}}, 0.5, 0.0, 0.0},
        {"5 and 10 MHz, 1 Hz constant", {{5e6, 3.5}, {10e6, 6.0}}, 0.5, 1.0, 0.0},
        {"three carriers on a line", {{5e6, 3.5}, {10e6, 6.0}, {15e6, 8.5}}, 0.5, 1.0, 0.0},
        // 10 and 10.5 MHz are too close to tell a constant: a line through zero.
        {"close carriers through zero", {{10e6, 6.0}, {10.5e6, 6.25}}, 0.597503, 0.0, 0.02497},
    };
    for (const Case &c : cases) {
        freq_cal cal{};
        ASSERT_TRUE(freq_cal_fit(c.points.data(), int(c.points.size()), 1234, &cal)) << c.name;
        EXPECT_EQ(cal.on, 1) << c.name;
        EXPECT_NEAR(cal.ppm, c.ppm, 1e-4) << c.name;
        EXPECT_NEAR(cal.const_hz, c.const_hz, 1e-6) << c.name;
        EXPECT_NEAR(cal.resid, c.resid, 1e-4) << c.name;
        EXPECT_EQ(cal.points, int(c.points.size())) << c.name;
        EXPECT_EQ(cal.at, 1234) << c.name;
    }
}

TEST(FreqCal, FitRefusesBadPointsAndResultsOutsideTheLimits) {
    const freq_cal_point twelve_ppm{10e6, 120.0}, big_const[] = {{5e6, 150.0}, {10e6, 152.5}};
    const freq_cal_point zero_carrier{0.0, 1.0}, nan_high{10e6, NAN};
    const freq_cal_point four[] = {{5e6, 1}, {10e6, 2}, {15e6, 3}, {20e6, 4}};
    freq_cal cal{.on = 1, .ppm = 1.0};
    EXPECT_FALSE(freq_cal_fit(&twelve_ppm, 1, 0, &cal));
    EXPECT_EQ(cal.on, 0);  // cleared on failure
    EXPECT_FALSE(freq_cal_fit(big_const, 2, 0, &cal));
    EXPECT_FALSE(freq_cal_fit(&zero_carrier, 1, 0, &cal));
    EXPECT_FALSE(freq_cal_fit(&nan_high, 1, 0, &cal));
    EXPECT_FALSE(freq_cal_fit(four, 4, 0, &cal));
    EXPECT_FALSE(freq_cal_fit(four, 0, 0, &cal));
    EXPECT_FALSE(freq_cal_fit(four, 1, 0, nullptr));
}

TEST(FreqCal, TextFormAndParsing) {
    // A carrier heard at 1005 Hz on the 10 MHz dial: the radio is 5 Hz high, so the dial that puts
    // it on 10 MHz reads 5 Hz more.
    const freq_cal_point p = freq_cal_point_of(nullptr, false, 10e6, 9999000, 1005.0 - 1000.0);
    freq_cal cal{};
    ASSERT_TRUE(freq_cal_fit(&p, 1, 1765700000123, &cal));
    EXPECT_EQ(freq_cal_dial_for(&cal, 10000000), 10000005u);
    char text[160];
    freq_cal_format(&cal, text, sizeof text);
    EXPECT_STREQ(text, "ppm=0.5000 const=0.00 at=1765700000123 points=1 resid=0.00");
    freq_cal back{};
    ASSERT_TRUE(freq_cal_parse(text, &back));
    EXPECT_EQ(back.on, 1);
    EXPECT_DOUBLE_EQ(back.ppm, 0.5);
    EXPECT_EQ(back.at, 1765700000123);

    const freq_cal off{};
    freq_cal_format(&off, text, sizeof text);
    EXPECT_STREQ(text, "");

    const char *bad[] = {
        "",
        "ppm=12.0000 const=0.00 at=1 points=1 resid=0.00",
        "ppm=0.5000 const=150.00 at=1 points=1 resid=0.00",
        "ppm=0.5000 const=0.00 at=1 points=4 resid=0.00",
        "ppm=0.5000 const=0.00 at=1 points=0 resid=0.00",
        "ppm=nan const=0.00 at=1 points=1 resid=0.00",
        "ppm=0.5000 const=0.00 at=1 points=1",
        "garbage",
    };
    for (const char *t : bad) {
        freq_cal c{.on = 1};
        EXPECT_FALSE(freq_cal_parse(t, &c)) << t;
        EXPECT_EQ(c.on, 0) << t;
    }
    EXPECT_FALSE(freq_cal_parse(nullptr, &back));
}

TEST(FreqCal, PointsRescaleAndMovement) {
    const freq_cal cal{.on = 1, .ppm = 0.5, .const_hz = 1.0, .at = 0, .points = 2, .resid = 0.2};
    // Dial set by CAT with the calibration applied: the heard error is what is left over.
    EXPECT_NEAR(freq_cal_point_of(&cal, true, 10e6, 0, 0.3).high, 6.3, 1e-9);
    EXPECT_NEAR(freq_cal_point_of(&cal, true, 10e6, 9999000, 0.3).high, 6.3, 1e-9);
    EXPECT_NEAR(freq_cal_point_of(&cal, false, 10e6, 9999000, 0.3).high, 0.3, 1e-9);
    EXPECT_NEAR(freq_cal_point_of(nullptr, true, 10e6, 9999000, 0.3).high, 0.3, 1e-9);
    // The dial is written in whole Hz: 4,999,000 Hz with 0.5 ppm less a thousandth of a Hz reads
    // 4,999,002 (not 2.4995 Hz more), so a carrier heard half a Hz high means the radio is 2.5 Hz
    // high there, not 3.
    const freq_cal fine{.on = 1, .ppm = 0.5, .const_hz = -0.001, .at = 0, .points = 3, .resid = 0.0};
    ASSERT_EQ(freq_cal_dial_for(&fine, 4999000), 4999002u);
    EXPECT_NEAR(freq_cal_point_of(&fine, true, 5e6, 4999000, 0.5).high, 2.5, 1e-9);

    freq_cal out{};
    ASSERT_TRUE(freq_cal_refit_scale(&cal, {10e6, 8.0}, 99, &out));
    EXPECT_NEAR(out.ppm, 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(out.const_hz, 1.0);
    EXPECT_EQ(out.points, 2);
    EXPECT_DOUBLE_EQ(out.resid, 0.2);
    EXPECT_EQ(out.at, 99);
    ASSERT_TRUE(freq_cal_refit_scale(nullptr, {10e6, 5.0}, 7, &out));
    EXPECT_NEAR(out.ppm, 0.5, 1e-9);
    EXPECT_EQ(out.points, 1);
    EXPECT_FALSE(freq_cal_refit_scale(&cal, {10e6, 200.0}, 7, &out));
    EXPECT_EQ(out.on, 0);
    EXPECT_FALSE(freq_cal_refit_scale(&cal, {0.0, 1.0}, 7, &out));

    // 6 Hz at 10 MHz is on the line; 0.1 ppm there is 1 Hz.
    EXPECT_FALSE(freq_cal_moved(&cal, {10e6, 6.0}, 0.1));
    EXPECT_FALSE(freq_cal_moved(&cal, {10e6, 6.99}, 0.1));
    EXPECT_TRUE(freq_cal_moved(&cal, {10e6, 7.01}, 0.1));
    EXPECT_TRUE(freq_cal_moved(nullptr, {10e6, 6.0}, 0.1));
    EXPECT_TRUE(freq_cal_moved(&cal, {0.0, 6.0}, 0.1));
}

TEST(FreqCal, BestAndWarnings) {
    const double snr[] = {3.0, 9.0, 9.0, 1.0};
    EXPECT_EQ(freq_cal_best(snr, 4), 1);
    EXPECT_EQ(freq_cal_best(snr, 1), 0);

    const freq_cal prev{.on = 1, .ppm = 0.5};
    struct Case {
        freq_cal now;
        int flags;
    } cases[] = {
        {{.on = 1, .ppm = 0.7}, 0},
        {{.on = 1, .ppm = 3.5}, FREQ_CAL_WARN_PPM | FREQ_CAL_WARN_CHANGED},
        {{.on = 1, .ppm = 0.5, .const_hz = -10.0}, FREQ_CAL_WARN_CONST},
        {{.on = 1, .ppm = 0.5, .const_hz = 9.99, .resid = 3.0}, FREQ_CAL_WARN_RESID},
        {{.on = 0, .ppm = 9.0, .const_hz = 50}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(freq_cal_warnings(&prev, &c.now, 3.0), c.flags) << c.now.ppm;
    const freq_cal big{.on = 1, .ppm = 2.0};
    EXPECT_EQ(freq_cal_warnings(nullptr, &big, 3.0), 0);  // no previous: no change warning
}

}  // namespace
