#include "daemon/air/beacons.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iterator>

#include "daemon/air/distress_holds.h"
#include "daemon/air/air_record.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/reply_holds.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/tx/transmitter.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/rx_route_state.h"

namespace {

constexpr uint64_t k_idle_check_ms = 60000;
constexpr uint64_t k_idle_traffic_ms = 600000;
constexpr uint32_t k_recent_window_min_s = 1800;
constexpr uint32_t k_release_unit_ms = 450;
constexpr uint32_t k_release_guard_ms = 150;
constexpr int32_t k_reactive_max_responses = 3;
constexpr uint64_t k_soon_quiet_ms = 60000;  // one presence brought forward per minute at most
// The relay's own: a request turned away for want of its addressee, then that addressee heard,
// each owe a presence within seconds of the other, whatever the minute's quiet of the rest.
constexpr uint64_t k_relay_soon_quiet_ms = 15000;
// A presence owed again waits this long for the rest of the presence's burst: more than the 1.36 s
// from one frame of a burst to the next.
constexpr uint64_t k_again_settle_ms = 1500;
constexpr uint32_t k_soon_base_ms = 2000;     // leaves the air to an answer the other may be waiting for
constexpr uint32_t k_soon_unit_ms = 750;
constexpr uint32_t k_soon_slots = 8;
constexpr uint64_t k_free_owed_ms = 600000;  // a presence owed to a station told "not now"
constexpr uint32_t k_first_beacon_span_ms = 16000;  // the first beacon's drawn delay stays below it
constexpr uint64_t k_soon_redraw_ms = 16000;  // the span a held presence brought forward is redrawn over
// A presence brought forward for a station whose transmission goes on waits out the transmission,
// then the answer it may await (over within 2 s of its end), and goes before its earliest retry
// (5 s after its end): in one of four slots of 500 ms from 2 s after its last frame.
constexpr uint64_t k_gap_after_ms = 2000;
constexpr uint32_t k_gap_unit_ms = 500;
constexpr uint32_t k_gap_slots = 4;
// Air heard this soon after the station's last frame is that transmission's own tail.
constexpr uint64_t k_gap_tail_ms = 1500;
constexpr uint64_t k_gap_follow_ms = 30000;  // a transmission followed longer is left to the holds
// A presence on the air from its admission: the tick to key-up, 60 ms settle, 660 ms of frame,
// 40 ms tail; and the time a station keying after another's start may not yet sense it.
constexpr uint64_t k_presence_air_ms = 800;
constexpr uint64_t k_sense_blind_ms = 200;
constexpr uint64_t k_announce_frame_ms = 710;  // an announce frame's start to its decode

bool presence_forward(event_loop *loop, uint64_t now, const char *why, const char *callsign);

const char *drill_name(uint8_t drill) {
    static const char *const names[] = {"unset", "false", "true", "conflict"};
    return drill < std::size(names) ? names[drill] : "unset";
}

bool sos_blocks(event_loop *loop) { return air_distress_sos_armed(loop) || (el_on_fzevra() && air_distress_all_clear_hold(loop)); }

// The overheard-exchange listen time or the chain-listen hold: "chain_listen" while both run.
const char *listen_reason(event_loop *loop, uint64_t now) {
    if (now < air_chain_listen_release(loop)) return "chain_listen";
    return now < air_overhear_listen_until(loop) ? "listen_hold" : nullptr;
}

// Our own exchange is under way (on the air, awaiting its reply or parked for a retry): its
// frames name this station already.
bool own_exchange_on(event_loop *loop) {
    const uint32_t mac = event_loop_mac_state(loop);
    if (mac == MAC_STATE_TX_TRANSMISSION || mac == MAC_STATE_WAIT_REPLY) return true;
    const tx_outstanding *o = air_outstanding(loop);
    return o && o->active;
}

// Remembers a hold seen now (the emergency's own guards are not holds of the channel).
void record_hold(event_loop *loop, const char *reason, uint64_t now) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    b.block_reason = reason;
    if (std::strcmp(reason, "no_transmitter") == 0 || std::strcmp(reason, "mac_busy") == 0 ||
        std::strcmp(reason, "own_tx") == 0 || std::strcmp(reason, "sos_return_guard") == 0 ||
        std::strcmp(reason, "sos_all_clear_hold") == 0)
        return;
    b.hold_seen_ms = now;
    b.last_hold_reason = reason;
}

