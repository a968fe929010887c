// The relay scheduler and the relay tick, with the EMS table's walks.
#include "daemon/air/channel_sense.h"
#include "daemon/emergency/el_emergency_relay.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "daemon/air/nav_book.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/ems_table.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/presence_token.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_states.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_fzevra.h"

namespace {

// Decides when this station passes on heard alerts and all clears, and sends them along with the
// operator's acknowledgement chain. Scheduling walks the EMS table and stores a due time in the
// incident after a drawn holdoff; emergency_relay_tick later walks the table again at the due
// time, since the call may have been acknowledged, cleared or reopened meanwhile. What passes is
// built, submitted and remembered in relay_tx, so that emerg_relay_refused can undo it. The tick,
// the refusal and the busy check share the incident table, where a due time of 0 means not
// scheduled.
constexpr uint64_t k_early_ms = 200;  // a due relay is queued up to this early at its due time

// Working state of one table walk and the send that may follow. The caller sets loop, incident,
// now and air; ems_point sets the point, and ems_send reads it to choose what to build and fills
// the frames.
struct ems_ctx {
    event_loop *loop;
    emergency_incident *inc;  // null at clear_gate
    uint8_t point;
    uint64_t now;
    uint64_t air;
    uint8_t frames[EMERG_BURST_BYTES];
    int count;
    bool clipped;
};

bool inhibited(event_loop *loop) { return event_loop_tx_inhibited(loop) || air_inhibited(loop); }
// Wider than inhibited: a missing sound device also holds back sending.
bool held(event_loop *loop) { return event_loop_audio_gone(loop) || inhibited(loop); }

// Counts the stations heard here in the last 1800 seconds, which sizes the random holdoffs.
// Without a station manager it returns -1.
int heard_here(event_loop *loop) {
    if (!event_loop_get_station_manager(loop)) return -1;
    heard_filter f{};
    f.any_group = true;
    return station_manager_heard_here_count(event_loop_get_station_manager(loop),
                                            int64_t(platform_wall_ms() / 1000) - 1800, &f);
}

// The announce channel is free: MAC idle, a transmitter, nothing being received or decoded, and
// an announce lane the NAV book does not hold busy.
bool band_clear(event_loop *loop, uint64_t now) {
    // A chain submitted earlier in the same tick moves the MAC out of idle, so this also keeps a
    // second chain from following it at once.
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE || !event_loop_get_transmitter(loop)) return false;
    if (air_frame_sense(loop, now)) return false;
    for (int32_t lane = 0; lane < 3; lane++)
        if (!air_nav_announce_busy(loop, lane, now)) return true;
    return false;
}

// Answers one fact for ems_walk. Facts about an incident read 0 when there is none, as at the
// clear gate.
uint8_t ems_gather(void *p, int fact) {
    auto *c = static_cast<ems_ctx *>(p);
    event_loop *loop = c->loop;
    emergency_incident *inc = c->inc;
    switch (fact) {
        case EMS_F_AUTORELAY:
            return event_loop_emergency_autorelay(loop);
        case EMS_F_LISTEN_ONLY: return event_loop_listen_only(loop);
        case EMS_F_FM_REPEATER: {
            const bool on = channel_plan_profile() == 1 && tx_render_fm_repeater();
            // Gathering this fact has a side effect: the first time the repeater stands in the way
            // of an incident it is logged, and repeater_noted stops further lines for that
            // incident.
            if (on && inc && !inc->repeater_noted) {
                const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16)};
                log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_repeater_skipped", kv, std::size(kv));
                inc->repeater_noted = 1;
            }
            return on;
        }
        case EMS_F_ACKED: return inc && inc->acked;
        case EMS_F_SCHEDULED: return inc && inc->alert_relay_due_ms;
        case EMS_F_CLEARED: return incident_cleared(inc);
        case EMS_F_RERELAY_RECENT:
            // A last_relayed_ms of 0 means never relayed. With the default spacing of 300000 ms, a
            // call relayed at 100000 still counts as recent at 350000 and no longer at 400000.
            return inc && inc->last_relayed_ms && c->now - inc->last_relayed_ms < emerg_rerelay_ms();
        case EMS_F_HEARD_DIRECT: return inc && inc->heard_direct;
        case EMS_F_CLEAR_RELAYED: return inc && inc->clear_relayed;
        case EMS_F_CLEAR_SCHEDULED: return inc && inc->clear_relay_due_ms;
        case EMS_F_BAND_CLEAR: return band_clear(loop, c->now);
        // Looks over the whole table instead of c->inc, because the clear gate is asked once for
        // all incidents.
        case EMS_F_ALERT_PENDING: {
            el_emergency *e = emergency_of(loop);
            for (const emergency_incident &i : e->incidents)
                if (i.in_use && i.alert_relay_due_ms) return 1;
            return 0;
        }
        default: return 0;
    }
}

