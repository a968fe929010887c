/*
 * Ends the station's own relay search and decides what follows it: a seeking row that asks again
 * later, a refusal, a give-up or a plain close. The state lives in the loop's relay engine, where
 * the open search, the stations heard since its request aired and the once-a-message memos sit
 * side by side. Frame hearings fill the heard record while the search waits for offers; the
 * deferral reads it, writes the seeking row and then clears the search. That order matters,
 * because the later steps still read the search they are closing. The remaining functions handle
 * other stations' asks for the same destination, answers as addressee, and cancels.
 */
#include "daemon/tx/tx_fzevra.h"
#include "daemon/relay/relay_search.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/rx_route_state.h"

namespace {

// Two minutes: a peer frame older than this is not taken as evidence of contention when a search
// ends empty.
constexpr uint64_t k_peer_recent_ms = 120000;
// Stand-down wait of 49917 ms, used when the receive plan is not fzevra.
constexpr uint64_t k_standdown_fdm_ms = 43933 + 5984;


void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

// Both tests are needed: a search can stay open in another MAC state, and a search with a chosen
// relay must not be yielded.
bool unselected(event_loop *loop, const relay_search &s) {
    return event_loop_mac_state(loop) == MAC_STATE_RELAY && s.active && !s.chosen;
}

// These searches end through do_relay_giveup instead of leaving a seeking row: a nested hop on a
// volunteer transfer, or a message already deposited or held.
bool gives_up(const relay_engine *eng) {
    const relay_search &s = eng->search;
    return (s.nested_hop && eng->volunteer.transfer) || s.deposited || s.held;
}

// A request that met no answer at all (no offer, and no frame of any station since it aired, not
// even a candidate's presence for a decline) was most likely lost at the candidates under another
// station's frame, which we cannot hear. With stations heard here to ask, and once a message, it
// is asked again after one seek slot instead of after the growing wait.
bool request_unheard(event_loop *loop, const relay_engine *eng, const relay_search &s) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // The subtraction on the next line is unsigned, so a window end smaller than the window
    // length, zero included, has to be turned away first or it would wrap to a huge airing time.
    if (!sm || !s.tx_id || s.window_end < RELAY_OFFER_WINDOW_MS) return false;
    // Window end less window length is the moment the request aired. A peer frame in that very
    // millisecond already counts as heard.
    if (el_rx_route_of(loop)->last_peer_frame_ms >= s.window_end - RELAY_OFFER_WINDOW_MS) return false;
    // The memo holds one message, identified by CRC and outbox row together, and blocks a second
    // quick re-ask of it.
    if (eng->unheard_reask.crc16 == s.crc16 && eng->unheard_reask.tx_id == s.tx_id) return false;
    // The station store is asked in wall-clock seconds, unlike the loop's millisecond times used
    // above.
    const int64_t since_s = platform_wall_ms() / 1000 - int64_t(RELAY_COUNT_WINDOW_S);
    return station_manager_heard_here_count(sm, since_s, nullptr) > 0;
}

// The seeking row of an unheard request comes due now ("relay_request_unheard_reask").
void reask_unheard_request(event_loop *loop, relay_engine *eng, const relay_search &s, int64_t row_id,
                           uint64_t now) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // The memo below is written after the row has been marked due, so a failed marking does not
    // use up the message's one quick re-ask.
    if (!sm || row_id <= 0 || !station_manager_relay_pending_mark_due(sm, row_id, int64_t(now))) return;
    eng->unheard_reask = {.crc16 = s.crc16, .tx_id = s.tx_id};
    const log_kv kv[] = {log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16), log_kv_u32("tx_id", s.tx_id),
                         log_kv_u64("quiet_ms", now - (s.window_end - RELAY_OFFER_WINDOW_MS))};
    mac_log(LOG_INFO, "relay_request_unheard_reask", kv, std::size(kv));
}

// Waits for offers, so the stations heard count for its request.
bool search_listening(const relay_search &s) {
    return s.active && !s.chosen && s.tx_id && !s.nested_hop && s.window_end >= RELAY_OFFER_WINDOW_MS;
}

