// Single-carrier PSK modem (BPSK 50 Bd, QPSK 200 Bd, 8PSK 300 Bd, and the FZevra QPSK variant):
// the parameter record, the root-raised-cosine pulse, the constellations, the modulator, and the
// demodulator with its code-fit-scored frequency/timing hunt and decision-directed tracking. Used
// by the announce waveform, the receiver's templates and decoders (decoder worker threads) and the
// transmitter.
// Reentrant: each caller owns its psk_params; pulse and work buffers belong to the caller's arena
// (or, without an arena, the pulse is a shared read-only table that lives for the process).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    PSK_TYPE_BPSK = 1,  // 50 Bd, 240 samples per symbol
    PSK_TYPE_QPSK = 2,  // 200 Bd, 60 samples per symbol (also any other type)
    PSK_TYPE_8PSK = 3,  // 300 Bd, 40 samples per symbol
};

constexpr float PSK_SAMPLE_RATE = 12000.0f;

// Code-fit score of count de-rotated symbols (larger is better). mode 1: quick first pass;
// mode 0: full score, best is the best full score so far (-infinity when none) for early stops.
using psk_fit_fn = float (*)(const cf32 *symbols, size_t count, int mode, float best, void *ctx);

struct psk_params {
    float symbol_rate;
    float carrier_hz;  // 1500 after init; callers set the channel centre
    float rolloff;     // 0.35: sets the band-pass edges
    uint64_t samples_per_symbol;
    uint64_t span_symbols;  // 8
    uint64_t filter_len;    // 8 * samples_per_symbol + 1
    const float *taps;      // root-raised-cosine pulse, unit energy
    float phase0;           // carrier phase at sample 0, radians
    // Demodulator controls (zero after init).
    uint64_t hunt_symbols;  // symbols hunted and tracked; 0: plain coherent decisions
    psk_fit_fn fit_fn;      // code fit; null: fourth-power frequency search
    void *fit_ctx;
    float *freq_out;               // receives the hunted frequency offset in Hz
    uint64_t skip_samples;         // samples before the first symbol (a sync word)
    float ref_offset_symbols;      // sync centre to first symbol; <= 0: 2L/sps + 10.5
    const float *symbol_gain;      // optional per-symbol gain for the modulator
    const uint8_t *known_flags;    // optional: 1 marks a known symbol (pilot)
    uint64_t known_count;          // number of flags
    const cf32 *known_symbols;     // pilot values, indexed like the flags
    int32_t bits_per_symbol;       // 0: by symbol rate; 1, 2, 3 force BPSK, QPSK, 8PSK
    float band_lo_hz, band_hi_hz;  // optional band limits, used when band_hi_hz > 0
    uint64_t sample_capacity, symbol_capacity;
    cf32 *symbol_buf;
    cf32 *work_buf1, *work_buf2, *work_buf3, *work_buf4;
};

// Gray-mapped constellations indexed by the symbol value v, whose bit 0 is the symbol's first bit:
// BPSK at 0 and 180 degrees; QPSK phase index [0, 1, 3, 2][v] quarter turns from 45 degrees (bit 0
// set on the left half-plane, bit 1 on the lower); 8PSK phase index [0, 1, 3, 2, 7, 6, 4, 5][v]
// eighth turns from 0. The one table for the modulator, the sync and pilot symbols, and the
// demodulator's decisions.
extern const cf32 PSK_BPSK_POINTS[2];
extern const cf32 PSK_QPSK_POINTS[4];
extern const cf32 PSK_8PSK_POINTS[8];
// Point of symbol value v (low bits only) for 1, 2 or 3 bits per symbol; QPSK for other counts.
cf32 psk_point(int bits_per_symbol, unsigned v);

// Sets up the modem for a type; with an arena and nbits > 0 also sizes arena scratch for nbits.
psk_params *psk_params_init(psk_params *p, int32_t type, arena *a, uint64_t nbits);
// The FZevra carriage variant: QPSK at the given symbol rate, band 300 .. 2700 Hz.
psk_params *sc_qpsk_params_init(psk_params *p, float symbol_rate, arena *a, uint64_t nbits);
// Forgets pulse and buffers (they belong to the arena or the shared table).
void psk_params_free(psk_params *p);
// Root-raised-cosine taps (roll-off 0.35, span 8) for sps samples per symbol; from the arena, or
// without one from a shared table built once per sps. Null on allocation failure.
const float *generate_rrc_filter(uint64_t sps, uint64_t *len_out, arena *a);

// Bits per symbol actually used by the record (by symbol rate when bits_per_symbol is 0).
int psk_bits_per_symbol(const psk_params *p);
// Band-pass edges of modulation and demodulation: carrier +- (1 + rolloff) * 0.7 * symbol rate,
// the lower edge not below 0, narrowed to band_lo_hz .. band_hi_hz when band_hi_hz > 0.
void psk_band_edges(const psk_params *p, float *lo, float *hi);
// Samples psk_modulate writes for nbits: sps * floor(nbits / bits per symbol) + 2 * filter_len.
size_t psk_modulated_len(const psk_params *p, size_t nbits);

// Modulates nbits (one bit per byte) into analytic audio at unit mean power. Returns the samples
// written, or 0 for bad arguments, no pulse, out_capacity below psk_modulated_len, or no memory.
size_t psk_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity, const psk_params *p);

// Demodulates count analytic samples into soft values (positive favours bit 0, transmission
// order), writing at most soft_capacity of them; *soft_count gets the number written. Soft values
// are always finite.
void psk_demodulate(const cf32 *in, size_t count, float *soft, size_t soft_capacity, size_t *soft_count,
                    const psk_params *p);

// Frequency hunt over -24 .. +24 Hz scored by the fit: returns cycles per symbol, *best the score.
float track_hunt_freq(const cf32 *symbols, size_t n, float ref_offset, float symbol_rate, psk_fit_fn fit,
                      void *ctx, cf32 *work, double *best);
// Timing hunt +-12 samples around t0 on the baseband bb[len]; may replace symbols[n] and refine
// *freq and *best. Returns the timing offset in samples.
long track_hunt_time(cf32 *symbols, size_t n, float ref_offset, const psk_params *p, const cf32 *bb,
                     size_t len, long t0, float *freq, double *best, cf32 *work);
// Leave-one-out averages over half window w with an optional prior (weight > 0) at the start;
// prefix holds n + 1 values. Returns the size of the last window.
float track_loo_avg(const cf32 *values, size_t n, size_t w, cf32 prior, float prior_weight, cf32 *prefix,
                    cf32 *out);
