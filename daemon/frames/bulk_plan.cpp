#include "daemon/frames/bulk_plan.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t k_raw_capacity[3] = {607, 911, 1012};
constexpr uint32_t k_fzevra_capacity[3] = {603, 1008, 1008};
constexpr uint32_t k_frame_overhead = 4;

bool rung_ok(int32_t rung) { return rung >= 0 && rung <= BULK_TOP_RUNG; }
bool count_ok(int32_t n) { return n >= 1 && n <= BULK_MAX_FRAMES; }

uint64_t low_bits(uint32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

void set_frame(bulk_plan *plan, int i, int32_t rung, uint32_t offset, uint32_t capacity) {
    plan->frames[i].rung = rung;
    plan->frames[i].offset = offset;
    plan->frames[i].capacity = capacity;
}

uint64_t segment_sum(const bulk_segment *segs, uint32_t n) {
    uint64_t s = 0;
    for (uint32_t k = 0; k < n; k++) s += segs[k].len;
    return s;
}

// Rung of a repair: one more robust than the most robust missing frame; -3 when that is rung
// 0 and staying there is not allowed.
int repair_rung(const bulk_plan *plan, uint64_t missing, bool allow_rung0, int32_t *rung) {
    int32_t lowest = BULK_TOP_RUNG;
    for (int i = 0; i < plan->frame_count && i < BULK_MAX_FRAMES; i++)
        if (missing >> i & 1) lowest = std::min(lowest, plan->frames[i].rung);
    if (lowest <= 0 && !allow_rung0) return -3;
    *rung = std::max(lowest - 1, 0);
    return 0;
}

}  // namespace

uint32_t bulk_rate_capacity(int32_t rung) { return rung_ok(rung) ? k_raw_capacity[rung] : 0; }

uint32_t bulk_usable_capacity(int32_t rung) {
    uint32_t raw = bulk_rate_capacity(rung);
    return raw > k_frame_overhead ? raw - k_frame_overhead : 0;
}

uint32_t bulk_usable_capacity_on(int32_t layout, int32_t rung) {
    if (layout != BULK_LAYOUT_FZEVRA) return bulk_usable_capacity(rung);
    return rung_ok(rung) ? k_fzevra_capacity[rung] : 0;
}

uint32_t bulk_burst_capacity_on(int32_t layout, int32_t top_rung) {
    if (!rung_ok(top_rung)) return 0;
    if (layout == BULK_LAYOUT_FZEVRA) {
        if (top_rung == 0) return BULK_MAX_FRAMES * k_fzevra_capacity[0];
        return k_fzevra_capacity[0] + (BULK_MAX_FRAMES - 1) * k_fzevra_capacity[1];
    }
    uint32_t sum = 0;
    for (int32_t i = 0; i < BULK_MAX_FRAMES; i++) sum += bulk_usable_capacity(std::min(top_rung, i));
    return sum;
}

uint32_t bulk_burst_capacity(int32_t top_rung) { return bulk_burst_capacity_on(BULK_LAYOUT_FDM, top_rung); }

int bulk_plan_burst_on(int32_t layout, uint32_t size, int32_t top_rung, bulk_plan *plan) {
    if (!plan || size == 0 || !rung_ok(top_rung)) return -1;
    const bool fz = layout == BULK_LAYOUT_FZEVRA;
    const uint32_t small = k_fzevra_capacity[0], large = k_fzevra_capacity[1];
    uint32_t left = size, placed = 0;
    for (int i = 0; i < BULK_MAX_FRAMES; i++) {
        int32_t rung;
        uint32_t cap;
        if (!fz) {
            rung = std::min(top_rung, int32_t(i));
            cap = std::min(bulk_usable_capacity(rung), left);
        } else if (i == 0 || top_rung == 0 || left <= small) {
            rung = 0;
            cap = std::min(small, left);
        } else if (left > large) {
            rung = top_rung;
            cap = large;
        } else {
            rung = 1;  // the last frame: more than rung 0 holds, at most one large frame
            cap = left;
        }
        set_frame(plan, i, rung, placed, cap);
        placed += cap;
        left -= cap;
        if (left == 0) {
            plan->total = size;
            plan->top_rung = top_rung;
            plan->layout = fz ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM;
            plan->frame_count = uint16_t(i + 1);
            return 0;
        }
    }
    return -2;
}