int heard_slot(const relay_search_heard &h, const char *callsign) {
    // Empty entries are skipped, so an empty callsign finds no slot and gives -1.
    for (int i = 0; i < RELAY_SEARCH_HEARD_ENTRIES; i++)
        if (h.callsign[i][0] && std::strcmp(h.callsign[i], callsign) == 0) return i;
    return -1;
}

// The spent pair outlives a reset of the record, so it is compared with the search and not with
// the record's own CRC and row.
bool spent(const relay_search_heard &h, const relay_search &s) {
    return h.spent_tx_id == s.tx_id && h.spent_crc16 == s.crc16;
}

// A candidate heard twice since the request aired ("" when none, or this message's telling was
// spent): its second transmission tells us it now hears the addressee.
const char *told_by(const relay_engine *eng) {
    const relay_search_heard &h = eng->search_heard;
    const relay_search &s = eng->search;
    // The record may still describe an earlier search; its counts say nothing about this one
    // unless both CRC and outbox row match.
    if (h.tx_id != s.tx_id || h.crc16 != s.crc16 || spent(h, s)) return "";
    for (int i = 0; i < RELAY_SEARCH_HEARD_ENTRIES; i++)
        if (h.times[i] >= 2 && !h.exchange[i]) return h.callsign[i];
    return "";
}

// The seeking row of a search a candidate told about comes due now.
bool told_row_due(event_loop *loop, relay_search_heard &h, int64_t row_id, const char *candidate, uint64_t now,
                  const char *when) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // A row id of zero or less means no row was written. Nothing is spent in that case, nor when
    // the store declines, so a later hearing can try again.
    if (!sm || row_id <= 0 || !station_manager_relay_pending_mark_due(sm, row_id, int64_t(now))) return false;
    h.spent_crc16 = h.crc16;
    h.spent_tx_id = h.tx_id;
    // Dropping the row id stops further hearings from making the same row due again.
    h.row_id = 0;
    const log_kv kv[] = {log_kv_str("candidate", candidate), log_kv_hex("crc16", h.crc16), log_kv_u32("tx_id", h.tx_id),
                         log_kv_str("when", when), log_kv_u64("asked_ago_ms", now - h.asked_ms)};
    mac_log(LOG_INFO, "relay_due_candidate_heard_again", kv, std::size(kv));
    return true;
}

// A frame heard while the search waits for offers, after its request aired, from another station
// than its addressee: an answer to the request, as a rule.
bool search_answer_time(const relay_search &s, const char *callsign, uint64_t now) {
    return search_listening(s) && now >= s.window_end - RELAY_OFFER_WINDOW_MS && std::strcmp(s.dest, callsign) != 0;
}

// The open search's entry of a station heard since its request aired (made when there is room);
// -1 when no search waits for offers, the frame came before the request or from its addressee.
int search_heard_entry(relay_engine *eng, const char *callsign, uint64_t now) {
    relay_search_heard &h = eng->search_heard;
    const relay_search &s = eng->search;
    if (!search_answer_time(s, callsign, now)) return -1;
    const uint64_t asked = s.window_end - RELAY_OFFER_WINDOW_MS;
    // The airing time is part of the key: when the same message is asked again, the counts start
    // afresh, since hearings after the earlier request answer nothing about the new one.
    if (h.tx_id != s.tx_id || h.crc16 != s.crc16 || h.asked_ms != asked) {
        // Carried across the reset, since otherwise a repeated request for the same message could
        // have its row made due by a candidate a second time.
        const uint16_t spent_crc = h.spent_crc16;
        const uint32_t spent_tx = h.spent_tx_id;
        h = relay_search_heard{};
        h.crc16 = s.crc16;
        h.tx_id = s.tx_id;
        h.asked_ms = asked;
        h.spent_crc16 = spent_crc;
        h.spent_tx_id = spent_tx;
    }
    int i = heard_slot(h, callsign);
    // Takes the first free entry for a new station. With the table full the index stays -1 and the
    // station goes uncounted; nobody is evicted.
    for (int k = 0; i < 0 && k < RELAY_SEARCH_HEARD_ENTRIES; k++)
        if (!h.callsign[k][0]) i = k;
    if (i >= 0) text_copy(h.callsign[i], sizeof h.callsign[i], callsign);
    return i;
}

}  // namespace