// The walk of one point with its log line and fallback.
uint8_t ems_point(ems_ctx &c, uint8_t point) {
    el_emergency *e = emergency_of(c.loop);
    // The point is stored in the context as well as in the facts, since ems_send relies on it
    // later. Calling ems_send without this walk would leave it at 0 and build an all clear.
    c.point = point;
    ems_facts f;
    ems_facts_init(&f, point);
    uint8_t row = ems_walk(&f, ems_gather, &c);
    char packed[16];
    ems_facts_pack(&f, packed, sizeof packed);
    // No row matched. The fallback is chosen from the point and the two policy switches, so
    // callers get a row number to act on even then.
    if (row == 0) {
        const bool autorelay = event_loop_emergency_autorelay(c.loop),
                   listen_only = event_loop_listen_only(c.loop);
        row = ems_fallback_row(point, autorelay, listen_only);
        el_rule_no_row(c.loop, "ems", !autorelay ? "autorelay_off" : listen_only ? "listen_only" : "free",
                       ems_point_name(point), ems_row_name(row), packed);
    }
    const ems_row *r = ems_row_info(row);
    // The last logged row is kept per incident, or in the shared state at the gate, where there is
    // no incident.
    uint8_t &last = c.inc ? c.inc->last_row : e->gate_last_row;
    // A quiet row is logged only when it differs from the last one, because the tick can reach the
    // same decision many times in a row.
    if (!(r && r->quiet && last == row)) {
        const log_kv kv[] = {log_kv_str("row", ems_row_name(row)), log_kv_str("point", ems_point_name(point)),
                             log_kv_u32("seq", c.inc ? c.inc->seq : 0), log_kv_u32("crc16", c.inc ? c.inc->crc16 : 0),
                             log_kv_str("facts", packed)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_decision", kv, std::size(kv));
        last = row;
        // A freshly logged decision clears the remembered outcome, so the outcome that follows it
        // is logged even if it equals the earlier one.
        if (c.inc) c.inc->last_outcome = 0;
    }
    return row;
}

// Logs a random draw without its fixed part. Callers subtract that first: 5000 ms for holdoffs and
// 250 ms for put-offs.
void log_draw(uint32_t unit, uint32_t jitter, int slots, uint32_t result) {
    const log_kv kv[] = {log_kv_str("site", "erly"), log_kv_u32("unit_ms", unit), log_kv_u32("jitter_ms", jitter),
                         log_kv_i32("slots", slots), log_kv_u32("result_ms", result)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "slot_draw", kv, std::size(kv));
}

void log_not_scheduled(const emergency_incident *inc, const char *why) {
    const log_kv kv[] = {log_kv_str("why", why), log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_not_scheduled", kv, std::size(kv));
}

void log_suppressed(const emergency_incident *inc, const char *by, const char *what = nullptr) {
    if (what) {
        const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16), log_kv_str("what", what),
                             log_kv_str("by", by)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
        return;
    }
    const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16), log_kv_str("by", by)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
}

