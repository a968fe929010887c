// Test pokes into the loop's own record for the tests of the parts above it: states a running
// station reaches through the loop's queues and threads, set directly so a test can stand in
// one. Tests only; the daemon's parts use the loop's functions.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "daemon/loop/event_loop_state.h"

// The station's grid as configured ("" for none: the operator's identity message cannot clear it).
inline void loop_poke_grid(event_loop *loop, const char *grid) {
    text_copy(loop->grid, sizeof loop->grid, grid ? grid : "", 8);
}

// The station's callsign as configured ("" for none, which the operator's identity cannot set).
inline void loop_poke_callsign(event_loop *loop, const char *callsign) {
    text_copy(loop->callsign, sizeof loop->callsign, callsign ? callsign : "", 15);
}

// The count of frames being received or decoded.
inline void loop_poke_rx_inflight(event_loop *loop, int32_t n) { loop->rx_inflight.store(n); }