// Works in two phases. While the search waits for offers a hearing is just counted, and the
// deferral judges the counts; once the search is set aside, one more hearing of a station from
// that table is enough to make the row due.
bool relay_search_heard_note(event_loop *loop, const char *callsign, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !callsign || !callsign[0]) return false;
    relay_search_heard &h = eng->search_heard;
    if (search_listening(eng->search)) {
        const int i = search_heard_entry(eng, callsign, now);
        // Stops at 255, because a wrap to 0 would make a station heard many times look unheard.
        if (i >= 0 && h.times[i] < UINT8_MAX) h.times[i]++;
        return false;
    }
    const int i = heard_slot(h, callsign);
    // A zero row id means no row is waiting. A station without an entry was not heard during the
    // offer window, so its frame now tells nothing about our request.
    if (!h.row_id || now < h.deferred_ms || i < 0 || h.exchange[i]) return false;
    return told_row_due(loop, h, h.row_id, callsign, now, "after_search");
}

bool relay_search_answer_heard(event_loop *loop, const char *callsign, uint64_t now) {
    const relay_engine *eng = relay_engine_of(loop);
    return eng && callsign && callsign[0] && search_answer_time(eng->search, callsign, now);
}

void relay_search_exchange_heard(event_loop *loop, const char *callsign, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !callsign || !callsign[0]) return;
    const int i = search_heard_entry(eng, callsign, now);
    // The mark stays until the record is reset, and it rules the station out in both phases
    // whatever its count. It may be set before or after the hearing is counted, since either call
    // makes the entry.
    if (i >= 0) eng->search_heard.exchange[i] = true;
}

void relay_search_defer_impl(event_loop *loop, uint64_t now, bool yielded) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_search &s = eng->search;
    station_manager *sm = event_loop_get_station_manager(loop);
    // With the outbox row gone there is nothing left to ask for: the refusal and the seeking row
    // are both skipped and the search is just cleared.
    const bool row_gone = s.tx_id && sm && !station_manager_outbox_exists(sm, s.tx_id);
    if (!row_gone && s.floor_failed && s.tx_id) {
        // The direct road failed at the floor rate and no relay took the message: it ends refused,
        // not deferred for another direct try that would air as long and fail the same way.
        relay_refuse_weak_link(
            loop, s.tx_id, s.dest, s.frames,
            yielded ? "and no other station offered to pass it on before the station was heard again"
                    : "and no other station offered to pass it on");
    } else if (!row_gone) {
        // An unheard request is asked again at its seek slot: the slot draw spaces it, and the
        // contention back-off would hold it 15 s more for a frame heard before it aired.
        const bool unheard = !yielded && request_unheard(loop, eng, s);
        // A candidate heard again after its answer to the request tells us it now hears the
        // addressee: the search is asked again at its seek slot, and that hearing is no contention.
        char teller[11] = "";
        // Copied out, because told_by returns a pointer into the heard record. The unheard case
        // takes precedence, so one ending does not use both kinds of early re-ask.
        if (!yielded && !unheard) text_copy(teller, sizeof teller, told_by(eng));
        const uint64_t peer = el_rx_route_of(loop)->last_peer_frame_ms;
        // Testing now against peer first keeps the unsigned difference from wrapping. A frame
        // heard 90000 ms ago counts, one heard 120000 ms ago does not.
        if (!yielded && !unheard && !teller[0] && peer && now >= peer && now - peer < k_peer_recent_ms &&
            (!sm || station_manager_heard_counts_ms(sm, int64_t(peer)))) {
            // Raised before the log line is built, so that line shows the new spacing.
            tx_pacing_note_contention(air_pacing(loop), now);
            const log_kv kv[] = {log_kv_u64("spacing_ms", air_pacing(loop)->backoff_ms),
                                 log_kv_str("evidence", "empty_relay_search")};
            mac_log(LOG_INFO, "tx_pace_backoff", kv, std::size(kv));
        }
        // An existing deadline is kept, so repeated deferrals do not prolong the message's life; a
        // fresh lifetime is given only when none was set.
        const uint64_t deadline = s.deadline ? s.deadline : now + message_lifetime_deferred_ms(loop, 0);
        const log_kv kv[] = {log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16), log_kv_u32("tx_id", s.tx_id),
                             log_kv_u64("lifetime_left_ms", deadline > now ? deadline - now : 0),
                             log_kv_i32("status", s.status)};
        mac_log(LOG_INFO, "relay_search_deferred", kv, std::size(kv));
        // Without a station manager the id is -1, which both due-marking helpers reject.
        const int64_t id = sm ? station_manager_relay_pending_seek_ex(sm, s.crc16, s.dest, s.tx_id, int64_t(deadline),
                                                                      s.status, s.heard, s.body_len, s.body_fp, false)
                              : -1;
        if (unheard) reask_unheard_request(loop, eng, s, id, now);
        // The stations heard are kept for this search's row only.
        relay_search_heard &h = eng->search_heard;
        // Cleared first, so a row id left from an earlier search cannot be made due by hearings of
        // this one.
        h.row_id = 0;
        if (h.tx_id == s.tx_id && h.crc16 == s.crc16 && !yielded && !unheard && !spent(h, s)) {
            h.row_id = id;
            h.deferred_ms = now;
            // Runs after the row id is stored: on success the helper zeroes it again, on failure
            // it remains for a later hearing.
            if (teller[0]) told_row_due(loop, h, id, teller, now, "in_search");
        }
        relay_row_state(loop, s.tx_id, OUTBOX_DEFERRED, "no relay volunteered yet; asking again after a growing wait",
                        "deferred");
        if (!yielded)
            event_loop_notify(loop, 0, "tx_deferred",
                              "No station has offered to pass the message on yet. Asking again, with longer waits "
                              "each time.");
    }
    // Comes last, since s refers to the engine's search and everything above still reads it.
    relay_search_clear(loop, eng);
}

