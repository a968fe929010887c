#include "daemon/dsp/fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kPlanSlots = 16;
// From this half-block size on, a stage runs block by block over contiguous butterflies.
constexpr size_t kContiguousStage = 16;
constexpr float kTwoPi = 6.2831853071795864769f;

fft_plan g_fft_plans[kPlanSlots];
std::mutex g_fft_plans_lock;

int log2_of(size_t n) {
    int b = 0;
    while ((size_t(1) << b) < n) b++;
    return b;
}

int32_t reverse_bits(size_t i, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; b++) {
        r = r * 2 + (uint32_t)(i & 1);
        i >>= 1;
    }
    return (int32_t)r;
}

bool plan_fill(fft_plan *p, size_t n) {
    int32_t *bitrev = (int32_t *)std::malloc(n * sizeof(int32_t));
    cf32 *fwd = (cf32 *)std::malloc(n * sizeof(cf32));
    cf32 *inv = (cf32 *)std::malloc(n * sizeof(cf32));
    cf32 *real = (cf32 *)std::malloc((n / 2 + 1) * sizeof(cf32));
    if (!bitrev || !fwd || !inv || !real) {
        std::free(bitrev);
        std::free(fwd);
        std::free(inv);
        std::free(real);
        return false;
    }
    int bits = log2_of(n);
    for (size_t i = 0; i < n; i++) bitrev[i] = reverse_bits(i, bits);
    fwd[n - 1] = {1.0f, 0.0f};  // unused entry, kept defined
    inv[n - 1] = {1.0f, 0.0f};
    for (size_t m = 1; m < n; m <<= 1) {
        float step = -kTwoPi / (float)(2 * m);
        for (size_t j = 0; j < m; j++) {
            float a = (float)j * step;
            float c = std::cos(a), s = std::sin(a);
            fwd[m - 1 + j] = {c, s};
            inv[m - 1 + j] = {c, -s};
        }
    }
    float rstep = -kTwoPi / (float)n;
    for (size_t k = 0; k <= n / 2; k++) {
        float a = (float)k * rstep;
        real[k] = {std::cos(a), std::sin(a)};
    }
    p->bitrev = bitrev;
    p->twiddle_fwd = fwd;
    p->twiddle_inv = inv;
    p->twiddle_real = real;
    p->n = n;
    return true;
}

// Twiddle W_k = e^(-2*pi*i*k/n) of the real transforms, from the plan or computed on the spot.
cf32 real_twiddle(const fft_plan *p, size_t k, size_t n) {
    if (p) return p->twiddle_real[k];
    float a = (float)k * (-kTwoPi / (float)n);
    return {std::cos(a), std::sin(a)};
}

}  // namespace

const fft_plan *fft_plan_get(size_t n) {
    std::lock_guard<std::mutex> lock(g_fft_plans_lock);
    for (int i = 0; i < kPlanSlots; i++)
        if (g_fft_plans[i].n == n) return &g_fft_plans[i];
    for (int i = 0; i < kPlanSlots; i++) {
        if (g_fft_plans[i].n != 0) continue;
        if (!plan_fill(&g_fft_plans[i], n)) return nullptr;
        return &g_fft_plans[i];
    }
    return nullptr;
}

int fft_plan_cached_count() {
    std::lock_guard<std::mutex> lock(g_fft_plans_lock);
    int c = 0;
    for (int i = 0; i < kPlanSlots; i++) c += g_fft_plans[i].n != 0;
    return c;
}

