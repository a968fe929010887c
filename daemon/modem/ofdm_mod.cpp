/*
 * Turns a bit string into a burst of complex samples: optional block interleaving, mapping of bits
 * to carrier cells, inverse transform and cyclic prefix per symbol, then mixing up, band shaping
 * and scaling of the whole burst. The preamble symbol takes the same route without the band
 * shaping. Symbols are built in sym_in and sym_out and bursts in burst_a and burst_b, all hanging
 * off the ofdm_params record, so two calls on one record must not overlap. The burst buffers come
 * from ofdm_enable_bit_interleaver, which has to run before a filtered modulation or either filter
 * function.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "daemon/modem/ofdm.h"
#include "daemon/modem/ofdm_internal.h"

// The two tables are inverses: bits 110 (6) give phase index 4, and index 4 gives back 6. A change
// to one needs the matching change in the other, or the soft bits no longer fit the transmitted
// points.
const int k_psk8_gray_to_index[8] = {0, 1, 3, 2, 7, 6, 4, 5};
const int k_psk8_index_to_bits[8] = {0, 1, 3, 2, 6, 7, 5, 4};

namespace {

// Real sequence on the even bins of the preamble symbol.
constexpr float kPreambleBpskSeq[14] = {+1, -1, +1, +1, -1, -1, +1, -1, +1, +1, +1, -1, -1, +1};
constexpr int kPreambleLen = 14;
// Two bits to one 16QAM axis level.
constexpr float kQamLut[4] = {-3.0f, -1.0f, 3.0f, 1.0f};
// Levels of 1 and 3 on two axes have a mean power of 10, so this factor brings 16QAM to unit mean
// power like the other constellations.
constexpr float kInvSqrt10 = 0.31622776f;

// Bits of the stream beyond its end count as 0.
uint8_t bit_at(const uint8_t *bits, size_t n, size_t i) { return i < n ? (bits[i] & 1) : 0; }

// Reads as many bits as ofdm_code_bits reports for the code, and the caller advances by that
// count. Both treat an unlisted code as QPSK with two bits.
cf32 map_cell(uint32_t code, const uint8_t *bits, size_t n, size_t pos) {
    uint8_t b0 = bit_at(bits, n, pos), b1 = bit_at(bits, n, pos + 1);
    if (code == OFDM_MOD_8PSK) {
        uint8_t b2 = bit_at(bits, n, pos + 2);
        // The half step puts points at odd multiples of 22.5 degrees: bits 000 land at 22.5
        // degrees. The receiver's decision and soft-bit code use the same offset.
        double phi = (k_psk8_gray_to_index[4 * b0 + 2 * b1 + b2] + 0.5) * M_PI / 4.0;
        return {(float)std::cos(phi), (float)std::sin(phi)};
    }
    if (code == OFDM_MOD_16QAM) {
        uint8_t b2 = bit_at(bits, n, pos + 2), b3 = bit_at(bits, n, pos + 3);
        return {kQamLut[2 * b0 + b1] * kInvSqrt10, kQamLut[2 * b2 + b3] * kInvSqrt10};
    }
    const float h = 0.70710678f;  // QPSK: real sign from b0, imaginary from b1
    return {b0 ? -h : h, b1 ? h : -h};
}

// Multiplies sample i by exp(+j 2 pi f0 i / fs), the angle formed from the float time i / fs.
void mix_up(cf32 *x, size_t n, const ofdm_params *p) {
    double w = kOfdmTwoPi * ofdm_mix_freq(p);
    for (size_t i = 0; i < n; i++) {
        float t = (float)i / p->sample_rate;
        double a = (double)t * w;
        x[i] = cf32_mul(x[i], cf32{(float)std::cos(a), (float)std::sin(a)});
    }
}

// Scales to a mean power of 1. An empty or practically silent buffer is left as it is, which
// avoids dividing by zero.
void normalise(cf32 *x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; i++) e += (double)cf32_norm(x[i]);
    double pw = n ? e / (double)n : 0;
    if (pw <= 1e-18) return;
    float g = (float)(1.0 / std::sqrt(pw));
    for (size_t i = 0; i < n; i++) x[i] = {x[i].re * g, x[i].im * g};
}

// Frequency of bin i of an L-point transform, negative above L/2.
float bin_freq(const ofdm_params *p, uint64_t i, uint64_t l) {
    // With l = 8, bin 5 becomes -3 and bin 4 stays positive.
    double f = i <= l / 2 ? (double)i : (double)i - (double)l;
    return (float)(f * p->sample_rate / (double)l);
}

// The gain depends on the absolute frequency, so mirrored bins are scaled alike and a real signal
// stays real through the filter.
void apply_band_gain(const ofdm_params *p, cf32 *spec, uint64_t l) {
    for (uint64_t i = 0; i < l; i++) {
        float g = ofdm_band_gain(p, std::fabs(bin_freq(p, i, l)));
        spec[i] = {spec[i].re * g, spec[i].im * g};
    }
}

// A record refused by ofdm_params_init has fft_len 0 and fails here.
bool usable(const ofdm_params *p) { return p && p->fft_len >= 2 && p->carrier_count > 0; }

}  // namespace

// Raised-cosine edges around a flat middle: with edges at 1500 and 1520, 1510 Hz gets 0.5. The two
// range tests come first, so a ramp of zero width never reaches its division.
float ofdm_band_gain(const ofdm_params *p, float f) {
    if (f < p->band_lo || f > p->band_hi) return 0.0f;
    if (f >= p->band_lo_flat && f <= p->band_hi_flat) return 1.0f;
    if (f < p->band_lo_flat) {
        return (float)((1.0 - std::cos(M_PI * (f - p->band_lo) / (p->band_lo_flat - p->band_lo))) / 2.0);
    }
    return (float)((1.0 - std::cos(M_PI * (p->band_hi - f) / (p->band_hi - p->band_hi_flat))) / 2.0);
}

void ofdm_band_bins(const ofdm_params *p, uint64_t *lo, uint64_t *hi) {
    // At 8000 samples per second and 8192 points a bin is 0.9765625 Hz wide, so 1500 Hz is bin
    // 1536 and 2900 Hz falls in bin 2969.
    double b = (double)p->sample_rate / (double)p->burst_fft_len;
    double l = std::floor(p->band_lo / b), h = std::floor(p->band_hi / b);
    *lo = l > 0 ? (uint64_t)l : 0;
    *hi = h > 0 ? (uint64_t)h : 0;
}

void ofdm_analytic_mask(const ofdm_params *p) {
    uint64_t l = p->burst_fft_len, lo, hi;
    ofdm_band_bins(p, &lo, &hi);
    cf32 *b = p->burst_b;
    uint64_t top = l / 2 < l - 1 ? l / 2 : l - 1;
    for (uint64_t i = 0; i <= top; i++) {
        if (i < lo || i > hi + 1) {
            b[i] = {0, 0};
        } else if (i != 0 && i != l / 2) {
            // Doubling makes up for the negative half cleared below, so the real part keeps its
            // amplitude. Bins 0 and L/2 have no mirror partner and stay single.
            b[i] = {2 * b[i].re, 2 * b[i].im};
        }
    }
    for (uint64_t i = l / 2 + 1; i < l; i++) b[i] = {0, 0};
}

size_t ofdm_modulated_len(const ofdm_params *p, size_t nbits) {
    if (!usable(p) || p->data_count <= 0) return 0;
    // With the interleaver on, the length follows from the block alone, whatever nbits is.
    size_t bits = p->interleaver_on ? (size_t)p->block_bits : nbits;
    int64_t d = 0;
    for (int32_t k = 0; k < p->data_count; k++) d += ofdm_code_bits(p->carrier_mod[p->data_carriers[k]]);
    // Rounds up to whole symbols: 100 bits at 56 per symbol take 2.
    size_t symbols = (bits + (size_t)d - 1) / (size_t)d;
    return symbols * (size_t)(p->fft_len + p->cp_len);
}

size_t ofdm_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity, ofdm_params *p) {
    if (!bits || !out || nbits == 0 || !usable(p) || !p->sym_in || !p->sym_out) return 0;
    size_t total = ofdm_modulated_len(p, nbits);
    if (total == 0 || total > out_capacity) return 0;
    const uint8_t *src = bits;
    size_t src_n = nbits;
    if (p->interleaver_on) {
        if (!p->block_bits_buf || !p->block_interleaved) return 0;
        uint64_t bb = p->block_bits;
        std::memset(p->block_bits_buf, 0, bb);
        // Short input is padded with zero bits and long input is cut at the block size.
        std::memcpy(p->block_bits_buf, bits, nbits < bb ? nbits : bb);
        int64_t d = p->bits_per_symbol, e = p->symbols_per_block, step = p->interleave_step;
        for (int64_t i = 0; i < d; i++) {
            for (int64_t j = 0; j < e; j++) {
                // For a fixed j the index i runs through all d positions once, so every slot is
                // filled exactly once. Neighbouring bits of a row go to successive symbols. With d
                // = 4, e = 3 and step = 2, bit 5 (i = 1, j = 2) goes to slot 9.
                // ofdm_deinterleave_llrs uses the same formula and must change with it.
                p->block_interleaved[j * d + (i + j * step) % d] = p->block_bits_buf[i * e + j];
            }
        }
        src = p->block_interleaved;
        src_n = bb;
    }
    const uint64_t n = p->fft_len, cp = p->cp_len, sym_len = n + cp;
    const size_t symbols = total / sym_len;
    int32_t pilots[OFDM_MAX_PILOTS], data[OFDM_MAX_CARRIERS], np = 0, nd = 0;
    size_t pos = 0;
    for (size_t t = 0; t < symbols; t++) {
        std::memset(p->sym_in, 0, n * sizeof(cf32));
        ofdm_symbol_layout(p, t, pilots, &np, data, &nd);
        // Carrier c sits in bin c + 1 and bin 0 stays empty; ofdm_mix_freq and the receiver count
        // on this shift.
        for (int32_t k = 0; k < np && k < OFDM_MAX_PILOTS; k++) p->sym_in[pilots[k] + 1] = {1.0f, 0.0f};
        for (int32_t k = 0; k < nd; k++) {
            uint32_t code = p->carrier_mod[data[k]];
            p->sym_in[data[k] + 1] = map_cell(code, src, src_n, pos);
            pos += (size_t)ofdm_code_bits(code);
        }
        fft_radix2(p->sym_in, p->sym_out, n, true);
        cf32 *o = out + t * sym_len;
        // The symbol's last cp samples go in front, so a receive window may open early within the
        // prefix and still see a whole period.
        std::memcpy(o, p->sym_out + (n - cp), cp * sizeof(cf32));
        std::memcpy(o + cp, p->sym_out, n * sizeof(cf32));
    }
    // Mixing the burst in one go keeps the carrier phase continuous across symbols.
    mix_up(out, total, p);
    if (!p->tx_filter_off) {
        if (!p->burst_a || !p->burst_b || p->burst_fft_len < total) {
            std::fputs("[ofdm] ofdm_modulate: call ofdm_enable_bit_interleaver before modulating\n", stderr);
            return total;
        }
        uint64_t l = p->burst_fft_len;
        // Clears what earlier calls left beyond the end of this burst.
        std::memset(p->burst_a, 0, l * sizeof(cf32));
        std::memcpy(p->burst_a, out, total * sizeof(cf32));
        fft_radix2(p->burst_a, p->burst_b, l, false);
        apply_band_gain(p, p->burst_b, l);
        fft_radix2(p->burst_b, p->burst_a, l, true);
        std::memcpy(out, p->burst_a, total * sizeof(cf32));
    }
    // Comes last because the band filter changes the power.
    normalise(out, total);
    return total;
}

size_t ofdm_preamble_generate(ofdm_params *p, cf32 *out, size_t out_capacity) {
    if (!usable(p) || !out || !p->sym_in || !p->sym_out) return 0;
    const uint64_t n = p->fft_len, cp = p->cp_len;
    if (out_capacity < n + cp) return 0;
    std::memset(p->sym_in, 0, n * sizeof(cf32));
    int m = 0;
    if (p->carrier_count >= 2) {
        // Even bins only: the symbol is two equal halves, which the synchroniser correlates.
        for (int j = 0; j < kPreambleLen && 2 * (j + 1) <= p->carrier_count; j++, m++) {
            p->sym_in[2 * (j + 1)] = {kPreambleBpskSeq[j], 0.0f};
        }
    }
    fft_radix2(p->sym_in, p->sym_out, n, true);
    if (m > 0) {
        float g = std::sqrt((float)p->carrier_count / (float)m);
        for (uint64_t i = 0; i < n; i++) p->sym_out[i] = {p->sym_out[i].re * g, p->sym_out[i].im * g};
    }
    std::memcpy(out, p->sym_out + (n - cp), cp * sizeof(cf32));
    std::memcpy(out + cp, p->sym_out, n * sizeof(cf32));
    mix_up(out, n + cp, p);
    normalise(out, n + cp);
    return n + cp;
}

// Overlap-save filtering: each pass transforms l samples, drops margin at both ends and keeps the
// middle. With l = 1024 and margin = 100, a pass yields 824 samples. Positions start and end count
// within in, while out begins at index 0; input outside in reads as zero.
void ofdm_tx_band_filter(const float *in, size_t in_len, size_t start, size_t end, size_t margin, float *out,
                         ofdm_params *p) {
    if (!in || !out || !p || start >= end || !p->burst_a || !p->burst_b) return;
    const uint64_t l = p->burst_fft_len;
    if (2 * (uint64_t)margin >= l) return;
    const uint64_t g = l - 2 * margin;
    for (size_t d = start; d < end; d += g) {
        for (uint64_t k = 0; k < l; k++) {
            int64_t src = (int64_t)d - (int64_t)margin + (int64_t)k;
            float v = (src >= 0 && (uint64_t)src < in_len) ? in[src] : 0.0f;
            p->burst_a[k] = {v, 0.0f};
        }
        fft_radix2(p->burst_a, p->burst_b, l, false);
        apply_band_gain(p, p->burst_b, l);
        fft_radix2(p->burst_b, p->burst_a, l, true);
        for (uint64_t k = 0; k < g && d + k < end; k++) out[d - start + k] = p->burst_a[margin + k].re;
    }
}

// Works in place, and leaves the signal untouched when it is longer than the burst transform.
void ofdm_analytic_filter(cf32 *signal, size_t len, ofdm_params *p) {
    if (!p || len == 0 || !signal || !p->burst_a || !p->burst_b || p->burst_fft_len < len) return;
    uint64_t l = p->burst_fft_len;
    std::memset(p->burst_a, 0, l * sizeof(cf32));
    std::memcpy(p->burst_a, signal, len * sizeof(cf32));
    fft_radix2(p->burst_a, p->burst_b, l, false);
    ofdm_analytic_mask(p);
    fft_radix2(p->burst_b, p->burst_a, l, true);
    std::memcpy(signal, p->burst_a, len * sizeof(cf32));
}

// The phase starts at zero on each call, so a signal shifted in pieces gets a phase jump at each
// seam.
void ofdm_shift_down(cf32 *signal, size_t len, float freq_hz, float sample_rate) {
    if (!signal || freq_hz == 0.0f || !(sample_rate > 0.0f)) return;
    double w = kOfdmTwoPi * (double)freq_hz / (double)sample_rate;
    for (size_t i = 0; i < len; i++) {
        double a = -w * (double)i;
        signal[i] = cf32_mul(signal[i], cf32{(float)std::cos(a), (float)std::sin(a)});
    }
}
