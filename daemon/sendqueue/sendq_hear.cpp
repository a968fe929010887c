#include "daemon/sendqueue/sendq_hear.h"

#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_repair.h"

namespace {

sendq *of(void *ctx) { return static_cast<sendq *>(ctx); }

uint32_t cts_verdict(void *ctx, const mac_input *cts, int32_t lane, const char **reason) {
    return sendq_cts_verdict(of(ctx), cts, lane, reason);
}

bool ask_view(void *ctx, el_ask_view *out) {
    const sendq *sq = of(ctx);
    const tx_outstanding &x = sq->loop->outstanding;
    const sendq_ask &a = sq->asking;
    if (!x.active) return false;
    out->state = a.frames ? x.ask_state : 0;
    out->named = a.frames && a.named;
    out->repeats_left = a.silence_left > 0;
    out->qsl_reask = tx_qsl_reask_available(sq);
    // One probe per exchange: a QSL probe, or the repair-lapse probe that asks the same question.
    out->qsl_available = !sq->repair.qsl_probe_sent && !sq->repair.probe_sent;
    return true;
}

bool seg_active(void *ctx) { return of(ctx)->seg.active != 0; }

void seg_checkpoint(void *ctx, bool good, uint64_t missing, uint32_t frontier) {
    seg_tx_on_checkpoint(of(ctx), good, missing, frontier);
}

void rts_observe(void *ctx, const mac_facts *facts, const mac_input *input) { el_rts_observe(of(ctx), facts, input); }
void opener_heard(void *ctx, const uint8_t *sender) { el_rts_opener_heard(of(ctx), sender); }
void reply_heard(void *ctx, int32_t lane, const mac_input *input, const char *reply) {
    el_rts_reply_heard(of(ctx), lane, input, reply);
}
void ack_heard(void *ctx, int32_t lane, const mac_input *input) { el_rts_ack_heard(of(ctx), lane, input); }
void peer_receiving(void *ctx, const char *callsign, uint64_t until) {
    el_peer_receiving_note(of(ctx), callsign, until);
}
void ask_unbound_heard(void *ctx, int32_t lane, const mac_input *input) {
    el_ask_unbound_heard(of(ctx), lane, input);
}
void ask_chain_for(void *ctx, int32_t lane, mac_input *input) { el_ask_chain_for(of(ctx), lane, input); }
bool reply_cts_self_hold(void *ctx, int32_t lane, const char *peer, uint8_t unit, uint8_t frames) {
    return el_reply_cts_self_hold(of(ctx), lane, peer, unit, frames);
}

}  // namespace

void sendq_hear_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    const el_send_ops ops{.ctx = sq,
                          .cts_verdict = cts_verdict,
                          .ask_view = ask_view,
                          .seg_active = seg_active,
                          .seg_checkpoint = seg_checkpoint,
                          .rts_observe = rts_observe,
                          .opener_heard = opener_heard,
                          .reply_heard = reply_heard,
                          .ack_heard = ack_heard,
                          .peer_receiving = peer_receiving,
                          .ask_unbound_heard = ask_unbound_heard,
                          .ask_chain_for = ask_chain_for,
                          .reply_cts_self_hold = reply_cts_self_hold};
    event_loop_set_send_ops(sq->loop, &ops);
}

void sendq_hear_uninstall(sendq *sq) {
    if (sq && sq->loop) event_loop_set_send_ops(sq->loop, nullptr);
}
