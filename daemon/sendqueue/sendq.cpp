/*
 * Creates, installs and tears down a loop's send-queue record and ties it to the loop's message
 * handlers, its tick and the MAC's routing. A record does nothing until sendq_install registers
 * it, and a loop holds one at a time: a second is refused. While installed, the record publishes
 * its own holds to the loop and takes in the inhibit requests left there; both steps do nothing
 * for a record that is not the loop's send side. The usual order is create, install, uninstall,
 * destroy.
 */
#include "daemon/sendqueue/sendq.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/send_holds.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_qsl.h"
#include "daemon/rxsessions/rx_repeat.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq_hear.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"

// The record starts zeroed, so no wait is running and no send is held. Returns null when memory
// runs out.
sendq *sendq_create(event_loop *loop) {
    auto *sq = new (std::nothrow) sendq{};
    if (!sq) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "The send queue's state could not be allocated: out of memory.");
        return nullptr;
    }
    sq->loop = loop;
    return sq;
}

// Detaches the send side and its published holds, but not the message handlers or the tick hook.
// Those keep the raw pointer, so an installed record has to go through sendq_uninstall first.
void sendq_destroy(sendq *sq) {
    if (!sq) return;
    if (sq->loop && event_loop_send_side(sq->loop) == sq) {
        event_loop_set_send_side(sq->loop, nullptr);
        air_send_holds_set(sq->loop, nullptr);
    }
    send_request_free(sq->pending);
    send_request_free(sq->airing);
    sendq_exchange_clear(sq);
    bcast_repair_clear(sq);
    seg_tx_free(sq);
    // Released with free, so it has to come from the malloc family and not from new.
    std::free(sq->distress_refused);
    delete sq;
}

// The mails the reply slots found confirmed by every recipient: their pickup waits end.
static void release_confirmed_mails(sendq *sq, event_loop *loop) {
    uint32_t ids[MAIL_SLOT_CONFIRMED];
    const int n = rx_reply_slots_take_confirmed(loop, ids, MAIL_SLOT_CONFIRMED);
    for (int i = 0; i < n; i++) sendq_recent_mail_release(sq, ids[i]);
}

// Heard frames the mail reply slots follow: another station's opener announcing slots, and a
// confirmation of one of our mails. (Say-agains are heard by the exchange routing, every one.)
static void reply_slots_observe(sendq *sq, event_loop *loop, const mac_facts *facts, const mac_input *in) {
    // A time of 0 in the input means not given: the platform clock stands in for now, and now
    // stands in for the time of hearing.
    const uint64_t now = in->time_ms ? in->time_ms : platform_time_ms();
    const uint64_t heard = in->heard_ms ? in->heard_ms : now;
    const bool opener = facts->event == MAC_EV_RX_BULK_OPENER || facts->event == MAC_EV_RX_SB_OPENER;
    const bool ack = facts->event == MAC_EV_RX_BULK_ACK && in->ack_seen;
    // An opener counts only if it announces slots and carries a message CRC, an acknowledgement
    // only if one was really seen; every other event ends here.
    if (!(opener && in->opener_slots && in->msg_crc_present) && !ack) return;
    char from[16];
    text_copy(from, sizeof from, in->sender_text);
    // The sender's text is preferred and the compressed callsign is the fallback; a frame with
    // neither cannot be matched to a station and is ignored.
    if (!from[0] && !callsign_decompress(in->sender, from, sizeof from)) return;
    // An ack_asker of 0 is passed on as -1, so a missing asker is not mistaken for asker 0.
    if (opener)
        rx_reply_slots_opener_heard(loop, in->msg_crc, from, in->opener_slots, heard,
                                    facts->event == MAC_EV_RX_BULK_OPENER, now);
    else
        rx_reply_slots_ack_heard(loop, from, in->ack_crc, in->ack_asker ? in->ack_asker : -1, now);
    // Ends the pickup waits at once instead of leaving them to the next tick.
    release_confirmed_mails(sq, loop);
}

void sendq_reply_slots_sweep(sendq *sq, uint64_t now) {
    rx_reply_slots_sweep(sq->loop, now);
    release_confirmed_mails(sq, sq->loop);
}

// The send side's sweeps of the 100 ms tick.
static void sendq_tick(event_loop *loop, uint64_t now, void *user) {
    // Comes first so that the sweeps after it already see an aborted segment send or a longer
    // hold.
    sendq_inhibit_take(static_cast<sendq *>(user));
    sendq_sweeps(static_cast<sendq *>(user), now);
    sendq_reply_slots_sweep(static_cast<sendq *>(user), now);
    orphan_bulk_sweep(loop, now);
    orphan_bulk_arm_sweep(loop);
    rx_bulk_ckpt_sweep(loop, now);
    rx_repeat_sweep(loop, now);
    rx_overhear_niceness_sweep(loop, now);
    bcast_repair_sweep(static_cast<sendq *>(user), now);
    bcast_ask_sweep(loop, now);
    sendq_mail_announce_flush(static_cast<sendq *>(user), now);
    sendq_mail_pickup_tick(static_cast<sendq *>(user), now);
    sendq_inet_proxy_sweep(loop, now);
    // The one sweep here that gets the wall clock besides the loop's time.
    sendq_mail_pickup_sweep(static_cast<sendq *>(user), now, platform_wall_ms());
    sendq_mail_courier_sweep(loop, now);
}

