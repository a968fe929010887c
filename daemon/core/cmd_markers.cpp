/*
 * Keeps, lists and removes numeric markers per account in the station's store. The handlers share
 * one path: get the store, check the key or scope, find the caller's account, call the store, then
 * answer. Set and clear also tell the account's other sessions, but only when something really
 * changed, and they send that event before their own reply. The handlers keep no state between
 * calls. The command table at the end ties each handler to its name, parameters and role.
 */
#include "daemon/core/cmd_markers.h"

#include <string>
#include <vector>

#include "daemon/control/cmd_format.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// One code for a refused key or scope in all three commands, so a client can tell bad input from a
// failure of the store.
constexpr const char *kBadKey = "bad_marker_key";

// An event on "markers" for the other sessions of the same account.
void publish_to_account(zevrad_daemon *d, const std::string &account, ReplyObject &event) {
    const char *text = event.text();
    // There may be no server, and the event may have no text. The event is then dropped, and the
    // command still answers as usual.
    udp_server *s = control_plane_server(control_plane_of(d));
    if (s && text) udp_server_publish_account(s, "markers", account.c_str(), text);
}

void cmd_set_marker(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *key = command_arg_string(req, "key");
    if (!key || !marker_key_valid(key->c_str())) {
        command_send_error_code(
            d, nullptr, kBadKey,
            "set_marker: 'key' must be 1 to 96 printable characters, without a quote or a backslash");
        return;
    }
    // Presence is tested apart from the value because the fallback below, 0, is itself a value
    // that can be stored. Without this test a request with no value would set the marker to 0.
    if (!command_arg_find(req, "value")) {
        command_send_error(d, "set_marker: 'value' (a whole number) is required");
        return;
    }
    const int64_t value = command_arg_int(req, "value", 0);
    const std::string account = command_caller_account(d, req);
    const int rc = station_manager_marker_set(sm, account.c_str(), key->c_str(), value);
    // A full account gets its own error code, since the client can act on it by reusing or
    // clearing keys. The failures handled below carry only a message.
    if (rc == MARKER_FULL) {
        command_send_error_code(
            d, nullptr, "markers_full",
            cmd_format("This account already keeps %d markers, the most there can be. Reuse a "
                       "key it already has.",
                       MARKER_MAX_PER_ACCOUNT)
                .c_str());
        return;
    }
    // MARKER_UNCHANGED is a success too: the number was already there. Any other result is a
    // failure.
    if (rc != MARKER_STORED && rc != MARKER_UNCHANGED) {
        command_send_error(d, "The station could not save that marker.");
        return;
    }
    // Setting a key to 41 twice sends one event: the first call answers changed true, the second
    // changed false and publishes nothing.
    const bool changed = rc == MARKER_STORED;
    if (changed) {
        ReplyObject event;
        event.str("stream", "markers").str("type", "marker").str("key", key->c_str()).num("value", value);
        publish_to_account(d, account, event);
    }
    ReplyObject r;
    r.str("type", "marker").str("key", key->c_str()).num("value", value).flag("changed", changed);
    command_send_response(d, r.text());
}

void cmd_get_markers(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *given = command_arg_string(req, "scope");
    // A missing scope becomes "", which selects all of the account's markers. cmd_clear_markers
    // refuses that same empty scope.
    const std::string scope = given ? *given : "";
    if (!marker_scope_valid(scope.c_str())) {
        command_send_error_code(
            d, nullptr, kBadKey,
            "get_markers: 'scope' must be up to 96 printable characters, without a quote or a backslash");
        return;
    }
    // Sized to the most an account can hold, the limit that cmd_set_marker reports as
    // markers_full, so the list needs no paging.
    std::vector<marker_row> rows(MARKER_MAX_PER_ACCOUNT);
    const int n = station_manager_marker_list(sm, command_caller_account(d, req).c_str(), scope.c_str(),
                                              rows.data(), MARKER_MAX_PER_ACCOUNT);
    // Only a negative count is a failure. An account with no match gives 0 and a normal reply.
    if (n < 0) {
        command_send_error(d, "The station could not read its markers.");
        return;
    }
    // Keys are printable and hold no quote or backslash: they stand as member names as they are.
    ReplyObject markers;
    for (int i = 0; i < n; i++) markers.num(rows[size_t(i)].key, rows[size_t(i)].value);
    ReplyObject r;
    r.str("type", "markers").str("scope", scope.c_str()).num("count", n).raw("markers", markers.text());
    command_send_response(d, r.text());
}