int bulk_plan_burst(uint32_t size, int32_t top_rung, bulk_plan *plan) {
    return bulk_plan_burst_on(BULK_LAYOUT_FDM, size, top_rung, plan);
}

int bulk_plan_rx_on(int32_t layout, int32_t frame_count, int32_t top_rung, bulk_plan *plan) {
    if (!plan || !count_ok(frame_count) || !rung_ok(top_rung)) return -1;
    uint32_t offset = 0;
    for (int32_t i = 0; i < frame_count; i++) {
        int32_t rung = bulk_frame_rung_rx(layout, i, frame_count, top_rung, nullptr);
        // The last FZevra frame may come on rung 0 or 1: make room for the larger.
        if (layout == BULK_LAYOUT_FZEVRA && top_rung > 0 && i > 0 && i == frame_count - 1) rung = 1;
        uint32_t cap = bulk_usable_capacity_on(layout, rung);
        set_frame(plan, i, rung, offset, cap);
        offset += cap;
    }
    plan->total = offset;
    plan->top_rung = top_rung;
    plan->layout = layout;
    plan->frame_count = uint16_t(frame_count);
    return 0;
}

int bulk_plan_rx(int32_t frame_count, int32_t top_rung, bulk_plan *plan) {
    return bulk_plan_rx_on(BULK_LAYOUT_FDM, frame_count, top_rung, plan);
}

int32_t bulk_frame_rung_rx(int32_t layout, int32_t index, int32_t frame_count, int32_t top_rung,
                           int32_t *alt) {
    if (alt) *alt = -1;
    if (!count_ok(frame_count) || !rung_ok(top_rung) || index < 0 || index >= frame_count) return -1;
    if (layout != BULK_LAYOUT_FZEVRA) return std::min(index, top_rung);
    if (index == 0) return 0;
    if (index < frame_count - 1) return top_rung;
    if (alt && top_rung > 0) *alt = 1;
    return 0;
}

uint64_t bulk_missing_mask(const bulk_plan *plan, uint64_t received) {
    if (!plan) return 0;
    return ~received & low_bits(plan->frame_count);
}

int bulk_reassemble_ranges(const bulk_segment *ranges, uint32_t count, uint64_t received,
                           const uint8_t *const *pieces, uint8_t *buf, size_t buf_size) {
    if (!ranges || !pieces || !buf) return -1;
    for (uint32_t i = 0; i < count && i < uint32_t(BULK_MAX_FRAMES); i++) {
        const bulk_segment &r = ranges[i];
        if (uint64_t(r.offset) + r.len > buf_size) return -1;
        if (received >> i & 1) {
            if (!pieces[i]) return -1;
            std::memcpy(buf + r.offset, pieces[i], r.len);
        } else {
            std::memset(buf + r.offset, 0, r.len);
        }
    }
    return 0;
}

int bulk_reassemble(const bulk_plan *plan, uint64_t received, const uint8_t *const *frames, uint8_t *buf,
                    size_t buf_size) {
    if (!plan || buf_size < plan->total) return -1;
    bulk_segment ranges[BULK_MAX_FRAMES];
    const uint32_t n = std::min<uint32_t>(plan->frame_count, BULK_MAX_FRAMES);
    for (uint32_t i = 0; i < n; i++) ranges[i] = {plan->frames[i].offset, plan->frames[i].capacity};
    return bulk_reassemble_ranges(ranges, n, received, frames, buf, buf_size);
}

int bulk_scatter_segments(const uint8_t *stream, size_t stream_len, const bulk_segment *segs,
                          size_t seg_count, uint8_t *buf, size_t buf_size) {
    if ((!stream && stream_len) || (!segs && seg_count) || !buf) return -1;
    size_t pos = 0;
    for (size_t k = 0; k < seg_count; k++) {
        const bulk_segment &s = segs[k];
        if (s.len > stream_len - pos) return -1;
        if (uint64_t(s.offset) + s.len > buf_size) return -1;
        if (s.len) std::memcpy(buf + s.offset, stream + pos, s.len);
        pos += s.len;
    }
    return pos == stream_len ? 0 : -1;
}

