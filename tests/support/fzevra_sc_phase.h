// Carrier phase at the first slot sample of a received FZevra single-carrier burst, measured the
// way a receiver does at a found sync: for the decode tests and benchmarks (never in a program the
// station runs). Any thread; no state.
#pragma once
#include <cstddef>

#include "daemon/dsp/fft.h"

// rx: real audio whose sync starts at rx[0]; tpl: the sync template (sync_len samples, phase 0 at
// its first sample); carrier_hz and sample_rate of the burst. Reads the phase of each half of the
// sync against the template, takes their difference as the carrier offset and carries the late
// half's phase to the sample after the sync. Returns radians in [0, 2 pi).
float fzevra_sc_measured_slot_phase(const float *rx, const cf32 *tpl, size_t sync_len, double carrier_hz,
                                    double sample_rate);
