/*
 * Drives the operator's tune, key test, rig-tuner run and self test on the event loop. Posters
 * turn a press into a loop message; the handlers and tune_run_tick gather the conditions, build a
 * tune_sm_event and pass it to step_run, which steps the state machine and submits or stops
 * through carry_out. A submitted run is followed by its sequence number, taken from the
 * transmitter or, for a rig-tuner run, from the rig thread. Readers outside this path use the
 * atomics hold_now and radio_tune_now, or the status that tune_run_publish copies under a mutex
 * for tune_run_status.
 */
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/send_holds.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/relay_route_ask.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/mac_words.h"
#include "daemon/nets/net_view.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_tune.h"
#include "daemon/nets/nets.h"

namespace {

// Longer than the 15 s given to a rig-tuner run, so the rig thread can finish on its own before
// follow_submitted gives up on it.
constexpr uint64_t k_rig_tune_give_up_ms = 20000;
constexpr int32_t k_rig_tune_secs = 15;
constexpr int32_t k_key_test_ms = 1000;

void log_tx(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

bool active(const tune_part &t) { return t.sm.state != TUNE_OFF; }

bool rig_tuner_submitted(const tune_part &t) { return t.rig_tuner && t.sm.state == TUNE_SUBMITTED; }

uint64_t last_submit_seq(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    // The transmitter may be absent and an operation may be null, so both are tested; 0 then
    // stands for no request. completed_seq and tune_keyed_seq follow the same rule.
    return event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).last_submit_seq
               ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
               : 0;
}

uint64_t completed_seq(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    return event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).completed_seq
               ? el_transmitter_ops_of(loop).completed_seq(event_loop_get_transmitter(loop))
               : 0;
}

int submit(calibration_parts *c, const tx_submit_request &req) {
    event_loop *loop = calibration_loop(c);
    return event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).submit
               ? el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req)
               : -1;
}

uint64_t tune_keyed_seq(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    return event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).tune_keyed_seq
               ? el_transmitter_ops_of(loop).tune_keyed_seq(event_loop_get_transmitter(loop))
               : 0;
}

// carry_out passes carrier as true when it withdraws a request and false when it stops a run.
void tune_stop(calibration_parts *c, uint64_t seq, bool carrier) {
    event_loop *loop = calibration_loop(c);
    if (event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).tune_stop)
        el_transmitter_ops_of(loop).tune_stop(event_loop_get_transmitter(loop), seq, carrier);
}

void tell_radio_tune_hold(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    const bool on = rig_tuner_submitted(t);
    // exchange gives the value before, so the air side and the transmitter are told on a change
    // and not each time, though this runs after each step and each tick.
    if (t.radio_tune_now.exchange(on) == on) return;
    air_set_radio_tuner_hold(loop, on);
    if (event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).set_radio_tune_hold)
        el_transmitter_ops_of(loop).set_radio_tune_hold(event_loop_get_transmitter(loop), on);
}

int32_t meter_mode(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    const uint32_t caps = rig_thread_caps(event_loop_get_rig(loop));
    return tune_meter_mode((caps & RIG_CAP_ALC) != 0, (caps & RIG_CAP_PO) != 0,
                           rig_thread_key_check_ms(event_loop_get_rig(loop)));
}

// Percent of a meter reading: 0 at or below 0, 100 at or above 1.0, else rounded.
int32_t meter_pct(double v) {
    if (v <= 0.0) return 0;
    if (v >= 1.0) return 100;
    return int32_t(v * 100.0 + 0.5);
}

// The callers go on when the abort could not be posted: the 20 s limit in follow_submitted still
// ends the run.
bool rig_tune_abort(calibration_parts *c, uint64_t seq) {
    event_loop *loop = calibration_loop(c);
    if (event_loop_get_rig(loop) && rig_thread_post_control_abort(event_loop_get_rig(loop), seq) == 0)
        return true;
    const log_kv kv[] = {log_kv_u64("seq", seq)};
    log_tx(LOG_WARN, "rig_tune_abort_not_posted", kv, std::size(kv));
    return false;
}

