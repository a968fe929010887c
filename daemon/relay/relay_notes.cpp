/*
 * Keeps three memories in the loop's relay engine: messages this station carried to delivery, its
 * own messages handed to a carrier, and one window of waiting for a carrier's result. A done
 * record leads from a repeated request to an armed answer in the engine's volunteer place, and is
 * dropped once that answer is on its way out. Handed records are looked up by message CRC and
 * carrier, then checked against the pending store, the send queue or the outstanding exchange, so
 * a leftover record alone settles nothing. The window lives only while the search it was opened
 * for stays bound, and its end is passed on to the air code.
 */
#include "daemon/relay/relay_notes.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/relay_answer_table.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/outstanding.h"

namespace {

constexpr uint64_t k_listen_ms = 6841;
constexpr uint32_t k_answer_tag = 0x726F6672;  // "rofr"
constexpr uint32_t k_answer_unit_ms = 1600;
constexpr uint32_t k_answer_jitter_ms = 400;


void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A record matches only when requester, destination and CRC all agree. A noted time of 0 marks a
// free entry, and empty callsigns are turned away first.
relay_done_record *done_find(relay_engine *eng, const char *for_cs, const char *dest, uint16_t crc16) {
    if (!for_cs || !dest || !for_cs[0] || !dest[0]) return nullptr;
    for (relay_done_record &d : eng->done)
        if (d.noted_ms && d.crc16 == crc16 && same(d.for_cs, for_cs) && same(d.dest, dest)) return &d;
    return nullptr;
}

// The entry to reuse: the smallest noted time, the lowest position among equals.
template <typename E, int N>
E *oldest(E (&entries)[N]) {
    // A free entry has time 0, so it is taken before a used one; a used entry is overwritten only
    // when the table is full. The strict comparison keeps the lowest position on a tie.
    E *o = &entries[0];
    for (E &e : entries)
        if (e.noted_ms < o->noted_ms) o = &e;
    return o;
}

bool search_bound(const relay_search &s) { return s.active && s.chosen && s.best[0]; }

// The window as the parts below read it: its end while the search it was opened for is bound.
void listen_publish(event_loop *loop, const relay_engine &eng) {
    const relay_listen_window &w = eng.listen;
    const bool bound = w.until && search_bound(eng.search) && eng.search.crc16 == w.crc16;
    // An end of 0 tells the air code that no window applies. The window record itself stays until
    // the next hold check closes it, which also logs the end.
    air_result_listen_set(loop, bound ? w.until : 0);
}

void listen_close(event_loop *loop, relay_engine *eng, const char *why) {
    relay_listen_window &w = eng->listen;
    const log_kv kv[] = {log_kv_str("state", "end"), log_kv_str("why", why), log_kv_str("relay", w.relay),
                         log_kv_hex("crc16", w.crc16), log_kv_u64("for_ms", 0)};
    // The log entries point into the window, so it is logged before it is reset.
    mac_log(LOG_INFO, "relay_result_listen", kv, std::size(kv));
    w = relay_listen_window{};
    air_result_listen_set(loop, 0);
}

// The outstanding exchange's relay-delivered answer for a heard delivered result of that carrier.
int outstanding_delivered(event_loop *loop, uint16_t crc16, const char *carrier) {
    const tx_outstanding &o = *air_outstanding(loop);
    const bool handed = relay_handed_to(loop, o.tx_id, carrier);
    const uint32_t idle = event_loop_mac_state(loop) == MAC_STATE_IDLE ? 1u : 0u;
    return tx_outstanding_relay_delivered(&o, 1, crc16, handed, idle);
}

}  // namespace

