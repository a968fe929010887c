#include "daemon/relay/relay_loop_ops.h"

#include <cstring>

#include "common/text.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/relay/relay_answer_table.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// The routing's request facts are the first facts of the answer table, in the same order.
static_assert(int(RF_COUNT) == int(RAF_MAC) + 1 && int(RF_MAC) == int(RAF_MAC));

event_loop *loop_of(void *ctx) { return static_cast<event_loop *>(ctx); }

relay_engine *engine_of(void *ctx) { return relay_engine_of(loop_of(ctx)); }

bool search_view(void *ctx, el_relay_search_view *out) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !out) return false;
    const relay_search &s = eng->search;
    *out = el_relay_search_view{};
    out->active = s.active;
    out->resolved = s.deposited || s.held;
    out->held_by_nc = s.held;
    out->carrier_known = s.chosen && s.best[0];
    out->crc16 = s.crc16;
    text_copy(out->dest, sizeof out->dest, s.dest, sizeof out->dest - 1);
    text_copy(out->carrier, sizeof out->carrier, s.best, sizeof out->carrier - 1);
    out->tx_id = s.tx_id;
    out->body_len = s.body_len;
    out->body_fp = s.body_fp;
    return true;
}

void search_result_wait(void *ctx, uint64_t now_ms, uint64_t deadline_ms, const char *why) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !eng->search.active) return;
    eng->search.result_wait_end = deadline_ms;
    el_relay_result_listen_note(loop_of(ctx), now_ms, why);
}

void result_listen_more(void *ctx, uint64_t now_ms, const char *why) {
    if (el_relay_result_listen_hold(loop_of(ctx), now_ms)) el_relay_result_listen_note(loop_of(ctx), now_ms, why);
}

// The carrier watch of our search: the same carrier and message renew it, another restarts it.
void search_carrier_seen(void *ctx, const char *carrier, uint16_t crc16, uint64_t now_ms) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !eng->search.active || !carrier) return;
    auto &w = eng->search.watch;
    constexpr uint64_t k_watch_ms = 30000;
    if (w.active && w.crc16 == crc16 && now_ms < w.deadline && std::strcmp(w.carrier, carrier) == 0) {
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

void search_resolved(void *ctx, bool held) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !eng->search.active) return;
    (held ? eng->search.held : eng->search.deposited) = true;
}

bool armed_offer(void *ctx, el_relay_offer_view *out) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !out) return false;
    const relay_volunteer &v = eng->volunteer;
    *out = el_relay_offer_view{};
    out->armed = v.active;
    out->unaired = v.offer_armed;
    out->placed = v.place > 0;
    out->moved_ahead = v.silent_armed;
    out->has_saved_fire = v.own_due_saved != 0;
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
    return v.active;
}

// The routing moved the unaired offer back to its place or counted another offer heard.
void offer_update(void *ctx, const el_relay_offer_view *o) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !o || !eng->volunteer.active || eng->volunteer.crc16 != o->crc16) return;
    relay_volunteer &v = eng->volunteer;
    v.place = o->place;
    v.offer_due = o->fire_ms;
    v.silent_armed = o->moved_ahead;
    v.offers_heard = o->offers_heard;
}

void offer_disarm(void *ctx, const char *why) {
    if (relay_engine *eng = engine_of(ctx)) relay_volunteer_clear(eng, why);
}

// Our offer needing the body was answered by the requester's hand-off: wait for the body.
void await_handoff(void *ctx, uint64_t now_ms, const char *why) {
    relay_engine *eng = engine_of(ctx);
    if (!eng || !eng->volunteer.active) return;
    const relay_volunteer &v = eng->volunteer;
    el_relay_done_forget(loop_of(ctx), v.requester, v.dest, v.crc16, "new_carry");
    relay_await_handoff(loop_of(ctx), now_ms, why);
}

bool answer_of(const uint8_t *facts, relay_answer_facts *f, relay_answer_out *o) {
    *f = relay_answer_facts{};
    std::memcpy(f->v, facts, RF_COUNT);
    relay_answer_decide(f, o);
    return !o->failed;
}

