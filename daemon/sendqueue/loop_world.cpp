#include "daemon/sendqueue/loop_world.h"

#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rxsessions/relay_notes.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"

namespace {

sendq *queue_of(void *ctx) { return static_cast<sendq *>(ctx); }

bool seg_tx_active(void *ctx) { return queue_of(ctx)->seg.active != 0; }

void seg_tx_abort_slot(void *ctx) {
    if (queue_of(ctx)->seg.active) seg_tx_abort(queue_of(ctx));
}

bool result_listen_hold(void *ctx, uint64_t now_ms) { return el_relay_result_listen_hold(queue_of(ctx)->loop, now_ms) != 0; }

uint64_t overhear_listen_until(void *ctx) {
    const rx_sessions *rx = rx_sessions_of(queue_of(ctx)->loop);
    return rx ? rx->listen.until_ms : 0;
}

}  // namespace

void sendq_world_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    el_world_ops w{};
    w.ctx = sq;
    w.seg_tx_active = seg_tx_active;
    w.seg_tx_abort = seg_tx_abort_slot;
    w.result_listen_hold = result_listen_hold;
    w.overhear_listen_until = overhear_listen_until;
    event_loop_set_world_ops(sq->loop, &w);
}

void sendq_world_remove(sendq *sq) {
    if (sq && sq->loop && sq->loop->world.ctx == sq) event_loop_set_world_ops(sq->loop, nullptr);
}