// 0 queued, -1 the chain could not be built, -2 the transmitter refused it.
int emerg_chain_submit(event_loop *loop, int32_t kind, const uint8_t *frames, int count, uint64_t now, uint64_t air) {
    const tx_sender sender{
        .callsign = event_loop_callsign(loop),
        .token = air_tx_grid(loop),
        .operator_present =
            uint8_t(el_mac_operator_present(loop) ? 1 : 0)};
    tx_chain chain{};
    // The frames are read as consecutive rows of 11 bytes, so the buffer must hold count times 11
    // bytes without gaps.
    const int st = tx_transmission_build_emerg_chain(&chain, &sender, reinterpret_cast<const uint8_t(*)[11]>(frames),
                                                     count);
    if (st != TX_BUILD_OK) {
        const log_kv kv[] = {log_kv_i32("st", st)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "emerg_chain_build_failed", kv, std::size(kv));
        return -1;
    }
    transmitter *tx = event_loop_get_transmitter(loop);
    if (!tx) return -2;
    const tx_submit_request req{.kind = TX_SUBMIT_DISTRESS_CHAIN,
                                .channel = announce_pick_or_default(loop, now),
                                .chain = &chain,
                                .at_ms = air,
                                .kind_tag = int32_t(1 + kind)};
    // An operation set for the loop takes the place of the transmitter call; last_submit_seq makes
    // the same choice, so both talk to the same transmitter.
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    const int rc = ops.submit ? ops.submit(tx, &req) : transmitter_submit(tx, &req);
    if (rc != 0) return -2;
    // The MAC state changes only after the chain is accepted. Changing it earlier would leave the
    // station marked as sending after a refusal.
    event_loop_swap_mac_state(loop, MAC_STATE_TX_TRANSMISSION);
    return 0;
}

// Must be read right after a successful submit, before another chain goes in, or the number would
// belong to that other chain.
uint64_t last_submit_seq(event_loop *loop) {
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    transmitter *tx = event_loop_get_transmitter(loop);
    return ops.last_submit_seq ? ops.last_submit_seq(tx) : transmitter_last_submit_seq(tx);
}

// Builds the frames for the point of the last walk, submits them and returns the settled outcome.
// It doesn't touch the due times; the tick functions change those according to the outcome.
int ems_send(ems_ctx &c) {
    emergency_incident *inc = c.inc;
    c.count = 0;
    c.clipped = false;
    if (c.point == EMS_PT_FIRE_ALERT) {
        const int rc = emergency_relay_build_frames(&inc->message, inc->crc16, c.frames, sizeof c.frames, &c.count);
        // A negative result is a failed build, and zeroing the count sends it to the build-failed
        // path below. A result of 1 still gives usable frames, with the message clipped.
        if (rc < 0) c.count = 0;
        c.clipped = rc == 1;
    } else {
        const uint8_t kind = inc->message.call_kind;
        if (emergency_relay_clear_build_frame(inc->seq, inc->crc16, kind, c.frames) == 0) c.count = 1;
    }
    if (c.count == 0) return ems_settle(c.point, false, 0, inc->put_off_full);
    const int rc = emerg_chain_submit(c.loop, TX_KIND_EMERG_RELAY, c.frames, c.count, c.now, c.air);
    // The submit result is recoded for ems_settle: 0 stays 0, -2 (refused by the transmitter)
    // becomes 1 and -1 (chain not built) becomes 2.
    return ems_settle(c.point, true, rc == 0 ? 0 : rc == -2 ? 1 : 2, inc->put_off_full);
}

