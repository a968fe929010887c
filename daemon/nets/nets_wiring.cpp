#include "daemon/nets/nets_wiring.h"

#include <algorithm>
#include <cstring>

#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_traffic.h"

namespace {

void presence_heard(event_loop *loop, const char *sender, uint64_t now_ms) {
    el_ncv_on_presence(loop, sender, now_ms);
    el_mail_held_presence_heard(loop, sender, now_ms);
}

void aired_whole(event_loop *loop, uint32_t corr_id) { el_mail_held_aired_whole(loop, corr_id); }

bool is_net_traffic(event_loop *loop, const char *sender, uint64_t now_ms) {
    return el_net_traffic_is_net(loop, sender, nullptr, now_ms);
}

const el_net_ops k_net_ops{.presence_heard = presence_heard,
                           .gateway_heard = el_mail_held_gateway_heard,
                           .directed_heard = el_net_on_directed_heard,
                           .net_frame = el_net_rx_frame,
                           .anchor_heard = el_ncv_on_anchor,
                           .burst_ended = el_ncv_on_tx_complete,
                           .aired_whole = aired_whole,
                           .is_net_traffic = is_net_traffic};

// A net report the mail server handed over: its sender may end the owner's wait for it.
void handle_net_heard(event_loop *loop, loop_message *msg, void *) {
    if (msg->payload && msg->arg > 0) {
        char sender[16];
        const size_t len =
            strnlen(static_cast<const char *>(msg->payload), std::min<size_t>(msg->arg, sizeof sender - 1));
        std::memcpy(sender, msg->payload, len);
        sender[len] = '\0';
        el_net_report_heard(loop, sender, true);
    }
    loop_message_free_payload(msg);
}

void set_handlers(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_NET_HEARD, on ? handle_net_heard : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_NET_CLOSE, on ? handle_ncv_close : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_NET_OP, on ? handle_net_op : nullptr, nullptr);
}

}  // namespace

bool el_nets_attach(event_loop *loop) {
    if (!loop || !event_loop_set_net_ops(loop, &k_net_ops)) return false;
    set_handlers(loop, true);
    return true;
}

void el_nets_detach(event_loop *loop) {
    if (!loop) return;
    set_handlers(loop, false);
    if (&el_net_ops_of(loop) == &k_net_ops) event_loop_set_net_ops(loop, nullptr);
}
