/*
 * Turns the frames collected from a sender into checked messages and queues them on the loop's
 * receive sessions. Bulk and short bursts are joined from the in-flight table, unwrapped, and
 * checked against a CRC that also takes in the sender and addressee. A short burst may instead be
 * a chunk of the sender's long-burst series, which goes through the same unwrap and check once its
 * last chunk is in. Results carry a copy of one shared reply-slot anchor, so the anchor has to be
 * set before a delivery and cleared straight after it.
 */
#include "daemon/rxsessions/rx_complete.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/event_loop.h"

namespace {

// In seconds, so two hours: a station last heard before that is not tried as the sender of a bulk
// container without an opener.
constexpr int64_t k_orphan_heard_window_s = 7200;
constexpr int k_orphan_candidates = 32;

void log_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

// The buffers come from malloc, so they must be given back with free and not with delete.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using heap_bytes = std::unique_ptr<uint8_t, free_deleter>;

// An unwrapped payload released when it goes out of scope.
struct unwrapped {
    ota_rx_payload p{};
    bool ok = false;
    unwrapped(const uint8_t *raw, size_t len) { ok = ota_envelope_unwrap_rx(raw, len, &p) == 0; }
    ~unwrapped() { ota_rx_payload_release(&p); }
    // The destructor releases the payload, so a copy would release the same one twice.
    unwrapped(const unwrapped &) = delete;
    unwrapped &operator=(const unwrapped &) = delete;
};

// A broadcast's reply slots are anchored while the message is delivered: the anchor goes with
// every result handed back until it is cleared.
void anchor_reply_slots(event_loop *loop, uint64_t anchor, bool bulk, int32_t lane, int32_t slots) {
    // The anchor is itself an rx_handback, of which only the five anchor fields are used.
    rx_handback &a = rx_sessions_of(loop)->anchor;
    a.anchored = true;
    a.anchor_ms = anchor;
    a.anchor_bulk = bulk;
    a.anchor_lane = lane;
    a.anchor_slots = slots;
}

// Drops only the flag. The old time, lane and slots stay and are still copied into later results,
// so a reader must test anchored before using them.
void anchor_clear(event_loop *loop) { rx_sessions_of(loop)->anchor.anchored = false; }

// Queues a result for the caller with a copy of the payload's body.
rx_handback &hand_back(event_loop *loop, const ota_rx_payload *p, const char *sender_text, const char *addressee,
                     int32_t channel, uint16_t crc) {
    rx_sessions *rx = rx_sessions_of(loop);
    // The caller completes the entry through the returned reference: the packed sender, the link
    // and the overheard, repeat and to_reserved flags keep their defaults here.
    rx_handback &r = rx->results.emplace_back();
    r.kind = p->kind;
    // The body is copied because the payload is released when its unwrapped holder goes out of
    // scope, while the result waits in the queue.
    if (p->body && p->body_len) r.body.assign(p->body, p->body + p->body_len);
    r.meta = p->meta;
    r.has_tick = p->has_tick;
    r.tick = p->tick;
    text_copy(r.sender_text, sizeof r.sender_text, sender_text ? sender_text : "", sizeof r.sender_text - 1);
    text_copy(r.addressee, sizeof r.addressee, addressee ? addressee : "", sizeof r.addressee - 1);
    r.channel = channel;
    r.crc = crc;
    const rx_handback &a = rx->anchor;
    r.anchored = a.anchored;
    r.anchor_ms = a.anchor_ms;
    r.anchor_bulk = a.anchor_bulk;
    r.anchor_lane = a.anchor_lane;
    r.anchor_slots = a.anchor_slots;
    return r;
}

// The packed sender is not filled in and stays all zero; an overheard result names its station by
// sender_text alone.
void record_overheard(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *addressee,
                      int32_t channel, uint16_t crc) {
    hand_back(loop, p, sender, addressee, channel, crc).overheard = true;
}

void lb_session_end(event_loop *loop, const uint8_t *sender) {
    longburst_close(rx_sessions_of(loop)->longburst, sender);
    if (rx_lb_session *lb = rx_lb_get(loop, sender)) {
        lb->active = 0;
        lb->receiving = 0;
    }
}

// Returns base for a chunk stored with more to come, although no result is queued yet. Of three
// good chunks, the first two return base and the third returns the code of the whole message. A
// caller therefore can't expect a waiting result for each code other than RX_NONE.
int feed_series(event_loop *loop, const char *sender_text, const uint8_t *sender, const uint8_t *crc_addressee,
                const char *addressee_text, const uint8_t *bytes, size_t size, bool overheard, int base) {
    rx_sessions *rx = rx_sessions_of(loop);
    const int st = longburst_feed_chunk(rx->longburst, sender, bytes, size, platform_time_ms());
    if (st == BURST_FEED_STORED) {
        log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_longburst_chunk_accepted",
                  {log_kv_str("from", sender_text), log_kv_u64("len", size)});
        if (rx_lb_session *lb = rx_lb_get(loop, sender)) lb->receiving = 1;
        return base;
    }
    // One rejected chunk ends the whole series, and the chunks stored before it are given up with
    // it.
    if (st != BURST_FEED_COMPLETE) {
        log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_longburst_chunk_rejected",
                  {log_kv_str("from", sender_text), log_kv_i32("st", st)});
        lb_session_end(loop, sender);
        return RX_NONE;
    }
    const longburst_series *ls = longburst_get(rx->longburst, sender);
    int code = RX_NONE;
    if (ls) {
        // The envelope and the CRC span the joined series, so neither can be tested before the
        // last chunk has arrived.
        unwrapped u(ls->data, ls->total);
        if (!u.ok) {
            log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_longburst_envelope_unwrap_failed", {log_kv_str("from", sender_text)});
        } else if (!msg_integrity_check(sender, crc_addressee, u.p.body, u.p.body_len, ls->check)) {
            log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_longburst_integrity_failed",
                      {log_kv_str("from", sender_text), log_kv_u32("total_len", ls->total),
                       log_kv_u32("chunk_count", ls->chunk_count)});
        } else if (overheard) {
            record_overheard(loop, &u.p, sender_text, addressee_text, RX_CHANNEL_BURST, ls->check);
            code = RX_OVERHEARD;
        } else {
            log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_longburst_done",
                      {log_kv_str("from", sender_text), log_kv_u64("len", u.p.body_len)});
            // The relay-for details come from the long-burst session, since the short burst that
            // carried the last chunk is not passed in here.
            const rx_lb_session *lb = rx_lb_get(loop, sender);
            code = rx_deliver_unwrapped(loop, &u.p, sender, sender_text, addressee_text, RX_CHANNEL_BURST, ls->check,
                                        base == RX_RESERVED, lb ? &lb->link : nullptr);
        }
    }
    // The series is closed only now because ls and the unwrap above read its data; delivery has
    // copied the body by this point.
    lb_session_end(loop, sender);
    return code;
}

}  // namespace

