// How well one station was heard over the last 24 hours or 7 days: the plot record filled from
// the get_snr_history answer, and the plot's geometry (value axis, time ticks, gaps, summary).
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SNR_PLOT_POINTS = 1000 };

struct snr_point {
    int64_t ts_ms = 0;
    float snr_db = 0, lo_db = 0, hi_db = 0;
    int32_t readings = 0;
};
// The signal-plot dialog over the plot: open, and the span it asks for (a day or a week); a new
// request keeps it.
struct cs_snr_dialog {
    uint8_t open = 0;
    int32_t range_s = 86400;
};
struct cs_snr_plot {
    char callsign[16] = {};
    int32_t span_s = 0;
    int64_t from_ms = 0, to_ms = 0;
    int32_t total_readings = 0;
    int64_t bucket_ms = 0;  // 0: every point is one reading
    int32_t count = 0;
    snr_point points[SNR_PLOT_POINTS] = {};
    bool waiting = false, have = false, failed = false;
    cs_snr_dialog dialog;
};
struct snr_summary {
    int32_t readings = 0;
    float weakest = 0, strongest = 0, latest_snr = 0;
    int64_t latest_ts_ms = 0;
};

cs_snr_plot *snr_plot_create();
void snr_plot_destroy(cs_snr_plot *p);
// Registers the request's start ("sp_begin", handed the request's arguments) and its answer
// ("sp_parse"; a failure marks the plot failed).
bool snr_plot_register();
// Clears the plot for a new request.
void sp_begin(cs_snr_plot *p, const char *callsign, int32_t span_s);
// Applies an answer for the plot's callsign and span; false (nothing changed) for any other.
bool sp_parse(cs_snr_plot *p, const char *answer);
// The value axis in dB: at least 20 dB wide, in steps of 5 (10 above 40 dB of spread).
void sp_axis_y(const cs_snr_plot *p, float *low, float *high, float *step);
// The display zone's offset (s) at a UTC time (s).
typedef int64_t (*snr_zone_off)(int64_t utc_s);
// Time ticks at local multiples of the step (1, 4 or 24 hours by span); each tick's UTC ms and
// whether it is local midnight. The count (at most max).
int sp_ticks_x(int64_t from_ms, int64_t to_ms, int32_t span_s, snr_zone_off off, int64_t *ticks, bool *midnight,
               int max);
// Whether the line breaks before point i (the first, past the end, or a gap over span/16).
bool sp_gap_before(const cs_snr_plot *p, int i);
snr_summary sp_summary(const cs_snr_plot *p);
