// Cleaners of announce spans: the carrier canceller removes the steady carriers the lane-health
// tracker found, the impulse blanker zeroes short clicks. Both work in place on the audio thread.
#include <algorithm>
#include <cmath>
#include <complex>

#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr size_t k_cancel_min = 512;
constexpr int k_refine_passes = 2;
constexpr size_t k_renorm_every = 1024;  // keeps the rotating oscillator on the unit circle

constexpr size_t k_blank_min = 192;
constexpr float k_blank_sigmas = 6.0f;
constexpr size_t k_blank_join = 24;   // loud samples this close belong to one impulse
constexpr size_t k_blank_longest = 48;
constexpr size_t k_blank_pad = 8;     // samples zeroed on each side of an impulse
constexpr size_t k_quiet_span = 96;   // quiet test on each side
constexpr size_t k_quiet_min = 24;
constexpr float k_quiet_ratio = 2.0f;

using cd = std::complex<double>;

// Walks e^(-j w t) for t = from .. to - 1, calling fn(t, oscillator).
template <typename Fn>
void rotate(double w, size_t from, size_t to, Fn fn) {
    const cd step = std::polar(1.0, -w);
    cd osc = std::polar(1.0, -w * double(from));
    for (size_t t = from; t < to; t++) {
        fn(t, osc);
        osc *= step;
        if ((t - from + 1) % k_renorm_every == 0) osc /= std::abs(osc);
    }
}

double refine_omega(const float *x, size_t n, double w, double fs) {
    for (int pass = 0; pass < k_refine_passes; pass++) {
        cd a(0.0, 0.0), b(0.0, 0.0);
        rotate(w, 0, n, [&](size_t t, cd osc) { (t < n / 2 ? a : b) += double(x[t]) * osc; });
        if (std::abs(a) < 1e-20 || std::abs(b) < 1e-20) break;
        const double delta = std::arg(b * std::conj(a)) * 2.0 / double(n);
        if (std::fabs(delta) > 6.0 * M_PI / fs) break;
        w += delta;
    }
    return w;
}

// Removes (a0 + a1 tau) cos(wt) + (b0 + b1 tau) sin(wt), tau = (t - n/2) / n, fitted to x.
void subtract_carrier(float *x, size_t n, double w) {
    double xc = 0, cc = 0, xs = 0, ss = 0, xtc = 0, ttcc = 0, xts = 0, ttss = 0;
    const double half = double(n) / 2.0;
    rotate(w, 0, n, [&](size_t t, cd osc) {
        const double c = osc.real(), s = -osc.imag(), tau = (double(t) - half) / double(n), v = x[t];
        xc += v * c;
        cc += c * c;
        xs += v * s;
        ss += s * s;
        xtc += v * tau * c;
        ttcc += tau * tau * c * c;
        xts += v * tau * s;
        ttss += tau * tau * s * s;
    });
    const double a0 = cc > 0 ? xc / cc : 0, b0 = ss > 0 ? xs / ss : 0;
    const double a1 = ttcc > 0 ? xtc / ttcc : 0, b1 = ttss > 0 ? xts / ttss : 0;
    rotate(w, 0, n, [&](size_t t, cd osc) {
        const double c = osc.real(), s = -osc.imag(), tau = (double(t) - half) / double(n);
        x[t] = float(double(x[t]) - ((a0 + a1 * tau) * c + (b0 + b1 * tau) * s));
    });
}

// RMS of the samples with |x| <= limit (finite ones only); count of them in *used.
double rms_below(const float *x, size_t from, size_t to, double limit, size_t *used) {
    double sq = 0.0;
    size_t c = 0;
    for (size_t i = from; i < to; i++) {
        if (!std::isfinite(x[i]) || std::fabs(double(x[i])) > limit) continue;
        sq += double(x[i]) * double(x[i]);
        c++;
    }
    *used = c;
    return c ? std::sqrt(sq / double(c)) : 0.0;
}

}  // namespace

void rx_cancel_carriers(receiver *rx, float *samples, size_t count, bool update) {
    if (!rx || !samples || rx->carrier_count <= 0 || count < k_cancel_min) return;
    const double fs = rx->config.sample_rate;
    for (int32_t c = 0; c < rx->carrier_count && c < int32_t(RX_CARRIERS); c++) {
        const double w = refine_omega(samples, count, 2.0 * M_PI * rx->carrier_hz[c] / fs, fs);
        subtract_carrier(samples, count, w);
        if (update) rx->carrier_hz[c] = w * fs / (2.0 * M_PI);
    }
}

void rx_blank_impulses(float *x, size_t n) {
    if (!x || n < k_blank_min) return;
    size_t used = 0;
    double sigma = rms_below(x, 0, n, INFINITY, &used);
    if (used == 0 || sigma <= 0.0) return;
    for (int pass = 0; pass < 2; pass++) {
        const double next = rms_below(x, 0, n, k_blank_sigmas * sigma, &used);
        if (used) sigma = next;
        if (sigma <= 0.0) return;
    }
    const double limit = k_blank_sigmas * sigma;
    auto loud = [&](size_t i) { return std::fabs(double(x[i])) > limit; };
    size_t i = 0;
    while (i < n) {
        if (!loud(i)) {
            i++;
            continue;
        }
        size_t e = i;
        for (size_t j = i + 1; j < n && j <= e + k_blank_join; j++)
            if (loud(j)) e = j;
        if (e - i + 1 > k_blank_longest) {
            i = e + 1;
            continue;
        }
        const size_t lo = std::max(i, k_blank_pad) - k_blank_pad;
        const size_t hi = std::min(e + k_blank_pad + 1, n);
        size_t c_before = 0, c_after = 0;
        const double r_before = rms_below(x, lo > k_quiet_span ? lo - k_quiet_span : 0, lo, limit, &c_before);
        const double r_after = rms_below(x, hi, std::min(hi + k_quiet_span, n), limit, &c_after);
        const bool before_counts = c_before >= k_quiet_min, after_counts = c_after >= k_quiet_min;
        const bool quiet = (before_counts || after_counts) &&
                           (!before_counts || r_before < k_quiet_ratio * sigma) &&
                           (!after_counts || r_after < k_quiet_ratio * sigma);
        if (quiet) std::fill(x + lo, x + hi, 0.0f);
        i = e + 1;
    }
}

void rx_cancel_carriers_window(receiver *rx, float window[RX_FFT]) { rx_cancel_carriers(rx, window, RX_FFT, false); }

void rx_blank_impulses_window(float window[RX_FFT]) { rx_blank_impulses(window, RX_FFT); }