int bulk_plan_retransmit(const bulk_plan *plan, uint64_t missing, bool allow_rung0, bulk_plan *retx,
                         bulk_segment *segs, uint32_t *seg_count, int32_t *rung) {
    if (!plan || !retx || !segs || !seg_count || !rung) return -1;
    if (plan->frame_count == 0 || plan->frame_count > BULK_MAX_FRAMES) return -1;
    missing &= low_bits(plan->frame_count);
    if (missing == 0) return -1;
    int32_t r;
    if (int rc = repair_rung(plan, missing, allow_rung0, &r); rc != 0) return rc;
    *rung = r;
    uint32_t n = 0;
    uint64_t size = 0;
    for (int i = 0; i < plan->frame_count; i++) {
        if (!(missing >> i & 1)) continue;
        segs[n].offset = plan->frames[i].offset;
        segs[n].len = plan->frames[i].capacity;
        size += segs[n].len;
        n++;
    }
    *seg_count = n;
    if (size > UINT32_MAX) return -2;
    return bulk_plan_burst_on(plan->layout, uint32_t(size), r, retx);
}

int bulk_merge_retransmit(int32_t frame_count, int32_t top_rung, uint64_t missing, uint32_t last_frame_len,
                          const uint8_t *stream, size_t stream_len, uint8_t *buf, size_t buf_size,
                          uint32_t *msg_len) {
    if (!count_ok(frame_count) || !rung_ok(top_rung) || !stream || !buf || !msg_len) return -1;
    bulk_plan rx, retx;
    if (bulk_plan_rx(frame_count, top_rung, &rx) != 0) return -1;
    bulk_segment segs[BULK_MAX_FRAMES];
    uint32_t n = 0;
    int32_t rung = 0;
    if (int rc = bulk_plan_retransmit(&rx, missing, true, &retx, segs, &n, &rung); rc != 0) return rc;
    const int32_t last = frame_count - 1;
    const bulk_plan_frame &lf = rx.frames[last];
    const bool last_resent = missing >> last & 1;
    const uint64_t sum = segment_sum(segs, n);
    if (last_resent) {
        // The sender's last frame may have been only partly filled.
        if (stream_len > sum || sum - stream_len > segs[n - 1].len) return -1;
        segs[n - 1].len -= uint32_t(sum - stream_len);
    } else {
        if (stream_len != sum) return -1;
        if (last_frame_len > lf.capacity) return -1;  // would name bytes no frame carried
    }
    if (bulk_scatter_segments(stream, stream_len, segs, n, buf, buf_size) != 0) return -1;
    *msg_len = lf.offset + (last_resent ? segs[n - 1].len : last_frame_len);
    return 0;
}

uint32_t bulk_repair_turn_frames_on(int32_t layout, int32_t frame_count, int32_t top_rung, uint64_t missing,
                                    uint32_t frame_cap) {
    const uint16_t cap = uint16_t(frame_cap);
    if (!count_ok(frame_count) || missing == 0 || cap == 0) return 0;
    if ((missing & ~low_bits(uint32_t(frame_count))) != 0) return 0;
    bulk_plan rx, retx;
    bulk_segment segs[BULK_MAX_FRAMES];
    uint32_t n = 0;
    int32_t rung = 0;
    if (bulk_plan_rx_on(layout, frame_count, top_rung, &rx) != 0) return 0;
    if (bulk_plan_retransmit(&rx, missing, true, &retx, segs, &n, &rung) != 0) return 0;
    return std::min<uint32_t>({retx.frame_count, cap, BULK_MAX_FRAMES - 1});
}

uint32_t bulk_repair_turn_frames(int32_t frame_count, int32_t top_rung, uint64_t missing,
                                 uint32_t frame_cap) {
    return bulk_repair_turn_frames_on(BULK_LAYOUT_FDM, frame_count, top_rung, missing, frame_cap);
}

