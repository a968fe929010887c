// The net commands: sixteen net_ verbs that check their parameters and post one net operation to
// the event loop, ncv_close (surrender the net-control seat) and get_net (the station's view of its
// net). Handlers run on the control server thread and touch no net state.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_net_register(command_registry *r);