void fft_radix2(const cf32 *in, cf32 *out, size_t n, bool inverse) {
    if (n == 0) return;
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const fft_plan *p = fft_plan_get(n);
    if (p) {
        for (size_t i = 0; i < n; i++) out[p->bitrev[i]] = in[i];
    } else {
        int bits = log2_of(n);
        for (size_t i = 0; i < n; i++) out[reverse_bits(i, bits)] = in[i];
    }
    const cf32 *tw = p ? (inverse ? p->twiddle_inv : p->twiddle_fwd) : nullptr;
    for (size_t m = 1; m < n; m <<= 1) {
        size_t block = 2 * m;
        if (tw && m >= kContiguousStage) {
            // Wide stages: walk each block's butterflies in order, so the samples and twiddles
            // are read contiguously (the same arithmetic per butterfly as below).
            const cf32 *w = tw + (m - 1);
            for (size_t b = 0; b < n; b += block) {
                cf32 *lo = out + b, *hi = out + b + m;
                for (size_t j = 0; j < m; j++) {
                    const cf32 u = lo[j], v = hi[j], wj = w[j];
                    const cf32 t = {wj.re * v.re - wj.im * v.im, wj.re * v.im + wj.im * v.re};
                    lo[j] = {u.re + t.re, u.im + t.im};
                    hi[j] = {u.re - t.re, u.im - t.im};
                }
            }
            continue;
        }
        size_t chunk = block > 2048 ? 2 * block : 2048;
        if (chunk > n) chunk = n;
        float step = (inverse ? kTwoPi : -kTwoPi) / (float)(2 * m);
        for (size_t c = 0; c < n; c += chunk) {
            for (size_t j = 0; j < m; j++) {
                cf32 w;
                if (tw) {
                    w = tw[m - 1 + j];
                } else {
                    float a = (float)j * step;
                    w = {std::cos(a), std::sin(a)};
                }
                for (size_t b = c; b < c + chunk; b += block) {
                    cf32 u = out[b + j];
                    cf32 v = out[b + j + m];
                    cf32 t = {w.re * v.re - w.im * v.im, w.re * v.im + w.im * v.re};
                    out[b + j] = {u.re + t.re, u.im + t.im};
                    out[b + j + m] = {u.re - t.re, u.im - t.im};
                }
            }
        }
    }
    if (inverse) {
        float s = 1.0f / (float)n;
        for (size_t i = 0; i < n; i++) {
            out[i].re *= s;
            out[i].im *= s;
        }
    }
}

void fft_rfft(const float *in, size_t n, cf32 *out, cf32 *scratch) {
    size_t h = n / 2;
    for (size_t j = 0; j < h; j++) scratch[j] = {in[2 * j], in[2 * j + 1]};
    cf32 *Z = scratch + h;
    if (h == 1)
        Z[0] = scratch[0];
    else
        fft_radix2(scratch, Z, h, false);
    const fft_plan *p = fft_plan_get(n);
    for (size_t k = 0; k <= h; k++) {
        cf32 A = Z[k % h];
        cf32 B = Z[(h - k) % h];
        cf32 E = {(A.re + B.re) * 0.5f, (A.im - B.im) * 0.5f};
        // (A - conj B) * (-i/2): (x + iy)(-i/2) = (y/2) - i(x/2)
        float dx = A.re - B.re, dy = A.im + B.im;
        cf32 O = {dy * 0.5f, -dx * 0.5f};
        cf32 W = real_twiddle(p, k, n);
        cf32 WO = cf32_mul(W, O);
        out[k] = {E.re + WO.re, E.im + WO.im};
    }
}

void fft_irfft(const cf32 *in, size_t n, float *out, cf32 *scratch) {
    size_t h = n / 2;
    const fft_plan *p = fft_plan_get(n);
    for (size_t k = 0; k < h; k++) {
        cf32 A = in[k];
        cf32 B = in[h - k];
        cf32 E = {(A.re + B.re) * 0.5f, (A.im - B.im) * 0.5f};
        cf32 O = {(A.re - B.re) * 0.5f, (A.im + B.im) * 0.5f};
        cf32 W = real_twiddle(p, k, n);
        cf32 iw = {W.im, W.re};  // i * conj(W) = i(c - is) = s + ic
        cf32 t = cf32_mul(iw, O);
        scratch[k] = {E.re + t.re, E.im + t.im};
    }
    if (h == 1)
        scratch[1] = scratch[0];
    else
        fft_radix2(scratch, scratch + h, h, true);
    for (size_t j = 0; j < h; j++) {
        out[2 * j] = scratch[h + j].re;
        out[2 * j + 1] = scratch[h + j].im;
    }
}
