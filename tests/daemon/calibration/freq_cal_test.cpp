// The calibration formulas: dial for a real frequency and back, and the cases left alone.
#include <gtest/gtest.h>

#include "daemon/calibration/freq_cal.h"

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

}  // namespace
