#include "daemon/modem/psk.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/fft_scratch.h"

namespace {

constexpr double kBeta = 0.35;
constexpr float kTwoPiF = 6.2831853071795864769f;

void rrc_fill(uint64_t sps, float *taps) {
    const double fs = PSK_SAMPLE_RATE;
    const double ts = (double)sps / fs;
    const uint64_t n = 8 * sps + 1;
    std::vector<double> h(n);
    double energy = 0;
    for (uint64_t k = 0; k < n; k++) {
        double t = ((double)k - 4.0 * (double)sps) / fs;
        double v;
        if (t == 0.0) {
            v = (1.0 - kBeta + 4.0 * kBeta / M_PI) / std::sqrt(ts);
        } else if (std::fabs(std::fabs(t) - ts / (4.0 * kBeta)) < 1e-6) {
            v = kBeta / std::sqrt(2.0 * ts) *
                ((1.0 + 2.0 / M_PI) * std::sin(M_PI / (4.0 * kBeta)) +
                 (1.0 - 2.0 / M_PI) * std::cos(M_PI / (4.0 * kBeta)));
        } else {
            double x = M_PI * t / ts;
            double y = t * 16800.0 / (double)sps;
            v = (std::cos((1.0 + kBeta) * x) * y + std::sin((1.0 - kBeta) * x)) / ((1.0 - y * y) * x) /
                std::sqrt(ts);
        }
        h[k] = v;
        energy += v * v;
    }
    double norm = std::sqrt(energy);
    for (uint64_t k = 0; k < n; k++) taps[k] = (float)(h[k] / norm);
}

// Pulses for callers without an arena: built once per samples-per-symbol, never freed.
std::mutex g_rrc_lock;
std::map<uint64_t, std::unique_ptr<float[]>> g_rrc_shared;

void scratch_setup(psk_params *p, arena *a, uint64_t nsym) {
    if (!a || nsym == 0) return;
    fft_scratch s(a);  // arena storage stays with the arena
    p->symbol_capacity = nsym;
    p->sample_capacity = p->samples_per_symbol * nsym + 2 * p->filter_len;
    p->symbol_buf = s.take<cf32>(nsym);
    p->work_buf1 = s.take<cf32>(p->sample_capacity);
    p->work_buf2 = s.take<cf32>(p->sample_capacity);
    p->work_buf3 = s.take<cf32>(p->sample_capacity);
    p->work_buf4 = s.take<cf32>(p->sample_capacity);
}

void base_init(psk_params *p, arena *a) {
    p->carrier_hz = 1500.0f;
    p->rolloff = 0.35f;
    p->span_symbols = 8;
    p->filter_len = 8 * p->samples_per_symbol + 1;
    uint64_t len = 0;
    p->taps = generate_rrc_filter(p->samples_per_symbol, &len, a);
}

}  // namespace

// Each point is (cos, sin) of its angle in single precision, as the modulator has always sent it:
// the last bit differs between mirror-image points.
const cf32 PSK_BPSK_POINTS[2] = {{0x1p+0f, 0x0p+0f}, {-0x1p+0f, -0x1.777a5cp-24f}};
const cf32 PSK_QPSK_POINTS[4] = {
    {0x1.6a09e6p-1f, 0x1.6a09e6p-1f},    // v 0: 45 degrees
    {-0x1.6a09e6p-1f, 0x1.6a09e6p-1f},   // v 1: 135 degrees
    {0x1.6a09e2p-1f, -0x1.6a09eap-1f},   // v 2: 315 degrees
    {-0x1.6a09e2p-1f, -0x1.6a09eap-1f},  // v 3: 225 degrees
};
const cf32 PSK_8PSK_POINTS[8] = {
    {0x1p+0f, 0x0p+0f},                  // v 0: 0 degrees
    {0x1.6a09e6p-1f, 0x1.6a09e6p-1f},    // v 1: 45 degrees
    {-0x1.6a09e6p-1f, 0x1.6a09e6p-1f},   // v 2: 135 degrees
    {-0x1.777a5cp-25f, 0x1p+0f},         // v 3: 90 degrees
    {0x1.6a09eep-1f, -0x1.6a09dep-1f},   // v 4: 315 degrees
    {0x1.99bc5cp-27f, -0x1p+0f},         // v 5: 270 degrees
    {-0x1p+0f, -0x1.777a5cp-24f},        // v 6: 180 degrees
    {-0x1.6a09e2p-1f, -0x1.6a09eap-1f},  // v 7: 225 degrees
};

