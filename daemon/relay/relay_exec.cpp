/*
 * Joins the send queue and the MAC executor to the relay engine. Relay actions enter through
 * sendq_relay_exec, which turns the heard-frame record or the outstanding exchange into plain
 * input structs, calls the engine and reports the MAC state reached. The engine's answer on an
 * exchange passes through exchange_outcome, which ends it or leaves it parked. Work the send side
 * left behind (handback, escalation) is drained at the start of the tick, before offers are fired,
 * and the windows are stepped at its end. The tick steps do nothing until relay_send_side_install
 * has lent the engine's search and place to the queue.
 */
#include "daemon/relay/relay_exec.h"

#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/log.h"
#include "common/text.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/loop/mac_word.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/rules/relay_answer_table.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_loop_ops.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_sweep.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/relay/relay_state.h"
#include "daemon/relay/relay_route.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_for.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/link_curves.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/outstanding.h"

namespace {

// A time of 0 in the input counts as not set, so the platform clock is used then, as it is without
// an input.
uint64_t now_of(const mac_input *in) { return in && in->time_ms ? in->time_ms : platform_time_ms(); }

// Frees the airing request when its id matches; a request that has since taken its place is left
// alone. The sequence is zeroed along with the pointer so that it does not outlive the request it
// belonged to.
void free_airing(sendq *sq, uint32_t tx_id) {
    if (sq->airing && sq->airing->id == tx_id) {
        send_request_free(sq->airing);
        sq->airing = nullptr;
        sq->airing_seq = 0;
    }
}



// The heard frame a frame-driven relay action works on: the record the routing left for it.
const el_relay_heard *heard_of(event_loop *loop, int32_t kind) {
    // There is one record per loop, so the kind is checked: when it was last filled for another
    // kind of frame the caller gets null and leaves its state or result untouched.
    const el_relay_heard &h = relay_route_of(loop)->heard;
    return h.kind == kind ? &h : nullptr;
}

}  // namespace

// Builds the volunteer input from the heard request and lets the engine decide; without a matching
// record the given state comes back unchanged.
uint32_t relay_score_heard_request(event_loop *loop, uint32_t state) {
    const el_relay_heard *h = heard_of(loop, FC_RELAY_REQUEST);
    if (!h) return state;
    relay_volunteer_input in{};
    // A fetch asks for the named station's message on the sender's behalf.
    text_copy(in.req.requester, sizeof in.req.requester, h->sender, sizeof in.req.requester - 1);
    // For a fetch the requester and the destination are both the sender, and the named station
    // goes into fetch_name. Example: A fetching a message of B gives requester A, dest A,
    // fetch_name B; a plain request from A for B gives requester A, dest B.
    text_copy(in.req.dest, sizeof in.req.dest, h->fetch ? h->sender : h->named, sizeof in.req.dest - 1);
    in.req.crc16 = h->crc16;
    in.req.lane = h->lane;
    in.req.frame_ms = h->heard_ms;
    std::memcpy(in.facts.v, h->facts, sizeof h->facts);
    // Must follow the copy of the facts, which would otherwise overwrite it. The lookup asks
    // whether this station already carried this message for this sender and destination; a fetch
    // keeps the fact as it was recorded.
    if (!h->fetch) in.facts.v[RAF_DONE_FOUND] = relay_done_found(loop, h->sender, h->named, h->crc16) ? 1 : 0;
    in.need_body = h->answer.need_body;
    in.via_cms = h->answer.via_cms;
    in.for_held = h->answer.for_held;
    in.fetch = h->fetch;
    if (h->fetch) text_copy(in.fetch_name, sizeof in.fetch_name, h->named, sizeof in.fetch_name - 1);
    // The backhaul fields stay zero for a fetch or when the answer names no cluster member, so an
    // empty member name means no backhaul.
    if (!h->fetch && h->answer.member[0]) {
        text_copy(in.backhaul_member, sizeof in.backhaul_member, h->answer.member);
        in.backhaul_snr_db = h->member_snr;
        in.backhaul_gateway = h->member_gateway;
    }
    return do_relay_score_maybe_volunteer(loop, state, &in);
}

