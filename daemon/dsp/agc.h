// Automatic gain control for complex baseband (used by the modem chain's burst demodulation) and
// the symbol-timing helpers: the Gardner timing error and a linear fractional resampler. Records
// belong to the caller, one thread at a time; nothing is shared.
#pragma once
#include <cstddef>

#include "daemon/dsp/fft.h"

struct agc {
    float gain;    // starts at 1
    float target;  // wanted RMS magnitude
    float rate;    // 0.001
    float power;   // running mean of |x|^2, starts at 1
};

void agc_init(agc *g, float target);
// Scales the samples in place towards the target level; gain held within 0.01 .. 100.
void agc_process(agc *g, cf32 *samples, size_t count);

// (|current| - |previous|) * |middle|.
float timing_error_gardner(cf32 previous, cf32 middle, cf32 current);
// Linear interpolation at offset, offset + 1, .. while the position is below count - 1 and fewer
// than count outputs exist; returns the outputs written (0 for a missing argument or count 0).
size_t timing_resample(const cf32 *in, size_t count, cf32 *out, float offset);
