// The announce waveform: the 124-symbol QPSK burst (20 sync symbols, 92 data symbols carrying the
// 23-byte air block, three 4-symbol mid-ambles), its generator, the sync template, and the sync
// correlation with its frequency estimate. Called by transmission rendering (encoder thread) and
// the receiver (audio and decoder threads); reentrant, all buffers the caller's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

enum : int32_t {
    ANN_SYMBOLS = 124,
    ANN_SYNC_SYMBOLS = 20,
    ANN_DATA_SYMBOLS = 92,
    ANN_DATA_BITS = 184,
    ANN_KNOWN_SYMBOLS = 32,        // 20 sync + 12 mid-amble
    ANN_BURST_SAMPLES = 7920,      // 124 * 60 + 480: what the transmitter plays
    ANN_MODULATED_SAMPLES = 8402,  // what the generator writes: 124 * 60 + 2 * 481
    ANN_GUARD_SAMPLES = 256,       // silence between two frames of one burst
    ANN_FRAME_STEP = ANN_BURST_SAMPLES + ANN_GUARD_SAMPLES,  // a frame's start to the next one's in a burst
    PSK_SYNC_TEMPLATE_SAMPLES = 1680,
    ANN_SYNC_SKIP_SAMPLES = 1200,  // 20 sync symbols of 60 samples
    ANN_HUNT_SYMBOLS = 104,        // symbols after the sync: 92 data + 12 mid-amble
};

enum : int32_t { ANN_KIND_SYNC = 0, ANN_KIND_DATA = 1, ANN_KIND_MIDAMBLE = 2 };

extern const uint8_t PSK_SYNC_BITS[40];
extern const uint8_t ANN_MID_BITS[24];

// Kind of stream position pos (ANN_KIND_*), with the sync, data or known-symbol index in *index;
// positions outside 0..123 are data with index 0.
int ann_stream_kind(int32_t pos, int32_t *index);
// QPSK point of known symbol n (0..19 sync, 20..31 mid-amble); (1, 0) for any other number.
cf32 ann_known_symbol(int32_t n);
// Fills the demodulator's pilot layout for the 104 symbols after the sync: flags[104] (1 at the
// mid-amble positions) and symbols[104] (the pilot values there, 0 elsewhere).
void ann_known_layout(uint8_t *flags, cf32 *symbols);

// Renders 184 air-block bits (one per byte, bytes MSB first) as the burst on carrier_hz; writes
// ANN_MODULATED_SAMPLES samples and returns ANN_BURST_SAMPLES, or 0 (capacity below 8402, bad
// arguments or no memory).
size_t ann_frame_generate(const uint8_t *data_bits, float carrier_hz, cf32 *out, size_t capacity);
// Writes the 1680-sample sync template on carrier_hz; returns 1680, or 0 (capacity below 1680).
size_t psk_sync_generate(float carrier_hz, cf32 *out, size_t capacity);
// Split point of a template at its energy centroid (half the length when degenerate).
size_t psk_sync_split(const cf32 *tmpl, size_t len);
// Complex correlation of received[len] with the template after the frequency offset that
// maximises it (+-26 Hz, refined from the two halves); *freq_hz (optional) gets the offset.
cf32 psk_sync_correlate(const cf32 *received, const cf32 *tmpl, size_t len, float sample_rate,
                        float *freq_hz);
// Searches real audio for the template (steps of 30 samples) after a +-150 Hz band-pass around
// carrier; 1 when the best correlation beats threshold * scale * template norm, with its time in ms
// and its phase rounded to a quarter turn; 0 otherwise.
int psk_sync_detect(const float *samples, size_t count, float carrier_hz, float sample_rate, const cf32 *tmpl,
                    size_t tmpl_len, float threshold, float scale, float *time_ms, float *phase);
