// The own all clear: start, passes and their spacing.
#include "daemon/emergency/el_sos_clear.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/tx/transmitter.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// The all clear's state and the hold the parts below the channel read change together.
void set_active(event_loop *loop, sos_clear &c, bool on) {
    // Starts, ends and revivals in this file go through here; setting c.active alone would leave
    // the hold out of step with the flag.
    c.active = on;
    air_distress_set_all_clear_hold(loop, on);
}

constexpr uint32_t k_hf_passes = 3, k_fm_passes = 8;
// Seven gaps of at most 9.5 s come to 66.5 s, so the rest of the 180 s is left for airtime and for
// waits on a busy channel.
constexpr uint64_t k_fm_cap_ms = 180000, k_fm_gap_ms = 5000;
constexpr uint32_t k_fm_jitter_ms = 4500, k_jitter_ms = 15000;
constexpr uint64_t k_after_own_ms = 15000;

uint32_t draw(event_loop *loop, uint32_t n) { return sos_draw(loop, n); }

void log_ended(const sos_clear &c, const char *reason) {
    const log_kv kv[] = {log_kv_u32("seq", c.seq), log_kv_str("reason", reason)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_all_clear_ended", kv, std::size(kv));
}

void publish_pass(event_loop *loop, const sos_clear &c, uint32_t n, uint32_t of) {
    char json[256];
    std::snprintf(json, sizeof json,
                  "{\"type\":\"all_clear_pass\",\"call_kind\":\"%s\",\"incident_seq\":%u,\"crc16\":%u,\"pass_n\":%u,"
                  "\"pass_of\":%u}",
                  emergency_call_kind_name(c.call_kind), unsigned(c.seq), unsigned(c.crc16), n, of);
    event_loop_publish(loop, "emergency", json);
}

// Counts a pass when the transmitter accepts it, not when it has been sent; sos_clear_refused
// takes the count back if the request is turned down later.
void submit_pass(event_loop *loop, sos_clear &c, uint64_t now) {
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t) return;
    const tx_single_block block{
        .lane = RX_LANE_EMERGENCY, .priority = TX_PRIORITY_EMERGENCY, .bytes = c.frame, .byte_count = 11};
    const tx_submit_request req{
        .kind = TX_SUBMIT_SINGLE, .single = &block, .at_ms = 0, .kind_tag = int32_t(1 + TX_KIND_EMERG_OWN)};
    // A failed submit changes neither the pass count nor next_ms, so the pass stays due and a
    // later tick tries it again.
    if (transmitter_submit(t, &req) != 0) {
        const log_kv kv[] = {log_kv_u32("seq", c.seq)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_all_clear_pass_failed", kv, std::size(kv));
        return;
    }
    // This number ties the pass to later events: completion, refusal and withdrawal are matched
    // against it.
    c.tx_seq = transmitter_last_submit_seq(t);
    uint32_t n, of;
    if (c.fm) {
        c.fm_pending = true;
        n = ++c.fm_pass;
        of = k_fm_passes;
    } else {
        n = ++c.passes;
        of = k_hf_passes;
        // The HF schedule ends as soon as its third pass is accepted. tx_seq is kept, so a refusal
        // of that pass can still switch the all clear on again.
        if (c.passes >= k_hf_passes)
            set_active(loop, c, false);
        else
            c.next_ms = now + sos_repeat_min_ms() + draw(loop, k_jitter_ms);
    }
    const log_kv kv[] = {log_kv_u32("seq", c.seq), log_kv_u32("crc16", c.crc16),
                         log_kv_str("drill", emergency_call_kind_drill(c.call_kind)), log_kv_u32("pass", n),
                         log_kv_u32("of", of)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_all_clear_pass", kv, std::size(kv));
    publish_pass(loop, c, n, of);
    // The end of an FZevra run is logged by fm_unkey instead, once the eighth pass has gone.
    if (!c.fm && !c.active) log_ended(c, "three_passes");
}

bool held(event_loop *loop) {
    return event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop) || air_inhibited(loop);
}

// A FZevra pass has gone: the gap to the next, or the end after the eighth.
void fm_unkey(event_loop *loop, sos_clear &c, uint64_t now) {
    // Clearing the flag first makes the end of a pass count once, whether the tick or the
    // completion note sees it first.
    c.fm_pending = false;
    if (c.fm_pass >= k_fm_passes) {
        set_active(loop, c, false);
        return log_ended(c, "eight_passes");
    }
    c.next_ms = now + k_fm_gap_ms + draw(loop, k_fm_jitter_ms);
}

}  // namespace

