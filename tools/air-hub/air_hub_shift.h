// A radio off frequency on the hub's audio air: a streaming single-sideband shift of 12000 Hz
// audio by a few hertz, block after block, as a receiver or transmitter tuned that far off moves
// every tone of the passband. The analytic signal comes from a windowed Hilbert filter, so the
// output lags the input by AIR_HUB_SHIFT_DELAY samples and holds from about 150 Hz up. One
// shifter per stream; the hub's thread owns it.
#pragma once

#include <cstddef>
#include <vector>

constexpr size_t AIR_HUB_SHIFT_DELAY = 96;  // samples: half the Hilbert filter's span

struct air_hub_shifter {
    double hz = 0.0;             // the shift; 0 passes the audio through delayed
    double phase = 0.0;          // radians, kept in [0, 2 pi)
    std::vector<float> history;  // the last 2 * AIR_HUB_SHIFT_DELAY input samples
};

// Clears the history; the shift starts at hz.
void air_hub_shift_init(air_hub_shifter *s, double hz);
// Shifts x[0..n) in place by s->hz (changing s->hz between blocks keeps the stream continuous).
void air_hub_shift_block(air_hub_shifter *s, float *x, size_t n);
// The analytic signal of a stream, block after block: in_phase[i] + j quad[i] is the analytic
// signal of x, AIR_HUB_SHIFT_DELAY samples back. history holds the last 2 * AIR_HUB_SHIFT_DELAY
// inputs (sized on first use; the caller owns it). Also the fading paths' input.
void air_hub_analytic_block(std::vector<float> *history, const float *x, size_t n, float *in_phase, float *quad);
