/*
 * Converts between dial and real frequency with a linear error model, passing the input through
 * unchanged when no usable result exists.
 */
#include "daemon/calibration/freq_cal.h"

#include <cmath>

namespace {

bool in_force(const freq_cal *cal) { return cal && cal->on; }

// Rounded to whole Hz (halves away from zero); 0 when not positive or not finite.
uint64_t whole_hz(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    // The upper bound stays under 2^64 (about 1.845e19), beyond which the cast would be undefined.
    return r >= 1.0 && r < 1.8e19 ? uint64_t(r) : 0;
}

}  // namespace

double freq_cal_high_hz(const freq_cal *cal, double f) {
    // With ppm 2 and const_hz 5, f = 14000000 gives 28 + 5 = 33 Hz.
    return in_force(cal) ? cal->const_hz + f * cal->ppm * 1e-6 : 0.0;
}

uint64_t freq_cal_dial_for(const freq_cal *cal, uint64_t real_hz) {
    if (!in_force(cal) || real_hz == 0) return real_hz;
    const uint64_t dial = whole_hz((1.0 + cal->ppm * 1e-6) * double(real_hz) + cal->const_hz);
    return dial ? dial : real_hz;
}

uint64_t freq_cal_real_of(const freq_cal *cal, uint64_t dial_hz) {
    if (!in_force(cal) || dial_hz == 0) return dial_hz;
    const uint64_t real = whole_hz((double(dial_hz) - cal->const_hz) / (1.0 + cal->ppm * 1e-6));
    return real ? real : dial_hz;
}