// A recorded hold has ended: the announce gate may draw a fresh slot from its end.
void hold_over(event_loop *loop, uint64_t now) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (b.hold_seen_ms == 0) return;
    const uint64_t seen = b.hold_seen_ms;
    b.hold_seen_ms = 0;
    if (!announce_gate_hold_ended(&air_record_of(loop)->gate, seen, now)) return;
    const uint64_t until = announce_gate_holdoff_until(&air_record_of(loop)->gate);
    log_kv kv[] = {log_kv_u64("slot_in_ms", until > now ? until - now : 0),
                   log_kv_str("why", b.last_hold_reason ? b.last_hold_reason : "?")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_hold_release_draw", kv, std::size(kv));
}

void end_emerg_hold(event_loop *loop, uint64_t now) {
    air_emerg_hold_state &h = air_record_of(loop)->beacons.emerg;
    log_kv kv[] = {log_kv_u32("seq", h.seq), log_kv_str("drill", drill_name(h.drill)),
                   log_kv_u64("held_ms", now > h.start_ms ? now - h.start_ms : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "emerg_rx_hold_end", kv, std::size(kv));
    h.last_end_ms = h.until_ms;
    h.until_ms = 0;
}

void set_emerg_hold(event_loop *loop, uint32_t seq, uint8_t drill, uint32_t idx, uint32_t count, uint64_t for_ms,
                    uint64_t now) {
    air_emerg_hold_state &h = air_record_of(loop)->beacons.emerg;
    const uint64_t until = now + for_ms;
    if (h.until_ms != 0 && now < h.until_ms) {
        if (until > h.until_ms) {
            h.until_ms = until;
            h.seq = seq;
            h.drill = drill;
        }
        return;
    }
    if (h.until_ms != 0) end_emerg_hold(loop, now);
    h.until_ms = until;
    h.start_ms = now;
    h.seq = seq;
    h.drill = drill;
    log_kv kv[] = {log_kv_u32("seq", seq),   log_kv_str("drill", drill_name(drill)), log_kv_u32("idx", idx),
                   log_kv_u32("count", count), log_kv_u64("for_ms", for_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "emerg_rx_hold_set", kv, std::size(kv));
}

void idle_scale_check(event_loop *loop, uint64_t now) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    station_manager *sm = event_loop_get_station_manager(loop);
    beacon_convergence *conv = air_convergence(loop);
    if (!sm || !conv || now < b.idle_check_ms) return;
    b.idle_check_ms = now + k_idle_check_ms;
    const uint32_t window = convergence_recent_window_s(conv, k_recent_window_min_s);
    const int64_t wall_s = int64_t(platform_wall_ms() / 1000);
    const int heard = station_manager_heard_here_count(sm, wall_s - int64_t(window), nullptr);
    const uint64_t last = el_rx_route_of(loop)->last_traffic_frame_ms
                              ? el_rx_route_of(loop)->last_traffic_frame_ms
                              : conv->start_ms;
    const uint32_t scale = convergence_idle_scale_for(uint32_t(heard < 0 ? 0 : heard), now - last > k_idle_traffic_ms);
    const uint32_t was = conv->idle_scale;
    convergence_set_idle_scale(conv, scale, now);
    if (conv->idle_scale != was) {
        log_kv kv[] = {log_kv_i32("roster", heard), log_kv_u32("scale", conv->idle_scale)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_idle_scale", kv, std::size(kv));
    }
    const uint32_t life = convergence_heard_record_life_s(conv);
    if (life != station_manager_get_max_age(sm)) {
        station_manager_set_max_age(sm, life);
        log_kv kv[] = {log_kv_u32("scale", conv->idle_scale), log_kv_u32("life_s", life)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "heard_record_life", kv, std::size(kv));
    }
}

// The driver's reason: the first free announce lane decides; the channel checks run on it.
const char *driver_reason(event_loop *loop, uint64_t now) {
    if (air_announce_free_mask(loop, now, true) == 0) return "lane_hold";
    if (air_frame_sense(loop, now)) return "air_sense";
    if (air_fm_voice_hold(loop, now)) return "fm_voice_hold";
    if (air_emerg_rx_hold(loop, now)) return "sos_rx_hold";
    if (const char *listen = listen_reason(loop, now)) return listen;
    if (air_result_listen_hold(loop, now)) return "result_listen";
    if (air_answer_wait_hold(loop, now)) return "answer_wait";
    return nullptr;
}

// A presence brought forward for a station whose frames are still heard moves past them, into
// its slot in the quiet after the station's transmission; followed until it goes out, is
// replaced, we transmit, or the transmission has been followed for half a minute.
void presence_gap_follow(event_loop *loop, beacon_convergence *conv, uint64_t now) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (!b.gap_follow || b.gap_due_ms == 0) return;
    // Our own transmission since (an answer to that station, as a rule) starts an exchange of ours
    // that the quiet after the station's transmission no longer measures.
    if (!conv || conv->next_beacon_ms != b.gap_due_ms || now >= b.soon_ms + k_gap_follow_ms ||
        event_loop_tx_pending(loop)) {
        b.gap_follow = false;
        return;
    }
    const uint64_t at = b.gap_last_ms + k_gap_after_ms + b.gap_slot_ms;
    if (b.gap_last_ms == 0 || conv->next_beacon_ms == at || now >= at) return;
    convergence_redraw(conv, at);
    b.gap_due_ms = at;
    const log_kv kv[] = {log_kv_str("cs", b.fwd_for), log_kv_u64("after_last_ms", at - b.gap_last_ms),
                         log_kv_u64("in_ms", at - now)};
    log_write_kv(b.gap_logged ? LOG_DEBUG : LOG_INFO, LOG_CAT_MAC, "presence_soon_gap", kv, std::size(kv));
    b.gap_logged = true;
}

// That presence, held in the quiet after the station's transmission and redrawn to due, goes on
// following the station (while it still does: our own answer to it ends the following). A due on
// the station's next key (its reply wait over, when it keys at once: a retry, or a probe for an
// answer of ours it missed) is moved to the quiet after that key's frame; the station's next
// frames move it on as before. The due to take.
uint64_t presence_gap_redrawn(event_loop *loop, const beacon_convergence *conv, uint64_t due) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (!conv || !b.fwd_for[0] || b.gap_last_ms == 0 || conv->next_beacon_ms != b.gap_due_ms) return due;
    const uint64_t next_key = b.gap_last_ms + REPLY_WINDOW_MS;
    if (due + k_presence_air_ms > next_key && due < next_key + k_sense_blind_ms)
        due = next_key + k_announce_frame_ms + k_gap_after_ms + b.gap_slot_ms;
    b.gap_due_ms = due;
    return due;
}

