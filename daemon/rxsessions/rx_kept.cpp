/*
 * Holds partly received messages between bursts so that a later burst can fill the gaps. A caller
 * hands over an in-flight burst with a mask of missing frames; its bytes go into a per-sender slot
 * along with the byte ranges still missing. Retransmissions are poured into those ranges, a fresh
 * send of the same message can be joined to them, and the merged bytes are then passed on for
 * delivery. Bulk and short bursts take the same path with separate slot arrays kept by the event
 * loop. Frame bytes are read from the in-flight table, so its entry and the slot are released
 * last.
 */
#include "daemon/rxsessions/rx_kept.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rules/mac_input.h"
#include "daemon/air/kept_partials.h"

namespace {

// The braced list's storage ends with the calling statement, so the pairs can be read only during
// this call.
void log_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

// bulk_missing_segments is given no capacity for its output, so the arrays passed to it are sized
// by RXKPB_MAX_RANGES and that bound has to match the item limit.
static_assert(RXKPB_MAX_RANGES == BULK_MAX_ITEMS, "a kept bulk partial holds every item of a repair list");

// The layout is asked for at each use and is not stored in a partial. Code that reuses kept
// offsets therefore compares the new plan with the partial first.
int32_t layout_now() { return rx_plan_is_fzevra() ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM; }

// Shifting a 64-bit value by 64 is undefined, hence the separate case: low_bits(3) is 0b111 and
// low_bits(64) is all ones.
uint64_t low_bits(uint32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Removes [off, off + len) from the list; false when more than max ranges would remain.
bool ranges_subtract(bulk_segment *r, uint32_t *count, uint32_t off, uint32_t len, uint32_t max) {
    // A cut inside a range splits it, so the list can grow: taking [40, 60) from {0,100} leaves
    // {0,40} and {60,40}. That is why each append checks max first; max must not exceed
    // RXKPB_MAX_RANGES.
    bulk_segment out[RXKPB_MAX_RANGES + 1];
    uint32_t n = 0;
    // Range ends are computed in 64 bits, so an offset plus length near the 32-bit limit does not
    // wrap to a small number.
    const uint64_t a = off, b = uint64_t(off) + len;
    for (uint32_t i = 0; i < *count; i++) {
        const uint64_t s = r[i].offset, e = uint64_t(r[i].offset) + r[i].len;
        // Half-open ranges: one that merely touches the cut is kept whole.
        if (e <= a || s >= b) {
            if (n >= max) return false;
            out[n++] = r[i];
            continue;
        }
        if (s < a) {
            if (n >= max) return false;
            out[n++] = {uint32_t(s), uint32_t(a - s)};
        }
        if (e > b) {
            if (n >= max) return false;
            out[n++] = {uint32_t(b), uint32_t(e - b)};
        }
    }
    // The list and count are written back only on success, so a false return leaves the caller's
    // list as it was.
    std::copy(out, out + n, r);
    *count = n;
    return true;
}

uint64_t ranges_total(const bulk_segment *r, uint32_t n) {
    uint64_t t = 0;
    for (uint32_t i = 0; i < n; i++) t += r[i].len;
    return t;
}

// Compares entry by entry, so the same bytes split into different ranges, or listed in another
// order, count as different.
bool ranges_equal(const bulk_segment *a, uint32_t na, const bulk_segment *b, uint32_t nb) {
    if (na != nb) return false;
    for (uint32_t i = 0; i < na; i++)
        if (a[i].offset != b[i].offset || a[i].len != b[i].len) return false;
    return true;
}

// Half-open overlap in 64 bits. With {100,50} missing, offset 149 overlaps but offset 150 does
// not.
bool overlaps_missing(const rx_kept_partial *kp, uint32_t off, uint32_t len) {
    for (uint32_t i = 0; i < kp->range_count; i++)
        if (kp->missing[i].offset < uint64_t(off) + len && uint64_t(kp->missing[i].offset) + kp->missing[i].len > off)
            return true;
    return false;
}

// slots: the loop's RXKP_SLOTS kept partials of one kind.
rx_kept_partial *find(rx_kept_partial *slots, const uint8_t *sender) {
    for (int i = 0; i < RXKP_SLOTS; i++)
        if (rxkpb_is_for_sender(&slots[i], sender)) return &slots[i];
    return nullptr;
}

// A fresh slot for the sender: its old partial cleared, else a free slot, else the one updated
// longest ago. Either form clears alike.
rx_kept_partial *take_slot(rx_kept_partial *slots, const uint8_t *sender) {
    // The sender's old partial goes before the caller has planned or allocated anything, so a keep
    // that fails later leaves this sender with no partial at all.
    for (int i = 0; i < RXKP_SLOTS; i++)
        if (rxkpb_is_for_sender(&slots[i], sender)) rxkpb_clear(&slots[i]);
    for (int i = 0; i < RXKP_SLOTS; i++)
        if (!slots[i].state) return &slots[i];
    // Reached when all slots are in use. Another sender's partial is given up here, and on equal
    // times the lowest index loses.
    rx_kept_partial *old = &slots[0];
    for (int i = 0; i < RXKP_SLOTS; i++)
        if (slots[i].last_update_ms < old->last_update_ms) old = &slots[i];
    rxkpb_clear(old);
    return old;
}

// The bytes agree with what the partial holds (an empty range always does).
bool range_agrees(const rx_kept_partial *kp, bool bulk, uint32_t off, const uint8_t *bytes, size_t len) {
    if (len == 0) return true;
    return (bulk ? rxkpb_check_range(kp, off, bytes, len) : rxkpsb_check_range(kp, off, bytes, len)) == RXKP_OK;
}

// Unlike range_agrees this changes the partial, so the join functions call it only after each
// frame to be used has passed that check.
bool range_join(rx_kept_partial *kp, bool bulk, uint32_t off, const uint8_t *bytes, size_t len) {
    if (len == 0) return true;
    return (bulk ? rxkpb_join_range(kp, off, bytes, len) : rxkpsb_join_range(kp, off, bytes, len)) == RXKP_OK;
}

// Frame count and top rung are compared because they are inputs of the bulk plan: if they differ,
// the same frame index may lie at another offset.
bool same_bulk_message(const rx_kept_partial *kp, const rx_bulk_session *s) {
    return rxkpb_same_message(kp, s->sender, s->addressee, s->to_reserved, s->msg_crc16, s->frame_count,
                              uint32_t(s->top_rung));
}

// The short-burst plan is built from the size alone, so size takes the place of frame count and
// rung here.
bool same_sb_message(const rx_kept_partial *kp, const rx_sb_session *s) {
    return rxkpsb_same_message(kp, s->sender, s->addressee, s->to_reserved, s->size, s->msg_crc16);
}

void log_poured(const char *mode, const char *from, uint32_t segc, uint64_t missed) {
    log_event(LOG_INFO, LOG_CAT_ARQ, "darq_partial_poured",
              {log_kv_str("mode", mode), log_kv_str("from", from), log_kv_u32("segc", segc), log_kv_hex("missed", missed)});
}

// The slot size bounds the read from the in-flight frame and cap bounds the write into the
// message. A stated length of 120 with a slot of 128 and a cap of 100 gives 100.
uint32_t frame_len(const inflight_burst *e, uint32_t i, uint32_t cap) {
    return std::min<uint32_t>(std::min<uint32_t>(e->lengths[i], e->slot_size), cap);
}


}  // namespace

// ---- Bulk ----------------------------------------------------------------------------------------

rx_kept_partial *rx_retx_get(event_loop *loop, const uint8_t *sender) {
    // The result points into the loop's own slot array. It stays owned by the loop and goes stale
    // once the slot is cleared or reused.
    return loop && rx_sessions_of(loop) ? find(air_kept_bulk(loop), sender) : nullptr;
}

// The lookup gives null when nothing is kept, so rxkpb_clear has to accept null.
void rx_retx_free(event_loop *loop, const uint8_t *sender) { rxkpb_clear(rx_retx_get(loop, sender)); }

bool rx_bulk_opener_admit(event_loop *loop, const mac_input *in) {
    if (!loop || !in) return false;
    rx_kept_partial *kp = rx_retx_get(loop, in->sender);
    // An opener without a checksum is let in on the sender alone; with one, it must equal the
    // checksum of the kept partial.
    if (in->retransmit) {
        // A retransmission fills the gaps of a partial we kept; without it the frames are useless.
        if (kp && (!in->msg_crc_present || kp->msg_crc16 == in->msg_crc)) return true;
        const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", in->msg_crc)};
        log_write_kv(LOG_DEBUG, LOG_CAT_ARQ, "darq_retx_opener_no_partial", kv, std::size(kv));
        return false;
    }
    // With the same message the partial stays, so that rx_bulk_join_fresh can later combine the
    // new burst with the kept bytes.
    if (!kp || rxkpb_same_message(kp, in->sender, in->addressee, callsign_is_reserved(in->addressee) ? 1 : 0,
                                  in->msg_crc, in->frame_count, in->cap))
        return true;
    // A fresh opener of another message: the sender gave up on the old one.
    const log_kv kv[] = {log_kv_str("from", kp->sender_text)};
    log_write_kv(LOG_DEBUG, LOG_CAT_ARQ, "darq_fresh_opener_supersedes_partial", kv, std::size(kv));
    // Cleared after the event is written, because the log pair was built from the sender text
    // inside this slot.
    rx_retx_free(loop, in->sender);
    return true;
}

void rx_retx_keep_partial(event_loop *loop, const rx_bulk_session *s, const inflight_burst *entry,
                          uint64_t missing) {
    if (!loop || !rx_sessions_of(loop) || !s || !entry) return;
    rx_kept_partial *kp = take_slot(air_kept_bulk(loop), s->sender);
    bulk_plan plan;
    if (bulk_plan_rx_on(layout_now(), s->frame_count, s->top_rung, &plan) != 0) return;
    // At least one byte is requested, so a null result means the allocation failed and not that
    // the plan was empty. Zero filling gives the gaps a defined content until they are poured.
    uint8_t *data = static_cast<uint8_t *>(std::calloc(plan.total ? plan.total : 1, 1));
    if (!data) return;
    // The end of the message is known only once the last frame has arrived, since that frame may
    // be shorter than its capacity. A last frame at offset 900 with 40 bytes gives 940; 0 stands
    // for unknown.
    uint32_t known = 0;
    for (uint32_t i = 0; i < plan.frame_count && i < entry->frame_count; i++) {
        if (!(entry->received >> i & 1)) continue;
        const uint32_t n = frame_len(entry, i, plan.frames[i].capacity);
        std::memcpy(data + plan.frames[i].offset, inflight_frame(entry, i), n);
        if (i + 1 == plan.frame_count) known = plan.frames[i].offset + n;
    }
    const bulk_segment whole{0, plan.total};
    uint32_t count = 0;
    // The whole message is passed as one segment, so the missing frames come back as byte ranges
    // of the message itself. Mask bits beyond the planned frames are cut off first.
    if (bulk_missing_segments(&plan, &whole, 1, missing & low_bits(plan.frame_count), kp->missing, &count) != 0) {
        // The slot does not own the buffer yet, so it is freed here directly, and the slot is
        // reset because the range list may already have been written.
        std::free(data);
        *kp = rx_kept_partial{};
        return;
    }
    // State is set only after everything that can fail, so the early returns do not leave a
    // half-filled slot marked as in use. From here on the slot owns data.
    kp->state = 1;
    std::memcpy(kp->sender, s->sender, 6);
    text_copy(kp->sender_text, sizeof kp->sender_text, s->sender_text, 10);
    std::memcpy(kp->target, s->addressee, 6);
    kp->kind = s->to_reserved;
    kp->range_count = count;
    kp->known_len = known;
    kp->data = data;
    kp->data_size = plan.total;
    kp->last_update_ms = platform_time_ms();
    kp->msg_crc16 = s->msg_crc16;
    kp->reply_lane = s->reply_lane;
    kp->round = 1;
    kp->missing_mask = missing & low_bits(plan.frame_count);
    kp->frame_count = s->frame_count;
    kp->top_rung = s->top_rung;
    kp->link = s->link;
    log_event(LOG_INFO, LOG_CAT_ARQ, "darq_kept_partial",
              {log_kv_str("mode", "bulk"), log_kv_str("from", s->sender_text), log_kv_u32("frames", s->frame_count),
               log_kv_u32("segc", count), log_kv_hex("missing", kp->missing_mask), log_kv_bool("series", false)});
}

// Works out the message length from how far a retransmission got. Its stream runs through the
// missing ranges in order, so what it lacks at the end is taken off the last range. With {100,50}
// and {900,100} missing (150 bytes) and a stream ending at 90, 60 bytes are lacking and the length
// is 900 + 40 = 940.
void bulk_kp_resolve_len(rx_kept_partial *kp, const bulk_plan *retx, const inflight_burst *entry) {
    // A length that is already known is not replaced.
    if (!kp || !retx || !entry || kp->known_len || !kp->range_count || retx->frame_count == 0) return;
    const uint32_t last = retx->frame_count - 1u;
    // Without the burst's last frame, a short stream could simply be loss, so nothing is concluded
    // about the length.
    if (!(entry->received >> last & 1)) return;
    const uint64_t e = uint64_t(retx->frames[last].offset) + frame_len(entry, last, retx->frames[last].capacity);
    const uint64_t l = ranges_total(kp->missing, kp->range_count);
    const uint64_t s = l > e ? l - e : 0;
    const bulk_segment &r = kp->missing[kp->range_count - 1];
    // If the lacking part is as long as the last range or longer, the length falls back to that
    // range's offset and does not underflow.
    rxkpb_set_known_len(kp, r.offset + (s < r.len ? uint32_t(r.len - s) : 0));
}

// Takes in a retransmission that still left gaps and narrows the partial to them. True means the
// partial lives on with a new range list; false means the sender has none afterwards, as one that
// cannot be updated is dropped.
bool rx_retx_pour_partial(event_loop *loop, const rx_bulk_session *s, uint64_t missing) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return false;
    rx_kept_partial *kp = rx_retx_get(loop, s->sender);
    if (!kp) return false;
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    bulk_plan plan;
    bulk_segment items[RXKPB_MAX_RANGES];
    uint32_t count = 0;
    if (e && bulk_plan_rx_on(layout_now(), s->frame_count, s->top_rung, &plan) == 0) {
        // Frame offsets of a retransmission count along the missing ranges joined end to end, not
        // along the message. With {100,50} and {300,50} missing, stream byte 60 belongs at message
        // byte 310.
        for (uint32_t i = 0; i < plan.frame_count && i < e->frame_count; i++)
            if (e->received >> i & 1)
                bulk_retx_pour_frame(kp->missing, kp->range_count, plan.frames[i].offset, inflight_frame(e, i),
                                     frame_len(e, i, plan.frames[i].capacity), kp->data, kp->data_size);
        // Has to run before kp->missing is replaced below, because the sum is only right for the
        // ranges this burst was planned over.
        bulk_kp_resolve_len(kp, &plan, e);
        // The old range list is an input here, so the new one is built in items and copied over
        // afterwards.
        if (bulk_missing_segments(&plan, kp->missing, kp->range_count, missing & low_bits(plan.frame_count), items,
                                  &count) == 0) {
            std::copy(items, items + count, kp->missing);
            kp->range_count = count;
            // The new ranges are derived from planned frames, which may reach past the real end,
            // so the known length is applied to them again.
            if (kp->known_len) rxkpb_set_known_len(kp, kp->known_len);
            kp->last_update_ms = platform_time_ms();
            // rx_bulk_opener_admit compares the next retransmission's checksum with this value, so
            // it follows the latest burst.
            kp->msg_crc16 = s->msg_crc16;
            kp->reply_lane = s->reply_lane;
            kp->missing_mask = missing;
            // The count stops at 255 and does not wrap.
            if (kp->round < 255) kp->round++;
            log_poured("bulk", s->sender_text, kp->range_count, missing);
            return true;
        }
    }
    rxkpb_clear(kp);
    return false;
}

