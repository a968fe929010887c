/*
 * Lets clients list, read, refresh, add, edit, delete, restore and reset the definitions of
 * internet sources held in the station store. Handlers check their parameters with the small
 * helpers at the top, which answer the error themselves, so that the handler only has to return.
 * Secrets take their own path: header values are sealed under the source's id before they are
 * stored and opened only for the listing, while an API key is stored by a separate call once the
 * row exists. Refreshing fetches nothing itself but queues a one-off query for the internet
 * worker.
 */
#include "daemon/core/cmd_inet_sources.h"

#include <strings.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad.h"
#include "daemon/inet/inet_query.h"
#include "daemon/inet/inet_source.h"
#include "daemon/inet/msc_client.h"
#include "daemon/stationdb/inet_queries.h"


namespace {

// A non-empty string member, else null after answering "<command>: '<name>' required".
const std::string *required_text(zevrad_daemon *d, const command_request *req, const char *command,
                                 const char *name) {
    const std::string *v = command_arg_string(req, name);
    // An empty text counts as missing. The pointer refers to a string this function does not own,
    // so callers use it only while they handle the request.
    if (v && !v->empty()) return v;
    command_send_error(d, cmd_format("%s: '%s' required", command, name).c_str());
    return nullptr;
}

// A raw JSON parameter held for a call taking a text (null when absent).
struct JsonArg {
    // Holds its own copy of the JSON text. The pointer from c_str() is good only while this object
    // lives, which is why handlers keep these as local variables until the store call has
    // returned.
    std::string text;
    bool given = false;
    JsonArg(const command_request *req, const char *name) { given = cmd_raw_json_arg(req, name, &text); }
    // Null says "not sent", so that an edit can leave the field alone; a value that was sent is
    // never turned into null.
    const char *c_str() const { return given ? text.c_str() : nullptr; }
};

// Whether text is one whole JSON object.
bool object_text(const std::string &text) {
    json_walk w;
    const char *end = text.c_str() + text.size();
    // Both tests are needed. The first refuses anything after the value, as in {"a":1} x, and
    // nesting beyond JSON_DEPTH_MAX; the second refuses whole values of another kind, such as [1].
    return json_text_whole(text.c_str(), end, JSON_DEPTH_MAX) && json_object_open(&w, text.c_str(), end);
}

void answer_source(zevrad_daemon *d, const char *type, const char *source_id) {
    ReplyObject r;
    r.str("type", type).str("source_id", source_id);
    command_send_response(d, r.text());
}

// The names of a headers object, without their values ("[]" when it holds none or is not an object).
std::string header_names(const std::string &headers_json) {
    // The array is built here and returned as a std::string copy, because the text belongs to
    // names, which is gone after the return. A header object with Accept and Authorization gives
    // those two names and none of their values.
    ReplyArray names;
    json_walk w;
    json_value key, value;
    if (json_object_open(&w, headers_json.c_str(), headers_json.c_str() + headers_json.size()))
        while (json_object_next(&w, &key, &value)) names.string(json_string_text(key).c_str());
    const char *text = names.text();
    // The array may have no text at all when no name was added; the caller inserts the result as
    // raw JSON, so it must still be given a valid value.
    return text ? text : "[]";
}

// A header value may be a credential, as the api_key is: operators see only the names.
void source_object(ReplyObject &o, const inet_source_row &s, bool with_header_values) {
    // Opened with the same id it was sealed with in sealed_headers. Code that changes a source's
    // id would have to seal the headers anew.
    const std::string headers = inet_source_headers_open(s.id.c_str(), s.headers_json);
    o.str("id", s.id.c_str())
        .str("name", s.name.c_str())
        .str("output_kind", s.output_kind.c_str())
        .str("url_template", s.url_template.c_str())
        .str("http_method", s.http_method.c_str());
    // A caller gets one of two keys, never both: headers_json as a text with the values, or
    // header_names as a real JSON array. Clients can tell from the key which view they were given.
    if (with_header_values)
        o.str("headers_json", headers.c_str());
    else
        o.raw("header_names", header_names(headers).c_str());
    // The key itself is not written for any role; has_api_key only tells whether there is one.
    o.str("params_json", s.params_json.c_str())
        .str("extractor_json", s.extractor_json.c_str())
        .num("refresh_s", s.refresh_s)
        .str("origin", s.origin.c_str())
        .flag("enabled", s.enabled)
        .flag("has_api_key", s.has_api_key);
}

void cmd_list_inet_sources(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::vector<inet_source_row> rows = station_inet_sources_list(sm);
    // Roles are ordered, so this covers technicians and every role above them. The command is open
    // to operators, which is why the difference is made here and not in the command table.
    const bool with_header_values = command_caller_role(req) >= ROLE_TECHNICIAN;
    ReplyObject r;
    r.str("type", "sources_list")
        .objects("sources", rows.data(), static_cast<int>(rows.size()),
                 [with_header_values](ReplyObject &o, const inet_source_row &s) {
                     source_object(o, s, with_header_values);
                 });
    command_send_response(d, r.text());
}

// Writes one cached result. Fields without a value are sent as null and not left out, so clients
// find the same keys in every cell.
void cell_object(ReplyObject &o, const inet_cell_row &c) {
    o.str("source_id", c.source_id.c_str())
        .str("params_hash", c.params_hash.c_str())
        .str("params_json", c.params_json.c_str())
        .num("fetched_ms", c.fetched_ms);
    if (c.has_etag)
        o.str("etag", c.etag.c_str());
    else
        o.null("etag");
    o.num("last_status", c.last_status);
    // The stored payload is JSON the station wrote itself from the extractor's fields.
    if (!c.payload_json.empty())
        o.raw("payload", c.payload_json.c_str());
    else
        o.null("payload");
    if (c.has_error)
        o.str("last_error", c.last_error.c_str());
    else
        o.null("last_error");
}

void cmd_get_inet_source_data(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *id = required_text(d, req, "get_inet_source_data", "source_id");
    if (!id) return;
    const JsonArg params(req, "params_json");
    // Sent, it names one cell by its params object; anything else ("", "-1", a number) is refused
    // rather than read as "every cell" or as a cell nobody could have.
    const bool sent = command_request_member(req, "params_json").kind != JSON_KIND_ABSENT;
    if (sent && !(params.given && object_text(params.text))) {
        command_send_error(d, "get_inet_source_data: 'params_json' must be a JSON object such as "
                              "{\"station_id\":\"KPHX\"}, or left out for every cell");
        return;
    }
    // After the check above a null can only mean that the parameter was left out, which asks for
    // every cell of the source. With {"station_id":"KPHX"} the call is limited to the cell for
    // those parameters. Whether the source exists is not tested here.
    const std::vector<inet_cell_row> cells = station_inet_cells_of(sm, id->c_str(), params.c_str());
    ReplyObject r;
    r.str("type", "source_data")
        .str("source_id", id->c_str())
        .objects("cells", cells.data(), static_cast<int>(cells.size()), cell_object);
    command_send_response(d, r.text());
}

// A manual refresh is an ordinary query of mode "one_off", so it shows up under an id like other
// queries. The reply carries that id and comes before the data does.
void cmd_refresh_inet_source(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    inet_worker *w = zevrad_get_inet_worker(d);
    if (!w) {
        command_send_error(d, CMD_INET_OFF);
        return;
    }
    const std::string *id = required_text(d, req, "refresh_inet_source", "source_id");
    if (!id) return;
    const JsonArg params(req, "params_json");
    int64_t query_id = 0;
    char err[256] = "";
    // Here the query function gets an empty text for parameters left out, where the store calls in
    // this code get null.
    if (inet_query_add(sm, w, id->c_str(), params.given ? params.text.c_str() : "", "one_off", "manual refresh",
                       "operator", 0, 0, &query_id, err, sizeof err) != 0) {
        command_send_error(d, err[0] ? err : "refresh failed");
        return;
    }
    ReplyObject r;
    r.str("type", "refresh_queued").str("source_id", id->c_str()).num("query_id", query_id);
    // The parameters are echoed only if the client sent some, so a reply without them means the
    // source's own defaults apply.
    if (params.given && !params.text.empty()) r.str("params_json", params.text.c_str());
    command_send_response(d, r.text());
}

// Seals the given key into the source's row; false (answered) when it cannot be stored.
bool store_api_key(zevrad_daemon *d, station_manager *sm, const char *source_id, const char *key) {
    // A null key removes the stored one; cmd_set_inet_source relies on that when a source moves to
    // another host.
    if (inet_source_api_key_set(sm, source_id, key)) return true;
    command_send_error(d, "The station could not save that.");
    return false;
}

// The map packs' list may also be a file on the station ("file:///srv/packs/manifest.json", as the
// map pack converter writes it): an absolute path without "..", read by the map pack commands only.
bool local_pack_list(const std::string &source_id, const std::string &url) {
    const std::string scheme = "file:///";
    return source_id == "zevra_mappacks" && url.compare(0, scheme.size(), scheme) == 0 &&
           url.find("/../") == std::string::npos && url.size() > scheme.size() + 5 &&
           url.compare(url.size() - 5, 5, ".json") == 0;
}

// A source is fetched over https only (http to this computer for a local server), as the mail
// server is; false after answering "<command>: ...".
bool address_acceptable(zevrad_daemon *d, const char *command, const std::string &url,
                        const std::string &source_id) {
    // The file form is tried only after the ordinary rule has refused the address, and the error
    // text names just the ordinary forms.
    if (msc_url_acceptable(url.c_str()) || local_pack_list(source_id, url)) return true;
    command_send_error(d, cmd_format("%s: the address must start with https:// (or http:// to this computer) and "
                                     "carry no user name or password.",
                                     command)
                              .c_str());
    return false;
}

// The header object as it is stored (sealed); false after answering when it is too long or
// cannot be sealed.
bool sealed_headers(zevrad_daemon *d, const char *command, const char *source_id, const JsonArg &headers,
                    std::string *sealed) {
    // With no headers sent this succeeds and leaves *sealed untouched, so callers must test
    // headers.given before they use the sealed text.
    if (!headers.given) return true;
    // The limit applies to the text as the client sent it, before sealing; a text of exactly
    // INET_SOURCE_HEADERS_MAX bytes is accepted.
    if (headers.text.size() > INET_SOURCE_HEADERS_MAX) {
        command_send_error(d, cmd_format("%s: 'headers_json' is longer than %d bytes", command,
                                         static_cast<int>(INET_SOURCE_HEADERS_MAX))
                                  .c_str());
        return false;
    }
    // The id goes into the sealing, so the headers have to be opened under the same id again, as
    // source_object does.
    if (inet_source_headers_seal(source_id, headers.text, sealed)) return true;
    command_send_error(d, "The station could not save that.");
    return false;
}

void cmd_add_inet_source(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // The order is fixed by the code below, which uses text[0] as the id, text[1] as the name,
    // text[2] as the kind, text[3] as the address and text[4] as the extractor. A new entry
    // belongs at the end, and kAddParams should mark the same names as required.
    static const char *const kRequired[] = {"source_id", "name", "output_kind", "url_template", "extractor_json"};
    std::string text[std::size(kRequired)];
    for (size_t i = 0; i < std::size(kRequired); i++) {
        // One reader serves all five, although the extractor is an object and the others are plain
        // texts. The first one missing or empty is named in the error, and the rest are not looked
        // at.
        if (!cmd_raw_json_arg(req, kRequired[i], &text[i]) || text[i].empty()) {
            command_send_error(d, cmd_format("add_inet_source: '%s' required", kRequired[i]).c_str());
            return;
        }
    }
    if (!address_acceptable(d, "add_inet_source", text[3], "")) return;
    const JsonArg headers(req, "headers_json"), params(req, "params_json");
    std::string sealed;
    // Address and headers are dealt with before the insert, so a request refused for either of
    // them leaves no row behind.
    if (!sealed_headers(d, "add_inet_source", text[0].c_str(), headers, &sealed)) return;
    const std::string *key = command_arg_string(req, "api_key");
    int64_t refresh = command_arg_int(req, "refresh_s", 600);
    // Zero and negative values fall back to the default: 30 stays 30, while 0 and -5 become 600.
    if (refresh <= 0) refresh = 600;
    // The row only borrows pointers into text, sealed and params, all of which are locals that
    // outlive the insert.
    const inet_source_new row = {.id = text[0].c_str(),
                                 .name = text[1].c_str(),
                                 .output_kind = text[2].c_str(),
                                 .url_template = text[3].c_str(),
                                 .extractor_json = text[4].c_str(),
                                 .headers_json = headers.given ? sealed.c_str() : nullptr,
                                 .params_json = params.c_str(),
                                 .refresh_s = refresh,
                                 .now_ms = platform_wall_ms()};
    if (!station_inet_source_insert(sm, row)) {
        command_send_error(d, "add_inet_source: insert failed (duplicate id?)");
        return;
    }
    // The key is sealed into the source's row, so the row has to be inserted first. An empty key
    // is treated as none.
    if (key && !key->empty() && !store_api_key(d, sm, row.id, key->c_str())) return;
    const log_kv kv[] = {log_kv_str("source_id", row.id), log_kv_str("kind", row.output_kind)};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_source_added", kv, std::size(kv));
    answer_source(d, "source_added", row.id);
}

bool same_host(const std::string &a, const std::string &b) {
    char ha[256], hb[256];
    zevra_url_host(a.c_str(), ha, sizeof ha);
    zevra_url_host(b.c_str(), hb, sizeof hb);
    // Host names do not depend on letter case, so Api.Example and api.example count as the same
    // server. Only the hosts are compared: a new path or query on the same server makes no
    // difference.
    return strcasecmp(ha, hb) == 0;
}

void cmd_set_inet_source(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *id = required_text(d, req, "set_inet_source", "source_id");
    if (!id) return;
    std::string origin, old_url;
    // Must run before the update. Afterwards the row holds the new address, and an edited bundled
    // row has become local, so neither the host comparison nor the bundled flag could be worked
    // out any more.
    if (!station_inet_source_origin(sm, id->c_str(), &origin, &old_url)) {
        command_send_error(d, "set_inet_source: unknown source_id");
        return;
    }
    const bool bundled = origin == "bundled";
    const JsonArg name(req, "name"), url(req, "url_template"), headers(req, "headers_json"),
        params(req, "params_json"), extractor(req, "extractor_json");
    // The stored id is passed along because the map pack source may also point to a file on the
    // station.
    if (url.given && !address_acceptable(d, "set_inet_source", url.text, *id)) return;
    std::string sealed;
    if (!sealed_headers(d, "set_inet_source", id->c_str(), headers, &sealed)) return;
    const std::string *key = command_arg_string(req, "api_key");
    // Only fields that were sent are to change. Texts use null for "not sent"; the two numbers use
    // -1, since 0 is a real value for both: enabled 0 disables the source.
    const inet_source_edit edit = {.id = id->c_str(),
                                   .name = name.c_str(),
                                   .url_template = url.c_str(),
                                   .headers_json = headers.given ? sealed.c_str() : nullptr,
                                   .params_json = params.c_str(),
                                   .extractor_json = extractor.c_str(),
                                   .refresh_s = command_arg_int(req, "refresh_s", -1),
                                   .enabled = command_arg_int(req, "enabled", -1),
                                   .now_ms = platform_wall_ms()};
    if (!station_inet_source_update(sm, edit)) {
        command_send_error(d, "The station could not save that.");
        return;
    }
    // A key goes only to the server it was given for: moving the address to another host without
    // a new key forgets the old one.
    if (key) {
        if (!store_api_key(d, sm, id->c_str(), key->c_str())) return;
    } else if (url.given && !same_host(old_url, url.text)) {
        if (!store_api_key(d, sm, id->c_str(), nullptr)) return;
        const log_kv kv[] = {log_kv_str("source_id", id->c_str())};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_source_api_key_cleared", kv, std::size(kv));
    }
    // The log and the reply give the same fact under different names: the row was bundled before
    // this edit and now counts as the operator's own.
    const log_kv kv[] = {log_kv_str("source_id", id->c_str()), log_kv_bool("origin_promoted", bundled)};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_source_updated", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "source_updated").str("source_id", id->c_str()).flag("origin_flipped_to_local", bundled);
    command_send_response(d, r.text());
}

void cmd_delete_inet_source(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *id = required_text(d, req, "delete_inet_source", "source_id");
    if (!id) return;
    // The store's false is reported as "not found". Bundled rows get no special treatment and are
    // deleted like the others.
    if (!station_inet_source_delete(sm, id->c_str())) {
        command_send_error(d, "delete_inet_source: not found");
        return;
    }
    const log_kv kv[] = {log_kv_str("source_id", id->c_str())};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_source_deleted", kv, std::size(kv));
    answer_source(d, "source_deleted", id->c_str());
}

void cmd_restore_missing_inet_sources(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::string err;
    const int added = station_inet_sources_restore(sm, &err);
    // Only a negative count is an error. Zero is a normal answer and means that no bundled source
    // was missing.
    if (added < 0) {
        command_send_error(d, cmd_format("restore_missing_inet_sources: %s", err.c_str()).c_str());
        return;
    }
    const log_kv kv[] = {log_kv_i64("added", added)};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_sources_restored", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "inet_sources_restored").num("added", added);
    command_send_response(d, r.text());
}

// Acts at once, with no question back and no parameter to confirm it; asking the operator first is
// left to the client, as the command's help says.
void cmd_factory_reset_inet_sources(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::string err;
    const int rows = station_inet_sources_factory_reset(sm, &err);
    if (rows < 0) {
        command_send_error(d, cmd_format("factory_reset_inet_sources: %s", err.c_str()).c_str());
        return;
    }
    const log_kv kv[] = {log_kv_i64("rows", rows)};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_sources_factory_reset", kv, std::size(kv));
    ReplyObject r;
    // The same count is called "rows" in the log and "row_count" in the reply.
    r.str("type", "inet_sources_factory_reset").num("row_count", rows);
    command_send_response(d, r.text());
}

// For arrays only, because the element count comes from the array's full size, which a pointer
// does not carry.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// params_json is optional here, and leaving it out widens the answer to every cell; in
// kRefreshParams leaving it out selects the source's defaults instead.
const command_param kDataParams[] = {
    {.name = "source_id", .type = "string", .description = "source_def.id (e.g. 'nws_obs')", .required = true},
    {.name = "params_json",
     .type = "object",
     .description = "Optional canonical params (e.g. {\"station_id\":\"KPHX\"}). Omit to return every cached cell "
                    "for this source."},
};

const command_param kRefreshParams[] = {
    {.name = "source_id", .type = "string", .description = "source_def.id", .required = true},
    {.name = "params_json",
     .type = "object",
     .description = "Optional params object; defaults to the source_def's defaults."},
};

// The 600 given for refresh_s is also written twice in cmd_add_inet_source, as the fallback for a
// missing value and for one not above zero.
const command_param kAddParams[] = {
    {.name = "source_id",
     .type = "string",
     .description = "Unique identifier (e.g. 'my_local_aprs')",
     .required = true},
    {.name = "name", .type = "string", .description = "Display name", .required = true},
    {.name = "output_kind",
     .type = "string",
     .description = "Wire shape category (e.g. 'weather_obs')",
     .required = true},
    {.name = "url_template", .type = "string", .description = "URL with {param} placeholders", .required = true},
    {.name = "extractor_json", .type = "object", .description = "JSON extractor spec", .required = true},
    {.name = "headers_json", .type = "object", .description = "JSON object of HTTP headers"},
    {.name = "params_json", .type = "object", .description = "JSON object of default params"},
    {.name = "api_key", .type = "string", .description = "Stored locally"},
    {.name = "refresh_s", .type = "int", .description = "Default 600 (10 min)", .default_value = "600"},
};

// Only source_id is required, because a field left out means "do not change". For the same reason
// refresh_s and enabled carry no default_value: a default would look like a change the client
// asked for.
const command_param kSetParams[] = {
    {.name = "source_id", .type = "string", .description = "source_def.id to update", .required = true},
    {.name = "name", .type = "string", .description = "Display name"},
    {.name = "url_template", .type = "string", .description = "URL with {param} placeholders"},
    {.name = "headers_json", .type = "object", .description = "JSON object of HTTP headers"},
    {.name = "params_json", .type = "object", .description = "JSON object of default params for substitution"},
    {.name = "extractor_json",
     .type = "object",
     .description = "JSON extractor spec ({type:'jsonpath',fields:{...}})"},
    {.name = "api_key", .type = "string", .description = "Stored locally, never echoed over the wire"},
    {.name = "refresh_s", .type = "int", .description = "Refresh cadence in seconds (>= 0)"},
    {.name = "enabled", .type = "int", .description = "0 = disabled, 1 = enabled"},
};

const command_param kDeleteParams[] = {
    {.name = "source_id",
     .type = "string",
     .description = "source_def.id (any origin -- bundled rows can also be deleted)",
     .required = true},
};

// Two rows, the listing and the reading of cached data, name ROLE_OPERATOR; the others take the
// descriptor's default role. Designators must keep the declaration order of the members, and the
// two commands without parameters simply leave params and param_count out.
const command_descriptor kSourceCommands[] = {
    {.name = "list_inet_sources",
     .help = "Enumerate every internet-source definition (catalog view).",
     .category = "inet_sources",
     .handler = cmd_list_inet_sources,
     .role = ROLE_OPERATOR},
    {.name = "get_inet_source_data",
     .help = "Read the cached payload + metadata for one (source, params) cell, or every cell if params_json is "
             "omitted.",
     .category = "inet_sources",
     .handler = cmd_get_inet_source_data,
     .params = kDataParams,
     .param_count = COUNT(kDataParams),
     .role = ROLE_OPERATOR},
    {.name = "refresh_inet_source",
     .help = "Queue an asynchronous refresh on the inet_worker. Returns immediately; subscribe to the "
             "'source_data' stream for the source_refreshed event with the new payload.",
     .category = "inet_sources",
     .handler = cmd_refresh_inet_source,
     .params = kRefreshParams,
     .param_count = COUNT(kRefreshParams)},
    {.name = "set_inet_source",
     .help = "Edit fields on an existing source. Omitted fields are left untouched. If the row was bundled, origin "
             "auto-flips to 'local' so a future re-seed won't clobber the edit.",
     .category = "inet_sources",
     .handler = cmd_set_inet_source,
     .params = kSetParams,
     .param_count = COUNT(kSetParams)},
    {.name = "add_inet_source",
     .help = "Define a new operator-owned internet source. origin='local'.",
     .category = "inet_sources",
     .handler = cmd_add_inet_source,
     .params = kAddParams,
     .param_count = COUNT(kAddParams)},
    {.name = "delete_inet_source",
     .help = "Delete an internet source + all its cached data cells. Works on any row including bundled; use "
             "restore_missing_inet_sources to bring a deleted bundled row back, or factory_reset_inet_sources to "
             "wipe + reseed.",
     .category = "inet_sources",
     .handler = cmd_delete_inet_source,
     .params = kDeleteParams,
     .param_count = COUNT(kDeleteParams)},
    {.name = "restore_missing_inet_sources",
     .help = "Re-add any bundled internet sources the operator has deleted. Idempotent (INSERT OR IGNORE) -- never "
             "overwrites operator-edited rows or operator-added rows. Use this when a bundled source was removed by "
             "accident.",
     .category = "inet_sources",
     .handler = cmd_restore_missing_inet_sources},
    {.name = "factory_reset_inet_sources",
     .help = "DESTRUCTIVE: wipe every source_def + cached cell, then re-seed bundled defaults. Operator-added rows "
             "and any edits to bundled rows are LOST. The client should confirm with the operator before sending "
             "this.",
     .category = "inet_sources",
     .handler = cmd_factory_reset_inet_sources},
};

}  // namespace

int cmd_inet_sources_register(command_registry *r) {
    int rc = -1;
    // The reference matters: it hands over the address of the lasting table row, where a copy
    // would be gone after each round.
    for (const auto &desc : kSourceCommands) rc = command_registry_add(r, &desc);
    return rc;
}
