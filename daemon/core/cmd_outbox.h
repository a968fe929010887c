// The outbox commands of this build: promote_draft puts a draft (one an operator kept, or a line
// a crash left half-sent) back on the send queue. Registered once at start; the handler runs on
// the control server thread, writes the station database and posts to the event loop.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_outbox_register(command_registry *r);
