/*
 * Runs the control commands that create, change, send, withdraw, delete and list outbox rows. A
 * message can exist twice, as a row in the station database and as an entry in the event loop's
 * send queue, and the handlers that change it keep both in step. They check the services, read the
 * arguments, check who owns an existing row, then touch database and queue in an order that suits
 * the command. Helpers that return false or 0 after answering let the handler just return, so a
 * request gets one answer. Progress goes out separately as a tx status event.
 */
#include "daemon/core/cmd_outbox.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/zevra_constants.h"
#include "daemon/core/cmd_body.h"
#include "daemon/core/cmd_dest.h"
#include "daemon/core/cmd_keep.h"
#include "daemon/core/cmd_mail.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/outbox_row.h"
#include "daemon/core/row_owner.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/outbox.h"

namespace {

// Sent when the event loop or the database is still absent, which a client can cure by asking
// again; kNotSaved is for a write that was tried and refused.
constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
constexpr const char *kNotSaved = "The station could not save that.";
constexpr int kListDefault = 100;
// The limits also appear as plain text in kListParams, so a change here must be made there too.
constexpr int kListMax = 500;
// Highest index accepted in 'cap_rate': 0 is rate 1/2, 1 is 3/4 and 2 is 5/6, while 3 is refused.
// The refusal in save_draft spells out "0 to 2" and has to follow this value.
constexpr int64_t kCapRateMax = 2;  // rate 1/2, 3/4, 5/6

// Tells clients of a state change the handler has just made. The event is separate from the
// command's own answer; error is null where there is no failure to report.
void publish_status(zevrad_daemon *d, int64_t id, const char *state, const char *error) {
    udp_server_publish_tx_status(control_plane_server(control_plane_of(d)), static_cast<uint64_t>(id), state, error);
}

// The row id named by "id"; 0 after answering "<command>: 'id' (positive int) required".
int64_t row_id(zevrad_daemon *d, const command_request *req, const char *command) {
    // Starting at 0 makes the id > 0 test also catch a call that succeeds without storing a value.
    // Since valid ids begin at 1, callers can treat 0 as "already answered, return".
    int64_t id = 0;
    if (command_arg_whole(req, "id", 1, INT64_MAX, &id) && id > 0) return id;
    char text[96];
    std::snprintf(text, sizeof text, "%s: 'id' (positive int) required", command);
    command_send_error(d, text);
    return 0;
}

// Event loop and database both there; false after answering.
bool ready(zevrad_daemon *d) {
    // The four commands that change an existing row use both pointers, so both are tested before
    // any work. save_draft and the two reading commands need only the database and call
    // command_store instead.
    if (d->loop && d->store) return true;
    command_send_error(d, kNotReady);
    return false;
}

// Mail of either kind skips the size and room checks in edit_outbox and must name an addressee
// before promotion. Only PAYLOAD_KIND_MAIL, not the bundle, is sealed again when promoted.
bool is_mail(int32_t kind) { return kind == PAYLOAD_KIND_MAIL || kind == PAYLOAD_KIND_MAIL_BUNDLE; }

// A non-empty destination must be something the air can address; false after answering.
bool addressee_ok(zevrad_daemon *d, const char *command, const char *dst) {
    // Empty passes because a text message without a destination is a broadcast. Mail has no such
    // meaning for empty, so cmd_promote_draft tests that case itself.
    if (!dst[0] || callsign_addressee_ok(dst)) return true;
    char text[256];
    // The %.40s cuts what the client sent, so a very long destination cannot push the advice after
    // it out of the 256-byte buffer.
    std::snprintf(text, sizeof text,
                  "%s: '%.40s' cannot be addressed. Use a station callsign, " CALLSIGN_BROADCAST
                  " for everyone, or 0 + a net name.",
                  command, dst);
    command_send_error(d, text);
    return false;
}

// Common success answer of the changing commands: a type word for the outcome and the row id, for
// example type "draft_saved" with id 17.
void answer_id(zevrad_daemon *d, const char *type, int64_t id) {
    ReplyObject r;
    r.str("type", type).num("id", id);
    command_send_response(d, r.text());
}

// Works without the event loop, since a draft is only written to the database. All arguments are
// checked before the insert, so a refused request leaves no row behind.
void cmd_save_draft(zevrad_daemon *d, const command_request *req, arena *) {
    if (!command_store(d)) return;
    std::vector<uint8_t> body;
    // The parser tells unreadable input from absent input, and each gets its own message: the
    // first is a damaged body, the second a request that named neither field.
    const cmd_body_input in = cmd_body_parse(req, &body);
    if (in == CMD_BODY_BAD) {
        command_send_error(d, "The draft text could not be read.");
        return;
    }
    if (in == CMD_BODY_NONE) {
        command_send_error(d, "save_draft: 'message' or 'body_b64' required");
        return;
    }
    // Nothing larger than send takes is kept: such a draft could never go out.
    if (!cmd_keep_fits_the_air(d, "save_draft", body.size())) return;
    const std::string *given = command_arg_string(req, "dst");
    const std::string *client_msg_id = command_arg_string(req, "client_msg_id");
    // An absent 'dst' and an empty one are treated alike: both are normalised from an empty
    // string. The check comes after normalising, so it judges the same text that is stored.
    const std::string dst = cmd_dest_normal(given ? *given : std::string());
    if (!addressee_ok(d, "save_draft", dst.c_str())) return;
    int64_t cap_rate = 0;
    if (!command_arg_whole(req, "cap_rate", 0, kCapRateMax, &cap_rate)) {
        command_send_error(d, "save_draft: 'cap_rate' must be a whole number from 0 to 2");
        return;
    }
    // The first zero stands where cmd_edit_outbox passes the id of the row it changes; a new draft
    // has no id yet.
    if (!cmd_keep_room(d, req, "save_draft", body.size(), 0, 0)) return;
    // The row is stored with the caller's account as its author. The later commands compare
    // against that author before they let anyone change the row.
    const int64_t id = station_manager_outbox_add_by(
        d->store, client_msg_id ? client_msg_id->c_str() : nullptr, dst.c_str(), int32_t(cap_rate), body.data(),
        body.size(), OUTBOX_DRAFT, PAYLOAD_KIND_TEXT, command_caller_account(d, req).c_str());
    if (id <= 0) {
        command_send_error(d, kNotSaved);
        return;
    }
    // An empty destination is logged as the broadcast address, so the log line names where the
    // message would go. The row itself keeps the empty string.
    const log_kv kv[] = {log_kv_i64("tx_id", id), log_kv_u64("len", body.size()),
                         log_kv_str("to", dst.empty() ? CALLSIGN_BROADCAST : dst.c_str())};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_outbox_draft_saved", kv, 3);
    answer_id(d, "draft_saved", id);
}

// Moves a draft to the send queue in this order: check owner, state and addressee, seal a mail,
// mark the row pending, then submit it. Each check returns before anything is written, and a
// submit that fails after the write is undone by setting the row back to draft.
void cmd_promote_draft(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!ready(d)) return;
    const int64_t id = row_id(d, req, "promote_draft");
    if (!id) return;
    outbox_item row{};
    // Anything but 1 gets the same answer, so a row that is absent and one that cannot be read
    // look alike to the client.
    if (station_manager_outbox_get(d->store, id, a, &row) != 1) {
        command_send_error(d, "That draft was not found.");
        return;
    }
    if (!row_owner_may_change(d, req, "promote_draft", id, row.author)) return;
    char text[256];
    // Without this test a row that is already waiting, on the air or finished could be queued a
    // second time. The answer names the state found, for example "row is sent, not draft".
    if (row.state != OUTBOX_DRAFT) {
        std::snprintf(text, sizeof text, "promote_draft: row is %s, not draft", sm_outbox_state_name(row.state));
        command_send_error(d, text);
        return;
    }
    // The destination is checked again here although save_draft checked it, because a row can
    // reach the outbox or be changed by other ways than that command.
    if (!addressee_ok(d, "promote_draft", row.dst ? row.dst : "")) return;
    // A mail saved before anyone was named goes nowhere until the operator names someone.
    if (is_mail(row.kind) && (!row.dst || !row.dst[0])) {
        command_send_error_code(d, nullptr, "no_addressee",
                                "This draft names nobody to send it to: open it, fill in To and send it.");
        return;
    }
    // A mail is sealed afresh for this moment (a bundle goes as stored).
    std::vector<uint8_t> sealed;
    // Becomes true when the mail helper reports that the mail goes by internet. The handler then
    // announces "airing" and answers at once, without writing a state or using the radio queue.
    bool by_internet = false;
    // The row is passed by pointer, so the destination, body and length used further down are read
    // from it only after this call. The sealed buffer lives until the end of the function and so
    // outlasts the submit.
    if (row.kind == PAYLOAD_KIND_MAIL && !cmd_mail_promote_draft(d, &row, &sealed, &by_internet)) return;
    if (by_internet) {
        publish_status(d, id, "airing", nullptr);
        answer_id(d, "draft_promoted", id);
        return;
    }
    const char *dst = row.dst ? row.dst : "";
    // The body tests come first and stop the condition early, so a row with nothing to air is not
    // marked pending.
    if (!row.body || row.body_len <= 0 || !station_manager_outbox_set_state(d->store, id, OUTBOX_PENDING, nullptr)) {
        command_send_error(d, kNotSaved);
        return;
    }
    // The state is written and announced before the submit, because the event loop may act on the
    // message as soon as it is queued. In the opposite order a status from the loop could be
    // overtaken by this "pending".
    publish_status(d, id, "pending", nullptr);
    if (air_submit_outbox_pending(d->loop, id, dst, row.cap_rate, row.body, size_t(row.body_len),
                                         uint32_t(row.kind)) != 0) {
        // Without this step the row would stay pending with nothing in the queue to send it. The
        // reason text is stored with the row, while the client gets the plainer sentence.
        station_manager_outbox_set_state(d->store, id, OUTBOX_DRAFT, "promote failed: runtime queue full");
        command_send_error(d, "The send queue is full. The message stays a draft.");
        return;
    }
    answer_id(d, "draft_promoted", id);
}

