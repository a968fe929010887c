// Frequency calibration: how far a radio's dial is from the frequency it is really on, as a part
// that grows with the frequency (ppm) and a constant part. The rig thread keeps a copy and turns
// every wanted real frequency into the dial to set, and every dial it reads back into the real
// frequency. Pure functions, any thread.
#pragma once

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
