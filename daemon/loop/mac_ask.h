// What the loop, the send side and the relay engine ask of the MAC (daemon/mac, above them): route
// an event to the MAC table, walk the lane frame-chain table, store a new MAC state, the timer
// sweeps' time-outs, the counters of ignored events, the operator's presence and the state names.
// The MAC's one const table, installed by its part before the loop runs and removed when it
// stops. Without it an event is not routed, no state is stored, the frame chain walks the
// station's own table and the operator counts as absent. Loop thread only.
#pragma once
#include <cstdint>

#include "daemon/tx/frame_chain.h"

struct event_loop;
struct mac_facts;
struct mac_input;

struct el_mac_ops {
    bool (*route)(event_loop *loop, mac_facts *facts, mac_input *input);
    frame_chain_result (*chain_step)(event_loop *loop, uint32_t state, const frame_chain_input *input);
    void (*state_set)(event_loop *loop, uint32_t state, const char *event, const char *action);
    void (*note_peer_frame)(event_loop *loop, uint64_t now_ms);
    void (*note_traffic_frame)(event_loop *loop, uint64_t now_ms);
    void (*ignore_flush)(event_loop *loop, uint64_t now_ms);
    void (*wait_reply_timeout)(event_loop *loop, uint64_t now_ms);
    void (*rx_burst_end)(event_loop *loop, uint64_t now_ms);
    int32_t (*wait_reply_next_kind)(event_loop *loop);
    bool (*operator_present)(event_loop *loop);
    const char *(*state_name)(uint32_t state);
};
// Installs the MAC's table (kept by pointer); refused (false, logged "loop_table_taken") while
// another is installed; the same table again is a no-op; null empties it.
bool event_loop_set_mac_ops(event_loop *loop, const el_mac_ops *ops);

// Routes one event through the MAC; false (nothing done) without the MAC or when no row matched.
bool el_mac_route(event_loop *loop, mac_facts *facts, mac_input *input);
// One step of the lane frame-chain table (the station's own table without the MAC).
frame_chain_result el_mac_chain_step(event_loop *loop, uint32_t state, const frame_chain_input *input);
// Stores and publishes a new MAC state (nothing without the MAC).
void el_mac_state_set(event_loop *loop, uint32_t state, const char *event, const char *action);
// A frame heard from another station (beacon convergence) and a non-presence frame.
void el_mac_note_peer_frame(event_loop *loop, uint64_t now_ms);
void el_mac_note_traffic_frame(event_loop *loop, uint64_t now_ms);
// Moves the ignored-event counters into the station counters (now_ms 0: the loop stopping).
void el_mac_ignore_flush(event_loop *loop, uint64_t now_ms);
// The reply wait ran out; a reception's lanes are due.
void el_mac_wait_reply_timeout(event_loop *loop, uint64_t now_ms);
void el_mac_rx_burst_end(event_loop *loop, uint64_t now_ms);
// What a reply-wait time-out would transmit now (a tx_kind index; a rekey without the MAC).
int32_t el_mac_wait_reply_next_kind(event_loop *loop);
// The operator is at the station (false without the MAC).
bool el_mac_operator_present(event_loop *loop);
// The name of a MAC state ("UNKNOWN" without the MAC).
const char *el_mac_state_name(event_loop *loop, uint32_t state);
