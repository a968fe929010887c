/*
 * Offers the project server's applet packages as three commands by describing one catalog to the
 * package engine. The constant kind carries the names, limits and checks and points to the mutable
 * state kept here; the handlers just pass it on with the request. A client lists, fetches, lists
 * again until the package is ready, and then reads it in chunks.
 */
#include "daemon/core/cmd_applets.h"

#include "daemon/core/command_registry.h"
#include "daemon/control/roles.h"
#include "daemon/control/zv_dist_cmd.h"
#include "common/payloads/applet_pkg.h"

namespace {

// Shared by the three handlers and the engine's worker jobs, so it is touched only under its own
// mutex. It stands apart from the kind because the kind is constant.
zv_dist_cmd_state s_state;

}  // namespace

// Defined outside the unnamed namespace so that the header's extern declaration refers to it.
// install_ok and after_manifest are left out and stay null: rows need no install_as, and nothing
// extra runs after a list was fetched. The three command names repeat those in kCommands and must
// change with them.
const zv_dist_cmd_kind CMD_APPLETS_KIND = {
    .state = &s_state,
    .noun = "applet",
    .list_key = "applets",
    .list_type = "applets",
    .item_type = "applet",
    .source_id = "zevra_applets",
    .source_name = "Zevra applets",
    .switch_on_where = "the Applets window",
    .folder = "applets",
    .extension = ".zvapp",
    .list_command = "list_applets",
    .fetch_command = "fetch_applet",
    .get_command = "get_applet",
    .max_bytes = 49152,
    .icons = true,
    .name_ok = applet_pkg_name_ok,
    .log = {.manifest_started = "applets_manifest_fetch_started",
            .manifest_failed = "applets_manifest_failed",
            .manifest_fetched = "applets_manifest_fetched",
            .manifest_count_key = "applets",
            .rows_refused = "applets_manifest_rows_refused",
            .fetch_started = "applet_fetch_started",
            .fetch_failed = "applet_fetch_failed",
            .fetched = "applet_fetched"},
};

namespace {

// These adapters bind the applet kind and drop the arena, which the engine's functions don't take.
void cmd_list(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_list(&CMD_APPLETS_KIND, d, req); }
void cmd_fetch(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_fetch(&CMD_APPLETS_KIND, d, req); }
void cmd_get(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_get(&CMD_APPLETS_KIND, d, req); }

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kFetchParams[] = {
    {.name = "name", .type = "string", .description = "The applet's name from list_applets.", .required = true},
    {.name = "version", .type = "int", .description = "The applet's version from list_applets.", .required = true},
};

// A package of the full 49152 bytes takes two calls: offset 0 with len 45000 gives 45000 bytes,
// then offset 45000 gives the last 4152.
const command_param kGetParams[] = {
    {.name = "name", .type = "string", .description = "The applet's name.", .required = true},
    {.name = "version", .type = "int", .description = "The applet's version.", .required = true},
    {.name = "offset", .type = "int", .description = "First byte to return (default 0).", .default_value = "0"},
    {.name = "len",
     .type = "int",
     .description = "Bytes to return as chunk_b64, at most 45000 (more is cut to that). Omit or 0 for the state "
                    "only."},
    {.name = "length", .type = "int", .description = "The older name of len, taken when len is not given."},
};

// Static, since the registry is given the rows' addresses. The list command takes its parameters
// from the engine, whose header declares the array with its size, so COUNT works on it here.
const command_descriptor kCommands[] = {
    {.name = "list_applets",
     .help = "The applets the project server offers (the 'Zevra applets' internet source's list: name, version, title, "
             "author, summary, file, bytes, sha256, listed_unix) and each one's download state on this station. With "
             "the source off: manifest_state \"off\" and no applets. refresh=true fetches the list again; it answers "
             "at once with manifest_state \"fetching\": ask again until \"ready\". bundled=true: the rows are the "
             "list that came with Zevra (not fetched yet). A row with builtin=true is an applet that ships with Zevra.",
     .category = "inet_sources",
     .handler = cmd_list,
     .params = ZV_DIST_LIST_PARAMS,
     .param_count = COUNT(ZV_DIST_LIST_PARAMS),
     .role = ROLE_OPERATOR},
    {.name = "fetch_applet",
     .help = "Download one applet package from the project server (the source must be on and the applet in the list). "
             "Answers at once with the list; the applet's download_state is \"fetching\" until \"ready\" (its size "
             "and sha256 matched the list) or \"failed\" (download_error says why). The station only keeps the "
             "bytes; it never installs or runs an applet.",
     .category = "inet_sources",
     .handler = cmd_fetch,
     .params = kFetchParams,
     .param_count = COUNT(kFetchParams),
     .role = ROLE_OPERATOR},
    {.name = "get_applet",
     .help = "The state of one downloaded applet package (download_state, bytes, sha256) and, when len is given, one "
             "chunk of it (chunk_offset, chunk_bytes, chunk_b64). A client reads the whole package chunk by chunk, "
             "checks its sha256 and installs it itself.",
     .category = "inet_sources",
     .handler = cmd_get,
     .params = kGetParams,
     .param_count = COUNT(kGetParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_applets_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kCommands) rc = command_registry_add(r, &desc);
    return rc;
}
