// The loop's side of the relay engine's table: "no row decided", nothing routed, no hand-off while
// none is installed.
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

bool el_relay_route(event_loop *loop, announce_route *route, mac_input *in) {
    const el_relay_route_ops *ops = ops_of(loop);
    return ops && ops->route && ops->route(loop, route, in);
}

void el_relay_carrier_data_heard(event_loop *loop, const announce_route *route, const mac_input *in) {
    const el_relay_route_ops *ops = ops_of(loop);
    if (ops && ops->carrier_data_heard) ops->carrier_data_heard(loop, route, in);
}

void el_relay_for_probe_then_opener(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms) {
    const el_relay_route_ops *ops = ops_of(loop);
    if (ops && ops->for_probe_then_opener) ops->for_probe_then_opener(loop, lane, sender, now_ms);
}

bool el_relay_handoff_active(event_loop *loop) {
    const el_relay_route_ops *ops = ops_of(loop);
    return ops && ops->handoff_active && ops->handoff_active(loop);
}
