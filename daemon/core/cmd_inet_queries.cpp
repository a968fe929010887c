/*
 * Turns client requests about data queries into calls on the query functions and turns their
 * results into replies. A handler first gets what it depends on (the store, and for adding and
 * refreshing also the internet worker), then reads its parameters, makes one call, and answers
 * with either an error or a short confirmation carrying the query's id. The on-air request is the
 * exception: it goes straight to the internet proxy without asking for the store or the worker
 * here. No state is kept in this code between requests; the tables at the end tie names,
 * parameters and handlers together.
 */
#include "daemon/core/cmd_inet_queries.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_inet_sources.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad.h"
#include "daemon/inet/inet_query.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/stationdb/inet_queries.h"

namespace {

// A positive "id" (a number or a numeric text), else 0 after answering "<command>: 'id' required".
int64_t query_id(zevrad_daemon *d, const command_request *req, const char *command) {
    const int64_t id = command_arg_int(req, "id", 0);
    // Zero and negative ids are refused just like a missing one, which leaves 0 free to tell the
    // caller that the error has been answered and it only has to return.
    if (id > 0) return id;
    command_send_error(d, cmd_format("%s: 'id' required", command).c_str());
    return 0;
}

// The common confirmation: removing query 7 answers type "query_removed" with id 7. The key is a
// parameter because the on-air request reports its id as "query_id" where the other commands use
// "id".
void answer_id(zevrad_daemon *d, const char *type, const char *key, int64_t id) {
    ReplyObject r;
    r.str("type", type).num(key, id);
    command_send_response(d, r.text());
}

// Writes one row of the list reply; ReplyObject::objects calls it for the rows in turn. The key
// names are what clients read, so renaming one changes the protocol. params_json goes out as a
// text holding JSON, not as a nested object, so a client has to parse it a second time.
void query_object(ReplyObject &o, const inet_query_row &q) {
    o.num("id", q.id)
        .str("source_id", q.source_id.c_str())
        .str("params_json", q.params_json.c_str())
        .str("params_hash", q.params_hash.c_str())
        .str("output_kind", q.output_kind.c_str())
        .str("label", q.label.c_str())
        .str("mode", q.mode.c_str())
        .str("requestor", q.requestor.c_str())
        .num("freshness_max_s", q.freshness_max_s)
        .num("expires_at_ms", q.expires_at_ms)
        .flag("enabled", q.enabled)
        .str("last_source", q.last_source.c_str())
        .num("last_status", q.last_status)
        .num("last_fetched_ms", q.last_fetched_ms)
        .str("last_error", q.last_error.c_str())
        .num("created_ms", q.created_ms)
        .str("transport", q.transport.c_str());
}

void cmd_list_inet_queries(zevrad_daemon *d, const command_request *req, arena *) {
    // Without a store the handler ends here, before any parameter is read; the other handlers that
    // use the store start the same way.
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *kind = command_arg_string(req, "output_kind");
    // A null filter stands for "not sent" and is kept apart from a kind that was sent.
    const std::vector<inet_query_row> rows = station_inet_queries_list(sm, kind ? kind->c_str() : nullptr);
    ReplyObject r;
    r.str("type", "queries_list").objects("queries", rows.data(), static_cast<int>(rows.size()), query_object);
    command_send_response(d, r.text());
}

// A text parameter, or null when absent.
const char *text_or_null(const command_request *req, const char *name) {
    // The pointer returned belongs to the string found in the request, so it is for use during the
    // handler only. A text sent empty comes back as an empty text, not as null, which lets the
    // called function tell the two apart.
    const std::string *v = command_arg_string(req, name);
    return v ? v->c_str() : nullptr;
}

void cmd_add_inet_query(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // The worker is required for every new query, also for one with transport "ota", because this
    // test comes before the transport is looked at.
    inet_worker *w = zevrad_get_inet_worker(d);
    if (!w) {
        command_send_error(d, CMD_INET_OFF);
        return;
    }
    const std::string *source = command_arg_string(req, "source_id");
    if (!source || source->empty()) {
        command_send_error(d, "add_inet_query: 'source_id' required");
        return;
    }
    // Declared outside the call because the call gets a pointer into it; the text has to live
    // until the query has been added.
    std::string params;
    const bool has_params = cmd_raw_json_arg(req, "params_json", &params);
    const std::string *mode = command_arg_string(req, "mode");
    const std::string *requestor = command_arg_string(req, "requestor");
    // The expiry may come as decimal text (to keep its 64 bits through any client) or a number.
    const int64_t expires_ms = command_arg_int(req, "expires_at_ms", 0);
    int64_t id = 0;
    // Starts empty so that a failure which leaves no text can be told from one that does; the
    // fixed message below is then sent instead. The other handlers use their err buffers the same
    // way.
    char err[256] = "";
    // The fallbacks "tracked" and "operator" are also written as default_value in kAddParams, so a
    // change to one belongs in both places. Label and transport are passed as null when they were
    // left out.
    if (inet_query_add_with_session(sm, w, source->c_str(), has_params ? params.c_str() : nullptr,
                                    mode ? mode->c_str() : "tracked", text_or_null(req, "label"),
                                    requestor ? requestor->c_str() : "operator",
                                    static_cast<int>(command_arg_int(req, "freshness_max_s", 0)), expires_ms, 0,
                                    text_or_null(req, "transport"), &id, err, sizeof err) != 0) {
        command_send_error(d, err[0] ? err : "add_inet_query failed");
        return;
    }
    answer_id(d, "query_added", "id", id);
}

// Needs the store but not the internet worker, so a query can be removed while internet access is
// off. The same holds for cmd_set_inet_query.
void cmd_remove_inet_query(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = query_id(d, req, "remove_inet_query");
    if (!id) return;
    char err[256] = "";
    if (inet_query_remove(sm, id, err, sizeof err) != 0) {
        command_send_error(d, err[0] ? err : "remove failed");
        return;
    }
    answer_id(d, "query_removed", "id", id);
}

void cmd_set_inet_query(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const int64_t id = query_id(d, req, "set_inet_query");
    if (!id) return;
    // Zero or less is passed on as 0, the value for "leave the cadence alone": 900 sets 900
    // seconds, while -5 and a missing parameter both become 0. This matches the ">0 to change" in
    // kSetParams.
    const int64_t fresh = command_arg_int(req, "freshness_max_s", 0);
    char err[256] = "";
    // An absent "enabled" becomes -1, because 0 is already taken by "disable". An absent label
    // becomes null.
    if (inet_query_set(sm, id, text_or_null(req, "label"), fresh > 0 ? static_cast<int>(fresh) : 0,
                       static_cast<int>(command_arg_int(req, "enabled", -1)), err, sizeof err) != 0) {
        command_send_error(d, err[0] ? err : "set failed");
        return;
    }
    answer_id(d, "query_updated", "id", id);
}

void cmd_refresh_inet_query(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    inet_worker *w = zevrad_get_inet_worker(d);
    // Tested before the id, so with internet access off the client is told that, even if its id is
    // missing too.
    if (!w) {
        command_send_error(d, CMD_INET_OFF);
        return;
    }
    const int64_t id = query_id(d, req, "refresh_inet_query");
    if (!id) return;
    char err[256] = "";
    if (inet_query_refresh(sm, w, id, err, sizeof err) != 0) {
        command_send_error(d, err[0] ? err : "refresh failed");
        return;
    }
    // Confirms only that the refresh was queued. The fetched data is not part of this reply;
    // clients get it from the streams named in the command's help.
    answer_id(d, "query_refresh_queued", "id", id);
}

// A position member as a decimal text, else as a whole number (0 when absent).
double position_arg(const command_request *req, const char *name) {
    // strtod reads as far as the text looks like a number: "33.45" gives 33.45, and a text that
    // does not begin with a number gives 0. A client that needs decimals must send text, since the
    // other path reads whole numbers.
    if (const std::string *v = command_arg_string(req, name)) return std::strtod(v->c_str(), nullptr);
    return static_cast<double>(command_arg_int(req, name, 0));
}

// The on-air request goes out through the internet proxy as a one-off "ota" query.
void cmd_send_inet_ota_request(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *kind = command_arg_string(req, "output_kind");
    // A kind left out or sent empty counts as weather_obs. The kind is only checked here and is
    // not passed to the proxy, so accepting a second one takes more than widening this test.
    if (kind && !kind->empty() && *kind != "weather_obs") {
        command_send_error(d, "only output_kind=weather_obs supported today");
        return;
    }
    // The mask keeps the value within 16 bits; 0 to 65535 pass unchanged, among them the default
    // of 1800 seconds.
    const int freshness = static_cast<int>(command_arg_int(req, "freshness_max_s", 1800) & 0xFFFF);
    const std::string *label = command_arg_string(req, "label");
    char err[160] = "";
    const int64_t id =
        sendq_inet_proxy_send_request(1, position_arg(req, "lat"), position_arg(req, "lon"), freshness,
                                      label ? label->c_str() : nullptr, err, sizeof err);
    // Only a negative result means failure, unlike the other calls here, which return 0 for
    // success and hand the id back through a pointer.
    if (id < 0) {
        command_send_error(d, err[0] ? err : "send_inet_ota_request failed");
        return;
    }
    answer_id(d, "ota_request_sent", "query_id", id);
}

// Works on true arrays only; given a pointer, it would divide the wrong size.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Shared by both tables that take an id. Clients that hold numbers as doubles are exact only up to
// 9007199254740992 (2 to the power 53), so a larger id survives only as text; digits_text marks
// the parameters that may come that way.
const char kIdHelp[] = "Query id (JSON number, or a numeric string for int64 safety -- both validate)";

const command_param kListParams[] = {
    {.name = "output_kind", .type = "string", .description = "Optional filter (e.g. 'weather_obs')"},
};

const command_param kAddParams[] = {
    {.name = "source_id", .type = "string", .description = "source_def.id (e.g. 'nws_obs')", .required = true},
    {.name = "params_json", .type = "object", .description = "Params object (e.g. {\"station_id\":\"KPHX\"})"},
    {.name = "mode",
     .type = "string",
     .description = "one_off | tracked | peer_served (default: tracked)",
     .default_value = "tracked"},
    {.name = "label", .type = "string", .description = "Operator-supplied display name"},
    {.name = "requestor",
     .type = "string",
     .description = "'operator' | callsign | 'ui_context' (default: operator)",
     .default_value = "operator"},
    {.name = "freshness_max_s", .type = "int", .description = "Refresh cadence override (0 = use source default)"},
    {.name = "expires_at_ms",
     .type = "int",
     .description = "Hard deadline for one_off / peer_served (epoch ms; passed as string to preserve int64 range)",
     .digits_text = true},
    {.name = "transport",
     .type = "string",
     .description = "'inet' (HTTP, default) or 'ota' (broadcast INET_REQ, wait for a peer reply). Tracked OTA "
                    "queries re-transmit each refresh tick.",
     .default_value = "inet"},
};

// Used by both remove_inet_query and refresh_inet_query; a parameter added for one of them would
// be offered by the other as well.
const command_param kIdParams[] = {
    {.name = "id", .type = "int", .description = kIdHelp, .required = true, .digits_text = true},
};

const command_param kSetParams[] = {
    {.name = "id", .type = "int", .description = kIdHelp, .required = true, .digits_text = true},
    {.name = "label", .type = "string", .description = "New display name"},
    {.name = "freshness_max_s", .type = "int", .description = "New refresh cadence (>0 to change)"},
    {.name = "enabled", .type = "int", .description = "0 to disable / 1 to enable"},
};

// Latitude and longitude are declared as text, though position_arg also takes whole numbers.
const command_param kOtaParams[] = {
    {.name = "output_kind",
     .type = "string",
     .description = "Data kind (default 'weather_obs').",
     .default_value = "weather_obs"},
    {.name = "lat", .type = "string", .description = "Decimal latitude (passed as string for precision).", .required = true},
    {.name = "lon", .type = "string", .description = "Decimal longitude.", .required = true},
    {.name = "freshness_max_s",
     .type = "int",
     .description = "Hint to the responder; default 1800 (30 min).",
     .default_value = "1800"},
    {.name = "label", .type = "string", .description = "Display label for the resulting Tracked Data row."},
};

// Designated initializers must follow the order in which the members are declared, and members
// left out take their defaults. No row here names a role, so all of these commands run under the
// descriptor's default one.
const command_descriptor kQueryCommands[] = {
    {.name = "list_inet_queries",
     .help = "Enumerate operator-meaningful data queries (one_off / tracked / peer_served). Filter by output_kind "
             "to scope to one data type.",
     .category = "inet_queries",
     .handler = cmd_list_inet_queries,
     .params = kListParams,
     .param_count = COUNT(kListParams)},
    {.name = "add_inet_query",
     .help = "Create a new data query. transport='inet' (default) fetches via HTTP; transport='ota' broadcasts an "
             "INET_REQ and waits for a neighbor with internet to reply. Tracked queries self-refresh at "
             "freshness_max_s.",
     .category = "inet_queries",
     .handler = cmd_add_inet_query,
     .params = kAddParams,
     .param_count = COUNT(kAddParams)},
    {.name = "remove_inet_query",
     .help = "Delete a query by id. The cache cell it referenced is kept warm (stale-but-useful) until the next "
             "cache sweep evicts unreferenced stale cells.",
     .category = "inet_queries",
     .handler = cmd_remove_inet_query,
     .params = kIdParams,
     .param_count = COUNT(kIdParams)},
    {.name = "set_inet_query",
     .help = "Mutate a query's label / cadence / enabled state. Disabling stops re-arming for tracked queries; the "
             "row stays so the operator can re-enable later.",
     .category = "inet_queries",
     .handler = cmd_set_inet_query,
     .params = kSetParams,
     .param_count = COUNT(kSetParams)},
    {.name = "refresh_inet_query",
     .help = "Force an immediate one-shot fetch for the query. Does NOT affect the tracked re-arm chain. Result "
             "lands on the 'source_data' stream (cache cell update) plus the 'inet_queries' stream (query state "
             "update).",
     .category = "inet_queries",
     .handler = cmd_refresh_inet_query,
     .params = kIdParams,
     .param_count = COUNT(kIdParams)},
    {.name = "send_inet_ota_request",
     .help = "Transmit an INET_REQ chain OTA asking any neighbor with internet to fetch this data. The "
             "corresponding inet_query is created with mode=peer_served + ota_session; the eventual INET_RESP "
             "updates it.",
     .category = "inet_queries",
     .handler = cmd_send_inet_ota_request,
     .params = kOtaParams,
     .param_count = COUNT(kOtaParams)},
};

}  // namespace

int cmd_inet_queries_register(command_registry *r) {
    int rc = -1;
    // Each row is registered by its address in the static table; a loop variable taken by value
    // would hand over the address of a temporary copy.
    for (const auto &desc : kQueryCommands) rc = command_registry_add(r, &desc);
    return rc;
}
