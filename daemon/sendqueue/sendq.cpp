#include "daemon/sendqueue/sendq.h"

#include <new>

#include "common/log.h"
#include "daemon/loop/client_send_queue.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/sendqueue/send_queue.h"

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
    send_request_free(sq->pending);
    delete sq;
}

void sendq_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_CLIENT_SEND, handle_client_send, sq);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, handle_frame_tx_cancel, sq);
    event_loop_set_gatekeeper(sq->loop, drain_client_send_queue, sq);
}

void sendq_uninstall(sendq *sq) {
    if (!sq || !sq->loop) return;
    event_loop_set_handler(sq->loop, LOOP_MSG_CLIENT_SEND, nullptr, nullptr);
    event_loop_set_handler(sq->loop, LOOP_MSG_TX_CANCEL, nullptr, nullptr);
    event_loop_set_gatekeeper(sq->loop, nullptr, nullptr);
}

void sendq_set_world_ops(sendq *sq, const sendq_world_ops *ops) {
    if (sq) sq->ops = ops ? *ops : sendq_world_ops{};
}
