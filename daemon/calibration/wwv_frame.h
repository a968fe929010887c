// The WWV/WWVH time code: one minute's frame of 60 symbols (one a second on the 100 Hz
// subcarrier) decoded into date, time and flags and encoded back, the civil-time conversions the
// decoder uses, and the radio path delay from either transmitter. Pure functions, any thread.
#pragma once

#include <cstdint>

// One symbol a second: the pulse length tells it.
enum wwv_symbol : uint8_t {
    WWV_SYM_ZERO = 0,    // about 200 ms
    WWV_SYM_ONE = 1,     // about 500 ms
    WWV_SYM_MARKER = 2,  // about 800 ms
    WWV_SYM_NONE = 3,    // no pulse (second 0)
};

constexpr int WWV_FRAME_SECONDS = 60;

// The 31 seconds carrying year units, minute, hour, day of year and year tens.
extern const int WWV_TB[31];
// The 38 seconds that carry information.
extern const int WWV_USED_BITS[38];
// The position-marker seconds.
extern const int WWV_MARKERS[6];

struct wwv_frame_fields {
    uint8_t valid = 0;
    int markers = 0;        // of 6
    int out_of_range = 0;   // fields or BCD digits outside their range
    int undecided = 0;      // information seconds that are neither 0 nor 1
    int stray_ones = 0;     // 1s where none may be
    int year = 0;           // 2000 + BCD
    int day_of_year = 0, hour = 0, minute = 0;
    int ut1_tenths = 0;     // signed
    uint8_t bit55 = 0, bit2 = 0, bit3 = 0;
    int64_t unix_s = 0;     // start of the minute; valid frames only
};

// Decodes 60 symbols; valid needs all six markers, nothing out of range or undecided, no stray 1
// and second 0 neither a 1 nor a marker.
void wwv_decode_frame(const uint8_t symbols[WWV_FRAME_SECONDS], wwv_frame_fields *out);
// Encodes a minute; the year is taken modulo 100.
void wwv_encode_frame(int year, int day_of_year, int hour, int minute, int ut1_tenths, int bit55, int bit2,
                      int bit3, uint8_t symbols[WWV_FRAME_SECONDS]);

// Unix seconds of a civil time (proleptic Gregorian); the day of year is not checked (day 366 of
// a common year is 1 January of the next).
int64_t wwv_unix_of(int year, int day_of_year, int hour, int minute, int second);
// Civil fields of Unix seconds (negative times too); day of year counts from 1.
void civil_of_unix(int64_t unix_s, int *year, int *day_of_year, int *hour, int *minute);

enum wwv_station : int { WWV_STATION_NONE = 0, WWV_STATION_WWV = 1, WWV_STATION_WWVH = 2 };

struct wwv_path {
    double distance_km = 0.0;
    int hops = 0;
    double nominal_ms = 0.0;   // n hops off a 300 km layer
    double shortest_ms = 0.0;  // the smaller of nominal and n hops at 250 km
    double longest_ms = 0.0;   // the larger of nominal and n + 1 hops at 350 km
};

// The sky-wave delay from a transmitter to a station; false for an unknown station.
bool wwv_path_delay(double lat_deg, double lon_deg, int station, wwv_path *out);
