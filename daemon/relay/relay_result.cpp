/*
 * Carries the outcome of a relayed message on both ends. The carrying side queues a result frame
 * and remembers its sequence number, so that a later refusal can turn it into a held row. The
 * requesting side stashes a result and fires it once the MAC is idle, or resolves it against the
 * search, the relay rows, the send queue and the outstanding exchange, in that order. Whichever
 * source matches fills a relay_settle record before it is cleared or freed, and
 * relay_result_settle turns the record into outbox state, notes and notifications. The stash, the
 * search and the ring of aired results live in the loop's relay_engine.
 */
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_exec.h"

#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/relay/relay_route.h"

namespace {

void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

void pace_success(event_loop *loop, uint64_t now, const char *evidence) {
    tx_pacing_note_success_logged(air_pacing(loop), now, evidence);
}

// The memo is emptied only when it belongs to the row just settled, so a memo for another message
// survives. A tx_id of 0 or -1 stands for no row and matches nothing.
void empty_rekey_for(relay_engine *eng, int64_t tx_id) {
    if (eng->rekey.set && tx_id > 0 && eng->rekey.tx_id == uint32_t(tx_id)) eng->rekey = relay_rekey_memo{};
}

bool search_collecting(event_loop *loop, const relay_search &s) {
    return event_loop_mac_state(loop) == MAC_STATE_RELAY && s.active && !s.chosen;
}

}  // namespace

bool do_relay_emit_result(event_loop *loop, uint16_t crc16, uint8_t status, uint64_t now, const char *requester) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return false;
    // Checked before packing, so a station that may not transmit leaves no entry in the results
    // ring. The false return tells the caller that nothing was queued.
    if (event_loop_relay_policy(loop) == RELAY_POLICY_LISTEN_ONLY || relay_may_not_transmit(loop)) {
        const log_kv kv[] = {log_kv_hex("crc16", crc16)};
        mac_log(LOG_DEBUG, "mac_listen_only_suppress_relay_result", kv, std::size(kv));
        return false;
    }
    relay_result r{.type = RELAY_TYPE_RESULT, .msg_crc = crc16, .result = status};
    uint8_t frame[11];
    uint64_t seq = 0;
    if (pack_relay_result(&r, frame) != 0 ||
        air_emit_control_announce(loop, frame, TX_KIND_RELAY_RESULT, 0, now, now, nullptr, &seq) != 0)
        return false;
    // Written only after the submission was accepted, so each entry has a real sequence number for
    // relay_result_refused to find. The ring overwrites its oldest entry, which bounds how many
    // results can still be matched to a refusal.
    relay_result_aired &e = eng->results[eng->results_next % RELAY_RESULT_RING];
    eng->results_next = (eng->results_next + 1) % RELAY_RESULT_RING;
    e.tx_seq = uint32_t(seq);
    e.crc16 = crc16;
    e.status = status;
    text_copy(e.requester, sizeof e.requester, requester ? requester : "");
    return true;
}

// Finds the refused submission among the aired results by the low 32 bits of its sequence number.
// Zero marks an empty entry, which is why a seq of 0 is turned away first.
bool relay_result_refused(event_loop *loop, uint64_t seq, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || seq == 0) return false;
    for (relay_result_aired &e : eng->results) {
        if (e.tx_seq != uint32_t(seq)) continue;
        // Emptying the entry makes a second refusal of the same sequence number return false, so
        // the result is not held twice.
        e.tx_seq = 0;
        station_manager *sm = event_loop_get_station_manager(loop);
        // Without a requester there is nobody to hold the result for, but the submission was still
        // one of ours and the answer stays true.
        if (e.requester[0]) {
            if (sm)
                station_manager_relay_pending_hold(sm, e.crc16, e.requester, e.status,
                                                   int64_t(now + message_lifetime_deferred_ms(loop, 0)));
            const log_kv kv[] = {log_kv_str("to", e.requester), log_kv_hex("crc16", e.crc16),
                                 log_kv_u32("status", e.status), log_kv_str("why", "refused_at_keyup")};
            mac_log(LOG_INFO, "relay_result_held", kv, std::size(kv));
        }
        return true;
    }
    return false;
}

