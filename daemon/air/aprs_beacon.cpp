/*
 * Puts the station's position on the air from two loop ticks that share air_aprs_state. The
 * periodic tick waits for due_ms, passes the voluntary holds and the redraw step, then packs,
 * builds, picks a lane, submits and schedules the next beacon. A one-shot request is posted to the
 * loop, copied into the single pending slot by its handler and sent by its own tick. In both, a
 * busy lane or transmitter leaves the state as it is so that the next tick tries again, while a
 * frame that cannot be packed or built is given up.
 */
#include "daemon/air/aprs_beacon.h"

#include <cstdlib>
#include <iterator>

#include "common/log.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "daemon/air/distress_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/air/beacons.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/heard_links.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"

namespace {

constexpr char k_periodic_symbol = 42;
// Sizes the frame buffer and is also the limit handed to air_hello_collect, so the two must stay
// equal.
constexpr int k_hellos_max = 3;

// With the jitter that air_start_convergence installs, 600 s becomes 480,000 to 720,000 ms;
// without a convergence record the interval is used exactly.
uint64_t jittered_ms(event_loop *loop, uint32_t interval_s) {
    const uint32_t ms = interval_s * 1000u;
    beacon_convergence *conv = air_convergence(loop);
    return conv && conv->jitter ? conv->jitter(conv->jitter_user, ms) : ms;
}

// Counts from now rather than from the old due time, so a late beacon is not followed by an early
// one. The changed due_ms also makes beacon_redraw_step begin a new period, and clearing the
// reason keeps this beacon's hold out of the next one's log.
void reschedule(event_loop *loop, air_aprs_state &a, uint64_t now) {
    a.due_ms = now + jittered_ms(loop, a.interval_in_force_s);
    a.block_reason = nullptr;
}

void debug_log(const char *event, const char *why) {
    log_kv kv[] = {log_kv_str("why", why)};
    // Without a reason the pair is still built but the count is 0, so the null string is not
    // logged.
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, event, kv, why ? std::size(kv) : 0);
}

bool no_identity(const event_loop *loop) {
    const char *call = event_loop_callsign(loop);
    return callsign_is_placeholder(call) || !callsign_is_valid(call);
}

// The station's own position: its own row when it has one, else the centre of its grid.
bool own_position(event_loop *loop, double *lat, double *lon) {
    if (const station_record *own = station_manager_get(event_loop_get_station_manager(loop), event_loop_callsign(loop));
        own && own->pos.pos_valid) {
        *lat = own->pos.lat;
        *lon = own->pos.lon;
        return true;
    }
    const char *grid = event_loop_get_grid(loop);
    // An unset or placeholder grid means no position, rather than a false one. The grid pointer
    // itself is read unchecked and must not be null.
    if (!grid[0] || grid_is_placeholder(grid)) return false;
    return grid_to_latlon(grid, lat, lon) == 0;
}

// No audio, or the transmit inhibit (hard or soft) is on.
bool held_off(event_loop *loop) {
    return event_loop_audio_gone(loop) || air_inhibited(loop) || air_inhibit_soft(loop);
}

// Returns 0 when the transmitter took the chain; both ticks treat anything else as busy and retry.
// The slot is the announce lane plus one, as air_voluntary_beacon_pick gives it.
int submit_chain(event_loop *loop, const tx_chain *chain, int32_t slot, int32_t kind) {
    transmitter *tx = event_loop_get_transmitter(loop);
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    if (!tx || !ops.submit) return -1;
    const tx_submit_request req{
        .kind = TX_SUBMIT_EMERG_CHAIN, .channel = slot, .chain = chain, .kind_tag = kind + 1};
    return ops.submit(tx, &req);
}

// Marks the operator as not present in the periodic beacon and the one-shot alike, unlike the
// beacon-now press, which asks the loop.
tx_sender sender_of(event_loop *loop) {
    return tx_sender{.callsign = event_loop_callsign(loop), .token = air_tx_grid(loop), .operator_present = 0};
}

