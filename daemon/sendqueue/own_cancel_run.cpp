/*
 * Turns a cancel of own traffic into one ordered run: facts are read from the open exchange, the
 * relay search, the airing send and the outbox row, a plan is decided from them, and the plan is
 * carried out on the transmitter, the exchange, the relay rows and the outbox. The loop message
 * handler offers a cancel that moves the MAC state, or names no row, to the MAC table first, and
 * runs it directly when it is not routed. The cancel watch and the hand-back record in the sendq
 * outlive a run.
 */
#include "daemon/sendqueue/own_cancel_run.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rxsessions/own_cancel.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"

namespace {

constexpr uint64_t k_cts_watch_ms = 3000;
constexpr int k_emergency_scan = 32;
constexpr int k_pending_scan = 256;
constexpr const char *k_note_operator = "operator-canceled";
constexpr const char *k_note_emergency = "interrupted by emergency broadcast";

void log_at(log_category cat, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(LOG_INFO, cat, event, kv, n);
}

const char *mode_name(bool graceful) { return graceful ? "graceful" : "hard"; }

bool relay_flag(const own_cancel_facts &f) { return f.relay_unbound || f.relay_bound; }

// Our relay request's own submission has neither keyed nor completed yet.
bool request_unkeyed(event_loop *loop, uint64_t seq) {
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t || seq == 0) return false;
    return transmitter_keyed_ms(t, seq) == 0 && transmitter_completed_seq(t) < seq;
}

// A deferred relay-pending row exists for the outbox row: the message was handed to a relay.
bool has_deferred_row(station_manager *sm, int64_t tx_id) {
    std::vector<relay_pending_row> rows(k_pending_scan);
    const int n = station_manager_list_relay_pending(sm, rows.data(), k_pending_scan);
    for (int i = 0; i < n; i++)
        if (rows[size_t(i)].role == RELAY_DEFERRED && rows[size_t(i)].tx_id == tx_id) return true;
    return false;
}

// Pointer and sequence are cleared together with the free, so later tests of sq->airing cannot
// reach the freed request or use its old sequence.
void release_airing(sendq *sq) {
    send_request_free(sq->airing);
    sq->airing = nullptr;
    sq->airing_seq = 0;
}

// The facts overlap, so the order decides the word: an exchange with a relay flag set is a
// hand-off and must be tested before the plain relay cases.
const char *where_of(const own_cancel_facts &f) {
    if (f.queued) return "broadcast";
    if (f.exchange) return relay_flag(f) ? "handoff" : f.ask_pending ? "asking" : "exchange";
    if (f.relay_unbound) return "relay_search";
    if (f.relay_bound) return "relay_chosen";
    return "set_aside";
}

void log_aborted(bool graceful, bool emergency, int64_t tx_id, const char *where, bool search, int records,
                 bool told) {
    const log_kv kv[] = {log_kv_str("mode", mode_name(graceful)), log_kv_bool("emergency", emergency),
                         log_kv_i64("tx_id", tx_id), log_kv_str("where", where), log_kv_bool("search", search),
                         log_kv_i32("records", records), log_kv_bool("told", told)};
    log_at(LOG_CAT_MAC, "tx_aborted", kv, std::size(kv));
}

}  // namespace

// A row_id of 0 or less means whatever is in flight: the active exchange first, else a relay
// search while the MAC is in the relay state. A named row is the target even when nothing is on
// the air for it. Nothing is changed here, so it can be called just to look.
int64_t own_cancel_gather(sendq *sq, int64_t row_id, bool graceful, bool emergency, own_cancel_facts *facts,
                          char *state, size_t state_size) {
    own_cancel_facts &f = *facts;
    f = own_cancel_facts{};
    if (state && state_size) state[0] = '\0';
    event_loop *loop = sq->loop;
    f.mac = uint8_t(event_loop_mac_state(loop));
    f.any = row_id <= 0;
    f.emergency = emergency;
    f.graceful = graceful;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    relay_own_view own;
    const relay_own_view *search = sendq_relay_own_of(loop, &own) && own.search_active ? &own : nullptr;
    int64_t target = 0;
    bool has_target = false;
    if (f.any) {
        if (x.active) {
            target = x.tx_id;
            has_target = true;
            f.exchange = 1;
        } else if (f.mac == MAC_STATE_RELAY && search) {
            target = search->tx_id;
            has_target = true;
        }
    } else {
        target = row_id;
        has_target = true;
        f.exchange = x.active && int64_t(x.tx_id) == row_id;
    }
    if (f.exchange) f.ask_pending = x.ask_state == 1 || tx_outstanding_ask_pending(air_outstanding(loop));
    // For an unnamed cancel the search counts only in the relay state; a named row matches its own
    // search in any MAC state.
    if (search && has_target && int64_t(search->tx_id) == target && (!f.any || f.mac == MAC_STATE_RELAY)) {
        f.relay_bound = search->chosen;
        f.relay_unbound = !search->chosen;
        f.request_unkeyed = request_unkeyed(loop, search->request_seq);
    }
    // The airing send counts as queued until the transmitter has completed its sequence: with
    // airing_seq 12, a completed sequence of 11 is still queued and 12 is not. Without a
    // transmitter it counts as queued.
    if (!f.exchange && target > 0 && sq->airing && int64_t(sq->airing->id) == target) {
        transmitter *t = event_loop_get_transmitter(loop);
        f.queued = !t || transmitter_completed_seq(t) < sq->airing_seq;
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm && target > 0) {
        arena *a = arena_create(4096);
        outbox_item item{};
        // When no row is found, f.row keeps its reset value and state stays empty.
        if (a && station_manager_outbox_get(sm, target, a, &item) == 1) {
            f.row = own_cancel_row_class_of(item.state);
            if (state) text_copy(state, state_size, sm_outbox_state_name(item.state));
        }
        arena_destroy(a);
    }
    return target;
}