// Delivers the merged message after three steps in fixed order: split off the checksum, unwrap the
// envelope, then check the unwrapped body. A failure at any step gives RX_NONE. The partial is not
// cleared here; that is left to the caller, since kp->data, the sender text and the link are in
// use until the end.
int bulk_kp_deliver(event_loop *loop, rx_kept_partial *kp, uint32_t len, const char *addressee_text) {
    if (!loop || !rx_sessions_of(loop) || !kp || !kp->data || len > kp->data_size) return RX_NONE;
    char to[16];
    if (addressee_text)
        text_copy(to, sizeof to, addressee_text, 15);
    else
        rx_addressee_text(loop, kp->kind, kp->target, false, to, sizeof to);
    uint16_t crc = 0;
    const uint8_t *body = nullptr;
    size_t body_len = 0;
    const int st = bulk_integrity_split(kp->data, len, &crc, &body, &body_len);
    if (st != 0) {
        log_event(LOG_WARN, LOG_CAT_ARQ, "darq_merged_integrity_failed",
                  {log_kv_str("mode", "bulk"), log_kv_str("stage", "split"), log_kv_i32("st", st),
                   log_kv_str("from", kp->sender_text), log_kv_str("to", to)});
        return RX_NONE;
    }
    ota_rx_payload p{};
    if (ota_envelope_unwrap_rx(body, body_len, &p) != 0) {
        log_event(LOG_WARN, LOG_CAT_ARQ, "darq_envelope_unwrap_failed",
                  {log_kv_str("mode", "bulk"), log_kv_str("from", kp->sender_text), log_kv_str("to", to)});
        return RX_NONE;
    }
    int code = RX_NONE;
    // The check takes in sender and addressee as well as the body, so bytes merged under the wrong
    // sender or target should not match.
    if (!msg_integrity_check(kp->sender, msg_integrity_addressee(kp->kind, kp->target), p.body,
                             p.body_len, crc)) {
        log_event(LOG_WARN, LOG_CAT_ARQ, "darq_merged_integrity_failed",
                  {log_kv_str("mode", "bulk"), log_kv_str("stage", "cleartext"), log_kv_i32("st", -1),
                   log_kv_str("from", kp->sender_text), log_kv_str("to", to)});
    } else {
        log_event(LOG_INFO, LOG_CAT_ARQ, "darq_delivered_after_retx",
                  {log_kv_str("mode", "bulk"), log_kv_str("from", kp->sender_text), log_kv_str("to", to),
                   log_kv_u32("len", len), log_kv_bool("series", false)});
        code = rx_deliver_unwrapped(loop, &p, kp->sender, kp->sender_text, to, RX_CHANNEL_BULK, crc, kp->kind,
                                    &kp->link);
    }
    // Both outcomes of the check come through here, after delivery has finished with the payload
    // it was given by pointer.
    ota_rx_payload_release(&p);
    return code;
}