// That presence, due in the quiet after the station's transmission, is not held by the announce
// gate's slot drawn from the same transmission: the gap slot already keeps it clear of the
// station and of the others who heard it. Air heard since the transmission's tail gates it again.
bool presence_gap_clear(event_loop *loop, const beacon_convergence *conv, uint64_t now) {
    const air_beacon_state &b = air_record_of(loop)->beacons;
    if (!conv || !b.gap_follow || b.gap_last_ms == 0 || conv->next_beacon_ms != b.gap_due_ms) return false;
    return now >= b.gap_due_ms && air_record_of(loop)->gate.activity_ms <= b.gap_last_ms + k_gap_tail_ms;
}

// The interval moved by up to a fifth either way (xorshift over the record's seed; loop thread).
uint32_t conv_jitter(void *user, uint32_t interval_ms) {
    const uint32_t x = slot_draw_xorshift(&air_record_of(static_cast<event_loop *>(user))->beacons.conv_jitter_seed);
    const uint32_t span = interval_ms / 5;
    if (span == 0) return interval_ms;
    const uint64_t low = uint64_t(interval_ms) - span;
    return uint32_t(low + x % (2 * uint64_t(span) + 1));
}

}  // namespace

void air_set_convergence(event_loop *loop, beacon_convergence *conv) {
    if (air_record *r = air_record_of(loop)) r->beacons.conv = conv;
}

void air_start_convergence(event_loop *loop, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    convergence_init(&r->beacons.conv_own, now_ms, conv_jitter, loop);
    // The first beacon waits a drawn 0 to 15,999 ms after the listening spell, from the same
    // draw as the later intervals: stations started together do not all key at one instant.
    const uint32_t x = slot_draw_xorshift(&r->beacons.conv_jitter_seed);
    convergence_set_first_beacon_delay(&r->beacons.conv_own, x % k_first_beacon_span_ms);
    r->beacons.conv = &r->beacons.conv_own;
}

beacon_convergence *air_convergence(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? r->beacons.conv : nullptr;
}

bool air_convergence_phase(event_loop *loop, uint32_t *phase_out) {
    const beacon_convergence *conv = air_convergence(loop);
    if (phase_out) *phase_out = conv ? conv->phase : 0;
    return conv != nullptr;
}

uint32_t air_recent_window_s(event_loop *loop, uint32_t min_s) {
    const beacon_convergence *conv = air_convergence(loop);
    return conv ? convergence_recent_window_s(conv, min_s) : min_s;
}