// The reverse of cmd_promote_draft, for a row still waiting. One that is airing, sent or in any
// other state is refused and left as it is.
void cmd_demote_to_draft(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!ready(d)) return;
    const int64_t id = row_id(d, req, "demote_to_draft");
    if (!id) return;
    outbox_item row{};
    if (station_manager_outbox_get(d->store, id, a, &row) != 1) {
        command_send_error(d, "That message was not found.");
        return;
    }
    if (!row_owner_may_change(d, req, "demote_to_draft", id, row.author)) return;
    if (row.state != OUTBOX_PENDING) {
        char text[96];
        std::snprintf(text, sizeof text, "demote_to_draft: row is %s, not pending", sm_outbox_state_name(row.state));
        command_send_error(d, text);
        return;
    }
    // The queue is emptied of the message before the row becomes a draft, so a message shown as a
    // draft is not still waiting to go out. Queue ids are 32 bits wide: without the range test,
    // row 4294967301 would be cut to 5 and drop another message.
    if (id <= 0xffffffffLL) air_send_queue_drop(d->loop, uint32_t(id));  // whether or not it waits there
    if (!station_manager_outbox_set_state(d->store, id, OUTBOX_DRAFT, nullptr)) {
        command_send_error(d, kNotSaved);
        return;
    }
    publish_status(d, id, "draft", nullptr);
    answer_id(d, "demoted_to_draft", id);
}