cf32 psk_point(int bits_per_symbol, unsigned v) {
    if (bits_per_symbol == 1) return PSK_BPSK_POINTS[v & 1];
    if (bits_per_symbol == 3) return PSK_8PSK_POINTS[v & 7];
    return PSK_QPSK_POINTS[v & 3];
}

const float *generate_rrc_filter(uint64_t sps, uint64_t *len_out, arena *a) {
    uint64_t n = 8 * sps + 1;
    if (len_out) *len_out = n;
    if (sps == 0) return nullptr;
    if (a) {
        fft_scratch s(a);
        float *taps = s.take<float>(n);
        if (taps) rrc_fill(sps, taps);
        return taps;
    }
    std::lock_guard<std::mutex> lock(g_rrc_lock);
    auto it = g_rrc_shared.find(sps);
    if (it != g_rrc_shared.end()) return it->second.get();
    std::unique_ptr<float[]> taps(new (std::nothrow) float[n]);
    if (!taps) return nullptr;
    rrc_fill(sps, taps.get());
    const float *r = taps.get();
    g_rrc_shared.emplace(sps, std::move(taps));
    return r;
}

psk_params *psk_params_init(psk_params *p, int32_t type, arena *a, uint64_t nbits) {
    if (!p) return nullptr;
    std::memset(p, 0, sizeof *p);
    uint64_t nsym;
    if (type == PSK_TYPE_BPSK) {
        p->symbol_rate = 50.0f, p->samples_per_symbol = 240, nsym = nbits;
    } else if (type == PSK_TYPE_8PSK) {
        p->symbol_rate = 300.0f, p->samples_per_symbol = 40, nsym = (nbits + 2) / 3;
    } else {
        p->symbol_rate = 200.0f, p->samples_per_symbol = 60, nsym = (nbits + 1) / 2;
    }
    base_init(p, a);
    scratch_setup(p, a, nsym);
    return p;
}

psk_params *sc_qpsk_params_init(psk_params *p, float symbol_rate, arena *a, uint64_t nbits) {
    if (!p) return nullptr;
    std::memset(p, 0, sizeof *p);
    p->symbol_rate = symbol_rate;
    p->bits_per_symbol = 2;
    p->band_lo_hz = 300.0f;
    p->band_hi_hz = 2700.0f;
    double sps = symbol_rate > 0 ? std::nearbyint(12000.0 / (double)symbol_rate) : 0.0;
    p->samples_per_symbol = sps >= 1 && sps <= 12000 ? (uint64_t)sps : 0;
    base_init(p, a);
    scratch_setup(p, a, (nbits + 1) / 2);
    return p;
}

void psk_params_free(psk_params *p) {
    if (!p) return;
    p->taps = nullptr;
    p->symbol_buf = p->work_buf1 = p->work_buf2 = p->work_buf3 = p->work_buf4 = nullptr;
    p->symbol_capacity = p->sample_capacity = 0;
}

int psk_bits_per_symbol(const psk_params *p) {
    if (p->bits_per_symbol > 0) return p->bits_per_symbol;
    if (p->symbol_rate < 100.0f) return 1;
    if (p->symbol_rate > 250.0f) return 3;
    return 2;
}

