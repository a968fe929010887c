// Gain control and symbol timing (see agc.h).
#include "daemon/dsp/agc.h"

#include <cmath>

namespace {

constexpr float AGC_RATE = 0.001f;
constexpr float POWER_KEEP = 0.999f;   // running mean of |x|^2 over about 1000 samples
constexpr float POWER_FLOOR = 1e-12f;  // below this the gain is left alone
constexpr float GAIN_MIN = 0.01f;
constexpr float GAIN_MAX = 100.0f;

float magnitude(cf32 x) { return std::sqrt(cf32_norm(x)); }

}  // namespace

void agc_init(agc *g, float target) {
    if (g != nullptr) *g = {.gain = 1.0f, .target = target, .rate = AGC_RATE, .power = 1.0f};
}

void agc_process(agc *g, cf32 *samples, size_t count) {
    if (g == nullptr || samples == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        cf32 &x = samples[i];
        g->power = POWER_KEEP * g->power + (1.0f - POWER_KEEP) * cf32_norm(x);
        if (g->power > POWER_FLOOR) g->gain += (g->target / std::sqrt(g->power) - g->gain) * g->rate;
        g->gain = g->gain < GAIN_MIN ? GAIN_MIN : g->gain > GAIN_MAX ? GAIN_MAX : g->gain;
        x = {g->gain * x.re, g->gain * x.im};
    }
}

float timing_error_gardner(cf32 previous, cf32 middle, cf32 current) {
    return (magnitude(current) - magnitude(previous)) * magnitude(middle);
}

size_t timing_resample(const cf32 *in, size_t count, cf32 *out, float offset) {
    if (in == nullptr || out == nullptr || count == 0 || !(offset >= 0.0f)) return 0;
    size_t written = 0;
    for (double p = offset; p < (double)(count - 1) && written < count; p += 1.0) {
        const size_t i = (size_t)p;
        const float t = (float)(p - (double)i);
        out[written++] = {in[i].re * (1.0f - t) + in[i + 1].re * t, in[i].im * (1.0f - t) + in[i + 1].im * t};
    }
    return written;
}
