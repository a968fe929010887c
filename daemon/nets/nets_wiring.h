// The nets and held mail on one event loop: the wiring that hands them what the frame router
// hears (presences, gateways, directed messages, net frames, net control's heartbeats), the end of
// the station's bursts and the net's loop messages (a report the mail server handed over, a net
// closed, an operator's net order); the MAC's tick runs their tick. The daemon attaches them once after
// making the loop and before it runs (main thread).
#pragma once

struct event_loop;

// Installs the loop's nets table and the nets' message handlers. False (logged) without a loop
// or when the table is taken.
bool el_nets_attach(event_loop *loop);
// Removes the handlers and the table.
void el_nets_detach(event_loop *loop);
