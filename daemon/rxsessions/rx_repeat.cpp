// Repeats of delivered short bursts, recognised by their opener or by their segments' bytes.
#include "daemon/rxsessions/rx_repeat.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/text.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// The watch is part of the receive sessions' record, so this is null while no record is attached,
// and each entry point below then returns early.
rx_repeat_watch *watch_of(event_loop *loop) {
    rx_sessions *rs = rx_sessions_of(loop);
    return rs ? &rs->repeats : nullptr;
}

// The order test comes first because the subtraction is unsigned: a delivery time later than now
// would wrap to a huge age. The span is inclusive, so an entry aged exactly 1800000 ms still
// counts.
bool live(const rx_repeat_entry &e, uint64_t now) {
    return e.used && now >= e.delivered_ms && now - e.delivered_ms <= RX_REPEAT_SPAN_MS;
}

// Also false when el_own_packed gives no address, so the unset bytes of own are never compared.
bool is_own(event_loop *loop, const uint8_t *packed) {
    uint8_t own[6];
    return el_own_packed(loop, own) && std::memcmp(own, packed, 6) == 0;
}

// The segment of the line holding these bytes (its index), or -1.
int segment_of(const rx_repeat_entry &e, const uint8_t *segment) {
    // The cut is not stored with the entry but planned again from its size, so matching relies on
    // the same size giving the same segments.
    shortburst_plan plan{};
    if (shortburst_plan_burst(e.size, &plan) != 0) return -1;
    for (int i = 0; i < plan.segment_count; i++) {
        const bulk_segment &g = plan.segments[i];
        // A short last segment is matched on its bytes alone; a few bytes prove nothing.
        if (g.len < 4 || g.offset + g.len > e.size) continue;
        // Compares g.len bytes, so the caller's buffer must hold at least that many. Of two
        // identical segments the lower index is returned.
        if (std::memcmp(e.bytes + g.offset, segment, g.len) == 0) return i;
    }
    return -1;
}

uint16_t segments_of(const rx_repeat_entry &e) {
    shortburst_plan plan{};
    return shortburst_plan_burst(e.size, &plan) == 0 ? plan.segment_count : 0;
}

// Puts the answer off until the rest of the repeat should be over. An opener with 3 segments to
// follow gives 3 * 683 + 700 = 2749 ms from now.
void owe(rx_repeat_entry &e, int32_t lane, uint64_t frames_left, const char *by, int32_t index,
         uint64_t now) {
    const uint64_t due = now + frames_left * RX_REPEAT_FRAME_MS + RX_REPEAT_SETTLE_MS;
    // No answer owed means a new repeat begins, so its count restarts. This must be tested before
    // ack_due_ms is set below.
    if (e.ack_due_ms == 0) e.frames_heard = 0;
    // The time only moves later: a frame that expects fewer frames after it cannot bring the
    // answer forward into the repeat.
    e.ack_due_ms = due > e.ack_due_ms ? due : e.ack_due_ms;
    e.lane = lane;
    e.frames_heard++;
    const log_kv kv[] = {log_kv_str("from", e.sender_text),
                         log_kv_u32("crc16", e.crc16),
                         log_kv_str("by", by),
                         log_kv_i32("segment", index),
                         log_kv_i32("ai", lane),
                         log_kv_u64("ack_in_ms", e.ack_due_ms - now)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_repeat_of_delivered_heard", kv, std::size(kv));
}

}  // namespace

// A message already kept from the sender refreshes its entry, so one message never fills two. The
// size limit also guards the copy into the fixed bytes array.
void rx_repeat_note_delivered(event_loop *loop, const uint8_t *sender, const char *sender_text,
                              uint16_t crc16, const uint8_t *bytes, size_t size, int32_t lane,
                              uint64_t now_ms) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w || !sender || !bytes || size == 0 || size > SHORTBURST_MAX_BYTES) return;
    rx_repeat_entry *slot = nullptr;
    for (rx_repeat_entry &e : w->kept)
        if (e.used && e.crc16 == crc16 && std::memcmp(e.sender, sender, 6) == 0) slot = &e;
    if (!slot) {
        slot = &w->kept[0];
        // Free entries are zeroed, so their delivery time is 0 and they win over used ones; with
        // none free, the oldest delivery is replaced.
        for (rx_repeat_entry &e : w->kept)
            if (!e.used || e.delivered_ms < slot->delivered_ms) slot = &e;
        *slot = rx_repeat_entry{};
    }
    slot->used = 1;
    std::memcpy(slot->sender, sender, 6);
    text_copy(slot->sender_text, sizeof slot->sender_text, sender_text ? sender_text : "");
    slot->crc16 = crc16;
    slot->size = uint16_t(size);
    std::memcpy(slot->bytes, bytes, size);
    slot->delivered_ms = now_ms;
    slot->lane = lane;
    slot->acked_ms = now_ms;
}