void rx_attribution_set(event_loop *loop, const uint8_t *sender, const char *sender_text,
                        const link_note *rf) {
    if (!loop || !rx_sessions_of(loop)) return;
    relay_attribution &a = rx_sessions_of(loop)->attribution;
    // Cleared before the tests, so a sender without relay-for details does not inherit those of
    // the sender before it.
    a = relay_attribution{};
    if (!rf || !rf->present || !sender) return;
    a.present = 1;
    std::memcpy(a.relay, sender, 6);
    text_copy(a.relay_text, sizeof a.relay_text, sender_text, 10);
    link_note_origin_packed(rf, a.origin);
    text_copy(a.origin_text, sizeof a.origin_text, rf->origin_text, 10);
    a.origin_crc16 = rf->origin_crc16;
}

// Tests neither the CRC nor for duplicates. The callers in this file run msg_integrity_check
// first, and only the short-burst path looks for repeats. With a null payload or sender, or a loop
// without sessions, nothing is queued and the code is RX_NONE.
int rx_deliver_unwrapped(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                         const char *sender_text, const char *addressee_text, int32_t channel, uint16_t crc,
                         bool to_reserved, const link_note *rf) {
    if (!loop || !rx_sessions_of(loop) || !payload || !sender) return RX_NONE;
    rx_handback &r = hand_back(loop, payload, sender_text, addressee_text, channel, crc);
    std::memcpy(r.sender, sender, 6);
    r.to_reserved = to_reserved;
    if (rf && rf->present) r.link = *rf;
    return to_reserved ? RX_RESERVED : RX_DIRECTED;
}

