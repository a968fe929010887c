#include "tests/support/channel_sim.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using cd = std::complex<double>;

size_t pow2_at_least(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// In-place iterative radix-2 FFT in double precision (the simulator's own, independent of the
// daemon's transform under test).
void fft(std::vector<cd> &a, bool inverse) {
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = 2 * M_PI / (double)len * (inverse ? 1 : -1);
        cd wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            cd w(1);
            for (size_t j = 0; j < len / 2; j++) {
                if ((j & 63) == 0) w = cd(std::cos(ang * (double)j), std::sin(ang * (double)j));
                cd u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    if (inverse)
        for (auto &v : a) v /= (double)n;
}

// Analytic signal of a real signal (negative frequencies removed, positive doubled).
std::vector<cd> analytic(const float *x, size_t n) {
    size_t N = pow2_at_least(2 * n + 2);
    std::vector<cd> a(N);
    for (size_t i = 0; i < n; i++) a[i] = x[i];
    fft(a, false);
    for (size_t k = 1; k < N / 2; k++) a[k] *= 2.0;
    for (size_t k = N / 2 + 1; k < N; k++) a[k] = 0.0;
    fft(a, true);
    a.resize(n);
    return a;
}

// One fading path gain at the audio rate: complex Gaussian with a Gaussian Doppler spectrum of
// two-sigma width spread_hz, unit mean power, made at 50 Hz and interpolated linearly.
std::vector<cd> fading_gain(std::mt19937_64 &rng, double spread_hz, size_t n, double fs) {
    const double fg = 50.0;
    const size_t N = 8192;  // 164 s at 50 Hz: 0.006 Hz resolution
    double sigma = spread_hz / 2.0;
    std::normal_distribution<double> g(0.0, std::sqrt(0.5));
    std::vector<cd> spec(N);
    double total = 0;
    for (size_t k = 0; k < N; k++) {
        double f = (k < N / 2 ? (double)k : (double)k - (double)N) * fg / (double)N;
        double s = std::exp(-f * f / (2 * sigma * sigma));
        total += s;
        spec[k] = cd(g(rng), g(rng)) * std::sqrt(s);
    }
    fft(spec, true);
    double scale = (double)N / std::sqrt(total);
    size_t need = (size_t)((double)n / fs * fg) + 3;
    if (need > N) need = N;  // longer inputs repeat the process
    // Random start inside the process so that runs do not all begin alike.
    std::uniform_int_distribution<size_t> pick(0, N - 1);
    size_t start = pick(rng);
    std::vector<cd> out(n);
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / fs * fg;
        size_t k = (size_t)t;
        double fr = t - (double)k;
        cd a = spec[(start + k) % N], b = spec[(start + k + 1) % N];
        out[i] = (a * (1 - fr) + b * fr) * scale;
    }
    return out;
}

// Windowed-sinc interpolation of a complex signal at fractional position t.
cd interp(const std::vector<cd> &a, double t) {
    const int half = 8;
    long base = (long)std::floor(t);
    double fr = t - (double)base;
    cd acc = 0;
    for (int k = -half + 1; k <= half; k++) {
        long idx = base + k;
        if (idx < 0 || idx >= (long)a.size()) continue;
        double d = (double)k - fr;
        double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(M_PI * d) / (M_PI * d);
        double win = 0.5 * (1 + std::cos(M_PI * d / half));
        acc += a[(size_t)idx] * (sinc * win);
    }
    return acc;
}

}  // namespace

bool chansim_fading_profile(int fading, double *delay_ms, double *spread_hz) {
    double d, s;
    switch (fading) {
        case CHANSIM_GOOD:
            d = 0.5, s = 0.1;
            break;
        case CHANSIM_MODERATE:
            d = 1.0, s = 0.5;
            break;
        case CHANSIM_POOR:
            d = 2.0, s = 1.0;
            break;
        default:
            return false;
    }
    if (delay_ms) *delay_ms = d;
    if (spread_hz) *spread_hz = s;
    return true;
}

double chansim_burst_power(const float *in, size_t n, size_t begin, size_t end) {
    if (!in) return 0;
    if (end > n) end = n;
    if (begin >= end) return 0;
    double s = 0;
    for (size_t i = begin; i < end; i++) s += (double)in[i] * in[i];
    return s / (double)(end - begin);
}

// Delays, clock errors and tails beyond these are refused (0 samples) rather than turned into
// an absurd or undefined output length.
constexpr double kMaxDelaySamples = 1e9;
constexpr double kMaxClockPpm = 1e5;
constexpr size_t kMaxTailSamples = 1000000000;

