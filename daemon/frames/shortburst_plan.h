// Short bursts: a small message cut into up to 16 segments of 10 bytes, reassembly, the
// verdict on a dNAK and selective repeat of lost segments over any number of rounds. The
// short-burst twin of the bulk planner (bulk_plan.h), with no rungs and 16-bit masks.
// Pure functions over caller-owned records, any thread; shortburst_cap_bytes reads the
// channel-access profile through a source the channel plan module installs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/bulk_plan.h"

enum : int32_t {
    SHORTBURST_SEGMENT_BYTES = 10,
    SHORTBURST_MAX_SEGMENTS = 16,
    SHORTBURST_MAX_BYTES = 160,
    SHORTBURST_FZEVRA_BYTES = 120,  // what one short burst carries on the FZevra profile
    SHORTBURST_MAX_ITEMS = 32,
};

struct shortburst_plan {
    uint32_t total;
    uint16_t segment_count;
    bulk_segment segments[SHORTBURST_MAX_SEGMENTS];
};

// Where shortburst_cap_bytes learns the active channel-access profile (1 is FZevra). The channel
// plan module (daemon/modem) installs channel_plan_profile before main in every program that links
// it; without a source the profile reads as 0 (FDM). Tests and fuzzers may install their own.
void shortburst_set_profile_source(int32_t (*profile)());

// 10.
uint32_t shortburst_frame_capacity();
// Most a sender puts in one short burst, and the chunk size of a long-burst series:
// 120 on the FZevra profile, else 160.
uint32_t shortburst_cap_bytes();
// 0; -1 for size 0 or no plan; -2 above 160 bytes.
int shortburst_plan_burst(uint32_t size, shortburst_plan *plan);
// 0 send a selective repair, 1 resend the whole burst (nothing got through, budget left),
// 2 give up the direct exchange (nothing got through, no budget); 0 for a size outside 1..160.
int shortburst_repair_verdict(uint32_t size, uint16_t dnak_missing, uint8_t retry_budget);
uint16_t shortburst_missing_mask(const shortburst_plan *plan, uint16_t received);
// As bulk_reassemble, for segments.
int shortburst_reassemble(const shortburst_plan *plan, uint16_t received, const uint8_t *const *segments,
                          uint8_t *buf, size_t buf_size);
// Segments (room for 16) of the missing ones and the plan of their resend; 0, -1 or -2.
int shortburst_plan_retransmit(const shortburst_plan *plan, uint16_t missing, shortburst_plan *retx,
                               bulk_segment *segs, uint32_t *seg_count);
int shortburst_scatter_segments(const uint8_t *stream, size_t stream_len, const bulk_segment *segs,
                                size_t seg_count, uint8_t *buf, size_t buf_size);
// Receiver side of a whole-segment resend; 0 or -1.
int shortburst_merge_retransmit(uint32_t size, uint16_t missing, const uint8_t *stream, size_t stream_len,
                                uint8_t *buf, size_t buf_size, uint32_t *size_out);
uint32_t shortburst_identity_segments(const shortburst_plan *plan, bulk_segment *segs);
// Items (room for 32) still missing; 0 with at least one item, else -1.
int shortburst_missing_segments(const shortburst_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                                uint16_t missing, bulk_segment *items, uint32_t *item_count);
// Items and plan of the next repair burst; 0, -1 or -2.
int shortburst_retx_next(const shortburst_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                         uint16_t missing, shortburst_plan *retx, bulk_segment *items, uint32_t *item_count);
int shortburst_retx_pour_frame(const bulk_segment *kept, uint32_t kept_count, uint64_t pos,
                               const uint8_t *segment, size_t len, uint8_t *buf, size_t buf_size);
