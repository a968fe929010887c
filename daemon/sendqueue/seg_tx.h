// Segmented sending: a bulk transmission longer than one segment (10 frames, 5 on the FZevra plan)
// airs segment by segment, each followed by the receiver's checkpoint; frames a checkpoint reports
// missing are resent once, two silent checkpoint waits abort it. One segmented transmission runs
// at a time, never to a reserved address. Driven by the loop's 100 ms tick, by heard checkpoints
// and by aborts; loop thread only. The state owns the plan while active.
#pragma once

#include <cstdint>

#include "daemon/tx/tx_build.h"

struct sendq;

struct seg_tx_state {
    uint8_t active;
    tx_transmission plan;  // owned while active
    uint16_t next_start;   // first frame not yet aired
    int32_t lane;
    uint64_t next_action_ms;
    uint8_t awaiting_ckpt;
    uint64_t ckpt_deadline_ms;  // 0 until the first tick after the segment aired
    uint8_t silent_count;
    uint64_t missing;   // reported missing, not yet resent
    uint64_t repaired;  // resent once already
    uint8_t lapse_candidate, lapse_probe_pending, lapse_probe_sent;
};

// Frames per segment on the active channel plan.
uint32_t seg_tx_segment_frames();
// Submits tx (taken over in every case), segmented when it has more frames than a segment; 0, or
// the transmitter's error (-1 also when refused: one already running, or a reserved address).
// Sense mode 4 is a granted turn; token 0 means not rendered ahead.
int seg_tx_submit_head(sendq *sq, tx_transmission *tx, int32_t lane, uint64_t at, uint64_t key_by, uint32_t sense,
                       uint64_t token);
int seg_tx_submit(sendq *sq, tx_transmission *tx, int32_t lane, uint64_t at);
// One unsegmented submit of tx (not taken over).
int seg_tx_submit_one(sendq *sq, const tx_transmission *tx, int32_t lane, uint64_t at, uint32_t sense,
                      uint64_t key_by, uint64_t token);
// out becomes a copy of tx (own payload) carrying frames start .. start + count - 1; 0, or -1.
int seg_tx_subplan(tx_transmission *out, const tx_transmission *tx, uint32_t start, uint32_t count);
void seg_tx_tick(sendq *sq, uint64_t now);
// A checkpoint heard from the receiver: ack, the frames it misses, its frontier (0: none).
void seg_tx_on_checkpoint(sendq *sq, bool ack, uint64_t missing, uint32_t frontier);
void seg_tx_abort(sendq *sq);
// Frees the plan of a running transmission without logging (teardown).
void seg_tx_free(sendq *sq);
