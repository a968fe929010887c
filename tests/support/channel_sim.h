// HF channel simulator shared by tests, benchmarks and the chansim tool (never part of a program
// the station runs): additive white Gaussian noise at an SNR in a 2500 Hz reference bandwidth,
// carrier offset and phase, timing offset, sample-clock error, and two-path Watterson fading with
// Gaussian Doppler spectra. Real 12000 Hz audio in, real audio out. Seeded: the same parameters
// and input give the same output. Any thread; no shared state.
#pragma once
#include <cstddef>
#include <cstdint>

enum chansim_fading : int {
    CHANSIM_FLAT = 0,      // no fading
    CHANSIM_GOOD = 1,      // 0.5 ms, 0.1 Hz
    CHANSIM_MODERATE = 2,  // 1 ms, 0.5 Hz
    CHANSIM_POOR = 3,      // 2 ms, 1 Hz
    CHANSIM_CUSTOM = 4,    // path_delay_ms and doppler_spread_hz below
};

struct chansim_params {
    uint64_t seed = 1;
    double sample_rate = 12000.0;
    bool noise = true;            // false: no noise at all
    double snr_db = 0.0;          // signal power over the burst / noise power in 2500 Hz
    double freq_offset_hz = 0.0;  // carrier offset
    double phase_rad = 0.0;       // carrier phase added
    double delay_samples = 0.0;   // timing offset (>= 0, may be fractional): the input starts here
    double clock_ppm = 0.0;       // receiver sample clock fast by this many parts per million
    int fading = CHANSIM_FLAT;
    double path_delay_ms = 0.0;      // CHANSIM_CUSTOM only
    double doppler_spread_hz = 0.0;  // two-sigma width of the Gaussian Doppler spectrum (CUSTOM)
    size_t burst_begin = 0;          // signal power is measured over input [begin, end);
    size_t burst_end = 0;            // end 0: from the first to the last non-zero input sample
    double signal_power = 0.0;       // > 0: the SNR's signal power instead of the burst's (noise
                                     // alone at a burst's level from a silent input)
    size_t tail_samples = 240;       // noise after the delayed, stretched input
};

// Path delay (ms) and Doppler spread (Hz) of a fading kind; false for CHANSIM_FLAT or an unknown kind.
bool chansim_fading_profile(int fading, double *delay_ms, double *spread_hz);
// Output samples chansim_apply writes for n input samples; 0 when the parameters are not usable
// (negative, non-finite or huge delay, |ppm| of 1e5 or more, a tail or input beyond 1e9 samples).
size_t chansim_output_len(const chansim_params *p, size_t n);
// Passes in[n] through the channel into out; returns the samples written, or 0 when the capacity
// is below chansim_output_len, an argument is missing or the parameters are not usable (also a
// sample rate outside (0, 1e7] Hz, a custom path delay or Doppler spread outside 0..1000, or a
// negative or non-finite signal power).
size_t chansim_apply(const chansim_params *p, const float *in, size_t n, float *out, size_t capacity);
// Mean square of in[begin, end) (the burst-power rule used for the SNR), 0 for an empty span.
double chansim_burst_power(const float *in, size_t n, size_t begin, size_t end);
