// The daemon's wiring of the receive sessions: the loop's questions about open sessions, overheard
// traffic, orphan frames, relay seeks and QSL probes (el_rx_ops), and what the sessions ask of the
// loop, the receiver and the modem (rx_ops: duplicate memory, time placement, emitters, frame chains,
// FZevra timing). The send side fills its own slots (sendq_world_install). Called by the daemon's
// receive-sessions part (and tests) on the loop's thread before it runs; the sessions are attached.
#pragma once

struct event_loop;

void zevrad_rx_wire(event_loop *loop);
void zevrad_rx_unwire(event_loop *loop);