void relay_done_note(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !for_cs || !dest || !for_cs[0] || !dest[0]) return;
    // A message that is already noted gets its time refreshed instead of taking a second entry and
    // pushing out another record.
    relay_done_record *d = done_find(eng, for_cs, dest, crc16);
    if (!d) d = oldest(eng->done);
    d->crc16 = crc16;
    // Time 0 would make the entry look free, so a clock reading of 0 is stored as 1.
    d->noted_ms = now ? now : 1;
    text_copy(d->for_cs, sizeof d->for_cs, for_cs, 10);
    text_copy(d->dest, sizeof d->dest, dest, 10);
    const log_kv kv[] = {log_kv_str("for", d->for_cs), log_kv_str("dest", d->dest), log_kv_hex("crc16", crc16)};
    mac_log(LOG_INFO, "relay_done_noted", kv, std::size(kv));
}

void relay_done_forget(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16,
                       const char *why) {
    relay_engine *eng = relay_engine_of(loop);
    relay_done_record *d = eng ? done_find(eng, for_cs, dest, crc16) : nullptr;
    if (!d) return;
    const log_kv kv[] = {log_kv_str("for", d->for_cs), log_kv_str("dest", d->dest), log_kv_hex("crc16", crc16),
                         log_kv_str("why", why ? why : "")};
    // The entries point into the record, so the log line comes before the wipe.
    mac_log(LOG_INFO, "relay_done_forgotten", kv, std::size(kv));
    *d = relay_done_record{};
}

bool relay_done_has(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16) {
    relay_engine *eng = relay_engine_of(loop);
    return eng && done_find(eng, for_cs, dest, crc16);
}

bool relay_done_found(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16) {
    return relay_done_has(loop, for_cs, dest, crc16);
}

// Hands pass back unchanged on each path, so the caller's flow does not depend on whether an
// answer was armed.
int relay_done_arm_answer(event_loop *loop, int pass, const relay_heard_request *req,
                          const relay_answer_out *decision) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !req || !decision) return pass;
    if (decision->effect == RA_EFFECT_KEEP) {
        const log_kv kv[] = {log_kv_str("for", req->requester), log_kv_hex("crc16", req->crc16),
                             log_kv_str("why", decision->effect_why ? decision->effect_why : "")};
        mac_log(LOG_INFO, "relay_done_answer_skipped", kv, std::size(kv));
        return pass;
    }
    // There is one volunteer place, so whatever it held is cleared with its reason before it is
    // filled again. The drop reason goes first, the effect reason stands in when there is none.
    relay_volunteer_clear(eng, decision->drop_reason ? decision->drop_reason : decision->effect_reason);
    relay_volunteer &v = eng->volunteer;
    v.active = true;
    v.answer_delivered = true;
    v.offer_armed = true;
    v.crc16 = req->crc16;
    text_copy(v.dest, sizeof v.dest, req->dest, 10);
    text_copy(v.requester, sizeof v.requester, req->requester, 10);
    rx_pack_any(v.dest, v.dest_packed);
    rx_pack_any(v.requester, v.requester_packed);
    v.request_lane = req->lane;
    // The low 16 bits of the frame time go on top and the CRC below: frame time 0x12345 with CRC
    // 0xABCD gives 0x2345ABCD. A repeat of the same request heard at another time thus normally
    // draws from another seed.
    v.entropy = (uint32_t(req->frame_ms) << 16) ^ req->crc16;
    const uint32_t delay = air_slot_draw(loop, v.entropy, k_answer_tag, k_answer_unit_ms, k_answer_jitter_ms, 2,
                                        SLOT_DRAW_FLOORED_HALF);
    // The delay counts from the request's frame, not from the moment this code runs: a frame at
    // 50000 with a draw of 2000 is due at 52000 even if it was handled late.
    v.offer_due = req->frame_ms + delay;
    const log_kv kv[] = {log_kv_str("for", v.requester), log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16),
                         log_kv_u32("in_ms", delay)};
    mac_log(LOG_INFO, "relay_done_answer_armed", kv, std::size(kv));
    return pass;
}