void log_sent(event_loop *loop, const air_aprs_state &a, uint64_t old_due, const char *waited_on, uint64_t now,
              double lat, double lon, int32_t slot) {
    announce_gate_draw_record g{};
    // Without any heard activity the draw fails and the gate fields are logged as zeros.
    announce_gate_draw(air_announce_gate(loop), &g);
    const uint64_t holdoff = announce_gate_holdoff_until(air_announce_gate(loop));
    const beacon_redraw &r = a.redraw;
    // The record keeps the seed, anchor and slots of an earlier draw after its period has ended,
    // so they are logged only when this period was redrawn.
    const bool redrawn = r.redrawn != 0;
    // Lateness counts from the due time in force at this tick: after a redraw that is the redrawn
    // time, so due at 100,000 and sent at 103,500 logs 3,500.
    log_kv kv[] = {log_kv_u64("late_ms", now > old_due ? now - old_due : 0),
                   log_kv_u64("gate_open_ago_ms", holdoff && now > holdoff ? now - holdoff : 0),
                   log_kv_hex("gate_seed", uint32_t(g.seed_anchor)),
                   log_kv_u32("gate_anchor", uint32_t(g.seed_anchor >> 32)),
                   log_kv_u32("gate_slots", g.n),
                   log_kv_u32("gate_slot_ms", g.offset_ms),
                   log_kv_str("waited_on", waited_on ? waited_on : "none"),
                   log_kv_hex("redraw_seed", redrawn ? r.seed : 0),
                   log_kv_u32("redraw_anchor", redrawn ? r.anchor : 0),
                   log_kv_u32("redraw_slots", redrawn ? r.slots : 0),
                   log_kv_u32("redraw_ms", redrawn ? r.offset_ms : 0),
                   log_kv_u32("interval_s", a.interval_in_force_s),
                   log_kv_f6("lat", lat),
                   log_kv_f6("lon", lon),
                   log_kv_str("ch", air_slot_name(slot))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_aprs_beacon", kv, std::size(kv));
}

}  // namespace

void air_set_aprs_beacon_interval(event_loop *loop, uint32_t seconds) {
    // Only the wish is stored; the tick compares it with interval_in_force_s and does the
    // rescheduling itself on the loop thread.
    if (air_record *r = air_record_of(loop)) r->aprs.interval_s.store(seconds);
}

uint32_t air_aprs_beacon_interval(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->aprs.interval_s.load() : 0;
}

