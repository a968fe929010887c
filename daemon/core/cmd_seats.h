// Station seat commands: claim_compose, get_compose_claims, send_station_chat and
// get_station_chat (operator chat between seats and compose claims, see seats.h).
// Registered once at start, right after the session commands; handlers run on the control
// server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_seats_register(command_registry *r);
