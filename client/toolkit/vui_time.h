// The toolkit's clock, and every time the operator reads: Unix seconds formatted in one of the styles below (UTC, the
// display zone through an installed callback, relative ages and deadlines, durations), the
// calendar sums the date picker uses and the clock box. Times come from the air, so every 64-bit
// value gives a text at once: before 1970 reads as 1970-01-01 00:00:00, past the four-digit years
// as 9999-12-31 23:59:59. No zone database and no locale are read here. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

// The toolkit's clock: the client's clock (which tests step), in ms and in seconds. Every timed
// thing of the toolkit (presses held, double clicks, scrolling, toasts, pop-lets) reads it.
int64_t vui_now_ms();
double vui_now_s();

// Styles of vui_format_epoch; any other number prints the value itself.
enum {
    VUI_T_DATE = 0,        // 2024-03-01 (UTC)
    VUI_T_TIME = 1,        // 10:20:30 (UTC)
    VUI_T_HM = 2,          // 10:20 (UTC)
    VUI_T_DATETIME = 3,    // 2024-03-01 10:20:30 (UTC)
    VUI_T_DATETIME_UTC = 4,// 2024-03-01 10:20:30 UTC
    VUI_T_MONTH_DAY = 5,   // Mar 1 (UTC)
    VUI_T_REL_EXACT = 6,   // "now", "1m 30s ago", "in 2d 3h"
    VUI_T_DURATION = 7,    // "1h 1m"
    VUI_T_REL_COARSE = 8,  // "<1m ago", "in 1y 1mo"
    VUI_T_LOCAL_TIME = 9,  // 10:20:30 CET (display zone; "Z" without one)
    VUI_T_LOCAL_DATETIME = 10
};

// The display zone: the offset in seconds to add to a Unix time for local display; writes the
// zone's abbreviation into name (size 16).
typedef int64_t (*vui_zone_fn)(int64_t t, char *name, size_t size);
void vui_time_zone_set(vui_zone_fn fn);
vui_zone_fn vui_time_zone();

// Formats t in a style; now below 1 means this computer's calendar clock. Returns the characters written;
// 0 (and an empty buffer when there is one) for a null buffer, a size of 0 or a failed format.
int vui_format_epoch(int64_t t, int style, int64_t now, char *buf, size_t size);
// A duration of |s| seconds: "2d 3h", "1h 1m", "1m 30s", "5s".
int vui_format_duration(int64_t s, char *buf, size_t size);

// Calendar sums (proleptic Gregorian; inputs are not checked beyond keeping the month in 1..12).
int vui_dt_days_in(int year, int month);
// Unix time of a date and time; a year before 1970 counts as 1970's days of the months and day.
int64_t vui_dt_to_epoch(int year, int month, int day, int hour, int minute, int second);
// Splits t (negative as 0, past 9999 as its last second); returns the month, also written.
int vui_dt_from_epoch(int64_t t, int *year, int *month, int *day, int *hour, int *minute, int *second);
// Weekday of the month's first day, 0 Sunday .. 6 Saturday.
int vui_dt_first_dow(int year, int month);
// The three-letter month name ("Jan".."Dec"; "" out of range).
const char *vui_dt_month_abbr(int month);

// A sunken box with t in a style centred in the body role (t below 1: the calendar's now).
void vui_clock(Rectangle r, int64_t t, int style);
