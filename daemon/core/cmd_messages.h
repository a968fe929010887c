// The message-log queries: get_messages (heard lines and the station's own chat lines, filtered
// and paged), get_message (one row with its body) and get_message_thread (every heard copy of one
// body), and the station's own chat lines published on the "messages" stream as they are recorded
// and move on. Registered once at start; handlers run on the control server thread and read the
// station database; every text they answer lives in the request's arena.
#pragma once

struct command_registry;
struct own_line_change;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_messages_register(command_registry *r);

// The station database's own-line callback (user: the zevrad_daemon): a new own line, or a change
// of its state, as one "messages" event. Runs on whichever thread changed the outbox row, with the
// database's lock held; it only publishes. Nothing without the daemon's control server.
void cmd_messages_own_line_notify(void *user, const own_line_change *change);