// Combines a fresh send of the same message with the kept partial. Returns 0 when the two cannot
// be combined, with both outputs untouched; 1 when they were joined but gaps remain; 2 when
// nothing is missing any more, in which case the partial and the in-flight entry are already gone.
// Either output pointer may be null.
int rx_bulk_join_fresh(event_loop *loop, rx_bulk_session *s, const inflight_burst *entry, uint64_t *missing_out,
                       int *code_out) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s || !entry) return 0;
    rx_kept_partial *kp = rx_retx_get(loop, s->sender);
    // Retransmissions are turned away because their offsets count along the missing ranges, while
    // the code below reads frame offsets as positions in the message.
    if (!kp || s->overheard || s->to_reserved || s->is_retx || !same_bulk_message(kp, s)) return 0;
    bulk_plan plan;
    // With another total, the planned offsets would not fit the kept buffer.
    if (bulk_plan_rx_on(layout_now(), s->frame_count, s->top_rung, &plan) != 0 || plan.total != kp->data_size)
        return 0;
    // The frames that cover a missing range must give back exactly the kept ranges.
    uint64_t cover = 0;
    // Marks each frame that touches a gap. With frames of 100 bytes and {200,100} missing, only
    // frame 2 is marked and cover is 0b100.
    for (uint32_t i = 0; i < plan.frame_count; i++)
        if (overlaps_missing(kp, plan.frames[i].offset, plan.frames[i].capacity)) cover |= uint64_t(1) << i;
    const bulk_segment whole{0, plan.total};
    bulk_segment items[RXKPB_MAX_RANGES];
    uint32_t n = 0;
    // Gaps that earlier retransmissions left off the frame boundaries fail this test. With frames
    // of 100 bytes and {250,50} missing, frame 2 gives back {200,100}, which is not equal, so the
    // bursts are not joined.
    if (!cover || bulk_missing_segments(&plan, &whole, 1, cover, items, &n) != 0 ||
        !ranges_equal(items, n, kp->missing, kp->range_count)) {
        // Ranges trimmed by a known length still count as the same when the frames reach past it.
        if (!(kp->known_len && cover)) return 0;
        uint32_t m = n;
        // Cuts off everything from the known length upwards. Frames giving {900,100} with a known
        // length of 940 become {900,40}, which is what a trimmed partial holds.
        if (!ranges_subtract(items, &m, kp->known_len, UINT32_MAX - kp->known_len, RXKPB_MAX_RANGES) ||
            !ranges_equal(items, m, kp->missing, kp->range_count))
            return 0;
    }
    const uint32_t last = plan.frame_count - 1u;
    bool use[BULK_MAX_FRAMES] = {};
    // This pass only reads. All frames are compared before any is joined, so a contradiction in a
    // late frame leaves the kept bytes as they were.
    for (uint32_t i = 0; i < plan.frame_count && i < entry->frame_count; i++) {
        if (!(entry->received >> i & 1)) continue;
        const uint32_t len = frame_len(entry, i, plan.frames[i].capacity);
        if (i != last && len != plan.frames[i].capacity) continue;  // a short middle frame is skipped
        // The last frame fixes the length: at offset 900 with 40 bytes it must agree with a known
        // length of 940, otherwise the two sends differ.
        if (i == last && kp->known_len && plan.frames[i].offset + len != kp->known_len) return 0;
        if (!range_agrees(kp, true, plan.frames[i].offset, inflight_frame(entry, i), len)) return 0;
        use[i] = true;
    }
    for (uint32_t i = 0; i < plan.frame_count; i++) {
        if (!use[i]) continue;
        const uint32_t len = frame_len(entry, i, plan.frames[i].capacity);
        if (!range_join(kp, true, plan.frames[i].offset, inflight_frame(entry, i), len)) return 0;
        // Taken from the bytes received and not from the capacity, as the last frame may be short.
        if (i == last) rxkpb_set_known_len(kp, plan.frames[i].offset + len);
    }
    kp->last_update_ms = platform_time_ms();
    // Link data the partial already has is kept; the new burst only fills it in when absent.
    if (!kp->link.present) kp->link = s->link;
    if (rxkpb_is_complete(kp)) {
        log_poured("bulk", s->sender_text, 0, 0);
        // Delivery reads from the partial, so it comes before the clear. A failed check puts
        // RX_NONE in code, yet the partial is dropped and 2 is returned all the same.
        const int code = kp->known_len <= kp->data_size ? bulk_kp_deliver(loop, kp, kp->known_len, nullptr) : RX_NONE;
        if (code_out) *code_out = code;
        if (missing_out) *missing_out = 0;
        rxkpb_clear(kp);
        inflight_close(rx->inflight, s->sender);
        return 2;
    }
    // The remaining ranges are turned back into frame bits of the fresh burst's plan; a frame
    // stays marked while any part of it is missing.
    uint64_t still = 0;
    for (uint32_t i = 0; i < plan.frame_count; i++)
        if (overlaps_missing(kp, plan.frames[i].offset, plan.frames[i].capacity)) still |= uint64_t(1) << i;
    kp->missing_mask = still;
    if (missing_out) *missing_out = still;
    log_poured("bulk", s->sender_text, kp->range_count, still);
    return 1;
}

