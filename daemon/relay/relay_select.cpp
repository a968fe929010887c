/*
 * Chooses the station that will carry a message, and on the carrying side holds a received select
 * until it can be acted on. For the asking station, offers are compared as they arrive and
 * relay_window_tick sends the select for the best one; then either the body is handed over by
 * relay_handoff_fire or the result is awaited. For the carrier, a select that comes at a bad
 * moment is stashed and replayed later as the same event. The asking side lives in the engine's
 * search, the carrying side in its volunteer, and a deadline in each ends waits that lead nowhere.
 */
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_exec.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_result.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/rx_route_state.h"

namespace {

// Used in relay_offer_reach both for the delay between a hearing and its report and for the age of
// the newest advert.
constexpr int64_t k_advert_window_s = 300;

void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

const char *reach_name(uint8_t r) {
    switch (r) {
    case RELAY_REACH_DOUBTED: return "doubted";
    case RELAY_REACH_HEARD: return "heard";
    default: return "unknown";
    }
}

// Waiting logs appear once per change of reason or of the time waited for.
bool wait_changed(const char *&last_why, uint64_t &last_until, const char *why, uint64_t until) {
    // Compares the pointer and not the text, and keeps it after the call, so reasons must be
    // strings that stay in place, such as literals. Callers set the stored reason to null once the
    // wait is over, so that the next wait is logged even for the same reason.
    if (last_why == why && last_until == until) return false;
    last_why = why;
    last_until = until;
    return true;
}

// A chosen carrier starts its carry as soon as it hears our select: its relay-for frame follows
// within about 3 s. Nothing heard from any station this long after the select means the carrier
// most likely lost it under a frame we cannot hear.
constexpr uint64_t k_select_unheard_ms = 8000;

// The select sent once more ("relay_select_again"); the result wait counts from it.
void select_again(event_loop *loop, relay_search &s, uint64_t now) {
    // Set before trying, so the single repeat is used up even when the select can't go out now. In
    // that case select_ms and the result wait keep their old values.
    s.select_again = true;
    if (relay_cannot_air(loop) ||
        !air_relay_select_air(loop, s.best_packed, s.crc16, s.request_lane, TX_KIND_RELAY_SEARCH, now))
        return;
    s.select_ms = now;
    s.result_wait_end = now + relay_result_timeout_ms();
    const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16)};
    mac_log(LOG_INFO, "relay_select_again", kv, std::size(kv));
}

}  // namespace

// Rates how likely the offerer reaches dest, from stored link reports and earlier failures. The
// checks run in order of weight: a failure not outdated by a later hearing comes first, then the
// lack of an SNR, then a prompt report, and last an advert that should have confirmed the link.
uint8_t relay_offer_reach(event_loop *loop, const char *offerer, const char *dest, int8_t snr) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    link_record rep{};
    const bool usable = sm && station_manager_link_get(sm, dest, offerer, &rep) && rep.heard_here &&
                        !rep.other_radio && rep.said_heard_at > 0;
    const int64_t heard_at = usable ? rep.said_heard_at : 0;
    const int64_t failed_at = eng ? relay_failed_at(eng, offerer, dest) : 0;
    // A failure counts until a later hearing replaces it: hearing at 1000 and failure at 1200 is
    // doubted, as is a tie, while a failure at 900 is ignored. Without a usable report a known
    // failure is enough by itself.
    if (failed_at > 0 && (!usable || failed_at >= heard_at)) return RELAY_REACH_DOUBTED;
    if (snr == RELAY_SNR_UNKNOWN) return RELAY_REACH_UNKNOWN;
    // Measures how long after the hearing the report was made, not how old the report is now:
    // heard at 1000 and reported at 1250 passes, reported at 1400 does not.
    if (usable && rep.reported_at - heard_at <= k_advert_window_s) return RELAY_REACH_HEARD;
    const int64_t advert = sm ? station_manager_link_newest_advert(sm, dest) : 0;
    // dest has a recent advert, yet nothing above confirmed this offerer, and that speaks against
    // the link. With the newest advert 200 s old the offer is doubted; with one 400 s old its
    // silence says nothing and the reach stays unknown.
    if (advert > 0 && platform_wall_ms() / 1000 - advert <= k_advert_window_s) return RELAY_REACH_DOUBTED;
    return RELAY_REACH_UNKNOWN;
}

