// The message-log queries: get_messages (heard lines and the station's own chat lines, filtered
// and paged), get_message (one row with its body) and get_message_thread (every heard copy of one
// body). Registered once at start; handlers run on the control server thread and read the
// station database; every text they answer lives in the request's arena.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_messages_register(command_registry *r);