namespace {

// A broadcast repeat: frames of the first burst named in the listed mask, sent again.
int complete_listed_repeat(event_loop *loop, rx_bulk_session *s, rx_kept_partial *kp, const bulk_plan &repeat,
                           const inflight_burst *e) {
    // Collected up front because the closing log event reports it even when the repeat could not
    // be used.
    uint64_t got = 0;
    for (uint32_t i = 0; i < repeat.frame_count && i < e->frame_count; i++)
        if (e->received >> i & 1) got |= uint64_t(1) << i;
    int64_t left = 0;
    bulk_plan first;
    bulk_segment listed[RXKPB_MAX_RANGES];
    uint32_t nl = 0;
    // The repeat's stream runs through the listed frames, which may include some we already have,
    // so their ranges are rebuilt from the first burst's plan. With frames of 100 bytes and frames
    // 1 and 3 listed, stream byte 150 is message byte 350.
    const bulk_segment whole{0, uint32_t(kp->data_size)};
    // The listed mask must name at least one frame and none beyond the first burst's count, or the
    // stream cannot be mapped to the message.
    bool enough = kp->frame_count != 0 && bulk_plan_rx_on(layout_now(), kp->frame_count, kp->top_rung, &first) == 0 &&
                  s->listed_mask != 0 && (s->listed_mask & ~low_bits(kp->frame_count)) == 0 &&
                  bulk_missing_segments(&first, &whole, 1, s->listed_mask, listed, &nl) == 0;
    if (enough) {
        for (uint32_t i = 0; i < repeat.frame_count && i < e->frame_count; i++)
            if (got >> i & 1)
                bulk_retx_pour_frame(listed, nl, repeat.frames[i].offset, inflight_frame(e, i),
                                     frame_len(e, i, repeat.frames[i].capacity), kp->data, kp->data_size);
        const uint32_t first_last = kp->frame_count - 1u, rep_last = repeat.frame_count - 1u;
        // The end of the repeat tells the message length only if the first burst's last frame was
        // listed and the repeat's own last frame arrived.
        if (!kp->known_len && (s->listed_mask >> first_last & 1) && (got >> rep_last & 1)) {
            const uint64_t end = uint64_t(repeat.frames[rep_last].offset) +
                                 frame_len(e, rep_last, repeat.frames[rep_last].capacity);
            // Same sum as in bulk_kp_resolve_len, but over the listed ranges. It sets the field
            // directly and leaves kp->missing alone; the trimming is done below when the remaining
            // bytes are counted.
            const uint64_t l = ranges_total(listed, nl);
            const uint64_t sh = l > end ? l - end : 0;
            const bulk_segment &r = listed[nl - 1];
            kp->known_len = r.offset + (sh < r.len ? uint32_t(r.len - sh) : 0);
        }
        // Subtract what the received repeat frames covered from the kept missing ranges.
        bulk_segment left_r[RXKPB_MAX_RANGES];
        uint32_t nr = kp->range_count;
        std::copy(kp->missing, kp->missing + nr, left_r);
        for (uint32_t i = 0; enough && i < repeat.frame_count; i++) {
            if (!(got >> i & 1)) continue;
            const bulk_segment stream{repeat.frames[i].offset, frame_len(e, i, repeat.frames[i].capacity)};
            bulk_segment pieces[RXKPB_MAX_RANGES];
            uint32_t np = 0;
            // On failure nothing is subtracted for this frame, so the count of missing bytes can
            // come out too high but not too low.
            if (bulk_overlap_items(&stream, 1, listed, nl, pieces, RXKPB_MAX_RANGES, &np) != 0) continue;
            // A subtraction that would need too many ranges clears enough, which ends both loops
            // and leads to the log event below.
            for (uint32_t k = 0; k < np && enough; k++)
                enough = ranges_subtract(left_r, &nr, pieces[k].offset, pieces[k].len, RXKPB_MAX_RANGES);
        }
        if (enough) {
            // Gaps beyond the known length do not matter. With a length of 940, a leftover
            // {900,100} counts as 40 bytes and {940,60} as none, so the latter alone permits
            // delivery.
            if (kp->known_len) {
                for (uint32_t i = 0; i < nr; i++)
                    if (left_r[i].offset < kp->known_len)
                        left += std::min<uint64_t>(left_r[i].len, kp->known_len - left_r[i].offset);
                if (left == 0) return bulk_kp_deliver(loop, kp, kp->known_len, nullptr);
            } else {
                // Without a known length the message is not delivered, even if no range is left;
                // the sum is only for the log.
                left = int64_t(ranges_total(left_r, nr));
            }
            enough = false;
        }
    }
    // left_bytes is also 0 when the work stopped before the count was made.
    log_event(LOG_INFO, LOG_CAT_ARQ, "bcast_repeat_not_enough",
              {log_kv_str("from", s->sender_text), log_kv_hex("listed", s->listed_mask),
               log_kv_hex("ours", kp->missing_mask), log_kv_hex("got", got), log_kv_i64("left_bytes", left)});
    return RX_NONE;
}

}  // namespace

