// The session, system and subscription commands: help, get_commands, set_station_time, auth,
// logout, set_password, list_sessions, subscribe, unsubscribe, list_subscriptions.
// Registered once at start; handlers run on the control server thread.
#pragma once

struct auth_job;
struct command_registry;

// Each returns the result of its last command_registry_add (0 or -1).
int cmd_system_register(command_registry *r);
int cmd_session_register(command_registry *r);
int cmd_subscribe_register(command_registry *r);
// The sign-in verifier's handler (daemon record as user): checks the job's password, opens the
// session and answers the peer through the job's ticket. Runs on the verifier's thread.
void cmd_auth_verify_job(void *daemon, auth_job *job);
