/*
 * Builds the announce burst and its sync template as complex samples, and finds that template
 * again in received audio. One position map, ann_stream_kind, says what fills each symbol; the
 * burst generator and the receiver's pilot layout both read it, so the two ends agree on the
 * places. Generation runs bits through the QPSK modulator. Detection slides the template over
 * band-passed audio, while the correlator works on samples already lined up with the template and
 * estimates their frequency offset.
 */
#include "daemon/modem/psk_sync.h"

#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/fft_scratch.h"
#include "daemon/dsp/phasor.h"
#include "daemon/modem/psk.h"

// Pairs: first bit is bit 0 of the QPSK symbol value, second is bit 1.
const uint8_t PSK_SYNC_BITS[40] = {1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0,
                                   0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0};
const uint8_t ANN_MID_BITS[24] = {1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1};

namespace {

cf32 qpsk_of_bits(uint8_t b0, uint8_t b1) {
    return psk_point(2, (unsigned)(b0 & 1) | (unsigned)(b1 & 1) << 1);
}

// Takes the energy-weighted mean index, rounded: energies 1, 1, 1, 5 give 18 / 8 = 2.25, so the
// split is 2. A result of 0 or past the end would leave one part empty, so it falls back to half
// the length, as a template without energy does.
size_t split_of(const cf32 *t, size_t len) {
    if (len == 0) return 0;
    double sp = 0, s = 0;
    for (size_t i = 0; i < len; i++) {
        double p = (double)t[i].re * t[i].re + (double)t[i].im * t[i].im;
        sp += (double)i * p;
        s += p;
    }
    if (!(s > 0)) return len / 2;
    double c = std::nearbyint(sp / s);
    if (!(c > 0) || c >= (double)len) return len / 2;
    return (size_t)c;
}

}  // namespace

int ann_stream_kind(int32_t pos, int32_t *index) {
    // Data runs are 23 symbols long and mid-ambles 4, so the data offset grows by 4 at each
    // mid-amble passed: position 42 is data 22 and position 47 is 47 - 24 = 23. Mid-amble indices
    // continue after the sync's, so position 43 is known symbol 20 and position 100 is 31.
    int kind = ANN_KIND_DATA, idx = 0;
    if (pos >= 0 && pos <= 19)
        kind = ANN_KIND_SYNC, idx = pos;
    else if (pos >= 20 && pos <= 42)
        idx = pos - 20;
    else if (pos >= 43 && pos <= 46)
        kind = ANN_KIND_MIDAMBLE, idx = 20 + (pos - 43);
    else if (pos >= 47 && pos <= 69)
        idx = pos - 24;
    else if (pos >= 70 && pos <= 73)
        kind = ANN_KIND_MIDAMBLE, idx = 24 + (pos - 70);
    else if (pos >= 74 && pos <= 96)
        idx = pos - 28;
    else if (pos >= 97 && pos <= 100)
        kind = ANN_KIND_MIDAMBLE, idx = 28 + (pos - 97);
    else if (pos >= 101 && pos <= 123)
        idx = pos - 32;
    if (index) *index = idx;
    return kind;
}

cf32 ann_known_symbol(int32_t n) {
    if (n >= 0 && n < 20) return qpsk_of_bits(PSK_SYNC_BITS[2 * n], PSK_SYNC_BITS[2 * n + 1]);
    if (n >= 20 && n < 32) {
        int m = n - 20;
        return qpsk_of_bits(ANN_MID_BITS[2 * m], ANN_MID_BITS[2 * m + 1]);
    }
    return {1.0f, 0.0f};
}

void ann_known_layout(uint8_t *flags, cf32 *symbols) {
    for (int k = 0; k < ANN_HUNT_SYMBOLS; k++) {
        int32_t idx;
        // The layout starts after the sync, so k = 23 is stream position 43, the first mid-amble
        // symbol.
        bool known = ann_stream_kind(k + ANN_SYNC_SYMBOLS, &idx) == ANN_KIND_MIDAMBLE;
        if (flags) flags[k] = known ? 1 : 0;
        if (symbols) symbols[k] = known ? ann_known_symbol(idx) : cf32{0.0f, 0.0f};
    }
}

