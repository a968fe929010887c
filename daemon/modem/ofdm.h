// OFDM modem of the bulk waveform (28 carriers in a 256-point symbol at 12000 Hz) and the FZevra OFDM
// rungs (24 carriers in 128 points): the parameter record with its geometry, pilot layout, modulation
// map and bit interleaver; the modulator, preamble and band filters; synchronisation and demodulation.
// Used by the transmitter's renderer, the receiver's bulk search and the decoder workers, each with its
// own record on one thread at a time. Buffers come from the caller's arena and live as long as it does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    OFDM_MAX_CARRIERS = 64,
    OFDM_MAX_PILOTS = 8,
};

// Per-carrier modulation codes.
enum ofdm_mod_code : uint32_t {
    OFDM_MOD_QPSK = 0,
    OFDM_MOD_8PSK = 1,
    OFDM_MOD_16QAM = 2,
};

// Receive options of the scattered-pilot receiver (rx_flags).
enum : uint32_t {
    OFDM_RX_NOISE_WEIGHTS = 1u << 0,  // weight soft bits by per-symbol and per-carrier noise
    OFDM_RX_BURST_MEAN = 1u << 1,     // also try the whole-burst pilot mean as channel estimate
};

struct ofdm_params {
    float sample_rate;
    float spacing_hz;       // asked for; the real spacing is sample_rate / fft_len
    int32_t carrier_count;  // C, at most 64 and N - 2; 0 in a refused (empty) record
    float symbol_rate;
    float centre_hz;
    uint64_t fft_len;  // N
    uint64_t cp_len;
    uint32_t carrier_mod[OFDM_MAX_CARRIERS];
    float band_lo, band_lo_flat, band_hi_flat, band_hi;
    uint8_t tx_filter_off;   // the caller band-limits its real render with ofdm_tx_band_filter
    cf32 *sym_in, *sym_out;  // N each
    int32_t pilot_count;
    int32_t pilot_carriers[OFDM_MAX_PILOTS];
    int32_t data_count;
    int32_t data_carriers[OFDM_MAX_CARRIERS];
    float noise_ema;  // plain receive path's smoothed noise; clear noise_ema_valid per burst
    uint8_t noise_ema_valid;
    uint8_t scattered;  // the pilot set moves up one carrier each symbol
    uint32_t rx_flags;
    uint8_t window_advance_on;
    int32_t window_advance;   // out
    float freq_estimate_hz;   // out
    uint8_t estimates_valid;  // out
    uint8_t interleaver_on;
    int32_t bits_per_symbol;    // d
    int32_t symbols_per_block;  // e
    uint64_t block_bits;        // d * e
    int32_t interleave_step;
    float excised_hz;  // out
    cf32 *half_spectrum;
    uint64_t half_spectrum_len;
    arena *arena_ptr;
    uint8_t *block_bits_buf, *block_interleaved;
    float *llr_scratch;
    uint64_t burst_fft_len;   // L
    cf32 *burst_a, *burst_b;  // L each
};

// Generic record (the bulk waveform: 12000 Hz, spacing 50, 28 carriers). Without an arena the buffers
// stay null. C above 64 or N - 2 gives an empty record that every operation refuses.
ofdm_params ofdm_params_init(float sample_rate, float spacing_hz, int32_t carrier_count, arena *a);
// The 128-point geometry about centre_hz; cp_len 0 keeps N/4.
ofdm_params ofdm_params_init_fzevra_geom(float sample_rate, int32_t carrier_count, uint64_t cp_len,
                                         float centre_hz, bool keep_scattered, arena *a);
ofdm_params ofdm_params_init_fzevra(float sample_rate, int32_t carrier_count, uint64_t cp_len, arena *a);
// Forgets buffers and arena (memory returns with the arena).
void ofdm_params_free(ofdm_params *p);
// n pilots (2..8) evenly spread; anything else changes nothing.
void ofdm_set_pilot_count(ofdm_params *p, int32_t n, bool scattered);
// Pilot and data carriers of data symbol t; lists hold 8 and 64 entries. Counts go to the out values.
void ofdm_symbol_layout(const ofdm_params *p, uint64_t t, int32_t *pilots, int32_t *pilot_n, int32_t *data,
                        int32_t *data_n);
void ofdm_set_carrier_modulation(ofdm_params *p, int32_t carrier, uint32_t code);
void ofdm_set_uniform_data_modulation(ofdm_params *p, uint32_t code);
// Bits a carrier of this code carries (QPSK 2, 8PSK 3, 16QAM 4; 2 for an unknown code).
int32_t ofdm_code_bits(uint32_t code);
// Sizes the block for codeword_bits and, with an arena, the interleaver and whole-burst buffers. Must
// run after the pilots and modulation map are final and before modulating or demodulating.
void ofdm_enable_bit_interleaver(ofdm_params *p, uint64_t codeword_bits);
// block_bits soft values from air order back into codeword order.
void ofdm_deinterleave_llrs(const ofdm_params *p, const float *in, float *out);

// Samples ofdm_modulate writes for nbits (whole symbols); 0 when the record cannot modulate.
size_t ofdm_modulated_len(const ofdm_params *p, size_t nbits);
// Bits (one per byte) into complex OFDM symbols at unit RMS, mixed up to the record's band. Returns the
// samples written; 0 for missing arguments, no data carriers or a capacity below ofdm_modulated_len.
size_t ofdm_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity, ofdm_params *p);
// One preamble symbol (cp_len + N samples, two equal halves before mixing up); 0 for missing
// arguments, buffers or capacity.
size_t ofdm_preamble_generate(ofdm_params *p, cf32 *out, size_t out_capacity);
// Band-limits real in[start, end) into out[0, end - start) by overlap-discard blocks of L samples.
void ofdm_tx_band_filter(const float *in, size_t in_len, size_t start, size_t end, size_t margin, float *out,
                         ofdm_params *p);
// In place: the analytic signal restricted to the record's band (length at most L).
void ofdm_analytic_filter(cf32 *signal, size_t len, ofdm_params *p);
// Multiplies sample i by exp(-j 2 pi f i / fs) in place.
void ofdm_shift_down(cf32 *signal, size_t len, float freq_hz, float sample_rate);
// Band gain of the record's raised-cosine band edges at frequency f (Hz).
float ofdm_band_gain(const ofdm_params *p, float f);

// Where a preamble was found: data_start is the first sample of the first data symbol, counted from the
// start of the searched signal; freq_offset_hz the carrier offset against the record's carriers
// (within +- one spacing); metric the peak timing metric. All zero when nothing was found.
struct ofdm_sync_result {
    uint8_t found;
    uint64_t data_start;
    float freq_offset_hz;
    float metric;
};

// Searches count samples of audio for the preamble: the two-halves correlation metric over the whole
// half-symbol-periodic stretch picks up to eight candidate peaks (metric at least 0.1), and correlation
// with the known preamble chooses among them and places the start to the sample.
ofdm_sync_result ofdm_sync_detect(ofdm_sync_result *result, const cf32 *signal, size_t count,
                                  const ofdm_params *p);
// Demodulates every whole symbol from data_start to the end of the signal (which starts early enough
// for the whole-burst filter, preamble included) into soft bits: positive favours 0, finite, within
// +-127, in codeword order when a whole interleaved block came in, else air order. *soft_count gets
// the number written; 0 on every failure, also when soft_capacity cannot hold every symbol's bits.
void ofdm_demodulate(const cf32 *signal, size_t count, uint64_t data_start, float *soft, size_t soft_capacity,
                     size_t *soft_count, ofdm_params *p);
