// The shared form catalog commands (list_shared_forms, fetch_shared_form, get_shared_form): the
// project server's form files over the package catalog engine. Registered once at start; handlers
// run on the control server thread.
#pragma once

struct command_registry;
struct zv_dist_cmd_kind;

extern const zv_dist_cmd_kind CMD_SHARED_FORMS_KIND;

// Returns the result of its last command_registry_add.
int cmd_shared_forms_register(command_registry *r);
