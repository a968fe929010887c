// Frequency calibration: how far a radio's dial is from the frequency it is really on, as a part
// that grows with the frequency (ppm) and a constant part. The rig thread keeps a copy and turns
// every wanted real frequency into the dial to set, and every dial it reads back into the real
// frequency. The WWV check fits it from measured carriers; the setting "freq_cal" stores it as one
// line of text. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct freq_cal {
    uint8_t on = 0;       // valid and in force
    double ppm = 0.0;     // the error that grows with frequency; positive: the radio is high
    double const_hz = 0.0;
    int64_t at = 0;       // when it was made (wall-clock ms)
    int32_t points = 0;   // measurements it was fitted from, 1 to 3
    double resid = 0.0;   // largest distance of a measurement from the fit (Hz)
};

// How many Hz the radio is above f when its dial shows f; 0 without a calibration in force.
double freq_cal_high_hz(const freq_cal *cal, double f);
// The dial that puts the radio on real_hz: real_hz x (1 + ppm/1e6) + const, rounded (halves away
// from zero); real_hz itself without a calibration in force, for 0, or when the result is not
// positive.
uint64_t freq_cal_dial_for(const freq_cal *cal, uint64_t real_hz);
// The real frequency of a dial reading, the inverse of freq_cal_dial_for, same conditions.
uint64_t freq_cal_real_of(const freq_cal *cal, uint64_t dial_hz);

// One measurement: how far the radio was above the carrier when set to it.
struct freq_cal_point {
    double carrier = 0.0;  // Hz
    double high = 0.0;     // Hz
};

// Limits a calibration must keep.
constexpr double FREQ_CAL_MAX_PPM = 10.0;
constexpr double FREQ_CAL_MAX_CONST_HZ = 100.0;

// Warning flags of freq_cal_warnings.
enum : int {
    FREQ_CAL_WARN_PPM = 1,       // |ppm| above the limit asked
    FREQ_CAL_WARN_CONST = 2,     // |const| of 10 Hz or more
    FREQ_CAL_WARN_CHANGED = 4,   // ppm moved by 1 or more from the one in force
    FREQ_CAL_WARN_RESID = 8,     // a point 3 Hz or more from the fit
};

// The point of a measured carrier error. When the dial was set by CAT with a calibration in
// force the radio was already corrected, so the correction the dial carried is added back: the
// whole-Hz dial written for dial_hz less dial_hz (up to half a Hz from the calibration's own error
// at the carrier, which is used when dial_hz is 0).
freq_cal_point freq_cal_point_of(const freq_cal *previous, bool cat, double carrier, uint64_t dial_hz,
                                 double measured_err_hz);
// Fits 1 to 3 points: one point or a span under 4 MHz gives a line through zero, a wider span a
// least-squares line. False (out cleared) for a bad count or point, or a fit outside the limits.
bool freq_cal_fit(const freq_cal_point *points, int count, int64_t at, freq_cal *out);
// One fresh point re-scales the ppm of the calibration in force (keeping its const), or makes a
// one-point calibration when none is. False when the result would be outside the limits.
bool freq_cal_refit_scale(const freq_cal *previous, const freq_cal_point &point, int64_t at, freq_cal *out);
// True when no calibration is in force, the carrier is not positive, or the point lies limit_ppm
// or more from the calibration.
bool freq_cal_moved(const freq_cal *cal, const freq_cal_point &point, double limit_ppm);
// Index of the largest value (the first on a tie); 0 for fewer than 2 values.
int freq_cal_best(const double *values, int count);
// FREQ_CAL_WARN_* flags of a new calibration against the one in force; 0 when the new one is off.
int freq_cal_warnings(const freq_cal *previous, const freq_cal *now, double ppm_limit);
// The setting text "ppm=... const=... at=... points=... resid=..."; empty when off. Truncated to
// size (always terminated when size > 0).
void freq_cal_format(const freq_cal *cal, char *buf, size_t size);
// Reads the setting text; false (out cleared) unless all five fields are there and within limits.
bool freq_cal_parse(const char *text, freq_cal *out);
