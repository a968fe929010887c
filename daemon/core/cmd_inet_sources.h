// The internet source commands: clients list, add, edit, delete, restore and reset the station's
// internet sources (source_def), queue a one-off refresh on the internet worker, and read the
// cached data cells. Registered once at start; handlers run on the control server thread.
#pragma once

#include <string>

struct command_registry;
struct command_request;

// Returns the result of its last command_registry_add.
int cmd_inet_sources_register(command_registry *r);