bool rx_handback_take(event_loop *loop, rx_handback *out) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || rx->results.empty() || !out) return false;
    *out = std::move(rx->results.front());
    rx->results.pop_front();
    return true;
}

ota_rx_payload rx_handback_payload(const rx_handback *r) {
    ota_rx_payload p{};
    if (!r) return p;
    p.kind = r->kind;
    // Points into the result's own vector, so the view is good only until that vector is resized
    // or destroyed.
    p.body = r->body.data();
    p.body_len = r->body.size();
    p.meta = r->meta;
    p.has_tick = r->has_tick;
    p.tick = r->tick;
    return p;
}

int rx_bulk_complete(event_loop *loop, rx_bulk_session *s) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return RX_NONE;
    inflight_burst *b = inflight_get(rx->inflight, s->sender);
    if (!b) {
        s->active = 0;
        return RX_NONE;
    }
    // This sum must follow the same rules as the copy loop below, which skips missing frames and
    // cuts each length to the slot size; if they differed, the copy could run past the buffer.
    // With a slot size of 90 and frames 0 and 2 received at lengths 100 and 80, both come to 90 +
    // 80 = 170 bytes.
    size_t joined_len = 0;
    for (uint32_t i = 0; i < b->frame_count; i++)
        if (b->received >> i & 1) joined_len += std::min<size_t>(b->lengths[i], b->slot_size);
    // malloc(0) may return null, which would pass for a lack of memory; asking for at least one
    // byte lets an empty join go on to the split, which judges it.
    heap_bytes joined(static_cast<uint8_t *>(std::malloc(joined_len ? joined_len : 1)));
    if (!joined) {
        inflight_close(rx->inflight, s->sender);
        s->active = 0;
        return RX_NONE;
    }
    size_t at = 0;
    // A missing frame leaves no gap in the joined bytes: the next one received closes up to it.
    // Completeness is not tested here, so the split, the unwrap and the CRC decide whether the
    // message holds.
    for (uint32_t i = 0; i < b->frame_count; i++) {
        if (!(b->received >> i & 1)) continue;
        const size_t n = std::min<size_t>(b->lengths[i], b->slot_size);
        std::memcpy(joined.get() + at, inflight_frame(b, i), n);
        at += n;
    }
    char to[16];
    rx_addressee_text(loop, s->to_reserved, s->addressee, s->overheard, to, sizeof to);
    int code = RX_NONE;
    uint16_t crc = 0;
    const uint8_t *body = nullptr;
    size_t body_len = 0;
    const uint8_t *crc_addr = msg_integrity_addressee(s->to_reserved, s->addressee);
    const int st = bulk_integrity_split(joined.get(), joined_len, &crc, &body, &body_len);
    if (st != 0) {
        log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_bulk_integrity_failed",
                  {log_kv_str("stage", "split"), log_kv_i32("st", st), log_kv_str("from", s->sender_text),
                   log_kv_str("to", to)});
    } else {
        unwrapped u(body, body_len);
        if (!u.ok) {
            // the unwrap logs its own reasons
        } else if (!msg_integrity_check(s->sender, crc_addr, u.p.body, u.p.body_len, crc)) {
            log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_bulk_integrity_failed",
                      {log_kv_str("stage", "cleartext"), log_kv_i32("st", -1), log_kv_str("from", s->sender_text),
                       log_kv_str("to", to)});
        } else if (s->overheard && !s->to_reserved) {
            record_overheard(loop, &u.p, s->sender_text, to, RX_CHANNEL_BULK, crc);
            code = RX_OVERHEARD;
        } else {
            // Must come before the delivery, because hand_back copies the anchor at the moment it
            // queues the result.
            if (s->to_reserved && callsign_is_broadcast(s->addressee))
                anchor_reply_slots(loop, s->segment_end_ms, true, s->reply_lane, s->reply_slots);
            code = rx_deliver_unwrapped(loop, &u.p, s->sender, s->sender_text, to, RX_CHANNEL_BULK, crc,
                                        s->to_reserved, &s->link);
            anchor_clear(loop);
        }
    }
    // The burst and its session are closed after a failed check as well as after a delivery, so a
    // completion gets one try at its frames.
    inflight_close(rx->inflight, s->sender);
    s->active = 0;
    return code;
}

