// Every time the operator reads, as tables: the styles around a fixed now, durations, the
// calendar sums, the display zone's callback, and values from the air far outside the calendar.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "client/toolkit/vui_time.h"
#include "common/platform.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_time_test {

namespace {

constexpr int64_t k_now = 1700000000;  // 2023-11-14 22:13:20 UTC

std::string fmt(int64_t t, int style, int64_t now = k_now) {
    char buf[96];
    vui_format_epoch(t, style, now, buf, sizeof buf);
    return buf;
}

struct Row {
    int64_t t;
    int style;
    const char *want;
};

TEST(VuiTime, StylesAsATable) {
    vui_time_zone_set(nullptr);
    const Row rows[] = {
        {k_now + 5, VUI_T_REL_EXACT, "now"},
        {k_now - 9, VUI_T_REL_EXACT, "now"},
        {k_now - 10, VUI_T_REL_EXACT, "10s ago"},
        {k_now - 90, VUI_T_REL_EXACT, "1m 30s ago"},
        {k_now + 2 * 86400 + 3 * 3600, VUI_T_REL_EXACT, "in 2d 3h"},
        {k_now - 30, VUI_T_REL_COARSE, "<1m ago"},
        {k_now - 45 * 86400, VUI_T_REL_COARSE, "1mo 15d ago"},
        {k_now + 400 * 86400, VUI_T_REL_COARSE, "in 1y 1mo"},
        {k_now + 7200 + 120, VUI_T_REL_COARSE, "in 2h 2m"},
        {-3700, VUI_T_DURATION, "1h 1m"},
        {59, VUI_T_DURATION, "59s"},
        {86400 * 3 + 3600, VUI_T_DURATION, "3d 1h"},
        {k_now, VUI_T_DATE, "2023-11-14"},
        {k_now, VUI_T_TIME, "22:13:20"},
        {k_now, VUI_T_HM, "22:13"},
        {k_now, VUI_T_DATETIME, "2023-11-14 22:13:20"},
        {k_now, VUI_T_DATETIME_UTC, "2023-11-14 22:13:20 UTC"},
        {k_now, VUI_T_MONTH_DAY, "Nov 14"},
        {k_now, VUI_T_LOCAL_TIME, "22:13:20 Z"},
        {k_now, VUI_T_LOCAL_DATETIME, "2023-11-14 22:13:20 Z"},
        {k_now, 42, "1700000000"},
        {-1, VUI_T_DATETIME, "1970-01-01 00:00:00"},
        {INT64_MIN, VUI_T_DATETIME, "1970-01-01 00:00:00"},
        {INT64_MAX, VUI_T_DATETIME, "9999-12-31 23:59:59"},
        {253402300800LL, VUI_T_DATE, "9999-12-31"},
    };
    for (const Row &r : rows) EXPECT_EQ(fmt(r.t, r.style), r.want) << "t " << r.t << " style " << r.style;
}

// With no now given, ages are taken against this computer's calendar clock: a time five hours
// back reads as five hours ago, never as a date decades ahead.
TEST(VuiTime, NoNowMeansTheCalendarClock) {
    const int64_t wall = int64_t(platform_wall_ms() / 1000);
    for (int style : {VUI_T_REL_EXACT, VUI_T_REL_COARSE}) {
        const std::string t = fmt(wall - 5 * 3600, style, 0);
        EXPECT_EQ(t.rfind("5h", 0), 0u) << style << " " << t;
        EXPECT_NE(t.find(" ago"), std::string::npos) << style << " " << t;
    }
}

// The clock widget with no time shows the calendar's today, as the formatter's "now" is, never
// the link's running clock (seconds since this computer started).
class VuiClock : public vui_frames::WindowFrames {};

TEST_F(VuiClock, NoTimeShowsTodaysDateAndTime) {
    open(320, 120);
    vui_time_zone_set(nullptr);
    for (int style : {VUI_T_DATE, VUI_T_DATETIME_UTC}) {
        const int64_t before = int64_t(platform_wall_ms() / 1000);
        const std::string drawn = texts([&] { vui_clock(Rectangle{10, 10, 300, 40}, 0, style); });
        const int64_t after = int64_t(platform_wall_ms() / 1000);
        std::string want;
        for (int64_t t = before; t <= after && want.empty(); t++)
            if (drawn.find(fmt(t, style)) != std::string::npos) want = fmt(t, style);
        EXPECT_FALSE(want.empty()) << "style " << style << " drew '" << drawn << "', today is " << fmt(before, style);
    }
    // A time given is shown as it is.
    EXPECT_NE(texts([&] { vui_clock(Rectangle{10, 10, 300, 40}, k_now, VUI_T_DATETIME_UTC); })
                  .find("2023-11-14 22:13:20 UTC"),
              std::string::npos);
}

TEST(VuiTime, ExtremeValuesGiveATextAtOnceInEveryStyle) {
    const int64_t values[] = {INT64_MAX, INT64_MIN, INT64_MIN + 1, 0, -1};
    for (int64_t v : values)
        for (int style = 0; style <= 11; style++)
            for (int64_t now : {int64_t(1), INT64_MAX, k_now}) EXPECT_FALSE(fmt(v, style, now).empty()) << v << " " << style;
    // Relative forms of opposite extremes saturate rather than wrap round.
    EXPECT_NE(fmt(INT64_MIN, VUI_T_REL_EXACT, INT64_MAX).find(" ago"), std::string::npos);
    EXPECT_NE(fmt(INT64_MAX, VUI_T_REL_COARSE, INT64_MIN + 1).find("in "), std::string::npos);
}

TEST(VuiTime, BufferEdges) {
    char b[8] = "xxxxxxx";
    EXPECT_EQ(vui_format_epoch(k_now, VUI_T_DATE, k_now, nullptr, 10), 0);
    EXPECT_EQ(vui_format_epoch(k_now, VUI_T_DATE, k_now, b, 0), 0);
    EXPECT_EQ(b[0], 'x') << "a size of 0 writes nothing";
    EXPECT_EQ(vui_format_epoch(k_now, VUI_T_DATE, k_now, b, sizeof b), 7);
    EXPECT_STREQ(b, "2023-11");
}

TEST(VuiTime, ZoneCallbackAddsItsOffsetAndName) {
    vui_time_zone_set([](int64_t, char *name, size_t size) -> int64_t {
        std::snprintf(name, size, "CET");
        return 3600;
    });
    EXPECT_EQ(fmt(k_now, VUI_T_LOCAL_TIME), "23:13:20 CET");
    EXPECT_EQ(fmt(k_now, VUI_T_LOCAL_DATETIME), "2023-11-14 23:13:20 CET");
    EXPECT_EQ(fmt(k_now, VUI_T_DATETIME), "2023-11-14 22:13:20") << "UTC styles never apply the zone";
    EXPECT_EQ(fmt(INT64_MAX, VUI_T_LOCAL_DATETIME), "9999-12-31 23:59:59 CET") << "the offset saturates";
    vui_time_zone_set(nullptr);
}

TEST(VuiTime, CalendarSums) {
    EXPECT_EQ(vui_dt_days_in(1900, 2), 28);
    EXPECT_EQ(vui_dt_days_in(2000, 2), 29);
    EXPECT_EQ(vui_dt_days_in(2024, 2), 29);
    EXPECT_EQ(vui_dt_days_in(2023, 2), 28);
    EXPECT_EQ(vui_dt_days_in(2023, 4), 30);
    EXPECT_EQ(vui_dt_days_in(2023, 12), 31);
    EXPECT_EQ(vui_dt_first_dow(1970, 1), 4);
    EXPECT_EQ(vui_dt_first_dow(2024, 1), 1);  // a Monday
    EXPECT_EQ(vui_dt_first_dow(2023, 10), 0);  // a Sunday
    EXPECT_EQ(vui_dt_to_epoch(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(vui_dt_to_epoch(2023, 11, 14, 22, 13, 20), k_now);
    // Before 1970 only the year's own months and days count.
    EXPECT_EQ(vui_dt_to_epoch(1969, 3, 2, 0, 0, 1), int64_t(31 + 28 + 1) * 86400 + 1);
    EXPECT_EQ(vui_dt_to_epoch(1968, 3, 1, 0, 0, 0), int64_t(31 + 29) * 86400);
    int y, mo, d, h, mi, s;
    EXPECT_EQ(vui_dt_from_epoch(k_now, &y, &mo, &d, &h, &mi, &s), 11);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20231114);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 221320);
}

// Every day from 1970 to 9999 (one in 7 to stay quick, with every first and last of a month)
// round-trips through the calendar and agrees with a year-by-year walk.
TEST(VuiTime, TimesFrom1970To9999RoundTrip) {
    int64_t walked = 0;
    for (int year = 1970; year <= 9999; year++) {
        for (int month = 1; month <= 12; month++) {
            const int n = vui_dt_days_in(year, month);
            for (int day = 1; day <= n; day++, walked++) {
                if (day != 1 && day != n && walked % 7 != 0) continue;
                const int64_t t = vui_dt_to_epoch(year, month, day, 13, 14, 15);
                ASSERT_EQ(t, walked * 86400 + 13 * 3600 + 14 * 60 + 15) << year << "-" << month << "-" << day;
                int y, mo, d, h, mi, s;
                vui_dt_from_epoch(t, &y, &mo, &d, &h, &mi, &s);
                ASSERT_EQ(y, year);
                ASSERT_EQ(mo, month);
                ASSERT_EQ(d, day);
                ASSERT_EQ(h * 10000 + mi * 100 + s, 131415);
            }
        }
    }
}

}  // namespace

}  // namespace vui_time_test
