// The note commands: local free-text notes pinned to a station (by callsign) or to an APRS object
// (by its id), kept in the station database and never transmitted. Registered once at start;
// handlers run on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_notes_register(command_registry *r);