void air_note_peer_frame(event_loop *loop, uint64_t now_ms) {
    if (!loop) return;
    el_mac_note_peer_frame(loop, now_ms);
    beacon_convergence *conv = air_convergence(loop);
    if (conv && convergence_on_peer_frame(conv, now_ms)) {
        log_kv kv[] = {log_kv_str("via", "peer_frame")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_converged", kv, std::size(kv));
    }
}

// ---- reactive beacon ----

void mac_reactive_beacon_init(mac_reactive_beacon *rb) {
    if (!rb) return;
    *rb = mac_reactive_beacon{};
    rb->max_responses = k_reactive_max_responses;
}

bool mac_reactive_beacon_pending(const mac_reactive_beacon *rb) { return rb && rb->reason != 0; }

void mac_reactive_beacon_schedule(mac_reactive_beacon *rb, uint32_t reason, uint64_t base_ms, uint32_t hash) {
    if (!rb || reason == 0) return;
    if (rb->reason == reason && base_ms < rb->due_ms) return;
    rb->reason = reason;
    rb->responses = 0;
    rb->due_ms = base_ms + uint64_t(hash % 9) * 750 + 200;
    rb->lane = uint8_t((hash / 9) % 3);
    if (rb->max_responses == 0) rb->max_responses = k_reactive_max_responses;
}

void mac_reactive_beacon_peer_response_heard(mac_reactive_beacon *rb, uint32_t reason) {
    if (rb && rb->reason != 0 && rb->reason == reason && rb->responses >= 0) rb->responses++;
}

uint32_t mac_reactive_beacon_maybe_fire(mac_reactive_beacon *rb, uint64_t now_ms) {
    if (!rb || rb->reason == 0 || now_ms < rb->due_ms) return 0;
    const uint32_t reason = rb->reason;
    const bool enough = rb->responses >= 0 && rb->responses >= int32_t(rb->max_responses);
    rb->reason = 0;
    rb->responses = 0;
    return enough ? 0 : reason;
}

// ---- voluntary holds ----

void air_set_radio_tuner_hold(event_loop *loop, bool on) {
    if (air_record *r = air_record_of(loop)) r->beacons.radio_tuner_hold.store(on);
}

air_beacon_facts air_beacon_facts_of(event_loop *loop, uint64_t now_ms) {
    return air_beacon_facts{.radio_tune = air_record_of(loop)->beacons.radio_tuner_hold.load(),
                            .sos_all_clear = air_distress_all_clear_hold(loop),
                            .roll_hold = air_net_roll_hold(loop, now_ms)};
}

const char *air_beacon_hold_reason(event_loop *loop, uint64_t now, const air_beacon_facts &f) {
    if (!event_loop_get_transmitter(loop)) return "no_transmitter";
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return "mac_busy";
    if (event_loop_tx_pending(loop)) return "own_tx";
    if (f.radio_tune) return "radio_tune";
    if (air_distress_sos_armed(loop)) return "sos_return_guard";
    if (el_on_fzevra() && f.sos_all_clear) return "sos_all_clear_hold";
    if (air_emerg_rx_hold(loop, now)) return "sos_rx_hold";
    if (f.roll_hold) return "roll_hold";
    if (const char *listen = listen_reason(loop, now)) return listen;
    if (air_result_listen_hold(loop, now)) return "result_listen";
    if (air_answer_wait_hold(loop, now)) return "answer_wait";
    if (air_answer_owed(loop, now)) return "owed_answer";
    if (air_announce_free_mask(loop, now, true) == 0) return "lane_hold";
    if (air_frame_sense(loop, now)) return "air_sense";
    if (air_fm_voice_hold(loop, now)) return "fm_voice_hold";
    if (now < air_record_of(loop)->inhibit.release_ms) return "inhibit_release";
    return nullptr;
}

bool air_voluntary_beacon_clear(event_loop *loop, uint64_t now_ms) {
    if (!air_voluntary_beacon_clear_unslotted(loop, now_ms)) return false;
    if (announce_gate_tx_allowed(&air_record_of(loop)->gate, now_ms)) return true;
    air_record_of(loop)->beacons.block_reason = "announce_slot";
    return false;
}

bool air_voluntary_beacon_clear_unslotted(event_loop *loop, uint64_t now_ms) {
    if (!loop) return false;
    if (const char *reason = air_beacon_hold_reason(loop, now_ms, air_beacon_facts_of(loop, now_ms))) {
        record_hold(loop, reason, now_ms);
        return false;
    }
    air_record_of(loop)->beacons.block_reason = nullptr;
    hold_over(loop, now_ms);
    return true;
}

const char *air_beacon_block_reason(const event_loop *loop) { return loop ? air_record_of(loop)->beacons.block_reason : nullptr; }

bool air_voluntary_beacon_pick(event_loop *loop, uint64_t now_ms, int32_t *slot_out) {
    const int32_t lane = loop ? air_announce_pick_free_protocol(loop, now_ms) : -1;
    if (lane < 0) return false;
    if (slot_out) *slot_out = lane + 1;
    return true;
}

bool presence_redraw_admits(event_loop *loop, uint64_t now_ms, int due, const char *reason) {
    if (!loop) return false;
    beacon_convergence *conv = air_convergence(loop);
    const bool listening = !conv || conv->phase == CONV_LISTENING;
    const uint64_t old_due = conv ? conv->next_beacon_ms : 0;
    const int step = beacon_redraw_step(&air_record_of(loop)->beacon_redraw_rec, old_due, due == 1 && !listening, reason);
    if (step == BEACON_REDRAW_DRAW) {
        const uint32_t seed =
            slot_draw_seed(event_loop_callsign(loop), event_loop_member_salt(loop), slot_tag("prdw"));
        const uint64_t interval = air_record_of(loop)->beacons.soon_live ? k_soon_redraw_ms : convergence_interval_ms(conv);
        const uint64_t new_due = presence_gap_redrawn(
            loop, conv,
            beacon_redraw_take(&air_record_of(loop)->beacon_redraw_rec, &air_record_of(loop)->gate, seed, interval, now_ms));
        convergence_redraw(conv, new_due);
        const beacon_redraw &r = air_record_of(loop)->beacon_redraw_rec;
        log_kv kv[] = {log_kv_str("what", "presence"),
                       log_kv_u64("late_ms", now_ms > old_due ? now_ms - old_due : 0),
                       log_kv_u64("interval_ms", interval),
                       log_kv_hex("seed", r.seed),
                       log_kv_u32("anchor", r.anchor),
                       log_kv_u32("slots", r.slots),
                       log_kv_u64("due_in_ms", new_due - now_ms),
                       log_kv_str("waited_on", air_record_of(loop)->beacons.last_hold_reason ? air_record_of(loop)->beacons.last_hold_reason : "?")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_busy_redraw", kv, std::size(kv));
        return false;
    }
    return !(reason && *reason);
}

// ---- beacon driver ----

int beacon_driver_tick_at(event_loop *loop, uint64_t now) {
    if (!loop || sos_blocks(loop)) return CONV_DUE_NONE;
    beacon_convergence *conv = air_convergence(loop);
    // A presence brought forward lands after the frame that asked for it has been handled in
    // full (hearing a first peer draws the converged interval afterwards).
    if (air_beacon_state &b = air_record_of(loop)->beacons; b.soon_at != 0) {
        if (conv && conv->next_beacon_ms > b.soon_at && !own_exchange_on(loop)) {
            convergence_redraw(conv, b.soon_at);
            b.gap_due_ms = b.soon_at;
        } else {
            b.soon_live = false;
            b.gap_follow = false;
        }
        b.soon_at = 0;
    }
    presence_gap_follow(loop, conv, now);
    if (air_beacon_state &b = air_record_of(loop)->beacons; b.again_for[0] && now >= b.again_at) {
        const uint64_t started = b.soon_ms;
        char callsign[16];
        text_copy(callsign, sizeof callsign, b.again_for);
        b.again_for[0] = '\0';
        if (presence_forward(loop, now, "second_heard", callsign)) b.soon_ms = started;
    }
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) {
        presence_redraw_admits(loop, now, convergence_due(conv, now), "mac_busy");
        return CONV_DUE_NONE;
    }
    // Free again after telling a station "not now": the presence comes forward at once, whatever
    // the minute's quiet (each is owed to one asker turned away), unless the next beacon is sooner.
    if (air_beacon_state &b = air_record_of(loop)->beacons; b.free_owed_to[0] && !own_exchange_on(loop)) {
        if (now < b.free_owed_until) presence_forward(loop, now, "free_after_not_now", b.free_owed_to);
        b.free_owed_to[0] = '\0';
        b.free_owed_until = 0;
    }
    idle_scale_check(loop, now);
    const char *reason = driver_reason(loop, now);
    if (!reason) {
        hold_over(loop, now);
        if (!announce_gate_tx_allowed(&air_record_of(loop)->gate, now) && !presence_gap_clear(loop, conv, now))
            reason = "announce_slot";
    } else {
        air_beacon_state &b = air_record_of(loop)->beacons;
        b.block_reason = reason;
        b.hold_seen_ms = now;
        b.last_hold_reason = reason;
    }
    const int due = convergence_due(conv, now);
    if (due == CONV_DUE_NONE || !presence_redraw_admits(loop, now, due, reason)) return CONV_DUE_NONE;
    if (air_beacon_state &b = air_record_of(loop)->beacons; b.fwd_for[0]) {
        text_copy(b.keyed_for, sizeof b.keyed_for, b.fwd_for);
        b.keyed_ms = now;
        b.fwd_for[0] = '\0';
        b.gap_follow = false;
    }
    return due;
}

void air_presence_owe_when_free(event_loop *loop, const char *asker, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r || !asker || !asker[0]) return;
    air_beacon_state &b = r->beacons;
    text_copy(b.free_owed_to, sizeof b.free_owed_to, asker);
    b.free_owed_until = now_ms + k_free_owed_ms;
}

