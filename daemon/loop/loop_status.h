// What the status and diagnostics commands read of the protocol engine from the control server
// thread, without posting to the loop: the MAC state and the relay policy in force (the lanes
// held, the relay requests held, whether an own exchange is in flight, the convergence phase and
// the recent-contact window are the air folder's: air_lanes_read, air_relay_requests_held,
// air_exchange_in_flight, air_convergence_phase, air_recent_window_s). Plain loop-thread
// words are read as they stand (a snapshot that may be a moment old); nothing here writes.
#pragma once
#include <cstdint>

struct event_loop;

struct el_status_view {
    uint32_t mac_state;
    int32_t relay_policy;           // 0 listen_only .. 3 allow_bulk
    int32_t relay_policy_stored;    // the policy as configured
    bool inhibited;                 // transmit held
    int32_t inhibit_setter;         // 0 none, 1 launch, 2 other
};

// Fills the view; all zero (relay policy -1) without a loop.
void event_loop_status_read(event_loop *loop, el_status_view *out);
