// Synthetic audio for tests and benchmarks.
#include "tests/support/test_signals.h"

#include <cmath>
#include <random>

// The noise runs through a finite impulse response filter built here, and the result is scaled by
// its own measured level, so the band limits and the gain don't affect the final rms.
std::vector<float> test_band_noise(size_t n, double lo_hz, double hi_hz, double rms, uint32_t seed, int taps) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kRate = 12000.0;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    const int mid = taps / 2;
    std::vector<double> h(static_cast<size_t>(taps));
    for (int i = 0; i < taps; i++) {
        const double t = i - mid;
        auto low_pass = [t](double fc) {
            // At t = 0 the sine quotient is 0/0, so its limit is used instead.
            return t == 0 ? 2.0 * fc / kRate : std::sin(2.0 * kPi * fc / kRate * t) / (kPi * t);
        };
        // Subtracting two low-passes leaves the band between them. With 255 taps the window is 0
        // at both ends and 1 at tap 127.
        h[static_cast<size_t>(i)] = (low_pass(hi_hz) - low_pass(lo_hz)) * (0.5 - 0.5 * std::cos(2.0 * kPi * i / (taps - 1)));
    }
    // The extra taps samples give even the last output a full filter span, so the signal has no
    // fade at either end.
    std::vector<double> white(n + static_cast<size_t>(taps));
    for (double &v : white) v = g(rng);
    std::vector<double> y(n);
    double energy = 0.0;
    for (size_t i = 0; i < n; i++) {
        double acc = 0.0;
        for (int k = 0; k < taps; k++) acc += h[static_cast<size_t>(k)] * white[i + static_cast<size_t>(k)];
        y[i] = acc;
        energy += acc * acc;
    }
    // Silence, or n = 0, gives scale 0 instead of a division by zero.
    const double scale = energy > 0.0 ? rms / std::sqrt(energy / static_cast<double>(n)) : 0.0;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<float>(y[i] * scale);
    return out;
}
