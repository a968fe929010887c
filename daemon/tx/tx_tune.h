// Tune tones and sweeps: a steady carrier for the operator's tune, or a short series of tones for the
// radio self test, each behind one announce frame (or one-frame FZevra carriage) that says what
// follows; sweep checks and sizes, and the fade-out of a tone the playback stops early. Renders run
// on the transmitter's encoder thread and return one malloc'd buffer the caller frees (results as
// tx_render: 0, -1, -2); the checks and sizes are pure and run anywhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/tx/tx_render.h"

struct arena;

enum : uint32_t {
    TX_TUNE_MAX_TONES = 16,
    TX_TUNE_MAX_SECONDS = 30,
    TX_TUNE_MAX_SWEEP_SAMPLES = 360000,  // 30 s
};

// A sweep as the self test describes it.
struct tx_tune_sweep {
    uint32_t tone_count;                 // 1 to 16
    float tone_hz[TX_TUNE_MAX_TONES];    // the first tone_count used, each 50 to 3500 Hz
    uint32_t tone_ms;                    // 200 to 5000
    uint32_t gap_ms;                     // 0 to 5000, silence between tones
};

bool tx_tune_sweep_valid(const tx_tune_sweep *sweep);
// Sample counts at 12 samples per ms; 0 for no sweep.
size_t tx_tune_sweep_tone_samples(const tx_tune_sweep *sweep);
size_t tx_tune_sweep_step_samples(const tx_tune_sweep *sweep);  // tone plus gap
size_t tx_tune_sweep_samples(const tx_tune_sweep *sweep);       // the whole sweep, no gap after the last
// The tune tone: the centre of channel-plan slot 4.
float tx_render_tune_tone_hz();

// The 23-byte frame, 256 silent samples, then min(seconds, 30) s of tone (seconds 0 is -1). The lane
// must be 1, 2, 3 or 5. Outputs and layout are cleared first.
int tx_render_tune(const uint8_t *frame, int32_t lane, uint32_t seconds, arena *a, float **out, size_t *out_count,
                   tx_tune_layout *layout);
// The same with a checked sweep as the tone section.
int tx_render_tune_sweep(const uint8_t *frame, int32_t lane, const tx_tune_sweep *sweep, arena *a, float **out,
                         size_t *out_count, tx_tune_layout *layout);
// Fades samples out so that the last one is zero (a tone stopped early).
void tx_render_tune_ramp_down(float *samples, size_t count);