void aprs_beacon_tick(event_loop *loop, uint64_t now) {
    if (!loop) return;
    air_aprs_state &a = air_record_of(loop)->aprs;
    const uint32_t interval = air_aprs_beacon_interval(loop);
    if (interval < 1) {
        // Clearing both makes a later switch-on wait a whole interval, even at the same setting,
        // instead of firing on a stale due time.
        a.due_ms = 0;
        a.interval_in_force_s = 0;
        return;
    }
    // The first tick and any change of interval wait a full jittered interval and do not send at
    // once. A missing position may then be logged again.
    if (a.due_ms == 0 || interval != a.interval_in_force_s) {
        a.interval_in_force_s = interval;
        a.due_ms = now + jittered_ms(loop, interval);
        a.no_position_logged = false;
        return;
    }
    if (now < a.due_ms) return;
    // The distress guards return before the redraw step, so they do not count as a hold and cause
    // no redraw. The due time stands, and the beacon is considered again on the first tick after
    // they lift.
    if (air_distress_sos_armed(loop)) {
        a.block_reason = "sos_return_guard";
        return;
    }
    if (el_on_fzevra() && air_distress_all_clear_hold(loop)) {
        a.block_reason = "sos_all_clear_hold";
        return;
    }
    const bool clear = air_voluntary_beacon_clear(loop, now);
    // Must follow the clear check, which writes the reason being read here.
    const char *reason = clear ? nullptr : air_beacon_block_reason(loop);
    // The redraw step takes a null reason for a clear channel, so a hold without a name still
    // needs a text.
    if (!clear && !reason) reason = "?";
    // When the channel is clear the earlier reason is kept, so the log can tell what the beacon
    // last waited on.
    if (reason) a.block_reason = reason;
    const uint64_t old_due = a.due_ms;
    switch (beacon_redraw_step(&a.redraw, a.due_ms, true, reason)) {
        case BEACON_REDRAW_DRAW: {
            // The tag differs from the presence beacon's "prdw", which gives this station's two
            // beacons separate draws from the same anchor.
            const uint32_t seed = slot_draw_seed(event_loop_callsign(loop), event_loop_member_salt(loop), slot_tag("ardw"));
            const uint64_t interval_ms = uint64_t(a.interval_in_force_s) * 1000;
            // Nothing is sent on this tick. At 600 s the beacon moves 0.5 to 149.5 s on, and since
            // the redraw is spent for this period, it then goes as soon as the holds allow.
            a.due_ms = beacon_redraw_take(&a.redraw, air_announce_gate(loop), seed, interval_ms, now);
            log_kv kv[] = {log_kv_str("what", "aprs"),
                           log_kv_u64("late_ms", now > old_due ? now - old_due : 0),
                           log_kv_u64("interval_ms", interval_ms),
                           log_kv_hex("seed", a.redraw.seed),
                           log_kv_u32("anchor", a.redraw.anchor),
                           log_kv_u32("slots", a.redraw.slots),
                           log_kv_u64("due_in_ms", a.due_ms - now),
                           log_kv_str("waited_on", a.redraw.reason[0] ? a.redraw.reason : "?")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "beacon_busy_redraw", kv, std::size(kv));
            a.block_reason = nullptr;
            return;
        }
        case BEACON_REDRAW_GO: break;
        // Held: the due time stays in the past, so each tick asks again until the hold ends.
        default: return;
    }
    const char *waited_on = a.block_reason;
    // From here on, a state that forbids sending skips this beacon to the next interval. Leaving
    // it due would fire it the moment that state ended.
    if (event_loop_listen_only(loop)) {
        debug_log("aprs_beacon_listen_only_suppressed", "listen_only");
        return reschedule(loop, a, now);
    }
    if (held_off(loop)) {
        debug_log("aprs_beacon_listen_only_suppressed", event_loop_audio_gone(loop) ? "no_audio" : "inhibit");
        return reschedule(loop, a, now);
    }
    if (no_identity(loop)) {
        debug_log("aprs_beacon_no_identity_suppressed", nullptr);
        return reschedule(loop, a, now);
    }
    double lat = 0, lon = 0;
    if (!own_position(loop, &lat, &lon)) {
        // Logged once per spell without a position, not at each interval; a position found or a
        // new interval arms it again.
        if (!a.no_position_logged) debug_log("aprs_beacon_no_position", nullptr);
        a.no_position_logged = true;
        return reschedule(loop, a, now);
    }
    a.no_position_logged = false;
    // The position goes in the first row and the hellos behind it, so the chain holds 1 to 4
    // frames.
    uint8_t frames[1 + k_hellos_max][11] = {};
    if (pack_aprs_pos(lat, lon, 0, 0, k_periodic_symbol, false, frames[0]) != 0) {
        const log_kv kv[] = {log_kv_f6("lat", lat), log_kv_f6("lon", lon)};  // a position it cannot carry
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "aprs_beacon_pack_failed", kv, std::size(kv));
        return reschedule(loop, a, now);
    }
    const int hellos = air_hello_collect(loop, now, nullptr, frames + 1, k_hellos_max);
    const tx_sender sender = sender_of(loop);
    tx_chain chain{};
    if (const int rc = tx_transmission_build_emerg_chain(&chain, &sender, frames, 1 + hellos);
        rc != TX_BUILD_OK) {
        const log_kv kv[] = {log_kv_i32("result", rc)};  // TX_BUILD_*
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "aprs_beacon_build_failed", kv, std::size(kv));
        return reschedule(loop, a, now);
    }
    int32_t slot = 0;
    // No free lane: the beacon stays due and is built afresh on the next tick, with the position
    // and hellos of that moment.
    if (!air_voluntary_beacon_pick(loop, now, &slot)) return;
    if (submit_chain(loop, &chain, slot, TX_KIND_BEACON) != 0) {
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "aprs_beacon_submit_busy", nullptr, 0);
        return;
    }
    // Only after an accepted submit, so that a refused one is not counted as this station's
    // keying.
    if (beacon_convergence *conv = air_convergence(loop)) convergence_on_own_keydown(conv, now);
    log_sent(loop, a, old_due, waited_on, now, lat, lon, slot);
    reschedule(loop, a, now);
}

