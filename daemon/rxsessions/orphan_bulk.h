// Orphan bulk: bulk frames heard without their opener (typically while this station was keying
// when the opener went out). After each own transmission the receiver's bulk lane is armed on a
// guessed frame grid; frames no session claims are collected on that grid by their receiver
// sample position and, once a contiguous run is complete and the air has been quiet, rebuilt into
// one container for the orphan delivery (rx_complete.h). Event-loop thread only (the 100 ms tick
// and the decoded-frame handling); the collection lives in the loop's receive sessions and owns
// its frame copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct event_loop;

constexpr int ORPHAN_BULK_FRAMES = 64;

struct orphan_bulk {
    bool active;
    uint64_t base;  // receiver sample index of frame 0
    std::vector<uint8_t> frames[ORPHAN_BULK_FRAMES];
    uint64_t filled;  // bit i: slot i holds a frame
    int32_t highest;
    uint64_t last_ms;  // time of the last frame
    uint32_t armed_gap;  // identity of the last own-transmission gap looked at (kept across collections)
};

// Arms the receiver's bulk lane provisionally after an own transmission that was not yet looked
// at: a 12-frame grid from just after the key-down, so frames of a message whose opener we missed
// are searched and decoded. Not on the FZevra plan, not for a gap that is empty or too long, not
// while a reception is under way.
void orphan_bulk_arm_sweep(event_loop *loop);

// Collects a decoded bulk frame no session claims (lengths 1..65535), at its receiver position.
void orphan_bulk_note_frame(event_loop *loop, uint64_t position, const uint8_t *frame, size_t len, uint64_t now);
// Delivers a complete collection or drops an incomplete one once the air has been quiet.
void orphan_bulk_sweep(event_loop *loop, uint64_t now);
// Frees every collected frame.
void orphan_bulk_clear(event_loop *loop);
// The grid stride (samples) and the quiet time (ms) on the active plan.
uint64_t orphan_bulk_stride(event_loop *loop);
uint64_t orphan_bulk_quiet_ms(event_loop *loop);