int relay_done_answer_fire(event_loop *loop, uint64_t now, uint64_t due) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return 0;
    relay_volunteer &v = eng->volunteer;
    relay_result r{.type = RELAY_TYPE_RESULT, .msg_crc = v.crc16, .result = 0};
    uint8_t frame[11];
    // Both calls report success as 0, and the frame is submitted only if packing worked.
    if (pack_relay_result(&r, frame) == 0 &&
        air_emit_control_announce(loop, frame, TX_KIND_RELAY_OFFER, 0, now, due, nullptr, nullptr) == 0) {
        relay_log_tx_relay_result(v.requester, v.crc16, 0, false, true);
        // Forgetting the record makes this a single answer: a later repeat finds no done record
        // unless the delivery is noted again. After a failure the record stays, so a repeat can
        // still arm an answer.
        relay_done_forget(loop, v.requester, v.dest, v.crc16, "answered");
        return 1;
    }
    const log_kv kv[] = {log_kv_str("for", v.requester), log_kv_hex("crc16", v.crc16)};
    mac_log(LOG_WARN, "relay_done_answer_failed", kv, std::size(kv));
    relay_volunteer_clear(eng, "answer_failed");
    return 0;
}

void relay_log_tx_relay_result(const char *to, uint16_t crc16, int status, bool held, bool again) {
    const log_kv kv[] = {log_kv_str("to", to ? to : ""), log_kv_hex("crc16", crc16), log_kv_i32("status", status),
                         log_kv_bool("held", held), log_kv_bool("again", again)};
    mac_log(LOG_INFO, "tx_relay_result", kv, std::size(kv));
}

// ---- Handed records ---------------------------------------------------------------------------

void relay_handed_note(event_loop *loop, int64_t tx_id, uint16_t crc16, const char *carrier, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    // Ids are stored in 32 bits and 0 means no row, so larger values are refused rather than cut:
    // 4294967296 would otherwise turn into 0.
    if (!eng || tx_id <= 0 || tx_id > int64_t(UINT32_MAX) || !carrier || !carrier[0]) return;
    relay_handed_record *h = nullptr;
    // One record is kept per row id, so handing the same row to another carrier replaces the
    // earlier carrier, whose result then no longer matches.
    for (relay_handed_record &e : eng->handed)
        if (e.tx_id == uint32_t(tx_id)) h = &e;
    if (!h) h = oldest(eng->handed);
    h->tx_id = uint32_t(tx_id);
    h->crc16 = crc16;
    h->noted_ms = now ? now : 1;
    text_copy(h->carrier, sizeof h->carrier, carrier, 10);
}

bool relay_handed_to(event_loop *loop, uint32_t tx_id, const char *callsign) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !tx_id || !callsign) return false;
    for (const relay_handed_record &e : eng->handed)
        if (e.tx_id == tx_id && same(e.carrier, callsign)) return true;
    return false;
}

uint32_t relay_handed_seeking(event_loop *loop, uint16_t crc16, const char *carrier, relay_pending_row *row) {
    relay_engine *eng = relay_engine_of(loop);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!eng || !sm || !carrier) return 0;
    // Several rows can share a CRC and carrier, so the search goes on past handed rows the store
    // no longer seeks a relay for.
    for (const relay_handed_record &e : eng->handed)
        if (e.tx_id && e.crc16 == crc16 && same(e.carrier, carrier) &&
            station_manager_relay_pending_seeking_tx(sm, crc16, e.tx_id, row))
            return e.tx_id;
    return 0;
}

bool queued_row_match(void *key, const send_request *send) {
    return send && key && send->id == *static_cast<const uint32_t *>(key);
}

uint32_t relay_handed_queued(event_loop *loop, uint16_t crc16, const char *carrier, send_request **out) {
    relay_engine *eng = relay_engine_of(loop);
    client_send_queue *q = loop ? air_client_send_queue(loop) : nullptr;
    if (!eng || !q || !carrier) return 0;
    for (const relay_handed_record &e : eng->handed) {
        if (!e.tx_id || e.crc16 != crc16 || !same(e.carrier, carrier)) continue;
        uint32_t key = e.tx_id;
        // With out, at most one send is popped; without it the queue is only counted and stays as
        // it was. A record whose send has already left the queue is passed over.
        if (out ? csq_pop_where(q, queued_row_match, &key, out, 1) == 1 : csq_count_where(q, queued_row_match, &key) > 0)
            return e.tx_id;
    }
    return 0;
}

