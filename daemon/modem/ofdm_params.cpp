/*
 * Fills and edits the ofdm_params record that the modulator and the receiver work from: symbol
 * geometry, pilot and data carriers, modulation per carrier, and the interleaver block with its
 * buffers. Later steps are computed from earlier ones, so the order is init, pilot count, carrier
 * modulation, then ofdm_enable_bit_interleaver; changing pilots or modulation afterwards leaves
 * the block sizes stale. Buffers are taken from the arena given at init, and ofdm_params_free just
 * drops the pointers.
 */
#include <cstdio>
#include <cstring>

#include "daemon/dsp/fft_scratch.h"
#include "daemon/modem/ofdm.h"

namespace {

// Longest symbol transform a record may ask for; a larger ratio of rate to spacing is refused.
constexpr uint64_t kMaxFftLen = 65536;

// Returns 1 for 0 and 1; 160 becomes 256.
uint64_t next_pow2(uint64_t v) {
    uint64_t n = 1;
    while (n < v) n <<= 1;
    return n;
}

// Data list: every carrier below C (and 64) that is not one of the first n pilots, ascending.
void rebuild_data_list(ofdm_params *p) {
    p->data_count = 0;
    for (int32_t i = 0; i < p->carrier_count && i < OFDM_MAX_CARRIERS; i++) {
        bool pilot = false;
        for (int32_t k = 0; k < p->pilot_count; k++) pilot = pilot || p->pilot_carriers[k] == i;
        if (!pilot) p->data_carriers[p->data_count++] = i;
    }
}

void warn_code() { std::fputs("[OFDM] Warning: only QPSK, 8PSK and 16QAM modulation supported\n", stderr); }

}  // namespace

// The default of 2 matches map_cell, which sends an unlisted code as QPSK.
int32_t ofdm_code_bits(uint32_t code) {
    switch (code) {
        case OFDM_MOD_8PSK:
            return 3;
        case OFDM_MOD_16QAM:
            return 4;
        default:
            return 2;
    }
}

// A refused geometry returns an all-zero record, so callers test fft_len. Without an arena the
// numbers are filled in but the symbol buffers stay null, and ofdm_modulate then returns 0.
ofdm_params ofdm_params_init(float sample_rate, float spacing_hz, int32_t carrier_count, arena *a) {
    ofdm_params p{};
    double ratio = (double)sample_rate / (double)spacing_hz;
    // The range is tested before the cast because converting an out-of-range or NaN double to an
    // integer is undefined. A ratio below 2 ends with n = 1, which the carrier check refuses for
    // every count.
    uint64_t r = (ratio >= 1.0 && ratio < (double)(kMaxFftLen + 1)) ? (uint64_t)ratio : 0;
    if (ratio >= (double)(kMaxFftLen + 1)) return p;  // absurd geometry: refused
    uint64_t n = 1, cp = 0;
    if (r >= 2) {
        // Rounding up makes the real bin spacing sample_rate / fft_len, not spacing_hz: 8000 / 50
        // = 160 gives 256 points, 31.25 Hz apart, with a prefix of 96.
        n = next_pow2(r);
        cp = n == 256 ? 96 : n / 4;
    }
    // The carriers must fit between bin 1 and the Nyquist bin, and in the fixed tables.
    if (carrier_count < 0 || carrier_count > OFDM_MAX_CARRIERS || (int64_t)carrier_count > (int64_t)n - 2) {
        return p;
    }
    p.sample_rate = sample_rate;
    p.spacing_hz = spacing_hz;
    p.carrier_count = carrier_count;
    p.symbol_rate = 50.0f;
    p.centre_hz = 2200.0f;
    p.fft_len = n;
    p.cp_len = cp;
    p.band_lo = 1500.0f;
    p.band_lo_flat = 1520.0f;
    p.band_hi_flat = 2880.0f;
    p.band_hi = 2900.0f;
    if (a) {
        fft_scratch s(a);
        p.sym_in = s.take<cf32>(n);
        p.sym_out = s.take<cf32>(n);
        p.arena_ptr = a;
    }
    p.pilot_count = 4;
    p.window_advance_on = 1;
    // For 28 carriers the pilots are 3, 10, 17 and 24.
    for (int32_t k = 0; k < 4; k++) p.pilot_carriers[k] = carrier_count / 8 + k * (carrier_count / 4);
    rebuild_data_list(&p);
    p.scattered = carrier_count % 4 == 0 ? 1 : 0;
    return p;
}

