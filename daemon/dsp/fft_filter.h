// Block FFT band-pass filters (real, real without extra padding, complex with a symmetric mask,
// and analytic), a typed filter object, and a band-energy measure. Called by the modems, the
// receiver and the sync generators on whatever thread they run; no shared state beyond the FFT
// plan cache. Filters work in place on the caller's array; scratch comes from the caller's arena
// when one is given (nothing returned to it) or from the heap, freed before the call returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : uint32_t {
    FFT_FILTER_LOWPASS = 0,
    FFT_FILTER_HIGHPASS = 1,
    FFT_FILTER_BANDPASS = 2,
    FFT_FILTER_BANDSTOP = 3,
};

struct fft_filter_config {
    uint32_t type;  // FFT_FILTER_*
    float sample_rate;
    float low_hz;
    float high_hz;
    float cutoff_hz;  // edge of a low-pass or high-pass
};

struct fft_filter {
    fft_filter_config config;
    uint64_t block_len;  // the only signal length the object accepts
    uint64_t fft_size;
    cf32 *work[4];  // fft_size complex each; the first cleared at creation and by reset
    uint64_t overlap_len;
    uint8_t arena_owned;
    arena *owner;
};

// Band-pass count reals in place between low and high (Hz). Nothing happens for a null signal,
// count 0, or a band covering 0 .. sample_rate/2.
void fft_filter_bandpass_real(float *signal, size_t count, float sample_rate, float low, float high,
                              arena *a);
// As above with the transform only as long as the signal (no padding, no resolution rule).
void fft_filter_bandpass_real_nopad(float *signal, size_t count, float sample_rate, float low, float high,
                                    arena *a);
// Band-pass complex samples in place; the gain of +f also applies to -f.
void fft_filter_bandpass_complex(cf32 *signal, size_t count, float sample_rate, float low, float high,
                                 arena *a);
// The complex samples hold a real signal; on return they hold the analytic signal of its band-
// passed version. Always transforms (no early exit).
void fft_filter_bandpass_analytic(cf32 *signal, size_t count, float sample_rate, float low, float high,
                                  arena *a);

// Transform size for count samples whose lowest band edge is edge Hz (0: no edge).
size_t fft_filter_calc_size(size_t count, float sample_rate, float edge);
// Width of one bin: sample_rate / size.
float fft_filter_freq_resolution(size_t size, float sample_rate);

// Filter by config type (low-pass, high-pass, band-pass; band-stop logs a warning and does nothing).
void fft_filter_apply_real(float *signal, size_t count, const fft_filter_config *config, arena *a);
void fft_filter_apply_complex(cf32 *signal, size_t count, const fft_filter_config *config, arena *a);

// A filter object for blocks of block_len samples; null for a null config, a block length of 0 or
// an allocation failure. With an arena the object lives as long as the arena; otherwise
// fft_filter_destroy frees it.
fft_filter *fft_filter_create(const fft_filter_config *config, size_t block_len, arena *a);
void fft_filter_destroy(fft_filter *f);
void fft_filter_reset(fft_filter *f);
// count must equal the block length (else nothing happens): output = input band-passed between
// the config's low_hz and high_hz.
void fft_filter_process_real(fft_filter *f, const float *in, float *out, size_t count);
void fft_filter_process_complex(fft_filter *f, const cf32 *in, cf32 *out, size_t count);

// Mean power in the band low .. high in dB (-120 for silence); -infinity for null samples,
// count 0, low >= high, non-finite edges or an allocation failure.
float fft_measure_band_energy_complex(const cf32 *samples, size_t count, float sample_rate, float low,
                                      float high);
float fft_measure_band_energy_real(const float *samples, size_t count, float sample_rate, float low,
                                   float high);