// Submits the run by its kind; false when nothing was queued (logged).
bool submit_run(calibration_parts *c, int32_t lane, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    if (t.rig_tuner) {
        const uint64_t req = event_loop_get_rig(loop) ? rig_thread_post_control_tx(event_loop_get_rig(loop),
                                                                                   t.control, t.control_value)
                                                      : 0;
        if (req == 0) {
            const log_kv kv[] = {log_kv_str("control", t.control)};
            log_tx(LOG_WARN, "rig_tune_submit_failed", kv, std::size(kv));
            return false;
        }
        // This number comes from the rig thread's count, not the transmitter's, so it must be
        // compared with rig snapshots; t.rig_tuner tells which count t.seq belongs to.
        t.seq = req;
        t.rig_submit_ms = now;
        // Cleared on submission so that tune_run_publish does not work out the time left from an
        // earlier run.
        t.on_air_ms = 0;
        const log_kv kv[] = {log_kv_str("control", t.control), log_kv_i32("value", t.control_value),
                             log_kv_u64("seq", req)};
        log_tx(LOG_INFO, "rig_tune_submitted", kv, std::size(kv));
        return true;
    }
    const int32_t tag = TX_KIND_TUNE + 1;
    if (t.key_test) {
        const tx_submit_request req{.kind = TX_SUBMIT_KEY_TEST, .channel = lane, .ms = uint32_t(k_key_test_ms),
                                    .kind_tag = tag};
        if (submit(c, req) != 0) {
            const log_kv kv[] = {log_kv_str("ch", air_slot_name(lane))};
            log_tx(LOG_WARN, "key_test_submit_failed", kv, std::size(kv));
            return false;
        }
        // submit returns no number, so the last one is read straight afterwards; another
        // submission in between would make the run follow the wrong request.
        t.seq = last_submit_seq(c);
        t.on_air_ms = 0;
        const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_i32("ms", k_key_test_ms),
                             log_kv_str("ch", air_slot_name(lane))};
        log_tx(LOG_INFO, "key_test_submitted", kv, std::size(kv));
        return true;
    }
    const tx_sender sender{.callsign = event_loop_callsign(loop),
                           .token = air_tx_grid(loop),
                           .operator_present = uint8_t(el_mac_operator_present(loop) ? 1 : 0)};
    tx_beacon beacon{};
    // Starts as failed, so a beacon that could not be built takes the same path as a refused
    // submission and the run goes back to waiting.
    int rc = -1;
    if (tx_transmission_build_presence_beacon(&beacon, &sender, 0) == TX_BUILD_OK) {
        const tx_tune_sweep *sweep = selftest_run_sweep(c);
        tx_submit_request req{.kind = sweep ? TX_SUBMIT_TUNE_SWEEP : TX_SUBMIT_TUNE, .channel = lane,
                              .beacon = &beacon, .sweep = sweep, .seconds = t.sm.secs, .kind_tag = tag};
        rc = submit(c, req);
    }
    if (rc != 0) {
        const log_kv kv[] = {log_kv_str("ch", air_slot_name(lane))};
        log_tx(LOG_WARN, "tune_submit_failed", kv, std::size(kv));
        return false;
    }
    t.seq = last_submit_seq(c);
    t.on_air_ms = 0;
    if (beacon_convergence *conv = air_convergence(loop)) convergence_on_own_keydown(conv, now);
    const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_u32("secs", t.sm.secs), log_kv_str("ch", air_slot_name(lane)),
                         log_kv_f3("hz", double(tx_render_tune_tone_hz()))};
    log_tx(LOG_INFO, "tune_submitted", kv, std::size(kv));
    return true;
}

// step_run and carry_out call each other. This goes one level deep: a failed submission is fed
// back as TUNE_EV_SUBMIT_FAILED, for which the state machine returns TUNE_DO_NOTHING.
void step_run(calibration_parts *c, const tune_sm_event &ev, uint64_t now, int32_t lane);

void carry_out(calibration_parts *c, int32_t result, int32_t lane, uint64_t now) {
    tune_part &t = c->tune;
    switch (result) {
        case TUNE_DO_SUBMIT:
            // Kept because later stops and ticks of the submitted run are stepped with the same
            // lane.
            t.lane = lane;
            if (!submit_run(c, lane, now)) {
                tune_sm_event failed{};
                failed.kind = TUNE_EV_SUBMIT_FAILED;
                step_run(c, failed, now, lane);
            }
            break;
        case TUNE_DO_STOP:
            // Asking is not ending: the run stays submitted, and t.seq with it, until
            // follow_submitted sees the request done. pending_end was set by the step that
            // returned this result.
            if (t.rig_tuner) {
                rig_tune_abort(c, t.seq);
                const log_kv kv[] = {log_kv_u64("seq", t.seq), log_kv_str("end", tune_end_name(t.sm.pending_end))};
                log_tx(LOG_INFO, "rig_tune_stop_asked", kv, std::size(kv));
            } else {
                tune_stop(c, t.seq, false);
                const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_str("end", tune_end_name(t.sm.pending_end)),
                                     log_kv_bool("keyed", t.sm.on_air != 0)};
                log_tx(LOG_INFO, "tune_stop_asked", kv, std::size(kv));
            }
            break;
        case TUNE_DO_WITHDRAW:
            if (!t.rig_tuner) {
                tune_stop(c, t.seq, true);
                const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_u64("behind", last_submit_seq(c))};
                log_tx(LOG_INFO, "tune_withdrawn", kv, std::size(kv));
            }
            break;
        default:
            break;
    }
}