size_t ann_frame_generate(const uint8_t *data_bits, float carrier_hz, cf32 *out, size_t capacity) {
    if (!data_bits || !out) return 0;
    uint8_t bits[2 * ANN_SYMBOLS];
    for (int pos = 0; pos < ANN_SYMBOLS; pos++) {
        int32_t idx;
        int kind = ann_stream_kind(pos, &idx);
        // The mid-amble table begins at known symbol 20, hence the subtraction: position 70 has
        // index 24 and reads bits 8 and 9.
        const uint8_t *src = kind == ANN_KIND_SYNC       ? &PSK_SYNC_BITS[2 * idx]
                             : kind == ANN_KIND_MIDAMBLE ? &ANN_MID_BITS[2 * (idx - 20)]
                                                         : &data_bits[2 * idx];
        bits[2 * pos] = src[0] & 1;
        bits[2 * pos + 1] = src[1] & 1;
    }
    // Without an arena the pulse comes from the shared table built once, and the modulator takes its
    // scratch per call: nothing here is made again for every frame.
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 312);
    p.carrier_hz = carrier_hz;
    size_t m = 0;
    if (capacity >= (size_t)ANN_MODULATED_SAMPLES) m = psk_modulate(bits, sizeof bits, out, capacity, &p);
    psk_params_free(&p);
    if (m == 0) return 0;
    double e = 0;
    // The gain comes from the real part of the 7920 played samples but is applied to everything
    // written, so the tail keeps the same level. With no real energy the samples stay as they are,
    // which avoids a division by zero.
    for (int i = 0; i < ANN_BURST_SAMPLES; i++) e += (double)out[i].re * out[i].re;
    if (e > 0) {
        float g = (float)std::sqrt(4508.48275862069 / e);
        for (size_t i = 0; i < m; i++) out[i] = {out[i].re * g, out[i].im * g};
    }
    return ANN_BURST_SAMPLES;
}

size_t psk_sync_generate(float carrier_hz, cf32 *out, size_t capacity) {
    if (!out) return 0;
    arena *a = arena_create(262144);
    if (!a) return 0;
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, a, 40);
    p.carrier_hz = carrier_hz;
    size_t len = psk_modulated_len(&p, 40);
    // The modulator may write more than the template holds, so it works in the arena and the first
    // 1680 samples are copied; out stays untouched on failure.
    cf32 *tmp = static_cast<cf32 *>(arena_alloc(a, len * sizeof(cf32)));
    size_t r = 0;
    if (tmp && capacity >= (size_t)PSK_SYNC_TEMPLATE_SAMPLES &&
        psk_modulate(PSK_SYNC_BITS, 40, tmp, len, &p) >= (size_t)PSK_SYNC_TEMPLATE_SAMPLES) {
        std::memcpy(out, tmp, PSK_SYNC_TEMPLATE_SAMPLES * sizeof(cf32));
        r = PSK_SYNC_TEMPLATE_SAMPLES;
    }
    psk_params_free(&p);
    arena_destroy(a);
    return r;
}

size_t psk_sync_split(const cf32 *tmpl, size_t len) {
    if (!tmpl) return len / 2;
    return split_of(tmpl, len);
}

