/*
 * Filters by weighting spectra: each public band-pass picks a transform length, copies the signal
 * into zeroed scratch, transforms it, scales the bins with bin_gain, transforms back and
 * overwrites the start of the caller's array. The typed config functions turn a config into a
 * low/high pair and hand it to the same band-pass functions. The filter object adds a fixed block
 * length and a remembered arena; its blocks are filtered one by one, with no tail carried over.
 * The energy measures share only the length helper and the scratch holder, and do not write to
 * their input.
 */
#include "daemon/dsp/fft_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "daemon/dsp/fft_scratch.h"

namespace {

// Largest transform the size rule may ask for; a tiny band edge would otherwise ask for gigabytes.
constexpr size_t kMaxFftSize = size_t(1) << 24;

// Rounds up to a power of two, stopping at kMaxFftSize so the shifting ends even for a huge v; 0
// and 1 give 1, 1000 gives 1024.
size_t next_pow2(size_t v) {
    size_t n = 1;
    while (n < v && n < kMaxFftSize) n <<= 1;
    return n;
}

// Up to kMaxFftSize samples, this leaves at least count zeros behind the signal, where the
// filter's ringing can die away instead of wrapping onto the start; 1000 samples give 2048.
size_t padded_size(size_t count) { return count <= 1 ? 2 : 2 * next_pow2(count); }

// Raises n so the band edge lies at least 10 bins above 0 Hz.
size_t apply_resolution_rule(size_t n, float fs, float low, float high) {
    // Without a positive low edge the high one sets the resolution; with neither positive, n stays
    // as it is.
    float e = low > 0 ? low : high;
    if (e > 0) {
        double qd = std::floor((double)(fs / e * 10.0f));
        // Compared as a double first, because converting a quotient too large for size_t is
        // undefined. With fs 8000 and low 300 it is 266, so p is 512 and the edge sits at bin
        // 19.2.
        size_t q = qd >= (double)kMaxFftSize ? kMaxFftSize : (size_t)qd;
        size_t p = next_pow2(q);
        if (p > n) n = p;
    }
    return n;
}

// Gain from the distance d outside the band, counted in bins: 5 bins out gives 1 / (1 + 0.125) =
// 0.89, just under 10 bins about 0.5, and from 10 bins on 0. The skirt therefore narrows in Hz as
// the transform grows. The gain is real, so phases are kept.
float bin_gain(size_t k, float bin_hz, float low, float high) {
    float f = (float)k * bin_hz;
    float d;
    if (f < low)
        d = (low - f) / bin_hz;
    else if (f > high)
        d = (f - high) / bin_hz;
    else
        return 1.0f;
    if (d <= 0) return 1.0f;
    if (d >= 10) return 0.0f;
    float r = d / 10.0f;
    return 1.0f / (1.0f + r * r * r);
}

bool band_covers_all(float fs, float low, float high) { return low <= 0 && high >= fs * 0.5f; }

void bandpass_real_n(float *signal, size_t count, float fs, float low, float high, size_t n, arena *a) {
    fft_scratch s(a);
    float *buf = s.take<float>(n);
    cf32 *spec = s.take<cf32>(n / 2 + 1);
    cf32 *work = s.take<cf32>(n);
    // The signal is written only after the inverse transform, so a failure here leaves it
    // untouched.
    if (!buf || !spec || !work) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "FFT filter: allocation failed");
        return;
    }
    // Keeps both copies inside buf and signal should the size cap make n smaller than count.
    // Beyond m, buf keeps the zeros it was taken with.
    size_t m = count < n ? count : n;
    std::memcpy(buf, signal, m * sizeof(float));
    if (n < 2) return;  // a one-sample transform changes nothing
    fft_rfft(buf, n, spec, work);
    float bin_hz = fs / (float)n;
    // The bins above n/2 need no weighting: for a real signal they mirror these, and the inverse
    // works from this half alone.
    for (size_t k = 0; k <= n / 2; k++) {
        float g = bin_gain(k, bin_hz, low, high);
        spec[k].re *= g;
        spec[k].im *= g;
    }
    fft_irfft(spec, n, buf, work);
    std::memcpy(signal, buf, m * sizeof(float));
}

