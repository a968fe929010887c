/*
 * Checks the conversions between calendar dates and day numbers, where day 0 is 1970-01-01. Fixed
 * dates first pin absolute values in both directions. A walk over consecutive days then catches
 * gaps, repeats and disagreement with gmtime_r.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "common/civil_date.h"

TEST(CivilDate, DaysOfKnownDates) {
    struct Case {
        int64_t y, m, d, days;
    };
    // The rows sit where the calendar turns. 1900 has no 29 February, so -25509 and -25508 are 28
    // February and 1 March. Year 0 counts as a leap year: from -719529 to -719468 is 61 days, 31 +
    // 29 + 1.
    const Case cases[] = {
        {1970, 1, 1, 0},       {1969, 12, 31, -1},    {1970, 3, 1, 59},      {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},   {1900, 3, 1, -25508},  {1900, 2, 28, -25509}, {2024, 2, 29, 19782},
        {2026, 11, 2, 20759},  {1600, 1, 1, -135140}, {0, 3, 1, -719468},    {-1, 12, 31, -719529},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int64_t y = 0, m = 0, d = 0;
        civil_from_days(c.days, &y, &m, &d);
        EXPECT_EQ(y, c.y) << c.days;
        EXPECT_EQ(m, c.m) << c.days;
        EXPECT_EQ(d, c.d) << c.days;
    }
}

// Every day over two 400-year eras either side of 1970 reads back, each the day after the last,
// and agrees with the C library's own calendar where it has one.
TEST(CivilDate, EveryDayReadsBackAndFollowsTheLast) {
    int64_t py = 0, pm = 0, pd = 0;
    // Seeds the predecessor with the day before the range; left at zeros, the first step would
    // match none of the three successor forms.
    civil_from_days(-146097 - 1, &py, &pm, &pd);
    for (int64_t days = -146097; days <= 146097; days++) {
        int64_t y = 0, m = 0, d = 0;
        civil_from_days(days, &y, &m, &d);
        ASSERT_EQ(days_from_civil(y, m, d), days);
        const bool next_day = y == py && m == pm && d == pd + 1;
        const bool next_month = y == py && m == pm + 1 && d == 1;
        const bool next_year = y == py + 1 && m == 1 && pm == 12 && d == 1;
        ASSERT_TRUE(next_day || next_month || next_year) << days;
        py = y, pm = m, pd = d;
        if (days % 97 == 0) {
            const time_t t = time_t(days) * 86400;
            struct tm tm {};
            ASSERT_NE(gmtime_r(&t, &tm), nullptr);
            EXPECT_EQ(y, tm.tm_year + 1900) << days;
            EXPECT_EQ(m, tm.tm_mon + 1) << days;
            EXPECT_EQ(d, tm.tm_mday) << days;
        }
    }
}
