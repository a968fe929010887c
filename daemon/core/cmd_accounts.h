// Account commands of the administrator: account_set, account_delete, account_list and
// set_guest_access. They validate, keep the station from losing its last enabled administrator,
// store the change through the account functions of roles.h (which bump the accounts version so
// live sessions re-check on their next command) and answer. Handlers run on the control server
// thread. No answer or log line carries a password, a salt or a derived key.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_accounts_register(command_registry *r);