enum class complex_mode { symmetric, analytic };

void bandpass_complex_n(cf32 *signal, size_t count, float fs, float low, float high, size_t n,
                        complex_mode mode, arena *a) {
    fft_scratch s(a);
    cf32 *buf = s.take<cf32>(n);
    cf32 *spec = s.take<cf32>(n);
    if (!buf || !spec) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s",
                  mode == complex_mode::analytic ? "FFT filter analytic: allocation failed"
                                                 : "FFT filter: allocation failed");
        return;
    }
    size_t m = count < n ? count : n;
    std::memcpy(buf, signal, m * sizeof(cf32));
    fft_radix2(buf, spec, n, false);
    float bin_hz = fs / (float)n;
    size_t h = n / 2;
    for (size_t k = 0; k <= h; k++) {
        float g = bin_gain(k, bin_hz, low, high);
        if (mode == complex_mode::analytic) {
            // A real cosine of amplitude 1 splits into 0.5 at +f and 0.5 at -f. Doubling +f makes
            // up for the half dropped below; bins 0 and h have no separate mirror, so they keep
            // their weight.
            if (k != 0 && k != h) g *= 2.0f;
            spec[k].re *= g;
            spec[k].im *= g;
        } else {
            spec[k].re *= g;
            spec[k].im *= g;
            // Bins 0 and h are their own mirrors: without this test h would be weighted twice and
            // k = 0 would write spec[n], one past the end.
            if (k > 0 && k < h) {
                spec[n - k].re *= g;
                spec[n - k].im *= g;
            }
        }
    }
    // Bins above h are the negative frequencies; with n = 8 these are 5, 6 and 7.
    if (mode == complex_mode::analytic)
        for (size_t k = h + 1; k < n; k++) spec[k] = {0.0f, 0.0f};
    fft_radix2(spec, buf, n, true);
    std::memcpy(signal, buf, m * sizeof(cf32));
}

}  // namespace

// The edge goes in as the low one with a high edge of 0, so an edge of 0 switches the resolution
// rule off.
size_t fft_filter_calc_size(size_t count, float sample_rate, float edge) {
    return apply_resolution_rule(padded_size(count), sample_rate, edge, 0.0f);
}

float fft_filter_freq_resolution(size_t size, float sample_rate) {
    return size ? sample_rate / (float)size : 0.0f;
}

void fft_filter_bandpass_real(float *signal, size_t count, float fs, float low, float high, arena *a) {
    if (!signal || count == 0 || band_covers_all(fs, low, high)) return;
    size_t n = apply_resolution_rule(padded_size(count), fs, low, high);
    bandpass_real_n(signal, count, fs, low, high, n, a);
}

// A count that is no power of two still gains a few zeros, 1000 becoming 1024. With so little room
// the filter's ringing wraps round between the two ends of the block.
void fft_filter_bandpass_real_nopad(float *signal, size_t count, float fs, float low, float high, arena *a) {
    if (!signal || count == 0 || band_covers_all(fs, low, high)) return;
    bandpass_real_n(signal, count, fs, low, high, next_pow2(count), a);
}

void fft_filter_bandpass_complex(cf32 *signal, size_t count, float fs, float low, float high, arena *a) {
    if (!signal || count == 0 || band_covers_all(fs, low, high)) return;
    size_t n = apply_resolution_rule(padded_size(count), fs, low, high);
    bandpass_complex_n(signal, count, fs, low, high, n, complex_mode::symmetric, a);
}

// A band covering everything still has work to do here, since the negative frequencies must go.
void fft_filter_bandpass_analytic(cf32 *signal, size_t count, float fs, float low, float high, arena *a) {
    if (!signal || count == 0) return;
    size_t n = apply_resolution_rule(padded_size(count), fs, low, high);
    bandpass_complex_n(signal, count, fs, low, high, n, complex_mode::analytic, a);
}

