/*
 * Adds, changes, deletes and reads the operator's notes on stations and APRS objects. Each handler
 * gets the station database first, then checks its arguments, and calls the store last, so a
 * refused request changes nothing. The helpers required_text() and note_id() send the error
 * themselves, and a handler that gets null or 0 from them just returns; answering again would give
 * one request two replies. The two that write text also ask the cmd_keep checks about its size
 * before saving.
 */
#include "daemon/core/cmd_notes.h"

#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_keep.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/overlays.h"

namespace {

// The most notes one get_notes reply can hold; it is both the size of the row buffer and the limit
// given to the store, and the two must stay equal.
constexpr int kNotesMax = 128;

// "aprs" names an APRS object; anything else (also "APRS") a station.
int32_t target_kind_of(const command_request *req) {
    const std::string *kind = command_arg_string(req, "target_kind");
    return kind && *kind == "aprs" ? NOTE_APRS : NOTE_STATION;
}

// Replies name the kind that was used, not the text that was sent: a request with "APRS" is stored
// under a station and answered with "station".
const char *kind_word(int32_t kind) { return kind == NOTE_APRS ? "aprs" : "station"; }

// A non-empty string member, else null after answering "<command>: '<name>' required".
const std::string *required_text(zevrad_daemon *d, const command_request *req, const char *command,
                                 const char *name) {
    // Only a missing or empty text is refused. A text of blanks passes and is used as it stands.
    const std::string *v = command_arg_string(req, name);
    if (v && !v->empty()) return v;
    command_send_error(d, cmd_format("%s: '%s' required", command, name).c_str());
    return nullptr;
}

// A positive "id", else 0 after answering "<command>: 'id' (a positive integer) required".
int64_t note_id(zevrad_daemon *d, const command_request *req, const char *command) {
    // A missing id reads as 0 and is refused along with negative ones. That leaves 0 free as the
    // failure value, which the handlers test with !id.
    const int64_t id = command_arg_int(req, "id", 0);
    if (id > 0) return id;
    command_send_error(d, cmd_format("%s: 'id' (a positive integer) required", command).c_str());
    return 0;
}

// Carries the code "not_found", so a client can tell a missing note from a database that could not
// be read without comparing texts.
void answer_not_found(zevrad_daemon *d) {
    command_send_error_code(d, nullptr, "not_found", "note not found");
}

void answer_id(zevrad_daemon *d, const char *type, int64_t id) {
    ReplyObject r;
    r.str("type", type).num("id", id);
    command_send_response(d, r.text());
}

// Writes one note for both get_note and get_notes, so a change here shows in both replies. A null
// key or body is left out of the object, not sent as an empty string. get_notes passes this
// function as the callback for its rows, which fixes its parameters.
void note_object(ReplyObject &o, const note_record &n) {
    o.num("id", n.id).str("target_kind", kind_word(n.target_kind));
    if (n.target_key) o.str("target_key", n.target_key);
    if (n.body) o.str("body", n.body);
    o.num("created_ms", n.created_ms).num("updated_ms", n.updated_ms);
}

void cmd_add_note(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *key = required_text(d, req, "add_note", "target_key");
    if (!key) return;
    const std::string *body = required_text(d, req, "add_note", "body");
    if (!body) return;
    // Sizes here are bytes, not characters, so text outside ASCII counts for more than it shows.
    // Both checks come before the save, and a false from either ends the command with nothing
    // stored.
    if (!cmd_keep_note_fits(d, "add_note", body->size())) return;
    if (!cmd_keep_room(d, req, "add_note", body->size(), 0, 0)) return;
    const int32_t kind = target_kind_of(req);
    // The account name is a temporary string; it lives until the call has returned, so its c_str()
    // is valid for the store during the call but must not be kept in a variable.
    const int64_t id = station_manager_note_add_by(sm, kind, key->c_str(), body->c_str(),
                                                   command_caller_account(d, req).c_str());
    if (id <= 0) {
        command_send_error(d, "The station could not save that.");
        return;
    }
    // The log gets the note's length and target but not its text.
    const log_kv kv[] = {log_kv_i64("id", id), log_kv_str("kind", kind_word(kind)),
                         log_kv_str("target", key->c_str()), log_kv_u64("len", body->size())};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_note_added", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "note_added")
        .num("id", id)
        .str("target_kind", kind_word(kind))
        .str("target_key", key->c_str());
    command_send_response(d, r.text());
}

void cmd_update_note(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = note_id(d, req, "update_note");
    if (!id) return;
    const std::string *body = required_text(d, req, "update_note", "body");
    if (!body) return;
    if (!cmd_keep_note_fits(d, "update_note", body->size())) return;
    // The last argument is the id of the note whose body is being replaced; add_note passes 0
    // there because it has no earlier note.
    if (!cmd_keep_room(d, req, "update_note", body->size(), 0, id)) return;
    // Only the body is handed over. The kind and key of a note cannot be changed by this command;
    // moving a note to another target takes a delete and an add.
    if (!station_manager_note_update(sm, id, body->c_str())) {
        answer_not_found(d);
        return;
    }
    answer_id(d, "note_updated", id);
}

void cmd_delete_note(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = note_id(d, req, "delete_note");
    if (!id) return;
    // Deleting the same id twice answers "note_deleted" first and "not_found" the second time, so
    // a client that repeats a request must expect the error.
    if (!station_manager_note_delete(sm, id)) {
        answer_not_found(d);
        return;
    }
    answer_id(d, "note_deleted", id);
}

void cmd_get_note(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = note_id(d, req, "get_note");
    if (!id) return;
    note_record n{};
    // Three results: below 0 the database could not be read, 0 there is no such note, above 0 n is
    // filled. Testing only for nonzero would take a read error for a note.
    const int found = station_manager_note_get(sm, id, a, &n);
    if (found < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    if (found == 0) {
        answer_not_found(d);
        return;
    }
    // The answer grows with the note: a long note is answered whole.
    ReplyObject o, r;
    // The note is built as its own object and then put in with raw(), because it is already JSON;
    // str() would send it as one quoted string.
    note_object(o, n);
    r.str("type", "note").raw("note", o.text());
    command_send_response(d, r.text());
}

void cmd_get_notes(zevrad_daemon *d, const command_request *req, arena *a) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *key = required_text(d, req, "get_notes", "target_key");
    if (!key) return;
    const int32_t kind = target_kind_of(req);
    std::vector<note_record> rows(kNotesMax);
    // A target without notes gives n = 0 and a normal reply with count 0, not "not_found". Only a
    // negative n is an error, and it must be caught before n is used as the number of rows to
    // write.
    const int n = station_manager_notes_for_target(sm, kind, key->c_str(), a, rows.data(), kNotesMax);
    if (n < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    ReplyObject r;
    r.str("type", "notes")
        .str("target_kind", kind_word(kind))
        .str("target_key", key->c_str())
        .num("count", n)
        .objects("notes", rows.data(), n, note_object);
    command_send_response(d, r.text());
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// The default "station" is told here for the help, while target_kind_of() applies it by itself;
// keep the two in agreement.
const command_param kAddParams[] = {
    {.name = "target_kind",
     .type = "string",
     .description = "\"station\" (target_key=callsign) or \"aprs\" (target_key=aprs.id). Default: station.",
     .default_value = "station"},
    {.name = "target_key",
     .type = "string",
     .description = "Callsign (station kind) or aprs.id as text (aprs kind)",
     .required = true},
    {.name = "body", .type = "string", .description = "Free-form note text", .required = true},
};

const command_param kUpdateParams[] = {
    {.name = "id", .type = "int", .description = "notes.id row id", .required = true},
    {.name = "body", .type = "string", .description = "Replacement note body", .required = true},
};

// Shared by delete_note and get_note, so a parameter added here appears on both.
const command_param kIdParam[] = {
    {.name = "id", .type = "int", .description = "notes.id row id", .required = true},
};

const command_param kListParams[] = {
    {.name = "target_kind",
     .type = "string",
     .description = "\"station\" or \"aprs\" (default station)",
     .default_value = "station"},
    {.name = "target_key",
     .type = "string",
     .description = "Callsign or aprs.id to filter by",
     .required = true},
};

// The registry receives pointers to these entries, so the table has to stay at namespace scope and
// not move into the register function as a local.
const command_descriptor kNoteCommands[] = {
    {.name = "add_note",
     .help = "Pin a local note to a station (by callsign) or APRS object (by id). Local-only -- never "
             "transmitted.",
     .category = "notes",
     .handler = cmd_add_note,
     .params = kAddParams,
     .param_count = COUNT(kAddParams)},
    {.name = "update_note",
     .help = "Replace the body of an existing note",
     .category = "notes",
     .handler = cmd_update_note,
     .params = kUpdateParams,
     .param_count = COUNT(kUpdateParams)},
    {.name = "delete_note",
     .help = "Delete a note by id",
     .category = "notes",
     .handler = cmd_delete_note,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
    {.name = "get_note",
     .help = "Fetch one note by id",
     .category = "notes",
     .handler = cmd_get_note,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
    {.name = "get_notes",
     .help = "List notes attached to a target (newest first)",
     .category = "notes",
     .handler = cmd_get_notes,
     .params = kListParams,
     .param_count = COUNT(kListParams)},
};

}  // namespace

int cmd_notes_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kNoteCommands) rc = command_registry_add(r, &desc);
    return rc;
}