// One step of the run with what follows from it: logs, the hold, the self test, the result.
void step_run(calibration_parts *c, const tune_sm_event &ev, uint64_t now, int32_t lane) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    // Taken before the step, because what follows depends on the change from was to is.
    const int32_t was = t.sm.state;
    const bool was_on_air = t.sm.on_air != 0;
    const int32_t result = tune_sm_step(&t.sm, &ev);
    const int32_t is = t.sm.state;
    if (was == TUNE_SUBMITTED && !was_on_air && ev.kind == TUNE_EV_TICK && ev.airing) {
        // Two clocks are noted: on_air_ms in loop time gives the time left, and on_air_raw_ms is
        // what end_past_wall_limit measures from.
        t.on_air_ms = now;
        t.on_air_raw_ms = platform_raw_ms();
        const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_u32("secs", t.sm.secs)};
        log_tx(LOG_INFO, "tune_on_air", kv, std::size(kv));
        // The tone is keyed, so a held outbox now moves to transmit inhibit. The hold becomes
        // inhibited along with it, because tune_refusal ignores the inhibit in that state;
        // otherwise the tune would be cut by its own inhibit.
        const int32_t hold = tune_hold_on_keyed(t.hold);
        if (hold != t.hold) {
            t.hold = hold;
            t.hold_now.store(hold);
            air_set_tx_inhibit(loop, true, "tune");
            const log_kv hkv[] = {log_kv_u64("burst", t.seq)};
            log_tx(LOG_INFO, "tune_hold_inhibited", hkv, std::size(hkv));
        }
    }
    // A request cut before any of it played did not air, whatever the keyed sequence said.
    const bool aired = was == TUNE_SUBMITTED && (was_on_air || (ev.kind == TUNE_EV_TICK && ev.airing)) && ev.cut != 2;
    if (was == TUNE_SUBMITTED && is == TUNE_WAITING && ev.kind != TUNE_EV_SUBMIT_FAILED) {
        // The retry must draw a fresh delay once the channel is clear. A failed submission is left
        // out and keeps the release time it had.
        t.release_draw = 1;
        const log_kv kv[] = {log_kv_u64("burst", t.seq)};
        log_tx(LOG_INFO, "tune_requeued", kv, std::size(kv));
    }
    if (was == TUNE_OFF && is == TUNE_WAITING) {
        // A new run starts without a delay: if the channel is clear on its first tick it may go at
        // once.
        t.release_draw = 0;
        t.release_ms = 0;
        const log_kv kv[] = {log_kv_u32("secs", t.sm.secs)};
        log_tx(LOG_INFO, "tune_armed", kv, std::size(kv));
    }
    if (ev.kind == TUNE_EV_START && was == TUNE_OFF && is == TUNE_OFF) {
        const log_kv kv[] = {log_kv_str("why", tune_refusal_name(t.sm.end_refusal))};
        log_tx(LOG_INFO, "tune_refused", kv, std::size(kv));
    }
    if (was != TUNE_OFF && is == TUNE_OFF) {
        const log_kv kv[] = {log_kv_str("end", tune_end_name(t.sm.end_reason)),
                             log_kv_str("why", tune_refusal_name(t.sm.end_refusal)), log_kv_bool("aired", aired),
                             log_kv_u64("burst", was == TUNE_SUBMITTED ? t.seq : 0)};
        log_tx(LOG_INFO, "tune_ended", kv, std::size(kv));
        // A tune that did not air gives the outbox back; after one that aired the hold stays as it
        // is.
        const int32_t hold = tune_hold_on_end(t.hold, aired);
        if (hold != t.hold) {
            t.hold = hold;
            t.hold_now.store(hold);
            const log_kv hkv[] = {log_kv_str("why", "not_aired")};
            log_tx(LOG_INFO, "tune_hold_released", hkv, std::size(hkv));
        }
    }
    // The self test hears of the change while t.seq still names the request that ended.
    if (selftest_run_running(c) && was != is) selftest_run_on_step(c, was, is, aired, now);
    // 0 means no request. A stop is not affected: the run is still submitted when one is asked
    // for, so carry_out finds the number.
    if (was == TUNE_SUBMITTED && is != TUNE_SUBMITTED) t.seq = 0;
    carry_out(c, result, lane, now);
    if (t.rig_tuner && aired && was != TUNE_OFF && t.sm.state == TUNE_OFF) {
        const uint64_t until = air_release_listen(loop, now);
        const log_kv kv[] = {log_kv_u64("listen_ms", until > now ? until - now : 0)};
        log_tx(LOG_INFO, "rig_tune_release_listen", kv, std::size(kv));
    }
    tell_radio_tune_hold(c);
}

void copy_refusal(int32_t r, char *text, size_t text_size, char *name, size_t name_size) {
    text_copy(text, text_size, tune_refusal_text(r), text_size - 1);
    text_copy(name, name_size, tune_refusal_name(r), name_size - 1);
}

// The tick event of a submitted run: whether it airs, is done, or has later traffic behind it.
void follow_submitted(calibration_parts *c, tune_sm_event *ev, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    if (t.rig_tuner) {
        // Makes a tuner request that finishes without transmitting end the run as not aired, where
        // a tune would go back to waiting and try again.
        ev->not_aired = 1;
        if (!event_loop_get_rig(loop)) {
            ev->done = 1;
            return;
        }
        rig_snapshot snap{};
        rig_thread_snapshot(event_loop_get_rig(loop), &snap);
        // A lower number means the rig thread has not finished this request yet. Past 20 s the run
        // is taken as done and an abort is posted, so a radio that does not answer cannot hold the
        // run open.
        if (snap.control_tx_seq < t.seq) {
            ev->airing = snap.control_tx_active;
            if (now - t.rig_submit_ms > k_rig_tune_give_up_ms) {
                ev->done = 1;
                const log_kv kv[] = {log_kv_u64("seq", t.seq)};
                log_tx(LOG_WARN, "rig_tune_gave_up", kv, std::size(kv));
                rig_tune_abort(c, t.seq);
            }
        } else {
            // The tick that finds the request finished reports whether it transmitted, so a tuning
            // that began and ended between two ticks still counts as aired.
            ev->airing = snap.control_transmitted;
            ev->done = 1;
        }
        return;
    }
    // No completion can come without a transmitter, so the request is taken as done; otherwise the
    // run would stay submitted.
    if (!event_loop_get_transmitter(loop)) {
        ev->done = 1;
        return;
    }
    // Keying must match this request exactly, while a completed number past it also proves it
    // done, for instance when two requests finished between ticks.
    ev->airing = tune_keyed_seq(c) == t.seq ? 1 : 0;
    ev->done = completed_seq(c) >= t.seq ? 1 : 0;
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    if (ev->done && ops.tune_cut) {
        // Below 0 is no cut, 0 is a cut with nothing played, above 0 is a cut part way. With 0,
        // airing is cleared too, so the step does not mark the run as having been on the air.
        const int64_t played = ops.tune_cut(event_loop_get_transmitter(loop), t.seq);
        if (played == 0) ev->airing = 0;
        ev->cut = played < 0 ? 0 : played == 0 ? 2 : 1;
    }
    ev->behind = t.seq < last_submit_seq(c) ? 1 : 0;
}

