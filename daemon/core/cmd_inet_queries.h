// The internet query commands: clients list, add, remove, change and refresh the station's data
// queries (inet_query) and ask for an on-air weather request. The handlers only call the query
// functions of daemon/inet. Registered once at start; handlers run on the control server thread.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_inet_queries_register(command_registry *r);