bool air_presence_soon(event_loop *loop, uint64_t now, const char *why, const char *callsign) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (b.soon_ms != 0 && now < b.soon_ms + k_soon_quiet_ms) return false;
    if (!presence_forward(loop, now, why, callsign)) return false;
    text_copy(b.soon_for, sizeof b.soon_for, callsign ? callsign : "");
    return true;
}

bool air_presence_soon_heard_again(event_loop *loop, uint64_t now, const char *callsign) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    const bool owed = callsign && callsign[0] && b.soon_ms != 0 && now < b.soon_ms + k_soon_quiet_ms &&
                      strcasecmp(b.soon_for, callsign) == 0;
    if (!owed) return air_presence_soon(loop, now, "second_heard", callsign);
    text_copy(b.again_for, sizeof b.again_for, callsign);
    b.again_at = now + k_again_settle_ms;
    b.soon_for[0] = '\0';
    return true;
}

void air_presence_again_exchange_heard(event_loop *loop, const char *callsign) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (callsign && b.again_for[0] && strcasecmp(b.again_for, callsign) == 0) b.again_for[0] = '\0';
}

bool air_presence_met_transmission(event_loop *loop, const char *callsign, uint64_t now_ms, bool head) {
    air_record *r = air_record_of(loop);
    if (!r || !callsign || !r->beacons.keyed_for[0] || strcasecmp(r->beacons.keyed_for, callsign) != 0) return false;
    air_beacon_state &b = r->beacons;
    b.keyed_for[0] = '\0';  // judged on its next transmission, once
    const uint64_t before = (head ? 1 : 2) * k_announce_frame_ms;
    const uint64_t began = now_ms > before ? now_ms - before : 0;
    if (began >= b.keyed_ms + k_presence_air_ms + k_sense_blind_ms) return false;
    const log_kv kv[] = {log_kv_str("cs", callsign), log_kv_i64("began_after_ms", int64_t(began) - int64_t(b.keyed_ms))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "presence_soon_met_transmission", kv, std::size(kv));
    const uint64_t started = b.soon_ms;
    if (!presence_forward(loop, now_ms, "met_transmission", callsign)) return false;
    b.soon_ms = started;  // the minute's quiet runs on from its start
    return true;
}