// The tick event of a waiting run: whether the channel is clear for it now (the release draw first).
uint8_t channel_free(calibration_parts *c, int32_t refusal, uint64_t now, int32_t *lane) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    uint8_t free = 0;
    if (refusal == TUNE_REFUSAL_NONE) {
        // A busy channel makes the next clear tick draw a delay, so the run does not key at the
        // instant the channel clears.
        if (!air_voluntary_beacon_clear_unslotted(loop, now)) {
            t.release_draw = 1;
        } else if (t.release_draw) {
            t.release_draw = 0;
            // If the channel is clear at 10,000 ms and the draw is 900, release_ms is 11,050. The
            // ticks before that report no free channel, and a busy channel in between starts the
            // draw over.
            const uint32_t draw = air_slot_draw(loop, uint32_t(now), slot_tag("rels"), 450, 0, air_release_slots(loop),
                                               SLOT_DRAW_EVEN);
            t.release_ms = now + draw + 150;
            const log_kv kv[] = {log_kv_u64("hold_ms", uint64_t(draw) + 150)};
            log_tx(LOG_INFO, "tune_release_draw", kv, std::size(kv));
        } else if (now >= t.release_ms) {
            int32_t slot = 0;
            free = air_voluntary_beacon_pick(loop, now, &slot) ? 1 : 0;
            if (free && slot > 0) *lane = slot;
        }
    }
    // The self test has the last word: its gate is given the channel result and its answer
    // replaces it. It is asked on refused ticks too.
    if (selftest_run_running(c)) free = selftest_run_gate_air(c, now, free != 0) ? 1 : 0;
    return free;
}

// Meter reads while the tone is on the air (the tune only: the self test reads its own).
void meters(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    tune_part &t = c->tune;
    const bool drop =
        selftest_run_running(c) || t.key_test || t.rig_tuner || !active(t) || !event_loop_get_rig(loop);
    if (drop) {
        // A read still outstanding is forgotten. The readings themselves are cleared once no run
        // is active, so an old level is not shown afterwards.
        t.meter_req = 0;
        if (!active(t)) t.alc_valid = t.po_valid = 0;
        return;
    }
    rig_snapshot snap{};
    rig_thread_snapshot(event_loop_get_rig(loop), &snap);
    int poll_ms = rig_thread_poll_ms(event_loop_get_rig(loop), nullptr, nullptr, nullptr);
    if (t.meter_req) {
        if (snap.meter_seq >= t.meter_req) {
            // A meter that gave no value keeps its reading from before, and its valid mark with
            // it.
            if (snap.alc_ok) {
                t.alc_pct = meter_pct(snap.alc);
                t.alc_valid = 1;
            }
            if (snap.po_ok) {
                t.po_pct = meter_pct(snap.po);
                t.po_valid = 1;
            }
            t.meter_req = 0;
        } else if (now - t.meter_req_ms > uint64_t(tune_meter_ack_wait_ms(poll_ms))) {
            // An answer that does not come would block further reads, as tune_meter_read_due
            // refuses while one is outstanding.
            t.meter_req = 0;
        }
    }
    // The state machine's on_air stays set once the tone has started, so the transmitter is asked
    // as well whether this request is keyed and a tone is sounding now.
    const bool on_air = event_loop_get_transmitter(loop) && t.sm.state == TUNE_SUBMITTED && t.sm.on_air &&
                        tune_keyed_seq(c) == t.seq && el_transmitter_ops_of(loop).tune_hz_now &&
                        el_transmitter_ops_of(loop).tune_hz_now(event_loop_get_transmitter(loop)) > 0.0f;
    const int32_t mode = meter_mode(c);
    // The gap runs from the time a read was asked for, not answered. A read that could not be
    // posted leaves that time alone and is tried again on the next tick.
    if (tune_meter_read_due(mode, on_air, t.sm.ending != 0, t.meter_req != 0, int64_t(now - t.meter_req_ms), poll_ms)) {
        const uint64_t req = rig_thread_post_meter_turn(event_loop_get_rig(loop));
        if (req) {
            t.meter_req = req;
            t.meter_req_ms = now;
        }
    }
}

}  // namespace

// ---- posters ----

