// Bulk transfer arithmetic: frame capacities by rung, the transmit plan that cuts a message
// into up to 64 bulk frames, the receive plan built from an opener's frame count and top rung,
// missing-frame masks, reassembly, and selective repeat by whole frames or byte segments over
// any number of repair rounds. Pure functions over caller-owned records; any thread.
// Every copy is bounded by the buffer size it is given.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t {
    BULK_MAX_FRAMES = 64,
    BULK_MAX_ITEMS = 128,  // segments one repair list may hold
    BULK_LAYOUT_FDM = 0,
    BULK_LAYOUT_FZEVRA = 1,  // any other value reads as the FDM layout
    BULK_TOP_RUNG = 2,
};

struct bulk_plan_frame {
    int32_t rung;
    uint32_t offset;    // message offset of the frame's first byte
    uint32_t capacity;  // bytes it carries (a transmit plan's last frame: what is left)
};

struct bulk_plan {
    uint32_t total;  // transmit plan: message size; receive plan: sum of capacities
    int32_t top_rung;
    int32_t layout;
    uint16_t frame_count;
    bulk_plan_frame frames[BULK_MAX_FRAMES];
};

// A message byte range; a list of them, in order, is what a burst's byte stream carries.
struct bulk_segment {
    uint32_t offset;
    uint32_t len;
};

// Raw capacity of the LDPC information block of a rung: 607, 911, 1012; 0 for another rung.
uint32_t bulk_rate_capacity(int32_t rung);
// Usable bytes per frame on the FDM layout (raw less 4); 0 for another rung.
uint32_t bulk_usable_capacity(int32_t rung);
// Usable bytes per frame on a layout (FZevra: 603, 1008, 1008).
uint32_t bulk_usable_capacity_on(int32_t layout, int32_t rung);
// Message bytes a full 64-frame burst carries; 0 for a top rung outside 0..2.
uint32_t bulk_burst_capacity_on(int32_t layout, int32_t top_rung);
uint32_t bulk_burst_capacity(int32_t top_rung);

// Transmit plan of size bytes: 0, -1 (size 0, bad top rung, no plan) or -2 (over 64 frames).
int bulk_plan_burst_on(int32_t layout, uint32_t size, int32_t top_rung, bulk_plan *plan);
int bulk_plan_burst(uint32_t size, int32_t top_rung, bulk_plan *plan);
// Receive plan (every frame at full capacity): 0, or -1 for a count outside 1..64, a bad top
// rung or no plan. Its offsets equal the sender's; each capacity covers what was sent.
int bulk_plan_rx_on(int32_t layout, int32_t frame_count, int32_t top_rung, bulk_plan *plan);
int bulk_plan_rx(int32_t frame_count, int32_t top_rung, bulk_plan *plan);
// Rung frame index is expected on, or -1 for bad arguments; *alt (optional) gets -1, or 1 when
// the frame may also come on rung 1 (the last frame of an FZevra burst).
int32_t bulk_frame_rung_rx(int32_t layout, int32_t index, int32_t frame_count, int32_t top_rung,
                           int32_t *alt);

// Frames of the plan not in received (bits below frame_count only); 0 without a plan.
uint64_t bulk_missing_mask(const bulk_plan *plan, uint64_t received);
// Copies each received frame to its offset and zero-fills the others; 0 or -1 (missing
// argument, a null pointer for a received frame, a buffer smaller than total).
int bulk_reassemble(const bulk_plan *plan, uint64_t received, const uint8_t *const *frames, uint8_t *buf,
                    size_t buf_size);
// The same for any list of up to 64 message ranges, piece i filling range i; shared with the
// short-burst reassembly.
int bulk_reassemble_ranges(const bulk_segment *ranges, uint32_t count, uint64_t received,
                           const uint8_t *const *pieces, uint8_t *buf, size_t buf_size);
// Scatters consecutive stream pieces to the segments' offsets; 0, or -1 when the stream does
// not match the segment lengths exactly or a piece would land beyond the buffer.
int bulk_scatter_segments(const uint8_t *stream, size_t stream_len, const bulk_segment *segs,
                          size_t seg_count, uint8_t *buf, size_t buf_size);

// Whole-frame repair: segments (room for 64) of the missing frames, a plan for them one rung
// more robust than the most robust lost frame. 0, -1 (bad argument, empty mask), -2 (does not
// fit), -3 (rung 0 frames lost and rung 0 not allowed).
int bulk_plan_retransmit(const bulk_plan *plan, uint64_t missing, bool allow_rung0, bulk_plan *retx,
                         bulk_segment *segs, uint32_t *seg_count, int32_t *rung);
// Receiver side of a whole-frame repair (FDM layout): scatters the repair stream into buf and
// gives the message length. 0 or a negative code.
int bulk_merge_retransmit(int32_t frame_count, int32_t top_rung, uint64_t missing, uint32_t last_frame_len,
                          const uint8_t *stream, size_t stream_len, uint8_t *buf, size_t buf_size,
                          uint32_t *msg_len);
// Frames of the repair burst (at most the cap and 63); 0 when none can be planned.
uint32_t bulk_repair_turn_frames_on(int32_t layout, int32_t frame_count, int32_t top_rung, uint64_t missing,
                                    uint32_t frame_cap);
uint32_t bulk_repair_turn_frames(int32_t frame_count, int32_t top_rung, uint64_t missing, uint32_t frame_cap);

// Segment repair rounds.
// One segment per frame of the plan (room for 64); returns the count, 0 without input.
uint32_t bulk_identity_segments(const bulk_plan *plan, bulk_segment *segs);
// Message ranges (room for 128) that the missing frames of a burst carrying segs held;
// 0 with at least one item, -1 otherwise (also for a 129th item).
int bulk_missing_segments(const bulk_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                          uint64_t missing, bulk_segment *items, uint32_t *item_count);
// Message ranges where stream ranges [offset, offset + len) of a burst overlap the segments it
// carried, in order of ranges then segments, stream ranges cut at the segments' total;
// 0 with at least one item, -1 when there is none or more than max_items. Shared by the bulk
// and short-burst repair rounds.
int bulk_overlap_items(const bulk_segment *ranges, uint32_t range_count, const bulk_segment *segs,
                       uint32_t seg_count, bulk_segment *items, uint32_t max_items, uint32_t *item_count);
// The next repair burst: its items and its plan; 0, -1, -2 or -3 as bulk_plan_retransmit.
int bulk_retx_next(const bulk_plan *plan, const bulk_segment *segs, uint32_t seg_count, uint64_t missing,
                   bool allow_rung0, bulk_plan *retx, bulk_segment *items, uint32_t *item_count,
                   int32_t *rung);
// Copies a received repair frame (stream bytes [pos, pos + len)) to the kept segments' message
// offsets; 0, or -1 for a missing argument or a copy beyond the buffer.
int bulk_retx_pour_frame(const bulk_segment *kept, uint32_t kept_count, uint64_t pos, const uint8_t *frame,
                         size_t frame_len, uint8_t *buf, size_t buf_size);
