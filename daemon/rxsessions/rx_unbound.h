// Copies of a line to this station heard without the frame that names their sender: when a
// copy's presence frame is lost, its opener (naming this station, the line's CRC-16 and size) and
// the segments on that opener's grid are held here for a short time, never delivered on their own.
// When a later copy of a line with that CRC-16 and size ends with segments missing, the held ones
// fill the gaps, and are kept only when the whole line then checks against its sender (the
// CRC-16 covers sender and addressee), so a held copy never completes another sender's line.
// A few copies are held, the oldest replaced, each for RX_UNBOUND_SPAN_MS at most. The record
// lives in the receive sessions' record; loop thread only.
#pragma once

#include <cstdint>

#include "daemon/frames/shortburst_plan.h"

struct event_loop;
struct mac_input;
struct rx_sb_session;

constexpr int RX_UNBOUND_KEPT = 4;                 // copies held, the oldest replaced
constexpr uint64_t RX_UNBOUND_SPAN_MS = 90000;     // a sender's next copies of a line come within it
constexpr uint64_t RX_UNBOUND_SEGMENT_SLACK_MS = 1000;  // a held copy's segments come by its burst end and this
constexpr uint64_t RX_UNBOUND_LATE_PRESENCE_MS = 3000;  // a presence found beside its opener comes within it

struct rx_unbound_copy {
    uint8_t used;
    int32_t lane;  // announce lane index 0..3 the copy was heard on
    uint8_t addressee[6];
    uint16_t crc16;
    uint16_t size;
    uint16_t segment_count;
    uint64_t heard_ms;      // its opener
    uint64_t burst_end_ms;  // its last segment's time
    uint64_t anchor;        // its opener's sync, in samples (0: no grid)
    uint16_t received;      // bit i: segment i is held
    uint8_t segments[SHORTBURST_MAX_SEGMENTS][SHORTBURST_SEGMENT_BYTES];
};

struct rx_unbound_hold {
    rx_unbound_copy copies[RX_UNBOUND_KEPT];
};

// A short-burst opener (opener true) or segment on announce lane index lane that the frame chain
// dropped for want of a sender: true when it was held (an opener of a fresh line directed to this
// station, or a segment on the grid of a copy held on that lane); logged "rx_sb_unbound_held".
bool rx_unbound_frame_heard(event_loop *loop, int32_t lane, const mac_input *in, bool opener, uint64_t now_ms);
// The sender's session ends with segments missing: when held copies of a line with its CRC-16
// and size give what neither this copy nor the line's kept part has, agree with what they have,
// and the line then checks against the session's sender, the segments are fed to the session's
// in-flight entry, the kept part and the copies used are released (logged "rx_sb_unbound_joined");
// true then. Otherwise nothing changes.
bool rx_unbound_fill(event_loop *loop, const rx_sb_session *s, uint64_t now_ms);
// A segment heard after a presence that names its sender, whose opener was lost: the CRC-16 and
// size of the one line held for addressee whose segment index holds these bytes; false when no
// held line, or lines of more than one CRC-16, have them.
bool rx_unbound_line_of_segment(event_loop *loop, const uint8_t *addressee, uint16_t index, const uint8_t *bytes,
                                uint16_t *crc16_out, uint32_t *size_out, uint64_t now_ms);
// A presence frame heard late (its decode came after the frame that follows it) at sample sync on
// lane: the CRC-16, size and opener sync of the copy held on that lane whose opener lies one grid
// step after it, heard within RX_UNBOUND_LATE_PRESENCE_MS; false when none.
bool rx_unbound_opener_after(event_loop *loop, int32_t lane, uint64_t sync, uint64_t now_ms, uint16_t *crc16_out,
                             uint32_t *size_out, uint64_t *opener_sync_out);
// The copies held now (for the status and the tests).
int rx_unbound_count(event_loop *loop, uint64_t now_ms);
