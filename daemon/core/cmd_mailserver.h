// The mail-server commands: the connection's settings, registering the station over the
// internet, checking mail, the one-time codes and the stored sign-in codes, and the live state.
// Handlers run on the control server thread; they never wait on the mail server themselves but
// queue jobs on the internet worker, which report on the "mailserver" stream.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_mailserver_register(command_registry *r);