int tune_run_post(event_loop *loop, bool start, int32_t seconds, bool hold_outbox) {
    if (!loop) return -1;
    uint64_t arg = 0;
    if (start) {
        // Seconds travel in the low 16 bits and handle_tune_start reads the argument as 32 bits,
        // so a flag must lie in bits 16 to 31. 0 stands for no length given and becomes 20 s in
        // tune_clamp_s.
        arg = seconds > 0 ? uint64_t(seconds & 0xffff) : 0;
        if (hold_outbox) arg |= TUNE_ARG_HOLD;
    }
    const loop_message msg{start ? LOOP_MSG_TUNE_START : LOOP_MSG_TUNE_STOP, nullptr, arg, platform_time_ms()};
    return event_loop_post(loop, &msg);
}

int tune_run_post_key_test(event_loop *loop) {
    if (!loop) return -1;
    // The 1 is the length in seconds and must agree with k_key_test_ms, which is what the
    // transmitter gets.
    const loop_message msg{LOOP_MSG_TUNE_START, nullptr, TUNE_ARG_KEY_TEST | 1u, platform_time_ms()};
    return event_loop_post(loop, &msg);
}

int tune_run_post_rig_tune(event_loop *loop, const char *control, int32_t value) {
    // A name too long for the record is refused, not cut, since a cut name would no longer be the
    // control asked for.
    if (!loop || !control || !*control || std::strlen(control) >= sizeof(tune_rig_control::name)) return -1;
    auto *p = static_cast<tune_rig_control *>(std::calloc(1, sizeof(tune_rig_control)));
    if (!p) return -1;
    text_copy(p->name, sizeof p->name, control, sizeof p->name - 1);
    p->value = value;
    const loop_message msg{LOOP_MSG_TUNE_START, p, TUNE_ARG_RIG_TUNER | uint64_t(k_rig_tune_secs),
                           platform_time_ms()};
    const int rc = event_loop_post(loop, &msg);
    // After a successful post the payload belongs to the message and handle_tune_start frees it,
    // so it is freed here on failure alone.
    if (rc != 0) std::free(p);
    return rc;
}

// ---- handlers ----

void handle_tune_start(event_loop *loop, loop_message *msg, void *) {
    calibration_parts *c = calibration_of(loop);
    tune_part &t = c->tune;
    const uint64_t now = msg->time_ms ? msg->time_ms : platform_time_ms();
    const uint32_t arg = uint32_t(msg->arg);
    const bool key_test = (arg & TUNE_ARG_KEY_TEST) && !(arg & TUNE_ARG_RIG_TUNER);
    const bool rig_tuner = (arg & TUNE_ARG_RIG_TUNER) != 0;
    // The payload, when there is one, is the rig-tuner control (calloc'd: a plain record).
    const auto *control = rig_tuner ? static_cast<const tune_rig_control *>(msg->payload) : nullptr;
    const bool was_off = !active(t);
    // During a run a second press leaves the kind and the control alone; the state machine ignores
    // the start as well.
    if (was_off) {
        t.control[0] = '\0';
        t.control_value = 0;
        t.key_test = key_test ? 1 : 0;
        t.rig_tuner = rig_tuner ? 1 : 0;
        if (control) {
            text_copy(t.control, sizeof t.control, control->name, sizeof t.control - 1);
            t.control_value = control->value;
        }
    }
    tune_cond cond{};
    // Must come after the kind is set above, because tune_run_conditions reads key_test and
    // rig_tuner.
    tune_run_conditions(&cond, c, now, true);
    int32_t refusal = TUNE_REFUSAL_NONE;
    if (was_off) {
        // A key test or a tuner run does not hold the outbox; a busy one refuses them.
        const bool allow_hold = (arg & TUNE_ARG_HOLD) && !(arg & (TUNE_ARG_KEY_TEST | TUNE_ARG_RIG_TUNER));
        const int32_t hold = tune_hold_on_press(&cond, allow_hold, &refusal);
        if (hold != t.hold) {
            t.hold = hold;
            t.hold_now.store(hold);
            int32_t depth = 0;
            bool busy = false;
            tune_run_outbox_sending(c, &depth, &busy);
            const log_kv kv[] = {log_kv_i32("queued", depth), log_kv_bool("sending", busy)};
            log_tx(LOG_INFO, "tune_hold_outbox", kv, std::size(kv));
        }
    }
    // A rig-tuner run counts the radio as running and, like the key test, needs no sound.
    if (was_off && key_test) {
        const int tier = event_loop_get_rig(loop) ? rig_thread_key_tier(event_loop_get_rig(loop)) : 0;
        const log_kv kv[] = {log_kv_str("why", tune_refusal_name(refusal)), log_kv_str("key_tier", rig_key_tier_name(tier))};
        log_tx(LOG_INFO, "key_test_pressed", kv, std::size(kv));
    }
    tune_sm_event ev{};
    ev.kind = TUNE_EV_START;
    ev.secs = int32_t(arg & 0xffff);
    ev.refusal = refusal;
    // control points into this payload, so it must not be used below; what the run needs of it was
    // copied to t above.
    loop_message_free_payload(msg);
    step_run(c, ev, now, 1);
    tune_cond after{};
    // Read again with pressing false: the published refusal is the one after the press, without
    // the outbox, which counts just at a press.
    tune_run_conditions(&after, c, now, false);
    tune_run_publish(c, now, tune_refusal(&after));
}

