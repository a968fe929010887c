/*
 * Gives the relay routing and the mail notices copies of the relay engine's search and armed
 * offer, and applies to the engine what they heard. Changes come back through separate calls that
 * check again that the search or offer is still active. An offer, for example, is read with
 * relay_armed_offer_view, altered by the caller and handed to relay_offer_update. The answers over
 * a request's facts work on the fact array alone and need no engine.
 */
#include "daemon/relay/relay_loop_ops.h"

#include <cstring>

#include "common/text.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/rules/relay_answer_table.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/relay/relay_route.h"
#include "daemon/loop/event_loop.h"

namespace {

// The routing's request facts are the first facts of the answer table, in the same order.
static_assert(int(RF_COUNT) == int(RAF_MAC) + 1 && int(RF_MAC) == int(RAF_MAC));

relay_engine *engine_of(event_loop *loop) { return relay_engine_of(loop); }

// facts must hold at least RF_COUNT bytes. They fill the front of the answer facts, which is why
// the order asserted above matters; the facts after them keep their defaults. The outcome is
// filled in before a failure is reported, so relay_answer_log_of can log it either way.
bool answer_of(const uint8_t *facts, relay_answer_facts *f, relay_answer_out *o) {
    *f = relay_answer_facts{};
    std::memcpy(f->v, facts, RF_COUNT);
    relay_answer_decide(f, o);
    return !o->failed;
}

}  // namespace

bool relay_attach(event_loop *loop) {
    if (!relay_route_of(loop)) return false;
    el_relay_answers_hold(loop, true);
    return true;
}

void relay_detach(event_loop *loop) { el_relay_answers_hold(loop, false); }

bool relay_search_view_of(event_loop *loop, el_relay_search_view *out) {
    if (!out) return false;
    *out = el_relay_search_view{};
    relay_engine *eng = engine_of(loop);
    if (!eng || !eng->search.active) return false;
    const relay_search &s = eng->search;
    out->active = s.active;
    // Either settlement counts as resolved, and held_by_nc tells them apart: a held search gives
    // true and true, a deposited one true and false.
    out->resolved = s.deposited || s.held;
    out->held_by_nc = s.held;
    // Needs both a choice and a callsign. The carrier text below is copied without this test, so
    // carrier_known has to be checked before the text is relied on.
    out->carrier_known = s.chosen && s.best[0];
    out->crc16 = s.crc16;
    text_copy(out->dest, sizeof out->dest, s.dest, sizeof out->dest - 1);
    text_copy(out->carrier, sizeof out->carrier, s.best, sizeof out->carrier - 1);
    out->tx_id = s.tx_id;
    out->body_len = s.body_len;
    out->body_fp = s.body_fp;
    return true;
}

void relay_search_result_wait(event_loop *loop, uint64_t now_ms, uint64_t deadline_ms, const char *why) {
    relay_engine *eng = engine_of(loop);
    if (!eng || !eng->search.active) return;
    // The new deadline replaces the old one even when it is earlier.
    eng->search.result_wait_end = deadline_ms;
    relay_result_listen_note(loop, now_ms, why);
}

void relay_result_listen_more(event_loop *loop, uint64_t now_ms, const char *why) {
    if (relay_result_listen_hold(loop, now_ms)) relay_result_listen_note(loop, now_ms, why);
}

// The same carrier and message renew the watch, another restarts it.
void relay_search_carrier_seen(event_loop *loop, const char *carrier, uint16_t crc16, uint64_t now_ms) {
    relay_engine *eng = engine_of(loop);
    if (!eng || !eng->search.active || !carrier) return;
    auto &w = eng->search.watch;
    constexpr uint64_t k_watch_ms = 30000;
    // A watch started at 1000 runs until 31000. The same carrier and CRC at 20000 move the end to
    // 50000 with count 2; if nothing came before 31000, a frame at exactly 31000 starts a new
    // watch with count 1.
    if (w.active && w.crc16 == crc16 && now_ms < w.deadline && std::strcmp(w.carrier, carrier) == 0) {
        // The end only moves later, so a frame with an older time cannot shorten the watch.
        if (w.deadline < now_ms + k_watch_ms) w.deadline = now_ms + k_watch_ms;
        w.repeat = true;
        w.last_ms = now_ms;
        w.count++;
        return;
    }
    w = {};
    w.active = true;
    text_copy(w.carrier, sizeof w.carrier, carrier, sizeof w.carrier - 1);
    w.crc16 = crc16;
    w.deadline = now_ms + k_watch_ms;
    w.first_ms = w.last_ms = now_ms;
    w.count = 1;
}

// Sets one flag and leaves the search active, so later views still show it, now as resolved.
void relay_search_resolved(event_loop *loop, bool held) {
    relay_engine *eng = engine_of(loop);
    if (!eng || !eng->search.active) return;
    (held ? eng->search.held : eng->search.deposited) = true;
}

