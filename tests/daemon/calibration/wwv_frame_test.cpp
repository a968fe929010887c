// The time-code frame: a hand-written minute, the round trip over every field, the faults that
// make a frame invalid, civil time both ways and the sky-wave path delay.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "daemon/calibration/wwv_frame.h"

namespace {

// 2026-12-14 (day 348), 05:17 UTC, UT1 +0.3 s, flags clear; written second by second, ten to a
// group (0 = a 0 bit, 1 = a 1 bit, M = marker, - = no pulse).
const char HAND_FRAME[] = "-00001100M" "111001000M" "101000000M" "000100010M" "110000000M" "101000110M";

void frame_of_text(const char *text, uint8_t *s) {
    for (int i = 0; i < WWV_FRAME_SECONDS; i++) {
        const char c = text[i];
        s[i] = c == '0' ? WWV_SYM_ZERO : c == '1' ? WWV_SYM_ONE : c == 'M' ? WWV_SYM_MARKER : WWV_SYM_NONE;
    }
}

TEST(WwvFrame, HandWrittenMinute) {
    ASSERT_EQ(std::string(HAND_FRAME).size(), 60u);
    uint8_t s[WWV_FRAME_SECONDS];
    frame_of_text(HAND_FRAME, s);
    wwv_frame_fields f;
    wwv_decode_frame(s, &f);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.year, 2026);
    EXPECT_EQ(f.day_of_year, 348);
    EXPECT_EQ(f.hour, 5);
    EXPECT_EQ(f.minute, 17);
    EXPECT_EQ(f.ut1_tenths, 3);
    EXPECT_EQ(f.unix_s, 1797225420);  // 2026-12-14 05:17:00 UTC

    uint8_t enc[WWV_FRAME_SECONDS];
    wwv_encode_frame(2026, 348, 5, 17, 3, 0, 0, 0, enc);
    for (int i = 0; i < WWV_FRAME_SECONDS; i++) EXPECT_EQ(enc[i], s[i]) << "second " << i;
}

TEST(WwvFrame, RoundTripOverEveryField) {
    uint8_t s[WWV_FRAME_SECONDS];
    wwv_frame_fields f;
    int failures = 0;
    for (int year = 2000; year <= 2100; year++)
        for (int doy = 1; doy <= 366; doy += (year % 7 == 0 ? 1 : 37))
            for (int hour = 0; hour < 24; hour += (doy == 1 ? 1 : 5))
                for (int minute = 0; minute < 60; minute += (hour == 0 ? 1 : 13)) {
                    const int ut1 = (year + doy + hour + minute) % 15 - 7;
                    const int flags = (year + minute) & 7;
                    wwv_encode_frame(year, doy, hour, minute, ut1, flags & 1, flags >> 1 & 1, flags >> 2 & 1, s);
                    wwv_decode_frame(s, &f);
                    const bool same = f.valid && f.year == (year == 2100 ? 2000 : year) && f.day_of_year == doy &&
                                      f.hour == hour && f.minute == minute && f.ut1_tenths == ut1 &&
                                      f.bit55 == (flags & 1) && f.bit2 == (flags >> 1 & 1) &&
                                      f.bit3 == (flags >> 2 & 1);
                    if (!same && ++failures < 5)
                        ADD_FAILURE() << year << " " << doy << " " << hour << ":" << minute << " ut1 " << ut1;
                }
    EXPECT_EQ(failures, 0);
}

