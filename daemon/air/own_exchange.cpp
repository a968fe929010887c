/*
 * Finds the station's own exchange, long burst and too-slow list inside the air record, and
 * carries the exchange through the end of a burst and the wait for a reply. A finished burst is
 * first counted on the exchange, then may yield the facts of an end-of-air TICK, which the caller
 * routes. While the MAC waits for a reply, one check releases a wait with no exchange behind it
 * and another tells when the deadline has passed. Without an air record the functions give null,
 * false or an empty result, or do nothing.
 */
#include "daemon/air/own_exchange.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/rules/mac_states.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/event_loop.h"

tx_outstanding *air_outstanding(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->outstanding : nullptr;
}

tx_longburst *air_longburst(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->longburst : nullptr;
}

too_slow_list *air_too_slow(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->too_slow : nullptr;
}

void air_arq_grade_clear(event_loop *loop) {
    if (air_record *r = air_record_of(loop)) r->emit.arq_grade = 0;
}

bool air_outstanding_get(event_loop *loop, air_outstanding_view *out) {
    air_record *r = air_record_of(loop);
    if (!r || !tx_outstanding_is_active(&r->outstanding)) return false;
    const tx_outstanding &o = r->outstanding;
    *out = air_outstanding_view{};
    std::memcpy(out->peer, o.dest_packed, 6);
    // The route state keeps the lane one higher than its index, so 0 means none: a stored 3 gives
    // lane 2, a stored 0 gives -1.
    out->lane = el_rx_route_of(loop)->exchange_lane - 1;
    out->ask_state = o.ask_state;
    out->named = el_rx_route_of(loop)->exchange_ask_named;
    out->ask_pending = tx_outstanding_ask_pending(&o);
    out->series_crc = o.crc16;
    out->corr_id = o.corr_id;
    out->series_active = tx_longburst_is_active(&r->longburst);
    // Has meaning only with series_active. On the last chunk it equals frame_count: chunk_index 2
    // of 3 chunks gives 3, so no chunk follows.
    out->next_index = r->longburst.chunk_index + 1u;
    out->frame_count = r->longburst.chunk_count;
    return true;
}

air_burst_result air_burst_done(event_loop *loop, uint64_t arg, bool carries_exchange, const air_burst_end *end) {
    air_burst_result result{};
    air_record *r = air_record_of(loop);
    if (!r) return result;
    log_write(LOG_DEBUG, LOG_CAT_MAC, "Frame TX complete");
    const uint64_t now = platform_time_ms();
    // Bit 0 of the argument tells whether the burst aired; an unaired burst leaves the exchange's
    // count alone but can still end the transmission below.
    const bool aired = (arg & 1u) != 0;
    tx_outstanding &out = r->outstanding;
    if (aired && out.active && carries_exchange) {
        out.aired_count++;
        out.data_aired = 1;
        result.exchange_aired = true;
        result.corr_id = out.corr_id;
    }
    result.aired = aired;
    // While the transmitter still has something pending the transmission is not over, so no TICK
    // is made; end_tick and now_ms are filled only together with end_of_air.
    if (event_loop_mac_state(loop) == MAC_STATE_TX_TRANSMISSION && !event_loop_tx_pending(loop)) {
        mac_facts facts{};
        facts.event = MAC_EV_TICK;
        facts.burst_sent = 1;
        facts.series_has_next = tx_longburst_end_of_air_advances(&r->longburst) ? 1 : 0;
        if (end) {
            facts.over_expects_arq = end->expects_answer;
            facts.over_is_broadcast = end->broadcast;
            facts.presence_only_transmission = end->presence_only;
        }
        result.end_of_air = true;
        result.end_tick = facts;
        result.now_ms = now;
    }
    return result;
}

void air_exchange_orphan_sweep(event_loop *loop) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    const bool in_wait = event_loop_mac_state(loop) == MAC_STATE_WAIT_REPLY;
    if (!tx_wait_reply_orphaned(in_wait, &r->outstanding)) return;
    // Taken before the reset, which would otherwise clear the series flag the log line reports.
    log_kv kv[] = {log_kv_str("was", "WAIT_REPLY"), log_kv_bool("series", tx_longburst_is_active(&r->longburst))};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "mac_wait_reply_orphan_released", kv, std::size(kv));
    tx_exchange_reset(&r->outstanding, &r->longburst);
    // Open receive sessions put the MAC back to receiving rather than idle.
    el_mac_state_set(loop, el_rx_route_of(loop)->sessions_open ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE,
                     "TICK", "NONE");
}

bool air_reply_wait_due(event_loop *loop, uint64_t now) {
    air_record *r = air_record_of(loop);
    return r && event_loop_mac_state(loop) == MAC_STATE_WAIT_REPLY &&
           tx_outstanding_deadline_elapsed(&r->outstanding, now);
}

bool air_exchange_in_flight(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r && r->outstanding.active != 0;
}
