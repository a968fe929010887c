#include "daemon/sendqueue/sendq.h"

#include <new>

#include "common/log.h"
#include "daemon/loop/client_send_queue.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/mac_route.h"
#include "daemon/rxsessions/relay_select.h"
#include "daemon/sendqueue/mac_exec.h"
#include "daemon/sendqueue/relay_exec.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq_hear.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/tx/mac_sm.h"

sendq *sendq_create(event_loop *loop) {
    auto *sq = new (std::nothrow) sendq{};
    if (!sq) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "The send queue's state could not be allocated: out of memory.");
        return nullptr;
    }
    sq->loop = loop;
    sq->ops.mac_route = sendq_route;
    return sq;
}

void sendq_destroy(sendq *sq) {
    if (!sq) return;
    send_request_free(sq->pending);
    send_request_free(sq->airing);
    sendq_exchange_clear(sq);
    seg_tx_free(sq);
    delete sq;
}

// The send side's sweeps of the 100 ms tick.
static void sendq_tick(event_loop *loop, uint64_t now, void *user) {
    sendq_sweeps(static_cast<sendq *>(user), now);
    el_relay_tick(loop, now);
    el_relay_window_tick(loop, now);
}

void sendq_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_CLIENT_SEND, handle_client_send, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, handle_frame_tx_cancel, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_BURST_DONE, handle_burst_done, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_REFUSED, handle_frame_tx_refused, sq);
    event_loop_set_gatekeeper(sq->loop, drain_client_send_queue, sq);
    event_loop_set_mac_executor(sq->loop, sendq_mac_exec, sq);
    event_loop_set_tick_hook(sq->loop, sendq_tick, sq);
    sendq_relay_install(sq);
    sendq_hear_install(sq);
}

void sendq_uninstall(sendq *sq) {
    if (!sq || !sq->loop) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_CLIENT_SEND, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_BURST_DONE, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_REFUSED, nullptr, nullptr);
    event_loop_set_gatekeeper(sq->loop, nullptr, nullptr);
    event_loop_set_mac_executor(sq->loop, nullptr, nullptr);
    event_loop_set_tick_hook(sq->loop, nullptr, nullptr);
    sendq_hear_uninstall(sq);
}

void sendq_set_world_ops(sendq *sq, const sendq_world_ops *ops) {
    if (!sq) return;
    sq->ops = ops ? *ops : sendq_world_ops{};
    if (!sq->ops.mac_route) sq->ops.mac_route = sendq_route;
}

bool sendq_route(void *, event_loop *loop, const mac_facts *facts, mac_input *input) {
    if (!loop || !facts) return false;
    mac_facts f = *facts;
    return mac_route(loop, &f, input);
}