// The ratio is 128 by construction, so symbols have 128 points and a cp_len of 0 keeps the default
// prefix of 32. With 28 carriers at 8000 samples per second around 1500 Hz, the band runs from 625
// to 2375 Hz.
ofdm_params ofdm_params_init_fzevra_geom(float sample_rate, int32_t carrier_count, uint64_t cp_len,
                                         float centre_hz, bool keep_scattered, arena *a) {
    ofdm_params p = ofdm_params_init(sample_rate, sample_rate / 128.0f, carrier_count, a);
    if (p.fft_len == 0) return p;
    if (cp_len != 0) p.cp_len = cp_len;
    if (!keep_scattered) p.scattered = 0;
    p.window_advance_on = 0;
    p.symbol_rate = sample_rate / (float)(p.fft_len + p.cp_len);
    p.centre_hz = centre_hz;
    float df = sample_rate / (float)p.fft_len;
    p.band_lo = centre_hz - (float)carrier_count * df / 2.0f;
    p.band_hi = centre_hz + (float)carrier_count * df / 2.0f;
    p.band_lo_flat = p.band_lo + 20.0f;
    p.band_hi_flat = p.band_hi - 20.0f;
    return p;
}

ofdm_params ofdm_params_init_fzevra(float sample_rate, int32_t carrier_count, uint64_t cp_len, arena *a) {
    return ofdm_params_init_fzevra_geom(sample_rate, carrier_count, cp_len, 1500.0f, false, a);
}

// Block and burst sizes keep their values, so a null pointer is the sign that a buffer is gone.
void ofdm_params_free(ofdm_params *p) {
    if (!p) return;
    p->sym_in = p->sym_out = nullptr;
    p->half_spectrum = nullptr;
    p->half_spectrum_len = 0;
    p->arena_ptr = nullptr;
    p->block_bits_buf = p->block_interleaved = nullptr;
    p->llr_scratch = nullptr;
    p->burst_a = p->burst_b = nullptr;
}

// Counts outside 2 .. OFDM_MAX_PILOTS are ignored. Example: 32 carriers and 8 pilots give a
// spacing of 4 and pilots 2, 6, .. 30. Carriers that turn from pilot to data keep their old
// modulation code.
void ofdm_set_pilot_count(ofdm_params *p, int32_t n, bool scattered) {
    if (!p || n < 2 || n > OFDM_MAX_PILOTS) return;
    int32_t s = p->carrier_count / n;
    int32_t first = s / 2;
    p->pilot_count = n;
    for (int32_t k = 0; k < n; k++) p->pilot_carriers[k] = first + k * s;
    for (int32_t k = n; k < OFDM_MAX_PILOTS; k++) p->pilot_carriers[k] = 0;
    rebuild_data_list(p);
    // Scattering needs a spacing that divides the carriers evenly; otherwise some shifts of the
    // comb would hit more carriers than others.
    p->scattered = (scattered && n * s == p->carrier_count) ? 1 : 0;
}

