#include "tools/air-hub/air_hub_fading.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kSampleRate = 12000.0;
// The gains are made at 50 per second: well above the poor channel's spread of 1 Hz.
constexpr double kGainRate = 50.0;
constexpr size_t kGainStep = 240;  // audio samples per gain sample
// The Doppler filter reaches 4 standard deviations of its impulse response on each side.
constexpr double kTapSpan = 4.0;

const air_hub_fading_profile kProfiles[] = {
    {.kind = AIR_HUB_FADING_GOOD, .name = "good", .delay_ms = 0.5, .spread_hz = 0.1},
    {.kind = AIR_HUB_FADING_MODERATE, .name = "moderate", .delay_ms = 1.0, .spread_hz = 0.5},
    {.kind = AIR_HUB_FADING_POOR, .name = "poor", .delay_ms = 2.0, .spread_hz = 1.0},
};

std::complex<double> white_sample(std::mt19937_64 &rng) {
    // Unit mean power: each part has variance 1/2.
    std::normal_distribution<double> g(0.0, std::sqrt(0.5));
    const double re = g(rng);
    return {re, g(rng)};
}

// The filter's output over the ring (oldest first), then one new input in place of the oldest.
std::complex<double> next_gain(air_hub_fader &f, air_hub_fading_path &p) {
    std::complex<double> acc = 0.0;
    const size_t n = p.white.size();
    for (size_t k = 0; k < n; k++) acc += f.taps[k] * p.white[(p.head + k) % n];
    p.white[p.head] = white_sample(f.rng);
    p.head = (p.head + 1) % n;
    return acc;
}

std::complex<double> gain_now(const air_hub_fading_path &p) {
    const double frac = double(p.step) / double(kGainStep);
    return p.from + (p.to - p.from) * frac;
}

}  // namespace

const air_hub_fading_profile *air_hub_fading_profile_of(int kind) {
    for (const air_hub_fading_profile &p : kProfiles)
        if (p.kind == kind) return &p;
    return nullptr;
}

bool air_hub_parse_fading(const char *text, int *kind) {
    if (!text || !kind) return false;
    if (std::strcmp(text, "none") == 0) {
        *kind = AIR_HUB_FADING_NONE;
        return true;
    }
    for (const air_hub_fading_profile &p : kProfiles)
        if (std::strcmp(text, p.name) == 0) {
            *kind = p.kind;
            return true;
        }
    return false;
}

void air_hub_fader_init(air_hub_fader *f, int kind, uint64_t seed) {
    if (!f) return;
    *f = air_hub_fader{};
    const air_hub_fading_profile *p = air_hub_fading_profile_of(kind);
    if (!p) return;
    f->kind = kind;
    f->delay = size_t(std::lround(p->delay_ms * 1e-3 * kSampleRate));
    f->rng.seed(seed);
    // A Gaussian power spectrum of standard deviation sigma = spread / 2 comes from white noise
    // through exp(-(2 pi sigma t)^2), whose own standard deviation in time is 1 / (2 sqrt2 pi sigma).
    const double sigma = p->spread_hz / 2.0;
    const double spread_t = 1.0 / (2.0 * std::sqrt(2.0) * M_PI * sigma);
    const long half = long(std::ceil(kTapSpan * spread_t * kGainRate));
    double energy = 0.0;
    for (long k = -half; k <= half; k++) {
        const double t = double(k) / kGainRate;
        const double a = 2.0 * M_PI * sigma * t;
        f->taps.push_back(std::exp(-a * a));
        energy += f->taps.back() * f->taps.back();
    }
    for (double &t : f->taps) t /= std::sqrt(energy);
    for (air_hub_fading_path &path : f->paths) {
        path.white.resize(f->taps.size());
        for (std::complex<double> &w : path.white) w = white_sample(f->rng);
        path.from = next_gain(*f, path);
        path.to = next_gain(*f, path);
    }
    f->old_i.assign(f->delay, 0.0f);
    f->old_q.assign(f->delay, 0.0f);
}

void air_hub_fader_gains(const air_hub_fader *f, std::complex<double> *g1, std::complex<double> *g2) {
    if (!f) return;
    const bool fades = f->kind != AIR_HUB_FADING_NONE;
    if (g1) *g1 = fades ? gain_now(f->paths[0]) : 1.0;
    if (g2) *g2 = fades ? gain_now(f->paths[1]) : 0.0;
}

void air_hub_fader_mix(air_hub_fader *f, const float *in_phase, const float *quad, size_t n, float gain,
                       float *out) {
    if (!f || !in_phase || !quad || !out) return;
    if (f->kind == AIR_HUB_FADING_NONE) {
        for (size_t i = 0; i < n; i++) out[i] += gain * in_phase[i];
        return;
    }
    // Each path carries half the power, so the two together keep the signal's mean power.
    const double share = std::sqrt(0.5) * double(gain);
    const size_t d = f->delay;
    for (size_t i = 0; i < n; i++) {
        const std::complex<double> g1 = gain_now(f->paths[0]), g2 = gain_now(f->paths[1]);
        const double late_i = i >= d ? in_phase[i - d] : f->old_i[i];
        const double late_q = i >= d ? quad[i - d] : f->old_q[i];
        // The real part of g times the analytic sample I + jQ.
        const double y = g1.real() * in_phase[i] - g1.imag() * quad[i] + g2.real() * late_i - g2.imag() * late_q;
        out[i] += float(share * y);
        for (air_hub_fading_path &p : f->paths)
            if (++p.step == kGainStep) {
                p.step = 0;
                p.from = p.to;
                p.to = next_gain(*f, p);
            }
    }
    // Keep the last d samples of the stream (from the old ones when the block is shorter than d).
    std::vector<float> keep_i(d), keep_q(d);
    for (size_t k = 0; k < d; k++) {
        const size_t back = d - k;  // samples before the block's end
        keep_i[k] = back <= n ? in_phase[n - back] : f->old_i[d - (back - n)];
        keep_q[k] = back <= n ? quad[n - back] : f->old_q[d - (back - n)];
    }
    f->old_i.swap(keep_i);
    f->old_q.swap(keep_q);
}
