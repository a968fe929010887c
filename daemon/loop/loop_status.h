// What the status and diagnostics commands read of the protocol engine from the control server
// thread, without posting to the loop: the MAC state, the convergence phase, the channel-busy
// book's hold ends, whether an own exchange is in flight, the relay policy in force, the operator
// relay requests held while transmit is held, and the recent-contact window. Plain loop-thread
// words are read as they stand (a snapshot that may be a moment old); nothing here writes.
#pragma once
#include <cstdint>

struct event_loop;

struct el_status_view {
    uint32_t mac_state;
    bool has_convergence;  // false: no convergence record is installed
    uint32_t convergence_phase;
    uint64_t announce_until_ms[3];  // monotonic end of each announce lane's hold, 0 when free
    uint64_t bulk_until_ms;         // the same for the bulk lane
    bool tx_outstanding;            // an own exchange is in flight
    int32_t relay_policy;           // 0 listen_only .. 3 allow_bulk
    int32_t relay_policy_stored;    // the policy as configured
    bool inhibited;                 // transmit held
    int32_t inhibit_setter;         // 0 none, 1 launch, 2 other
};

// Fills the view; all zero (relay policy -1) without a loop.
void event_loop_status_read(event_loop *loop, el_status_view *out);
// Operator relay requests the loop keeps until transmit is allowed again (0 without a loop).
int event_loop_relay_requests_held(event_loop *loop);
// The recent-contact window in seconds, at least min_s (min_s without a convergence record).
uint32_t event_loop_recent_window_s(event_loop *loop, uint32_t min_s);
