/*
 * Keeps one hold per lane and kind: beacons and distress chains start or lengthen it, later frames
 * extend it, an early end or the tick closes it. A change of a hold goes through chain_publish,
 * which reduces them all to the single latest end and passes that to the transmitter with a drawn
 * resume time. Senders that do their own waiting poll air_chain_listen_hold_drawn, which compares
 * the clock with the same published end and then draws a delay of its own. Apart from the holds,
 * air_keyed_window_end moves a reply window to count from the moment an own burst really keyed.
 */
#include "daemon/air/chain_listen.h"

#include <cstring>
#include <iterator>

#include "daemon/air/air_record.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/event_loop.h"

namespace {

constexpr uint32_t k_release_unit_ms = 450;
constexpr uint32_t k_release_guard_ms = 150;
// All ones lies later than any clock value, so a caller comparing now with the window's end sees
// the window as still open.
constexpr uint64_t k_window_not_started = ~uint64_t(0);

const char *lane_name(int32_t lane) {
    static const char *const names[AIR_CHAIN_LISTEN_LANES] = {"ANNOUNCE_0", "ANNOUNCE_1", "ANNOUNCE_2", "BULK_ANN"};
    return lane >= 0 && lane < AIR_CHAIN_LISTEN_LANES ? names[lane] : "CH?";
}

const char *kind_name(int kind) { return kind == AIR_CHAIN_EMERGENCY ? "emergency" : "niceness"; }

// for_ms is counted from the start of the hold, not from now: a hold begun at 1000 and extended to
// 6000 logs 5000, whenever the extension came.
void hold_log(int32_t lane, const char *sender, uint64_t until, const char *action, int kind, uint64_t since) {
    log_kv kv[] = {log_kv_str("lane", lane_name(lane)), log_kv_str("sender", sender),
                   log_kv_u64("until_ms", until),      log_kv_u64("for_ms", until > since ? until - since : 0),
                   log_kv_str("why", action),          log_kv_str("chain", kind_name(kind))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_hold_chain_listen", kv, std::size(kv));
}

// Reads since_ms for the held time, so it has to run before the caller clears that field.
void end_log(int32_t lane, const air_chain_hold &h, const char *why, int kind, uint64_t now) {
    log_kv kv[] = {log_kv_str("lane", lane_name(lane)), log_kv_str("sender", h.sender),
                   log_kv_u64("held_ms", now > h.since_ms ? now - h.since_ms : 0), log_kv_str("why", why),
                   log_kv_str("chain", kind_name(kind))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_hold_chain_listen_end", kv, std::size(kv));
}

// Null for a missing loop or a lane out of range, which callers take as nothing to do. kind
// indexes the array directly and must be one of the two air_chain_kind values.
air_chain_hold *hold_of(event_loop *loop, int32_t lane, int kind) {
    if (!loop || lane < 0 || lane >= AIR_CHAIN_LISTEN_LANES) return nullptr;
    return &air_record_of(loop)->chain.holds[lane][kind];
}

// since_ms 0 means no hold, so a hold begun at clock 0 is stored as begun at 1.
uint64_t since_of(uint64_t now) { return now ? now : 1; }

uint32_t release_draw(event_loop *loop, uint32_t entropy) {
    return air_slot_draw(loop, entropy, slot_tag("rels"), k_release_unit_ms, 0, air_release_slots(loop),
                        SLOT_DRAW_EVEN);
}

}  // namespace

// Only a running end that lies later than the present one moves the hold; an earlier end never
// shortens it. Empty senders, ends already past and the station's own call sign are ignored.
void air_chain_listen_on_presence(event_loop *loop, int32_t lane, const char *sender, uint64_t until_ms,
                                 uint64_t now_ms, const air_chain_facts &f) {
    air_chain_hold *h = hold_of(loop, lane, AIR_CHAIN_NICENESS);
    if (!h || !sender || !*sender || until_ms <= now_ms || el_is_own_callsign(loop, sender)) return;
    if (!f.net_traffic) return;
    // A hold whose end has passed may still have since_ms set until the next tick. It counts as
    // over here, so the new chain gets its own start time and not that of the old one.
    if (h->since_ms == 0 || now_ms >= h->until_ms) {
        h->since_ms = since_of(now_ms);
        h->until_ms = until_ms;
    } else if (until_ms > h->until_ms) {
        // The start is kept, so the logged length covers the whole joined hold.
        h->until_ms = until_ms;
    } else if (std::strcmp(h->sender, sender) == 0) {
        // The same sender repeating an end that adds nothing is dropped without a log line or a
        // new draw. A different sender falls through: its name replaces the stored one while the
        // end stays.
        return;
    }
    text_copy(h->sender, sizeof h->sender, sender, sizeof h->sender - 1);
    hold_log(lane, h->sender, h->until_ms, "set", AIR_CHAIN_NICENESS, h->since_ms);
    chain_publish(loop);
}

// With a hold until 5000 and now 4000, a new end of 7000 gives EXTEND and 4500 gives NONE. Without
// a hold, 4500 gives SET. A new end at or before now gives NONE in either case.
int air_chain_hold_decide(bool holding, uint64_t hold_until_ms, uint64_t new_until_ms, uint64_t now_ms) {
    if (now_ms >= new_until_ms) return AIR_CHAIN_HOLD_NONE;
    if (!holding) return AIR_CHAIN_HOLD_SET;
    return hold_until_ms < new_until_ms ? AIR_CHAIN_HOLD_EXTEND : AIR_CHAIN_HOLD_NONE;
}

const char *air_chain_hold_act_name(int decision) {
    return decision == AIR_CHAIN_HOLD_SET ? "set" : decision == AIR_CHAIN_HOLD_EXTEND ? "extend" : "none";
}

void air_chain_listen_on_emerg(event_loop *loop, int32_t lane, const char *sender, uint64_t until_ms,
                              uint64_t now_ms) {
    air_chain_hold *h = hold_of(loop, lane, AIR_CHAIN_EMERGENCY);
    if (!h) return;
    // Expiry is tested here as well as since_ms, so a hold the tick has not yet cleared leads to
    // SET with a fresh start and sender.
    const bool running = h->since_ms != 0 && now_ms < h->until_ms;
    const int act = air_chain_hold_decide(running, h->until_ms, until_ms, now_ms);
    if (act == AIR_CHAIN_HOLD_NONE) return;
    if (act == AIR_CHAIN_HOLD_SET) {
        h->since_ms = since_of(now_ms);
        // Only SET stores the sender; an extension keeps the name of the station that began the
        // hold. A null sender is stored as empty text.
        text_copy(h->sender, sizeof h->sender, sender ? sender : "", sizeof h->sender - 1);
    }
    h->until_ms = until_ms;
    hold_log(lane, h->sender, until_ms, air_chain_hold_act_name(act), AIR_CHAIN_EMERGENCY, h->since_ms);
    chain_publish(loop);
}

void air_chain_listen_extend(event_loop *loop, int32_t lane, uint64_t until_ms, uint64_t now_ms) {
    air_chain_hold *h = hold_of(loop, lane, AIR_CHAIN_NICENESS);
    // A hold that is absent or already over is not revived, and the end only ever moves later.
    if (!h || h->since_ms == 0 || h->until_ms <= now_ms || h->until_ms >= until_ms) return;
    h->until_ms = until_ms;
    hold_log(lane, h->sender, until_ms, "extend", AIR_CHAIN_NICENESS, h->since_ms);
    chain_publish(loop);
}

void air_chain_listen_end(event_loop *loop, int32_t lane, const char *why, uint64_t now_ms) {
    air_chain_hold *h = hold_of(loop, lane, AIR_CHAIN_NICENESS);
    if (!h || h->since_ms == 0 || h->until_ms <= now_ms) return;
    // The end becomes now instead of 0, so if no other hold ends later, chain_publish counts the
    // release draw from this moment.
    h->until_ms = now_ms;
    end_log(lane, *h, why && *why ? why : "turned", AIR_CHAIN_NICENESS, now_ms);
    h->since_ms = 0;
    chain_publish(loop);
}

// Closes expired holds of both kinds and logs them. until_ms and the published release stay as
// they are: both are compared with the clock, so an end in the past holds nothing back.
void air_chain_listen_tick(event_loop *loop, uint64_t now_ms) {
    if (!loop) return;
    for (int32_t lane = 0; lane < AIR_CHAIN_LISTEN_LANES; ++lane) {
        for (int kind : {AIR_CHAIN_NICENESS, AIR_CHAIN_EMERGENCY}) {
            air_chain_hold &h = air_record_of(loop)->chain.holds[lane][kind];
            if (h.since_ms == 0 || now_ms < h.until_ms) continue;
            end_log(lane, h, "time", kind, now_ms);
            h.since_ms = 0;
        }
    }
}

// Must follow each change of an until_ms, since release_ms is a stored copy of their maximum. The
// maximum runs over every lane and both kinds, so a hold on one lane delays the others too.
void chain_publish(event_loop *loop) {
    if (!loop) return;
    uint64_t release = 0;
    for (const auto &lane : air_record_of(loop)->chain.holds)
        for (const air_chain_hold &h : lane)
            if (h.until_ms > release) release = h.until_ms;
    air_record_of(loop)->chain.release_ms = release;
    if (release == 0 || !event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).set_listen_hold)
        return;
    // The transmitter gets the end of the hold and the time to resume. With a release of 10000 and
    // a draw of 900, it resumes at 10000 + 900 + 150 = 11050.
    const uint32_t draw = release_draw(loop, uint32_t(release));
    el_transmitter_ops_of(loop).set_listen_hold(event_loop_get_transmitter(loop), release,
                                                release + draw + k_release_guard_ms);
}

uint64_t air_chain_listen_release(const event_loop *loop) { return loop ? air_record_of(loop)->chain.release_ms : 0; }

// True means keep waiting. The caller keeps draw between calls, as it carries the state from the
// hold to the delay after it.
bool air_chain_listen_hold_drawn(event_loop *loop, uint64_t now_ms, el_hold_draw *draw, const char *what) {
    if (!loop || !draw) return false;
    if (now_ms < air_record_of(loop)->chain.release_ms) {
        // Set again on each call during the hold, so a new or longer chain discards an earlier
        // draw and a fresh one follows its end.
        draw->needs_draw = true;
        draw->release_ms = 0;
        return true;
    }
    // Drawn once, on the first call after the hold, and counted from that call. At 20000 with a
    // draw of 450 the wait lasts until 20600; later calls only compare with that time.
    if (draw->needs_draw) {
        draw->needs_draw = false;
        const uint32_t d = release_draw(loop, uint32_t(now_ms));
        draw->release_ms = now_ms + d + k_release_guard_ms;
        log_kv kv[] = {log_kv_str("what", what ? what : ""), log_kv_u64("hold_ms", d + k_release_guard_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "chain_listen_release_draw", kv, std::size(kv));
    }
    return now_ms < draw->release_ms;
}

uint64_t air_keyed_window_end(event_loop *loop, uint64_t *seq, uint64_t *end, uint64_t window_ms, const char *what) {
    if (!end) return 0;
    if (!loop || !seq || *seq == 0 || !event_loop_get_transmitter(loop) ||
        !el_transmitter_ops_of(loop).keyed_ms)
        return *end;
    const uint64_t keyed = el_transmitter_ops_of(loop).keyed_ms(event_loop_get_transmitter(loop), *seq);
    // A key time of 0 has two meanings. If the completed sequence has not reached *seq, the burst
    // is still waiting and the window has not begun. Otherwise it finished without a key time, and
    // the stored end stands. Without a completed_seq operation it counts as waiting.
    if (keyed == 0) {
        const uint64_t completed =
            el_transmitter_ops_of(loop).completed_seq
                ? el_transmitter_ops_of(loop).completed_seq(event_loop_get_transmitter(loop))
                : 0;
        if (completed < *seq) return k_window_not_started;
        *seq = 0;
        return *end;
    }
    *seq = 0;
    // The end only moves later. With an end of 8000, a window of 5000 and a key-down at 4200, the
    // new end is 9200 and late_ms is 1200.
    const uint64_t from_key = keyed + window_ms;
    if (*end >= from_key) return *end;
    const uint64_t moved = from_key - *end;
    *end = from_key;
    log_kv kv[] = {log_kv_str("what", what ? what : ""), log_kv_u64("late_ms", moved)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_window_from_keyup", kv, std::size(kv));
    return *end;
}
