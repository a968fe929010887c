// A stretch of received audio for receiver tests and benchmarks (never part of a program the
// station runs): rendered bursts placed at given positions, carrier offsets and SNRs, through the
// channel simulator, in white noise of a fixed level. Seeded; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct scene_burst {
    const float *samples = nullptr;
    size_t count = 0;
    uint64_t at = 0;           // first sample's position in the scene
    double offset_hz = 0.0;    // carrier offset
    double snr_db = 20.0;      // burst power over the noise in 2500 Hz
};

struct scene_params {
    size_t length = 0;
    uint64_t seed = 1;
    bool noise = true;
    double noise_ref_power = 1e-3;  // a burst at 0 dB SNR has this power; the noise follows from it
};

// The scene; bursts that run past its end are cut there.
std::vector<float> burst_scene(const scene_params &p, const std::vector<scene_burst> &bursts);
