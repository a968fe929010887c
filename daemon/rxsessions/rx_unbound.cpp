// Copies of lines heard without their sender, held until a copy that names it comes.
#include "daemon/rxsessions/rx_unbound.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "daemon/air/kept_partials.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// The lane chain's grid tolerance: 200 ppm of clock error and 48 samples.
constexpr uint32_t k_grid_ppm = 200;
constexpr uint32_t k_grid_slack = 48;

// Null when the loop has no receive sessions record attached, which the callers treat as nothing
// held. The hold is part of that record, so the pointer must not outlive a detach.
rx_unbound_hold *hold_of(event_loop *loop) {
    rx_sessions *rs = rx_sessions_of(loop);
    return rs ? &rs->unbound : nullptr;
}

// Expired copies are not swept: they keep their slot and used flag until overwritten, so every
// reader has to ask here first. The now >= heard_ms test comes before the unsigned subtraction,
// which would otherwise wrap for a later heard_ms. The span is inclusive: a copy heard at 1000 is
// live through 91000.
bool live(const rx_unbound_copy &c, uint64_t now) {
    return c.used && now >= c.heard_ms && now - c.heard_ms <= RX_UNBOUND_SPAN_MS;
}

void log_held(const rx_unbound_copy &c, const char *by, int32_t index) {
    const log_kv kv[] = {log_kv_i32("ai", c.lane), log_kv_u32("crc16", c.crc16), log_kv_u32("size", c.size),
                         log_kv_str("by", by), log_kv_i32("segment", index), log_kv_hex("held", c.received)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_sb_unbound_held", kv, std::size(kv));
}

// Holds only a first-time opener with a message CRC, addressed to this station itself. The CRC-16
// and size are the line's only identity here, since no sender is known.
bool hold_opener(event_loop *loop, rx_unbound_hold &h, int32_t lane, const mac_input *in, uint64_t now) {
    uint8_t own[6];
    if (in->sb_dest_reserved || in->sb_retransmit || !in->msg_crc_present || !el_own_packed(loop, own) ||
        std::memcmp(own, in->addressee, 6) != 0)
        return false;
    shortburst_plan plan{};
    // The segment count comes from the announced length and is bounded here, because it later
    // limits the index written into the fixed segments array.
    if (in->sb_length < 1 || shortburst_plan_burst(in->sb_length, &plan) != 0 || plan.segment_count < 1 ||
        plan.segment_count > SHORTBURST_MAX_SEGMENTS)
        return false;
    // Takes the first slot that is unused or expired, else the live copy with the smallest
    // heard_ms. There is no search for the same line: a repeated opener gets its own slot, and
    // rx_unbound_fill can draw on both copies.
    rx_unbound_copy *slot = &h.copies[0];
    for (rx_unbound_copy &c : h.copies) {
        if (!live(c, now)) {
            slot = &c;
            break;
        }
        if (c.heard_ms < slot->heard_ms) slot = &c;
    }
    *slot = rx_unbound_copy{};
    slot->used = 1;
    slot->lane = lane;
    std::memcpy(slot->addressee, in->addressee, 6);
    slot->crc16 = in->msg_crc;
    slot->size = in->sb_length;
    slot->segment_count = plan.segment_count;
    slot->heard_ms = now;
    slot->burst_end_ms = rx_sb_burst_end_ms(now, plan.segment_count, rx_plan_is_fzevra());
    // An anchor of 0 means no decoded frame came with the opener. Segments are then matched
    // without the grid test, and rx_unbound_opener_after passes the copy over.
    slot->anchor = in->decoded ? in->decoded->sync_abs : 0;
    log_held(*slot, "opener", -1);
    return true;
}

// The copy held on this lane whose burst the segment belongs to (the newest such), or null.
rx_unbound_copy *copy_of_segment(rx_unbound_hold &h, int32_t lane, const mac_input *in, uint64_t now) {
    // The index test also keeps the caller's write inside the segments array. A copy stops taking
    // segments once its burst end and the slack have passed, though it stays live for
    // rx_unbound_fill.
    rx_unbound_copy *best = nullptr;
    for (rx_unbound_copy &c : h.copies) {
        if (!live(c, now) || c.lane != lane || in->sb_segment_index >= c.segment_count ||
            now > c.burst_end_ms + RX_UNBOUND_SEGMENT_SLACK_MS)
            continue;
        // Off the FZevra plan a segment sits its index and one frames after its opener.
        if (c.anchor && in->decoded && !rx_plan_is_fzevra()) {
            // Segment 0 must lie one step after the opener and segment 2 three steps, so a segment
            // of another burst on the same lane is turned away.
            int32_t steps = 0;
            int64_t off = 0;
            if (!sb_chain_on_grid(in->decoded->sync_abs, c.anchor, k_grid_ppm, k_grid_slack, &steps, &off) ||
                steps != int32_t(in->sb_segment_index) + 1)
                continue;
        }
        if (!best || c.heard_ms > best->heard_ms) best = &c;
    }
    return best;
}

// The kept line has every byte of [off, off + len).
bool kept_has(const rx_kept_partial *kp, uint32_t off, uint32_t len) {
    // Ranges are half-open and the sums are 64-bit so they cannot wrap. With 100..150 missing, a
    // request for 20 bytes at 150 does not overlap and counts as held, while one at 149 does not.
    for (uint32_t i = 0; i < kp->range_count; i++)
        if (kp->missing[i].offset < uint64_t(off) + len && uint64_t(kp->missing[i].offset) + kp->missing[i].len > off)
            return false;
    return true;
}

// Capped at the slot width, so compares and copies never run past a stored segment. A short last
// segment is judged on its own bytes, not on the padding behind them.
uint32_t segment_bytes(const shortburst_plan &plan, uint32_t i) {
    return plan.segments[i].len < uint32_t(SHORTBURST_SEGMENT_BYTES) ? plan.segments[i].len
                                                                     : uint32_t(SHORTBURST_SEGMENT_BYTES);
}

// The held copy agrees with every segment already known of the line.
bool agrees(const rx_unbound_copy &c, const shortburst_plan &plan, const uint8_t *const *known) {
    // A copy sharing no segment with what is known agrees trivially; the check of the whole line
    // decides then.
    for (uint32_t i = 0; i < plan.segment_count; i++)
        if ((c.received >> i & 1) && known[i] && std::memcmp(c.segments[i], known[i], segment_bytes(plan, i)) != 0)
            return false;
    return true;
}

// The line checks against its sender and addressee, whether its CRC-16 is over the body carried
// in its envelope (a line) or over the bytes themselves.
bool line_checks(const rx_sb_session *s, const uint8_t *bytes, size_t size) {
    const uint8_t *addr = msg_integrity_addressee(false, s->addressee);
    if (shortburst_integrity_verify(s->msg_crc16, s->size, bytes, size, s->sender, addr) == 0) return true;
    // The payload starts zeroed because the release below runs even when the unwrap failed.
    ota_rx_payload p{};
    const bool ok = ota_envelope_unwrap_rx(bytes, size, &p) == 0 &&
                    msg_integrity_check(s->sender, addr, p.body, p.body_len, s->msg_crc16);
    ota_rx_payload_release(&p);
    return ok;
}

}  // namespace