uint32_t relay_handed_outstanding(event_loop *loop, uint16_t crc16, const char *carrier) {
    if (!loop || !carrier) return 0;
    // Only verdict 1 counts here. Verdict 2 belongs to relay_note_delivered, so for one state of
    // the exchange at most one of the two acts.
    return outstanding_delivered(loop, crc16, carrier) == 1 ? air_outstanding(loop)->tx_id : 0;
}

int relay_note_delivered(event_loop *loop, uint16_t crc16, const char *relay) {
    if (!loop || !relay || outstanding_delivered(loop, crc16, relay) != 2) return 0;
    tx_outstanding &o = *air_outstanding(loop);
    tx_outstanding_relay_note(&o, relay);
    const log_kv kv[] = {log_kv_str("relay", relay), log_kv_str("dest", o.dest), log_kv_hex("crc16", crc16),
                         log_kv_u32("tx_id", o.tx_id), log_kv_str("state", mac_state_name(event_loop_mac_state(loop))),
                         log_kv_bool("parked", o.parked != 0)};
    mac_log(LOG_INFO, "relay_result_noted", kv, std::size(kv));
    return 1;
}

// ---- Listen window ----------------------------------------------------------------------------

void relay_result_listen_note(event_loop *loop, uint64_t now, const char *why) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !search_bound(eng->search)) return;
    relay_listen_window &w = eng->listen;
    // Must be worked out before the end and CRC are overwritten below. A window left over from
    // another message counts as a new start and is logged as one.
    const bool extend = w.until && w.crc16 == eng->search.crc16;
    // The end is set afresh, not added to: a note at 10000 ends at 16841, and another at 12000
    // moves that to 18841.
    w.until = now + k_listen_ms;
    w.crc16 = eng->search.crc16;
    text_copy(w.relay, sizeof w.relay, eng->search.best);
    listen_publish(loop, *eng);
    if (extend) return;
    const log_kv kv[] = {log_kv_str("state", "start"), log_kv_str("why", why ? why : ""), log_kv_str("relay", w.relay),
                         log_kv_hex("crc16", w.crc16), log_kv_u64("for_ms", k_listen_ms)};
    mac_log(LOG_INFO, "relay_result_listen", kv, std::size(kv));
}

void relay_result_listen_end(event_loop *loop, const char *why) {
    relay_engine *eng = relay_engine_of(loop);
    // Without an open window nothing is logged, so callers may end it more than once.
    if (eng && eng->listen.until) listen_close(loop, eng, why ? why : "");
}

int relay_result_listen_hold(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->listen.until) return 0;
    relay_listen_window &w = eng->listen;
    const relay_search &s = eng->search;
    // The search was dropped, lost its carrier or moved to another message, so no result is
    // awaited any more and our transmissions are released at once.
    if (!search_bound(s) || s.crc16 != w.crc16) {
        listen_close(loop, eng, "wait_over");
        return 0;
    }
    const uint64_t hold = air_overhear_listen_until(loop);
    // While an overhear hold is running, the window is pushed to end RELAY_LISTEN_PAST_HOLD_MS
    // after it, so it cannot run out during the hold. It is only lengthened here, and the new end
    // is published so that the air code sees the same one.
    if (now < hold && hold + RELAY_LISTEN_PAST_HOLD_MS > w.until) {
        w.until = hold + RELAY_LISTEN_PAST_HOLD_MS;
        listen_publish(loop, *eng);
    }
    // The end itself is outside the window: at now equal to until it closes.
    if (now < w.until) return 1;
    listen_close(loop, eng, "bound");
    return 0;
}
