// The channel sense: whether a frame is being received or decoded (the detector holds data, or the
// decoder works on a burst) and whether an FM voice signal holds the channel. A sense is remembered
// for 600 ms, so the channel reads busy a little past the last sign of a frame; the send queue also
// marks the channel sensed when its gate sees the air edge or a key-up is refused. The reason of the
// latest mark is what the send gate's release reports. State in the air record; loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

struct air_channel_sense {
    uint64_t last_ms;   // the latest mark, 0 never
    const char *why;    // its reason, a constant text or null
    uint32_t marks;     // counts the marks, so a reader can tell whether one came since it looked
    uint8_t fm_voice_logged;  // the voice hold was last logged as started
};

// A frame is being received or decoded now (marked "detector" or "inflight"), or was within the
// last 600 ms. False without a loop.
bool air_frame_sense(event_loop *loop, uint64_t now_ms);
// An FM voice signal holds the channel; logs "fm_voice_hold" / "fm_voice_hold_ended" on each change.
bool air_fm_voice_hold(event_loop *loop, uint64_t now_ms);
// Marks the channel sensed at now_ms for that reason (a constant text).
void air_sense_mark(event_loop *loop, uint64_t now_ms, const char *why);
// The latest mark (null without a loop; zeroed while none was made).
const air_channel_sense *air_sense(event_loop *loop);
