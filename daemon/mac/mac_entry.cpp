#include "daemon/mac/mac_entry.h"

#include <iterator>

#include "common/platform.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/aprs_beacon.h"
#include "daemon/air/kept_partials.h"
#include "daemon/air/msg_times.h"
#include "daemon/air/own_exchange.h"
#include "daemon/air/pacing.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/wwv_run.h"
#include "daemon/emergency/emergency_wiring.h"
#include "common/log.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/mac/lane_chain.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_route.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_select.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_states.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets.h"

namespace {

void handle_timer_tick(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    mac_tick_at(loop, platform_time_ms());
}

// The relay engine's part of the tick, routing each event a step raised before the next step.
void relay_steps(event_loop *loop, uint64_t now) {
    if (!relay_send_side_tick(loop, now)) return;
    relay_event ev{};
    if (relay_select_stash_fire(loop, now, &ev)) mac_route(loop, &ev.facts, &ev.input);
    relay_handoff_fire(loop, now);
    relay_handoff_wait_sweep(loop, now);
    while (relay_result_stash_fire(loop, now, &ev)) mac_route(loop, &ev.facts, &ev.input);
    relay_send_side_tick_end(loop, now);
}

// A client's relay request the loop made ready (CLIENT_FORCE_RELAY).
void route_relay_request(event_loop *loop) {
    mac_input in{};
    if (!el_relay_request_take(loop, &in)) return;
    mac_facts facts{};
    facts.event = MAC_EV_CLIENT_FORCE_RELAY;
    mac_route(loop, &facts, &in);
}

void handle_relay_request(event_loop *loop, loop_message *msg, void *user) {
    air_handle_relay_request(loop, msg, user);
    route_relay_request(loop);
}

// Once a second the announce gate learns its company: high latency while own transmissions carry a
// lead time (a VOX leader on FZevra) and stations are about, the stations heard here, and a fresh
// seed when the cluster member salt changes (the loop seeded it with none).
void announce_gate_second(event_loop *loop) {
    announce_gate *gate = air_announce_gate(loop);
    mac_record *rec = mac_record_of(loop);
    if (!gate || !rec) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    const int64_t wall_s = int64_t(platform_wall_ms() / 1000);
    announce_gate_set_high_latency(
        gate, tx_render_own_lead_ms() > 0 && station_manager_heard_here_count_upto(sm, wall_s - 600, nullptr, 1) > 0);
    announce_gate_set_peers(gate, station_manager_heard_here_count_every(sm, wall_s, 1800));
    const uint32_t salt = event_loop_member_salt(loop);
    if (salt == rec->gate_salt) return;
    rec->gate_salt = salt;
    announce_gate_init(gate, slot_draw_seed(event_loop_callsign(loop), salt, slot_tag("gate")));
    log_kv kv[] = {log_kv_u32("salt", salt)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "announce_gate_reseeded", kv, std::size(kv));
}

bool channel_free_for_reactive(event_loop *loop, uint64_t now) {
    if (air_frame_sense(loop, now)) return false;
    if (air_fm_voice_hold(loop, now)) return false;
    if (air_emerg_rx_hold(loop, now)) return false;
    if (now < air_chain_listen_release(loop)) return false;
    return now >= air_reply_yield_until(loop);
}

// The geopoll answer: redrawn while the channel is busy at its due time, else fired once.
void reactive_beacon_step(event_loop *loop, uint64_t now) {
    mac_reactive_beacon *rb = air_reactive_beacon(loop);
    if (!rb || !mac_reactive_beacon_pending(rb)) return;
    if (now >= rb->due_ms && !channel_free_for_reactive(loop, now)) {
        const int64_t wall_s = int64_t(platform_wall_ms() / 1000);
        station_manager *sm = event_loop_get_station_manager(loop);
        const int heard = sm ? station_manager_heard_here_count(sm, wall_s - 1800, nullptr) : 0;
        const uint32_t slots = heard < 3 ? 2 : uint32_t(heard < 6 ? heard : 6);
        rb->due_ms = now + air_slot_draw(loop, uint32_t(now), slot_tag("op6n"), 250, 0, slots, SLOT_DRAW_EVEN);
        return;
    }
    if (mac_reactive_beacon_maybe_fire(rb, now) == 0) return;
    if (emit_presence_beacon(loop, 1, rb->lane, now) != 0) {
        const log_kv kv[] = {log_kv_i32("lane", rb->lane), log_kv_str("why", "transmitter_refused")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "mac_reactive_beacon_submit_failed", kv, std::size(kv));
        return;
    }
    log_kv kv[] = {log_kv_str("subtype", "GEOPOLL_RESPONSE")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_reactive_beacon_fired", kv, std::size(kv));
    el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TICK", "NONE");
}

// A refused distress pass the send queue handed back: the distress channel keeps it or not, then
// the send queue finishes the refusal.
void settle_distress_refusal(event_loop *loop, sendq *sq) {
    tx_refusal *r = sendq_distress_refusal_take(sq);
    if (!r) return;
    const bool kept = emergency_on_own_refused(loop, r->seq, platform_time_ms());
    sendq_tx_refused_finish(loop, sq, r, kept);
}

}  // namespace

void mac_handle_frame_decoded(event_loop *loop, loop_message *msg, void *) {
    const auto *f = static_cast<const decoded_frame *>(msg->payload);
    if (loop && f && f->payload && f->len != 0 && f->by_wide_offset)
        offset_watch_note_wide(calibration_of(loop), f->freq_hz, platform_time_ms());
    mac_rx_frame_decoded(loop, msg);
    mac_rx_results_deliver(loop);
}

void mac_handle_frame_undecoded(event_loop *loop, loop_message *msg, void *) {
    if (const auto *u = static_cast<const undecoded_frame *>(msg->payload); loop && u)
        offset_watch_note_wide(calibration_of(loop), u->notice_hz, platform_time_ms());
    mac_rx_frame_undecoded(loop, msg);
    mac_rx_results_deliver(loop);
}

void mac_handle_detect_no_decode(event_loop *loop, loop_message *msg, void *) {
    mac_rx_detect_no_decode(loop, msg);
    mac_rx_results_deliver(loop);
}

void mac_tick_at(event_loop *loop, uint64_t now) {
    if (!loop) return;
    rx_sessions_hold_note(loop);
    const bool second = el_tick_second(loop, now);
    emergency_on_tick(loop, now);
    air_emerg_rx_hold(loop, now);
    air_chain_listen_tick(loop, now);
    el_tick_sweeps(loop, now);
    air_exchange_orphan_sweep(loop);
    if (second) {
        announce_gate_second(loop);
        air_pacing_decay(loop, now);
    }
    if (air_reply_wait_due(loop, now) && !air_reply_wait_park(loop, now, mac_wait_reply_next_kind(loop)))
        mac_tick_wait_reply_timeout(loop, now);
    air_inhibit_tick(loop, now);
    sendq_inhibit_take(sendq_of_loop(loop));  // what the inhibit decided, before anything keys
    route_relay_request(loop);  // one the inhibit's release let go
    mac_ignore_flush(loop, now);
    mac_tick_rx_burst_end(loop, now);
    air_kept_partials_sweep(loop, now);
    if (second) air_msg_time_sweep(loop);
    mac_chain_idle_tick(loop, now);
    // The beacon drivers: the presence beacon, the APRS beacon and the one-shots.
    if (const int due = beacon_driver_tick_at(loop, now); due != CONV_DUE_NONE) {
        mac_facts facts{};
        facts.event = MAC_EV_TICK;
        facts.channel_clear = 1;  // admitted only when nothing holds the lane
        facts.conv_auto_due = due == CONV_DUE_BEACON ? 1 : 0;
        facts.conv_advisory_due = due == CONV_DUE_ADVISORY ? 1 : 0;
        mac_input in{};
        in.time_ms = now;
        mac_route(loop, &facts, &in);
    }
    aprs_beacon_tick(loop, now);
    aprs_oneshot_tick(loop, now);
    beacon_oneshot_tick(loop, now);
    if (second) {
        offset_watch_sweep(calibration_of(loop), now);
        wwv_run_sweep(calibration_of(loop), now);
    }
    tune_run_tick(calibration_of(loop), now);
    const beacon_convergence *conv = air_convergence(loop);
    el_tick_gateways(loop, now, conv ? conv->next_beacon_ms : 0);
    relay_backhaul_tick(loop, now);  // the cluster's back-haul results and bodies
    ncv_tick(nets_of(loop), now);
    net_tick(nets_of(loop), now);
    sendq_mail_held_asks_run(loop);  // what the held mail asked of the mail roles
    event_loop_run_tick_hook(loop, now);  // the send side's sweeps
    relay_steps(loop, now);
    mac_rx_results_deliver(loop);  // what the sweeps completed (kept partials, orphan bulk, overhearing)
    // While the MAC is idle, the reactive beacon (after the send side's and the relay's sweeps).
    if (event_loop_mac_state(loop) == MAC_STATE_IDLE) reactive_beacon_step(loop, now);
}

void mac_handle_client_send(event_loop *loop, loop_message *msg, void *) {
    auto *send = static_cast<send_request *>(msg->payload);
    msg->payload = nullptr;
    sendq_client_send(loop, sendq_of_loop(loop), send);
    mac_drain_client_sends(loop, nullptr);
    rx_sessions_hold_note(loop);
}

void mac_drain_client_sends(event_loop *loop, void *) {
    sendq *sq = sendq_of_loop(loop);
    if (!sq) return;
    settle_distress_refusal(loop, sq);
    drain_client_send_queue(loop, sq);
    mac_facts facts;
    mac_input input;
    if (!sendq_offer_take(sq, &facts, &input)) return;
    mac_route(loop, &facts, &input);
    sendq_offer_settle(loop, sq);
}

void mac_handle_burst_done(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    sendq *sq = sendq_of_loop(loop);
    sendq_burst_settle(sq);
    emergency_on_tx_complete(loop, platform_time_ms());
    air_burst_result r = sendq_burst_done(loop, sq, msg->arg);
    // An own airing is announce activity: it anchors the announce gate.
    if (r.aired) announce_gate_note_activity(air_announce_gate(loop), platform_time_ms());
    if (r.end_of_air) {
        mac_input in{};
        in.time_ms = r.now_ms;
        mac_route(loop, &r.end_tick, &in);
    }
    // The held mail a whole airing settles, then the net seat's end of a burst.
    if (r.exchange_aired) mail_held_aired_whole(nets_of(loop), r.corr_id);
    ncv_on_tx_complete(nets_of(loop), r.aired, platform_time_ms());
    rx_sessions_hold_note(loop);
}

void mac_send_handlers_set(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_CLIENT_SEND, on ? mac_handle_client_send : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_BURST_DONE, on ? mac_handle_burst_done : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_RELAY_REQUEST, on ? handle_relay_request : nullptr, nullptr);
    event_loop_set_gatekeeper(loop, on ? mac_drain_client_sends : nullptr, nullptr);
}

void mac_handlers_install(event_loop *loop) {
    event_loop_set_handler(loop, LOOP_MSG_FRAME_DECODED, mac_handle_frame_decoded, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_FRAME_UNDECODED, mac_handle_frame_undecoded, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_DETECT_NO_DECODE, mac_handle_detect_no_decode, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_TIMER_TICK, handle_timer_tick, nullptr);
}
