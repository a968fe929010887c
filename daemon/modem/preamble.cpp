#include "daemon/modem/preamble.h"

#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/fft_scratch.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/ofdm.h"
#include "daemon/modem/psk_sync.h"

namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr float kRampStep = 0.012271847f;  // pi / 256
constexpr size_t kRampLen = 256;
constexpr float kChirpStartHz = 300.0f;
constexpr float kChirpSweepHz = 50.0f;
constexpr float kSyncBandLoHz = 290.0f;
constexpr float kSyncBandHiHz = 360.0f;
constexpr float kToneRadPerHzSample = 0.0005235988f;  // 2 pi / 12000
constexpr float kHzPerRadSample = 1909.8593f;         // 12000 / (2 pi)
constexpr float kTonePreambleRate = 12000.0f;
constexpr float kDetectThreshold = 0.5f;
// The bulk OFDM set-up whose preamble the BULK slot sends, and the room its symbol buffers need.
constexpr float kBulkSpacingHz = 50.0f;
constexpr int32_t kBulkCarriers = 28;
constexpr size_t kBulkArenaBytes = 65536;

void ramp_ends(float *x, size_t n) {
    if (n < kRampLen) return;
    for (size_t j = 0; j < kRampLen; j++) {
        float w = (1.0f - std::cos((float)j * kRampStep)) * 0.5f;
        x[j] *= w;
        x[n - 1 - j] *= w;
    }
}

}  // namespace

size_t emergency_sync_generate_shifted(float *out, size_t capacity, float fs, float shift) {
    if (!out || !(fs > 0.0f)) return 0;
    fsk_params p;
    nb8fsk_params_init(&p, fs, nullptr, 0);
    size_t n = 6 * p.samples_per_symbol;
    if (n == 0 || capacity < n) return 0;
    // Phase (f0 + t * sweep / 2 / duration) * t * 2 pi: the frequency rises linearly by the sweep.
    float rate = kChirpSweepHz * 0.5f * fs / (float)n;
    for (size_t i = 0; i < n; i++) {
        float t = (float)i / fs;
        out[i] = std::sin((shift + kChirpStartHz + t * rate) * (t * kTwoPiF));
    }
    ramp_ends(out, n);
    fft_filter_bandpass_real(out, n, fs, kSyncBandLoHz + shift, kSyncBandHiHz + shift, nullptr);
    ramp_ends(out, n);  // the band-pass spreads energy back into the ends
    return n;
}

size_t emergency_sync_generate(float *out, size_t capacity, float fs) {
    return emergency_sync_generate_shifted(out, capacity, fs, 0.0f);
}