void air_presence_first_heard(event_loop *loop, const char *callsign, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    text_copy(r->beacons.first_tx_for, sizeof r->beacons.first_tx_for, callsign ? callsign : "");
    r->beacons.first_tx_last_ms = now_ms;
}

bool air_presence_second_transmission(event_loop *loop, const char *callsign, uint64_t now_ms, bool named) {
    air_record *r = air_record_of(loop);
    if (!r || !callsign || !r->beacons.first_tx_for[0] || strcasecmp(r->beacons.first_tx_for, callsign) != 0) return false;
    air_beacon_state &b = r->beacons;
    const bool next = named || now_ms < b.first_tx_last_ms || now_ms - b.first_tx_last_ms > SB_TRANSMISSION_GAP_MS;
    b.first_tx_last_ms = now_ms;
    if (next) b.first_tx_for[0] = '\0';
    return next;
}

void air_presence_sender_heard(event_loop *loop, const char *callsign, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r || !callsign || !r->beacons.gap_follow || strcasecmp(r->beacons.fwd_for, callsign) != 0) return;
    if (now_ms > r->beacons.soon_ms) r->beacons.gap_last_ms = now_ms;
}

bool air_presence_soon_for_relay(event_loop *loop, uint64_t now, const char *why, const char *callsign) {
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (b.relay_soon_ms != 0 && now < b.relay_soon_ms + k_relay_soon_quiet_ms) return false;
    const uint64_t others = b.soon_ms;
    if (!presence_forward(loop, now, why, callsign)) return false;
    b.relay_soon_ms = now;
    b.soon_ms = others;  // the others' minute runs on from their own
    return true;
}