int rx_shortburst_complete(event_loop *loop, rx_sb_session *s) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s) return RX_NONE;
    inflight_burst *b = inflight_get(rx->inflight, s->sender);
    if (!b) {
        s->active = 0;
        return RX_NONE;
    }
    int code = RX_NONE;
    shortburst_plan plan;
    // One bit for each segment: three segments give (1 << 3) - 1 = 7, so bits 0 to 2 must all be
    // set. A count of zero gives a mask of 0, which any received value would satisfy, hence the
    // separate test of the count below.
    const uint64_t want = s->segment_count ? (uint64_t(1) << s->segment_count) - 1 : 0;
    // The plan is worked out again from the size and must agree with the session's segment count;
    // otherwise segs would be filled for a different layout than the one the reassembly follows.
    // Unlike a bulk burst, a short burst with a segment missing is not tried at all.
    if (s->segment_count && shortburst_plan_burst(s->size, &plan) == 0 && plan.segment_count == s->segment_count &&
        (b->received & want) == want) {
        // These point straight at the in-flight frames, so the burst has to stay open until the
        // reassembly has copied them.
        const uint8_t *segs[SHORTBURST_MAX_SEGMENTS];
        for (int i = 0; i < plan.segment_count; i++) segs[i] = inflight_frame(b, i);
        heap_bytes buf(static_cast<uint8_t *>(std::malloc(s->size)));
        uint16_t crc = 0;
        int st = 0;
        if (!buf || shortburst_reassemble(&plan, uint16_t(b->received), segs, buf.get(), s->size) != 0) {
            // nothing to deliver
        } else if ((st = shortburst_integrity_split(s->msg_crc16, s->size, s->size, &crc)) != 0) {
            log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_sb_integrity_failed",
                      {log_kv_str("from", s->sender_text), log_kv_str("stage", "split"), log_kv_i32("st", st)});
        } else {
            const uint8_t *crc_addr = msg_integrity_addressee(s->to_reserved, s->addressee);
            bool chunk = false, ok = true;
            // With a long-burst session found for the sender, the CRC tells the two cases apart: a
            // chunk passes over its raw bytes, a message of its own passes over its unwrapped
            // body. A burst that passes neither way is dropped. Without such a session the burst
            // is taken for a message, and its check is left to sb_deliver_or_feed_series.
            if (rx->longburst && rx_lb_get(loop, s->sender)) {
                if (msg_integrity_check(s->sender, crc_addr, buf.get(), s->size, s->msg_crc16)) {
                    chunk = true;
                } else {
                    unwrapped u(buf.get(), s->size);
                    if (u.ok && msg_integrity_check(s->sender, crc_addr, u.p.body, u.p.body_len, s->msg_crc16)) {
                        // The sender has gone on to a separate message, so its series is reported
                        // superseded before that message is handed over.
                        rx_lb_superseded(loop, s->sender, s->sender_text);
                    } else {
                        log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_sb_integrity_failed",
                                  {log_kv_str("from", s->sender_text), log_kv_str("stage", "chunk"),
                                   log_kv_i32("st", -1)});
                        ok = false;
                    }
                }
            }
            if (ok) {
                // A reserved addressee outweighs overhearing: such a burst is delivered, not
                // merely recorded, just as in the bulk path.
                const bool overheard = s->overheard && !s->to_reserved;
                char to[16];
                rx_addressee_text(loop, s->to_reserved, s->addressee, s->overheard, to, sizeof to);
                // The anchor lies 500 ms before the burst's end. An end of 10000 gives 9500, while
                // an end of 300 gives 0, because the unsigned time would otherwise wrap to a huge
                // value.
                if (s->to_reserved && callsign_is_broadcast(s->addressee))
                    anchor_reply_slots(loop, s->burst_end_ms > 500 ? s->burst_end_ms - 500 : 0, false,
                                       s->reply_lane, s->reply_slots);
                code = sb_deliver_or_feed_series(loop, s->sender_text, s->sender, crc_addr, to, buf.get(), s->size,
                                                 s->to_reserved, chunk, overheard, s->msg_crc16, s, nullptr);
                anchor_clear(loop);
                // A part of this line kept from an earlier copy is done with: left, it would stand
                // for the opener of the sender's next line.
                const rx_kept_partial *kp = rx_sb_retx_get(loop, s->sender);
                // After RX_NONE the kept part stays, and so does one that belongs to a different
                // message.
                if (code != RX_NONE && kp &&
                    rxkpsb_same_message(kp, s->sender, s->addressee, s->to_reserved, s->size, s->msg_crc16))
                    rx_sb_retx_free(loop, s->sender);
            }
        }
    }
    inflight_close(rx->inflight, s->sender);
    s->active = 0;
    return code;
}

