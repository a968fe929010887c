// Announce symbol tracker: follows the channel phasor symbol by symbol with decision feedback in
// both directions, merges the two at the weakest symbol of each data run, smooths the channel
// estimate, forms soft values and tries to repair one quarter-turn phase jump in the last run.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "daemon/dsp/polar.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx_internal.h"

namespace {

constexpr float k_cand_tau[] = {1.0f, 1.5f, 2.0f, 3.0f, 5.0f, 8.0f, 13.0f, 21.0f, 40.0f};
constexpr float k_cand_sw[] = {0.7f, 1.0f, 1.5f, 2.2f, 3.3f, 5.0f, 8.0f, 12.0f, 20.0f, 40.0f};
constexpr cf32 k_quarter[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}};
constexpr float k_point = 0.70710678f;
constexpr float k_soft_scale = 1.4142135f;
constexpr int k_jump_candidates = 3;
constexpr int k_fit_list = 8;
constexpr int k_decode_list = 4;
constexpr int N = ANN_RX_SYMBOLS;

cf32 hard(cf32 v) { return {v.re >= 0.0f ? k_point : -k_point, v.im >= 0.0f ? k_point : -k_point}; }

// The channel phasor at t = 0 from the references of hist[0..n) (most recent first) at times
// -1, -2, ...: a weighted straight-line fit with a small penalty on the slope.
cf32 ft_predict(const cf32 *h, const int *hist, int n, const float *w) {
    if (n < 1) return {0.0f, 0.0f};
    double s0 = 0, st = 0, stt = 0, shr = 0, shi = 0, sthr = 0, sthi = 0;
    for (int k = 0; k < n; k++) {
        const double t = -(k + 1), wk = w[k];
        const cf32 v = h[hist[k]];
        s0 += wk;
        st += wk * t;
        stt += wk * t * t;
        shr += wk * v.re;
        shi += wk * v.im;
        sthr += wk * t * v.re;
        sthi += wk * t * v.im;
    }
    if (n <= 2) return {float(shr / s0), float(shi / s0)};
    const double A = stt + 0.001 * s0, D = A * s0 - st * st;
    if (D <= s0 * s0 * 1e-12) return {float(shr / s0), float(shi / s0)};
    return {float((shr * A - sthr * st) / D), float((shi * A - sthi * st) / D)};
}

// One tracking pass in the given direction; returns the summed squared residual of the data
// symbols decided after the first known symbol.
double ft_pass(const announce_layout &lay, const cf32 *y, float tau, bool forward, cf32 *d) {
    const int L = std::min(int(std::ceil(4.0f * tau)) + 2, N);
    float w[N];
    for (int k = 0; k < L; k++) w[k] = std::exp(-float(k) / tau);
    cf32 h[N];
    int order[N];  // history, oldest first
    int len = 0;
    bool started = false;
    double residual = 0.0;
    for (int step = 0; step < N; step++) {
        const int i = forward ? step : N - 1 - step;
        const bool known = lay.kind[i] != ANN_KIND_DATA;
        if (known && !started) {
            started = true;
            len = 0;
        }
        int recent[N];
        const int m = std::min(len, L);
        for (int k = 0; k < m; k++) recent[k] = order[len - 1 - k];
        const cf32 p = ft_predict(h, recent, m, w);
        if (known) {
            d[i] = lay.known[i];
        } else {
            d[i] = hard(cf32_mul_conj(y[i], p));
            if (started) residual += double(cf32_norm(cf32_sub(y[i], cf32_mul(p, d[i]))));
        }
        order[len++] = i;
        h[i] = cf32_mul_conj(y[i], d[i]);
    }
    return residual;
}

// Smoothed channel (own reference left out, width by least error), noise variance and soft values.
void ft_llrs(const announce_layout &lay, const cf32 *y, const cf32 *d, float *noise, int *width, float *soft) {
    cf32 h[N];
    for (int i = 0; i < N; i++) h[i] = cf32_mul_conj(y[i], d[i]);
    double best_err = INFINITY;
    int best_w = 0;
    cf32 best_h[N] = {};
    const int w_lo = *width >= 0 ? *width : 0;
    const int w_hi = *width >= 0 ? *width : int(std::size(k_cand_sw)) - 1;
    for (int wi = w_lo; wi <= w_hi; wi++) {
        const float sigma = k_cand_sw[wi];
        const int K = std::clamp(int(std::ceil(3.0f * sigma)), 1, N);
        float g[N + 1];
        for (int j = 0; j <= K; j++) g[j] = std::exp(-0.5f * float(j * j) / (sigma * sigma));
        cf32 hs[N];
        double err = 0.0;
        for (int i = 0; i < N; i++) {
            float re = 0.0f, im = 0.0f, gs = 0.0f;
            for (int j = -K; j <= K; j++) {
                const int t = i + j;
                if (j == 0 || t < 0 || t >= N) continue;
                const float gj = g[std::abs(j)];
                re += gj * h[t].re;
                im += gj * h[t].im;
                gs += gj;
            }
            hs[i] = gs > 0.0f ? cf32{re / gs, im / gs} : cf32{0.0f, 0.0f};
            err += double(cf32_norm(cf32_sub(y[i], cf32_mul(hs[i], d[i]))));
        }
        if (err < best_err) {
            best_err = err;
            best_w = wi;
            std::copy(hs, hs + N, best_h);
        }
    }
    *width = best_w;
    float nv = *noise > 0.0f ? *noise : float(best_err / double(N));
    nv = std::max(nv, 1e-20f);
    *noise = nv;
    for (int i = 0; i < N; i++) {
        if (lay.kind[i] != ANN_KIND_DATA) continue;
        const cf32 z = cf32_mul_conj(y[i], best_h[i]);
        const int b = lay.data_index[i];
        soft[2 * b] = k_soft_scale * z.re / nv;
        soft[2 * b + 1] = k_soft_scale * z.im / nv;
    }
}

}  // namespace