namespace {

// The band a typed config asks for; false when there is nothing to do.
bool config_band(const fft_filter_config *c, float *low, float *high) {
    // The outputs are set only when the result is true; callers leave theirs uninitialised and
    // must test it first.
    float nyq = c->sample_rate * 0.5f;
    switch (c->type) {
        case FFT_FILTER_LOWPASS:
            if (c->cutoff_hz >= nyq) return false;
            *low = 0.0f, *high = c->cutoff_hz;
            return true;
        case FFT_FILTER_HIGHPASS:
            if (c->cutoff_hz <= 0) return false;
            *low = c->cutoff_hz, *high = nyq;
            return true;
        case FFT_FILTER_BANDPASS:
            *low = c->low_hz, *high = c->high_hz;
            return true;
        case FFT_FILTER_BANDSTOP:
            log_write(LOG_WARN, LOG_CAT_GENERAL, "FFT bandstop filter not yet implemented");
            return false;
        default:
            return false;
    }
}

}  // namespace

void fft_filter_apply_real(float *signal, size_t count, const fft_filter_config *config, arena *a) {
    float lo, hi;
    if (!config || !config_band(config, &lo, &hi)) return;
    fft_filter_bandpass_real(signal, count, config->sample_rate, lo, hi, a);
}

void fft_filter_apply_complex(cf32 *signal, size_t count, const fft_filter_config *config, arena *a) {
    float lo, hi;
    if (!config || !config_band(config, &lo, &hi)) return;
    fft_filter_bandpass_complex(signal, count, config->sample_rate, lo, hi, a);
}

fft_filter *fft_filter_create(const fft_filter_config *config, size_t block_len, arena *a) {
    if (!config || block_len == 0) return nullptr;
    float edge = config->type == FFT_FILTER_BANDPASS ? config->low_hz : config->cutoff_hz;
    size_t n = fft_filter_calc_size(block_len, config->sample_rate, edge);
    fft_filter *f;
    if (a) {
        // Arena storage stays with the arena: take it through a scratch holder that frees nothing.
        fft_scratch s(a);
        f = s.take<fft_filter>(1);
        if (!f) return nullptr;
        for (auto &w : f->work) {
            w = s.take<cf32>(n);
            if (!w) return nullptr;
        }
        f->arena_owned = 1;
    } else {
        // Zeroed memory matters for the failure path below: destroy then finds arena_owned 0 and
        // null for buffers not yet made, which free ignores.
        f = static_cast<fft_filter *>(std::calloc(1, sizeof(fft_filter)));
        if (!f) return nullptr;
        for (auto &w : f->work) {
            w = static_cast<cf32 *>(std::calloc(n, sizeof(cf32)));
            if (!w) {
                fft_filter_destroy(f);
                return nullptr;
            }
        }
        f->arena_owned = 0;
    }
    f->config = *config;
    f->block_len = block_len;
    f->fft_size = n;
    f->overlap_len = n - block_len;
    // Later process calls draw their scratch from this arena, or from the heap when it is null.
    f->owner = a;
    return f;
}

void fft_filter_destroy(fft_filter *f) {
    if (!f || f->arena_owned) return;
    for (auto w : f->work) std::free(w);
    std::free(f);
}

void fft_filter_reset(fft_filter *f) {
    if (f && f->work[0]) std::memset(f->work[0], 0, f->fft_size * sizeof(cf32));
}

void fft_filter_process_real(fft_filter *f, const float *in, float *out, size_t count) {
    if (!f || !in || !out || count != f->block_len) return;
    // memmove allows in and out to overlap or be the same array; the filter then runs in place on
    // out.
    std::memmove(out, in, count * sizeof(float));
    fft_filter_bandpass_real(out, count, f->config.sample_rate, f->config.low_hz, f->config.high_hz,
                             f->owner);
}