int sb_deliver_or_feed_series(event_loop *loop, const char *sender_text, const uint8_t *sender,
                              const uint8_t *crc_addressee, const char *addressee_text, const uint8_t *bytes,
                              size_t size, bool to_reserved, bool is_chunk, bool overheard, uint16_t crc,
                              const rx_sb_session *session, const link_note *kept_link) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender || !bytes) return RX_NONE;
    const int base = to_reserved ? RX_RESERVED : RX_DIRECTED;
    // Chunks branch off before the unwrap, as the envelope is whole only when the series has been
    // joined.
    if (is_chunk && rx->longburst)
        return feed_series(loop, sender_text, sender, crc_addressee, addressee_text, bytes, size, overheard, base);
    unwrapped u(bytes, size);
    if (!u.ok) return RX_NONE;
    // A burst from a sender without a long-burst session arrives here with its cleartext not yet
    // checked, so this test can't be left to the caller.
    if (!msg_integrity_check(sender, crc_addressee, u.p.body, u.p.body_len, crc)) {
        log_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_sb_integrity_failed",
                  {log_kv_str("from", sender_text), log_kv_str("stage", "cleartext"), log_kv_i32("st", -1)});
        return RX_NONE;
    }
    if (overheard) {
        record_overheard(loop, &u.p, sender_text, addressee_text, RX_CHANNEL_BURST, crc);
        return RX_OVERHEARD;
    }
    const link_note *rf = (kept_link && kept_link->present) ? kept_link
                                  : session                                   ? &session->link
                                                                              : nullptr;
    // One clock reading serves the recent-delivery test, the repeat test and the note made after
    // delivery, so all three measure age from the same moment.
    const uint64_t now = platform_time_ms();
    // An active hand-off counts only when it is bound to this very sender, compared by the six
    // packed bytes.
    const bool handoff = rx->handoff.active && std::memcmp(rx->handoff.sender, sender, 6) == 0;
    const bool recent = rx_delivered_recent_has_crc(air_delivered_recent(loop), sender, crc, now);
    if (!to_reserved && !handoff && !recent && rx_repeat_is_delivered(loop, sender, crc, bytes, size, now)) {
        // Past the minute the deliveries' own memory keeps (within it, that memory judges), a whole
        // repeat of a line delivered is still that line: answered again by the caller, never
        // delivered twice (a relay's hand-off, taken by its binding, is the binding's to judge).
        log_event(
            LOG_INFO, LOG_CAT_PROTO_RX, "rx_dup_suppressed",
            {log_kv_str("kind", payload_kind_name(u.p.kind)), log_kv_u64("len", u.p.body_len),
             log_kv_str("from", sender_text), log_kv_str("to", addressee_text), log_kv_str("by", "repeat")});
        // A mail's sender that missed the TAKEN hands the mail over again: a gateway that took it
        // says so once more, so the mail goes back to the caller as a repeat.
        if (u.p.kind == PAYLOAD_KIND_MAIL || u.p.kind == PAYLOAD_KIND_MAIL_BUNDLE) {
            rx_handback &r = hand_back(loop, &u.p, sender_text, addressee_text, RX_CHANNEL_BURST, crc);
            std::memcpy(r.sender, sender, 6);
            if (rf && rf->present) r.link = *rf;
            r.repeat = true;
        }
        // Returned even when nothing was queued, as for a repeat that is not mail: the code alone
        // tells the caller that the line is to be answered.
        return RX_DIRECTED;
    }
    // Messages to a reserved addressee and those without a session are not noted below; the note
    // needs the session's reply lane.
    const int code = rx_deliver_unwrapped(loop, &u.p, sender, sender_text, addressee_text, RX_CHANNEL_BURST,
                                          crc, to_reserved, rf);
    // The sender may miss the acknowledgement and send the line again: its repeats are answered.
    if (code == RX_DIRECTED && session)
        rx_repeat_note_delivered(loop, sender, sender_text, crc, bytes, size, session->reply_lane, now);
    return code;
}