// Needs no state test of its own, because the database call refuses a row that is on the air and
// the answer covers that case.
void cmd_delete_outbox(zevrad_daemon *d, const command_request *req, arena *) {
    if (!ready(d)) return;
    const int64_t id = row_id(d, req, "delete_outbox");
    if (!id) return;
    // The row is not loaded here, so the author is looked up on its own. The other changing
    // commands take it from the row they have read.
    if (!row_owner_may_change(d, req, "delete_outbox", id, row_owner_author(d, id).c_str())) return;
    if (id <= 0xffffffffLL) air_send_queue_drop(d->loop, uint32_t(id));
    if (!station_manager_outbox_delete(d->store, id)) {
        command_send_error(d,
                           "That message was not found, or it is on the air right now. Stop the transmission first.");
        return;
    }
    // Whatever the loop still holds of the row (a reply wait, a relay search) stops; a request
    // that cannot be posted is dropped, the row is gone either way.
    event_loop_request_tx_abort(d->loop, id, true, true);
    answer_id(d, "outbox_deleted", id);
}

// Changes the body, the destination or both. The database decides whether the row's state still
// allows an edit, and a waiting message's queued copy is changed only after that succeeded.
void cmd_edit_outbox(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!ready(d)) return;
    const int64_t id = row_id(d, req, "edit_outbox");
    if (!id) return;
    std::vector<uint8_t> body;
    const cmd_body_input in = cmd_body_parse(req, &body);
    if (in == CMD_BODY_BAD) {
        command_send_error(d, "The message text could not be read.");
        return;
    }
    const std::string *given = command_arg_string(req, "dst");
    // The test is on presence, not content: an empty 'dst' is still a change, while a request with
    // neither part is refused.
    if (in == CMD_BODY_NONE && !given) {
        command_send_error(d, "edit_outbox: need 'message', 'body_b64', or 'dst' to change");
        return;
    }
    outbox_item row{};
    const bool found = station_manager_outbox_get(d->store, id, a, &row) == 1;
    if (found && !row_owner_may_change(d, req, "edit_outbox", id, row.author)) return;
    const std::string new_dst = given ? cmd_dest_normal(*given) : std::string();
    // A new destination must be something the air can address, a mail's opener too (a draft's is
    // checked again when it is promoted).
    if (given && found && !addressee_ok(d, "edit_outbox", new_dst.c_str())) return;
    // A null body or destination marks a part the request did not give, which keeps "not given"
    // apart from "given but empty".
    const uint8_t *new_body = in == CMD_BODY_GIVEN ? body.data() : nullptr;
    // Mail skips both limits. For other kinds the air limit holds in any state, but the room check
    // applies to drafts only and gets the row's id, which tells it which row the new body belongs
    // to.
    if (new_body && found && !is_mail(row.kind)) {
        if (!cmd_keep_fits_the_air(d, "edit_outbox", body.size())) return;
        if (row.state == OUTBOX_DRAFT && !cmd_keep_room(d, req, "edit_outbox", body.size(), id, 0)) return;
    }
    if (!station_manager_outbox_edit(d->store, id, given ? new_dst.c_str() : nullptr, new_body, body.size())) {
        command_send_error(d, "Only a draft or a waiting message can be edited.");
        return;
    }
    // Runs after the database accepted the edit, so a refused one never reaches the queue. The
    // 32-bit range test is the same as for dropping a message.
    if (new_body && id <= 0xffffffffLL) {
        const char *queued_dst = !new_dst.empty() ? new_dst.c_str() : nullptr;
        air_send_queue_edit(d->loop, uint32_t(id), queued_dst, new_body, body.size());
    }
    answer_id(d, "outbox_edited", id);
}