uint32_t do_relay_search_defer(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->search.active) return 0;
    if (gives_up(eng)) do_relay_giveup(loop);
    else relay_search_defer_impl(loop, now, false);
    return 0;
}

uint32_t do_relay_search_yield(event_loop *loop, uint64_t now, const char *why) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !unselected(loop, eng->search)) return 0;
    const relay_search &s = eng->search;
    const log_kv kv[] = {log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16), log_kv_u32("tx_id", s.tx_id),
                         log_kv_str("why", why ? why : "")};
    mac_log(LOG_INFO, "relay_search_yielded", kv, std::size(kv));
    if (gives_up(eng)) {
        do_relay_giveup(loop);
        return 0;
    }
    // The destination was heard just now (its presence may answer our very request): this hearing
    // is the one the seeking row waits for, so it is due at once rather than at the next.
    char dest[sizeof s.dest];
    // The deferral clears the search that s refers to, so the destination and the test below are
    // taken beforehand.
    text_copy(dest, sizeof dest, s.dest);
    const bool dest_heard = why && std::strcmp(why, "dest_heard") == 0 && !s.floor_failed;
    relay_search_defer_impl(loop, now, true);
    // Must follow the deferral, which writes the seeking row this hearing is to wake. A floor-rate
    // failure is left out because that message is refused rather than set aside.
    if (dest_heard) relay_seek_dest_heard(loop, dest, now);
    return 0;
}

uint32_t relay_search_yield_for_opener(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    // Gives 0 once the search has yielded; otherwise the caller gets the current MAC state
    // unchanged.
    if (eng && unselected(loop, eng->search)) return do_relay_search_yield(loop, now, "call_for_us");
    return event_loop_mac_state(loop);
}

