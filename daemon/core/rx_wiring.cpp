#include "daemon/core/rx_wiring.h"

#include <cstring>
#include <string>

#include "daemon/core/cmd_stations.h"
#include "daemon/frames/burst_table.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_pickup.h"

namespace {

// The bulk session a decoded bulk frame belongs to, and whether the frame completes it.
bool rx_bulk_frame_session(event_loop *loop, uint64_t sync_abs, el_bulk_frame_session *out) {
    int32_t index = -1;
    rx_bulk_session *s = rx_bulk_for_frame(loop, sync_abs, &index);
    if (!s || index < 0 || index >= int32_t(s->frame_count)) return false;
    const rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *e = rx->inflight ? inflight_get(rx->inflight, s->sender) : nullptr;
    const uint64_t want = s->frame_count >= 64 ? ~uint64_t(0) : (uint64_t(1) << s->frame_count) - 1;
    std::memcpy(out->sender, s->sender, 6);
    out->index = uint32_t(index);
    out->overheard = s->overheard != 0;
    out->completes = e && ((e->received | uint64_t(1) << index) & want) == want;
    out->session = s;
    return true;
}

// The loop's questions to the receive sessions, the relay engine and the stations stream.
const el_rx_ops k_rx_ops{
    .bulk_for_frame = rx_bulk_frame_session,
    // Other stations' bursts heard here are followed and their complete messages kept.
    .overhear_feed_bulk =
        [](event_loop *loop, const el_bulk_frame_session *at, const uint8_t *payload, size_t len,
           uint64_t now_ms) {
            overhear_feed_bulk(loop, static_cast<rx_bulk_session *>(at->session), int32_t(at->index), payload, len,
                               now_ms);
        },
    .bulk_segment = rx_bulk_take_segment,
    .bulk_frame_failed = rx_overhear_bulk_frame_failed,
    .orphan_bulk_note_frame = orphan_bulk_note_frame,
    // Every station recorded as heard goes to the clients on the "stations" stream.
    .station_heard =
        [](event_loop *loop, const station_record *rec) {
            const std::string json = stations_event_json(rec, nullptr);
            if (!json.empty()) event_loop_publish(loop, "stations", json.c_str());
        },
    .heard_tx_first = relay_seek_heard_tx_first,
    .relay_station_heard = relay_seek_station_heard,
    // The receive sessions answer the loop's questions about open sessions (the tick keeps the MAC
    // in RX_TRANSMISSION while one is open).
    .any_session_active = rx_any_session_active,
    // A gateway may offer a heard station its waiting mail.
    .presence_heard = sendq_mail_presence_heard,
    .relay_backhaul_tick = relay_backhaul_tick,
};

}  // namespace

void zevrad_rx_wire(event_loop *target) {
    event_loop_set_rx_ops(target, &k_rx_ops);
}

void zevrad_rx_unwire(event_loop *loop) {
    if (loop && event_loop_rx_ops(loop) == &k_rx_ops) event_loop_set_rx_ops(loop, nullptr);
}