// Ends a bulk retransmission: merges what arrived, tries to deliver, and then drops the partial
// whatever the result. There is no second try from the same partial after this.
int rx_retx_complete(event_loop *loop, rx_bulk_session *s) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return RX_NONE;
    int code = RX_NONE;
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    rx_kept_partial *kp = rx_retx_get(loop, s->sender);
    if (e && kp) {
        bulk_plan plan;
        // Planned from the retransmission's own frame count and rung, which need not equal those
        // stored with the partial.
        const int st = bulk_plan_rx_on(layout_now(), s->frame_count, s->top_rung, &plan);
        if (st != 0) {
            log_event(LOG_WARN, LOG_CAT_ARQ, "darq_scatter_merge_failed",
                      {log_kv_str("mode", "bulk"), log_kv_i32("st", st), log_kv_str("from", s->sender_text)});
        } else if (s->retx_listed) {
            code = complete_listed_repeat(loop, s, kp, plan, e);
        } else {
            for (uint32_t i = 0; i < plan.frame_count && i < e->frame_count; i++)
                if (e->received >> i & 1)
                    bulk_retx_pour_frame(kp->missing, kp->range_count, plan.frames[i].offset, inflight_frame(e, i),
                                         frame_len(e, i, plan.frames[i].capacity), kp->data, kp->data_size);
            bulk_kp_resolve_len(kp, &plan, e);
            // Delivery needs to know where the message ends. If neither an earlier burst nor this
            // one showed it, the merge is logged as failed with st 0, which sets it apart from a
            // planning error.
            if (kp->known_len && kp->known_len <= kp->data_size) {
                code = bulk_kp_deliver(loop, kp, kp->known_len, nullptr);
            } else {
                log_event(LOG_WARN, LOG_CAT_ARQ, "darq_scatter_merge_failed",
                          {log_kv_str("mode", "bulk"), log_kv_i32("st", 0), log_kv_str("from", s->sender_text)});
            }
        }
    }
    // From here kp and e are no longer valid. The partial, the entry and the session flags are
    // reset on success and failure alike.
    rx_retx_free(loop, s->sender);
    inflight_close(rx->inflight, s->sender);
    s->active = 0;
    s->is_retx = 0;
    s->retx_listed = 0;
    return code;
}

