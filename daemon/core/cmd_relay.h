// The relay commands: the stations heard well enough to carry a message (get_relay_candidates), an
// operator's request that the net relay a stored message (request_relay, handed to the event loop,
// held there while transmit is inhibited or the sound device is gone), and views of the relay
// state, routes and durable queue read from the station database. Registered once at start;
// handlers run on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_relay_register(command_registry *r);
