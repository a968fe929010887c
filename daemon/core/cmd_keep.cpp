/*
 * Holds what an operator wants to keep against three limits: the size of one message on the air,
 * the size of one note, and the total of drafts and notes per account. Each check returns true
 * without side effects when the size fits. Otherwise it sends the refusal itself, so a caller that
 * gets false has nothing left to answer.
 */
#include "daemon/core/cmd_keep.h"

#include <cstdio>
#include <string>

#include "common/log.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/stationdb/outbox.h"

bool cmd_keep_fits_the_air(zevrad_daemon *d, const char *command, size_t len) {
    const size_t most = zevrad_send_max_bytes();
    if (len <= most) return true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: the message is %zu bytes; the most one message can carry on the air is %zu bytes. Shorten "
                  "it or send it in parts.",
                  command, len, most);
    command_send_error(d, text);
    return false;
}

bool cmd_keep_note_fits(zevrad_daemon *d, const char *command, size_t len) {
    if (len <= CMD_KEEP_NOTE_MAX) return true;
    char text[200];
    std::snprintf(text, sizeof text, "%s: the note is %zu bytes; a note holds at most %zu bytes. Shorten it.", command,
                  len, CMD_KEEP_NOTE_MAX);
    command_send_error(d, text);
    return false;
}

// The limit is inclusive: with 4194000 bytes kept, adding 304 passes and adding 305 is refused.
// The except ids take the row being replaced out of the total, so its old size is not counted
// beside the new one.
bool cmd_keep_room(zevrad_daemon *d, const command_request *req, const char *command, size_t adding,
                   int64_t except_draft, int64_t except_note) {
    const std::string account = command_caller_account(d, req);
    const int64_t kept = station_manager_author_kept_bytes(d->store, account.c_str(), except_draft, except_note);
    // A negative total is a failed read. It has to be caught here, because in the sum below it
    // would pass as plenty of room.
    if (kept < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return false;
    }
    if (kept + static_cast<int64_t>(adding) <= CMD_KEEP_ACCOUNT_MAX) return true;
    const log_kv kv[] = {log_kv_str("command", command), log_kv_str("account", account.c_str()),
                         log_kv_i64("kept", kept), log_kv_u64("adding", adding)};
    log_write_kv(LOG_WARN, LOG_CAT_CMD, "cmd_keep_full", kv, 4);
    char text[300];
    std::snprintf(text, sizeof text,
                  "%s: your drafts and notes already take %lld bytes, and each operator may keep at most %lld. "
                  "Delete drafts or notes you no longer need, then try again.",
                  command, static_cast<long long>(kept), static_cast<long long>(CMD_KEEP_ACCOUNT_MAX));
    command_send_error(d, text);
    return false;
}