// Only posts the request. The handler tests own.known again, since the incident may have changed
// by the time the message is taken.
int sos_clear_send(event_loop *loop) {
    el_emergency *e = loop ? emergency_of(loop) : nullptr;
    if (!e || !e->own.known) return -1;
    const loop_message m{LOOP_MSG_EMERGENCY_ALL_CLEAR, nullptr, 0, platform_time_ms()};
    return event_loop_post(loop, &m);
}

// Builds the burst before it touches any state, so a failed build leaves the armed call and the
// previous all clear's record as they were. Only then are the call disarmed, the hold set and the
// first pass tried.
void handle_emergency_allclear(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    sos_clear &c = e->clear;
    if (!e->own.known || c.active) {
        const log_kv kv[] = {log_kv_str("reason", c.active ? "already_sending" : "no_own_incident")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_all_clear_noop", kv, std::size(kv));
        return;
    }
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    // The all clear keeps room for a single 11-byte frame, so a burst of any other length is
    // refused.
    if (emergency_build_clear_burst(e->own.seq, e->own.crc16, e->own.call_kind, f, sizeof f, &n) < 0 || n != 1) {
        const log_kv kv[] = {log_kv_u32("seq", e->own.seq)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_all_clear_build_failed", kv, std::size(kv));
        return;
    }
    // Also zeroes tx_seq, so a late refusal of an earlier all clear's pass no longer matches and
    // cannot disturb this run.
    c = sos_clear{};
    std::memcpy(c.frame, f, sizeof c.frame);
    c.seq = e->own.seq;
    c.crc16 = e->own.crc16;
    c.call_kind = e->own.call_kind;
    // The seq, CRC and kind were copied into c above, so the passes do not depend on e->own after
    // the call is disarmed.
    if (e->beacon.armed) sos_beacon_dearm(loop, SOS_STOP_CANCELED, "all clear being sent");
    const uint64_t now = platform_time_ms();
    set_active(loop, c, true);
    tune_run_on_emergency(calibration_of(loop), "all_clear");  // a running tune ends for the all-clear
    emergency_publish_on_air(loop);
    // Due at once: if a hold blocks the first pass below, the tick sends it when the hold lifts.
    c.next_ms = now;
    c.started_ms = now;
    c.fm = el_on_fzevra();
    const log_kv kv[] = {log_kv_u32("seq", c.seq), log_kv_u32("crc16", c.crc16),
                         log_kv_str("drill", emergency_call_kind_drill(c.call_kind))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_all_clear_started", kv, std::size(kv));
    // The first pass goes at once unless the sound device is gone or an inhibit holds.
    if (!held(loop)) {
        submit_pass(loop, c, now);
        // submit_pass sets no next time for FZevra. This is a provisional one; fm_unkey replaces
        // it with the real gap, measured from the end of the pass. After a failed submit it delays
        // the next try by 5 s.
        if (c.fm) c.next_ms = now + k_fm_gap_ms;
    }
}

void sos_clear_tick(event_loop *loop, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e || !e->clear.active || !event_loop_get_transmitter(loop) || held(loop)) return;
    sos_clear &c = e->clear;
    transmitter *t = event_loop_get_transmitter(loop);
    if (c.fm) {
        // Tested before fm_pending, so a pass stuck in the transmitter cannot keep the all clear
        // active past the cap.
        if (now - c.started_ms >= k_fm_cap_ms) {
            set_active(loop, c, false);
            const log_kv kv[] = {log_kv_u32("seq", c.seq), log_kv_u32("passes", c.fm_pass),
                                 log_kv_u64("ran_ms", now - c.started_ms),
                                 log_kv_str("why", "it had not finished by the cap, so it stops and our routine "
                                                   "traffic may go")};
            log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_all_clear_capped", kv, std::size(kv));
            return log_ended(c, "cap");
        }
        // An idle transmitter is taken to mean the pass has gone, which moves the schedule on even
        // if no completion note has ended it.
        if (c.fm_pending) {
            if (transmitter_tx_pending(t)) return;
            return fm_unkey(loop, c, now);
        }
        // The first pass goes at once; later ones wait for a quiet channel.
        if (now >= c.next_ms && (c.fm_pass == 0 || !emerg_fm_emerg_gate_hold(loop, &c.fm_gate, now, "clear")))
            submit_pass(loop, c, now);
        return;
    }
    // On HF any burst of the station counts as busy. The first idle tick after it moves next_ms to
    // at least 15 s plus a draw from now, and never earlier: with a draw of 6 s, a pass due in 4 s
    // moves to 21 s, while one due in 60 s stays.
    if (transmitter_tx_pending(t)) {
        c.busy_seen = true;
        return;
    }
    if (c.busy_seen) {
        c.busy_seen = false;
        const uint64_t floor = now + k_after_own_ms + draw(loop, k_jitter_ms);
        if (c.next_ms < floor) c.next_ms = floor;
    }
    if (now >= c.next_ms) submit_pass(loop, c, now);
}

void sos_clear_note_tx_complete(event_loop *loop, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e || !e->clear.active) return;
    sos_clear &c = e->clear;
    if (!c.fm) {
        const uint64_t floor = now + k_after_own_ms + draw(loop, k_jitter_ms);
        if (c.next_ms < floor) c.next_ms = floor;
        // The floor has just been applied here; leaving the flag set would make the next tick draw
        // a second one.
        c.busy_seen = false;
        return;
    }
    transmitter *t = event_loop_get_transmitter(loop);
    // A completed number at or above tx_seq means our pass has left the queue. With no pass
    // pending the burst was another one, and the next pass is only kept 5 s clear of it.
    if (c.fm_pending && t && c.tx_seq && transmitter_completed_seq(t) >= c.tx_seq)
        fm_unkey(loop, c, now);
    else if (!c.fm_pending && c.next_ms < now + k_fm_gap_ms)
        c.next_ms = now + k_fm_gap_ms;
}

bool sos_clear_active(event_loop *loop) {
    el_emergency *e = emergency_of(loop);
    return e && e->clear.active;
}

void sos_clear_end_by_new_call(event_loop *loop) {
    el_emergency *e = emergency_of(loop);
    if (!e || !e->clear.active) return;
    if (e->clear.tx_seq && event_loop_get_transmitter(loop))
        transmitter_withdraw(event_loop_get_transmitter(loop), e->clear.tx_seq);
    // With tx_seq at zero, a late refusal of the withdrawn pass cannot restart this all clear
    // through sos_clear_refused.
    e->clear.tx_seq = 0;
    e->clear.fm_gate = fm_gate_hold{};
    set_active(loop, e->clear, false);
    log_ended(e->clear, "new_declaration");
}

// Undoes the count of the last pass and makes it due at retry_ms. If the third HF pass is refused,
// passes goes from 3 back to 2 and the tick submits the third again.
bool sos_clear_refused(event_loop *loop, uint64_t tx_seq, uint64_t retry_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e || tx_seq == 0 || tx_seq != e->clear.tx_seq) return false;
    sos_clear &c = e->clear;
    // Forgotten at once, so a second report of the same refusal does not take off another pass.
    c.tx_seq = 0;
    if (c.fm) {
        if (c.fm_pass > 0) c.fm_pass--;
        c.fm_pending = false;
    } else if (c.passes > 0) {
        c.passes--;
    }
    // Needed because the third HF pass had already cleared the flag when it was submitted.
    set_active(loop, c, true);
    c.busy_seen = false;
    c.next_ms = retry_ms;
    const log_kv kv[] = {log_kv_u32("seq", c.seq), log_kv_str("what", "all_clear")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_pass_refused_kept", kv, std::size(kv));
    return true;
}