// The caller provides room for OFDM_MAX_PILOTS pilots and OFDM_MAX_CARRIERS data carriers. With 28
// carriers, 4 pilots and first pilot 3, symbol 5 has offset (3 + 5) % 7 = 1 and pilots 1, 8, 15,
// 22. is_pilot in the receiver follows the same rule.
void ofdm_symbol_layout(const ofdm_params *p, uint64_t t, int32_t *pilots, int32_t *pilot_n, int32_t *data,
                        int32_t *data_n) {
    int32_t np = 0, nd = 0;
    if (p) {
        int32_t n = p->pilot_count;
        int32_t s = n > 0 ? p->carrier_count / n : 0;
        if (p->scattered && n > 0 && s > 0) {
            // The pilot set moves up one carrier per symbol and wraps after s symbols.
            int32_t c = (int32_t)(((uint64_t)p->pilot_carriers[0] + t % (uint64_t)s) % (uint64_t)s);
            for (int32_t i = 0; i < p->carrier_count && i < OFDM_MAX_CARRIERS; i++) {
                if (i % s == c && np < n) {
                    if (np < OFDM_MAX_PILOTS) pilots[np] = i;
                    np++;
                } else {
                    data[nd++] = i;
                }
            }
        } else {
            for (int32_t k = 0; k < n && k < OFDM_MAX_PILOTS; k++) pilots[np++] = p->pilot_carriers[k];
            for (int32_t k = 0; k < p->data_count; k++) data[nd++] = p->data_carriers[k];
        }
    }
    if (pilot_n) *pilot_n = np;
    if (data_n) *data_n = nd;
}

void ofdm_set_carrier_modulation(ofdm_params *p, int32_t carrier, uint32_t code) {
    if (!p || carrier < 0 || carrier >= p->carrier_count) return;
    if (code > OFDM_MOD_16QAM) {
        warn_code();
        return;
    }
    p->carrier_mod[carrier] = code;
}

void ofdm_set_uniform_data_modulation(ofdm_params *p, uint32_t code) {
    if (!p) return;
    for (int32_t k = 0; k < p->data_count; k++) {
        int32_t c = p->data_carriers[k];
        if (c < 0 || c >= p->carrier_count) continue;
        if (code > OFDM_MOD_16QAM) {
            warn_code();
            continue;
        }
        p->carrier_mod[c] = code;
    }
}

// Rounds the codeword up to whole symbols: 500 bits at 48 per symbol take 11 symbols and a block
// of 528 bits.
void ofdm_enable_bit_interleaver(ofdm_params *p, uint64_t codeword_bits) {
    if (!p || codeword_bits == 0 || p->data_count <= 0) return;
    int64_t d = 0;
    for (int32_t k = 0; k < p->data_count; k++) d += ofdm_code_bits(p->carrier_mod[p->data_carriers[k]]);
    uint64_t e = (codeword_bits + (uint64_t)d - 1) / (uint64_t)d;
    // Checked before the narrowing to int32_t below.
    if (e > (1u << 24)) return;  // no codeword of this system comes near
    p->bits_per_symbol = (int32_t)d;
    p->symbols_per_block = (int32_t)e;
    p->block_bits = (uint64_t)d * e;
    // With one modulation on all data carriers this is the bits per cell, so the interleaver turns
    // by one carrier per symbol.
    p->interleave_step = (int32_t)(d / p->data_count);
    p->interleaver_on = 1;
    if (!p->arena_ptr) return;
    fft_scratch s(p->arena_ptr);
    p->block_bits_buf = s.take<uint8_t>(p->block_bits);
    p->block_interleaved = s.take<uint8_t>(p->block_bits);
    p->llr_scratch = s.take<float>(p->block_bits);
    // The burst transform holds a whole block with prefixes: 11 symbols of 352 samples are 3872,
    // rounded up to 4096.
    uint64_t l = next_pow2(e * (p->fft_len + p->cp_len));
    p->burst_fft_len = l;
    p->burst_a = s.take<cf32>(l);
    p->burst_b = s.take<cf32>(l);
    p->half_spectrum_len = l / 2 + 1;
    p->half_spectrum = s.take<cf32>(p->half_spectrum_len);
}

// Inverse of the permutation in ofdm_modulate. Both arrays hold block_bits values and must not
// overlap, since out is written while in is still being read.
void ofdm_deinterleave_llrs(const ofdm_params *p, const float *in, float *out) {
    if (!p || !in || !out) return;
    int64_t d = p->bits_per_symbol, e = p->symbols_per_block, step = p->interleave_step;
    if (d < 1 || e < 1) return;
    for (int64_t i = 0; i < d; i++) {
        for (int64_t j = 0; j < e; j++) out[i * e + j] = in[j * d + (i + j * step) % d];
    }
}