// ---- Short bursts ------------------------------------------------------------------------------

rx_kept_partial *rx_sb_retx_get(event_loop *loop, const uint8_t *sender) {
    return loop && rx_sessions_of(loop) ? find(air_kept_sb(loop), sender) : nullptr;
}

// Finds who sent a message when only its addressee, checksum and size are known. Partials of a
// series or with a nonzero kind are passed over. sender_out is written only on true.
bool rx_sb_kept_sender_of(event_loop *loop, const uint8_t *addressee, uint16_t crc16, uint32_t size,
                          uint8_t *sender_out) {
    const rx_kept_partial *slots = loop ? air_kept_sb(loop) : nullptr;
    if (!slots || !addressee || !sender_out) return false;
    const rx_kept_partial *one = nullptr;
    for (int i = 0; i < RXKP_SLOTS; i++) {
        const rx_kept_partial &kp = slots[i];
        if (kp.state != 1 || kp.series || kp.kind || kp.msg_crc16 != crc16 || kp.size != size ||
            std::memcmp(kp.target, addressee, 6) != 0)
            continue;
        // Two different senders with the same checksum, size and target leave the answer open, so
        // none is given.
        if (one && std::memcmp(one->sender, kp.sender, 6) != 0) return false;
        one = &kp;
    }
    if (!one) return false;
    std::memcpy(sender_out, one->sender, 6);
    return true;
}

// The lookup in the other direction: the sender is known and the kept checksum and size are
// wanted. The outputs are written only on true and must be valid pointers.
bool rx_sb_kept_line_of(event_loop *loop, const uint8_t *sender, const uint8_t *addressee, uint16_t *crc16_out,
                        uint32_t *size_out) {
    const rx_kept_partial *kp = loop && sender ? find(air_kept_sb(loop), sender) : nullptr;
    if (!kp || kp->state != 1 || kp->series || kp->kind || !addressee || std::memcmp(kp->target, addressee, 6) != 0)
        return false;
    *crc16_out = kp->msg_crc16;
    *size_out = kp->size;
    return true;
}

void rx_sb_retx_free(event_loop *loop, const uint8_t *sender) { rxkpsb_clear(rx_sb_retx_get(loop, sender)); }

