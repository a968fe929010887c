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

void air_hub_analytic_block(std::vector<float> *history, const float *x, size_t n, float *in_phase, float *quad) {
    if (!history || !x || !in_phase || !quad || n == 0) return;
    if (history->size() != 2 * M) history->assign(2 * M, 0.0f);
    // w holds the history, then this block: output i is centred on w[i + M], M samples back.
    std::vector<float> w(*history);
    w.insert(w.end(), x, x + n);
    const std::array<float, M / 2> &h = taps();
    for (size_t i = 0; i < n; i++) {
        const size_t c = i + M;
        float q = 0.0f;  // the Hilbert transform at the centre: sum of h[k] (w[c - k] - w[c + k])
        for (size_t j = 0; j < M / 2; j++) {
            const size_t k = 2 * j + 1;
            q += h[j] * (w[c - k] - w[c + k]);
        }
        in_phase[i] = w[c];
        quad[i] = q;
    }
    history->assign(w.end() - long(2 * M), w.end());
}

void air_hub_shift_block(air_hub_shifter *s, float *x, size_t n) {
    if (!s || !x || n == 0) return;
    std::vector<float> in_phase(n), quad(n);
    air_hub_analytic_block(&s->history, x, n, in_phase.data(), quad.data());
    const double step = 2.0 * M_PI * s->hz / kSampleRate;
    for (size_t i = 0; i < n; i++) {
        x[i] = float(double(in_phase[i]) * std::cos(s->phase) - double(quad[i]) * std::sin(s->phase));
        s->phase += step;
        if (s->phase >= 2.0 * M_PI) s->phase -= 2.0 * M_PI;
        if (s->phase < 0.0) s->phase += 2.0 * M_PI;
    }
}
