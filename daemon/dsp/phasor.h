// A unit phasor e^(i (a0 + k da)) stepped from sample to sample in double precision: the mixers'
// and correlators' alternative to a sine and cosine per sample (over 10^4 steps it stays within
// 1e-12 of the exact value, far below float resolution). Any thread; plain value type.
#pragma once
#include <cmath>

#include "daemon/dsp/fft.h"

struct dphasor {
    double re, im;    // current value
    double dre, dim;  // step e^(i da)
};

inline dphasor dphasor_make(double a0, double da) {
    return {std::cos(a0), std::sin(a0), std::cos(da), std::sin(da)};
}

// Moves the phasor on by one step.
inline void dphasor_step(dphasor *p) {
    const double r = p->re * p->dre - p->im * p->dim;
    p->im = p->re * p->dim + p->im * p->dre;
    p->re = r;
}

// The current value as a single-precision complex number.
inline cf32 dphasor_value(const dphasor &p) { return {float(p.re), float(p.im)}; }