bool rx_repeat_is_delivered(event_loop *loop, const uint8_t *sender, uint16_t crc16, const uint8_t *bytes,
                            size_t size, uint64_t now_ms) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w || !sender || !bytes || size == 0 || size > SHORTBURST_MAX_BYTES) return false;
    // Sender and CRC-16 are not enough: different texts can share a 16-bit value, and a new
    // message would then be taken for a repeat. Size and bytes settle it.
    for (const rx_repeat_entry &e : w->kept)
        if (live(e, now_ms) && e.crc16 == crc16 && e.size == size && std::memcmp(e.sender, sender, 6) == 0 &&
            std::memcmp(e.bytes, bytes, size) == 0)
            return true;
    return false;
}

void rx_repeat_forget(event_loop *loop, const uint8_t *sender, uint16_t crc16) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w || !sender) return;
    for (rx_repeat_entry &e : w->kept)
        if (e.used && e.crc16 == crc16 && std::memcmp(e.sender, sender, 6) == 0) e = rx_repeat_entry{};
}

// Cancels the owed answer but keeps the entry, so a further repeat is still recognised.
void rx_repeat_note_acked(event_loop *loop, const uint8_t *sender, uint16_t crc16, uint64_t now_ms) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w || !sender) return;
    for (rx_repeat_entry &e : w->kept)
        if (e.used && e.crc16 == crc16 && std::memcmp(e.sender, sender, 6) == 0) {
            e.ack_due_ms = 0;
            e.acked_ms = now_ms;
        }
}

bool rx_repeat_frame_heard(event_loop *loop, int32_t lane, const mac_input *in, bool opener,
                           uint64_t now_ms) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w || !in || lane < 0 || lane > 3) return false;
    if (opener && !is_own(loop, in->addressee)) return false;
    for (rx_repeat_entry &e : w->kept) {
        if (!live(e, now_ms)) continue;
        // A session of the sender takes its frames itself and answers at its end.
        if (const rx_sb_session *s = rx_sb_get(loop, e.sender); s && s->active) continue;
        const uint16_t n = segments_of(e);
        if (opener) {
            // The opener is matched on addressee and CRC alone; its sender is not compared.
            if (in->msg_crc != e.crc16) continue;
            owe(e, lane, n, "opener", -1, now_ms);
            return true;
        }
        const int index = segment_of(e, in->sb_segment);
        if (index < 0) continue;
        // A whole resend carries the segment at its own place; a repair's place is not known, so one
        // frame more is waited for.
        const uint64_t left = in->sb_segment_index == uint16_t(index) ? uint64_t(n - 1 - index) : 1;
        // With 5 segments, index 1 heard at its own place leaves 5 - 1 - 1 = 3 frames to wait for.
        owe(e, lane, left, "segment", index, now_ms);
        return true;
    }
    return false;
}

void rx_repeat_sweep(event_loop *loop, uint64_t now_ms) {
    rx_repeat_watch *w = watch_of(loop);
    if (!w) return;
    for (rx_repeat_entry &e : w->kept) {
        if (!e.used || e.ack_due_ms == 0 || now_ms < e.ack_due_ms) continue;
        // Cleared before the emit, so one repeat gets one attempt; the log's keyed field tells its
        // outcome.
        e.ack_due_ms = 0;
        e.acked_ms = now_ms;
        // The emit call takes no callsign, so the station to answer is set just before it.
        air_set_reply_to(loop, e.sender_text);
        const bool keyed = mac_emit_reply_ex(loop, true, 0, 0, 0, e.crc16, e.lane, 0, now_ms) == 0;
        const log_kv kv[] = {log_kv_str("from", e.sender_text), log_kv_u32("crc16", e.crc16),
                             log_kv_u32("frames", e.frames_heard), log_kv_i32("ai", e.lane),
                             log_kv_bool("keyed", keyed)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_repeat_of_delivered_tx_ack", kv, std::size(kv));
    }
}
