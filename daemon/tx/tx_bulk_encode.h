// Bulk burst encoder: turns the CRC-prefixed payload of a built bulk transmission into OFDM frames of
// exactly 71808 samples (12000 Hz), one per frame of the burst plan, each coded at its own rung and
// band-filtered (optionally envelope-shaped), plus the 1024-sample lead-in before frame 0. Runs on
// the transmitter's encoder thread; frames render one at a time in any order (streaming) with all
// scratch in the caller's arena, which also owns the encoder. A bulk_burst's samples are heap memory
// the caller releases with bulk_burst_free.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/arena.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/modem/ofdm.h"

enum : uint32_t {
    BULK_FRAME_SAMPLES = 71808,
    BULK_LEAD_IN_SAMPLES = 1024,
};

struct bulk_encoder {
    const bulk_plan *plan;   // borrowed
    const uint8_t *payload;  // borrowed
    size_t payload_len;
    arena *a;
    ofdm_params ofdm;  // 12000 Hz, 50 Hz, 28 carriers, 9720-bit interleaver, caller band-filters
    fec_chain *chain;
    arena_position mark;  // every frame rewinds here
    uint8_t shaping;
    uint8_t lead_in_ready;
    float lead_in[BULK_LEAD_IN_SAMPLES];
};

struct bulk_burst {
    float *samples;  // heap; bulk_burst_free
    size_t count;
    size_t stride;  // BULK_FRAME_SAMPLES
};

// 0; -1 for a missing argument, a plan of 0 or over 64 frames or a frame past the payload; -2 when
// the encoder or its FEC chain cannot be made or a frame's rung is refused.
int bulk_encoder_open(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a,
                      bulk_encoder **out);
void bulk_encoder_set_shaping(bulk_encoder *enc, int flag);  // non-zero: shaped frames
// Frame index into out (71808 samples): 0, -1 for a bad index or argument, -2 when rendering fails.
int bulk_encoder_frame(bulk_encoder *enc, uint32_t index, float *out);
// Adds frame 0's lead-in to samples (1024 of them): 0, -1, or -2 when rendering fails.
int bulk_encoder_lead_in(bulk_encoder *enc, float *samples);
// Every frame back to back, unshaped: 0, -1 (also for a capacity below frames x 71808, nothing
// written) or -2.
int bulk_encode_into(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a, float *out,
                     size_t capacity);
// The same into a new heap buffer: 0, -1, or -2 (also when the allocation fails).
int bulk_encode_burst(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a,
                      bulk_burst *out);
void bulk_burst_free(bulk_burst *burst);