bool rx_orphan_bulk_deliver(event_loop *loop, const uint8_t *container, size_t size, uint32_t frames,
                            uint64_t anchor_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return false;
    uint16_t crc = 0;
    const uint8_t *body = nullptr;
    size_t body_len = 0;
    if (bulk_integrity_split(container, size, &crc, &body, &body_len) != 0) {
        log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_orphan_bulk_bad_container",
                  {log_kv_u32("frames", frames), log_kv_u64("len", size)});
        return false;
    }
    int listed = 0, matches = 0;
    char winner[16] = "";
    uint8_t winner_packed[6]{};
    unwrapped u(body, body_len);
    // When the unwrap fails or there is no station manager, the search is skipped and matches
    // stays 0, so the container is logged as unclaimed with no candidates.
    if (station_manager *sm = event_loop_get_station_manager(loop); sm && u.ok) {
        static station_record rows[k_orphan_candidates];  // loop thread only
        // The wall clock is in milliseconds and the window in seconds: a clock of 10000000 ms
        // gives 10000 - 7200 = 2800.
        const int64_t since = platform_wall_ms() / 1000 - k_orphan_heard_window_s;
        listed = station_manager_heard_here_list(sm, since, nullptr, rows, k_orphan_candidates);
        // A failed listing counts as an empty one, which also keeps the negative value out of the
        // log.
        if (listed < 0) listed = 0;
        for (int i = 0; i < listed; i++) {
            uint8_t packed[6];
            // The station itself is no candidate, nor is a callsign that can't be packed, since
            // the CRC takes the packed form.
            if (strcasecmp(rows[i].callsign, event_loop_callsign(loop)) == 0 ||
                !callsign_compress(rows[i].callsign, packed))
                continue;
            // The sender is part of the CRC, so trying each heard callsign in turn can show who
            // sent the container. The null addressee stands for broadcast, so a container
            // addressed to one station is not expected to match.
            if (!msg_integrity_check(packed, nullptr, u.p.body, u.p.body_len, crc)) continue;
            // A 16-bit check passes by chance about once in 2^16 per candidate: take only a
            // single clear match, never the first of several.
            if (++matches == 1) {
                text_copy(winner, sizeof winner, rows[i].callsign, 10);
                std::memcpy(winner_packed, packed, 6);
            }
        }
    }
    // No match and several matches end alike; only the count in the log tells them apart.
    if (matches != 1) {
        log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_orphan_bulk_unclaimed",
                  {log_kv_u32("frames", frames), log_kv_i32("candidates", listed), log_kv_u32("crc16", crc),
                   log_kv_i32("matches", matches)});
        return false;
    }
    log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_orphan_bulk_recovered",
              {log_kv_str("from", winner), log_kv_u32("frames", frames), log_kv_u32("crc16", crc)});
    // Without an opener neither the reply lane nor the slot count is known, so both are passed as
    // -1, the defaults of rx_handback.
    anchor_reply_slots(loop, anchor_ms, true, -1, -1);
    // The code is not needed: the sessions, payload and sender are all present here, so the result
    // is certain to be queued. The true returned below means just that, and says nothing of
    // whether the message was stored.
    rx_deliver_unwrapped(loop, &u.p, winner_packed, winner, CALLSIGN_BROADCAST, RX_CHANNEL_BULK, crc, true, nullptr);
    anchor_clear(loop);
    return true;
}
