// The daemon's wiring of the receive sessions: the loop's question about open sessions and the
// stations heard (one const table, el_rx_ops).
// Called by the daemon's receive-sessions part (and tests) on the loop's thread before it runs;
// the sessions are attached.
#pragma once

struct event_loop;

void zevrad_rx_wire(event_loop *loop);
void zevrad_rx_unwire(event_loop *loop);
