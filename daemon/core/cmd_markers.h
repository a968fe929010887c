// The marker commands: "seen up to" numbers under opaque keys, one set per operator account (one
// station-wide set for sessions without an account), so that every client of an account agrees on
// what has been read; the account's other sessions hear each change on the "markers" stream.
// Registered once at start; handlers run on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_markers_register(command_registry *r);
