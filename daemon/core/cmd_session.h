// The session, system and subscription commands: help, get_commands, set_station_time, auth,
// logout, set_password, list_sessions, subscribe, unsubscribe, list_subscriptions.
// Registered once at start; handlers run on the control server thread.
#pragma once

struct command_registry;

// Each returns the result of its last command_registry_add (0 or -1).
int cmd_system_register(command_registry* r);
int cmd_session_register(command_registry* r);
int cmd_subscribe_register(command_registry* r);