// Stores a short burst with gaps. Its size is known from the session, so unlike bulk there is no
// message end to work out, and the buffer has exactly that size.
void rx_sb_retx_keep_partial(event_loop *loop, const rx_sb_session *s, const inflight_burst *entry,
                             uint16_t missing) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s || !entry) return;
    rx_kept_partial *kp = take_slot(air_kept_sb(loop), s->sender);
    shortburst_plan plan;
    if (shortburst_plan_burst(s->size, &plan) != 0) return;
    uint8_t *data = static_cast<uint8_t *>(std::calloc(s->size ? s->size : 1, 1));
    if (!data) return;
    for (uint32_t i = 0; i < plan.segment_count && i < entry->frame_count; i++)
        if (entry->received >> i & 1)
            std::memcpy(data + plan.segments[i].offset, inflight_frame(entry, i),
                        frame_len(entry, i, plan.segments[i].len));
    bulk_segment segs[SHORTBURST_MAX_SEGMENTS];
    // The burst's own segments serve as the starting list, from which the missing mask picks the
    // ranges to keep.
    const uint32_t nseg = shortburst_identity_segments(&plan, segs);
    uint32_t count = 0;
    // As in the bulk version, the buffer is not yet owned by the slot and must be freed separately
    // on failure.
    if (shortburst_missing_segments(&plan, segs, nseg, missing, kp->missing, &count) != 0) {
        std::free(data);
        *kp = rx_kept_partial{};
        return;
    }
    kp->state = 1;
    std::memcpy(kp->sender, s->sender, 6);
    text_copy(kp->sender_text, sizeof kp->sender_text, s->sender_text, 10);
    std::memcpy(kp->target, s->addressee, 6);
    kp->kind = s->to_reserved;
    // Remembers whether a long burst was open for this sender at the time. rx_sb_retx_complete
    // then checks the merged bytes as a chunk first, and rx_sb_join_fresh leaves such partials
    // alone.
    kp->series = rx->longburst && rx_lb_get(loop, s->sender) ? 1 : 0;
    kp->range_count = count;
    kp->size = s->size;
    kp->data = data;
    kp->data_size = s->size;
    kp->last_update_ms = platform_time_ms();
    kp->msg_crc16 = s->msg_crc16;
    kp->reply_lane = s->reply_lane;
    kp->missing_mask = missing;
    kp->link = s->link;
    log_event(LOG_INFO, LOG_CAT_ARQ, "darq_kept_partial",
              {log_kv_str("mode", "sb"), log_kv_str("from", s->sender_text), log_kv_u32("frames", plan.segment_count),
               log_kv_u32("segc", count), log_kv_hex("missing", missing), log_kv_bool("series", kp->series != 0)});
}

// Short-burst form of rx_retx_pour_partial: false means that the sender has no partial left.
bool rx_sb_retx_pour_partial(event_loop *loop, const rx_sb_session *s, uint16_t missing) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return false;
    rx_kept_partial *kp = rx_sb_retx_get(loop, s->sender);
    if (!kp) return false;
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    shortburst_plan plan;
    bulk_segment items[RXKPSB_MAX_RANGES];
    uint32_t count = 0;
    if (e && s->segment_count && shortburst_plan_burst(s->size, &plan) == 0) {
        // As with bulk, segment offsets here count along the missing ranges, so the pour and the
        // new range list both use the old kp->missing.
        for (uint32_t i = 0; i < plan.segment_count && i < e->frame_count; i++)
            if (e->received >> i & 1)
                shortburst_retx_pour_frame(kp->missing, kp->range_count, plan.segments[i].offset, inflight_frame(e, i),
                                           frame_len(e, i, plan.segments[i].len), kp->data, kp->data_size);
        if (shortburst_missing_segments(&plan, kp->missing, kp->range_count, missing, items, &count) == 0) {
            std::copy(items, items + count, kp->missing);
            kp->range_count = count;
            // msg_crc16 is deliberately not touched, unlike in bulk: a short retransmission's
            // checksum covers just the resent bytes, while the kept one covers the whole message
            // and is needed after the merge.
            kp->last_update_ms = platform_time_ms();
            kp->missing_mask = missing;
            log_poured("sb", s->sender_text, count, missing);
            return true;
        }
    }
    rxkpsb_clear(kp);
    return false;
}

// Return values and outputs are those of rx_bulk_join_fresh. The size is fixed by the session, so
// no trimming to a known length is needed and the ranges must match exactly.
int rx_sb_join_fresh(event_loop *loop, rx_sb_session *s, const inflight_burst *entry, uint16_t *missing_out,
                     int *code_out) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s || !entry || !s->segment_count) return 0;
    rx_kept_partial *kp = rx_sb_retx_get(loop, s->sender);
    // Messages that belong to a long burst are left out, whether the partial was kept as part of
    // one or one is open for the sender now.
    if (!kp || s->overheard || s->to_reserved || s->is_retx || kp->series || rx_lb_get(loop, s->sender) ||
        !same_sb_message(kp, s))
        return 0;
    shortburst_plan plan;
    if (shortburst_plan_burst(s->size, &plan) != 0 || plan.segment_count != s->segment_count ||
        plan.total != kp->data_size)
        return 0;
    uint16_t cover = 0;
    for (uint32_t i = 0; i < plan.segment_count; i++)
        if (overlaps_missing(kp, plan.segments[i].offset, plan.segments[i].len)) cover |= uint16_t(1u << i);
    bulk_segment segs[SHORTBURST_MAX_SEGMENTS], items[RXKPSB_MAX_RANGES];
    const uint32_t nseg = shortburst_identity_segments(&plan, segs);
    uint32_t n = 0;
    if (!cover || shortburst_missing_segments(&plan, segs, nseg, cover, items, &n) != 0 ||
        !ranges_equal(items, n, kp->missing, kp->range_count))
        return 0;
    // Compare first, join afterwards: no kept byte changes until each received segment has agreed.
    for (uint32_t i = 0; i < plan.segment_count && i < entry->frame_count; i++) {
        if (!(entry->received >> i & 1)) continue;
        if (!range_agrees(kp, false, plan.segments[i].offset, inflight_frame(entry, i),
                          frame_len(entry, i, plan.segments[i].len)))
            return 0;
    }
    for (uint32_t i = 0; i < plan.segment_count && i < entry->frame_count; i++) {
        if (!(entry->received >> i & 1)) continue;
        if (!range_join(kp, false, plan.segments[i].offset, inflight_frame(entry, i),
                        frame_len(entry, i, plan.segments[i].len)))
            return 0;
    }
    kp->last_update_ms = platform_time_ms();
    if (!kp->link.present) kp->link = s->link;
    if (rxkpsb_is_complete(kp)) {
        log_poured("sb", s->sender_text, 0, 0);
        char to[16];
        callsign_decompress(kp->target, to, sizeof to);
        log_event(LOG_INFO, LOG_CAT_ARQ, "darq_delivered_after_retx",
                  {log_kv_str("mode", "sb"), log_kv_str("from", s->sender_text), log_kv_u32("len", kp->size),
                   log_kv_bool("series", false), log_kv_str("to", to)});
        // The call reads the data, sender and link from the partial, so the clear has to wait
        // until it returns.
        const int code = sb_deliver_or_feed_series(
            loop, kp->sender_text, kp->sender, msg_integrity_addressee(false, kp->target), rx_own_callsign(loop),
            kp->data, kp->size, false, false, false, kp->msg_crc16, s, &kp->link);
        if (code_out) *code_out = code;
        if (missing_out) *missing_out = 0;
        rxkpsb_clear(kp);
        inflight_close(rx->inflight, s->sender);
        return 2;
    }
    uint16_t still = 0;
    for (uint32_t i = 0; i < plan.segment_count; i++)
        if (overlaps_missing(kp, plan.segments[i].offset, plan.segments[i].len)) still |= uint16_t(1u << i);
    kp->missing_mask = still;
    if (missing_out) *missing_out = still;
    log_poured("sb", s->sender_text, kp->range_count, still);
    return 1;
}