void fft_filter_process_complex(fft_filter *f, const cf32 *in, cf32 *out, size_t count) {
    if (!f || !in || !out || count != f->block_len) return;
    std::memmove(out, in, count * sizeof(cf32));
    fft_filter_bandpass_complex(out, count, f->config.sample_rate, f->config.low_hz, f->config.high_hz,
                                f->owner);
}

float fft_measure_band_energy_complex(const cf32 *samples, size_t count, float fs, float low, float high) {
    const float ninf = -std::numeric_limits<float>::infinity();
    // The negated comparisons also reject NaN, which a plain low >= high or fs <= 0 would let
    // through.
    if (!samples || count == 0 || !(low < high) || !std::isfinite(low) || !std::isfinite(high) || !(fs > 0))
        return ninf;
    size_t n = padded_size(count);
    // Bounds the work: of 20000 samples only the first 16384 are measured.
    if (n > 16384) n = 16384;
    size_t m = count < n ? count : n;
    fft_scratch s(nullptr);
    cf32 *buf = s.take<cf32>(n);
    cf32 *spec = s.take<cf32>(n);
    if (!buf || !spec) return ninf;
    for (size_t i = 0; i < m; i++) {
        // A single sample is taken whole (its window would be 0/0).
        float w =
            m == 1 ? 1.0f : 0.5f * (1.0f - std::cos(6.2831853071795864769f * (float)i / (float)(m - 1)));
        buf[i] = {samples[i].re * w, samples[i].im * w};
    }
    fft_radix2(buf, spec, n, false);
    float bin_hz = fs / (float)n;
    long h = (long)(n / 2);
    // Band edges become bin numbers, clamped while still doubles because a far-off edge may not
    // fit a long. With fs 8000 and n 1024 a bin is 7.8125 Hz, so 300 .. 3000 Hz gives a = 38 and b
    // = 384, summing bins 38 to 383.
    double af = std::floor((double)(low / bin_hz)), bf = std::floor((double)(high / bin_hz));
    // Edges outside the spectrum are clamped so no bin outside the transform is read.
    long a = af < 0 ? 0 : (af > (double)h ? h : (long)af);
    long b = bf < 0 ? 0 : (bf > (double)h ? h : (long)bf);
    long end;
    // The range is half open and holds at least one bin, even when both edges fall into the same
    // one.
    if (a < h) {
        end = b < h ? b : h;
        if (end <= a) end = a + 1;
    } else {
        // A low edge at or above half the sample rate measures the last bin below h.
        a = h - 1;
        end = b < h ? b : h;
        if (end <= a) end = h;
    }
    double sum = 0;
    for (long j = a; j < end; j++) {
        sum += (double)spec[j].re * spec[j].re + (double)spec[j].im * spec[j].im;
        // Adds the matching negative frequency; bin 0 has none, and n - 0 would lie past the end.
        if (j > 0 && j < h) {
            const cf32 &v = spec[(long)n - j];
            sum += (double)v.re * v.re + (double)v.im * v.im;
        }
    }
    // n squared undoes the growth of the unscaled forward transform, and end - a, at least 1,
    // averages over the bins.
    double mean = sum / ((double)n * (double)n * 2.0 * (double)(end - a));
    // 1e-12 is exactly -120 dB, so the floor joins the curve without a step and log10 never sees
    // zero.
    return mean > 1e-12 ? (float)(10.0 * std::log10(mean)) : -120.0f;
}

float fft_measure_band_energy_real(const float *samples, size_t count, float fs, float low, float high) {
    if (!samples || count == 0) return -std::numeric_limits<float>::infinity();
    // The complex measure looks at no more than 16384 samples, so copying further ones would not
    // change the result.
    size_t m = count < 16384 ? count : 16384;
    fft_scratch s(nullptr);
    cf32 *c = s.take<cf32>(m);
    if (!c) return -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < m; i++) c[i] = {samples[i], 0.0f};
    return fft_measure_band_energy_complex(c, m, fs, low, high);
}
