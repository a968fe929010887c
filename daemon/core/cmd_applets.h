// The applet catalog commands (list_applets, fetch_applet, get_applet): the project server's
// applet packages over the package catalog engine. Registered once at start; handlers run on the
// control server thread.
#pragma once

struct command_registry;
struct zv_dist_cmd_kind;

extern const zv_dist_cmd_kind CMD_APPLETS_KIND;

// Returns the result of its last command_registry_add.
int cmd_applets_register(command_registry *r);
