// The diagnostics and status commands: station database and frame statistics, protocol counters,
// a one-shot diagnostics snapshot, the dashboard status snapshot and the tail of the daemon's log.
// Read-only; they run on the control server thread and read the protocol engine's state as it
// stands, without posting to the loop.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_diagnostics_register(command_registry *r);
