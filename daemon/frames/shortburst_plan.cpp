/*
 * Cuts a small message into segments and plans the resend of those that were lost.
 * shortburst_plan_burst makes the table that the other functions read, with bit i of a 16-bit mask
 * standing for segment i. A resend joins the missing pieces into a new stream and plans that as a
 * burst of its own, while a separate segment list records where the pieces belong in the message.
 * The copying and range overlap are left to the bulk planner. The only shared state is the atomic
 * pointer to the profile source.
 */
#include "daemon/frames/shortburst_plan.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Constant-initialised, so a source stored by another file's initialiser before main is not
// overwritten later.
std::atomic<int32_t (*)()> g_profile_source{nullptr};

// The test for 16 and above also keeps the shift below the width of the type. n = 3 gives 0x0007.
uint16_t low_bits(uint32_t n) { return n >= 16 ? uint16_t(0xFFFF) : uint16_t((1u << n) - 1); }

// Rounds up: 25 bytes need 3 segments.
uint32_t segments_for(uint32_t size) {
    return (size + SHORTBURST_SEGMENT_BYTES - 1) / SHORTBURST_SEGMENT_BYTES;
}

// Sums in 64 bits so that 32-bit lengths cannot wrap before the result is compared with the burst
// limit.
uint64_t segment_sum(const bulk_segment *segs, uint32_t n) {
    uint64_t s = 0;
    for (uint32_t k = 0; k < n; k++) s += segs[k].len;
    return s;
}

// Bounds the count to 1..16, so loops and copies that follow stay inside the segments array.
bool plan_ok(const shortburst_plan *plan) {
    return plan && plan->segment_count > 0 && plan->segment_count <= SHORTBURST_MAX_SEGMENTS;
}

}  // namespace

void shortburst_set_profile_source(int32_t (*profile)()) { g_profile_source.store(profile); }

uint32_t shortburst_frame_capacity() { return SHORTBURST_SEGMENT_BYTES; }

uint32_t shortburst_cap_bytes() {
    // Loaded once, so the pointer tested is also the one called, even if another thread swaps the
    // source meanwhile.
    int32_t (*src)() = g_profile_source.load();
    return (src && src() == 1) ? SHORTBURST_FZEVRA_BYTES : SHORTBURST_MAX_BYTES;
}

int shortburst_plan_burst(uint32_t size, shortburst_plan *plan) {
    if (!plan || size == 0) return -1;
    // 25 bytes give {0, 10}, {10, 10} and {20, 5}. The loop runs before the upper size check, so
    // after -2 the table describes the first 160 bytes while total and segment_count are
    // unchanged.
    for (uint32_t i = 0; i < SHORTBURST_MAX_SEGMENTS && i * SHORTBURST_SEGMENT_BYTES < size; i++) {
        const uint32_t off = i * SHORTBURST_SEGMENT_BYTES;
        plan->segments[i] = {off, std::min<uint32_t>(SHORTBURST_SEGMENT_BYTES, size - off)};
    }
    if (size > SHORTBURST_MAX_BYTES) return -2;
    plan->total = size;
    plan->segment_count = uint16_t(segments_for(size));
    return 0;
}

int shortburst_repair_verdict(uint32_t size, uint16_t dnak_missing, uint8_t retry_budget) {
    if (size == 0 || size > SHORTBURST_MAX_BYTES) return 0;
    const uint16_t all = low_bits(segments_for(size));
    // Only a mask with every real segment missing means that nothing got through; bits beyond the
    // last segment are ignored. For 25 bytes, 0x0007 goes on to the budget test and 0x0005 asks
    // for a selective repair.
    if ((dnak_missing & all) != all) return 0;
    return retry_budget != 0 ? 1 : 2;
}

uint16_t shortburst_missing_mask(const shortburst_plan *plan, uint16_t received) {
    if (!plan) return 0;
    // The inversion also sets the bits above the last segment, which the mask removes: 3 segments
    // with 0x0005 received leave 0x0002.
    return uint16_t(~received & low_bits(plan->segment_count));
}

int shortburst_reassemble(const shortburst_plan *plan, uint16_t received, const uint8_t *const *segments,
                          uint8_t *buf, size_t buf_size) {
    if (!plan || buf_size < plan->total) return -1;
    const uint32_t n = std::min<uint32_t>(plan->segment_count, SHORTBURST_MAX_SEGMENTS);
    return bulk_reassemble_ranges(plan->segments, n, received, segments, buf, buf_size);
}

