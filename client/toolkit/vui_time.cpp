/*
 * Turns Unix seconds into text and calendar fields, and calendar fields back into Unix seconds.
 * Formatting takes one of two paths: ages and durations work on a count of seconds, while dates
 * and times go through the optional zone offset and then vui_dt_from_epoch, which clamps to the
 * years 1970 to 9999. The subtraction for ages and the zone addition saturate, so extreme inputs
 * still give a text. The one piece of shared state is the installed zone callback, which the two
 * local styles call.
 */
#include "client/toolkit/vui_time.h"

#include <cstdio>
#include <cstring>

#include "client/core/client_clock.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "common/civil_date.h"
#include "common/platform.h"

namespace {

// While this is null the local styles show UTC marked "Z".
vui_zone_fn g_zone_fn = nullptr;

const char *const k_month_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has its common-year length here; vui_dt_days_in puts in 29 for a leap year.
const int k_mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 9999-12-31 23:59:59: the last second a four-digit year shows.
constexpr int64_t k_last_second = 253402300799LL;

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int clamp_month(int m) { return m < 1 ? 1 : m > 12 ? 12 : m; }

// Stops at the int64_t limits instead of overflowing. A sum can overflow only when both operands
// have the same sign, so the sign of b tells which limit was passed.
int64_t add_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// A difference overflows upwards only when b is negative: 5 minus INT64_MIN gives INT64_MAX.
int64_t sub_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Negating in unsigned arithmetic keeps INT64_MIN defined: it gives 2^63, which int64_t cannot
// hold.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// snprintf's answer as a count of characters written (0 and empty on an error).
int written(int n, char *buf, size_t size) {
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // snprintf returns the length the whole text needed, so a cut text must be counted by the
    // buffer: "10:20:30" into 6 bytes returns 8 and counts as 5.
    return size_t(n) >= size ? int(size) - 1 : n;
}

// Shows the two largest units, rounded down, and drops the rest: 90061 s is 1 day, 1 hour, 1
// minute and 1 second and reads "1d 1h".
int duration_text(uint64_t s, char *buf, size_t size) {
    int n;
    if (s >= 86400) n = std::snprintf(buf, size, "%llud %lluh", (unsigned long long)(s / 86400), (unsigned long long)(s % 86400 / 3600));
    else if (s >= 3600) n = std::snprintf(buf, size, "%lluh %llum", (unsigned long long)(s / 3600), (unsigned long long)(s % 3600 / 60));
    else if (s >= 60) n = std::snprintf(buf, size, "%llum %llus", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
    else n = std::snprintf(buf, size, "%llus", (unsigned long long)s);
    return written(n, buf, size);
}

// The short age of the coarse style, with months of 30 days and years of 360.
int coarse_text(uint64_t s, char *buf, size_t size) {
    using ull = unsigned long long;
    // 400 days are 34560000 s: one 360-day year leaves 3456000 s, which holds one 30-day month, so
    // the text is "1y 1mo". Twelve such months make exactly one such year, so the month part stays
    // in 0..11.
    int n;
    if (s < 60) n = std::snprintf(buf, size, "<1m");
    else if (s < 3600) n = std::snprintf(buf, size, "%llum", ull(s / 60));
    else if (s < 86400) n = std::snprintf(buf, size, "%lluh %llum", ull(s / 3600), ull(s % 3600 / 60));
    else if (s < 2592000) n = std::snprintf(buf, size, "%llud %lluh", ull(s / 86400), ull(s % 86400 / 3600));
    else if (s < 31104000) n = std::snprintf(buf, size, "%llumo %llud", ull(s / 2592000), ull(s % 2592000 / 86400));
    else n = std::snprintf(buf, size, "%lluy %llumo", ull(s / 31104000), ull(s % 31104000 / 2592000));
    return written(n, buf, size);
}

// d is the target minus now, so a negative d lies in the past and 0 counts as ahead. The exact
// style says "now" up to 9 s either way; the coarse style has no "now" and gives "in <1m" for 0.
int relative(int64_t d, bool coarse, char *buf, size_t size) {
    if (!coarse && magnitude(d) < 10) return written(std::snprintf(buf, size, "now"), buf, size);
    char piece[64];
    if (coarse) coarse_text(magnitude(d), piece, sizeof piece);
    else duration_text(magnitude(d), piece, sizeof piece);
    return written(d < 0 ? std::snprintf(buf, size, "%s ago", piece) : std::snprintf(buf, size, "in %s", piece), buf,
                   size);
}

}  // namespace

int64_t vui_now_ms() { return zevra_link_now_ms(); }

double vui_now_s() { return double(zevra_link_now_ms()) / 1000.0; }

void vui_time_zone_set(vui_zone_fn fn) { g_zone_fn = fn; }
vui_zone_fn vui_time_zone() { return g_zone_fn; }

int vui_dt_days_in(int year, int month) {
    month = clamp_month(month);
    return month == 2 && leap(year) ? 29 : k_mdays[month - 1];
}

const char *vui_dt_month_abbr(int month) { return month >= 1 && month <= 12 ? k_month_abbr[month - 1] : ""; }

// 2024-03-01 10:20:30 gives 19723 days to the start of 2024, 60 for January and February and 0 for
// the day, so 19783 * 86400 + 37230 = 1709288430. A day or hour past its range simply carries
// over: January 32 is February 1.
int64_t vui_dt_to_epoch(int year, int month, int day, int hour, int minute, int second) {
    month = clamp_month(month);
    // The days of the whole years from 1970 (none before it), then the year's own months.
    const int64_t years = year > 1970 ? days_from_civil(year, 1, 1) : 0;
    const int64_t months = days_from_civil(year, month, 1) - days_from_civil(year, 1, 1);
    const int64_t days = years + months + int64_t(day) - 1;
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

int vui_dt_from_epoch(int64_t t, int *year, int *month, int *day, int *hour, int *minute, int *second) {
    // Both clamps come before the split: with t never negative, plain / and % give the right day
    // and second of day, and the year fits four digits.
    if (t < 0) t = 0;
    if (t > k_last_second) t = k_last_second;
    int64_t y, m, d;
    civil_from_days(t / 86400, &y, &m, &d);
    const int64_t sod = t % 86400;
    if (year) *year = int(y);
    if (month) *month = int(m);
    if (day) *day = int(d);
    if (hour) *hour = int(sod / 3600);
    if (minute) *minute = int(sod % 3600 / 60);
    if (second) *second = int(sod % 60);
    return int(m);
}

// Day 0, 1970-01-01, was a Thursday, hence the 4. March 2024 starts on day 19783, and 19787 % 7 is
// 5, a Friday.
int vui_dt_first_dow(int year, int month) {
    const int64_t days = vui_dt_to_epoch(year, month, 1, 0, 0, 0) / 86400;
    return int(((days + 4) % 7 + 7) % 7);
}

int vui_format_duration(int64_t s, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    return duration_text(magnitude(s), buf, size);
}

int vui_format_epoch(int64_t t, int style, int64_t now, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    // The link clock counts from an arbitrary start; ages of Unix times need the calendar clock.
    if (now < 1) now = int64_t(platform_wall_ms() / 1000);
    // The first switch finishes the styles that need no calendar fields, and numbers that are no
    // style; the calendar styles break out to be split below.
    switch (style) {
    case VUI_T_REL_EXACT: return relative(sub_sat(t, now), false, buf, size);
    case VUI_T_REL_COARSE: return relative(sub_sat(t, now), true, buf, size);
    case VUI_T_DURATION: return duration_text(magnitude(t), buf, size);
    case VUI_T_DATE:
    case VUI_T_TIME:
    case VUI_T_HM:
    case VUI_T_DATETIME:
    case VUI_T_DATETIME_UTC:
    case VUI_T_MONTH_DAY:
    case VUI_T_LOCAL_TIME:
    case VUI_T_LOCAL_DATETIME: break;
    default: return written(std::snprintf(buf, size, "%lld", (long long)t), buf, size);
    }
    char zone[16] = "Z";
    if (style == VUI_T_LOCAL_TIME || style == VUI_T_LOCAL_DATETIME) {
        if (g_zone_fn) {
            // The name starts empty, so a callback that writes none leaves no stale "Z", and the
            // last byte is ended in case it filled the whole array. The shifted time is clamped
            // afterwards by vui_dt_from_epoch.
            zone[0] = '\0';
            t = add_sat(t, g_zone_fn(t, zone, sizeof zone));
            zone[sizeof zone - 1] = '\0';
        }
    }
    int y, mo, d, h, mi, s;
    vui_dt_from_epoch(t, &y, &mo, &d, &h, &mi, &s);
    int n = 0;
    switch (style) {
    case VUI_T_DATE: n = std::snprintf(buf, size, "%04d-%02d-%02d", y, mo, d); break;
    case VUI_T_TIME: n = std::snprintf(buf, size, "%02d:%02d:%02d", h, mi, s); break;
    case VUI_T_HM: n = std::snprintf(buf, size, "%02d:%02d", h, mi); break;
    case VUI_T_DATETIME: n = std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s); break;
    case VUI_T_DATETIME_UTC:
        n = std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, mo, d, h, mi, s);
        break;
    case VUI_T_MONTH_DAY: n = std::snprintf(buf, size, "%s %d", vui_dt_month_abbr(mo), d); break;
    case VUI_T_LOCAL_TIME: n = std::snprintf(buf, size, "%02d:%02d:%02d %s", h, mi, s, zone); break;
    default: n = std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d %s", y, mo, d, h, mi, s, zone); break;
    }
    return written(n, buf, size);
}

void vui_clock(Rectangle r, int64_t t, int style) {
    // No time: the calendar's now, as the formatter takes it (the link's clock counts from start-up).
    if (t < 1) t = int64_t(platform_wall_ms() / 1000);
    char buf[64];
    // A now of 0 makes the formatter measure the relative styles against the calendar clock.
    vui_format_epoch(t, style, 0, buf, sizeof buf);
    vs_draw_sunken_bevel(r);
    const int w = vs_text_w_r(buf, VS_BODY);
    vs_text_r(buf, int(r.x + (r.width - float(w)) / 2), int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2),
              VS_BODY, vs_rgb(vs_theme_cur()->text));
}
