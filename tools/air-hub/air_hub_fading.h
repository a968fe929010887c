// Watterson fading on the hub's audio air: a link from one node to another passes through two
// paths of equal mean power, the second delayed, each with its own complex Gaussian gain whose
// Doppler spectrum is Gaussian (the good, moderate and poor channels of HF modem testing). It works
// block after block on the analytic signal of the sender's audio (air_hub_analytic_block), so the
// faded audio lags by AIR_HUB_SHIFT_DELAY samples. Seeded: the same seed gives the same fading.
// One fader per link; the hub's thread owns it.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

enum air_hub_fading_kind : int {
    AIR_HUB_FADING_NONE = 0,
    AIR_HUB_FADING_GOOD = 1,      // 0.5 ms, 0.1 Hz
    AIR_HUB_FADING_MODERATE = 2,  // 1 ms, 0.5 Hz
    AIR_HUB_FADING_POOR = 3,      // 2 ms, 1 Hz
};

struct air_hub_fading_profile {
    int kind;
    const char *name;
    double delay_ms;   // the second path's delay
    double spread_hz;  // two-sigma width of each path's Doppler spectrum
};

// The profile of a kind, or null for AIR_HUB_FADING_NONE and unknown kinds.
const air_hub_fading_profile *air_hub_fading_profile_of(int kind);
// "none", "good", "moderate" or "poor"; false for anything else.
bool air_hub_parse_fading(const char *text, int *kind);

// One path's gain: white complex Gaussian samples at the gain rate through a Gaussian filter,
// interpolated linearly to the audio rate.
struct air_hub_fading_path {
    std::vector<std::complex<double>> white;  // ring of the filter's inputs
    size_t head = 0;                          // the oldest input in the ring
    std::complex<double> from, to;            // the gain samples around the current audio sample
    size_t step = 0;                          // audio samples since `from`
};

struct air_hub_fader {
    int kind = AIR_HUB_FADING_NONE;
    size_t delay = 0;  // the second path's delay in samples
    std::mt19937_64 rng;
    std::vector<double> taps;  // the Doppler filter, unit energy
    air_hub_fading_path paths[2];
    std::vector<float> old_i, old_q;  // the last `delay` analytic samples, for the second path
};

// A fader of that kind whose gains start from seed (AIR_HUB_FADING_NONE passes the signal through).
void air_hub_fader_init(air_hub_fader *f, int kind, uint64_t seed);
// Adds gain times the faded signal of the analytic block in_phase + j quad [0..n) into out[0..n);
// the gains move on by n samples whether the block is silent or not.
void air_hub_fader_mix(air_hub_fader *f, const float *in_phase, const float *quad, size_t n, float gain,
                       float *out);
// The two paths' gains at the next audio sample, for tests (the fader does not move).
void air_hub_fader_gains(const air_hub_fader *f, std::complex<double> *g1, std::complex<double> *g2);