bool relay_search_refused(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->search.active) return false;
    relay_search &s = eng->search;
    const log_kv kv[] = {log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16), log_kv_bool("selected", s.chosen),
                         log_kv_i32("status", s.status)};
    mac_log(LOG_INFO, "relay_search_refused_inhibit", kv, std::size(kv));
    if (s.nested_hop && eng->volunteer.transfer) {
        do_relay_giveup(loop);
    } else if (s.tx_id) {
        // Deferred as yielded: a refusal at our own transmitter is no sign of contention, so
        // neither the back-off nor the operator's notice applies.
        if (s.deposited || s.held) do_relay_giveup(loop);
        else relay_search_defer_impl(loop, now, true);
    } else {
        // A search without an outbox row has nothing to defer. Destination and CRC are saved
        // before the clear, then passed on so the request is held under the transmit inhibit.
        char dest[11];
        text_copy(dest, sizeof dest, s.dest);
        const uint16_t crc = s.crc16;
        relay_search_clear(loop, eng);
        air_inhibit_hold_relay_request(loop, dest, crc);
    }
    // Read afresh, as the steps above may have moved the MAC already. A reception still in
    // progress takes the state to receiving instead of idle.
    if (event_loop_mac_state(loop) == MAC_STATE_RELAY) {
        rx_sessions *rx = rx_sessions_of(loop);
        const bool rx_active = rx_bulk_any_active(loop) || rx_sb_any_active(loop) || (rx && rx_lb_any_active(loop));
        el_mac_state_set(loop, rx_active ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE, "TX_REFUSED",
                         "RELAY_SEARCH");
    }
    return true;
}

bool relay_search_yields_to(event_loop *loop, const char *name) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !name) return false;
    const relay_search &s = eng->search;
    // Limited to a search for a message of our own outbox, with no hand-off under way and the
    // destination not yet marked heard.
    return unselected(loop, s) && !s.nested_hop && !s.handoff_in_flight && s.tx_id && !s.heard &&
           std::strcmp(s.dest, name) == 0;
}

bool relay_ack_for_set_aside(event_loop *loop, const char *name, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !name) return false;
    const relay_search &s = eng->search;
    // Unlike the yield test above, this one needs the CRC to match and does not mind a destination
    // already marked heard. If no open search fits, a seeking row for the same CRC and station
    // does.
    if (unselected(loop, s) && !s.nested_hop && !s.handoff_in_flight && s.tx_id && s.crc16 == crc16 &&
        std::strcmp(s.dest, name) == 0)
        return true;
    station_manager *sm = event_loop_get_station_manager(loop);
    return sm && station_manager_relay_pending_has_seeking(sm, crc16, name);
}

void relay_seek_ask_heard(event_loop *loop, const char *asker, const char *dest, uint16_t their_crc16,
                          uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    const char *own = rx_own_callsign(loop);
    if (!eng || !sm || !asker || !dest || !asker[0] || !dest[0] || !std::strcmp(asker, own) || !std::strcmp(dest, own))
        return;
    // An open search for this destination is left to run; the stand-down concerns a seeking row
    // still waiting its turn.
    if (eng->search.active && std::strcmp(eng->search.dest, dest) == 0) return;
    uint16_t ours = 0;
    if (!station_manager_relay_pending_seeking_for(sm, dest, &ours)) return;
    relay_standdown *e = nullptr;
    // Picks the entry in three steps: the one already held for this destination, else the first
    // empty one, else the one that expires soonest.
    for (relay_standdown &d : eng->standdown)
        if (d.dest[0] && std::strcmp(d.dest, dest) == 0) e = &d;
    for (relay_standdown &d : eng->standdown)
        if (!e && !d.dest[0]) e = &d;
    if (!e) {
        e = &eng->standdown[0];
        for (relay_standdown &d : eng->standdown)
            if (d.until < e->until) e = &d;
    }
    // Counted before the entry is wiped. Three asks heard in a row for one destination give 3; an
    // entry taken over from another destination starts at 1.
    const uint32_t count = std::strcmp(e->dest, dest) == 0 ? e->count + 1 : 1;
    uint64_t wait = k_standdown_fdm_ms;
    if (rx_plan_is_fzevra()) {
        const uint32_t carriage = tx_fzevra_opener_samples(2);
        const uint32_t stride = rx_fzevra_ofdm_stride(-1);
        // The sample counts are divided by 12 to give milliseconds. With a carriage of 24000 and a
        // stride of 12000, the wait is 2200 + 43783 + 1000 = 46983 ms.
        wait = (uint64_t(carriage) + 2400) / 12 + 43783 + stride / 12;
    }
    *e = relay_standdown{};
    text_copy(e->dest, sizeof e->dest, dest);
    e->crc16 = ours;
    // Counted from the latest ask, so a further ask for the same destination replaces the old end
    // time.
    e->until = now + wait;
    e->count = count;
    const log_kv kv[] = {log_kv_str("dest", dest), log_kv_hex("crc16", ours), log_kv_str("heard_from", asker),
                         log_kv_hex("heard_crc16", their_crc16), log_kv_u64("wait_ms", wait)};
    mac_log(LOG_INFO, "relay_seek_stood_down", kv, std::size(kv));
}

