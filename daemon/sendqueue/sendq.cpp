#include "daemon/sendqueue/sendq.h"

#include <algorithm>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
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
#include "daemon/rxsessions/rx_asks.h"
#include "daemon/rxsessions/rx_qsl.h"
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
#include "daemon/tx/mac_input.h"
#include "daemon/tx/mac_words.h"

sendq *sendq_create(event_loop *loop) {
    auto *sq = new (std::nothrow) sendq{};
    if (!sq) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "The send queue's state could not be allocated: out of memory.");
        return nullptr;
    }
    sq->loop = loop;
    return sq;
}

void sendq_destroy(sendq *sq) {
    if (!sq) return;
    if (sq->loop && event_loop_send_side(sq->loop) == sq) event_loop_set_send_side(sq->loop, nullptr);
    send_request_free(sq->pending);
    send_request_free(sq->airing);
    sendq_exchange_clear(sq);
    bcast_repair_clear(sq);
    seg_tx_free(sq);
    delete sq;
}

// Heard frames the mail reply slots follow: another station's opener announcing slots, and a
// confirmation of one of our mails.
static void reply_slots_observe(sendq *sq, event_loop *loop, const mac_facts *facts, const mac_input *in) {
    const uint64_t now = in->time_ms ? in->time_ms : platform_time_ms();
    const uint64_t heard = in->heard_ms ? in->heard_ms : now;
    if (facts->event == MAC_EV_RX_BULK_DNAK && in->sender_text[0] && sq && facts->dnak_missing) {
        // Another station's say-again: an ask for our staged broadcast, or one that covers our own ask.
        const int32_t lane = rx_reply_lane_of(in);
        const bool bulk = facts->dnak_is_bulk != 0;
        if (!bcast_repair_consume(sq, bulk, facts->dnak_missing, lane, in->sender_text, now))
            bcast_ask_overheard_cede(loop, bulk, facts->dnak_missing, lane);
    }
    const bool opener = facts->event == MAC_EV_RX_BULK_OPENER || facts->event == MAC_EV_RX_SB_OPENER;
    const bool ack = facts->event == MAC_EV_RX_BULK_ACK && in->ack_seen;
    if (!(opener && in->opener_slots && in->msg_crc_present) && !ack) return;
    char from[16];
    text_copy(from, sizeof from, in->sender_text);
    if (!from[0] && !callsign_decompress(in->sender, from, sizeof from)) return;
    if (opener)
        rx_reply_slots_opener_heard(loop, in->msg_crc, from, in->opener_slots, heard,
                                    facts->event == MAC_EV_RX_BULK_OPENER, now);
    else
        rx_reply_slots_ack_heard(loop, from, in->ack_crc, in->ack_asker ? in->ack_asker : -1, now);
}

// The send side's sweeps of the 100 ms tick.
static void sendq_tick(event_loop *loop, uint64_t now, void *user) {
    sendq_sweeps(static_cast<sendq *>(user), now);
    rx_reply_slots_sweep(loop, now);
    orphan_bulk_sweep(loop, now);
    orphan_bulk_arm_sweep(loop);
    rx_bulk_ckpt_sweep(loop, now);
    rx_overhear_niceness_sweep(loop, now);
    bcast_repair_sweep(static_cast<sendq *>(user), now);
    bcast_ask_sweep(loop, now);
    sendq_mail_announce_flush(static_cast<sendq *>(user), now);
    sendq_mail_pickup_tick(static_cast<sendq *>(user), now);
    sendq_inet_proxy_sweep(loop, now);
    sendq_mail_pickup_sweep(static_cast<sendq *>(user), now, platform_wall_ms());
    sendq_mail_courier_sweep(loop, now);
}

uint64_t sendq_send_holds_until(event_loop *loop) {
    const sendq *sq = sendq_of_loop(loop);
    return sq ? std::max(sq->gate.release_until_ms, sq->exchange_end_hold_ms) : 0;
}

bool sendq_bcast_repair_collecting(event_loop *loop, uint64_t now_ms) {
    const sendq *sq = sendq_of_loop(loop);
    return sq && bcast_repair_collecting(sq, now_ms);
}

int sendq_own_mail_confirmed(event_loop *loop, uint32_t tx_id) {
    return sendq_recent_mail_release(sendq_of_loop(loop), tx_id);
}

bool sendq_cts_replier_busy(event_loop *loop, const char *callsign, uint64_t now_ms, uint64_t *until_ms,
                            uint8_t **logged) {
    sendq *sq = sendq_of_loop(loop);
    if (!sq || !sendq_peer_noted_receiving(sq, callsign, now_ms)) return false;
    if (until_ms) *until_ms = sq->answering.peer.until;
    if (logged) *logged = &sq->answering.peer.logged;
    return true;
}

bool sendq_frame_sense(event_loop *loop, uint64_t now_ms) {
    return sendq_gate_frame_sense(sendq_of_loop(loop), now_ms) != 0;
}

bool sendq_fm_voice_hold(event_loop *loop, uint64_t now_ms) {
    return sendq_gate_fm_voice_hold(sendq_of_loop(loop), now_ms) != 0;
}

void sendq_tx_yield(event_loop *loop, uint64_t ms, const char *why, const char *from) {
    if (sendq *sq = sendq_of_loop(loop)) sendq_yield(sq, ms, why, from);
}

// The send side's answers to the receive sessions.
const rx_send_side_ops k_rx_send_side = {.holds_until = sendq_send_holds_until,
                                         .bcast_repair_collecting = sendq_bcast_repair_collecting,
                                         .own_mail_confirmed = sendq_own_mail_confirmed,
                                         .cts_replier_busy = sendq_cts_replier_busy,
                                         .frame_sense = sendq_frame_sense,
                                         .fm_voice_hold = sendq_fm_voice_hold};

// Another send queue is installed on this queue's loop.
static bool another_installed(const sendq *sq) {
    const sendq *on = event_loop_send_side(sq->loop);
    return on && on != sq;
}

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
    sendq_hear_install(sq);
    rx_send_side_install(&k_rx_send_side);
}

void sendq_uninstall(sendq *sq) {
    if (!sq || !sq->loop || another_installed(sq)) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_ABORT, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_REFUSED, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_MAIL_ANNOUNCE, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_INET_REQUEST, nullptr, nullptr);
    sendq_mail_announce_clear(sq);
    if (event_loop_send_side(sq->loop) == sq) event_loop_set_send_side(sq->loop, nullptr);
    event_loop_set_tick_hook(sq->loop, nullptr, nullptr);
    sendq_hear_uninstall(sq);
    rx_send_side_uninstall(&k_rx_send_side);
}

void sendq_set_send_side(sendq *sq) {
    if (!sq || !sq->loop || another_installed(sq)) return;
    event_loop_set_send_side(sq->loop, sq);
}

sendq *sendq_of_loop(event_loop *loop) { return event_loop_send_side(loop); }

bool sendq_route(event_loop *loop, const mac_facts *facts, mac_input *input) {
    if (!loop || !facts) return false;
    sendq *sq = sendq_of_loop(loop);  // the send side installed on this loop, if any
    if (input) reply_slots_observe(sq, loop, facts, input);
    mac_facts f = *facts;
    return el_mac_route(loop, &f, input);
}