int32_t tune_run_press_selftest(calibration_parts *c, int32_t seconds, uint64_t now, bool *tx_pending) {
    event_loop *loop = calibration_loop(c);
    if (tx_pending) *tx_pending = false;
    if (!loop) return TUNE_REFUSAL_NO_RADIO;
    tune_part &t = c->tune;
    // Cleared first, so that the conditions are those of a run that needs sound and a transmitter.
    t.key_test = t.rig_tuner = 0;
    tune_cond cond{};
    tune_run_conditions(&cond, c, now, true);
    const int32_t refusal = tune_refusal(&cond);
    if (refusal != TUNE_REFUSAL_NONE) return refusal;
    if (event_loop_tx_pending(loop)) {
        if (tx_pending) *tx_pending = true;
        return TUNE_REFUSAL_OUTBOX_BUSY;
    }
    tune_sm_event ev{};
    ev.kind = TUNE_EV_START;
    ev.secs = seconds;
    step_run(c, ev, now, 1);
    tune_run_publish(c, now, refusal);
    return t.sm.state == TUNE_WAITING ? TUNE_REFUSAL_NONE : TUNE_REFUSAL_NO_RADIO;
}

void handle_tune_stop(event_loop *loop, loop_message *msg, void *) {
    calibration_parts *c = calibration_of(loop);
    // msg may be null: on_inhibit_press calls this directly to stop a run by the same path.
    const uint64_t now = msg && msg->time_ms ? msg->time_ms : platform_time_ms();
    if (msg) loop_message_free_payload(msg);
    tune_sm_event ev{};
    ev.kind = TUNE_EV_STOP;
    step_run(c, ev, now, c->tune.lane);
    tune_run_refresh(c);
}

namespace {

// Transmit inhibit pressed: a running run stops.
void on_inhibit_press(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop || !active(c->tune)) return;
    const log_kv kv[] = {log_kv_u64("burst", c->tune.seq)};
    log_tx(LOG_INFO, "tune_inhibit_press", kv, std::size(kv));
    handle_tune_stop(loop, nullptr, nullptr);
}

// The operator changed transmit inhibit: a hold of the outbox is released.
void on_operator_inhibit(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop || c->tune.hold == TUNE_HOLD_NONE) return;
    // The operator has taken over the inhibit, so the tune's hold no longer decides whether
    // traffic waits.
    c->tune.hold = TUNE_HOLD_NONE;
    c->tune.hold_now.store(TUNE_HOLD_NONE);
    const log_kv kv[] = {log_kv_str("why", "operator_inhibit")};
    log_tx(LOG_INFO, "tune_hold_released", kv, std::size(kv));
}

// What the operator did to the transmit inhibit since the last tick, read from its hold.
void follow_inhibit(calibration_parts *c, tune_part &t) {
    event_loop *loop = calibration_loop(c);
    const air_inhibit_state *inh = air_inhibit(loop);
    // Counters are compared, not the inhibit itself, so a change made and undone between two ticks
    // is still seen. The press goes first and stops the run before the hold is released.
    if (inh->operator_presses != t.inhibit_presses_seen) {
        t.inhibit_presses_seen = inh->operator_presses;
        on_inhibit_press(c);
    }
    if (inh->operator_changes != t.inhibit_changes_seen) {
        t.inhibit_changes_seen = inh->operator_changes;
        on_operator_inhibit(c);
    }
}

}  // namespace

void tune_run_on_emergency(calibration_parts *c, const char *why) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    const uint64_t now = platform_time_ms();
    // The run is stepped at once instead of on the next tick. The refresh below happens even with
    // no run, so the status shows the new refusal.
    if (active(c->tune)) {
        const log_kv kv[] = {log_kv_str("why", why ? why : "?"), log_kv_u64("burst", c->tune.seq)};
        log_tx(LOG_INFO, "tune_emergency", kv, std::size(kv));
        tune_sm_event ev{};
        ev.kind = TUNE_EV_EMERGENCY;
        step_run(c, ev, now, c->tune.lane);
    }
    tune_run_refresh(c);
}

void tune_run_refresh(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    const uint64_t now = platform_time_ms();
    tune_cond cond{};
    tune_run_conditions(&cond, c, now, false);
    tune_run_publish(c, now, tune_refusal(&cond));
}

namespace {

constexpr uint64_t k_wall_grace_ms = 1000;

// A run on the air past its length on the real clock (the station was stopped or starved
// meanwhile, and the audio would go on where it stood): ended at once, and the operator told.
void end_past_wall_limit(calibration_parts *c, tune_part &t, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    // on_air_raw_ms is 0 once this has fired for the run. A rig-tuner run has its own limit in
    // follow_submitted.
    if (!active(t) || t.sm.state != TUNE_SUBMITTED || !t.sm.on_air || t.rig_tuner || !t.on_air_raw_ms) return;
    // On the simulated air the station's clock is the air's: its own limit is the one that counts.
    if (platform_sample_clock_enabled()) return;
    const uint64_t limit_ms = uint64_t(t.sm.secs) * 1000, on_ms = platform_raw_ms() - t.on_air_raw_ms;
    // A 20 s tune is ended when more than 21,000 ms have passed on the raw clock.
    if (on_ms <= limit_ms + k_wall_grace_ms) return;
    const log_kv kv[] = {log_kv_u64("burst", t.seq), log_kv_u64("on_air_ms", on_ms), log_kv_u64("limit_ms", limit_ms),
                         log_kv_u64("station_ms", now - t.on_air_ms)};
    log_tx(LOG_WARN, "tune_wall_limit", kv, std::size(kv));
    // The run named as the operator asked for it.
    const bool selftest = selftest_run_running(c);
    const char *what = t.key_test ? "a key test" : selftest ? "the radio self test" : "a tune";
    const char *whose = t.key_test ? "the key test's" : selftest ? "the self test's" : "the tune's";
    char text[240];
    std::snprintf(
        text, sizeof text,
        "The station was held up while it transmitted for %s: the radio had been keyed %llu s, past "
        "%s %u s, so Zevra ended it at once.",
        what, (unsigned long long)(on_ms / 1000), whose, unsigned(t.sm.secs));
    event_loop_notify(loop, 2, "tune_past_limit", text);
    // Zeroed so that the notice goes out once: the stop may take several ticks, during which the
    // run is still submitted and on the air.
    t.on_air_raw_ms = 0;
    tune_sm_event ev{};
    ev.kind = TUNE_EV_STOP;
    step_run(c, ev, now, t.lane);
}

}  // namespace

