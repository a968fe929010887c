// The loop's side of the relay engine's answer table: "no row decided" while none is installed.
#include "daemon/loop/relay_answer_ask.h"

#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/rx_route_state.h"

bool event_loop_set_relay_answer_ops(event_loop *loop, const el_relay_answer_ops *ops) {
    el_rx_route *rx = el_rx_route_of(loop);
    return rx && el_install_table<el_relay_answer_ops>(rx->relay_answer_ops, ops, nullptr, "relay_answer");
}

const char *el_relay_held_refusal(event_loop *loop, const uint8_t *facts) {
    const el_rx_route *rx = el_rx_route_of(loop);
    const el_relay_answer_ops *ops = rx ? rx->relay_answer_ops : nullptr;
    return ops && ops->held_refusal ? ops->held_refusal(facts) : "relay_answer_no_row";
}