namespace {

uint32_t record_offer(event_loop *loop, uint32_t state) {
    const el_relay_heard *h = heard_of(loop, FC_RELAY_OFFER);
    if (!h) return state;
    relay_offer_heard offer{};
    text_copy(offer.offerer, sizeof offer.offerer, h->sender, sizeof offer.offerer - 1);
    offer.snr = h->snr;
    offer.need_body = h->need_body;
    offer.time_ms = h->heard_ms;
    return do_relay_record_offer(loop, state, &offer);
}

// Writes to out only when it returns true; the callers skip the engine call on false.
bool result_of(event_loop *loop, relay_result_heard *out) {
    const el_relay_heard *h = heard_of(loop, FC_RELAY_RESULT);
    if (!h) return false;
    *out = relay_result_heard{.crc16 = h->crc16, .status = h->status, .relay = {}, .time_ms = h->heard_ms};
    text_copy(out->relay, sizeof out->relay, h->sender, sizeof out->relay - 1);
    return true;
}

}  // namespace

// True while an exchange is outstanding, a request is pending or a client send is still queued;
// false without a send queue.
bool relay_tx_in_flight(event_loop *loop) {
    sendq *sq = sendq_of_loop(loop);
    return sq && (air_outstanding(sq->loop)->active || sq->pending ||
                  csq_depth(air_client_send_queue(loop)) > 0);
}

int relay_opener_heard(event_loop *loop, const mac_input *in, uint64_t window_ms, const char *label) {
    sendq *sq = sendq_of_loop(loop);
    return sq ? relay_bindings_opener_heard(sq, in, window_ms, label) : 0;
}

void relay_series_superseded(event_loop *loop, const uint8_t *sender) {
    if (sendq *sq = sendq_of_loop(loop)) relay_inbound_series_superseded(sq, sender);
}

// The request is freed first because its id is read from the outstanding exchange that the next
// call clears.
void relay_exchange_clear(event_loop *loop) {
    if (sendq *sq = sendq_of_loop(loop)) {
        free_airing(sq, air_outstanding(sq->loop)->tx_id);
        sendq_exchange_clear(sq);
    }
}

// Lets an event that did not come through the frame routing run the same relay actions: it fills
// the heard record as the routing would, then gives the facts and the input for the MAC rules. An
// event other than a heard select is treated as a result. On false neither the record nor out has
// been touched.
bool relay_mac_event(event_loop *loop, uint32_t event, uint16_t crc16, uint8_t status, const char *sender,
                     uint64_t now, relay_event *out) {
    if (!loop || !sender || !out || !sendq_of_loop(loop)) return false;
    el_relay_heard &h = relay_route_of(loop)->heard;
    // Reset as a whole so that nothing of an earlier frame, such as its facts or its fetch flag,
    // is read along with this event.
    h = el_relay_heard{};
    h.kind = event == MAC_EV_RX_RELAY_SELECT ? FC_RELAY_SELECT : FC_RELAY_RESULT;
    h.crc16 = crc16;
    text_copy(h.sender, sizeof h.sender, sender, sizeof h.sender - 1);
    h.lane = -1;
    h.heard_ms = now;
    h.snr = RELAY_SNR_UNKNOWN;
    h.status = status;
    mac_facts f{};
    f.event = event;
    if (event == MAC_EV_RX_RELAY_SELECT)
        f.relay_select_for_us = relay_select_is_ours(loop, sender, crc16) ? 1 : 0;
    else
        f.relay_result_for_us = relay_result_concerns_us(loop, crc16, status, sender) ? 1 : 0;
    mac_input in{};
    // The same moment stands for all three times, so now_of later returns it instead of reading
    // the clock, provided it is not 0.
    in.time_ms = in.now_ms = in.heard_ms = now;
    text_copy(in.sender_text, sizeof in.sender_text, sender, sizeof in.sender_text - 1);
    in.msg_crc = crc16;
    in.msg_crc_present = 1;
    out->facts = f;
    out->input = in;
    return true;
}

