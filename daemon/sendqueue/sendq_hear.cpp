/*
 * Hands what the MAC's routing heard to the part of the send queue that acts on it: the ask, the
 * segmented send, the holds for others' exchanges or the broadcast repair. Each call looks up the
 * send queue installed on the loop afresh and keeps nothing here in between, so once the queue is
 * uninstalled the calls do nothing. The ask view joins two records, the loop's outstanding
 * exchange and the queue's own ask.
 */
#include "daemon/sendqueue/sendq_hear.h"

#include "common/platform.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "daemon/sendqueue/bcast_repair.h"

#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_withdraw.h"

namespace {

// Each answer is the installed send queue's (sendq_of_loop), which installs this table.
sendq *of(event_loop *loop) { return sendq_of_loop(loop); }

}  // namespace

// On false *out is left as it was, so test the result before reading it. Without an active
// exchange there is no view, even if the queue's ask record still holds values.
bool sendq_hear_ask_view(event_loop *loop, sendq_ask_view *out) {
    const sendq *sq = loop ? of(loop) : nullptr;
    if (!sq || !out) return false;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_ask &a = sq->asking;
    if (!x.active) return false;
    // With a.frames at 0 the view reads "no ask", whatever ask_state holds.
    out->state = a.frames ? x.ask_state : 0;
    out->named = a.frames && a.named;
    out->repeats_left = a.silence_left > 0;
    out->qsl_reask = tx_qsl_reask_available(sq);
    // One probe per exchange: a QSL probe, or the repair-lapse probe that asks the same question.
    out->qsl_available = !sq->repair.qsl_probe_sent && !sq->repair.probe_sent;
    return true;
}

uint32_t sendq_hear_cts_verdict(event_loop *loop, const mac_input *cts, int32_t lane, const char **reason) {
    // Set before the lookup, so a missing send queue or a null cts still leaves a reason beside
    // the 0.
    if (reason) *reason = "no_ask";
    sendq *sq = loop ? of(loop) : nullptr;
    return sq && cts ? sendq_cts_verdict(sq, cts, lane, reason) : 0;
}

bool sendq_hear_seg_active(event_loop *loop) {
    const sendq *sq = of(loop);
    return sq && sq->seg.active != 0;
}

void sendq_hear_seg_checkpoint(event_loop *loop, bool good, uint64_t missing, uint32_t frontier) {
    if (sendq *sq = of(loop)) seg_tx_on_checkpoint(sq, good, missing, frontier);
}

void sendq_hear_opener(event_loop *loop, const uint8_t *sender) {
    if (sendq *sq = of(loop)) sendq_rts_opener_heard(sq, sender);
}
void sendq_hear_reply(event_loop *loop, int32_t lane, const mac_input *input, const char *reply) {
    if (sendq *sq = of(loop)) sendq_rts_reply_heard(sq, lane, input, reply);
}
void sendq_hear_ack(event_loop *loop, int32_t lane, const mac_input *input) {
    if (sendq *sq = of(loop)) sendq_rts_ack_heard(sq, lane, input);
}
void sendq_hear_say_again(event_loop *loop, bool bulk, uint64_t missing, const mac_input *input) {
    sendq *sq = of(loop);
    // An empty mask asks for nothing, and without a sender's text there is nobody to book the
    // repair to.
    if (!sq || !missing || !input->sender_text[0]) return;
    const uint64_t now = input->time_ms ? input->time_ms : platform_time_ms();
    const int32_t lane = rx_reply_lane_of(input);
    // The repair of our own broadcast has first claim on the frame. Only when it does not take it
    // is the frame weighed against the ask we would make ourselves.
    if (!bcast_repair_consume(sq, bulk, missing, lane, input->sender_text, now))
        bcast_ask_overheard_cede(loop, bulk, missing, lane);
}
void sendq_hear_peer_receiving(event_loop *loop, const char *callsign, uint64_t until) {
    if (sendq *sq = of(loop)) sendq_peer_receiving_note(sq, callsign, until);
}
void sendq_hear_ask_chain_for(event_loop *loop, int32_t lane, mac_input *input) {
    if (sendq *sq = of(loop)) sendq_ask_chain_for(sq, lane, input);
}