// Keeps one entry for each pair of relay and CRC; a repeat only refreshes status and time. The
// state comes back unchanged on each path, because stashing does not move the MAC.
uint32_t do_relay_result_stash(event_loop *loop, uint32_t state, const relay_result_heard *res) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !res) return state;
    uint8_t relay[6];
    if (!rx_pack_any(res->relay, relay)) return state;
    relay_result_stashed *slot = nullptr;
    for (relay_result_stashed &e : eng->stash)
        if (e.used && e.crc16 == res->crc16 && std::memcmp(e.relay_packed, relay, 6) == 0) {
            // The same relay's newer word on the same message stands.
            e.status = res->status;
            e.heard_ms = res->time_ms;
            return state;
        }
    for (relay_result_stashed &e : eng->stash)
        if (!e.used && !slot) slot = &e;
    // With no free entry, the one heard longest ago gives way. For heard times 500, 200 and 900
    // the entry at 200 is logged as dropped and reused.
    if (!slot) {
        slot = &eng->stash[0];
        for (relay_result_stashed &e : eng->stash)
            if (e.heard_ms < slot->heard_ms) slot = &e;
        char dropped[16] = "";
        callsign_decompress(slot->relay_packed, dropped, sizeof dropped);
        const log_kv kv[] = {log_kv_str("relay", dropped), log_kv_hex("crc16", slot->crc16), log_kv_str("why", "full")};
        mac_log(LOG_INFO, "relay_result_stash_dropped", kv, std::size(kv));
    }
    *slot = relay_result_stashed{.used = true, .crc16 = res->crc16, .status = res->status, .relay_packed = {},
                                 .heard_ms = res->time_ms};
    std::memcpy(slot->relay_packed, relay, 6);
    const log_kv kv[] = {log_kv_str("relay", res->relay), log_kv_hex("crc16", res->crc16), log_kv_u32("status", res->status),
                         log_kv_str("state", mac_state_name(event_loop_mac_state(loop)))};
    mac_log(LOG_INFO, "relay_result_stashed", kv, std::size(kv));
    return state;
}

bool relay_result_stash_fire(event_loop *loop, uint64_t now, relay_event *out) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return false;
    for (relay_result_stashed &e : eng->stash) {
        if (!e.used) continue;
        // Tested again for each entry, since handing over an earlier one may have moved the MAC.
        // Entries not yet reached stay in the stash for a later call.
        if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return false;
        // Freed before the event is built, so an entry is handed over at most once and the next
        // call goes on with the remaining ones.
        e.used = false;
        char relay[16] = "";
        callsign_decompress(e.relay_packed, relay, sizeof relay);
        // Clamped at zero, because the subtraction is unsigned and would wrap if now lay before
        // the time of hearing.
        const uint64_t held = now > e.heard_ms ? now - e.heard_ms : 0;
        if (relay_result_concerns_us(loop, e.crc16, e.status, relay)) {
            const log_kv kv[] = {log_kv_str("relay", relay), log_kv_hex("crc16", e.crc16), log_kv_u64("held_ms", held)};
            mac_log(LOG_INFO, "relay_result_stash_fired", kv, std::size(kv));
            if (relay_mac_event(loop, MAC_EV_RX_RELAY_RESULT, e.crc16, e.status, relay, now, out)) return true;
        } else {
            const log_kv kv[] = {log_kv_str("relay", relay), log_kv_hex("crc16", e.crc16), log_kv_u32("status", e.status),
                                 log_kv_u64("held_ms", held)};
            mac_log(LOG_INFO, "relay_result_stash_stale", kv, std::size(kv));
            // A stale result settles nothing here, but a status of 0 still tells that this relay
            // delivered the message, so that much is noted.
            if (e.status == 0) relay_note_delivered(loop, e.crc16, relay);
        }
    }
    return false;
}

