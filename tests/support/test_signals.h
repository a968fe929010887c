// Synthetic audio for tests and benchmarks at 12000 samples per second. No shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// White Gaussian noise (seeded) through a Hann-windowed sinc band-pass of taps taps (odd), scaled
// to the given rms (full scale 1.0).
std::vector<float> test_band_noise(size_t n, double lo_hz, double hi_hz, double rms, uint32_t seed, int taps = 255);