namespace {

// What the relay engine needs of the outstanding exchange.
relay_ask_input ask_input_of(sendq *sq) {
    // Copies the outstanding exchange by value, so the engine's input stays valid even after the
    // exchange is cleared. Take it while the exchange still stands.
    const tx_outstanding &x = *air_outstanding(sq->loop);
    relay_ask_input in{};
    text_copy(in.dest, sizeof in.dest, x.dest);
    in.crc16 = x.crc16;
    in.tx_id = x.tx_id;
    in.corr_id = x.corr_id;
    in.body_len = x.body_len;
    in.body_fp = x.body_fp;
    // relay_begin_send sets one of the two serials and leaves the other; a send that is neither a
    // carry nor a hand-off gives mark 0, which the engine never hands out.
    in.send_mark = x.carry_serial ? x.carry_serial : x.handoff_serial;
    in.shortburst = x.shortburst != 0;
    in.part_aired = x.ask_state == 1 || x.ask_state == 3;
    in.frames = x.shortburst ? 0 : link_bulk_frames(uint32_t(x.envelope_len));
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    // The row's kind is looked up through a short-lived arena; the plain number is copied out
    // before the arena goes. Without a database, a row id or a found row the kind stays 0.
    if (sm && x.tx_id) {
        arena *a = arena_create(0);
        outbox_item item{};
        if (a && station_manager_outbox_get(sm, x.tx_id, a, &item) > 0) in.outbox_kind = item.kind;
        arena_destroy(a);
    }
    return in;
}

// The engine decided the exchange's outcome: it ends unless the engine keeps it parked.
uint32_t exchange_outcome(sendq *sq, relay_escalation e) {
    if (!e.keep_exchange) {
        free_airing(sq, air_outstanding(sq->loop)->tx_id);
        sendq_exchange_clear(sq);
    }
    return e.state;
}

// The ask ran out of time to start its grant (the ask's give-up seam).
void late_give_up(void *ctx, int how) {
    // Called by the ask through the context set in relay_send_side_install. The outcome's MAC
    // state is not used here, since the callback returns nothing.
    auto *sq = static_cast<sendq *>(ctx);
    const relay_ask_input in = ask_input_of(sq);
    exchange_outcome(sq, do_ask_late_give_up(sq->loop, &in, how, sq->asking.deadline_lapses,
                                             sq->asking.ahead_token != 0, platform_time_ms()));
}

// A CTS that grants nothing (too weak, or not now); a relay note that settles the exchange first
// ends it delivered.
uint32_t ask_refused(sendq *sq, bool too_weak, uint64_t now) {
    // The note may already have ended the exchange, so this and the check for an active one come
    // before the input is built from it.
    if (relay_note_settle(sq->loop, "cts", now)) return MAC_STATE_IDLE;
    if (!air_outstanding(sq->loop)->active) return MAC_STATE_IDLE;
    const relay_ask_input in = ask_input_of(sq);
    // An own message whose addressee this station hears well is asked again once first.
    if (too_weak && ask_send_kind(sq->loop, &in) == RELAY_SEND_OWN && sendq_ask_weak_reask(sq, now))
        return MAC_STATE_IDLE;
    // A message carried for another is not given up because its addressee is busy for the moment.
    if (!too_weak && ask_send_kind(sq->loop, &in) == RELAY_SEND_CARRY && sendq_ask_busy_reask(sq, now))
        return MAC_STATE_IDLE;
    // Noted before the outcome, which may clear the exchange and with it the destination read
    // here.
    if (too_weak) tx_ask_note_too_weak(sq, air_outstanding(sq->loop)->dest, now);
    return exchange_outcome(
        sq, too_weak ? relay_ask_too_weak(sq->loop, &in, now) : do_ask_set_aside(sq->loop, &in, now));
}

}  // namespace