bool decide(void *, const uint8_t *facts, el_relay_answer *out) {
    if (!facts || !out) return false;
    relay_answer_facts f;
    relay_answer_out o{};
    if (!answer_of(facts, &f, &o)) return false;
    *out = el_relay_answer{};
    out->candidate = o.candidate;
    out->withhold = o.heard_unreached;
    // A candidate that does not hold the message needs its body handed over.
    out->need_body = o.candidate && !(facts[RF_HAVE_STORE] && facts[RF_HOLD_PAIR]);
    out->via_cms = o.via_cms;
    out->for_held = o.for_held;
    out->role = o.role;
    out->effect = o.effect;
    return true;
}

void answer_log(void *, const uint8_t *facts, const char *requester, const char *dest, uint16_t crc16) {
    if (!facts) return;
    relay_answer_facts f;
    relay_answer_out o{};
    answer_of(facts, &f, &o);
    el_relay_answer_log(&f, &o, requester, dest, crc16);
}

void request_answered(void *ctx, uint16_t crc16) { el_relay_request_answered(loop_of(ctx), crc16); }

bool unreached_stale(void *ctx, const char *callsign) { return el_relay_unreached_stale(loop_of(ctx), callsign); }

bool handed_to(void *ctx, uint32_t tx_id, const char *sender) {
    return el_relay_handed_to(loop_of(ctx), tx_id, sender);
}

// A message of ours handed to sender while seeking a relay, still queued or outstanding.
bool handed(void *ctx, uint16_t crc16, const char *sender) {
    event_loop *loop = loop_of(ctx);
    return el_relay_handed_seeking(loop, crc16, sender, nullptr) || el_relay_handed_queued(loop, crc16, sender, nullptr) ||
           el_relay_handed_outstanding(loop, crc16, sender);
}

void note_delivered(void *ctx, uint16_t crc16, const char *sender) {
    el_relay_note_delivered(loop_of(ctx), crc16, sender);
}

bool select_for_us(void *ctx, const char *from, uint16_t crc16) {
    return el_relay_select_for_us(loop_of(ctx), from, crc16);
}

void seek_ask_heard(void *ctx, const char *asker, const char *dest, uint16_t crc16, uint64_t now_ms) {
    el_relay_seek_ask_heard(loop_of(ctx), asker, dest, crc16, now_ms);
}

void addressee_answer(void *ctx, bool holds, const char *requester, uint16_t crc16, int32_t lane, uint64_t now_ms) {
    el_relay_addressee_answer(loop_of(ctx), holds, requester, crc16, lane, now_ms);
}

void rekey_clear(void *ctx) {
    if (relay_engine *eng = engine_of(ctx)) eng->rekey = relay_rekey_memo{};
}

uint32_t helper_heard_window_s(void *) { return el_relay_helper_heard_window_s(0); }

uint64_t result_wait_ms(void *ctx, int32_t frames) {
    return frames < 0 ? el_relay_result_wait_ms() : el_relay_result_wait_opener_ms(loop_of(ctx), uint32_t(frames));
}

}  // namespace

void relay_install_loop_ops(event_loop *loop) {
    if (!loop) return;
    const el_relay_ops ops{.ctx = loop,
                           .search = search_view,
                           .search_result_wait = search_result_wait,
                           .result_listen_more = result_listen_more,
                           .search_carrier_seen = search_carrier_seen,
                           .search_resolved = search_resolved,
                           .armed_offer = armed_offer,
                           .offer_update = offer_update,
                           .offer_disarm = offer_disarm,
                           .await_handoff = await_handoff,
                           .decide = decide,
                           .answer_log = answer_log,
                           .request_answered = request_answered,
                           .unreached_stale = unreached_stale,
                           .handed_to = handed_to,
                           .handed = handed,
                           .note_delivered = note_delivered,
                           .select_for_us = select_for_us,
                           .seek_ask_heard = seek_ask_heard,
                           .addressee_answer = addressee_answer,
                           .rekey_clear = rekey_clear,
                           .helper_heard_window_s = helper_heard_window_s,
                           .result_wait_ms = result_wait_ms};
    event_loop_set_relay_ops(loop, &ops);
}

void relay_remove_loop_ops(event_loop *loop) {
    if (loop && loop->relay_ops.ctx == loop) event_loop_set_relay_ops(loop, nullptr);
}
