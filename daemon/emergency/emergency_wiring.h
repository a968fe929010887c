// Where the distress channel meets the event loop and the MAC, in one place: its record attached
// to the loop, the handlers of loop messages 27 (arm) and 28 (stop), its const table the loop asks
// (the own call armed, its all clear held), and the events the MAC hands down to it (a distress
// block or relay frame heard, the tick, a burst's end, a refused pass). Installed by the
// daemon after the send queue (main thread, before the run); removed before the send queue goes.
// Each event is followed by the holds the channel keeps in the air record.
#pragma once

#include <cstdint>

struct decoded_frame;
struct event_loop;

// False when the record could not be made (nothing installed then).
bool emergency_install(event_loop *loop);
void emergency_remove(event_loop *loop);

// The MAC's events, loop thread; each does nothing while the channel is not installed.
// One 11-byte block of a distress-lane frame heard.
void emergency_on_block(event_loop *loop, const decoded_frame *frame, const uint8_t *block, uint64_t now_ms);
// An emergency relay frame heard from sender (the chain's identity).
void emergency_on_relay_frame(event_loop *loop, const uint8_t *frame, const char *sender, uint64_t now_ms);
// The tick: the assembler's sweep, the own call and all clear, the answers to heard calls.
void emergency_on_tick(event_loop *loop, uint64_t now_ms);
// The transmitter completed a burst.
void emergency_on_tx_complete(event_loop *loop, uint64_t now_ms);
// A pass of the channel's own traffic was refused at now_ms: true when the channel keeps it to try
// again (a pass of the own call 5 s later).
bool emergency_on_own_refused(event_loop *loop, uint64_t tx_seq, uint64_t now_ms);
