// Repeats of short bursts this station delivered: a sender that missed the acknowledgement sends
// its line again, and every repeat heard is owed an acknowledgement, whole or in part, even when
// its first frames (the presence that names the sender, the opener that names the message) were
// lost, so that no session takes the rest. A short-burst opener naming this station and the
// message's CRC-16, or a segment whose bytes are a segment of the message, marks such a repeat;
// the acknowledgement (the same frame as the first one: same message, same lane) goes once the
// repeat's frames are over, so the sender can add its copies up. The record lives in the receive
// sessions' record; loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/frames/shortburst_plan.h"

struct event_loop;
struct mac_input;

constexpr int RX_REPEAT_KEPT = 8;                   // lines remembered, the oldest replaced
constexpr uint64_t RX_REPEAT_SPAN_MS = 30 * 60000;  // a sender repeats an unanswered line within its lifetime
constexpr uint64_t RX_REPEAT_FRAME_MS = 683;        // one announce frame of a burst, with its gap
constexpr uint64_t RX_REPEAT_SETTLE_MS = 700;       // after the repeat's last frame, before the answer

struct rx_repeat_entry {
    uint8_t used;
    uint8_t sender[6];
    char sender_text[11];
    uint16_t crc16;
    uint16_t size;  // the burst's bytes (its segments cut from them)
    uint8_t bytes[SHORTBURST_MAX_BYTES];
    uint64_t delivered_ms;
    int32_t lane;           // announce lane index 0..3 of the repeat heard (its answer goes there)
    uint64_t ack_due_ms;    // the answer owed for a repeat heard (0: none)
    uint64_t acked_ms;      // the last answer keyed for it
    uint32_t frames_heard;  // frames of the repeat now owed an answer
};

struct rx_repeat_watch {
    rx_repeat_entry kept[RX_REPEAT_KEPT];
};

// The line delivered from sender (directed to this station): its repeats are watched for.
void rx_repeat_note_delivered(event_loop *loop, const uint8_t *sender, const char *sender_text,
                              uint16_t crc16, const uint8_t *bytes, size_t size, int32_t lane,
                              uint64_t now_ms);
// The burst (sender, CRC-16, its bytes) repeats a line delivered within the span: the sender missed
// the acknowledgements and sent it again, whole. Its bytes are the first delivery's (a new message
// of the same text carries another time, when it carries one), so it is answered, not delivered twice.
bool rx_repeat_is_delivered(event_loop *loop, const uint8_t *sender, uint16_t crc16, const uint8_t *bytes,
                            size_t size, uint64_t now_ms);
// The line's delivery could not be stored: its repeat is taken as new.
void rx_repeat_forget(event_loop *loop, const uint8_t *sender, uint16_t crc16);
// An acknowledgement of that line was keyed on another road: no second one for the repeat heard.
void rx_repeat_note_acked(event_loop *loop, const uint8_t *sender, uint16_t crc16, uint64_t now_ms);
// A short-burst opener (opener true: in names the addressee and CRC) or segment (in's segment
// bytes) on announce lane index lane that no session of its sender takes: true when it belongs to
// a repeat of a line delivered, which is then owed an answer once its frames are over.
bool rx_repeat_frame_heard(event_loop *loop, int32_t lane, const mac_input *in, bool opener, uint64_t now_ms);
// Keys the answers owed whose repeats are over (the send side's tick).
void rx_repeat_sweep(event_loop *loop, uint64_t now_ms);