void psk_band_edges(const psk_params *p, float *lo, float *hi) {
    float mw = (1.0f + p->rolloff) * 0.7f * p->symbol_rate;
    float h = p->carrier_hz + mw;
    float l = p->carrier_hz - mw;
    if (l < 0) l = 0;
    if (p->band_hi_hz > 0) {
        if (p->band_hi_hz < h) h = p->band_hi_hz;
        if (p->band_lo_hz > l) l = p->band_lo_hz;
    }
    *lo = l;
    *hi = h;
}

size_t psk_modulated_len(const psk_params *p, size_t nbits) {
    if (!p) return 0;
    return p->samples_per_symbol * (nbits / (size_t)psk_bits_per_symbol(p)) + 2 * p->filter_len;
}

size_t psk_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity, const psk_params *p) {
    if (!bits || !out || !p || nbits == 0 || !p->taps || p->samples_per_symbol == 0) return 0;
    const int g = psk_bits_per_symbol(p);
    const size_t sps = p->samples_per_symbol, L = p->filter_len;
    const size_t nsym = nbits / (size_t)g;
    const size_t m = nsym * sps + 2 * L;
    if (out_capacity < m) return 0;

    fft_scratch s(nullptr);
    cf32 *sym = p->symbol_buf;
    cf32 *shaped = p->work_buf1;
    bool own = !(p->symbol_buf && p->work_buf1 && p->work_buf2 && p->symbol_capacity >= nsym &&
                 p->sample_capacity >= m);
    if (own) {
        sym = s.take<cf32>(nsym);
        shaped = s.take<cf32>(m);
        if (!sym || !shaped) return 0;
    }
    // Map.
    for (size_t i = 0; i < nsym; i++) {
        unsigned v = 0;
        for (int b = 0; b < g; b++) v |= (unsigned)(bits[i * g + b] & 1) << b;
        cf32 pt = psk_point(g, v);
        if (p->symbol_gain) {
            float gn = p->symbol_gain[i];
            pt = {pt.re * gn, pt.im * gn};
        }
        sym[i] = pt;
    }
    // Pulse-shape: y[j] = sum over taps k of taps[k] * up[j - k], where the upsampled stream is zero
    // except at symbol instants; only those terms are added, in ascending k.
    const float *taps = p->taps;
    const size_t up_len = nsym * sps;
    for (size_t j = 0; j < m; j++) {
        float re = 0.0f, im = 0.0f;
        // Symbols i with 0 <= j - i*sps < L and i*sps < up_len; ascending k is descending i.
        size_t i_hi = j / sps;
        if (up_len == 0)
            i_hi = 0;
        else if (i_hi > nsym - 1)
            i_hi = nsym - 1;
        if (up_len > 0) {
            for (size_t i = i_hi + 1; i-- > 0;) {
                size_t k = j - i * sps;
                if (k >= L) break;
                re += taps[k] * sym[i].re;
                im += taps[k] * sym[i].im;
            }
        }
        shaped[j] = {re, im};
    }
    // Mix up.
    const float w = kTwoPiF * p->carrier_hz / PSK_SAMPLE_RATE;
    for (size_t j = 0; j < m; j++) {
        float th = (float)j * w + p->phase0;
        cf32 e = {std::cos(th), std::sin(th)};
        out[j] = cf32_mul(shaped[j], e);
    }
    // Band-limit.
    float lo, hi;
    psk_band_edges(p, &lo, &hi);
    fft_filter_bandpass_analytic(out, m, PSK_SAMPLE_RATE, lo, hi, nullptr);
    // Unit mean power over the whole output.
    double pw = 0;
    for (size_t j = 0; j < m; j++) pw += (double)out[j].re * out[j].re + (double)out[j].im * out[j].im;
    pw /= (double)m;
    if (pw > 1e-18) {
        float sc = (float)(1.0 / std::sqrt(pw));
        for (size_t j = 0; j < m; j++) out[j] = {out[j].re * sc, out[j].im * sc};
    }
    return m;
}