// Pairs the word a client writes in 'state' with the value the database is asked for.
struct state_word {
    const char *name;
    outbox_state state;
};

// A state missing from this table cannot be used as a filter: get_outbox would refuse its word as
// unknown.
const state_word kStateWords[] = {
    {.name = "draft", .state = OUTBOX_DRAFT},         {.name = "pending", .state = OUTBOX_PENDING},
    {.name = "airing", .state = OUTBOX_AIRING},       {.name = "sent", .state = OUTBOX_SENT},
    {.name = "failed", .state = OUTBOX_FAILED},       {.name = "deferred", .state = OUTBOX_DEFERRED},
    {.name = "expired", .state = OUTBOX_EXPIRED},     {.name = "deposited", .state = OUTBOX_DEPOSITED},
    {.name = "transferred", .state = OUTBOX_TRANSFERRED}, {.name = "held", .state = OUTBOX_HELD},
};

void cmd_get_outbox(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!command_store(d)) return;
    const std::string *filter = command_arg_string(req, "state");
    // -1 asks for rows in every state. After a filter was given it means that no word matched,
    // which relies on no outbox_state being negative.
    int32_t state = -1;
    if (filter) {
        for (const state_word &w : kStateWords)
            if (*filter == w.name) state = w.state;
        if (state < 0) {
            command_send_error(d, "get_outbox: 'state' must be one of draft / pending / airing / sent / failed");
            return;
        }
    }
    int64_t limit = command_arg_int(req, "limit", kListDefault);
    // Zero and negative limits fall back to the default, larger ones are cut: -5 gives 100, 900
    // gives 500. This must come before the vector is sized from the value.
    if (limit <= 0) limit = kListDefault;
    if (limit > kListMax) limit = kListMax;
    const bool with_body = command_arg_bool(req, "include_body", false);
    std::vector<outbox_item> rows(static_cast<size_t>(limit));
    const int n = station_manager_outbox_list(d->store, state, int(limit), a, rows.data(), int(rows.size()));
    if (n < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    // The account is worked out once for the whole list; what the caller may see is then decided
    // for each row from its author.
    const std::string caller = command_caller_account(d, req);
    ReplyArray list;
    for (int i = 0; i < n; i++) {
        const outbox_item &row = rows[size_t(i)];
        const std::string obj = outbox_row_object(row, with_body, row_owner_view(req, caller, row.author));
        list.element(obj.empty() ? nullptr : obj.c_str());
    }
    ReplyObject r;
    r.str("type", "outbox").num("count", n).flag("include_body", with_body);
    if (filter) r.str("state_filter", filter->c_str());
    r.raw("outbox", list.text());
    command_send_response(d, r.text());
}

