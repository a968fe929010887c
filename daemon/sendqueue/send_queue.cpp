/*
 * Takes client sends into the client send queue and, one pass at a time, lets the gate table
 * decide whether the head may go to the MAC. A pass gathers facts only as sqg_decide asks for
 * them, then applies the row's hold or admits the popped send, perhaps merged with other queued
 * mails. An admitted send is parked in sq->pending and sq->offer: sendq_offer_take describes it to
 * the MAC, and sendq_offer_settle must follow to requeue it if nobody took it. What passes need to
 * remember (open hold, last logged row, release wait, fresh-submit mark) lives in sq->gate,
 * without a lock, so everything here stays on the loop thread.
 */
#include "daemon/sendqueue/send_queue.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/send_submit.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/sendqueue/send_gate.h"
#include "daemon/sendqueue/send_gate_pass.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/reply_slots.h"

namespace {

// Age alone never drops a send: one that waited longer than this is still admitted, with a warning
// in the log.
constexpr uint64_t k_aged_ms = 120000;
constexpr uint64_t k_blocked_warn_ms = 30000;
// The caps count body bytes of the mails, the head's included, before any bundle framing is added.
constexpr uint32_t k_bundle_cap_directed = 48000;
constexpr uint32_t k_bundle_cap_broadcast = 5600;
// The head takes one place of the bundle itself.
constexpr int k_bundle_members_max = MAIL_BUNDLE_MAX - 1;

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// Logs and head records show the broadcast name for a send without a callsign, so their
// destination is not left empty.
const char *listed_dst(const send_request *r) { return r->dst_call[0] ? r->dst_call : CALLSIGN_BROADCAST; }

// ---- loop thread ----

void publish_requeued(event_loop *loop, send_request *send, const char *text) {
    air_outbox_row_update(loop, send->id, OUTBOX_PENDING, text, "queued");
}

// Decision log: an admit row always, other rows when the row or the head changed.
void log_decision(sendq *sq, const sqg_row *row, const sqg_facts *facts, const sendq_head &head) {
    send_gate_state &g = sq->gate;
    // With no head the remembered row is reset, while the remembered head stays as it was.
    if (!head.present) {
        g.last_row = 0;
        return;
    }
    // Passes run after every loop message, so an unchanged hold would otherwise write a line each
    // time. The corr id is compared too, so a different send under the same id counts as a new
    // head.
    if (row->kind != SQG_KIND_ADMIT && row->id == g.last_row && head.id == g.last_head_id &&
        head.corr == g.last_head_corr)
        return;
    char fs[SQG_FACT_STRING_LEN + 1];
    sqg_facts_pack(facts, fs, sizeof fs);
    const log_kv kv[] = {log_kv_str("row", row->name), log_kv_str("gate", row->gate), log_kv_str("facts", fs),
                         log_kv_u32("head_id", head.id), log_kv_str("head_dst", head.dst)};
    tx_log(LOG_INFO, "send_queue_decision", kv, std::size(kv));
    g.last_row = row->id;
    g.last_head_id = head.id;
    g.last_head_corr = head.corr;
}

// An empty hold_gate means that no hold is open, and the call then does nothing. The head fields
// logged are those saved when the hold began, not the present head; then names what followed: the
// next gate, "head_changed", "empty" or "released".
void end_hold(sendq *sq, uint64_t now, const char *then) {
    send_gate_state &g = sq->gate;
    if (!g.hold_gate[0]) return;
    const log_kv kv[] = {log_kv_str("gate", g.hold_gate),
                         log_kv_str("state", "end"),
                         log_kv_u64("held_ms", now >= g.hold_start_ms ? now - g.hold_start_ms : 0),
                         log_kv_str("then", then),
                         log_kv_u64("depth", csq_depth(air_client_send_queue(sq->loop))),
                         log_kv_u32("head_id", g.hold_head_id),
                         log_kv_str("head_dst", g.hold_head_dst),
                         log_kv_u32("head_corr", g.hold_head_corr),
                         log_kv_u32("head_len", g.hold_head_len)};
    tx_log(LOG_INFO, "tx_send_queue_hold", kv, std::size(kv));
    g.hold_gate[0] = '\0';
}

// Keeps one open hold per pair of gate and head id, and logs only its begin and end. With a hold
// on gate A for head 5, a pass on A with head 5 changes nothing and the start time stands; gate B
// with head 5 ends it with then=B and opens B; gate A with head 7 ends it as "head_changed" and
// opens a new one.
void hold_bookkeeping(sendq *sq, const char *gate, uint64_t now, const sendq_head &head) {
    send_gate_state &g = sq->gate;
    client_send_queue *q = air_client_send_queue(sq->loop);
    if (head.present) {
        bool open = true;
        if (g.hold_gate[0]) {
            if (std::strcmp(g.hold_gate, gate) != 0) {
                end_hold(sq, now, gate);
            } else if (g.hold_head_id == head.id) {
                open = false;
            } else {
                end_hold(sq, now, "head_changed");
            }
        }
        if (open) {
            text_copy(g.hold_gate, sizeof g.hold_gate, gate, sizeof g.hold_gate - 1);
            g.hold_start_ms = now;
            g.hold_head_id = head.id;
            g.hold_head_corr = head.corr;
            g.hold_head_len = head.len;
            text_copy(g.hold_head_dst, sizeof g.hold_head_dst, head.dst, sizeof g.hold_head_dst - 1);
            const log_kv kv[] = {log_kv_str("gate", gate),
                                 log_kv_str("state", "begin"),
                                 log_kv_u64("held_ms", 0),
                                 log_kv_str("then", ""),
                                 log_kv_u64("depth", csq_depth(q)),
                                 log_kv_u32("head_id", head.id),
                                 log_kv_str("head_dst", head.dst),
                                 log_kv_u32("head_corr", head.corr),
                                 log_kv_u32("head_len", head.len)};
            tx_log(LOG_INFO, "tx_send_queue_hold", kv, std::size(kv));
        }
    } else {
        end_hold(sq, now, "empty");
    }
    const size_t depth = csq_depth(q);
    // A stamp of 0 means no warning yet, so the first held pass with a queued send warns at once
    // and later ones at most every 30 s. The stamp is not reset when the queue empties, so a new
    // hold 10 s after the last warning stays quiet for another 20 s.
    if (depth > 0 && (g.blocked_warn_ms == 0 || now - g.blocked_warn_ms >= k_blocked_warn_ms)) {
        g.blocked_warn_ms = now;
        const log_kv kv[] = {log_kv_str("gate", gate),
                             log_kv_u64("depth", depth),
                             log_kv_u32("bind0", sendq_lane_binding(sq, 0)),
                             log_kv_u32("bind1", sendq_lane_binding(sq, 1)),
                             log_kv_u32("bind2", sendq_lane_binding(sq, 2)),
                             log_kv_str("mac", mac_state_name(event_loop_mac_state(sq->loop)))};
        tx_log(LOG_WARN, "tx_send_queue_blocked", kv, std::size(kv));
    }
}

sendq_head peek_head(sendq *sq) {
    sendq_head head{};
    head.present = csq_peek_head(air_client_send_queue(sq->loop), &head.id, head.dst, sizeof head.dst,
                                 &head.corr, &head.len);
    return head;
}

// Gives a send that has left the queue the same form as a peeked head, so both can go through
// log_decision; the send's tag is what the logs call corr.
sendq_head head_of(const send_request *send) {
    sendq_head head{};
    head.present = true;
    head.id = send->id;
    head.corr = send->tag;
    head.len = send->body_len;
    text_copy(head.dst, sizeof head.dst, listed_dst(send), sizeof head.dst - 1);
    return head;
}

// ---- mail bundling ----

bool bundle_candidate(const send_request *r) {
    // Sends with a geo address and relayed ones (either serial set) are left to travel alone. The
    // lower limit of 1 byte matters to bundle_mails: once no room is left, no candidate can fit.
    return r->kind == PAYLOAD_KIND_MAIL && !r->geo_present && r->body_len >= 1 && r->body_len <= 65535 &&
           !r->carry_serial && !r->handoff_serial;
}

// Carried through the queue scan as the callback's user pointer; room is the body bytes still free
// and shrinks with each member taken.
struct bundle_pick {
    const send_request *head;
    uint32_t room;
    bool gateway;
};

// Returning true also spends the member's bytes, so each body is judged against what the earlier
// ones left. With room 5000, a body of 3000 is taken and leaves 2000, one of 2500 is then refused,
// and a later one of 1500 still fits.
bool bundle_member(void *user, const send_request *r) {
    auto *pick = static_cast<bundle_pick *>(user);
    if (!bundle_candidate(r) || r->body_len > pick->room) return false;
    // The head must have a callsign here, or two sends without one would compare equal and skip
    // the stricter test for open members.
    bool same_station = pick->head->dst_call[0] && std::strcmp(r->dst_call, pick->head->dst_call) == 0;
    // A callsign-less member only joins a callsign-less bundle to the same (or no) reserved address.
    bool open_member = !r->dst_call[0] && pick->gateway && std::strcmp(r->dst_reserved, pick->head->dst_reserved) == 0 &&
                       !reply_slots_mail_to_several(send_request_body(r), r->body_len);
    if (!same_station && !open_member) return false;
    pick->room -= r->body_len;
    return true;
}

// The head alone, or a MAIL_BUNDLE of the head and up to 7 queued mails in its place. Never loses
// a mail: on any failure the members go back to the queue.
send_request *bundle_mails(sendq *sq, send_request *head) {
    if (!bundle_candidate(head)) return head;
    // With the pacing gate closed the head goes on alone and the queue is not touched.
    if (!tx_pacing_gate_open(air_pacing(sq->loop), platform_time_ms())) return head;
    uint32_t cap;
    bool gateway;
    if (head->dst_call[0]) {
        cap = k_bundle_cap_directed;
        const station_record *rec = nullptr;
        station_manager *sm = event_loop_get_station_manager(sq->loop);
        if (sm) rec = station_manager_get(sm, head->dst_call);
        // An unknown station, or no station manager, counts as no gateway; only mails to the very
        // same callsign can then join.
        gateway = rec && rec->caps_inet;
    } else {
        // A head over 5599 bytes leaves no room for even a 1-byte member under the cap of 5600, so
        // the scan is skipped.
        if (head->body_len > k_bundle_cap_broadcast - 1 ||
            reply_slots_mail_to_several(send_request_body(head), head->body_len))
            return head;
        cap = k_bundle_cap_broadcast;
        gateway = true;
    }
    // The comparison keeps the unsigned subtraction from wrapping. A directed head of 1000 bytes
    // leaves 47000; one of 48000 or more leaves 0, and then no member is found.
    bundle_pick pick{head, cap > head->body_len ? cap - head->body_len : 0, gateway};
    client_send_queue *q = air_client_send_queue(sq->loop);
    send_request *members[k_bundle_members_max];
    // The members are out of the queue from here on and belong to this function, so every path
    // below has to account for each of them.
    const size_t n = csq_pop_where(q, bundle_member, &pick, members, k_bundle_members_max);
    if (n == 0) return head;

    const uint8_t *bodies[MAIL_BUNDLE_MAX];
    size_t lens[MAIL_BUNDLE_MAX];
    // The head is always the first mail of the bundle, followed by the members in the order they
    // were popped.
    bodies[0] = send_request_body(head);
    lens[0] = head->body_len;
    for (size_t i = 0; i < n; i++) {
        bodies[i + 1] = send_request_body(members[i]);
        lens[i + 1] = members[i]->body_len;
    }
    send_request *bundle = nullptr;
    const int size = payload_mail_bundle_size(lens, int(n + 1));
    if (size > 0) {
        std::vector<uint8_t> buf(size_t(size), 0);
        const int written = payload_mail_bundle_encode(bodies, lens, int(n + 1), buf.data(), buf.size());
        if (written > 0) bundle = send_request_create(nullptr, head->tag, buf.data(), uint32_t(written));
    }
    if (!bundle) {
        for (size_t i = 0; i < n; i++)
            if (csq_push(q, members[i], 0, members[i]->queued_ms, nullptr, nullptr) != 0)
                send_request_free(members[i]);
        return head;
    }
    // The bundle takes over the head's identity: with its id, outbox updates reach the head's row,
    // and with its queued_ms the waiting time still counts from when the head was queued.
    std::memcpy(bundle->dst_call, head->dst_call, sizeof bundle->dst_call);
    std::memcpy(bundle->dst_reserved, head->dst_reserved, sizeof bundle->dst_reserved);
    bundle->id = head->id;
    bundle->cap_rate = head->cap_rate;
    bundle->kind = PAYLOAD_KIND_MAIL_BUNDLE;
    bundle->send_tick = -2;
    bundle->queued_ms = head->queued_ms;
    bundle->operator_send = head->operator_send;
    // Counts the members without the head: a head with 3 members gives 3 here, while the log line
    // below says 4 mails.
    bundle->bundle_count = uint8_t(n);
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    for (size_t i = 0; i < n; i++) {
        bundle->bundle_ids[i] = members[i]->id;
        // Ties the member's outbox row to the head's row; this needs both ids to be nonzero.
        if (sm && members[i]->id && head->id) station_manager_outbox_set_bundle_of(sm, members[i]->id, head->id);
    }
    const log_kv kv[] = {log_kv_str("to", listed_dst(head)), log_kv_u64("mails", n + 1),
                         log_kv_u32("len", bundle->body_len), log_kv_bool("gateway", gateway)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "tx_mail_bundled", kv, std::size(kv));
    // Freed last, because the addresses, ids and the log line above are still read from the
    // originals. The caller's head pointer is dead after this.
    send_request_free(head);
    for (size_t i = 0; i < n; i++) send_request_free(members[i]);
    return bundle;
}

// ---- admitting ----

void admit(sendq *sq, send_request *send, const sqg_row *row, const sqg_facts *facts, uint64_t now,
           uint64_t wake_ms) {
    event_loop *loop = sq->loop;
    const sendq_head head = head_of(send);
    log_decision(sq, row, facts, head);
    // Only a hold opened for this very send ends as "released"; one that names another head is
    // left for hold_bookkeeping to close.
    if (sq->gate.hold_gate[0] && sq->gate.hold_head_id == send->id) end_hold(sq, now, "released");
    // The first test guards the unsigned subtraction against a queued_ms later than now. A wait of
    // exactly 120000 ms does not warn, 120001 does.
    if (now > send->queued_ms && now - send->queued_ms > k_aged_ms) {
        const log_kv kv[] = {log_kv_u64("waited_ms", now - send->queued_ms), log_kv_u32("corr_id", send->tag)};
        tx_log(LOG_WARN, "tx_send_queue_aged", kv, std::size(kv));
    }
    // A relayed send is checked for staleness once more as it leaves the queue. A stale one is
    // freed here, so the pass ends without an offer.
    if (send->carry_serial || send->handoff_serial) {
        if (const char *kind = sendq_relay_stale_kind(sq, send, false)) {
            const log_kv kv[] = {log_kv_str("to", listed_dst(send)), log_kv_str("kind", kind),
                                 log_kv_u32("len", send->body_len), log_kv_str("at", "drain")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_drop_stale_relay_send", kv, std::size(kv));
            send_request_free(send);
            return;
        }
    }
    // From here send may be a new bundle and the old pointer already freed, so only the returned
    // one may be used.
    send = bundle_mails(sq, send);
    air_outbox_row_update(loop, send->id, OUTBOX_AIRING, nullptr, "airing");

    // pending and offer.send name the same send: pending is the owner's pointer, offer.send the
    // mark that settling compares with it.
    sq->pending = send;
    sq->offer.send = send;
    sq->offer.now_ms = now;
    sq->offer.wake_ms = wake_ms;
}

}  // namespace

// Only describes the offer and hands over no ownership. The offer stays in place until
// sendq_offer_settle clears it, so a second call before that gives the same event.
bool sendq_offer_take(sendq *sq, mac_facts *facts, mac_input *input) {
    if (!sq || !sq->offer.send || !facts || !input) return false;
    *facts = mac_facts{};
    facts->event = MAC_EV_CLIENT_SEND;
    facts->channel_clear = 1;
    *input = mac_input{};
    // time_ms carries the pass's wake time, which is 0 when no wait was found to end within the
    // tick; the time of the pass itself goes into heard_ms.
    input->time_ms = sq->offer.wake_ms;
    input->heard_ms = sq->offer.now_ms;
    return true;
}

// Whoever takes the send must clear or replace sq->pending; if it still holds the offered pointer,
// the send was not consumed.
void sendq_offer_settle(event_loop *loop, sendq *sq) {
    if (!sq || !sq->offer.send) return;
    send_request *send = sq->offer.send;
    const uint64_t now = sq->offer.now_ms, wake_ms = sq->offer.wake_ms;
    sq->offer.send = nullptr;
    // Until this test passes, send may only be compared, not read: the one who took it may have
    // freed it already.
    if (sq->pending != send) return;
    sq->pending = nullptr;
    const log_kv kv[] = {log_kv_u32("corr_id", send->tag), log_kv_u64("offered_ms", wake_ms)};
    tx_log(LOG_WARN, "tx_send_queue_not_consumed", kv, std::size(kv));
    // Nothing is lost: the send waits at the head again, after a release wait.
    publish_requeued(loop, send, nullptr);
    // The queue owns the send again from here, so nothing below may touch it.
    csq_push_front(air_client_send_queue(loop), send);
    // The release wait counts from the time of the pass that made the offer, not from the time of
    // settling.
    sq->gate.release_armed = 1;
    sq->gate.hold_end_ms = now;
    sendq_gate_note_why(sq, "not_consumed");
}

void drain_client_send_queue(event_loop *loop, void *user) {
    auto *sq = static_cast<sendq *>(user);
    if (!sq || !loop) return;
    // Done before any fact is gathered, so that a drain time just requested already stands in
    // exchange_end_hold_ms for this pass.
    sendq_inhibit_take(sq);
    sendq_pass pass{};
    pass.sq = sq;
    pass.now = platform_time_ms();
    int32_t row_id = 0;
    // Each round either reaches a row or names one fact still needed. Gathering every fact once
    // takes SQG_FACT_COUNT rounds and the decision one more, hence the <=. Gathering can have
    // effects, such as popping the head, so facts must not be filled in ahead of need.
    for (int guard = 0; guard <= SQG_FACT_COUNT; guard++) {
        const int need = sqg_decide(&pass.facts, &row_id);
        if (need < 0) break;
        sqg_fact_set(&pass.facts, need, sendq_gather_fact(&pass, need));
    }
    const sqg_row *row = sqg_row_info(row_id);
    // No row matched: the miss is reported and treated as a hold, and a send already popped goes
    // back to the queue.
    if (!row) {
        char fs[SQG_FACT_STRING_LEN + 1];
        sqg_facts_pack(&pass.facts, fs, sizeof fs);
        el_rule_no_row(loop, "sqg", mac_state_name(event_loop_mac_state(loop)), "drain", "hold", fs);
        sq->gate.fresh_submit = 0;  // a client send marks only the pass right after it
        sendq_pass_release(&pass);
        return;
    }
    switch (row->kind) {
        case SQG_KIND_EMPTY:
            sq->gate.last_row = 0;
            end_hold(sq, pass.now, "empty");
            break;
        case SQG_KIND_HOLD:
        case SQG_KIND_HOLD_POP: {
            const sendq_head head = peek_head(sq);
            log_decision(sq, row, &pass.facts, head);
            // A fact's value counts only once it was gathered, so sqg_fact_known is asked first.
            // listen_logged limits the line to one until the flag is cleared elsewhere.
            if (row->kind == SQG_KIND_HOLD && sqg_fact_known(&pass.facts, SQG_LISTEN_BULK) &&
                pass.facts.v[SQG_LISTEN_BULK] && !sq->gate.listen_logged) {
                sq->gate.listen_logged = 1;
                const uint64_t until = air_overhear_listen_until(sq->loop);
                const log_kv kv[] = {log_kv_u64("for_ms", until > pass.now ? until - pass.now : 0)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_hold_overhear_listen", kv, std::size(kv));
            }
            sendq_apply_arm(&pass, row);
            hold_bookkeeping(sq, row->gate, pass.now, head);
            break;
        }
        case SQG_KIND_ADMIT: {
            send_request *send = pass.popped;
            // Ownership moves to admit. If popped stayed set, the sendq_pass_release below would
            // requeue a send that was already offered or freed.
            pass.popped = nullptr;
            if (send) admit(sq, send, row, &pass.facts, pass.now, pass.wake_ms);
            break;
        }
        default:
            break;
    }
    sq->gate.fresh_submit = 0;  // a client send marks only the pass right after it
    sendq_pass_release(&pass);
}

// Takes ownership of the send on every path: the queue keeps it, or it is freed here.
void sendq_client_send(event_loop *loop, sendq *sq, send_request *send) {
    if (!send) return;
    if (!sq) {
        csq_release(air_client_send_queue(loop), send);
        send_request_free(send);
        return;
    }
    const uint64_t now = platform_time_ms();
    // A row the mail server's mail is delivered in, queued again, keeps its delivery's corr id.
    if (send->tag == 0 && send->id) send->tag = sendq_mail_delivery_corr_of(loop, int64_t(send->id), now);
    uint32_t id = 0;
    size_t depth = 0;
    client_send_queue *q = air_client_send_queue(loop);
    // Copied before the push, since the queue owns the send once the push succeeds.
    const uint32_t row_id = send->id;
    const uint32_t corr = send->tag;
    const bool operator_send = send->operator_send;
    if (csq_push(q, send, SEND_QUEUE_CAP, now, &id, &depth) != 0) {
        const log_kv kv[] = {log_kv_u64("cap", SEND_QUEUE_CAP), log_kv_u32("corr_id", corr)};
        tx_log(LOG_WARN, "tx_send_queue_full", kv, std::size(kv));
        // The operator sees it fail instead of a row left pending that nothing will send.
        air_outbox_row_update(loop, row_id, OUTBOX_FAILED, "the send queue was full: send it again",
                                     "failed");
        send_request_free(send);
        return;
    }
    const log_kv kv[] = {log_kv_u32("id", id), log_kv_u64("depth", depth), log_kv_u32("corr_id", corr)};
    tx_log(LOG_INFO, "tx_send_queued", kv, std::size(kv));
    // The MAC's pass right after this send reads it (and the pass clears it).
    sq->gate.fresh_submit =
        operator_send && now >= sq->gate.release_until_ms && now >= sq->exchange_end_hold_ms ? 1 : 0;
}

namespace {
// Matches every send, so that csq_pop_where can be used to empty the queue.
bool take_all(void *, const send_request *) { return true; }
}  // namespace

void handle_frame_tx_cancel(event_loop *loop, loop_message *msg, void *user) {
    auto *sq = static_cast<sendq *>(user);
    loop_message_free_payload(msg);
    seg_tx_abort(sq);
    tx_log(LOG_INFO, "tx_cancel_requested", nullptr, 0);
    client_send_queue *q = air_client_send_queue(loop);
    size_t dropped = 0;
    // Works in batches of 16 until a pop returns nothing: 20 waiting sends go as 16, then 4, then
    // 0.
    for (;;) {
        send_request *batch[16];
        const size_t n = csq_pop_where(q, take_all, nullptr, batch, std::size(batch));
        if (n == 0) break;
        for (size_t i = 0; i < n; i++) {
            air_outbox_row_update(loop, batch[i]->id, OUTBOX_FAILED, "operator-canceled", "failed");
            send_request_free(batch[i]);
        }
        dropped += n;
    }
    if (dropped > 0) {
        const log_kv kv[] = {log_kv_u64("dropped", dropped)};
        tx_log(LOG_INFO, "tx_canceled", kv, std::size(kv));
    }
}
