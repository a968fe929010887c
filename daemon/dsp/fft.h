// Radix-2 FFT shared by every filter, modem and analysis in the daemon: complex transforms in both
// directions and the real forward/inverse pair. Any thread may call them at once; twiddles and
// bit-reversal tables are built once per length into a process-wide cache of 16 plans that lives
// until the process ends. Buffers are the caller's; nothing here allocates per call.
#pragma once
#include <cstddef>
#include <cstdint>

// One complex sample: real part first, then imaginary part, as 32-bit floats.
struct cf32 {
    float re;
    float im;
};

inline cf32 cf32_mul(cf32 a, cf32 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline cf32 cf32_mul_conj(cf32 a, cf32 b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }
inline cf32 cf32_add(cf32 a, cf32 b) { return {a.re + b.re, a.im + b.im}; }
inline cf32 cf32_sub(cf32 a, cf32 b) { return {a.re - b.re, a.im - b.im}; }
inline cf32 cf32_conj(cf32 a) { return {a.re, -a.im}; }
inline float cf32_norm(cf32 a) { return a.re * a.re + a.im * a.im; }

// Out-of-place complex transform of n samples (n a power of two, in != out). Forward is unscaled;
// inverse is scaled by 1/n. A length of 1 copies the sample.
void fft_radix2(const cf32 *in, cf32 *out, size_t n, bool inverse);

// Forward transform of n reals (n a power of two, >= 2): writes bins 0 .. n/2 (n/2 + 1 values).
// scratch holds n complex samples.
void fft_rfft(const float *in, size_t n, cf32 *out, cf32 *scratch);

// Inverse of fft_rfft: reads bins 0 .. n/2, writes n reals (scaled by 1/n). scratch holds n complex.
void fft_irfft(const cf32 *in, size_t n, float *out, cf32 *scratch);

// One cached plan; its arrays are never changed or freed once published.
struct fft_plan {
    uint64_t n;
    int32_t *bitrev;
    cf32 *twiddle_fwd;
    cf32 *twiddle_inv;
    cf32 *twiddle_real;
};

// The cached plan of length n, built on first request; nullptr when the cache is full (16 lengths)
// or memory ran out, in which case the transforms compute everything on the spot.
const fft_plan *fft_plan_get(size_t n);

// Number of lengths held by the plan cache (for tests and diagnostics).
int fft_plan_cached_count();