uint32_t bulk_identity_segments(const bulk_plan *plan, bulk_segment *segs) {
    if (!plan || !segs || plan->frame_count == 0) return 0;
    const uint32_t n = std::min<uint32_t>(plan->frame_count, BULK_MAX_FRAMES);
    for (uint32_t i = 0; i < n; i++) segs[i] = {plan->frames[i].offset, plan->frames[i].capacity};
    return n;
}

int bulk_overlap_items(const bulk_segment *ranges, uint32_t range_count, const bulk_segment *segs,
                       uint32_t seg_count, bulk_segment *items, uint32_t max_items, uint32_t *item_count) {
    if (!ranges || !segs || !items || !item_count) return -1;
    const uint64_t total = segment_sum(segs, seg_count);
    uint32_t n = 0;
    for (uint32_t i = 0; i < range_count; i++) {
        const uint64_t a = ranges[i].offset;
        const uint64_t b = std::min<uint64_t>(a + ranges[i].len, total);
        uint64_t g = 0;
        for (uint32_t k = 0; k < seg_count && g < b; g += segs[k].len, k++) {
            const uint64_t lo = std::max(a, g), hi = std::min(b, g + segs[k].len);
            if (lo >= hi) continue;
            if (n == max_items) return -1;
            items[n++] = {uint32_t(segs[k].offset + (lo - g)), uint32_t(hi - lo)};
        }
    }
    if (n == 0) return -1;
    *item_count = n;
    return 0;
}

int bulk_missing_segments(const bulk_plan *plan, const bulk_segment *segs, uint32_t seg_count,
                          uint64_t missing, bulk_segment *items, uint32_t *item_count) {
    if (!plan || plan->frame_count == 0 || plan->frame_count > BULK_MAX_FRAMES) return -1;
    missing &= low_bits(plan->frame_count);
    if (missing == 0) return -1;
    bulk_segment ranges[BULK_MAX_FRAMES];
    uint32_t n = 0;
    for (int i = 0; i < plan->frame_count; i++)
        if (missing >> i & 1) ranges[n++] = {plan->frames[i].offset, plan->frames[i].capacity};
    return bulk_overlap_items(ranges, n, segs, seg_count, items, BULK_MAX_ITEMS, item_count);
}

int bulk_retx_next(const bulk_plan *plan, const bulk_segment *segs, uint32_t seg_count, uint64_t missing,
                   bool allow_rung0, bulk_plan *retx, bulk_segment *items, uint32_t *item_count,
                   int32_t *rung) {
    if (!plan || !segs || !retx || !items || !item_count || !rung) return -1;
    if (plan->frame_count == 0 || plan->frame_count > BULK_MAX_FRAMES) return -1;
    missing &= low_bits(plan->frame_count);
    if (missing == 0) return -1;
    int32_t r;
    if (int rc = repair_rung(plan, missing, allow_rung0, &r); rc != 0) return rc;
    if (int rc = bulk_missing_segments(plan, segs, seg_count, missing, items, item_count); rc != 0) return rc;
    *rung = r;
    const uint64_t size = segment_sum(items, *item_count);
    if (size > UINT32_MAX) return -2;
    return bulk_plan_burst_on(plan->layout, uint32_t(size), r, retx);
}

int bulk_retx_pour_frame(const bulk_segment *kept, uint32_t kept_count, uint64_t pos, const uint8_t *frame,
                         size_t frame_len, uint8_t *buf, size_t buf_size) {
    if ((!kept && kept_count) || (!frame && frame_len) || !buf) return -1;
    const uint64_t end = std::min<uint64_t>(segment_sum(kept, kept_count), pos + frame_len);
    if (pos >= end) return 0;
    uint64_t g = 0;
    for (uint32_t k = 0; k < kept_count && g < end; g += kept[k].len, k++) {
        const uint64_t lo = std::max(pos, g), hi = std::min(end, g + kept[k].len);
        if (lo >= hi) continue;
        const uint64_t dst = kept[k].offset + (lo - g);
        if (dst + (hi - lo) > buf_size) return -1;
        std::memcpy(buf + dst, frame + (lo - pos), hi - lo);
    }
    return 0;
}