// With 10 completed, 15 submitted last and an emergency burst at 13, end becomes 12 and the abort
// covers 11 and 12. With the emergency at 11, end falls to 10 and nothing is aborted.
void own_cancel_cut(sendq *sq, bool graceful, uint64_t through) {
    transmitter *t = event_loop_get_transmitter(sq->loop);
    if (!t) return;
    uint64_t end = transmitter_last_submit_seq(t);
    if (through && through < end) end = through;
    const uint64_t completed = transmitter_completed_seq(t);
    if (completed >= end) return;
    uint64_t emergency[k_emergency_scan];
    const int n = transmitter_emergency_pending(t, emergency, k_emergency_scan);
    bool spared = false;
    for (int i = 0; i < n; i++) {
        if (emergency[i] > completed && emergency[i] <= end) {
            end = emergency[i] - 1;  // the first emergency burst and everything behind it stay
            spared = true;
            // Later entries are not read, so the cut relies on the list being in ascending order.
            break;
        }
    }
    if (through || spared) {
        const log_kv kv[] = {log_kv_u64("through_burst", end)};
        log_at(LOG_CAT_PROTO_TX, "tx_abort_spares_emergency", kv, std::size(kv));
        if (end > completed) transmitter_abort_through(t, end);
        return;
    }
    // With no limit given and no emergency in the way, the whole queue may go; this is the one
    // path on which graceful has an effect.
    transmitter_abort_active(t, graceful);
}