void relay_failed_note_update(event_loop *loop, const char *relay, const char *dest, bool delivered) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !relay || !dest || !relay[0] || !dest[0]) return;
    if (delivered) relay_failed_note_clear(eng, relay, dest);
    else relay_failed_note_add(eng, relay, dest, platform_wall_ms() / 1000);
}

// Looks for what the result belongs to and settles it. The search is tried first, then a deferred
// row, a seeking row, a queued request and the outstanding exchange. The last three are tried only
// for a delivered result, so a failure can match just the search or a deferred row. When nothing
// matches, tx_id stays -1 and settling touches no outbox row.
uint32_t do_relay_result_resolve(event_loop *loop, const relay_result_heard *res, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !res) return 0;
    const bool delivered = res->status == 0;
    const uint16_t c = res->crc16;
    const char *R = res->relay;
    relay_search &s = eng->search;
    if (eng->listen.until && eng->listen.crc16 == c) relay_result_listen_end(loop, "result");
    bool search_path = false;
    bool path_delivered = delivered;
    if (s.active && s.chosen && s.crc16 == c && std::strcmp(s.best, R) == 0) {
        search_path = true;
        if (s.nested_hop) relay_failed_note_update(loop, R, s.dest, delivered);
    } else if (s.active && !s.chosen && s.crc16 == c && delivered && relay_handed_to(loop, s.tx_id, R)) {
        // The search is still collecting offers, but a relay that was handed this message earlier
        // now reports it delivered. That ends the search as a success, with this relay written in
        // as its best.
        text_copy(s.best, sizeof s.best, R);
        const log_kv kv[] = {log_kv_str("relay", R), log_kv_str("dest", s.dest), log_kv_hex("crc16", c)};
        mac_log(LOG_INFO, "relay_result_already_delivered", kv, std::size(kv));
        if (s.nested_hop) relay_failed_note_update(loop, R, s.dest, true);
        search_path = true;
        path_delivered = true;
    }
    relay_settle rec{};
    rec.crc16 = c;
    rec.tx_id = -1;
    uint64_t deadline = 0;
    int32_t status = 0;
    bool heard = false, queued = false, aired = false;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (search_path) {
        if (s.nested_hop) {
            // A nested hop has its own closing step, so neither the settling below nor the
            // resolved log line runs for it.
            relay_nested_hop_close(loop, path_delivered, now, "result");
            return 0;
        }
        // s refers to the engine's live search, so its fields must be copied out before
        // relay_search_clear at the end of this branch.
        text_copy(rec.dest, sizeof rec.dest, s.dest);
        rec.tx_id = s.tx_id ? int64_t(s.tx_id) : -1;
        rec.corr_id = s.corr_id;
        rec.body_len = s.body_len;
        rec.body_fp = s.body_fp;
        deadline = s.deadline;
        heard = s.heard;
        // The finished attempt is counted here: a search at status 2 passes 3 on, and that figure
        // goes into the parked row if the relay failed.
        status = s.status + 1;
        relay_search_clear(loop, eng);
    } else {
        relay_pending_row row{};
        // The step is added to the row's status. A deferred row had a relay at work, so its
        // attempt counts and 2 becomes 3; a seeking row passes 0 and keeps its 2.
        auto from_row = [&](int32_t step) {
            text_copy(rec.dest, sizeof rec.dest, row.dest_cs);
            rec.tx_id = row.tx_id;
            rec.body_len = row.body_len;
            rec.body_fp = row.body_fp;
            deadline = uint64_t(row.deadline_ms);
            heard = row.heard_ms != 0;
            status = row.status + step;
        };
        if (sm && station_manager_relay_pending_take_deferred(sm, c, R, &row)) {
            from_row(1);
        } else if (delivered && relay_handed_seeking(loop, c, R, &row) &&
                   station_manager_relay_pending_take_seeking(sm, c, row.dest_cs, &row)) {
            from_row(0);
        } else if (send_request *q = nullptr; delivered && relay_handed_queued(loop, c, R, &q) && q) {
            // Id, tag and destination are taken before the request is freed, as q must not be read
            // after that. Freeing it also keeps the queued copy from going out after the relay has
            // delivered it.
            rec.tx_id = q->id;
            rec.corr_id = q->tag;
            text_copy(rec.dest, sizeof rec.dest, q->dst_call);
            send_request_free(q);
            empty_rekey_for(eng, rec.tx_id);
            queued = true;
        } else if (const uint32_t id = delivered ? relay_handed_outstanding(loop, c, R) : 0) {
            // o refers to the live exchange, so the record is filled before relay_exchange_clear.
            const tx_outstanding &o = *air_outstanding(loop);
            rec.tx_id = id;
            rec.corr_id = o.corr_id;
            text_copy(rec.dest, sizeof rec.dest, o.dest);
            relay_exchange_clear(loop);
            empty_rekey_for(eng, rec.tx_id);
            aired = true;
        }
    }
    const log_kv kv[] = {log_kv_str("relay", R),           log_kv_hex("crc16", c),    log_kv_bool("delivered", delivered),
                         log_kv_bool("deferred", !search_path), log_kv_bool("queued", queued), log_kv_bool("aired", aired),
                         log_kv_str("dest", rec.dest)};
    mac_log(LOG_INFO, "relay_result_resolved", kv, std::size(kv));
    relay_result_settle(loop, &rec, path_delivered, deadline, status, heard, R, now);
    // A result for one message can arrive while a search for another is collecting offers; the MAC
    // then has to stay in its relay state.
    return search_collecting(loop, eng->search) ? uint32_t(MAC_STATE_RELAY) : 0u;
}

