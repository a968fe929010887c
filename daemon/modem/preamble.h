// Synchronisation waveforms in front of bursts and the searches that find them: the emergency
// sync (a 0.96 s up-chirp in the 8-FSK band) with its correlation search, the complete preamble
// of each channel slot, and a plain tone preamble with its detector and frequency correction for
// the modem chain. Called by rendering (encoder thread), the receiver and the modem chain on any
// thread; templates go into caller buffers or arenas, temporaries are freed before each return.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    EMERGENCY_SYNC_SAMPLES = 11520,  // six 8-FSK symbols at 12000 Hz
};

// A tone preamble at 12000 samples per second.
struct preamble {
    uint64_t length;  // complex samples
    float freq_hz;
    cf32 *samples;  // arena-owned, or null
};

struct preamble_detection {
    uint8_t found;
    float freq_offset_hz;  // positive when received above freq_hz
    float position;        // sample offset of the best alignment
    float snr_db;
    float peak;  // best normalised correlation 0..1, also when nothing is found
};

// The chirp from 300 + shift to 350 + shift Hz over six 8-FSK symbol lengths at sample_rate,
// band-limited to 290 + shift .. 360 + shift Hz, both ends ramped. Returns the samples written,
// or 0 when out is missing or capacity is too small.
size_t emergency_sync_generate_shifted(float *out, size_t capacity, float sample_rate, float shift_hz);
size_t emergency_sync_generate(float *out, size_t capacity, float sample_rate);

// Slides the template over samples band-passed to 290 .. 360 Hz in steps of step samples. 1 when
// the largest |correlation| beats threshold * scale * template norm, with its offset in ms in
// *time_ms (optional); 0 when not found, for bad arguments (step 0, threshold not above 0, a
// template longer than the samples) or when memory fails. Non-finite samples count as silence.
int emergency_sync_detect(const float *samples, size_t count, float sample_rate, const float *tmpl,
                          size_t tmpl_len, float threshold, float scale, size_t step, float *time_ms);

// The complete preamble of channel slot 0..5 into out (at most capacity samples): slot 0 the
// emergency sync as complex samples with zero imaginary parts; slots 1, 2, 3 and 5 the PSK sync
// template at the slot's centre in the active plan; slot 4 the bulk OFDM preamble (352 samples).
// Returns the samples written; 0 for another
// slot, a capacity too small or no memory.
size_t preamble_generate_complete(uint32_t slot, cf32 *out, size_t capacity);

// A tone of duration_ms at tone_hz (length duration * 12 samples) in the arena; length 0 and no
// samples when the arena refuses. Returns pre.
preamble *preamble_create(preamble *pre, uint64_t duration_ms, float tone_hz, arena *a);

// Searches signal[count] for the preamble by normalised correlation; found when the best
// correlation is above 0.5, then with its position, frequency offset and quality. A signal no
// longer than the preamble is not searched. Returns result.
preamble_detection *detect_preamble(preamble_detection *result, const cf32 *signal, size_t count,
                                    const preamble *pre);

// Moves signal[count] down by offset_hz in place (12000 samples per second).
void correct_frequency_offset(cf32 *signal, size_t count, float offset_hz);