uint32_t relay_escalate_exchange(sendq *sq, uint64_t now) {
    const relay_ask_input in = ask_input_of(sq);
    return exchange_outcome(sq, do_relay_escalate(sq->loop, &in, now));
}

// Returns 1 when the acknowledged send closed our carry, 2 when it was our search's hand-off to
// the chosen relay, 0 when the relay engine has no part in it.
int sendq_relay_acked(sendq *sq, uint64_t now) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (x.carry_serial && relay_carry_acked(sq->loop, x.carry_serial, now)) return 1;
    relay_engine *eng = relay_engine_of(sq->loop);
    if (!eng || !x.handoff_serial) return 0;
    relay_search &s = eng->search;
    // The mark ties the acknowledgement to the current hand-off: with handoff_mark 7, an
    // acknowledged send marked 6 belongs to an earlier one and must not start the wait for this
    // search's result.
    if (!s.active || !s.handoff_in_flight || s.handoff_mark != x.handoff_serial) return 0;
    s.handoff_in_flight = false;
    // The wait for the relay's result counts from the acknowledgement, not from when the hand-off
    // began to air.
    s.result_wait_end = now + relay_result_timeout_ms();
    const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_handoff_acked", kv, std::size(kv));
    // An acknowledged hand-off is not yet delivery: the row stays airing, with the relay recorded
    // as having custody. A search without an outbox row skips this.
    if (station_manager *sm = event_loop_get_station_manager(sq->loop); sm && s.tx_id) {
        relay_row_state(sq->loop, s.tx_id, OUTBOX_AIRING, nullptr, "airing");
        station_manager_outbox_set_custody(sm, s.tx_id, 0, s.best, "relay");
    }
    return 2;
}

// Runs one relay action. The proposed state stands unless the action gives another; false means
// the action was not handled here, and reached is then not written.
bool sendq_relay_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_input *input, uint32_t *reached) {
    event_loop *loop = sq->loop;
    const uint64_t now = now_of(input);
    uint32_t st = proposed;
    switch (action) {
    case MAC_ACT_RELAY_ESCALATE: st = relay_escalate_exchange(sq, now); break;
    case MAC_ACT_RELAY_REQUEST_BROADCAST: {
        // Stays empty when there is no input, and the CRC passed on is then 0.
        char dest[16] = "";
        if (input) callsign_decompress(input->addressee, dest, sizeof dest);
        st = do_relay_request_broadcast(loop, proposed, dest, input ? input->msg_crc : 0, now);
        break;
    }
    case MAC_ACT_RELAY_SELECT_PROCEED: st = do_relay_select_proceed(loop, now); break;
    case MAC_ACT_RELAY_GIVEUP_FAIL:
        do_relay_giveup(loop);
        st = MAC_STATE_IDLE;
        break;
    case MAC_ACT_RELAY_SEARCH_DEFER: st = do_relay_search_defer(loop, now); break;
    case MAC_ACT_RELAY_DEFER:
        do_relay_defer(loop, now);
        st = MAC_STATE_IDLE;
        break;
    case MAC_ACT_RELAY_SEARCH_YIELD: st = do_relay_search_yield(loop, now, "dest_heard"); break;
    case MAC_ACT_RELAY_DO_TRANSFER: st = do_relay_do_transfer(loop, proposed, now); break;
    case MAC_ACT_RELAY_SELECT_STASH: st = do_relay_select_stash(loop, proposed, now); break;
    case MAC_ACT_RELAY_SCORE_MAYBE_VOLUNTEER: st = relay_score_heard_request(loop, proposed); break;
    case MAC_ACT_RELAY_RECORD_OFFER: st = record_offer(loop, proposed); break;
    case MAC_ACT_RELAY_RESULT_RESOLVE: {
        relay_result_heard res{};
        if (result_of(loop, &res)) {
            // A return of 0 means the engine has no state of its own to ask for, so the proposed
            // one is kept.
            const uint32_t held = do_relay_result_resolve(loop, &res, now);
            if (held) st = held;
        }
        break;
    }
    case MAC_ACT_RELAY_RESULT_STASH: {
        relay_result_heard res{};
        if (result_of(loop, &res)) st = do_relay_result_stash(loop, proposed, &res);
        break;
    }
    case MAC_ACT_ASK_TOO_WEAK:
    case MAC_ACT_ASK_SET_ASIDE:
        // Without receive sessions the refusal is reported as not handled; relay_send_side_install
        // likewise leaves out the ask's give-up callback then.
        if (!rx_sessions_of(loop)) return false;
        st = ask_refused(sq, action == MAC_ACT_ASK_TOO_WEAK, now);
        break;
    case MAC_ACT_RELAY_ACK_DELIVERED:
        st = do_relay_ack_delivered(loop, proposed, input ? input->sender_text : "", input ? input->ack_crc : 0,
                                    nullptr, now);
        break;
    default: return false;
    }
    if (reached) *reached = st;
    return true;
}

