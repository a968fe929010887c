#include "tools/air-hub/air_hub_shift.h"

#include <array>
#include <cmath>

namespace {

constexpr double kSampleRate = 12000.0;
constexpr size_t M = AIR_HUB_SHIFT_DELAY;

// The Hilbert filter's taps for lags 1, 3, 5, ... M - 1 (the even ones are zero and the filter is
// odd): 2 / (pi k), Hamming-windowed so the band edge ripples stay below a few tenths of a dB.
const std::array<float, M / 2> &taps() {
    static const std::array<float, M / 2> t = [] {
        std::array<float, M / 2> out{};
        for (size_t j = 0; j < M / 2; j++) {
            const double k = double(2 * j + 1);
            const double window = 0.54 + 0.46 * std::cos(M_PI * k / double(M));
            out[j] = float(2.0 / (M_PI * k) * window);
        }
        return out;
    }();
    return t;
}

}  // namespace

void air_hub_shift_init(air_hub_shifter *s, double hz) {
    if (!s) return;
    s->hz = hz;
    s->phase = 0.0;
    s->history.assign(2 * M, 0.0f);
}

void air_hub_shift_block(air_hub_shifter *s, float *x, size_t n) {
    if (!s || !x || n == 0) return;
    if (s->history.size() != 2 * M) s->history.assign(2 * M, 0.0f);
    // w holds the history, then this block: output i is centred on w[i + M], M samples back.
    std::vector<float> w(s->history);
    w.insert(w.end(), x, x + n);
    const std::array<float, M / 2> &h = taps();
    const double step = 2.0 * M_PI * s->hz / kSampleRate;
    for (size_t i = 0; i < n; i++) {
        const size_t c = i + M;
        float quad = 0.0f;  // the Hilbert transform at the centre: sum of h[k] (w[c - k] - w[c + k])
        for (size_t j = 0; j < M / 2; j++) {
            const size_t k = 2 * j + 1;
            quad += h[j] * (w[c - k] - w[c + k]);
        }
        x[i] = float(double(w[c]) * std::cos(s->phase) - double(quad) * std::sin(s->phase));
        s->phase += step;
        if (s->phase >= 2.0 * M_PI) s->phase -= 2.0 * M_PI;
        if (s->phase < 0.0) s->phase += 2.0 * M_PI;
    }
    s->history.assign(w.end() - long(2 * M), w.end());
}