// Ends a short retransmission. Unlike the bulk form it merges only when all segments have arrived;
// otherwise the partial is dropped and RX_NONE returned.
int rx_sb_retx_complete(event_loop *loop, rx_sb_session *s) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return RX_NONE;
    int code = RX_NONE;
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    rx_kept_partial *kp = rx_sb_retx_get(loop, s->sender);
    shortburst_plan plan;
    // One bit per segment, so 3 segments give 0b111. With no segments the mask is 0, which any
    // burst would satisfy, hence the separate test of segment_count below.
    const uint64_t want = s->segment_count ? (uint64_t(1) << s->segment_count) - 1 : 0;
    if (e && kp && s->segment_count && shortburst_plan_burst(s->size, &plan) == 0 && (e->received & want) == want) {
        const uint8_t *segs[SHORTBURST_MAX_SEGMENTS];
        // These pointers lead into the in-flight entry and hold only until it is closed at the
        // end.
        for (uint32_t i = 0; i < plan.segment_count; i++) segs[i] = inflight_frame(e, i);
        uint8_t buf[SHORTBURST_MAX_BYTES];
        const uint8_t *crc_addr = msg_integrity_addressee(kp->kind, kp->target);
        int st = 0;
        char to[16];
        rx_addressee_text(loop, kp->kind, kp->target, false, to, sizeof to);
        // The resent bytes are put together in buf and checked against the retransmission's own
        // checksum before any of them reach kp->data. Then they are spread over the gaps: with
        // {100,50} and {300,20} missing, the first 50 bytes go to 100 and the next 20 to 300.
        if (shortburst_reassemble(&plan, uint16_t(e->received), segs, buf, sizeof buf) != 0) {
            log_event(LOG_WARN, LOG_CAT_ARQ, "darq_sb_retx_integrity_failed",
                      {log_kv_i32("st", -1), log_kv_str("from", s->sender_text)});
        } else if ((st = shortburst_integrity_verify(s->msg_crc16, s->size, buf, s->size, kp->sender, crc_addr)) != 0) {
            log_event(LOG_WARN, LOG_CAT_ARQ, "darq_sb_retx_integrity_failed",
                      {log_kv_i32("st", st), log_kv_str("from", s->sender_text)});
        } else if ((st = shortburst_scatter_segments(buf, s->size, kp->missing, kp->range_count, kp->data,
                                                     kp->data_size)) != 0) {
            log_event(LOG_WARN, LOG_CAT_ARQ, "darq_scatter_merge_failed",
                      {log_kv_str("mode", "sb"), log_kv_i32("st", st), log_kv_str("from", s->sender_text)});
        } else {
            bool chunk = false, ok = true;
            // A partial kept during a long burst may be one chunk of it or a whole message. If the
            // merged bytes match the checksum as they stand, they are a chunk; otherwise they must
            // unwrap as an envelope whose body matches, and a long burst still open for the sender
            // is then superseded.
            if (kp->series) {
                if (msg_integrity_check(kp->sender, crc_addr, kp->data, kp->size, kp->msg_crc16)) {
                    chunk = true;
                } else {
                    ota_rx_payload p{};
                    // The body is looked at only if the unwrap succeeded.
                    ok = ota_envelope_unwrap_rx(kp->data, kp->size, &p) == 0 &&
                         msg_integrity_check(kp->sender, crc_addr, p.body, p.body_len, kp->msg_crc16);
                    ota_rx_payload_release(&p);
                    if (!ok)
                        log_event(LOG_WARN, LOG_CAT_ARQ, "darq_merged_integrity_failed",
                                  {log_kv_str("mode", "sb"), log_kv_str("stage", "chunk"), log_kv_i32("st", -1),
                                   log_kv_str("from", kp->sender_text), log_kv_str("to", to)});
                    else if (rx_lb_get(loop, kp->sender))
                        rx_lb_superseded(loop, kp->sender, kp->sender_text);
                }
            }
            if (ok) {
                log_event(LOG_INFO, LOG_CAT_ARQ, "darq_delivered_after_retx",
                          {log_kv_str("mode", "sb"), log_kv_str("from", s->sender_text), log_kv_u32("len", kp->size),
                           log_kv_bool("series", chunk), log_kv_str("to", to)});
                // Uses the checksum kept with the first burst, since s->msg_crc16 covers only the
                // resent part.
                code = sb_deliver_or_feed_series(loop, kp->sender_text, kp->sender, crc_addr, to, kp->data, kp->size,
                                                 kp->kind, chunk, false, kp->msg_crc16, s, &kp->link);
            }
        }
    }
    // Reached on all outcomes, and only after delivery, because the message bytes belong to the
    // partial.
    rx_sb_retx_free(loop, s->sender);
    inflight_close(rx->inflight, s->sender);
    s->active = 0;
    s->is_retx = 0;
    return code;
}