cf32 psk_sync_correlate(const cf32 *rx, const cf32 *t, size_t n, float fs, float *freq_hz) {
    if (freq_hz) *freq_hz = 0.0f;
    if (!rx || !t || n < 4) return {0.0f, 0.0f};
    size_t s = split_of(t, n);
    double c1r = 0, c1i = 0, c2r = 0, c2i = 0, g1 = 0, g2 = 0, m1 = 0, m2 = 0;
    fft_scratch scratch(nullptr);
    double *zr = scratch.take<double>(2 * n);
    double *zi = zr ? zr + n : nullptr;
    for (size_t m = 0; m < n; m++) {
        double ar = rx[m].re, ai = rx[m].im, br = t[m].re, bi = t[m].im;
        // Received sample times the conjugate template sample: a matching signal leaves just a
        // rotation at its frequency offset.
        double re = ar * br + ai * bi, im = ai * br - ar * bi;
        double pw = br * br + bi * bi;
        if (zr) zr[m] = re, zi[m] = im;
        if (m < s)
            c1r += re, c1i += im, g1 += pw, m1 += (double)m * pw;
        else
            c2r += re, c2i += im, g2 += pw, m2 += (double)m * pw;
    }
    // Without energy in both parts, or without scratch memory, no offset can be estimated: the
    // plain correlation is returned and the reported offset stays 0.
    if (g1 <= 0 || g2 <= 0 || !zr) return {(float)(c1r + c2r), (float)(c1i + c2i)};
    double cc1 = m1 / g1, cc2 = m2 / g2;
    double c = (g1 * cc1 + g2 * cc2) / (g1 + g2);
    // Sum of z[m] e^(-i w (m - origin)) over [from, to); the phasor steps from sample to sample in
    // double precision (no sine per sample: the search runs this for every candidate frequency).
    auto sum_at = [&](double w, size_t from, size_t to, double origin, double *sr, double *si) {
        double ar = 0, ai = 0;
        dphasor ph = dphasor_make(-w * ((double)from - origin), -w);
        for (size_t m = from; m < to; m++) {
            ar += zr[m] * ph.re - zi[m] * ph.im;
            ai += zr[m] * ph.im + zi[m] * ph.re;
            dphasor_step(&ph);
        }
        *sr = ar, *si = ai;
    };
    const double two_pi = 6.283185307179586476925;
    double best_w = 0, best_mag = -1;
    // A coarse search over 27 offsets, 2 Hz apart. Phases are taken about the energy centroid c,
    // so a small frequency error turns the final phase little.
    for (int f = -26; f <= 26; f += 2) {
        double w = two_pi * (double)f / (double)fs;
        double sr, si;
        sum_at(w, 0, n, c, &sr, &si);
        double mag = std::hypot(sr, si);
        if (mag > best_mag) best_mag = mag, best_w = w;
    }
    double ur, ui, vr, vi;
    sum_at(best_w, 0, s, 0.0, &ur, &ui);
    sum_at(best_w, s, n, 0.0, &vr, &vi);
    if ((ur != 0 || ui != 0) && (vr != 0 || vi != 0) && cc2 != cc1) {
        // arg(conj(U) * V)
        double pr = ur * vr + ui * vi, pi = ur * vi - ui * vr;
        // The phase step between the two parts, divided by the distance of their centroids, is the
        // offset still left in radians per sample. A step of 0.1 over 800 samples adds 0.000125,
        // about 0.16 Hz at a rate of 8000. Both sums use origin 0, otherwise their phases could
        // not be compared.
        best_w += std::atan2(pi, pr) / (cc2 - cc1);
    }
    double rr, ri;
    sum_at(best_w, 0, n, c, &rr, &ri);
    if (freq_hz) *freq_hz = (float)(best_w * (double)fs / two_pi);
    return {(float)rr, (float)ri};
}

int psk_sync_detect(const float *samples, size_t count, float carrier_hz, float fs, const cf32 *tmpl,
                    size_t tl, float threshold, float scale, float *time_ms, float *phase) {
    if (!samples || !tmpl || tl == 0 || tl > count || !(threshold > 0)) return 0;
    double te = 0;
    for (size_t j = 0; j < tl; j++) te += (double)tmpl[j].re * tmpl[j].re + (double)tmpl[j].im * tmpl[j].im;
    double T = std::sqrt(te);
    if (T < 1e-10) return 0;
    fft_scratch scratch(nullptr);
    cf32 *x = scratch.take<cf32>(count);
    if (!x) return 0;
    for (size_t i = 0; i < count; i++) x[i] = {samples[i], 0.0f};
    // Keeps the lower band edge at 10 Hz or above: a carrier of 100 would otherwise give -50.
    float lo = carrier_hz < 160.0f ? 10.0f : carrier_hz - 150.0f;
    fft_filter_bandpass_complex(x, count, fs, lo, carrier_hz + 150.0f, nullptr);
    double best = -1, best_r = 0, best_i = 0;
    size_t best_k = 0;
    for (size_t k = 0; k + tl <= count; k += 30) {
        double sr = 0, si = 0;
        for (size_t j = 0; j < tl; j++) {
            const cf32 &a = x[k + j], &b = tmpl[j];
            sr += (double)a.re * b.re + (double)a.im * b.im;
            si += (double)a.im * b.re - (double)a.re * b.im;
        }
        double mag = std::hypot(sr, si);
        if (mag > best) best = mag, best_k = k, best_r = sr, best_i = si;
    }
    // Scaling by the template norm makes the test independent of the template's level. The outputs
    // are written just on success.
    if (!((double)threshold * scale * T < best)) return 0;
    if (time_ms) *time_ms = (float)((double)best_k * 1000.0 / (double)fs);
    if (phase) {
        // The angle in quarter turns, rounded and turned back: 1.4 rad is 0.89 quarter turns,
        // rounds to 1 and gives 1.5708.
        double q = std::atan2(best_i, best_r) * 2.0 / M_PI;
        *phase = (float)(std::round(q) * M_PI / 2.0);
    }
    return 1;
}