void ems_settled_log(emergency_incident *inc, uint8_t row, int outcome) {
    // A quiet outcome repeated for the same incident is not logged again; other outcomes are
    // logged each time.
    if (ems_outcome_quiet(outcome) && inc->last_outcome == outcome) return;
    const log_kv kv[] = {log_kv_str("row", ems_row_name(row)), log_kv_str("outcome", ems_outcome_name(outcome)),
                         log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_settled", kv, std::size(kv));
    inc->last_outcome = uint8_t(outcome);
}

// True while the relay must wait; drops it when the call was heard only while inhibited.
bool emerg_relay_inhibit_wait(event_loop *loop, emergency_incident *inc, uint64_t now, const char *what) {
    // Waiting goes on past the end of the inhibit until the release time, and the due time stays
    // as it is meanwhile.
    if (held(loop) || now < air_inhibit_release_ms(loop)) return true;
    const uint64_t lifted = air_inhibit_lifted_ms(loop);
    // If the call was last heard before the inhibit lifted and the station manager doesn't count
    // that reception, the relay is dropped for good. A call heard again since the lift passes, as
    // does one with no recorded time.
    if (lifted && inc->last_heard_ms && inc->last_heard_ms < lifted && event_loop_get_station_manager(loop) &&
        !station_manager_heard_counts_ms(event_loop_get_station_manager(loop), int64_t(inc->last_heard_ms))) {
        log_suppressed(inc, "inhibit_unconfirmed", what);
        // The text selects which due time is cleared, so the alert tick must pass exactly "alert";
        // another text clears the all-clear relay.
        if (std::strcmp(what, "alert") == 0)
            inc->alert_relay_due_ms = 0;
        else
            inc->clear_relay_due_ms = 0;
        // Returns true after the drop too, so that the caller skips this incident.
        return true;
    }
    return false;
}

// The air time of a due relay, or false while it waits.
bool due_now(uint64_t due, uint64_t now, uint64_t *air) {
    // With a due time of 10000, a tick at 9799 waits, one at 9800 queues the chain for 10000, and
    // one at 10000 or later gives air time 0, which sets no start time.
    if (now >= due) {
        *air = 0;
        return true;
    }
    if (due - now > k_early_ms) return false;
    *air = due;
    return true;
}

uint32_t busy_putoff(event_loop *loop, const emergency_incident *inc, uint64_t now) {
    const int heard = heard_here(loop);
    // The put-off depends on the callsign, the call's CRC, the time and the number of stations
    // heard, so that stations waiting on the same busy channel tend to spread out.
    const uint32_t r = ems_busy_putoff_ms(event_loop_callsign(loop), 0, inc->crc16, now, heard);
    // The logged slot count is the number heard, held between 4 and 12: 2 or -1 gives 4, 8 gives 8
    // and 30 gives 12.
    log_draw(450, 0, heard < 5 ? 4 : heard > 12 ? 12 : heard, r - 250);
    return r;
}

// Step 1 of the tick: the operator's acknowledgement chain. True when the tick ends here.
bool tick_ack_chain(event_loop *loop, el_emergency *e, uint64_t now) {
    emergency_ack_chain &a = e->ack_chain;
    // Returning false lets the tick go on to the relays, which make their own check of the hold.
    if (!a.pending || held(loop)) return false;
    uint8_t reason = 1;
    if (band_clear(loop, now)) {
        const int rc = emerg_chain_submit(loop, TX_KIND_EMERG_OWN, a.frames, a.frame_count, now, 0);
        if (rc == 0) {
            // Kept so that a later refusal of this transmission can be recognised by its number.
            a.tx_seq = last_submit_seq(loop);
            const log_kv kv[] = {log_kv_u32("seq", a.seq), log_kv_u32("crc16", a.crc16),
                                 log_kv_u32("frames", a.frame_count)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_tx", kv, std::size(kv));
            // Cleared only on success. After a busy channel, a full transmitter or a failed build
            // the chain stays pending and the next tick tries again.
            a.pending = 0;
            a.put_off_reason = 0;
            return true;
        }
        // The reason is an index into the names below: a failed build is 3 and a refusal 2, while
        // 1 is left standing when the channel was busy.
        reason = rc == -1 ? 3 : 2;
    }
    // Since a failed attempt repeats on each tick, the line is written only when the reason
    // changes.
    if (reason != a.put_off_reason) {
        static const char *const names[] = {"", "announce_band_busy", "transmitter_full", "chain_build_failed"};
        a.put_off_reason = reason;
        const log_kv kv[] = {log_kv_str("why", names[reason]), log_kv_u32("seq", a.seq), log_kv_u32("crc16", a.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_chain_put_off", kv, std::size(kv));
    }
    return false;
}

// Step 2: alert relays. True when the tick ends here.
bool tick_alerts(event_loop *loop, el_emergency *e, uint64_t now) {
    // Walks the incidents in slot order. Those not yet due, inhibited, dropped or put off for a
    // busy channel are passed over; the first one that reaches a send ends the tick, unless its
    // build failed.
    for (int slot = 0; slot < EMERG_INCIDENTS; slot++) {
        emergency_incident *inc = &e->incidents[slot];
        if (!inc->in_use || !inc->alert_relay_due_ms) continue;
        ems_ctx c{.loop = loop, .inc = inc, .point = 0, .now = now, .air = 0, .frames = {}, .count = 0, .clipped = false};
        if (!due_now(inc->alert_relay_due_ms, now, &c.air)) continue;
        // Checked before the table walk, so an inhibited relay keeps its due time and no decision
        // is logged for it.
        if (emerg_relay_inhibit_wait(loop, inc, now, "alert")) continue;
        const uint8_t row = ems_point(c, EMS_PT_FIRE_ALERT);
        // Rows 17 to 21 cancel the relay, and the names must stay in row order: row 19 gives index
        // 2, listen_only.
        if (row >= 17 && row <= 21) {
            static const char *const by[] = {"acked", "autorelay_off", "listen_only", "fm_repeater", "cleared"};
            log_suppressed(inc, by[row - 17]);
            inc->alert_relay_due_ms = 0;
            continue;
        }
        if (row == 22) {
            const uint32_t r = busy_putoff(loop, inc, now);
            // The new due time counts from now, not from the old one, so a relay that has waited
            // long still gets a fresh random delay.
            inc->alert_relay_due_ms = now + r;
            const log_kv kv[] = {log_kv_str("why", "announce_band_busy"), log_kv_u32("seq", inc->seq),
                                 log_kv_u32("crc16", inc->crc16), log_kv_u32("due_in_ms", r)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_put_off", kv, std::size(kv));
            continue;
        }
        const int outcome = ems_send(c);
        ems_settled_log(inc, row, outcome);
        if (outcome == EMS_OUT_BUILD_FAILED) {
            const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16),
                                 log_kv_str("kind", emergency_call_kind_name(inc->message.call_kind))};
            log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "emerg_relay_build_failed", kv, std::size(kv));
            // The same message would fail again on each tick, so the relay is given up, and the
            // next incident gets its turn.
            inc->alert_relay_due_ms = 0;
            continue;
        }
        if (outcome == EMS_OUT_PUT_OFF_FULL) {
            // ems_settle gets this flag on the next attempt, so it can tell a first put-off from a
            // repeated one. It is reset once the relay is sent or scheduled anew.
            inc->put_off_full = 1;
            const log_kv kv[] = {log_kv_str("why", "transmitter_full"), log_kv_u32("seq", inc->seq),
                                 log_kv_u32("crc16", inc->crc16), log_kv_u32("due_in_ms", 0)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_put_off", kv, std::size(kv));
            // The due time is left alone, so the relay is tried again on the next tick. Ending the
            // tick here avoids offering more chains to a transmitter that has just refused one.
            return true;
        }
        if (outcome == EMS_OUT_SENT) {
            inc->put_off_full = 0;
            const log_kv kv[] = {log_kv_u32("seq", inc->seq),
                                 log_kv_str("drill", emergency_call_kind_drill(inc->message.call_kind)),
                                 log_kv_u32("crc16", inc->crc16), log_kv_i32("frames", c.count),
                                 log_kv_bool("clipped", c.clipped)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_tx", kv, std::size(kv));
            if (event_loop_get_station_manager(loop))
                station_manager_counter_add(event_loop_get_station_manager(loop), "relay_emergency_relayed",
                                            1);
            // The previous relay time must be saved before last_relayed_ms is overwritten below,
            // because a refusal restores it from here.
            e->relay_tx = emergency_relay_tx{.tx_seq = last_submit_seq(loop), .slot = uint8_t(slot), .clear = 0,
                                             .prev_relayed_ms = inc->last_relayed_ms};
            inc->alert_relay_due_ms = 0;
            inc->last_relayed_ms = now;
        }
        return true;
    }
    return false;
}

// Step 4: all-clear relays.
void tick_clears(event_loop *loop, el_emergency *e, uint64_t now) {
    // Follows the pattern of tick_alerts, with rows 30 to 38 dropping the relay, row 39 putting it
    // off and the rest sending it.
    for (int slot = 0; slot < EMERG_INCIDENTS; slot++) {
        emergency_incident *inc = &e->incidents[slot];
        if (!inc->in_use || !inc->clear_relay_due_ms) continue;
        ems_ctx c{.loop = loop, .inc = inc, .point = 0, .now = now, .air = 0, .frames = {}, .count = 0, .clipped = false};
        if (!due_now(inc->clear_relay_due_ms, now, &c.air)) continue;
        if (emerg_relay_inhibit_wait(loop, inc, now, "all_clear")) continue;
        const uint8_t row = ems_point(c, EMS_PT_FIRE_CLEAR);
        if (row >= 30 && row <= 38) {
            // Row 31 is covered, rows 33, 35 and 37 are policy, and the even rows from 30 to 38
            // are logged as reopened.
            const char *why = row == 31 ? "covered" : (row == 33 || row == 35 || row == 37) ? "policy" : "reopened";
            const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_str("why", why)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_clear_relay_dropped", kv, std::size(kv));
            inc->clear_relay_due_ms = 0;
            continue;
        }
        if (row == 39) {
            // Put off like an alert, though the only log line of its own is the draw.
            inc->clear_relay_due_ms = now + busy_putoff(loop, inc, now);
            continue;
        }
        const int outcome = ems_send(c);
        ems_settled_log(inc, row, outcome);
        if (outcome == EMS_OUT_BUILD_FAILED) {
            inc->clear_relay_due_ms = 0;
            continue;
        }
        if (outcome == EMS_OUT_SENT) {
            const log_kv kv[] = {log_kv_u32("seq", inc->seq),
                                 log_kv_str("drill", emergency_call_kind_drill(inc->message.call_kind)),
                                 log_kv_u32("crc16", inc->crc16)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_clear_relay_tx", kv, std::size(kv));
            // Marks the area as covered by this station's own relay, so the table sees
            // CLEAR_RELAYED on a later walk. emerg_relay_refused takes it back.
            inc->clear_relayed = 1;
            inc->clear_relay_due_ms = 0;
            e->relay_tx = emergency_relay_tx{.tx_seq = last_submit_seq(loop), .slot = uint8_t(slot), .clear = 1,
                                             .prev_relayed_ms = inc->last_relayed_ms};
        }
        // One attempt per tick. If the transmitter was full, the due time still stands and the
        // next tick tries again.
        return;
    }
}

}  // namespace

// The least time between two relays of the same call, 300000 ms (5 minutes) by default. The
// environment is read once, on the first call, so later changes have no effect; an absent or
// refused value gives the default.
uint64_t emerg_rerelay_ms() {
    static const uint64_t v = [] {
        int64_t n = 0;
        const char *t = std::getenv("ZEVRA_EMERG_RERELAY_MS");
        return t && env_number_parse(t, 1, INT64_MAX, &n) ? uint64_t(n) : uint64_t(300000);
    }();
    return v;
}

// Called to consider relaying a heard alert. Row 8 alone schedules it; the other rows return, some
// with a logged reason, and leave an existing due time untouched.
void maybe_schedule_relay(event_loop *loop, emergency_incident *inc, uint64_t now) {
    if (!loop || !inc || !emergency_of(loop)) return;
    ems_ctx c{.loop = loop, .inc = inc, .point = 0, .now = now, .air = 0, .frames = {}, .count = 0, .clipped = false};
    const uint8_t row = ems_point(c, EMS_PT_SCHEDULE_ALERT);
    switch (row) {
        case 1: return log_not_scheduled(inc, "autorelay_off");
        case 2: return log_not_scheduled(inc, "listen_only");
        case 4: return log_not_scheduled(inc, "acked");
        case 6: return log_not_scheduled(inc, "cleared");
        case 7: return log_not_scheduled(inc, "rerelay_min");
        case 8: break;
        default: return;
    }
    // A new schedule starts without the memory of an earlier full transmitter.
    inc->put_off_full = 0;
    const int heard = heard_here(loop);
    const uint32_t holdoff =
        ems_alert_holdoff_ms(event_loop_callsign(loop), 0, inc->crc16, inc->last_relayed_ms, heard);
    log_draw(1500, 450, int(ems_holdoff_slots(heard)), holdoff - 5000);
    // With now at 100000 and a holdoff of 7000, the relay is due at 107000, and the draw is logged
    // as 2000. The delay gives an acknowledgement or an all clear time to arrive and cancel the
    // relay.
    inc->alert_relay_due_ms = now + holdoff;
    const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16), log_kv_u32("holdoff_ms", holdoff)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_scheduled", kv, std::size(kv));
}

// Schedules the relay of a directly heard all clear, and only on row 16. The table is asked with
// the present time, while the due time is based on when the all clear was heard.
void ems_schedule_clear(event_loop *loop, emergency_incident *inc, uint64_t heard_ms) {
    if (!loop || !inc || !emergency_of(loop)) return;
    ems_ctx c{.loop = loop, .inc = inc, .point = 0, .now = platform_time_ms(), .air = 0, .frames = {}, .count = 0,
              .clipped = false};
    if (ems_point(c, EMS_PT_SCHEDULE_CLEAR) != 16) return;
    const int heard = heard_here(loop);
    const uint32_t holdoff = ems_clear_holdoff_ms(event_loop_callsign(loop), 0, inc->crc16, heard);
    log_draw(1500, 450, int(ems_holdoff_slots(heard)), holdoff - 5000);
    // Counting from the reception keeps the drawn spacing free of local processing delay. If the
    // due time has already passed, due_now lets the relay go at the next tick.
    inc->clear_relay_due_ms = heard_ms + holdoff;
    const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16), log_kv_u32("holdoff_ms", holdoff)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_clear_relay_scheduled", kv, std::size(kv));
}

// The order sets the priority: the operator's acknowledgement, then alerts, then all clears. A
// step that hands a chain to the transmitter ends the tick.
void emergency_relay_tick(event_loop *loop, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    if (tick_ack_chain(loop, e, now)) return;
    if (tick_alerts(loop, e, now)) return;
    // The gate is asked for all incidents together, so the context has no incident here.
    ems_ctx c{.loop = loop, .inc = nullptr, .point = 0, .now = now, .air = 0, .frames = {}, .count = 0, .clipped = false};
    bool any_clear = false;
    for (const emergency_incident &i : e->incidents) any_clear |= i.in_use && i.clear_relay_due_ms;
    // Without a waiting all clear the gate isn't walked, which saves the work and a decision line.
    if (!any_clear) return;
    // Row 28 holds back all the all-clear relays for this tick; their due times stand, so they are
    // looked at again on the next.
    if (ems_point(c, EMS_PT_CLEAR_GATE) == 28) return;
    tick_clears(loop, e, now);
}

// Undoes the bookkeeping of the last relay when the transmitter refuses it after accepting it.
// True means the number was ours and the relay is due again; only the latest submitted relay can
// be matched.
bool emerg_relay_refused(event_loop *loop, uint64_t tx_seq, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e || tx_seq == 0 || tx_seq != e->relay_tx.tx_seq) return false;
    // Forgetting the number makes a second report of the same refusal return false, so the counter
    // is not taken back twice.
    e->relay_tx.tx_seq = 0;
    if (e->relay_tx.slot >= EMERG_INCIDENTS) return false;
    emergency_incident &inc = e->incidents[e->relay_tx.slot];
    if (!inc.in_use) return false;
    const char *what = e->relay_tx.clear ? "all_clear" : "alert";
    if (e->relay_tx.clear) {
        inc.clear_relayed = 0;
        // Due at once, without a new holdoff, since the wait was already served.
        inc.clear_relay_due_ms = now;
    } else {
        inc.alert_relay_due_ms = now;
        // Without this the refused relay would count as sent, and the re-relay spacing would block
        // the next one.
        inc.last_relayed_ms = e->relay_tx.prev_relayed_ms;
        // Only alerts raise this counter when sent, so only they lower it here.
        if (event_loop_get_station_manager(loop))
            station_manager_counter_add(event_loop_get_station_manager(loop), "relay_emergency_relayed", -1);
    }
    const log_kv kv[] = {log_kv_u32("seq", inc.seq), log_kv_u32("crc16", inc.crc16), log_kv_str("what", what)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_refused_kept", kv, std::size(kv));
    return true;
}

bool emerg_own_relay_busy(event_loop *loop) {
    el_emergency *e = emergency_of(loop);
    if (!e) return false;
    transmitter *tx = event_loop_get_transmitter(loop);
    // A submitted relay is busy until the transmitter's completed number reaches it: with 12
    // submitted and 11 completed this is true. It is checked before the policy switches, as
    // turning relaying off doesn't recall a chain already handed over.
    if (e->relay_tx.tx_seq && tx && transmitter_completed_seq(tx) < e->relay_tx.tx_seq) return true;
    // Relays that are merely scheduled don't count while policy or a hold keeps them from going
    // out.
    if (!event_loop_emergency_autorelay(loop) || event_loop_listen_only(loop) || held(loop)) return false;
    for (const emergency_incident &i : e->incidents)
        if (i.in_use && ((i.alert_relay_due_ms && !i.acked) || i.clear_relay_due_ms)) return true;
    return false;
}

// Gives up this station's channel-0 acknowledgement because another station has acknowledged the
// call.
void emergency_ack_ch0_cede(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind, const char *to) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_ch0_ack &a = e->ch0;
    // All three must match: an acknowledgement naming another kind leaves ours armed.
    if (!a.armed || a.seq != seq || a.crc16 != crc16 || a.call_kind != kind) return;
    // Disarms completely and clears both due times and the FM gate, so that nothing left from this
    // call can fire later.
    a.armed = 0;
    a.due_ms = 0;
    a.fm_due_ms = 0;
    a.fm_gate = fm_gate_hold{};
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("to", to && to[0] ? to : "(unknown)")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_ch0_ceded", kv, std::size(kv));
}

// Ends the channel-0 acknowledgement after the call's all clear. Unlike ceding, it leaves armed
// set and marks the entry stopped, so the record of the call is kept.
void emergency_ack_ch0_stop(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_ch0_ack &a = e->ch0;
    if (!a.armed || a.seq != seq || a.crc16 != crc16 || a.call_kind != kind) return;
    a.stopped = 1;
    a.due_ms = 0;
    a.fm_due_ms = 0;
    a.fm_gate = fm_gate_hold{};
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("reason", "cleared")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_ch0_stopped", kv, std::size(kv));
}