int emergency_sync_detect(const float *samples, size_t count, float fs, const float *tmpl, size_t tmpl_len,
                          float threshold, float scale, size_t step, float *time_ms) {
    if (!samples || !tmpl || tmpl_len == 0 || tmpl_len > count || !(threshold > 0.0f)) return 0;
    if (step == 0 || !(fs > 0.0f)) return 0;
    double energy = 0.0;
    for (size_t j = 0; j < tmpl_len; j++) energy += (double)tmpl[j] * tmpl[j];
    double norm = std::sqrt(energy);
    if (!(norm >= 1e-10)) return 0;
    fft_scratch scratch(nullptr);
    float *x = scratch.take<float>(count);
    if (!x) return 0;
    for (size_t i = 0; i < count; i++) x[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    fft_filter_bandpass_real(x, count, fs, kSyncBandLoHz, kSyncBandHiHz, nullptr);
    double best = -1.0;
    size_t best_k = 0;
    for (size_t k = 0; k + tmpl_len <= count; k += step) {
        double c = 0.0;
        for (size_t j = 0; j < tmpl_len; j++) c += (double)tmpl[j] * x[k + j];
        c = std::fabs(c);
        if (c > best) best = c, best_k = k;  // the first of equal peaks stays
    }
    if (!((double)threshold * scale * norm < best)) return 0;
    if (time_ms) *time_ms = (float)((double)best_k * 1000.0 / fs);
    return 1;
}

size_t preamble_generate_complete(uint32_t slot, cf32 *out, size_t capacity) {
    if (!out) return 0;
    switch (slot) {
        case 0: {
            if (capacity < EMERGENCY_SYNC_SAMPLES) return 0;
            fft_scratch scratch(nullptr);
            float *tmp = scratch.take<float>(EMERGENCY_SYNC_SAMPLES);
            if (!tmp) return 0;
            size_t n = emergency_sync_generate(tmp, EMERGENCY_SYNC_SAMPLES, 12000.0f);
            for (size_t i = 0; i < n; i++) out[i] = {tmp[i], 0.0f};
            return n;
        }
        case 1:
        case 2:
        case 3:
        case 5:
            return psk_sync_generate(channel_plan_center_hz((int32_t)slot), out, capacity);
        case 4: {
            arena *a = arena_create(kBulkArenaBytes);
            if (!a) return 0;
            ofdm_params p = ofdm_params_init(12000.0f, kBulkSpacingHz, kBulkCarriers, a);
            size_t n = ofdm_preamble_generate(&p, out, capacity);
            ofdm_params_free(&p);
            arena_destroy(a);
            return n;
        }
        default:
            return 0;
    }
}

preamble *preamble_create(preamble *pre, uint64_t duration_ms, float tone_hz, arena *a) {
    if (!pre) return pre;
    pre->length = 0;
    pre->freq_hz = tone_hz;
    pre->samples = nullptr;
    uint64_t n = duration_ms * (uint64_t)kTonePreambleRate / 1000;
    if (n == 0 || n > ((uint64_t)1 << 28)) return pre;
    auto *s = static_cast<cf32 *>(arena_alloc(a, n * sizeof(cf32)));
    if (!s) return pre;
    for (uint64_t i = 0; i < n; i++) {
        float th = kToneRadPerHzSample * tone_hz * (float)i;
        s[i] = {std::cos(th), std::sin(th)};
    }
    pre->samples = s;
    pre->length = n;
    return pre;
}

preamble_detection *detect_preamble(preamble_detection *r, const cf32 *signal, size_t count,
                                    const preamble *pre) {
    if (!r) return r;
    std::memset(r, 0, sizeof *r);
    if (!signal || !pre || !pre->samples || pre->length == 0 || count <= pre->length) return r;
    const size_t f = pre->length;
    const cf32 *p = pre->samples;
    // Double throughout: a huge but finite sample must not overflow a power or a product.
    auto finite = [](cf32 v) { return std::isfinite(v.re) && std::isfinite(v.im) ? v : cf32{0, 0}; };
    auto norm = [](cf32 v) { return (double)v.re * v.re + (double)v.im * v.im; };
    // (re, im) of v times the conjugate of t.
    auto mul_conj = [](cf32 v, cf32 t, double *re, double *im) {
        *re += (double)v.re * t.re + (double)v.im * t.im;
        *im += (double)v.im * t.re - (double)v.re * t.im;
    };
    double best = 0.0;
    size_t best_k = 0;
    for (size_t k = 0; k + f < count; k++) {
        // Each window's power summed afresh: a running sum would keep the residue of one huge
        // sample long after it left the window.
        double power = 0.0, re = 0.0, im = 0.0;
        for (size_t j = 0; j < f; j++) {
            cf32 v = finite(signal[k + j]);
            power += norm(v);
            mul_conj(v, p[j], &re, &im);
        }
        if (power < 1e-10) continue;
        double rho = std::sqrt(re * re + im * im) / std::sqrt(power * (double)f);
        if (rho > best) best = rho, best_k = k;
    }
    r->peak = (float)std::fmin(best, 1.0);
    if (!(best > kDetectThreshold)) return r;
    if (f >= 4) {
        // Phase advance between the first and last quarters of the best window.
        size_t q = f / 4;
        double are = 0.0, aim = 0.0, bre = 0.0, bim = 0.0;
        for (size_t j = 0; j < q; j++) {
            mul_conj(finite(signal[best_k + j]), p[j], &are, &aim);
            mul_conj(finite(signal[best_k + f - q + j]), p[f - q + j], &bre, &bim);
        }
        double d = std::atan2(are * bim - aim * bre, are * bre + aim * bim);
        r->freq_offset_hz = (float)(d * kHzPerRadSample / (double)(f - q));
    }
    double mean = 0.0;
    for (size_t i = 0; i < count; i++) mean += norm(finite(signal[i]));
    mean /= (double)count;
    r->snr_db = mean < 1e-10 ? 100.0f : (float)(10.0 * std::log10(best * best / mean));
    r->found = 1;
    r->position = (float)best_k;
    return r;
}

void correct_frequency_offset(cf32 *signal, size_t count, float offset_hz) {
    if (!signal) return;
    for (size_t i = 0; i < count; i++) {
        float ph = -kToneRadPerHzSample * offset_hz * (float)i;
        signal[i] = cf32_mul(signal[i], {std::cos(ph), std::sin(ph)});
    }
}