bool track_decode(const cf32 *y, uint8_t *frame_out) {
    announce_layout lay;
    announce_layout_build(&lay);
    const polar_short_code *code = polar_short_announce();

    float tau = k_cand_tau[0];
    double best_res = INFINITY;
    cf32 fwd[N], bwd[N];
    for (float t : k_cand_tau) {
        const double r = ft_pass(lay, y, t, true, fwd);
        if (r < best_res) {
            best_res = r;
            tau = t;
        }
    }
    ft_pass(lay, y, tau, true, fwd);
    ft_pass(lay, y, tau, false, bwd);

    // Smoothed symbol energy: fades show as its minima.
    constexpr float gw[5] = {0.13533528f, 0.60653067f, 1.0f, 0.60653067f, 0.13533528f};
    float E[N];
    for (int i = 0; i < N; i++) {
        float s = 0.0f, ws = 0.0f;
        for (int j = -2; j <= 2; j++) {
            if (i + j < 0 || i + j >= N) continue;
            s += gw[j + 2] * cf32_norm(y[i + j]);
            ws += gw[j + 2];
        }
        E[i] = s / ws;
    }

    // Merge: each data run followed by a known symbol switches from forward to backward decisions
    // at its weakest symbol; the final run keeps the forward ones.
    cf32 merged[N];
    int last_run = N;
    for (int i = 0; i < N;) {
        if (lay.kind[i] != ANN_KIND_DATA) {
            merged[i] = lay.known[i];
            i++;
            continue;
        }
        const int u = i;
        while (i < N && lay.kind[i] == ANN_KIND_DATA) i++;
        const int e = i;
        if (e == N) {
            last_run = u;
            std::copy(fwd + u, fwd + e, merged + u);
            continue;
        }
        int k = u;
        for (int j = u + 1; j < e; j++)
            if (E[j] < E[k]) k = j;
        std::copy(fwd + u, fwd + k, merged + u);
        std::copy(bwd + k, bwd + e, merged + k);
    }

    float best_soft[ANN_RX_SOFT] = {};
    float noise = 0.0f;
    int width = -1;
    ft_llrs(lay, y, merged, &noise, &width, best_soft);
    float best_fit = polar_short_best_fit(code, best_soft, k_fit_list);

    // Phase-jump repair: the deepest local minima of the energy in the final run, each tried with
    // the decisions from it on turned by each quarter turn.
    bool excluded[N] = {};
    for (int c = 0; c < k_jump_candidates && last_run < N; c++) {
        int m = -1;
        for (int j = last_run; j < N; j++) {
            if (excluded[j]) continue;
            if (j > last_run && E[j - 1] < E[j]) continue;
            if (j < N - 1 && E[j] > E[j + 1]) continue;
            if (m < 0 || E[j] < E[m]) m = j;
        }
        if (m < 0) break;
        for (int j = std::max(last_run, m - 2); j <= std::min(N - 1, m + 2); j++) excluded[j] = true;
        for (int r = 1; r < 4; r++) {
            cf32 turned[N];
            std::copy(merged, merged + N, turned);
            for (int j = m; j < N; j++)
                if (lay.kind[j] == ANN_KIND_DATA) turned[j] = cf32_mul(turned[j], k_quarter[r]);
            float soft[ANN_RX_SOFT] = {};
            float nv = noise;
            int wi = width;
            ft_llrs(lay, y, turned, &nv, &wi, soft);
            const float fit = polar_short_best_fit(code, soft, k_fit_list);
            if (fit > best_fit) {
                best_fit = fit;
                std::copy(soft, soft + ANN_RX_SOFT, best_soft);
            }
        }
    }
    return polar_short_decode(code, best_soft, k_decode_list, frame_out);
}
