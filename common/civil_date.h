// The proleptic Gregorian calendar as a count of days from 1970-01-01, both ways, in 400-year eras
// (dates before 1970 and negative years work too). Shared by the client's clock and the daemon's
// time code decoding. Any thread.
#pragma once

#include <cstdint>

// Days from 1970-01-01 of a civil date (month 1..12, day 1..31).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
// Its inverse: the year, month (1..12) and day of a count of days from 1970-01-01.
void civil_from_days(int64_t days, int64_t *y, int64_t *m, int64_t *d);
