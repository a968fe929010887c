// Narrowband 8-FSK modem of the emergency channel: eight continuous-phase tones 6.25 Hz apart
// around 325 Hz, 6.25 baud, three bits per symbol. Modulator, soft-bit demodulator and per-symbol
// tone magnitudes. Called by emergency rendering (encoder thread), the emergency receiver and
// decoder workers, and the modem chain. A record with work buffers is one thread's scratch; one
// without buffers may be shared. Work buffers belong to the arena given at initialisation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    FSK_TONES = 8,
    FSK_BITS_PER_SYMBOL = 3,
    FSK_MAX_TONES = 64,    // larger tone counts are refused
    FSK_SOFT_LIMIT = 127,  // soft values lie in -127 .. 127
};

struct fsk_params {
    int32_t tone_count;     // M = 8
    float tone_spacing_hz;  // 6.25
    float centre_hz;        // 325.0; tone i at centre + (i - (M-1)/2) * spacing
    float symbol_rate;      // 6.25 baud
    float sample_rate;
    uint64_t samples_per_symbol;  // 0.16 * sample_rate rounded: 1920 at 12000 Hz
    struct arena *arena;          // holder of the work buffers, or null
    uint64_t fft_len;             // length of each work buffer (complex samples), 0 without buffers
    cf32 *work_a;
    cf32 *work_b;
};

// Fills params for the sample rate. With an arena and max_bits > 0 it also takes two work buffers
// of the smallest power of two >= samples_per_symbol * ceil(max_bits / 3) samples (131072 for 186
// or 192 bits at 12000 Hz); if the arena refuses, the record simply has none. Returns params.
fsk_params *nb8fsk_params_init(fsk_params *params, float sample_rate, arena *a, uint64_t max_bits);

// Bits carried by one symbol (log2 of the tone count), 0 for a tone count outside 2..64.
int fsk_bits_per_symbol(const fsk_params *params);
// Samples fsk_modulate writes for nbits: whole symbols times samples_per_symbol (0 if none).
size_t fsk_modulated_len(const fsk_params *params, size_t nbits);

// Modulates nbits (one bit per byte, first bit of a symbol in bit 0 of its tone index) into
// band-limited complex samples with both ends ramped. Returns the samples written, or 0 for bad
// arguments, fewer bits than one symbol, or out_capacity below fsk_modulated_len. Trailing bits
// beyond whole symbols are ignored.
size_t fsk_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity,
                    const fsk_params *params);

// Soft values (positive favours 0, -127 .. 127, always finite) for every whole symbol of the
// input, bits_per_symbol per symbol in bit order; at most soft_capacity of them (whole symbols
// only). *soft_count gets the number written, 0 on any failure.
void fsk_demodulate(const cf32 *in, size_t count, float *soft, size_t soft_capacity, size_t *soft_count,
                    const fsk_params *params);

// Tone magnitudes |correlation| per whole symbol, symbol-major, tone minor, always finite; at
// most mags_capacity / tone_count symbols. *symbol_count gets the symbols written, 0 on failure.
void fsk_demodulate_tones(const cf32 *in, size_t count, float *mags, size_t mags_capacity,
                          size_t *symbol_count, const fsk_params *params);

// Bit LLRs (three a symbol) from the eight tone log-likelihoods of one symbol, within +-100.
void fsk8_tone_loglik_to_llrs(const double *metric, float *llr);
// The coherent reading of `symbols` 8-FSK symbols of real audio starting at x (count samples at
// p's rate, tones at p's centre): the tones are whole multiples of the symbol rate apart, so the
// continuous phase advances by the same amount from one symbol to the next whatever the data
// (half a turn on the nominal centre, which sits on a half-integer multiple of the rate; another
// fixed amount at a centre moved to a measured offset). The strongest tone of each symbol, turned
// back by that, shows the carrier's phase and drift, which are read over a window of neighbouring
// symbols; each tone is then scored by its correlation's projection on that phase. A skew search
// covers a start a few samples off. Writes symbols * 3 LLRs; false when the audio is short or
// carries no measurable signal.
bool fsk8_coherent_llrs(const float *x, size_t count, const fsk_params *p, size_t symbols, float *llr);
// The three steps of that reading, for callers that read copies of one frame together: the
// complex tone correlations (symbol-major, 8 a symbol) and the mean energy of the tones other than
// each symbol's strongest (the noise; false when the audio is short or silent); the strongest
// tone of each symbol; and the coherent tone log-likelihoods (symbol-major, 8 a symbol) with the
// carrier's phase read through the tones of each symbol weighted by `weight` (symbol-major, 8 a
// symbol: 1 on the strongest, or each tone's chance as several copies show it; false when no
// measurable signal).
bool fsk8_tone_correlations(const float *x, size_t count, const fsk_params *p, size_t symbols, cf32 *c,
                            double *noise);
void fsk8_strongest_tones(const cf32 *c, size_t symbols, uint8_t *tones);
// phase_window: the symbols either side of each symbol that read its phase (FSK8_PHASE_WINDOW
// unless the caller knows the carrier steadier).
enum : int32_t { FSK8_PHASE_WINDOW = 8 };
bool fsk8_coherent_metrics(const cf32 *c, double noise, const fsk_params *p, size_t symbols,
                           const float *weight, double *metric, int32_t phase_window = FSK8_PHASE_WINDOW);