void cmd_clear_markers(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *scope = command_arg_string(req, "scope");
    // The empty scope is refused here by its own test, because marker_scope_valid also serves
    // cmd_get_markers, where empty means everything. Let through, it would remove all of the
    // account's markers.
    if (!scope || scope->empty() || !marker_scope_valid(scope->c_str())) {
        command_send_error_code(
            d, nullptr, kBadKey,
            "clear_markers: 'scope' must be 1 to 96 printable characters, without a quote or a backslash");
        return;
    }
    const std::string account = command_caller_account(d, req);
    const int n = station_manager_marker_clear(sm, account.c_str(), scope->c_str());
    if (n < 0) {
        command_send_error(d, "The station could not remove those markers.");
        return;
    }
    // When nothing matched there is no event, but the caller still gets a reply with count 0.
    if (n > 0) {
        ReplyObject event;
        event.str("stream", "markers")
            .str("type", "markers_cleared")
            .str("scope", scope->c_str())
            .num("count", n);
        publish_to_account(d, account, event);
    }
    ReplyObject r;
    r.str("type", "markers_cleared").str("scope", scope->c_str()).num("count", n);
    command_send_response(d, r.text());
}

// Works on a real array only. Given a pointer it would still compile and yield a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// cmd_set_marker tests for both arguments itself, so its messages and this table should change
// together.
const command_param kSetParams[] = {
    {.name = "key",
     .type = "string",
     .description =
         "Opaque name of the marker, 1 to 96 printable characters, no quote or backslash (the station "
         "never reads it), e.g. \"chat:air:0CQCQCQ\"",
     .required = true},
    {.name = "value",
     .type = "int",
     .description =
         "The whole number to keep, usually \"seen up to row id\". Stored exactly: it may go down (mark "
         "as unread)",
     .required = true},
};

// Not marked required: cmd_get_markers reads a missing scope as "".
const command_param kGetParams[] = {
    {.name = "scope",
     .type = "string",
     .description = "Only the markers whose key starts with this (default \"\": all of your account's)"},
};

const command_param kClearParams[] = {
    {.name = "scope",
     .type = "string",
     .description = "Remove the markers whose key starts with this; it may not be empty",
     .required = true},
};

// Registration passes the address of each row, and rows point to the parameter arrays above. All
// of them have static storage, so these pointers hold for the whole run.
const command_descriptor kMarkerCommands[] = {
    {.name = "set_marker",
     .help = "Keep one \"seen up to\" number under an opaque key, for your own operator account (one "
             "station-wide "
             "set when the station has no accounts). At most 1024 keys per account. Other sessions of the "
             "account "
             "hear the change on the \"markers\" stream. Reply: {type:\"marker\", key, value, changed}",
     .category = "session",
     .handler = cmd_set_marker,
     .params = kSetParams,
     .param_count = COUNT(kSetParams),
     .role = ROLE_OPERATOR},
    {.name = "get_markers",
     .help = "Your account's \"seen up to\" markers whose key starts with 'scope'. Reply: {type:\"markers\", "
             "scope, "
             "count, markers:{key:value, ...}}",
     .category = "session",
     .handler = cmd_get_markers,
     .params = kGetParams,
     .param_count = COUNT(kGetParams),
     .role = ROLE_OPERATOR},
    {.name = "clear_markers",
     .help = "Remove your account's markers whose key starts with 'scope' (not empty). Other sessions of the "
             "account hear {type:\"markers_cleared\", scope, count} on the \"markers\" stream. Reply: "
             "{type:\"markers_cleared\", scope, count}",
     .category = "session",
     .handler = cmd_clear_markers,
     .params = kClearParams,
     .param_count = COUNT(kClearParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_markers_register(command_registry *r) {
    int rc = -1;
    // Taken by reference on purpose: with a copy, &desc would point to a loop variable that is
    // gone after each pass.
    for (const auto &desc : kMarkerCommands) rc = command_registry_add(r, &desc);
    return rc;
}
