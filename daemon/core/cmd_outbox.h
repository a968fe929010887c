// The outbox commands: keep drafts (save_draft), put a draft on the send queue (promote_draft)
// or take a waiting send back (demote_to_draft), edit and delete rows, and list them with what
// each row is and waits for (get_outbox, get_outbox_item). Registered once at start; handlers run
// on the control server thread, write the station database and post to the event loop.
#pragma once

struct command_registry;

// Returns the result of its last command_registry_add (0 or -1).
int cmd_outbox_register(command_registry *r);