void tune_run_tick(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    tune_part &t = c->tune;
    // The operator's inhibit press is followed before the conditions are read, so a run it ends is
    // recorded as stopped and not as refused for the inhibit.
    follow_inhibit(c, t);
    end_past_wall_limit(c, t, now);
    tune_cond cond{};
    tune_run_conditions(&cond, c, now, false);
    const int32_t refusal = tune_refusal(&cond);
    if (active(t)) {
        tune_sm_event ev{};
        ev.kind = TUNE_EV_TICK;
        ev.refusal = refusal;
        int32_t lane = t.lane;
        if (t.sm.state == TUNE_WAITING) {
            lane = 1;
            ev.free = channel_free(c, refusal, now, &lane);
        } else {
            follow_submitted(c, &ev, now);
        }
        step_run(c, ev, now, lane);
    }
    tell_radio_tune_hold(c);
    meters(c, now);
    tune_run_publish(c, now, refusal);
    selftest_run_tick(c, now);
}

// ---- conditions and status ----

bool tune_run_outbox_sending(calibration_parts *c, int32_t *depth, bool *busy) {
    event_loop *loop = calibration_loop(c);
    const int32_t queued = loop ? int32_t(csq_depth(air_client_send_queue(loop))) : 0;
    bool b = false;
    if (loop) {
        // busy means something is in flight, apart from the queue: three queued messages with
        // nothing in flight give depth 3, busy false and a true result.
        b = tx_outstanding_is_active(air_outstanding(loop)) || tx_longburst_is_active(air_longburst(loop)) ||
            air_seg_active(loop) || el_relay_handoff_active(loop);
    }
    if (depth) *depth = queued;
    if (busy) *busy = b;
    return queued > 0 || b;
}

// pressing is true while a start is being judged. The outbox counts then, and the exemptions of a
// key test or tuner run apply before the run is active. Ticks pass false, so messages queued
// during a run do not end it.
void tune_run_conditions(tune_cond *out, calibration_parts *c, uint64_t now, bool pressing) {
    if (!out) return;
    *out = tune_cond{};
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    const tune_part &t = c->tune;
    const bool run = active(t);
    const bool keyless = t.key_test || t.rig_tuner;  // needs no sound device
    out->emergency_ours = air_distress_sos_armed(loop) || air_distress_all_clear_hold(loop);
    out->emergency_heard = air_distress_heard_open(loop);
    out->vox_keying = event_loop_vox_unsupported(loop);
    if (t.key_test && (pressing || run))
        out->no_keying =
            !event_loop_get_rig(loop) || rig_thread_key_tier(event_loop_get_rig(loop)) == RIG_TIER_VOX;
    out->keying_lost = event_loop_get_rig(loop) && rig_thread_keying_lost(event_loop_get_rig(loop));
    rig_snapshot snap{};
    rig_thread_snapshot(event_loop_get_rig(loop), &snap);
    const int32_t rig_hold = rig_snapshot_tx_hold(&snap);
    out->ptt_stuck = rig_hold == RIG_TX_HOLD_STUCK;
    out->tx_not_ours = rig_hold == RIG_TX_HOLD_FOREIGN;
    out->no_key_mark = rig_hold == RIG_TX_HOLD_NO_MARK;
    if (event_loop_audio_gone(loop)) out->no_audio = !(keyless && (pressing || run));
    out->tx_inhibited = air_inhibited(loop) || air_inhibit_soft(loop);
    out->listen_only = event_loop_listen_only(loop);
    out->net_cycle = net_member_cycle_running(nets_state(nets_of(loop)), now);
    out->outbox_sending = pressing && tune_run_outbox_sending(c, nullptr, nullptr);
    out->hold = t.hold;
    out->callsign_valid =
        callsign_is_valid(event_loop_callsign(loop)) && !callsign_is_placeholder(event_loop_callsign(loop));
    out->radio_running = event_loop_get_transmitter(loop) != nullptr || (t.rig_tuner && (pressing || run));
}