// A result of 0 means the request was queued, not sent; it can still be replaced by a newer one or
// dropped by the tick.
int air_send_aprs_oneshot(event_loop *loop, double lat, double lon, int32_t course, int32_t speed,
                                 char symbol, bool with_course) {
    if (!loop) return -1;
    auto *m = static_cast<air_aprs_oneshot_msg *>(std::calloc(1, sizeof(air_aprs_oneshot_msg)));
    if (!m) return -1;
    *m = air_aprs_oneshot_msg{.lat = lat, .lon = lon, .course = course, .speed = speed,
                             .symbol = uint8_t(symbol), .with_course = uint8_t(with_course ? 1 : 0)};
    loop_message msg{LOOP_MSG_APRS_ONESHOT, m, sizeof *m, platform_time_ms()};
    // Once posted, the payload belongs to the handler; after a failed post it is still ours to
    // free.
    if (event_loop_post(loop, &msg) != 0) {
        std::free(m);
        return -1;
    }
    return 0;
}

void handle_aprs_oneshot(event_loop *loop, loop_message *msg, void *) {
    // A payload shorter than the struct is ignored, leaving any pending request as it was.
    if (msg->payload && msg->arg >= sizeof(air_aprs_oneshot_msg)) {
        const auto *m = static_cast<const air_aprs_oneshot_msg *>(msg->payload);
        air_aprs_state &a = air_record_of(loop)->aprs;
        // There is one slot, so the newest request wins and an unsent older one is lost.
        if (a.oneshot_pending) log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "aprs_oneshot_superseded", nullptr, 0);
        a.lat = m->lat;
        a.lon = m->lon;
        a.course = m->course;
        a.speed = m->speed;
        a.symbol = m->symbol;
        a.with_course = m->with_course;
        a.oneshot_pending = true;
    }
    // Freed on both paths; the fields were copied by value, so nothing in the state points into
    // it.
    loop_message_free_payload(msg);
}

void aprs_oneshot_tick(event_loop *loop, uint64_t now) {
    if (!loop) return;
    air_aprs_state &a = air_record_of(loop)->aprs;
    // Missing audio or a transmit inhibit keeps the request waiting, whereas listen-only or a
    // missing callsign drops it below, once the air is clear.
    if (!a.oneshot_pending || held_off(loop)) return;
    // There is no due time and no redraw here: the request goes on the first tick that passes the
    // holds and the announce gate's slot.
    if (!air_voluntary_beacon_clear(loop, now)) return;
    if (event_loop_listen_only(loop) || no_identity(loop)) {
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "aprs_oneshot_dropped", nullptr, 0);
        a.oneshot_pending = false;
        return;
    }
    // Without a course, both course and speed are packed as 0 with the flag off, and logged as -1.
    const bool given = a.with_course != 0;
    uint8_t frame[1][11] = {};
    if (pack_aprs_pos(a.lat, a.lon, given ? a.course : 0, given ? a.speed : 0, char(a.symbol), given, frame[0]) !=
        0) {
        const log_kv kv[] = {log_kv_f6("lat", a.lat), log_kv_f6("lon", a.lon)};  // a position it cannot carry
        log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "tx_aprs_pos_pack_failed", kv, std::size(kv));
        // The stored values would fail the same way on each tick, so the request is dropped.
        a.oneshot_pending = false;
        return;
    }
    const tx_sender sender = sender_of(loop);
    tx_chain chain{};
    if (const int rc = tx_transmission_build_emerg_chain(&chain, &sender, frame, 1); rc != TX_BUILD_OK) {
        const log_kv kv[] = {log_kv_i32("result", rc)};  // TX_BUILD_*
        log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "tx_aprs_pos_build_failed", kv, std::size(kv));
        a.oneshot_pending = false;
        return;
    }
    int32_t slot = 0;
    if (!air_voluntary_beacon_pick(loop, now, &slot)) return;
    if (submit_chain(loop, &chain, slot, TX_KIND_ONESHOT) != 0) {
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_TX, "aprs_oneshot_submit_busy", nullptr, 0);
        return;
    }
    // Cleared only now, so a request that met a busy lane or transmitter is still pending.
    a.oneshot_pending = false;
    if (beacon_convergence *conv = air_convergence(loop)) convergence_on_own_keydown(conv, now);
    log_kv kv[] = {log_kv_str("frame", "APRS/POS"), log_kv_i32("crs", given ? a.course : -1),
                   log_kv_i32("spd", given ? a.speed : -1), log_kv_str("ch", air_slot_name(slot))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_aprs_pos", kv, std::size(kv));
}