uint32_t do_relay_record_offer(event_loop *loop, uint32_t state, const relay_offer_heard *offer) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !offer || !eng->search.active) return state;
    relay_search &s = eng->search;
    const uint8_t reach = relay_offer_reach(loop, offer->offerer, s.dest, offer->snr);
    // Reach decides first, then an offerer that already has the body, then the higher SNR. With
    // equal reach, an offer at -10 dB without need of the body beats one at -3 dB that needs it. A
    // full tie keeps the earlier offer. Reach is compared as a number, so the order of the
    // RELAY_REACH_ values is part of this rule.
    bool better = !s.offer_recorded || reach > s.best_reach;
    if (!better && reach == s.best_reach) {
        if (!offer->need_body && s.best_need_body) better = true;
        else if (offer->need_body == s.best_need_body && offer->snr > s.best_snr) better = true;
    }
    if (better) {
        text_copy(s.best, sizeof s.best, offer->offerer, 10);
        // The select is sent to the packed form while logs and the hand-off use the text, so both
        // must change together.
        rx_pack_any(s.best, s.best_packed);
        s.best_snr = offer->snr;
        s.best_reach = reach;
        s.best_need_body = offer->need_body;
    }
    s.offer_recorded = true;
    // Only the first offer starts the collecting time. Later offers can replace the best one but
    // can't push the select back.
    if (s.select_due == 0) s.select_due = offer->time_ms + RELAY_SELECT_AFTER_MS;
    const log_kv kv[] = {log_kv_str("relay", s.best),        log_kv_str("dest", s.dest),
                         log_kv_i32("best_snr_db", s.best_snr), log_kv_bool("need_body", offer->need_body),
                         log_kv_bool("better", better),      log_kv_str("offerer", offer->offerer),
                         log_kv_str("reach", reach_name(reach)), log_kv_str("best_reach", reach_name(s.best_reach))};
    mac_log(LOG_INFO, "relay_offer_recorded", kv, std::size(kv));
    return state;
}

// Sends the select for the best offer, or ends or defers the search when that is not possible. It
// returns 0 on every path as the next MAC state, and relay_window_tick applies it.
uint32_t do_relay_select_proceed(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->search.active) return 0;
    relay_search &s = eng->search;
    station_manager *sm = event_loop_get_station_manager(loop);
    // The message may have been deleted while offers were collected; a carrier must not be chosen
    // for it any more.
    if (s.tx_id && sm && !station_manager_outbox_exists(sm, s.tx_id)) {
        relay_search_clear(loop, eng);
        return 0;
    }
    if (s.held) {
        const log_kv kv[] = {log_kv_hex("crc16", s.crc16), log_kv_str("relay", s.best),
                             log_kv_str("why", "held_by_net_control")};
        mac_log(LOG_INFO, "relay_select_skipped", kv, std::size(kv));
        do_relay_giveup(loop);
        return 0;
    }
    bool queued = false;
    if (const char *why = relay_cannot_air(loop)) {
        const log_kv kv[] = {log_kv_hex("crc16", s.crc16), log_kv_str("why", why)};
        mac_log(LOG_INFO, "mac_listen_only_suppress_relay_select", kv, std::size(kv));
    } else {
        // A refusal here and a ban on transmitting both leave queued false and share the fallback
        // at the end, so the search is never left active without a next step.
        queued = air_relay_select_air(loop, s.best_packed, s.crc16, s.request_lane, TX_KIND_RELAY_SEARCH, now);
        if (!queued) {
            const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_hex("crc16", s.crc16)};
            mac_log(LOG_WARN, "tx_relay_select_failed", kv, std::size(kv));
        }
    }
    if (queued) {
        s.chosen = true;
        s.select_ms = now;
        s.result_wait_end = now + relay_result_timeout_ms();
        if (s.best_need_body) {
            // While the hand-off is due, relay_window_tick does not apply the result timeout, so a
            // hand-off delayed by a busy channel does not end the search.
            s.handoff_due = true;
            s.handoff_at = now + RELAY_HANDOFF_AFTER_MS;
        }
        relay_handed_note(loop, s.tx_id, s.crc16, s.best, now);
        const log_kv kv[] = {log_kv_str("relay", s.best),      log_kv_str("dest", s.dest),
                             log_kv_hex("crc16", s.crc16),     log_kv_i32("snr_db", s.best_snr),
                             log_kv_bool("need_body", s.best_need_body), log_kv_str("reach", reach_name(s.best_reach))};
        mac_log(LOG_INFO, "tx_relay_select", kv, std::size(kv));
        return 0;
    }
    // These searches are given up at once; any other is set aside to be tried again later.
    if ((s.nested_hop && eng->volunteer.transfer) || s.deposited || s.held)
        do_relay_giveup(loop);
    else
        relay_search_defer_impl(loop, now, false);
    return 0;
}

