// The loop's side of the relay engine's table: "no row decided" and no hand-off while none is
// installed.
#include "daemon/loop/relay_route_ask.h"

#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/rx_route_state.h"

bool event_loop_set_relay_route_ops(event_loop *loop, const el_relay_route_ops *ops) {
    el_rx_route *rx = el_rx_route_of(loop);
    return rx && el_install_table<el_relay_route_ops>(rx->relay_route_ops, ops, nullptr, "relay_route");
}

namespace {
const el_relay_route_ops *ops_of(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx ? rx->relay_route_ops : nullptr;
}
}  // namespace

const char *el_relay_held_refusal(event_loop *loop, const uint8_t *facts) {
    const el_relay_route_ops *ops = ops_of(loop);
    return ops && ops->held_refusal ? ops->held_refusal(facts) : "relay_answer_no_row";
}

bool el_relay_handoff_active(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->relay_handoff;
}

void el_relay_handoff_hold(event_loop *loop, bool on) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->relay_handoff = on;
}