namespace {

void search_clear(event_loop *loop) {
    if (relay_engine *eng = relay_engine_of(loop)) relay_search_clear(loop, eng);
}

// The relay engine attached to this loop's send queue (its holds are lent).
bool attached(event_loop *loop) {
    // The lent search pointer is the mark of attachment: relay_hold_lend sets it and empties it
    // again.
    const sendq *sq = sendq_of_loop(loop);
    return sq && sq->relay.search;
}

}  // namespace

bool relay_settles_note(event_loop *loop, const char *word, uint64_t now) {
    return attached(loop) && relay_note_settle(loop, word, now);
}

// Passes on what the send side left for the engine, using the times noted then rather than the
// time of this call.
void relay_take_handback(sendq *sq) {
    if (!sq || !attached(sq->loop)) return;
    // Copied and emptied before any handler runs, so each item is taken once and whatever a
    // handler leaves behind waits for the next call instead of being wiped.
    const sendq_relay_handback h = sq->handback;
    sq->handback = sendq_relay_handback{};
    event_loop *loop = sq->loop;
    if (h.carry_failed) do_relay_carry_back(loop, true, h.at_ms);
    if (h.canceled_row) relay_own_canceled(loop, h.canceled_row, h.cancel_search);
    if (h.refused_result_seq) relay_result_refused(loop, h.refused_result_seq, h.at_ms);
    if (h.search_refused) relay_search_refused(loop, h.at_ms);
    // Last, because the steps above may still work on the search that this clears.
    if (h.search_taken) search_clear(loop);
}

// Ends or parks the exchange the send side gave up on and returns the MAC state for the caller to
// set.
uint32_t relay_take_escalation(sendq *sq, uint64_t now) {
    // The word is compared before the pointer is dropped; clearing it keeps the next tick from
    // escalating again.
    const bool floor = sq->escalation && std::strcmp(sq->escalation, "floor") == 0;
    sq->escalation = nullptr;
    relay_ask_input in = ask_input_of(sq);
    in.floor_failed = floor;
    return exchange_outcome(sq, do_relay_escalate(sq->loop, &in, now));
}