int shortburst_plan_retransmit(const shortburst_plan *plan, uint16_t missing, shortburst_plan *retx,
                               bulk_segment *segs, uint32_t *seg_count) {
    if (!plan_ok(plan) || !retx || !segs || !seg_count) return -1;
    missing &= low_bits(plan->segment_count);
    if (missing == 0) return -1;
    uint32_t n = 0, size = 0;
    for (int i = 0; i < plan->segment_count; i++) {
        if (!(missing >> i & 1)) continue;
        // segs keeps the offsets in the message, while retx numbers the joined stream from 0. For
        // 25 bytes with mask 0x0005, segs is {0, 10}, {20, 5} and retx covers 15 bytes as {0, 10},
        // {10, 5}.
        segs[n++] = plan->segments[i];
        size += plan->segments[i].len;
    }
    *seg_count = n;
    if (size == 0) return -1;
    return shortburst_plan_burst(size, retx);
}

int shortburst_scatter_segments(const uint8_t *stream, size_t stream_len, const bulk_segment *segs,
                                size_t seg_count, uint8_t *buf, size_t buf_size) {
    return bulk_scatter_segments(stream, stream_len, segs, seg_count, buf, buf_size);
}

int shortburst_merge_retransmit(uint32_t size, uint16_t missing, const uint8_t *stream, size_t stream_len,
                                uint8_t *buf, size_t buf_size, uint32_t *size_out) {
    if (!buf || !size_out || (!stream && stream_len)) return -1;
    shortburst_plan plan, retx;
    // The plan is rebuilt from the message size alone, so size and missing must be the values the
    // sender used, or the stream would be scattered to other places.
    if (shortburst_plan_burst(size, &plan) != 0) return -1;
    bulk_segment segs[SHORTBURST_MAX_SEGMENTS];
    uint32_t n = 0;
    if (int rc = shortburst_plan_retransmit(&plan, missing, &retx, segs, &n); rc != 0) return rc;
    if (bulk_scatter_segments(stream, stream_len, segs, n, buf, buf_size) != 0) return -1;
    *size_out = size;
    return 0;
}

// Starting list for the first burst, in which stream offsets and message offsets are the same.
uint32_t shortburst_identity_segments(const shortburst_plan *plan, bulk_segment *segs) {
    if (!plan_ok(plan) || !segs) return 0;
    std::memcpy(segs, plan->segments, plan->segment_count * sizeof(bulk_segment));
    return plan->segment_count;
}

int shortburst_missing_segments(const shortburst_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                                uint16_t missing, bulk_segment *items, uint32_t *item_count) {
    if (!plan_ok(plan)) return -1;
    missing &= low_bits(plan->segment_count);
    if (missing == 0) return -1;
    // These ranges are positions in the stream of the burst that plan describes; segs tells which
    // message bytes that stream carried.
    bulk_segment ranges[SHORTBURST_MAX_SEGMENTS];
    uint32_t n = 0;
    for (int i = 0; i < plan->segment_count; i++)
        if (missing >> i & 1) ranges[n++] = plan->segments[i];
    return bulk_overlap_items(ranges, n, segs, seg_count, items, SHORTBURST_MAX_ITEMS, item_count);
}

int shortburst_retx_next(const shortburst_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                         uint16_t missing, shortburst_plan *retx, bulk_segment *items, uint32_t *item_count) {
    if (!retx) return -1;
    if (int rc = shortburst_missing_segments(plan, segs, seg_count, missing, items, item_count); rc != 0)
        return rc;
    const uint64_t size = segment_sum(items, *item_count);
    if (size == 0) return -1;
    // Checked before the cast to 32 bits, where a sum of 4294967306 would shrink to 10 and pass as
    // a valid size.
    if (size > SHORTBURST_MAX_BYTES) return -2;
    return shortburst_plan_burst(uint32_t(size), retx);
}

int shortburst_retx_pour_frame(const bulk_segment *kept, uint32_t kept_count, uint64_t pos,
                               const uint8_t *segment, size_t len, uint8_t *buf, size_t buf_size) {
    return bulk_retx_pour_frame(kept, kept_count, pos, segment, len, buf, buf_size);
}