// The common end for relay outcomes. The parameters deadline, status and heard matter only for a
// failure, so callers reporting a delivery may pass zeros. Without a store or with a tx_id of 0 or
// less, the outbox is left alone and only notes, pacing and notifications follow.
void relay_result_settle(event_loop *loop, const relay_settle *rec, bool delivered, uint64_t deadline, int32_t status,
                         bool heard, const char *relay, uint64_t now) {
    if (!rec) return;
    if (relay && rec->dest[0]) relay_failed_note_update(loop, relay, rec->dest, delivered);
    station_manager *sm = event_loop_get_station_manager(loop);
    const bool row = sm && rec->tx_id > 0;
    if (!delivered) {
        // A failure is retried only while the deadline lies ahead: with now at 1000, a deadline of
        // 1001 parks the row for another search, while 1000 fails it for good.
        if (row && deadline > now) {
            sendq_relay_park_seek(loop, rec, deadline, status, heard, false);
            relay_row_state(loop, uint32_t(rec->tx_id), OUTBOX_DEFERRED, "relay failed; asking again after a growing wait",
                            "deferred");
        } else if (row) {
            relay_row_state(loop, uint32_t(rec->tx_id), OUTBOX_FAILED, "relay reported delivery failure", "failed");
            arena *a = arena_create(0);
            outbox_item item{};
            // The row is read back only to learn its kind. Chat text gets a notice tied to its
            // message; other kinds, or a failed read, fall through to the general notice.
            const bool text = a && station_manager_outbox_get(sm, rec->tx_id, a, &item) > 0 && item.kind == OUTBOX_KIND_TEXT;
            arena_destroy(a);
            if (text) {
                chat_not_delivered_notify(loop, uint32_t(rec->tx_id), rec->dest, "tx_relayed_fail",
                                          "the relay could not deliver it");
                return;
            }
        }
        event_loop_notify(loop, 2, "tx_relayed_fail", "The relay could not deliver the message.");
        return;
    }
    if (row) {
        relay_row_state(loop, uint32_t(rec->tx_id), OUTBOX_SENT, nullptr, "sent");
        // With a known destination the row records who was reached and through which relay;
        // otherwise only the custody of the relay can be recorded.
        if (rec->dest[0])
            station_manager_outbox_note_reached(sm, rec->tx_id, rec->dest, "gateway", relay ? relay : "", "relay");
        else
            station_manager_outbox_set_custody(sm, rec->tx_id, 0, relay ? relay : "", "relay");
    }
    pace_success(loop, now, "relay_result_delivered");
    sendq_mail_roles_acked(loop, rec->corr_id);
    event_loop_notify(loop, 0, "tx_relayed_ok", "Message delivered through a relay.");
}