void tune_run_publish(calibration_parts *c, uint64_t now, int32_t refusal) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    tune_part &t = c->tune;
    tune_status s;
    // key_test and rig_tuner keep their values after a run, so after either kind the status still
    // names it until the next press.
    const char *kind = selftest_run_running(c) ? "self_test"
                       : t.key_test            ? "key_test"
                       : t.rig_tuner           ? "tuner"
                                               : "tune";
    text_copy(s.kind, sizeof s.kind, kind, sizeof s.kind - 1);
    text_copy(s.state, sizeof s.state, tune_state_name(&t.sm), sizeof s.state - 1);
    s.secs = active(t) ? int32_t(t.sm.secs) : 0;
    if (t.sm.state == TUNE_SUBMITTED && t.sm.on_air && t.on_air_ms) {
        // With 20 s asked and 7,500 ms gone, 12,500 ms are left. The sum is signed, so an overrun
        // gives a negative number, shown as 0.
        const int64_t left = int64_t(t.sm.secs) * 1000 - int64_t(now - t.on_air_ms);
        s.left_ms = left > 0 ? int32_t(left) : 0;
    }
    copy_refusal(refusal, s.block_text, sizeof s.block_text, s.block_name, sizeof s.block_name);
    // What a key test and a rig control press would meet now.
    tune_cond cond{};
    tune_run_conditions(&cond, c, now, false);
    // Neither press needs sound, so that condition is lifted first. The control press needs no
    // transmitter either and builds on the same record, so the order of the two changes matters.
    cond.no_audio = 0;
    copy_refusal(tune_refusal(&cond), s.key_block_text, sizeof s.key_block_text, s.key_block_name,
                 sizeof s.key_block_name);
    cond.radio_running = 1;
    copy_refusal(tune_refusal(&cond), s.control_block_text, sizeof s.control_block_text, s.control_block_name,
                 sizeof s.control_block_name);
    text_copy(s.end_text, sizeof s.end_text, tune_end_text(&t.sm), sizeof s.end_text - 1);
    text_copy(s.end_name, sizeof s.end_name, tune_end_name(t.sm.end_reason), sizeof s.end_name - 1);
    text_copy(s.hold, sizeof s.hold, tune_hold_name(t.hold), sizeof s.hold - 1);
    bool busy = false;
    tune_run_outbox_sending(c, &s.outbox_queued, &busy);
    s.outbox_sending = busy ? 1 : 0;
    const char *meter = "none";
    if (event_loop_get_rig(loop)) {
        meter = tune_meter_mode_name(meter_mode(c));
    }
    text_copy(s.radio_meter, sizeof s.radio_meter, meter, sizeof s.radio_meter - 1);
    // -1 stands for no reading, as 0 is a real level.
    s.alc_pct = t.alc_valid ? t.alc_pct : -1;
    s.po_pct = t.po_valid ? t.po_pct : -1;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        t.published = s;
    }
    // Logs the refusal on a change, otherwise each tick would repeat it.
    if (refusal != t.last_block) {
        t.last_block = refusal;
        const log_kv kv[] = {log_kv_str("why", tune_refusal_name(refusal))};
        log_tx(LOG_INFO, "tune_block", kv, std::size(kv));
    }
}

tune_status tune_run_status(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return tune_status{};
    tune_status s;
    {
        std::lock_guard<std::mutex> lock(c->tune.mu);
        s = c->tune.published;
    }
    // The rig thread's hold is published before the loop's next tick: a start asked meanwhile
    // meets it at once, as it would a tick later.
    rig_snapshot snap{};
    rig_thread_snapshot(event_loop_get_rig(loop), &snap);
    const int32_t hold = rig_snapshot_tx_hold(&snap);
    // Must match the three rig flags in tune_run_conditions, so that a status asked for now agrees
    // with the next tick.
    const int32_t r = hold == RIG_TX_HOLD_STUCK     ? TUNE_REFUSAL_PTT_STUCK
                      : hold == RIG_TX_HOLD_FOREIGN ? TUNE_REFUSAL_TX_NOT_OURS
                      : hold == RIG_TX_HOLD_NO_MARK ? TUNE_REFUSAL_KEY_MARK
                                                    : TUNE_REFUSAL_NONE;
    if (r == TUNE_REFUSAL_NONE) return s;
    // A refusal already published stays; the rig's hold fills in where there was none. The test
    // relies on the name tune_refusal_name gives for TUNE_REFUSAL_NONE.
    if (std::strcmp(s.block_name, "none") == 0)
        copy_refusal(r, s.block_text, sizeof s.block_text, s.block_name, sizeof s.block_name);
    if (std::strcmp(s.key_block_name, "none") == 0)
        copy_refusal(r, s.key_block_text, sizeof s.key_block_text, s.key_block_name, sizeof s.key_block_name);
    if (std::strcmp(s.control_block_name, "none") == 0)
        copy_refusal(r, s.control_block_text, sizeof s.control_block_text, s.control_block_name,
                     sizeof s.control_block_name);
    return s;
}

// Reads the atomic copies, which is why hold_now must be stored wherever hold changes. A submitted
// rig-tuner run holds traffic too, whatever the outbox hold is.
bool tune_run_holds_sends(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    return loop && (c->tune.hold_now.load() != TUNE_HOLD_NONE || c->tune.radio_tune_now.load());
}

// True for a submitted rig-tuner run, as tell_radio_tune_hold last set it; an outbox hold does not
// count here.
bool tune_run_radio_hold(calibration_parts *c) {
    event_loop *loop = c->loop;
    return loop && c->tune.radio_tune_now.load();
}