namespace {

// Brings the presence forward to a slot drawn 2 to 8 s from now (the minute's quiet is the
// caller's); false when the next beacon is sooner, our own exchange is on, or we only listen.
bool presence_forward(event_loop *loop, uint64_t now, const char *why, const char *callsign) {
    beacon_convergence *conv = air_convergence(loop);
    if (!conv || event_loop_listen_only(loop)) return false;
    air_beacon_state &b = air_record_of(loop)->beacons;
    if (own_exchange_on(loop)) return false;
    const uint32_t entropy = slot_draw_seed(callsign ? callsign : "", 0, slot_tag("psoo")) ^ uint32_t(now);
    const uint64_t at =
        now + k_soon_base_ms + air_slot_draw(loop, entropy, slot_tag("psoo"), k_soon_unit_ms, 0, k_soon_slots,
                                            SLOT_DRAW_EVEN);
    if (conv->next_beacon_ms != 0 && conv->next_beacon_ms <= at) return false;
    b.soon_ms = now;
    b.soon_at = at;
    b.soon_live = true;
    text_copy(b.fwd_for, sizeof b.fwd_for, callsign ? callsign : "");
    b.gap_follow = b.fwd_for[0] != '\0';
    b.gap_last_ms = b.gap_due_ms = 0;
    b.gap_slot_ms = slot_draw_mix(entropy ^ slot_tag("pgap")) % k_gap_slots * k_gap_unit_ms;
    b.gap_logged = false;
    const log_kv kv[] = {log_kv_str("why", why ? why : ""), log_kv_str("cs", callsign ? callsign : ""),
                         log_kv_u64("in_ms", at - now)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "presence_soon", kv, std::size(kv));
    return true;
}

}  // namespace

// ---- one-shot beacons ----

int air_send_beacon_oneshot(event_loop *loop, const tx_beacon *beacon, const char *label) {
    if (!loop || !beacon) return -1;
    auto *copy = static_cast<air_beacon_oneshot_msg *>(std::calloc(1, sizeof(air_beacon_oneshot_msg)));
    if (!copy) return -1;
    copy->beacon = *beacon;
    text_copy(copy->label, sizeof copy->label, label && *label ? label : "beacon", AIR_BEACON_LABEL_CHARS);
    loop_message msg{LOOP_MSG_BEACON_ONESHOT, copy, sizeof *copy, platform_time_ms()};
    if (event_loop_post(loop, &msg) != 0) {
        std::free(copy);
        return -1;
    }
    return 0;
}

void air_beacon_oneshot_store(event_loop *loop, const tx_beacon *beacon, const char *label) {
    if (!loop || !beacon) return;
    air_beacon_oneshot &shot = air_record_of(loop)->beacons.oneshot;
    if (shot.pending) {
        log_kv kv[] = {log_kv_str("what", shot.label)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "beacon_oneshot_superseded", kv, std::size(kv));
    }
    shot.beacon = *beacon;
    text_copy(shot.label, sizeof shot.label, label && *label ? label : "beacon", AIR_BEACON_LABEL_CHARS);
    shot.pending = true;
}

void handle_beacon_oneshot(event_loop *loop, loop_message *msg, void *) {
    if (msg->payload && msg->arg >= sizeof(air_beacon_oneshot_msg)) {
        auto *m = static_cast<air_beacon_oneshot_msg *>(msg->payload);
        m->label[AIR_BEACON_LABEL_CHARS] = '\0';
        air_beacon_oneshot_store(loop, &m->beacon, m->label);
    }
    loop_message_free_payload(msg);
}

// The operator's beacon-now: out of the cold-start listen window, and one presence beacon armed
// for the first moment the air allows.
void handle_beacon_now(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    const uint64_t now = platform_time_ms();
    beacon_convergence *conv = air_convergence(loop);
    const char *from = convergence_phase_name(conv ? conv->phase : CONV_LISTENING);
    convergence_on_beacon_now(conv, now);
    const char *to = convergence_phase_name(conv ? conv->phase : CONV_LISTENING);
    const tx_sender sender{.callsign = event_loop_callsign(loop),
                           .token = air_tx_grid(loop),
                           .operator_present = uint8_t(el_mac_operator_present(loop) ? 1 : 0)};
    tx_beacon beacon{};
    if (tx_transmission_build_presence_beacon(&beacon, &sender, 0) != TX_BUILD_OK) {
        log_kv kv[] = {log_kv_str("cs", event_loop_callsign(loop))};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "beacon_now_build_failed", kv, std::size(kv));
        return;
    }
    air_beacon_oneshot_store(loop, &beacon, "beacon_now");
    log_kv kv[] = {log_kv_str("from", from), log_kv_str("to", to)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_now_armed", kv, std::size(kv));
}