size_t chansim_output_len(const chansim_params *p, size_t n) {
    if (!p || n == 0 || !(p->delay_samples >= 0 && p->delay_samples <= kMaxDelaySamples) ||
        !(std::fabs(p->clock_ppm) < kMaxClockPpm) || p->tail_samples > kMaxTailSamples || n > kMaxTailSamples)
        return 0;
    double stretch = (double)n * std::fabs(p->clock_ppm) * 1e-6;
    return n + (size_t)std::ceil(p->delay_samples > 0 ? p->delay_samples : 0) + (size_t)std::ceil(stretch) +
           p->tail_samples;
}

size_t chansim_apply(const chansim_params *p, const float *in, size_t n, float *out, size_t capacity) {
    if (!p || !in || !out || n == 0 || !(p->sample_rate > 0 && p->sample_rate <= 1e7)) return 0;
    if (p->fading == CHANSIM_CUSTOM && !(p->path_delay_ms >= 0 && p->path_delay_ms <= 1000 &&
                                         p->doppler_spread_hz >= 0 && p->doppler_spread_hz <= 1000))
        return 0;
    if (!(p->signal_power >= 0 && std::isfinite(p->signal_power))) return 0;
    size_t m = chansim_output_len(p, n);
    if (m == 0 || capacity < m) return 0;
    const double fs = p->sample_rate;
    std::mt19937_64 rng(p->seed);

    // Signal power over the burst, before the channel.
    size_t b0 = p->burst_begin, b1 = p->burst_end;
    if (b1 == 0) {
        b0 = n, b1 = 0;
        for (size_t i = 0; i < n; i++)
            if (in[i] != 0.0f) {
                if (b0 == n) b0 = i;
                b1 = i + 1;
            }
    }
    double ps = p->signal_power > 0 ? p->signal_power : chansim_burst_power(in, n, b0, b1);

    // A silent input stays silent through the channel whatever its fading, offset and timing:
    // only the noise is made (the fading's gains are still drawn first, so the noise is the same
    // as it would be). Noise alone for a long scene then costs no transform of its silence.
    const bool silent = std::all_of(in, in + n, [](float v) { return v == 0.0f; });
    std::vector<cd> a = silent ? std::vector<cd>() : analytic(in, n);
    // Fading: two paths of equal mean power, the second delayed.
    double delay_ms = p->path_delay_ms, spread = p->doppler_spread_hz;
    bool fade = p->fading == CHANSIM_CUSTOM ? spread > 0 || delay_ms > 0
                                            : chansim_fading_profile(p->fading, &delay_ms, &spread);
    if (fade) {
        size_t dl = (size_t)std::lround(delay_ms * 1e-3 * fs);
        std::vector<cd> g1, g2;
        if (spread > 0) {
            g1 = fading_gain(rng, spread, n + dl, fs);
            g2 = fading_gain(rng, spread, n + dl, fs);
        } else if (!silent) {
            g1.assign(n + dl, cd(1.0));
            g2.assign(n + dl, cd(1.0));
        }
        std::vector<cd> y(silent ? 0 : n + dl);
        const double h = std::sqrt(0.5);
        for (size_t i = 0; i < y.size(); i++) {
            cd first = i < n ? a[i] : cd(0);
            cd second = i >= dl && i - dl < n ? a[i - dl] : cd(0);
            y[i] = h * (g1[i] * first + g2[i] * second);
        }
        a.swap(y);
    }
    // Carrier offset and phase.
    for (size_t i = 0; i < a.size(); i++) {
        double ph = 2 * M_PI * p->freq_offset_hz * (double)i / fs + p->phase_rad;
        a[i] *= cd(std::cos(ph), std::sin(ph));
    }
    // Timing offset and sample clock: output sample j reads the channel at (j - delay) * (1 + ppm).
    double ratio = 1.0 + p->clock_ppm * 1e-6;
    bool integer_shift = p->clock_ppm == 0.0 && p->delay_samples == std::floor(p->delay_samples);
    for (size_t j = 0; j < m; j++) {
        double t = ((double)j - p->delay_samples) * ratio;
        double v;
        if (integer_shift) {
            long idx = (long)j - (long)p->delay_samples;
            v = idx >= 0 && (size_t)idx < a.size() ? a[(size_t)idx].real() : 0.0;
        } else {
            v = t < -8 || t > (double)a.size() + 8 ? 0.0 : interp(a, t).real();
        }
        out[j] = (float)v;
    }
    // Noise: real white Gaussian; its power in 2500 Hz is sigma^2 * 2500 / (fs / 2).
    if (p->noise && ps > 0 && std::isfinite(p->snr_db)) {
        double sigma2 = ps / std::pow(10.0, p->snr_db / 10.0) * (fs / 2.0) / 2500.0;
        std::normal_distribution<double> g(0.0, std::sqrt(sigma2));
        for (size_t j = 0; j < m; j++) out[j] = (float)(out[j] + g(rng));
    }
    return m;
}
