// Where the distress channel meets the event loop and the send side, in one place: its record
// attached to the loop, the handlers of loop messages 27 (arm) and 28 (stop), the distress lane's
// block branch, and its const table the loop and the send side ask (the own call armed, the tick,
// the completions and refusals of the own call's passes). Installed by the daemon after the send
// queue (main thread, before the run); removed before the send queue goes.
#pragma once

struct event_loop;

// False when the record could not be made (nothing installed then).
bool emergency_install(event_loop *loop);
void emergency_remove(event_loop *loop);
