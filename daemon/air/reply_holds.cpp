/*
 * Keeps the deadlines that decide when the station stays silent around replies, all of them in the
 * air record. The setters store absolute times and the readers compare them with the caller's
 * clock, so a hold lapses by itself without being cleared. Owed replies sit in a small ring found
 * by burst number. The yield and the CTS hold go further and also book lanes in the nav book,
 * under checksums of the packed callsigns.
 */
#include "daemon/air/reply_holds.h"

#include <iterator>

#include "common/log.h"
#include "common/payloads/crc16.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/air_record.h"
#include "daemon/air/nav_book.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rules/rts_timing.h"

namespace {

constexpr uint64_t k_reply_cts_lead_ms = 1491;
constexpr uint64_t k_fz_cts_extra_ms = 2150;

uint16_t own_id(const event_loop *loop) {
    uint8_t own[6];
    // Without an own callsign to pack the id is 0, and the bookings below then carry 0 for this
    // station.
    return el_own_packed(loop, own) ? crc16(own, 6) : 0;
}

}  // namespace

void air_owed_reply_note(event_loop *loop, uint64_t seq, const char *callsign, int32_t lane_code, bool ack,
                         uint64_t deadline_ms) {
    air_record *r = air_record_of(loop);
    // A seq of 0 marks a free slot, so storing it would create an entry that nothing could find.
    if (!r || seq == 0) return;
    air_reply_holds &h = r->replies;
    // The next slot is taken whether or not it is free: a fifth note replaces the first, even if
    // that reply's deadline is still ahead.
    air_owed_reply &e = h.owed[h.owed_next % AIR_OWED_REPLIES];
    h.owed_next = uint8_t((h.owed_next + 1) % AIR_OWED_REPLIES);
    e = air_owed_reply{};
    e.seq = seq;
    if (callsign) text_copy(e.callsign, sizeof e.callsign, callsign, sizeof e.callsign - 1);
    e.lane_code = lane_code;
    e.ack = ack ? 1 : 0;
    e.deadline_ms = deadline_ms;
}

air_owed_reply *air_owed_reply_of(event_loop *loop, uint64_t seq) {
    // Seq 0 is turned away here because it would otherwise match the first free slot.
    air_record *r = seq ? air_record_of(loop) : nullptr;
    if (!r) return nullptr;
    for (air_owed_reply &e : r->replies.owed)
        if (e.seq == seq) return &e;
    return nullptr;
}

bool air_answer_owed(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    if (!r) return false;
    for (const air_owed_reply &o : r->replies.owed)
        if (o.seq && now_ms < o.deadline_ms) return true;
    return false;
}

void air_overhear_listen_set(event_loop *loop, uint64_t until_ms) {
    if (air_record *r = air_record_of(loop)) r->replies.overhear_until = until_ms;
}

uint64_t air_overhear_listen_until(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->replies.overhear_until : 0;
}

void air_result_listen_set(event_loop *loop, uint64_t until_ms) {
    if (air_record *r = air_record_of(loop)) r->replies.result_until = until_ms;
}

bool air_result_listen_hold(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    if (!r || !r->replies.result_until) return false;
    // The overheard exchange only prolongs a result window that is set. With result_until 1000 and
    // overhear_until 3000 the hold lasts up to 3000, but with result_until 0 there is none.
    return now_ms < r->replies.result_until || now_ms < r->replies.overhear_until;
}

void air_answer_wait_set(event_loop *loop, air_answer_waiter who, uint64_t until_ms) {
    if (air_record *r = air_record_of(loop)) r->replies.answer_until[who] = until_ms;
}

bool air_answer_wait_hold(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    if (!r) return false;
    // The waiters are independent, so one of them ending its wait leaves the others' holds
    // standing. An end of 0 can never lie ahead of now.
    for (uint64_t until : r->replies.answer_until)
        if (now_ms < until) return true;
    return false;
}

void air_reply_yield(event_loop *loop, uint64_t ms, const char *why, const char *from) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    const uint64_t now = platform_time_ms();
    // The latest call wins: a shorter yield replaces a longer one still running.
    r->replies.yield_until = now + ms;
    uint8_t packed[6];
    const bool has_id = from && from[0] && callsign_compress(from, packed);
    const uint16_t id = has_id ? crc16(packed, sizeof packed) : 0;
    // The lanes are held even when the callsign is missing or does not pack, but then with an id
    // of 0 and no holder named.
    for (int lane = 0; lane < 4; lane++) nav_apply_held_by(&r->nav, lane, now + ms, has_id ? 1 : 0, id, 0);
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("from", from ? from : ""), log_kv_u64("ms", ms)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_reply_yield", kv, std::size(kv));
}

uint64_t air_reply_yield_until(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->replies.yield_until : 0;
}

uint64_t air_cts_hold_ms(uint8_t unit, uint8_t frames, bool fz_stride) {
    // With fz_stride under profile 1 the unit and the frame count play no part. Any other
    // combination falls back to cts_hold_ms.
    return fz_stride && channel_plan_profile() == 1 ? el_fzevra_codeword_ms() + k_fz_cts_extra_ms
                                                    : cts_hold_ms(unit, frames);
}

bool air_reply_cts_self_hold(event_loop *loop, int32_t lane, const char *peer, uint8_t unit, uint8_t frames) {
    // With no frames or no peer there is nothing to book, which is reported as success and starts
    // no yield.
    if (frames == 0 || !peer || !peer[0]) return true;
    uint8_t packed[6];
    air_record *r = air_record_of(loop);
    if (!r || lane < 0 || !callsign_compress(peer, packed)) return false;
    // The booking covers the lead before the grant as well as the grant: a hold of 3000 ms ends
    // 4491 ms from now.
    const uint64_t until = platform_time_ms() + k_reply_cts_lead_ms + air_cts_hold_ms(unit, frames, true);
    nav_apply_held_by(&r->nav, lane, until, 2, crc16(packed, 6), own_id(loop));
    air_reply_yield(loop, AIR_CTS_YIELD_SOS_MS, "reply_cts", peer);
    return true;
}

void air_reply_cts_hold_end(event_loop *loop, int32_t lane, const char *peer) {
    uint8_t packed[6];
    air_record *r = air_record_of(loop);
    if (!r || lane < 0 || !peer || !callsign_compress(peer, packed)) return;
    // The release names the same peer and own ids as the booking, in the same order, so that it
    // addresses that pair.
    nav_release_pair(&r->nav, lane, crc16(packed, 6), own_id(loop), platform_time_ms());
}