TEST(WwvFrame, FaultsMakeAFrameInvalid) {
    struct Case {
        const char *name;
        int second;
        uint8_t symbol;
        int markers, out_of_range, undecided, stray;
    } cases[] = {
        {"a 1 at second 44 is stray", 44, WWV_SYM_ONE, 6, 0, 0, 1},
        {"a missing marker", 39, WWV_SYM_ZERO, 5, 0, 0, 0},
        {"an undecided bit", 12, WWV_SYM_NONE, 6, 0, 1, 0},
        {"an undecided flag", 55, WWV_SYM_MARKER, 6, 0, 1, 0},
        {"minute units digit 15", 13, WWV_SYM_ONE, 6, 1, 0, 0},  // 7 + 8: minute 25 is in range
        {"second 0 a marker", 0, WWV_SYM_MARKER, 6, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint8_t s[WWV_FRAME_SECONDS];
        wwv_encode_frame(2026, 348, 5, 17, 3, 0, 0, 0, s);
        s[c.second] = c.symbol;
        wwv_frame_fields f;
        wwv_decode_frame(s, &f);
        EXPECT_EQ(f.valid, 0) << c.name;
        EXPECT_EQ(f.unix_s, 0) << c.name;
        EXPECT_EQ(f.markers, c.markers) << c.name;
        EXPECT_EQ(f.out_of_range, c.out_of_range) << c.name;
        EXPECT_EQ(f.undecided, c.undecided) << c.name;
        EXPECT_EQ(f.stray_ones, c.stray) << c.name;
    }
    // Day of year 0 and 367, hour 24 and minute 60 are out of range.
    const int bad[][3] = {{0, 5, 17}, {367, 5, 17}, {100, 24, 17}, {100, 5, 60}};
    for (const auto &b : bad) {
        uint8_t s[WWV_FRAME_SECONDS];
        wwv_encode_frame(2026, b[0], b[1], b[2], 0, 0, 0, 0, s);
        wwv_frame_fields f;
        wwv_decode_frame(s, &f);
        EXPECT_EQ(f.valid, 0) << b[0] << " " << b[1] << ":" << b[2];
        EXPECT_GE(f.out_of_range, 1) << b[0] << " " << b[1] << ":" << b[2];
    }
}

TEST(WwvFrame, CivilTimeBothWays) {
    struct Case {
        int64_t unix_s;
        int year, doy, hour, minute;
    } cases[] = {
        {0, 1970, 1, 0, 0},
        {1797225420, 2026, 348, 5, 17},
        {951782400, 2000, 60, 0, 0},     // 2000-02-29, a leap day of a 400 year
        {4107542400 - 60, 2100, 59, 23, 59},  // 2100-02-28 23:59, 2100 is no leap year
        {4107542400, 2100, 60, 0, 0},    // 2100-03-01
        {-60, 1969, 365, 23, 59},
        {-62135596800, 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        int y, d, h, m;
        civil_of_unix(c.unix_s, &y, &d, &h, &m);
        EXPECT_EQ(y, c.year) << c.unix_s;
        EXPECT_EQ(d, c.doy) << c.unix_s;
        EXPECT_EQ(h, c.hour) << c.unix_s;
        EXPECT_EQ(m, c.minute) << c.unix_s;
        EXPECT_EQ(wwv_unix_of(c.year, c.doy, c.hour, c.minute, 0), c.unix_s);
    }
    // Day 366 of a common year is 1 January of the next.
    EXPECT_EQ(wwv_unix_of(2026, 366, 0, 0, 0), wwv_unix_of(2027, 1, 0, 0, 0));
}

TEST(WwvFrame, PathDelay) {
    wwv_path p;
    EXPECT_FALSE(wwv_path_delay(0, 0, 3, &p));
    EXPECT_FALSE(wwv_path_delay(0, 0, WWV_STATION_NONE, &p));

    // At the transmitter: straight up and down.
    ASSERT_TRUE(wwv_path_delay(40.6808, -105.0408, WWV_STATION_WWV, &p));
    EXPECT_NEAR(p.distance_km, 0.0, 0.01);
    EXPECT_EQ(p.hops, 1);
    EXPECT_NEAR(p.nominal_ms, 600.0 / 299.792458, 1e-3);
    EXPECT_NEAR(p.shortest_ms, 500.0 / 299.792458, 1e-3);
    EXPECT_NEAR(p.longest_ms, 2 * 700.0 / 299.792458, 1e-3);  // two hops off 350 km

    // Fort Collins to Honolulu-ish (about 5300 km): two hops, a delay near the ground distance.
    ASSERT_TRUE(wwv_path_delay(21.3, -157.8, WWV_STATION_WWV, &p));
    EXPECT_EQ(p.hops, 2);
    EXPECT_GT(p.nominal_ms, p.distance_km / 299.792458);
    EXPECT_LT(p.nominal_ms, p.distance_km / 299.792458 * 1.1);
    EXPECT_LE(p.shortest_ms, p.nominal_ms);
    EXPECT_GE(p.longest_ms, p.nominal_ms);

    // The antipode of WWVH: the fixed answer.
    ASSERT_TRUE(wwv_path_delay(-21.9906, 20.2356, WWV_STATION_WWVH, &p));
    EXPECT_EQ(p.hops, 7);
    EXPECT_NEAR(p.distance_km, 20015.09, 0.1);
}

}  // namespace
