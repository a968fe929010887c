/*
 * Gives the send side a read-only look at the relay engine's search and volunteer records, as flat
 * views and as the relay frame that belongs to a send. sendq_relay_send_frame holds the matching
 * rule; the hand-off and transfer views call it with the record's own mark and unpack the result,
 * so view and frame agree. These readers go through hold_of, which answers null unless the
 * engine's records are set. The gateway count and the parked seek need no engine, only the loop's
 * station manager.
 */
#include "daemon/sendqueue/sendq_relay_hold.h"

#include <cstring>
#include <vector>

#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/reply_holds.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"

namespace {

// The most stations one gateway count reads.
constexpr int k_gateway_rows = 256;

// Both records must be set, or there is no hold at all; callers therefore follow search and
// volunteer without a check of their own.
const sendq_relay_hold *hold_of(event_loop *loop) {
    const sendq *sq = loop ? sendq_of_loop(loop) : nullptr;
    // The relay engine works only while the loop has receive sessions.
    return sq && sq->relay.search && sq->relay.volunteer && rx_sessions_of(loop) ? &sq->relay
                                                                                                      : nullptr;
}

bool same_cs(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

// The struct is copied but the records it points to are not. They must outlive the hold, or be
// taken out first with a null hold. Without an installed send queue the call has no effect.
void sendq_relay_hold_set(event_loop *loop, const sendq_relay_hold *hold) {
    sendq *sq = loop ? sendq_of_loop(loop) : nullptr;
    if (sq) sq->relay = hold ? *hold : sendq_relay_hold{};
}

bool sendq_relay_engine_on(event_loop *loop) { return hold_of(loop) != nullptr; }

// out must not be null, as it is reset before the engine is looked up; on false it holds the empty
// view. True says only that the engine is on: the fields of an idle search are copied as they
// stand, so check search_active or volunteer_active first.
bool sendq_relay_own_of(event_loop *loop, relay_own_view *out) {
    *out = relay_own_view{};
    const sendq_relay_hold *h = hold_of(loop);
    if (!h) return false;
    const relay_search &s = *h->search;
    const relay_volunteer &v = *h->volunteer;
    *out = relay_own_view{.search_active = s.active,
                          .chosen = s.chosen,
                          .handoff_due = s.handoff_due,
                          .handoff_in_flight = s.handoff_in_flight,
                          .crc16 = s.crc16,
                          .tx_id = s.tx_id,
                          .corr_id = s.corr_id,
                          .request_seq = s.request_seq,
                          .request_lane = s.request_lane,
                          .handoff_mark = s.handoff_mark,
                          .volunteer_active = v.active,
                          .volunteer_transfer = v.transfer,
                          .carried_tx_id = v.carried_tx_id};
    return true;
}

// Returns 1 for a relay-for frame, 2 for a hand-off, 0 for neither. Mark 0 is turned away at once,
// since it would otherwise match a record whose mark is still 0. Example: with transfer_mark 7 and
// handoff_mark 9, both in progress, mark 9 fails the first test and gives 2, while mark 8 gives 0.
int sendq_relay_send_frame(event_loop *loop, uint32_t send_mark, uint8_t *frame) {
    const sendq_relay_hold *h = hold_of(loop);
    if (!h || !send_mark || !frame) return 0;
    const relay_volunteer &v = *h->volunteer;
    if (v.active && v.transfer && v.transfer_mark == send_mark) {
        relay_for r{};
        r.type = RELAY_TYPE_FOR;
        // Address and CRC follow the same flag: the original message's pair when it is known, else
        // the requester's.
        std::memcpy(r.dest, v.orig_set ? v.orig_packed : v.requester_packed, 6);
        r.msg_crc = v.orig_set ? v.orig_crc16 : v.crc16;
        return pack_relay_for(&r, frame) == 0 ? 1 : 0;
    }
    const relay_search &s = *h->search;
    if (s.active && s.handoff_in_flight && s.handoff_mark == send_mark) {
        relay_handoff x{};
        x.type = RELAY_TYPE_HANDOFF;
        std::memcpy(x.to, s.dest_packed, 6);
        x.msg_crc = s.crc16;
        return pack_relay_handoff(&x, frame) == 0 ? 2 : 0;
    }
    return 0;
}

bool sendq_relay_handoff_of(event_loop *loop, relay_handoff_view *out) {
    const sendq_relay_hold *h = hold_of(loop);
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    relay_handoff x{};
    // The order matters: h is tested before its search is read, and frame is filled only when the
    // result is 2. Should the mark also belong to the active transfer, the result is 1 and there
    // is no hand-off view. On false *out is unchanged.
    if (!h || !out || sendq_relay_send_frame(loop, h->search->handoff_mark, frame) != 2 ||
        unpack_relay_handoff(frame, &x) != 0)
        return false;
    *out = relay_handoff_view{.active = 1, .in_flight = 1, .serial = h->search->handoff_mark, .packed = {},
                              .crc = x.msg_crc};
    std::memcpy(out->packed, x.to, 6);
    return true;
}

bool sendq_relay_transfer_of(event_loop *loop, relay_transfer_view *out) {
    const sendq_relay_hold *h = hold_of(loop);
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    relay_for r{};
    if (!h || !out || sendq_relay_send_frame(loop, h->volunteer->transfer_mark, frame) != 1 ||
        unpack_relay_for(frame, &r) != 0)
        return false;
    *out = relay_transfer_view{};
    // Fields not assigned here, such as the courier flag and the override, keep the values of a
    // fresh view.
    out->active = out->in_flight = 1;
    out->serial = h->volunteer->transfer_mark;
    text_copy(out->dest, sizeof out->dest, h->volunteer->dest, sizeof out->dest - 1);
    std::memcpy(out->packed, r.dest, 6);
    out->crc = r.msg_crc;
    return true;
}

int sendq_relay_heard_gateways(event_loop *loop, const char *requester, const char *dest) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm) return 0;
    std::vector<station_record> rows(k_gateway_rows);
    heard_filter f{};
    f.gateway_only = true;
    // The window is counted in seconds, so the milliseconds are divided first; both terms are
    // signed before the subtraction, which keeps it from wrapping.
    const int64_t since = int64_t(platform_wall_ms() / 1000) - int64_t(RELAY_COUNT_WINDOW_S);
    const int n = station_manager_heard_here_list(sm, since, &f, rows.data(), k_gateway_rows);
    const char *own = rx_own_callsign(loop);
    int count = 0;
    for (int i = 0; i < n; i++) {
        const char *cs = rows[size_t(i)].callsign;
        // Leaves out this station and both ends of the message, as none of them counts as a
        // further way out. Example: five rows with internet, among them our own callsign and the
        // requester, give 3. A null requester or dest excludes nobody, and the comparison is
        // exact, including case.
        if (!rows[size_t(i)].caps_inet || same_cs(cs, own) || (requester && same_cs(cs, requester)) ||
            (dest && same_cs(cs, dest)))
            continue;
        count++;
    }
    return count;
}

int64_t sendq_relay_park_seek(event_loop *loop, const relay_settle *rec, uint64_t deadline, int32_t status,
                              bool heard, bool with_peer) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    // -1 when there is no station manager or no record; otherwise the station manager's own result
    // is passed through.
    if (!sm || !rec) return -1;
    // A tx_id that is not positive is stored as 0.
    return station_manager_relay_pending_seek_ex(sm, rec->crc16, rec->dest, rec->tx_id > 0 ? rec->tx_id : 0,
                                                 int64_t(deadline), status, heard, rec->body_len, rec->body_fp,
                                                 with_peer);
}