// The order of the steps matters: the announce's target is copied before the exchange is cleared,
// the transmitter is cut before the airing send is released, and deferred rows are looked for
// before they are dropped. The MAC state is only returned; setting it is left to the caller.
uint32_t sendq_own_cancel_run(sendq *sq, int64_t row_id, bool graceful, bool emergency, uint64_t now) {
    event_loop *loop = sq->loop;
    if (!now) now = platform_time_ms();
    own_cancel_facts f{};
    char state[16];
    const int64_t target = own_cancel_gather(sq, row_id, graceful, emergency, &f, state, sizeof state);
    own_cancel_plan plan{};
    own_cancel_decide(&plan, &f);
    {
        const log_kv kv[] = {log_kv_str("row", plan.row_name), log_kv_i64("id", target),
                             log_kv_u32("verdict", plan.verdict), log_kv_u32("mac", f.mac)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "tx_abort_decided", kv, std::size(kv));
    }
    const uint32_t stay = f.mac;
    const uint32_t next = plan.move_mac ? plan.new_mac : stay;
    if (plan.verdict == OC_NOTHING) {
        // A plan can ask for a cut even when there is no target, so submissions still pending are
        // stopped.
        if (plan.cut) own_cancel_cut(sq, graceful, 0);
        if (f.any) {
            log_aborted(graceful, emergency, 0, "nothing", false, 0, false);
        } else {
            const log_kv kv[] = {log_kv_i64("id", row_id)};
            log_at(LOG_CAT_PROTO_TX, "tx_abort_no_inflight_match", kv, std::size(kv));
        }
        return next;
    }
    if (plan.verdict == OC_TOO_LATE) {
        const log_kv kv[] = {log_kv_i64("id", row_id), log_kv_str("state", state)};
        log_at(LOG_CAT_PROTO_TX, "tx_abort_too_late", kv, std::size(kv));
        char text[160];
        std::snprintf(text, sizeof text, "That message cannot be stopped: it is %s. Another station has it now.",
                      state);
        event_loop_notify(loop, 2, "cancel_too_late", text);
        return next;
    }

    // Whom an abort announce goes to: our relay request (by its lane), else our exchange's partner.
    const tx_outstanding &x = *air_outstanding(sq->loop);
    relay_own_view own;
    const bool engine = sendq_relay_own_of(loop, &own);
    // Taken by value now, because the exchange that x refers to is cleared before the announce is
    // sent.
    uint16_t ann_crc = 0;
    char ann_to[11] = "";
    int32_t ann_lane = 0;
    if (relay_flag(f) && engine) {
        ann_crc = own.crc16;
        const int32_t lane = own.request_lane;
        // Lanes 1 to 3 and 5 are kept; any other value, such as 4, becomes 0.
        ann_lane = (lane >= 1 && lane <= 3) || lane == 5 ? lane : 0;
    } else if (f.exchange) {
        ann_crc = x.crc16;
        text_copy(ann_to, sizeof ann_to, x.dest);
    }
    const bool want_announce = ann_crc != 0 && plan.announce != OC_ANNOUNCE_NONE;
    const char *where = where_of(f);

    // For a queued broadcast the cut ends at its own sequence, so with airing_seq 12 a submission
    // numbered 13 stays. An emergency run does not cut here.
    if (!emergency && plan.cut) own_cancel_cut(sq, graceful, f.queued ? sq->airing_seq : 0);
    // Must follow the cut: the release sets airing_seq to 0, which the cut would read as no limit.
    if (f.queued) release_airing(sq);

    if (plan.clear_exchange) {
        // The partner was asked and may still grant, so its callsign and crc are kept for
        // sendq_own_cancel_cts_heard. This has to be filled while x still describes the exchange.
        if (f.ask_pending && !emergency && graceful && x.active) {
            own_cancel_watch &w = sq->cancel_watch;
            w.armed = 1;
            text_copy(w.peer, sizeof w.peer, x.dest);
            w.crc16 = x.crc16;
            w.until_ms = now + k_cts_watch_ms;
        }
        // The cancelled exchange may be the transfer of a mail carried for another station. That
        // is judged before the clear, while x.tx_id can still be compared, and reported through
        // the hand-back afterwards.
        const bool carry = engine && own.volunteer_active && own.volunteer_transfer && x.active &&
                           own.carried_tx_id != 0 && own.carried_tx_id == x.tx_id;
        const int64_t exchange_row = x.tx_id;
        sendq_exchange_clear(sq);
        if (carry && !emergency) {
            sq->handback.carry_failed = true;
            sq->handback.at_ms = now;
        }
        // The request may belong to the exchange just cleared; exchange_row 0 is left out so that
        // it cannot match a send without an id.
        if (sq->airing && exchange_row && int64_t(sq->airing->id) == exchange_row) release_airing(sq);
    }

    // The cancelled message asks nobody again: its deferred and seeking rows go, and a deferred one
    // means a relay may already have it.
    station_manager *sm = event_loop_get_station_manager(loop);
    int records = 0;
    bool handed = false;
    if (plan.cancel_row && target > 0 && sm) {
        // Looked up before the drop below, which removes the very rows this searches for.
        handed = has_deferred_row(sm, target);
        records = station_manager_relay_pending_drop_own(sm, target);
    }
    // The relay engine forgets the row and ends its search for it when it takes the hand-back.
    bool search = false;
    if (!emergency && target > 0 && sendq_relay_engine_on(loop)) {
        // Read again because the exchange has been cleared since own was taken.
        relay_own_view now_own;
        sendq_relay_own_of(loop, &now_own);
        search = plan.cancel_relay && now_own.search_active && now_own.tx_id == uint32_t(target);
        sq->handback.canceled_row = uint32_t(target);
        sq->handback.cancel_search = plan.cancel_relay;
        sq->handback.at_ms = now;
    }

    if (plan.to_draft && target > 0) {
        // The note tells the two causes apart in the outbox row and in the published status.
        const char *note = emergency ? k_note_emergency : k_note_operator;
        // A row deleted meanwhile (delete_outbox stops what is left of it) is not reported as a draft.
        if (!sm || station_manager_outbox_set_state(sm, target, OUTBOX_DRAFT, note))
            event_loop_publish_tx_status(loop, uint64_t(target), "draft", note);
    }
    if (f.relay_bound || handed)
        event_loop_notify(loop, 1, "cancel_relay_may_deliver",
                          "Stopped here. A relay station already had it, so it may still be delivered.");

    bool told = false;
    if (want_announce) {
        const bool after_request = plan.announce == OC_ANNOUNCE_AFTER_REQUEST;
        // told is true only when the announce was accepted with 1, and it goes into the closing
        // log line.
        told = sendq_relay_abort_announce(sq, ann_crc, 0, now, ann_to, after_request, ann_lane) == 1;
        if (told) {
            const log_kv kv[] = {log_kv_hex("crc16", ann_crc), log_kv_bool("after_request", after_request),
                                 log_kv_bool("request_unkeyed", f.request_unkeyed)};
            log_at(LOG_CAT_MAC, "tx_abort_announced", kv, std::size(kv));
        }
    }
    log_aborted(graceful, emergency, target, where, search, records, told);
    return next;
}