bool relay_armed_offer_view(event_loop *loop, el_relay_offer_view *out) {
    if (!out) return false;
    *out = el_relay_offer_view{};
    relay_engine *eng = engine_of(loop);
    if (!eng) return false;
    const relay_volunteer &v = eng->volunteer;
    out->armed = v.active;
    out->unaired = v.offer_armed;
    // Place 0 stands for an offer without a place, just as a saved fire time of 0 below stands for
    // none saved.
    out->placed = v.place > 0;
    out->moved_ahead = v.silent_armed;
    out->has_saved_fire = v.own_due_saved != 0;
    out->one_enough = v.one_enough;
    out->need_body = v.need_body;
    out->transfer = v.transfer;
    out->awaiting_handoff = v.awaiting_handoff;
    out->crc16 = v.crc16;
    out->place = v.place;
    out->saved_place = v.own_place_saved;
    out->offers_heard = v.offers_heard;
    out->fire_ms = v.offer_due;
    out->saved_fire_ms = v.own_due_saved;
    out->own_snr = v.snr_to_dest;
    text_copy(out->requester, sizeof out->requester, v.requester, sizeof out->requester - 1);
    text_copy(out->dest, sizeof out->dest, v.dest, sizeof out->dest - 1);
    // The fields are meaningful only when this is true.
    return v.active;
}

void relay_offer_update(event_loop *loop, const el_relay_offer_view *o) {
    relay_engine *eng = engine_of(loop);
    // The CRC ties the altered view to the offer it was taken from; if another message's offer has
    // been armed since, nothing is written.
    if (!eng || !o || !eng->volunteer.active || eng->volunteer.crc16 != o->crc16) return;
    relay_volunteer &v = eng->volunteer;
    // Only these four values go back. The saved place and saved fire time in the view are not
    // written to the engine.
    v.place = o->place;
    v.offer_due = o->fire_ms;
    v.silent_armed = o->moved_ahead;
    v.offers_heard = o->offers_heard;
}

void relay_offer_disarm(event_loop *loop, const char *why) {
    if (relay_engine *eng = engine_of(loop)) relay_volunteer_clear(eng, why);
}

void relay_offer_await_handoff(event_loop *loop, uint64_t now_ms, const char *why) {
    relay_engine *eng = engine_of(loop);
    if (!eng || !eng->volunteer.active) return;
    const relay_volunteer &v = eng->volunteer;
    // The done note for this requester, destination and CRC is dropped before the wait for the
    // body begins.
    relay_done_forget(loop, v.requester, v.dest, v.crc16, "new_carry");
    relay_await_handoff(loop, now_ms, why);
}

bool relay_answer_of(const uint8_t *facts, el_relay_answer *out) {
    if (!facts || !out) return false;
    relay_answer_facts f;
    relay_answer_out o{};
    // When no row decided, out is left untouched, unlike the two views, which clear it first.
    if (!answer_of(facts, &f, &o)) return false;
    *out = el_relay_answer{};
    out->candidate = o.candidate;
    out->withhold = o.heard_unreached;
    // A candidate that does not hold the message needs its body handed over. A fetch names only
    // the author and CRC, so its holding is the fetch's own fact.
    const bool holds = facts[RF_HAVE_STORE] && (facts[RF_FETCH] ? facts[RF_FETCH_BODY] : facts[RF_HOLD_PAIR]);
    // A candidate with a store but without the pair needs the body. For a fetch RF_FETCH_BODY
    // decides instead of RF_HOLD_PAIR. A station that is no candidate gets false here.
    out->need_body = o.candidate && !holds;
    out->via_cms = o.via_cms;
    out->for_held = o.for_held;
    out->hop_scan = o.nc_store;
    out->hop_kept = o.nc_hop_kept;
    out->keep_wait = o.keep_wait;
    out->role = o.role;
    out->effect = o.effect;
    return true;
}

void relay_answer_log_of(const uint8_t *facts, const char *requester, const char *dest, uint16_t crc16) {
    if (!facts) return;
    relay_answer_facts f;
    relay_answer_out o{};
    // The result is not tested, so an undecided request is logged as well.
    answer_of(facts, &f, &o);
    relay_answer_log(&f, &o, requester, dest, crc16);
}

bool relay_handed_on(event_loop *loop, uint16_t crc16, const char *sender) {
    if (!engine_of(loop)) return false;
    // Asks the three places in turn and stops at the first that knows the message.
    return relay_handed_seeking(loop, crc16, sender, nullptr) ||
           relay_handed_queued(loop, crc16, sender, nullptr) || relay_handed_outstanding(loop, crc16, sender);
}

void relay_rekey_clear(event_loop *loop) {
    if (relay_engine *eng = engine_of(loop)) eng->rekey = relay_rekey_memo{};
}

uint64_t relay_result_wait_for(event_loop *loop, int32_t frames) {
    // Any negative count takes the fixed timeout; 0 and above is worked out from the opener's
    // frames.
    return frames < 0 ? relay_result_timeout_ms() : relay_result_wait_opener_ms(loop, uint32_t(frames));
}