// Hands the loop a snapshot, so it has to be called again after a change to any field read here.
// sends_until is the later of two waits: a release at 5000 and an exchange hold until 7000 give
// 7000. A broadcast collect time of 0 means that nothing is staged or no window is set.
void sendq_holds_publish(sendq *sq) {
    if (!sq || !sq->loop || event_loop_send_side(sq->loop) != sq) return;
    const bcast_repair_record &b = sq->bcast;
    const air_send_holds h{.sends_until = std::max(sq->gate.release_until_ms, sq->exchange_end_hold_ms),
                           .bcast_collect_until = b.staged && b.window_end ? b.window_end : 0,
                           .seg_active = uint8_t(sq->seg.active ? 1 : 0),
                           .granted = uint8_t(sq->answering.grant.active ? 1 : 0)};
    air_send_holds_set(sq->loop, &h);
}

// Takes the requests over from the loop's inhibit state. They are copied and cleared before being
// acted on, so each one is handled once even though both the tick and every gatekeeper pass call
// this.
void sendq_inhibit_take(sendq *sq) {
    if (!sq || !sq->loop || event_loop_send_side(sq->loop) != sq) return;
    air_inhibit_state *inh = air_inhibit(sq->loop);
    if (!inh || (!inh->seg_abort_due && !inh->drain_until)) return;
    const bool abort = inh->seg_abort_due;
    const uint64_t until = inh->drain_until;
    inh->seg_abort_due = false;
    inh->drain_until = 0;
    if (abort && sq->seg.active) seg_tx_abort(sq);  // publishes the holds itself
    // The hold is only ever lengthened: with a hold until 9000, a request for 7000 changes
    // nothing.
    if (until > sq->exchange_end_hold_ms) {
        sq->exchange_end_hold_ms = until;
        sendq_holds_publish(sq);
    }
}

// Does nothing when no send queue is installed on the loop.
void sendq_tx_yield(event_loop *loop, uint64_t ms, const char *why, const char *from) {
    if (sendq *sq = sendq_of_loop(loop)) sendq_yield(sq, ms, why, from);
}

// Another send queue is installed on this queue's loop.
static bool another_installed(const sendq *sq) {
    const sendq *on = event_loop_send_side(sq->loop);
    return on && on != sq;
}

// Installing the same record twice is harmless, since only a different record is refused and the
// same handlers are set again.
void sendq_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    if (another_installed(sq)) {
        const log_kv kv[] = {log_kv_str("why", "another send queue is installed on the loop")};
        log_write_kv(LOG_ERROR, LOG_CAT_MAC, "sendq_install_refused", kv, std::size(kv));
        return;
    }
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, handle_frame_tx_cancel, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_ABORT, handle_frame_tx_abort, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_REFUSED, handle_frame_tx_refused, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_MAIL_ANNOUNCE, sendq_mail_announce_handle, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_INET_REQUEST, sendq_inet_proxy_handle_req_tx, sq);
    sendq_set_send_side(sq);
    event_loop_set_tick_hook(sq->loop, sendq_tick, sq);
}

// Leaves the loop alone when another record is installed, because clearing the handlers would cut
// that one off.
void sendq_uninstall(sendq *sq) {
    if (!sq || !sq->loop || another_installed(sq)) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_ABORT, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_REFUSED, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_MAIL_ANNOUNCE, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_INET_REQUEST, nullptr, nullptr);
    sendq_mail_announce_clear(sq);
    if (event_loop_send_side(sq->loop) == sq) {
        event_loop_set_send_side(sq->loop, nullptr);
        air_send_holds_set(sq->loop, nullptr);
    }
    event_loop_set_tick_hook(sq->loop, nullptr, nullptr);
}

void sendq_set_send_side(sendq *sq) {
    if (!sq || !sq->loop || another_installed(sq)) return;
    event_loop_set_send_side(sq->loop, sq);
    // Has to follow the line above: publishing is skipped for a record that is not yet the loop's
    // send side.
    sendq_holds_publish(sq);
}

sendq *sendq_of_loop(event_loop *loop) { return event_loop_send_side(loop); }

// Lets the reply slots see a heard frame before the MAC acts on it. The facts are routed as a
// copy, so the caller's stay unchanged; the input is passed through as it is.
bool sendq_route(event_loop *loop, const mac_facts *facts, mac_input *input) {
    if (!loop || !facts) return false;
    sendq *sq = sendq_of_loop(loop);  // the send side installed on this loop, if any
    if (input) reply_slots_observe(sq, loop, facts, input);
    mac_facts f = *facts;
    return el_mac_route(loop, &f, input);
}
