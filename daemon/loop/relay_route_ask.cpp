// The relay engine's holds in the loop's routing record: off until the engine writes them.
#include "daemon/loop/relay_route_ask.h"

#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/rx_route_state.h"

bool el_relay_answers(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->relay_answers;
}

void el_relay_answers_hold(event_loop *loop, bool on) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->relay_answers = on;
}

bool el_relay_handoff_active(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->relay_handoff;
}

void el_relay_handoff_hold(event_loop *loop, bool on) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->relay_handoff = on;
}
