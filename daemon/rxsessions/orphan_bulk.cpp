/*
 * Rebuilds a bulk message from frames that no session claims, using only their sample positions.
 * The arming step points the receiver at a guessed grid after an own transmission, while
 * collecting runs independently and takes its grid from the first frame noted. Later frames are
 * rounded to the nearest slot, and the sweep joins the slots in order once no new slot has filled
 * for the quiet time. Both halves share the one collection in the loop's receive sessions, and
 * without those sessions the entry points do nothing.
 */
#include "daemon/rxsessions/orphan_bulk.h"

#include <iterator>

#include "common/log.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/burst_table.h"
#include "daemon/loop/event_loop.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/rules/mac_words.h"

namespace {

constexpr uint64_t k_stride_samples = 71808;  // one bulk frame on the FDM plan, every rung
// Two strides in milliseconds: 2 * 71808 / 12 = 11968, the same formula the FZevra plan applies to
// its own stride.
constexpr uint64_t k_quiet_ms = 11968;
constexpr uint64_t k_samples_per_ms = 12;
// The provisional grid: the frame starts of a 12-frame bulk, the first this long after our
// key-down; a longer own transmission is not armed after.
constexpr int32_t k_arm_frames = 12;
constexpr uint64_t k_arm_after_keydown = 17896;
constexpr uint64_t k_arm_gap_max = 24528;

orphan_bulk *collection_of(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? &rx->orphan : nullptr;
}

// Swapping with an empty vector releases the memory, which clear() would keep. armed_gap stays as
// it is, so a gap already looked at is not armed again.
void reset(orphan_bulk &c) {
    for (std::vector<uint8_t> &f : c.frames) std::vector<uint8_t>().swap(f);
    c.active = false;
    c.base = 0;
    c.filled = 0;
    c.highest = -1;
    c.last_ms = 0;
}

void start(orphan_bulk &c, uint64_t position) {
    reset(c);
    c.active = true;
    c.base = position;
}

}  // namespace

uint64_t orphan_bulk_stride(event_loop *loop) {
    const rx_sessions *rx = rx_sessions_of(loop);
    if (rx_plan_is_fzevra() && rx) {
        const uint32_t s = rx_fzevra_ofdm_stride(-1);
        if (s) return s;
    }
    return k_stride_samples;
}

uint64_t orphan_bulk_quiet_ms(event_loop *loop) {
    if (!rx_plan_is_fzevra()) return k_quiet_ms;
    return 2 * orphan_bulk_stride(loop) / k_samples_per_ms;
}

void orphan_bulk_arm_sweep(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || rx_plan_is_fzevra()) return;
    receiver *r = event_loop_get_receiver(loop);
    uint64_t start = 0, end = 0;
    const uint32_t gap = receiver_own_gap_peek(r, &start, &end);
    if (gap == 0 || gap == rx->orphan.armed_gap) return;
    // Recorded before the remaining checks, so a gap turned down for its length or a running
    // reception is not tried again later.
    rx->orphan.armed_gap = gap;
    if (end <= start || end - start > k_arm_gap_max) return;
    if (event_loop_mac_state(loop) == MAC_STATE_RX_TRANSMISSION) return;
    if (rx->inflight && inflight_count(rx->inflight) > 0) return;
    int64_t strides[BULK_TOP_RUNG + 1];
    for (int64_t &s : strides) s = int64_t(k_stride_samples);
    bulk_arm_grid grid;
    if (!bulk_arm_grid_build(&grid, BULK_LAYOUT_FDM, k_arm_frames, 0, 0, k_arm_frames, strides)) return;
    receiver_arm_bulk_grid(r, start + k_arm_after_keydown, &grid, true);
    const log_kv kv[] = {log_kv_u64("gap_start", start), log_kv_u64("gap_len", end - start)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "orphan_bulk_provisional_arm", kv, std::size(kv));
}

void orphan_bulk_note_frame(event_loop *loop, uint64_t position, const uint8_t *frame, size_t len, uint64_t now) {
    orphan_bulk *c = collection_of(loop);
    if (!c || !frame || len == 0 || len > 65535) return;
    const uint64_t stride = orphan_bulk_stride(loop);
    uint64_t index = 0;
    if (!c->active) {
        start(*c, position);
    } else {
        const uint64_t half = stride / 2;
        // Adding half a stride rounds to the nearest slot: with stride 71808, a frame 73000
        // samples after base gives 108904 / 71808 = 1, 1192 off its slot. A position over half a
        // stride before base would wrap the unsigned subtraction, so it gets an out-of-range index
        // instead.
        index = position + half >= c->base ? (position + half - c->base) / stride : ORPHAN_BULK_FRAMES;
        const uint64_t slot_at = c->base + index * stride;
        const uint64_t off = position > slot_at ? position - slot_at : slot_at - position;
        if (index >= ORPHAN_BULK_FRAMES || off > stride / 4) {
            // Another message: the current collection ends as though its quiet time had passed.
            orphan_bulk_sweep(loop, c->last_ms + orphan_bulk_quiet_ms(loop) + 1);
            start(*c, position);
            index = 0;
        }
    }
    // Returning here also leaves last_ms alone, so repeats do not prolong the wait.
    if (c->filled >> index & 1) return;  // a slot keeps its first frame
    c->frames[index].assign(frame, frame + len);
    c->filled |= uint64_t(1) << index;
    if (int32_t(index) > c->highest) c->highest = int32_t(index);
    c->last_ms = now;
}

void orphan_bulk_sweep(event_loop *loop, uint64_t now) {
    orphan_bulk *c = collection_of(loop);
    if (!c || !c->active || now < c->last_ms + orphan_bulk_quiet_ms(loop)) return;
    const int n = c->highest + 1;
    // Three slots need mask 0b111, so filled 0b101 is dropped. A shift by 64 would be undefined,
    // hence the separate case.
    const uint64_t want = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    if (n <= 0 || (c->filled & want) != want) {
        const log_kv kv[] = {log_kv_i32("frames", n), log_kv_hex("got", c->filled)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_orphan_bulk_incomplete", kv, std::size(kv));
        reset(*c);
        return;
    }
    std::vector<uint8_t> container;
    for (int i = 0; i < n; i++) container.insert(container.end(), c->frames[i].begin(), c->frames[i].end());
    // Saved first because reset zeroes it; the collection is already empty when delivery runs.
    const uint64_t last = c->last_ms;
    reset(*c);
    rx_orphan_bulk_deliver(loop, container.data(), container.size(), uint32_t(n), last);
}

void orphan_bulk_clear(event_loop *loop) {
    if (orphan_bulk *c = collection_of(loop)) reset(*c);
}
