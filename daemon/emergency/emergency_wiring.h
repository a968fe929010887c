// Where the distress channel meets the event loop and the send side, in one place: its record
// attached to the loop, the handlers of loop messages 27 (arm) and 28 (stop), the distress lane's
// block branch, the tick, the "own call armed" answers of the loop's and the send queue's world
// tables, and the send side's completions and refusals of the own call's passes. Installed by the
// daemon after the send queue (main thread, before the run); removed before the send queue goes.
#pragma once

struct event_loop;

// False when the record could not be made (nothing installed then).
bool emergency_install(event_loop *loop);
void emergency_remove(event_loop *loop);