void beacon_oneshot_tick(event_loop *loop, uint64_t now) {
    if (!loop) return;
    air_beacon_oneshot &shot = air_record_of(loop)->beacons.oneshot;
    if (!shot.pending || event_loop_audio_gone(loop) || air_inhibited(loop) || air_inhibit_soft(loop)) return;
    const bool now_button = std::strcmp(shot.label, "beacon_now") == 0;
    if (!(now_button ? air_voluntary_beacon_clear_unslotted(loop, now) : air_voluntary_beacon_clear(loop, now)))
        return;
    if (event_loop_listen_only(loop) || !callsign_is_valid(event_loop_callsign(loop)) ||
        callsign_is_placeholder(event_loop_callsign(loop))) {
        log_kv kv[] = {log_kv_str("what", shot.label)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "beacon_oneshot_dropped", kv, std::size(kv));
        shot.pending = false;
        return;
    }
    const int32_t lane = air_announce_pick_free_protocol(loop, now);
    if (lane < 0) return;
    int rc = -1;
    if (event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).submit) {
        const tx_submit_request req{.kind = TX_SUBMIT_BEACON,
                                    .channel = lane + 1,
                                    .beacon = &shot.beacon,
                                    .kind_tag = TX_KIND_ONESHOT + 1};
        rc = el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req);
    }
    if (rc != 0) {
        log_kv kv[] = {log_kv_str("what", shot.label)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "beacon_oneshot_submit_busy", kv, std::size(kv));
        return;
    }
    shot.pending = false;
    air_record_of(loop)->inhibit.release_presence_armed = false;
    if (beacon_convergence *conv = air_convergence(loop)) convergence_on_own_keydown(conv, now);
    log_kv kv[] = {log_kv_str("what", shot.label), log_kv_str("ch", air_slot_name(lane + 1))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_beacon_oneshot", kv, std::size(kv));
    if (now_button) {
        log_kv nkv[] = {log_kv_str("ch", air_slot_name(lane + 1))};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_now_sent", nkv, std::size(nkv));
    }
}

// ---- emergency receive hold ----

void air_emerg_rx_hold_note(event_loop *loop, uint32_t seq, uint8_t drill, uint32_t index, uint32_t count,
                           uint64_t now_ms) {
    if (!loop || index >= count) return;
    const uint64_t for_ms = uint64_t(count - index - 1) * AIR_DISTRESS_FRAME_MS;
    if (for_ms == 0) return;
    set_emerg_hold(loop, seq, drill, index, count, for_ms, now_ms);
}

void air_emerg_rx_hold_note_fm(event_loop *loop, uint32_t seq, uint8_t drill, uint32_t frames, uint64_t hold_ms,
                              uint64_t now_ms) {
    if (!loop || frames < 1 || hold_ms == 0) return;
    set_emerg_hold(loop, seq, drill, frames - 1, frames, hold_ms, now_ms);
}

bool air_emerg_rx_hold(event_loop *loop, uint64_t now_ms) {
    if (!loop) return false;
    air_emerg_hold_state &h = air_record_of(loop)->beacons.emerg;
    if (h.until_ms == 0) return false;
    if (now_ms < h.until_ms) return true;
    end_emerg_hold(loop, now_ms);
    return false;
}

bool air_emerg_rx_hold_drawn(event_loop *loop, uint64_t now_ms, el_hold_draw *draw, const char *what) {
    if (!loop || !draw) return false;
    if (air_emerg_rx_hold(loop, now_ms)) {
        draw->needs_draw = true;
        draw->release_ms = 0;
        return true;
    }
    if (draw->needs_draw) {
        draw->needs_draw = false;
        const uint32_t d = air_slot_draw(loop, uint32_t(now_ms), slot_tag("rels"), k_release_unit_ms, 0,
                                        air_release_slots(loop), SLOT_DRAW_EVEN);
        draw->release_ms = now_ms + d + k_release_guard_ms;
        log_kv kv[] = {log_kv_str("what", what ? what : ""), log_kv_u64("hold_ms", d + k_release_guard_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "emerg_rx_hold_release_draw", kv, std::size(kv));
    }
    return now_ms < draw->release_ms;
}

bool air_emerg_rx_hold_slot(event_loop *loop, uint64_t now_ms, uint64_t slot_ms) {
    if (!loop) return false;
    air_emerg_hold_state &h = air_record_of(loop)->beacons.emerg;
    if (h.until_ms == 0) return slot_ms < h.last_end_ms;
    if (air_emerg_rx_hold(loop, now_ms)) return true;
    return slot_ms < h.last_end_ms;
}

mac_reactive_beacon *air_reactive_beacon(event_loop *loop) { return loop ? &air_record_of(loop)->beacons.reactive : nullptr; }