// Order matters: the handback comes first, as its handlers may change the search or the carry that
// the escalation and the offers then depend on. Returns false, with nothing done, while the engine
// is not attached.
bool relay_send_side_tick(event_loop *loop, uint64_t now) {
    if (!attached(loop)) return false;
    sendq *sq = sendq_of_loop(loop);
    // What the send side's sweeps and handlers left for the engine: its part of their steps, an
    // exchange given up on, a parked one whose relay's note settles it.
    relay_take_handback(sq);
    if (sq->escalation) el_mac_state_set(loop, relay_take_escalation(sq, now), "TICK", "RETRY_REBUILD");
    const tx_outstanding &x = *air_outstanding(loop);
    // Restricted to an exchange parked for a retry with nothing pending and the MAC idle, so a
    // note does not settle one that is being sent at this moment.
    if (x.active && x.retry_armed && !sq->pending && event_loop_mac_state(loop) == MAC_STATE_IDLE)
        relay_note_settle(loop, "parked_retry", now);
    if (relay_engine_of(loop)) relay_offer_fire(loop, now);
    return true;
}

void relay_send_side_tick_end(event_loop *loop, uint64_t now) {
    if (!attached(loop)) return;
    relay_window_tick(loop, now);
    relay_pending_tick(loop, now);
    relay_result_listen_hold(loop, now);  // an ended result window closes (logged)
}

// Lends pointers into the engine, not copies, so the queue sees changes at once, and the hold must
// be withdrawn when the engine is detached. If there is no route state to lend from, the hold is
// emptied, which makes attached() false.
void relay_hold_lend(sendq *sq, bool lend) {
    if (!sq || !sq->loop) return;
    el_relay_route_state *st = lend ? relay_route_of(sq->loop) : nullptr;
    if (!st) {
        sq->relay = sendq_relay_hold{};
        return;
    }
    const relay_engine &eng = st->engine;
    sq->relay = sendq_relay_hold{.search = &eng.search, .volunteer = &eng.volunteer};
}

void relay_send_side_install(sendq *sq) {
    if (!sq) return;
    // Before the lending, which needs the loop's route state and would otherwise leave the hold
    // empty.
    relay_attach(sq->loop);
    relay_hold_lend(sq, true);
    if (!rx_sessions_of(sq->loop)) return;
    // The callback gets the queue itself as its context, so the queue has to stay in place while
    // the ask can still call it.
    sq->asking.ops.ctx = sq;
    sq->asking.ops.ask_late_give_up = late_give_up;
}

void relay_send_side_uninstall(sendq *sq) {
    if (!sq) return;
    relay_detach(sq->loop);
    relay_hold_lend(sq, false);
    air_result_listen_set(sq->loop, 0);  // a detached engine's window holds nothing
}

// Starts a carry or a hand-off as a normal transmission and returns its MAC state. It returns 0
// without a queue or an engine, while another request is pending, or when the request cannot be
// created; nothing has been queued then.
uint32_t relay_begin_send(event_loop *loop, const char *dest, const uint8_t *body, size_t len, uint32_t kind,
                          uint32_t corr_id, uint32_t tx_id, uint32_t mark, int32_t tick) {
    sendq *sq = sendq_of_loop(loop);
    relay_engine *eng = relay_engine_of(loop);
    if (!sq || !eng || sq->pending) return 0;
    send_request *send = csr_new(dest, body, len, kind, 0, corr_id, tx_id);
    if (!send) return 0;
    // The volunteer place must hold its mark before this call, since that alone tells the two
    // apart. Example: with transfer_mark 12, mark 12 sets carry_serial and mark 13 sets
    // handoff_serial; sendq_relay_acked later picks its branch by which one is set.
    const bool carry = eng->volunteer.transfer_mark == mark;
    (carry ? send->carry_serial : send->handoff_serial) = mark;
    // Ticks 0 to 255 are kept and others become -1: 40 stays 40, while 256 and -5 both give -1.
    send->send_tick = int16_t(tick >= 0 && tick < 256 ? tick : -1);
    // Set before the start, which is handed the queue and not the request.
    sq->pending = send;
    return do_begin_transmission(sq, MAC_STATE_TX_TRANSMISSION, nullptr, nullptr);
}
