/*
 * Connects three loop messages to the nets' code: a heard report is handled here, while closing
 * and operator orders go straight to their own handlers. Installing and removing share one list,
 * so a message added there is covered both ways.
 */
#include "daemon/nets/nets_wiring.h"

#include <algorithm>
#include <cstring>

#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/nets.h"

namespace {

// A net report the mail server handed over: its sender may end the owner's wait for it.
void handle_net_heard(event_loop *loop, loop_message *msg, void *) {
    nets *np = nets_of(loop);
    if (msg->payload && msg->arg > 0) {
        char sender[16];
        // The length is bounded by arg as well as the buffer, so a payload without a terminator is
        // not read past its end; a sender is cut to 15 bytes.
        const size_t len =
            strnlen(static_cast<const char *>(msg->payload), std::min<size_t>(msg->arg, sizeof sender - 1));
        std::memcpy(sender, msg->payload, len);
        sender[len] = '\0';
        net_report_heard(np, sender, true);
    }
    // Runs for an empty message too, since the handler owns the payload.
    loop_message_free_payload(msg);
}

void set_handlers(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_NET_HEARD, on ? handle_net_heard : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_NET_CLOSE, on ? handle_ncv_close : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_NET_OP, on ? handle_net_op : nullptr, nullptr);
}

}  // namespace

bool nets_handlers_install(event_loop *loop) {
    if (!loop) return false;
    set_handlers(loop, true);
    return true;
}

void nets_handlers_remove(event_loop *loop) {
    if (!loop) return;
    set_handlers(loop, false);
}