bool relay_select_is_ours(event_loop *loop, const char *from, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !from) return false;
    const relay_volunteer &v = eng->volunteer;
    // Both the crc16 and the requester must match the active place: the same message asked for by
    // another station is not a select for us.
    return v.active && v.crc16 == crc16 && std::strcmp(v.requester, from) == 0;
}

// Keeps only a flag and a deadline, because the sender and crc16 are already in the volunteer
// place. The caller must have matched the select to that place first; a second select simply
// restarts the time.
uint32_t do_relay_select_stash(event_loop *loop, uint32_t state, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return state;
    relay_volunteer &v = eng->volunteer;
    v.stashed = true;
    v.stash_end = now + relay_select_stash_ttl_ms();
    const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16),
                         log_kv_str("state", mac_state_name(event_loop_mac_state(loop))),
                         log_kv_u64("ttl_ms", relay_select_stash_ttl_ms())};
    mac_log(LOG_INFO, "relay_select_stashed", kv, std::size(kv));
    return state;
}

bool relay_select_stash_fire(event_loop *loop, uint64_t now, relay_event *out) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.stashed) return false;
    relay_volunteer &v = eng->volunteer;
    // Returns false in every case, so a check below can log its reason and leave in one statement.
    // The stash stays in place and the next call tries again.
    auto wait = [&](const char *why) {
        if (!wait_changed(eng->stash_wait_why, eng->stash_wait_until, why, v.stash_end)) return false;
        const log_kv kv[] = {log_kv_str("why", why), log_kv_str("from", v.requester), log_kv_str("dest", v.dest),
                             log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_INFO, "relay_select_stash_waiting", kv, std::size(kv));
        return false;
    };
    // Tested before the deadline, so a stash that runs out while the MAC is busy is dropped only
    // once the MAC is idle again.
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return wait("mac_busy");
    if (!v.active || now >= v.stash_end) {
        v.stashed = false;
        const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_INFO, "relay_select_stash_expired", kv, std::size(kv));
        // An expired stash also gives up the volunteer place, since the select that place was
        // waiting for can no longer be answered in time.
        relay_volunteer_reset(loop, "volunteer_place_cleared", "select_stash_expired");
        return false;
    }
    // The inhibit is lifted only when nothing else forbids transmitting and the listening time
    // after release has passed.
    if (relay_carry_inhibited(loop)) {
        if (const char *why = relay_may_not_transmit(loop)) return wait(why);
        if (now < air_inhibit_release_ms(loop)) return wait("release_listen");
        relay_carry_inhibit_lift(loop);
        const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_INFO, "relay_carry_inhibit_lifted", kv, std::size(kv));
        // The time lost to the inhibit is not held against the stash, which gets its full life
        // again. This call still returns false, so the select fires on a later call at the
        // earliest, after all checks have run anew.
        v.stash_end = now + relay_select_stash_ttl_ms();
        return wait("release_listen");
    }
    if (!air_announce_lane_free(loop, now)) return wait("no_free_lane");
    uint64_t hold = 0;
    if (carry_bulk_held(loop, now, &hold)) return wait("bulk_busy");
    v.stashed = false;
    // stash_end less the TTL is when the stash was made or last renewed, so this is the time since
    // then: with a TTL of 6000 and stash_end at 16000, firing at 12500 logs 2500.
    const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_hex("crc16", v.crc16),
                         log_kv_u64("held_ms", now + relay_select_stash_ttl_ms() - v.stash_end)};
    mac_log(LOG_INFO, "relay_select_stash_fired", kv, std::size(kv));
    eng->stash_wait_why = nullptr;
    // Replays the select as if it had just been received, so it takes the same route through the
    // state machine as one heard while idle. stashed is already cleared, which keeps it from
    // firing twice.
    return relay_mac_event(loop, MAC_EV_RX_RELAY_SELECT, v.crc16, 0, v.requester, now, out);
}