void cmd_get_outbox_item(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!command_store(d)) return;
    const int64_t id = row_id(d, req, "get_outbox_item");
    if (!id) return;
    outbox_item row{};
    // Three outcomes: negative is a database error, 0 means no such row, anything else is a row.
    // The "not_found" code lets a client tell a deleted message from a failing station.
    const int found = station_manager_outbox_get(d->store, id, a, &row);
    if (found < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    if (found == 0) {
        command_send_error_code(d, nullptr, "not_found", "outbox row not found");
        return;
    }
    // The body is always requested here, unlike in the list, but the view for this caller is still
    // applied.
    const std::string obj = outbox_row_object(row, true, row_owner_view(req, command_caller_account(d, req), row.author));
    ReplyObject r;
    r.str("type", "outbox_item").raw("item", obj.empty() ? nullptr : obj.c_str());
    command_send_response(d, r.text());
}

// Shared by the four commands that take nothing but a row id.
const command_param kIdParam[] = {
    {.name = "id", .type = "int", .description = "outbox.id (tx_id)", .required = true},
};

// Neither 'message' nor 'body_b64' is marked required, because one of them is enough;
// cmd_save_draft enforces that itself.
const command_param kDraftParams[] = {
    {.name = "dst",
     .type = "string",
     .description = "Destination callsign; empty/missing = " CALLSIGN_BROADCAST " broadcast"},
    {.name = "message", .type = "string", .description = "UTF-8 message body (or use body_b64 for binary)"},
    {.name = "body_b64", .type = "string", .description = "Base64-encoded body (for arbitrary bytes)"},
    {.name = "cap_rate",
     .type = "int",
     .description = "FecCodeRate ceiling (default 0 = rate 1/2)",
     .default_value = "0"},
    {.name = "client_msg_id",
     .type = "string",
     .description = "Opaque client correlator echoed back on events"},
};

// Only 'id' is required. That at least one of the others is present is checked in cmd_edit_outbox,
// since the table cannot express it.
const command_param kEditParams[] = {
    {.name = "id", .type = "int", .description = "outbox.id (tx_id)", .required = true},
    {.name = "dst", .type = "string", .description = "New destination"},
    {.name = "message", .type = "string", .description = "New UTF-8 body"},
    {.name = "body_b64", .type = "string", .description = "New base64 body"},
};

const command_param kListParams[] = {
    {.name = "state",
     .type = "string",
     .description = "Filter by state: draft / pending / airing / sent / failed"},
    {.name = "limit",
     .type = "int",
     .description = "Max rows (default 100, max 500)",
     .default_value = "100"},
    {.name = "include_body",
     .type = "bool",
     .description = "Include base64-encoded bodies in the response",
     .default_value = "false"},
};

// Works on true arrays only; given a pointer it would divide the pointer's size and yield a wrong
// count. For kDraftParams it gives 5.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Each descriptor is registered by address, so the table has static storage and stays valid after
// cmd_outbox_register returns.
const command_descriptor kOutboxCommands[] = {
    {.name = "save_draft",
     .help = "Save a message as DRAFT in the outbox without sending. promote_draft moves it to PENDING; "
             "edit_outbox / delete_outbox work on it.",
     .category = "outbox",
     .handler = cmd_save_draft,
     .params = kDraftParams,
     .param_count = COUNT(kDraftParams)},
    {.name = "promote_draft",
     .help = "Move a DRAFT into PENDING and queue it for the next drain",
     .category = "outbox",
     .handler = cmd_promote_draft,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
    {.name = "demote_to_draft",
     .help = "Pull a PENDING send back to DRAFT (removes from the runtime queue)",
     .category = "outbox",
     .handler = cmd_demote_to_draft,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
    {.name = "delete_outbox",
     .help = "Delete an outbox row in any state except AIRING (abort an airing row first). A deleted message "
             "is not retried or asked for again.",
     .category = "outbox",
     .handler = cmd_delete_outbox,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
    {.name = "edit_outbox",
     .help = "Edit a DRAFT or PENDING outbox row's body and/or dst",
     .category = "outbox",
     .handler = cmd_edit_outbox,
     .params = kEditParams,
     .param_count = COUNT(kEditParams)},
    {.name = "get_outbox",
     .help = "List outbox rows newest-first, optionally filtered by state. Bodies off by default; use "
             "include_body=true on a small page or get_outbox_item for one row.",
     .category = "outbox",
     .handler = cmd_get_outbox,
     .params = kListParams,
     .param_count = COUNT(kListParams)},
    {.name = "get_outbox_item",
     .help = "Fetch one outbox row by id, body included",
     .category = "outbox",
     .handler = cmd_get_outbox_item,
     .params = kIdParam,
     .param_count = COUNT(kIdParam)},
};

}  // namespace

int cmd_outbox_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kOutboxCommands) rc = command_registry_add(r, &desc);
    return rc;
}