void handle_frame_tx_abort(event_loop *loop, loop_message *msg, void *user) {
    auto *sq = static_cast<sendq *>(user);
    // These defaults stand when the payload is absent or too short: a graceful cancel of whatever
    // is in flight.
    int64_t row_id = -1;
    bool graceful = true;
    if (msg->payload && msg->arg >= sizeof(el_tx_abort_request)) {
        el_tx_abort_request req{};
        std::memcpy(&req, msg->payload, sizeof req);
        row_id = req.row_id;
        graceful = req.graceful != 0;
    }
    // Freed before the test of sq, so the payload is released on that return too; the request was
    // copied out above.
    loop_message_free_payload(msg);
    {
        const log_kv kv[] = {log_kv_i64("id", row_id), log_kv_str("mode", mode_name(graceful))};
        log_at(LOG_CAT_PROTO_TX, "tx_abort_requested", kv, std::size(kv));
    }
    if (!sq) return;
    const bool named = row_id > 0;
    // The message may still be waiting in the client queue, not yet begun. The queue takes 32-bit
    // ids, so a larger row id is kept away: 4294967297 would be cut to 1 and drop another message.
    if (named && row_id <= 0xffffffffLL && air_send_queue_drop(loop, uint32_t(row_id)) == 1)
        air_outbox_row_update(loop, uint32_t(row_id), OUTBOX_DRAFT, k_note_operator, "draft");
    // This first gather and decision only finds out whether the plan moves the MAC state;
    // sendq_own_cancel_run gathers afresh when it acts.
    own_cancel_facts f{};
    own_cancel_gather(sq, row_id, graceful, false, &f, nullptr, 0);
    own_cancel_plan plan{};
    own_cancel_decide(&plan, &f);
    const uint64_t now = msg->time_ms ? msg->time_ms : platform_time_ms();
    if (plan.move_mac || !named) {
        // The MAC table has the last word on a cancel that moves it; its ABORT_TX action runs the cancel.
        mac_facts mf{};
        mf.event = MAC_EV_CANCEL;
        mf.cancel_scope = graceful ? 1 : 0;
        mac_input in{};
        in.time_ms = now;
        in.tx_id = named ? uint64_t(row_id) : 0;
        const bool routed = sendq_route(loop, &mf, &in);
        // The cancel has been run by the table's action, so going on would run it a second time.
        if (routed) return;
    }
    const uint32_t next = sendq_own_cancel_run(sq, named ? row_id : 0, graceful, false, now);
    // The run only returned the state; it is set here, and only when it differs from the present
    // one.
    if (next != event_loop_mac_state(loop)) el_mac_state_set(loop, next, "CANCEL", "ABORT_TX");
}

// Answers at most one grant for each cancelled ask. A cancel at 10000 arms the watch until 13000:
// a CTS heard at 13000 is still answered, one at 13001 disarms the watch.
void sendq_own_cancel_cts_heard(sendq *sq, const char *from, uint32_t frames, int32_t lane, uint64_t t_ms) {
    own_cancel_watch &w = sq->cancel_watch;
    if (!w.armed) return;
    // A new exchange also ends the watch, since a CTS heard now may belong to that exchange.
    if (air_outstanding(sq->loop)->active || t_ms > w.until_ms) {
        w = own_cancel_watch{};
        return;
    }
    // A CTS that grants no frames or comes from another station leaves the watch armed for the
    // right one.
    if (frames == 0 || !from || strcasecmp(from, w.peer) != 0) return;
    const uint16_t crc = w.crc16;
    // Disarmed before the announce, whatever its result, so a repeated CTS is not answered again;
    // crc was copied first.
    w = own_cancel_watch{};
    const bool keyed = sendq_relay_abort_announce(sq, crc, 0, t_ms, from, false, lane) == 1;
    const log_kv kv[] = {log_kv_str("to", from), log_kv_hex("crc16", crc), log_kv_u32("frames", frames),
                         log_kv_bool("keyed", keyed)};
    log_at(LOG_CAT_MAC, "tx_abort_answers_cts", kv, std::size(kv));
}
