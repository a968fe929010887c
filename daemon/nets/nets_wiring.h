// The nets and held mail on one event loop: the wiring of the net's loop messages (a report the
// mail server handed over, a net closed, an operator's net order). The MAC calls the nets directly
// with what its frame router hears (presences, gateways, directed messages, net frames, net
// control's heartbeats) and the end of the station's bursts, and its tick runs their tick. The
// daemon attaches them once after making the loop and before it runs (main thread).
#pragma once

struct event_loop;

// Installs the nets' message handlers. False without a loop.
bool nets_handlers_install(event_loop *loop);
// Removes the handlers.
void nets_handlers_remove(event_loop *loop);
