// What one operator may keep in the station database: a draft no larger than one message can
// carry on the air, a note of at most CMD_KEEP_NOTE_MAX bytes, and at most CMD_KEEP_ACCOUNT_MAX
// bytes of drafts and notes per operator account (the station-wide set when there are no
// accounts). Control server thread; each check answers the refusal itself and returns false.
#pragma once

#include <cstddef>
#include <cstdint>

struct zevrad_daemon;
struct command_request;

constexpr size_t CMD_KEEP_NOTE_MAX = 65536;
constexpr int64_t CMD_KEEP_ACCOUNT_MAX = 4194304;

// A body one message can carry on the air; else answers with the send command's text.
bool cmd_keep_fits_the_air(zevrad_daemon *d, const char *command, size_t len);
// A note body within CMD_KEEP_NOTE_MAX; else answers.
bool cmd_keep_note_fits(zevrad_daemon *d, const char *command, size_t len);
// Room for adding bytes to the caller's drafts and notes, not counting the draft or the note
// being replaced (ids, 0 for none); else answers (also when the store cannot be read).
bool cmd_keep_room(zevrad_daemon *d, const command_request *req, const char *command, size_t adding,
                   int64_t except_draft, int64_t except_note);