// Sends the message body to a chosen carrier that lacks it. While the air is not free, handoff_due
// stays set and each call tries again; once it is cleared there is one attempt, and any failure
// goes to relay_handoff_failed_reseek.
void relay_handoff_fire(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_search &s = eng->search;
    if (!s.active || !s.handoff_due || now < s.handoff_at) return;
    const char *why = event_loop_mac_state(loop) != MAC_STATE_IDLE ? "mac_busy" : rx_air_hold_why(loop, now);
    if (!why && relay_tx_in_flight(loop)) why = "tx_in_flight";
    if (!why && !air_announce_lane_free(loop, now)) why = "no_free_lane";
    if (why) {
        if (wait_changed(eng->handoff_wait_why, eng->handoff_wait_until, why, s.handoff_at)) {
            const log_kv kv[] = {log_kv_str("why", why), log_kv_str("relay", s.best), log_kv_hex("crc16", s.crc16),
                                 log_kv_u32("tx_id", s.tx_id)};
            mac_log(LOG_INFO, "relay_handoff_waiting", kv, std::size(kv));
        }
        return;
    }
    eng->handoff_wait_why = nullptr;
    s.handoff_due = false;
    const bool listen_only = event_loop_relay_policy(loop) == RELAY_POLICY_LISTEN_ONLY;
    const char *held = relay_may_not_transmit(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!listen_only && !held && s.tx_id && sm) {
        // The body is read into this arena, so it may be destroyed only after relay_begin_send has
        // returned.
        arena *a = arena_create(0);
        outbox_item item{};
        const bool have = a && station_manager_outbox_get(sm, s.tx_id, a, &item) > 0 && item.body && item.body_len > 0;
        if (have) {
            // The same mark goes into the search and into the send, so that the outcome can be
            // matched to this hand-off and not to another send.
            const uint32_t mark = relay_send_mark_next(eng);
            s.handoff_in_flight = true;
            s.handoff_mark = mark;
            const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16),
                                 log_kv_i32("len", item.body_len)};
            mac_log(LOG_INFO, "relay_handoff_send", kv, std::size(kv));
            const uint32_t st = relay_begin_send(loop, s.best, item.body, size_t(item.body_len),
                                                 uint32_t(item.kind), s.corr_id, s.tx_id, mark, -1);
            arena_destroy(a);
            // A nonzero value is the MAC state the send moves to; zero means the send was refused.
            if (st) {
                el_mac_state_set(loop, st, "TICK", "RELAY_HANDOFF");
                return;
            }
            const log_kv rk[] = {log_kv_str("relay", s.best), log_kv_hex("crc16", s.crc16)};
            mac_log(LOG_WARN, "relay_handoff_refused", rk, std::size(rk));
            // Left set, this flag would keep the result timeout in relay_window_tick from ever
            // firing for this search.
            s.handoff_in_flight = false;
            relay_handoff_failed_reseek(loop, now);
            return;
        }
        arena_destroy(a);
        const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_u32("tx_id", s.tx_id), log_kv_bool("listen_only", false)};
        mac_log(LOG_WARN, "relay_handoff_no_row", kv, std::size(kv));
        relay_handoff_failed_reseek(loop, now);
        return;
    }
    // Listen-only is named before any other ban, and no_row remains for a search without an outbox
    // id or without a database.
    const char *w = listen_only ? "listen_only" : held ? held : "no_row";
    const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_u32("tx_id", s.tx_id), log_kv_bool("listen_only", listen_only),
                         log_kv_bool("inhibited", held != nullptr), log_kv_str("why", w)};
    mac_log(LOG_WARN, "relay_handoff_no_row", kv, std::size(kv));
    relay_handoff_failed_reseek(loop, now);
}

// Ends a volunteer place whose promised body did not arrive in time, and clears hand-off state
// that has outlived its place.
void relay_handoff_wait_sweep(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_volunteer &v = eng->volunteer;
    // A hand-off heard for a volunteer place lasts as long as that place.
    el_relay_route_state *st = relay_route_made(loop);
    if (st && st->handoff.active && !v.active) {
        st->handoff = el_relay_handoff{};
        el_relay_handoff_hold(loop, false);
    }
    if (!v.active || !v.awaiting_handoff || now < v.handoff_wait_end) return;
    const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16)};
    mac_log(LOG_INFO, "relay_handoff_wait_expired", kv, std::size(kv));
    relay_volunteer_reset(loop, "volunteer_place_cleared", "handoff_wait_expired");
    if (st) st->handoff = el_relay_handoff{};
    el_relay_handoff_hold(loop, false);
    handoff_binding &h = rx_sessions_of(loop)->handoff;
    // deposit_carry has to survive the reset; everything else in the binding is cleared, so a late
    // relay_handoff_reanchor finds it inactive and does nothing.
    const uint8_t deposit = h.deposit_carry;
    h = handoff_binding{};
    h.deposit_carry = deposit;
}