uint32_t do_relay_ack_delivered(event_loop *loop, uint32_t state, const char *from, uint16_t crc16,
                                const uint8_t *asker, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !from) return state;
    if (asker) {
        uint8_t own[6];
        // A frame that names an asker counts only when the packed callsign equals our own, so an
        // acknowledgement meant for another requester settles nothing here.
        if (!rx_pack_any(rx_own_callsign(loop), own) || std::memcmp(own, asker, 6) != 0) return state;
    }
    relay_search &s = eng->search;
    int64_t tx_id = 0;
    uint32_t corr = 0;
    const char *src = "none";
    station_manager *sm = event_loop_get_station_manager(loop);
    // The search is ended only while it is a plain one still collecting offers, with no handoff
    // under way. Destination and CRC must both match, since a 16-bit CRC can repeat across
    // messages.
    if (search_collecting(loop, s) && !s.nested_hop && !s.handoff_in_flight && s.tx_id &&
        std::strcmp(s.dest, from) == 0 && s.crc16 == crc16) {
        tx_id = s.tx_id;
        corr = s.corr_id;
        relay_search_clear(loop, eng);
        src = "search";
    } else if (relay_pending_row row{}; sm && station_manager_relay_pending_take_seeking(sm, crc16, from, &row)) {
        tx_id = row.tx_id;
        src = "row";
    }
    const log_kv kv[] = {log_kv_str("from", from), log_kv_hex("crc16", crc16), log_kv_i64("tx_id", tx_id),
                         log_kv_str("src", src)};
    mac_log(LOG_INFO, "relay_ack_delivered", kv, std::size(kv));
    // Reached with tx_id 0 when neither the search nor a row matched. The outbox is then
    // untouched, while the counter, the pacing and the mail roles below are still updated.
    if (sm && tx_id > 0) {
        relay_row_state(loop, uint32_t(tx_id), OUTBOX_SENT, nullptr, "sent");
        station_manager_outbox_note_reached(sm, tx_id, from, "gateway", "", "");
        // A late acknowledgement that settles a row is told like any other.
        event_loop_notify(loop, 0, "message_acked", "Message acknowledged");
    }
    if (sm) station_manager_counter_add(sm, "acks_received", 1);
    pace_success(loop, now, "late_ack");
    sendq_mail_roles_acked(loop, corr);
    return state;
}

bool relay_note_settle(event_loop *loop, const char *word, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !tx_outstanding_relay_note_due(air_outstanding(loop))) return false;
    const tx_outstanding &o = *air_outstanding(loop);
    relay_settle rec{};
    rec.crc16 = o.crc16;
    text_copy(rec.dest, sizeof rec.dest, o.dest);
    rec.tx_id = o.tx_id;
    rec.corr_id = o.corr_id;
    char relay[16];
    // Copied along with the other fields, because clearing the exchange ends the record that o
    // refers to.
    text_copy(relay, sizeof relay, o.relay_note_call);
    relay_exchange_clear(loop);
    empty_rekey_for(eng, rec.tx_id);
    const log_kv kv[] = {log_kv_str("relay", relay), log_kv_str("dest", rec.dest), log_kv_hex("crc16", rec.crc16),
                         log_kv_i64("tx_id", rec.tx_id), log_kv_str("at", word ? word : "")};
    mac_log(LOG_INFO, "relay_result_note_settled", kv, std::size(kv));
    // The deadline, status and heard arguments are placeholders: the settlement is a delivery and
    // does not read them.
    relay_result_settle(loop, &rec, true, 0, 0, false, relay, now);
    return true;
}
