/*
 * Keeps what the MAC last said in the loop's receive record and answers from there. State changes
 * go through an atomic swap and are published only when the value differs. The chain step and the
 * route are replaceable functions: without a chain step the station's own table is used, and
 * without a route the event is not taken. The operator's presence is atomic, while the two frame
 * times are plain fields.
 */
#include "daemon/loop/mac_word.h"

#include <cstdio>
#include <iterator>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/rules/mac_states.h"

void el_mac_state_set(event_loop *loop, uint32_t state, const char *event, const char *action) {
    if (!loop) return;
    // The swap hands back the old state in the same step, so the comparison below cannot miss a
    // change made in between.
    const uint32_t old = event_loop_swap_mac_state(loop, state);
    if (old == state) return;
    char json[256];
    std::snprintf(json, sizeof json,
                  "{\"type\":\"event\",\"stream\":\"mac_state\",\"from\":\"%s\",\"to\":\"%s\",\"event\":\"%s\","
                  "\"action\":\"%s\"}",
                  mac_state_name(old), mac_state_name(state), event, action);
    event_loop_publish(loop, "mac_state", json);
}

void el_mac_set_chain_table(event_loop *loop, el_chain_step_fn step) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->chain_step = step;
}

frame_chain_result el_mac_chain_step(event_loop *loop, uint32_t state, const frame_chain_input *input) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->chain_step ? rx->chain_step(state, input) : frame_chain_sm_step(state, input);
}

void el_mac_set_operator_present(event_loop *loop, bool present) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->operator_present.store(present);
}

bool el_mac_operator_present(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->operator_present.load();
}

void el_mac_note_peer_frame(event_loop *loop, uint64_t now_ms) {
    // A non-null loop is check enough, because the route record is a member of the loop and its
    // address is then never null.
    if (loop) el_rx_route_of(loop)->last_peer_frame_ms = now_ms;
}

void el_mac_note_traffic_frame(event_loop *loop, uint64_t now_ms) {
    if (loop) el_rx_route_of(loop)->last_traffic_frame_ms = now_ms;
}

void el_mac_set_route(event_loop *loop, el_mac_route_fn route) {
    if (el_rx_route *rx = el_rx_route_of(loop)) rx->mac_route = route;
}

bool el_mac_route(event_loop *loop, mac_facts *facts, mac_input *input) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->mac_route && rx->mac_route(loop, facts, input);
}