void relay_handoff_reanchor(event_loop *loop, const uint8_t *sender, uint64_t until, const char *mode) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender || !rx->handoff.active) return;
    handoff_binding &h = rx->handoff;
    // Only the bound sender may move the deadline. Frames of another station are logged and change
    // nothing.
    if (std::memcmp(h.sender, sender, 6) != 0) {
        const log_kv kv[] = {log_kv_str("bound", h.sender_text), log_kv_str("mode", mode ? mode : "")};
        mac_log(LOG_INFO, "relay_handoff_reanchor_other_sender", kv, std::size(kv));
        return;
    }
    h.until_ms = until;
    if (relay_engine *eng = relay_engine_of(loop)) {
        relay_volunteer &v = eng->volunteer;
        // The binding's deadline takes the new value as it is, but the volunteer's wait only
        // grows: with a wait until 12000 and a new deadline of 10000, until_ms becomes 10000 and
        // the wait stays at 12000.
        if (v.active && v.awaiting_handoff && until > v.handoff_wait_end) v.handoff_wait_end = until;
    }
    const log_kv kv[] = {log_kv_str("from", h.sender_text), log_kv_str("mode", mode ? mode : "")};
    mac_log(LOG_INFO, "relay_handoff_reanchored", kv, std::size(kv));
}

void relay_log_relay_awaiting_handoff(event_loop *loop, uint16_t crc16, const char *chosen_by) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    const relay_volunteer &v = eng->volunteer;
    const log_kv kv[] = {log_kv_str("from", v.requester), log_kv_str("dest", v.dest),
                         log_kv_hex("crc16", crc16), log_kv_u64("wait_ms", relay_handoff_timeout_ms()),
                         log_kv_str("chosen_by", chosen_by ? chosen_by : "")};
    mac_log(LOG_INFO, "relay_awaiting_handoff", kv, std::size(kv));
}

// Drives the asking side by time: first the end of offer collection, then, once a carrier is
// chosen, the result timeout and the single repeat of the select.
void relay_window_tick(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->search.active) return;
    relay_search &s = eng->search;
    const uint32_t mac = event_loop_mac_state(loop);
    if (mac == MAC_STATE_RELAY && !s.chosen) {
        // An offer can bring the decision forward but never past the window. With the window
        // ending at 10000, a select_due of 4000 selects at 4000, and one of 11200 selects at 10000
        // with 1200 ms of collecting left. Without an offer the full window is waited out.
        const uint64_t due = s.offer_recorded ? std::min(s.select_due, s.window_end) : s.window_end;
        if (now < due) return;
        if (s.offer_recorded) {
            if (s.window_end < s.select_due) {
                const log_kv kv[] = {log_kv_hex("crc16", s.crc16), log_kv_str("relay", s.best),
                                     log_kv_u64("collect_left_ms", s.select_due - s.window_end)};
                mac_log(LOG_INFO, "relay_select_at_window_end", kv, std::size(kv));
            }
            el_mac_state_set(loop, do_relay_select_proceed(loop, now), "TIMEOUT", "RELAY_SELECT_PROCEED");
        } else {
            el_mac_state_set(loop, do_relay_search_defer(loop, now), "TIMEOUT", "RELAY_SEARCH_DEFER");
        }
        return;
    }
    // The result is timed only after the body is out of the way, neither due nor in flight. This
    // is tested before the repeat below, so an expired search is deferred and not asked again.
    if (s.chosen && mac == MAC_STATE_IDLE && !s.handoff_due && !s.handoff_in_flight && s.result_wait_end &&
        now >= s.result_wait_end) {
        do_relay_defer(loop, now);
        return;
    }
    // Repeats only toward a carrier that already has the body, and only if no station at all was
    // heard since. For a select at 20000, a last peer frame at 19500 allows the repeat from 28000
    // on, while one at 21000 rules it out.
    if (s.chosen && mac == MAC_STATE_IDLE && !s.best_need_body && !s.select_again && s.select_ms &&
        now >= s.select_ms + k_select_unheard_ms && el_rx_route_of(loop)->last_peer_frame_ms < s.select_ms)
        select_again(loop, s, now);
}