bool rx_unbound_frame_heard(event_loop *loop, int32_t lane, const mac_input *in, bool opener, uint64_t now_ms) {
    rx_unbound_hold *h = hold_of(loop);
    if (!h || !in || lane < 0 || lane > 3) return false;
    if (opener) return hold_opener(loop, *h, lane, in, now_ms);
    rx_unbound_copy *c = copy_of_segment(*h, lane, in, now_ms);
    if (!c) return false;
    // A segment heard twice overwrites the first. heard_ms is left alone, so the copy's life still
    // counts from its opener.
    std::memcpy(c->segments[in->sb_segment_index], in->sb_segment, SHORTBURST_SEGMENT_BYTES);
    c->received |= uint16_t(1u << in->sb_segment_index);
    log_held(*c, "segment", in->sb_segment_index);
    return true;
}

// Works on masks and local buffers until the whole line has checked; only then are the in-flight
// entry, the held copies and the kept part touched. A false return therefore leaves all three as
// they were.
bool rx_unbound_fill(event_loop *loop, const rx_sb_session *s, uint64_t now_ms) {
    rx_unbound_hold *h = hold_of(loop);
    rx_sessions *rs = rx_sessions_of(loop);
    if (!h || !rs || !rs->inflight || !s || !s->active || s->overheard || s->to_reserved || s->is_retx ||
        !s->segment_count || (rs->longburst && rx_lb_get(loop, s->sender)))
        return false;
    inflight_burst *e = inflight_get(rs->inflight, s->sender);
    shortburst_plan plan{};
    // The plan must match the session's own count, and the entry's slots must be wide enough,
    // because segments are fed at full width below.
    if (!e || shortburst_plan_burst(s->size, &plan) != 0 || plan.segment_count != s->segment_count ||
        e->frame_count < plan.segment_count || e->slot_size < SHORTBURST_SEGMENT_BYTES)
        return false;
    // One bit per segment: three segments give binary 111. A session that already has them all
    // needs nothing from here and returns false.
    const uint16_t want = uint16_t((1u << plan.segment_count) - 1);
    const uint16_t have = uint16_t(e->received & want);
    if (have == want) return false;
    // What is known of the line: this copy's segments, then those an earlier copy left kept.
    const uint8_t *known[SHORTBURST_MAX_SEGMENTS] = {};
    uint8_t kept[SHORTBURST_MAX_SEGMENTS][SHORTBURST_SEGMENT_BYTES] = {};
    uint16_t filled = have, from_kept = 0;
    const rx_kept_partial *kp = rx_sb_retx_get(loop, s->sender);
    // A kept part counts only if it is the same message and not part of a series.
    if (kp && (kp->series || !kp->data ||
               !rxkpsb_same_message(kp, s->sender, s->addressee, s->to_reserved, s->size, s->msg_crc16)))
        kp = nullptr;
    for (uint32_t i = 0; i < plan.segment_count; i++) {
        const bulk_segment &g = plan.segments[i];
        if (have >> i & 1) {
            known[i] = inflight_frame(e, i);
        } else if (kp && g.offset + g.len <= kp->data_size && kept_has(kp, g.offset, g.len)) {
            // The buffer was zeroed, so a short last segment is fed with zero padding.
            std::memcpy(kept[i], kp->data + g.offset, segment_bytes(plan, i));
            known[i] = kept[i];
            from_kept |= uint16_t(1u << i);
        }
    }
    filled |= from_kept;
    // Each segment still missing from the first agreeing held copy that has it.
    const uint8_t *segs[SHORTBURST_MAX_SEGMENTS] = {};
    uint16_t from_held = 0, used = 0;
    // Example with four segments: have 0001, kept 0010. A copy with 0101 is compared on segment 0
    // and gives segment 2; a second with 1100 then gives only segment 3. A copy with nothing new
    // is skipped and stays held.
    for (int k = 0; k < RX_UNBOUND_KEPT; k++) {
        const rx_unbound_copy &c = h->copies[k];
        if (!live(c, now_ms) || c.crc16 != s->msg_crc16 || c.size != s->size ||
            std::memcmp(c.addressee, s->addressee, 6) != 0 || !(c.received & ~filled & want) || !agrees(c, plan, known))
            continue;
        for (uint32_t i = 0; i < plan.segment_count; i++)
            if ((c.received >> i & 1) && !(filled >> i & 1)) {
                segs[i] = c.segments[i];
                filled |= uint16_t(1u << i);
                from_held |= uint16_t(1u << i);
            }
        used |= uint16_t(1u << k);
    }
    // All or nothing: a gap left over, or a line the kept part fills without any held segment, is
    // not joined here.
    if (filled != want || !from_held) return false;
    for (uint32_t i = 0; i < plan.segment_count; i++)
        if (known[i]) segs[i] = known[i];
    // On a mismatch the copies stay held, since the line may belong to another sender whose copy
    // is still to come.
    uint8_t line[SHORTBURST_MAX_BYTES];
    if (shortburst_reassemble(&plan, want, segs, line, sizeof line) != 0 || !line_checks(s, line, s->size)) {
        const log_kv kv[] = {log_kv_str("from", s->sender_text), log_kv_u32("crc16", s->msg_crc16),
                             log_kv_hex("missing", uint16_t(want & ~have))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_sb_unbound_not_theirs", kv, std::size(kv));
        return false;
    }
    // Feeding must come before the copies are cleared and the kept part is freed, because segs
    // points into the held copies. Segments the session received itself are not fed again.
    for (uint32_t i = 0; i < plan.segment_count; i++)
        if ((from_held | from_kept) >> i & 1)
            inflight_feed(rs->inflight, s->sender, i, segs[i], SHORTBURST_SEGMENT_BYTES, now_ms);
    for (int k = 0; k < RX_UNBOUND_KEPT; k++)
        if (used >> k & 1) h->copies[k] = rx_unbound_copy{};
    // The line is whole in this copy now: what was kept of it goes.
    if (kp) rx_sb_retx_free(loop, s->sender);
    const log_kv kv[] = {log_kv_str("from", s->sender_text), log_kv_u32("crc16", s->msg_crc16),
                         log_kv_hex("held", from_held), log_kv_hex("kept", from_kept),
                         log_kv_u32("copies", uint32_t(__builtin_popcount(used)))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_sb_unbound_joined", kv, std::size(kv));
    return true;
}

bool rx_unbound_line_of_segment(event_loop *loop, const uint8_t *addressee, uint16_t index, const uint8_t *bytes,
                                uint16_t *crc16_out, uint32_t *size_out, uint64_t now_ms) {
    rx_unbound_hold *h = hold_of(loop);
    if (!h || !addressee || !bytes || index >= SHORTBURST_MAX_SEGMENTS) return false;
    const rx_unbound_copy *one = nullptr;
    for (const rx_unbound_copy &c : h->copies) {
        shortburst_plan plan{};
        if (!live(c, now_ms) || !(c.received >> index & 1) || std::memcmp(c.addressee, addressee, 6) != 0 ||
            shortburst_plan_burst(c.size, &plan) != 0 || index >= plan.segment_count)
            continue;
        // A short last segment is matched on its bytes alone; a few bytes prove nothing.
        const uint32_t n = segment_bytes(plan, index);
        if (n < 4 || std::memcmp(c.segments[index], bytes, n) != 0) continue;
        // Two copies of the same line may both match; a different CRC-16 or size makes the answer
        // ambiguous. The outputs are written only on success.
        if (one && (one->crc16 != c.crc16 || one->size != c.size)) return false;
        one = &c;
    }
    if (!one) return false;
    *crc16_out = one->crc16;
    *size_out = one->size;
    return true;
}

bool rx_unbound_opener_after(event_loop *loop, int32_t lane, uint64_t sync, uint64_t now_ms, uint16_t *crc16_out,
                             uint32_t *size_out, uint64_t *opener_sync_out) {
    rx_unbound_hold *h = hold_of(loop);
    if (!h) return false;
    const rx_unbound_copy *best = nullptr;
    for (const rx_unbound_copy &c : h->copies) {
        int32_t steps = 0;
        int64_t off = 0;
        // The order is the reverse of copy_of_segment: the presence at sync is the start and the
        // held opener must be exactly one step later. live() has already ruled out a heard_ms
        // after now_ms, so the subtraction cannot wrap.
        if (!live(c, now_ms) || c.lane != lane || !c.anchor || now_ms - c.heard_ms > RX_UNBOUND_LATE_PRESENCE_MS ||
            !sb_chain_on_grid(c.anchor, sync, k_grid_ppm, k_grid_slack, &steps, &off) || steps != 1)
            continue;
        if (!best || c.heard_ms > best->heard_ms) best = &c;
    }
    if (!best) return false;
    *crc16_out = best->crc16;
    *size_out = best->size;
    *opener_sync_out = best->anchor;
    return true;
}

int rx_unbound_count(event_loop *loop, uint64_t now_ms) {
    rx_unbound_hold *h = hold_of(loop);
    int n = 0;
    if (h)
        for (const rx_unbound_copy &c : h->copies) n += live(c, now_ms) ? 1 : 0;
    return n;
}