void relay_addressee_answer(event_loop *loop, bool holds, const char *requester, uint16_t crc16, int32_t lane,
                            uint64_t now) {
    if (!relay_engine_of(loop) || !requester) return;
    auto silent = [&](const char *why) {
        const log_kv kv[] = {log_kv_str("to", requester), log_kv_hex("crc16", crc16), log_kv_str("why", why)};
        mac_log(LOG_INFO, "relay_addressee_silent", kv, std::size(kv));
    };
    const bool mac_busy = event_loop_mac_state(loop) != MAC_STATE_IDLE;
    if (const char *why = relay_cannot_air(loop)) {
        const bool policy_ok = event_loop_relay_policy(loop) != RELAY_POLICY_LISTEN_ONLY;
        // The logged reason follows a fixed precedence: a busy MAC, then the listen-only policy,
        // then whatever relay_cannot_air reported.
        return silent(mac_busy ? "mac_busy" : policy_ok ? why : "listen_only");
    }
    if (mac_busy) return silent("mac_busy");
    // Lanes 1, 2 and 3 become indexes 0, 1 and 2, and lane 5 becomes 3. Other lanes give -1, which
    // skips the channel check below but still sends an answer.
    const int32_t index = lane >= 1 && lane <= 3 ? lane - 1 : lane == 5 ? 3 : -1;
    if (index >= 0) {
        bool held;
        uint8_t packed[6];
        // A callsign that packs lets the check be made for that requester, by the CRC of its six
        // packed bytes; otherwise the plain busy state of the lane decides. The leading colons
        // reach the function, which the crc16 parameter hides.
        if (callsign_is_valid(requester) && callsign_compress(requester, packed))
            held = nav_busy_for(air_nav(loop), index, ::crc16(packed, 6), now) != 0;
        else
            held = index < 3 ? nav_announce_busy(air_nav(loop), index, now) : nav_bulk_busy(air_nav(loop), now);
        if (held) return silent("channel_held");
    }
    int rc;
    if (holds) {
        // The reply is addressed through this setting, so it has to be made before the emit.
        air_set_reply_to(loop, requester);
        rc = mac_emit_reply(loop, true, 0, 0, 0, crc16, index, now);
    } else {
        rc = emit_presence_answer(loop, index, now);
    }
    const log_kv kv[] = {log_kv_str("to", requester), log_kv_hex("crc16", crc16),
                         log_kv_str("with", holds ? "ack" : "presence"), log_kv_str("ch", air_slot_name(lane)),
                         log_kv_bool("keyed", rc == 0)};
    mac_log(LOG_INFO, "relay_addressee_answered", kv, std::size(kv));
}

bool relay_own_canceled(event_loop *loop, uint32_t tx_id, bool with_search) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !tx_id) return false;
    // The memo and the pending rows go even when with_search is false or the open search belongs
    // to another message; the return value speaks for the search alone.
    if (eng->rekey.set && eng->rekey.tx_id == tx_id) eng->rekey = relay_rekey_memo{};
    // The cancelled message asks nobody again: its deferred and seeking rows go too.
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm) station_manager_relay_pending_drop_own(sm, tx_id);
    relay_search &s = eng->search;
    if (!with_search || !s.active || s.tx_id != tx_id) return false;
    const log_kv kv[] = {log_kv_u32("tx_id", tx_id), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16),
                         log_kv_bool("chosen", s.chosen), log_kv_str("relay", s.best)};
    mac_log(LOG_INFO, "relay_search_canceled", kv, std::size(kv));
    // Cleared directly instead of deferred, since a deferral would write a new seeking row for the
    // cancelled message.
    relay_search_clear(loop, eng);
    return true;
}

void relay_request_answered(event_loop *loop, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    for (relay_memo_entry &e : eng->memo)
        if (e.last_heard && e.crc16 == crc16) e.answered = true;
}
