/*
 * Binds the shared forms catalog to the generic package engine: one constant record describes the
 * catalog in the engine's terms, and three thin handlers pass that record on together with the
 * daemon and the request. The list, fetch and read work is done by the zv_dist_cmd functions, so
 * what is kept here is the names, the wording, the size limit and the parameter tables. The three
 * commands work on one shared state, which they reach through the record. Registration hands the
 * registry pointers to the rows of the command table.
 */
#include "daemon/core/cmd_shared_forms.h"

#include "daemon/core/command_registry.h"
#include "daemon/control/roles.h"
#include "daemon/control/zv_dist_cmd.h"
#include "common/payloads/zvform_pkg.h"

namespace {

// Must live as long as the kind below, which keeps its address. It stays writable although the
// kind itself is const.
zv_dist_cmd_state s_state;

}  // namespace

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be visible in this source only. The three command names are written again
// in kCommands, so a rename has to be made in both places.
const zv_dist_cmd_kind CMD_SHARED_FORMS_KIND = {
    .state = &s_state,
    .noun = "form",
    .list_key = "forms",
    .list_type = "shared_forms",
    .item_type = "shared_form",
    .source_id = "zevra_forms",
    .source_name = "Zevra forms",
    .switch_on_where = "the Shared forms tab",
    .folder = "shared_forms",
    .extension = ".zvform",
    .list_command = "list_shared_forms",
    .fetch_command = "fetch_shared_form",
    .get_command = "get_shared_form",
    .max_bytes = 16384,
    .icons = false,
    .name_ok = zvform_pkg_name_ok,
    .log = {.manifest_started = "shared_forms_manifest_fetch_started",
            .manifest_failed = "shared_forms_manifest_failed",
            .manifest_fetched = "shared_forms_manifest_fetched",
            .manifest_count_key = "forms",
            .rows_refused = "shared_forms_manifest_rows_refused",
            .fetch_started = "shared_form_fetch_started",
            .fetch_failed = "shared_form_fetch_failed",
            .fetched = "shared_form_fetched"},
};

namespace {

// The wrappers give the engine functions the signature a command handler needs. The arena
// parameter has no name because the engine calls take none.
void cmd_list(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_list(&CMD_SHARED_FORMS_KIND, d, req); }
void cmd_fetch(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_fetch(&CMD_SHARED_FORMS_KIND, d, req); }
void cmd_get(zevrad_daemon *d, const command_request *req, arena *) { zv_dist_cmd_get(&CMD_SHARED_FORMS_KIND, d, req); }

// Needs a real array whose size is known here: given a pointer, the division would yield a number
// unrelated to the rows.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kFetchParams[] = {
    {.name = "name", .type = "string", .description = "The form's catalog name from list_shared_forms.", .required = true},
    {.name = "version", .type = "int", .description = "The form's version from list_shared_forms.", .required = true},
};

const command_param kGetParams[] = {
    {.name = "name", .type = "string", .description = "The form's catalog name.", .required = true},
    {.name = "version", .type = "int", .description = "The form's version.", .required = true},
    {.name = "offset", .type = "int", .description = "First byte to return (default 0).", .default_value = "0"},
    {.name = "len",
     .type = "int",
     .description = "Bytes to return as chunk_b64, at most 45000 (more is cut to that). Omit or 0 for the state "
                    "only."},
    {.name = "length", .type = "int", .description = "The older name of len, taken when len is not given."},
};

// Rows hold plain pointers to the parameter tables, so those tables have to be static as well.
const command_descriptor kCommands[] = {
    {.name = "list_shared_forms",
     .help = "The shared forms the project server offers (the 'Zevra forms' internet source's list: name, version, "
             "title, author, summary, file, bytes, sha256, listed_unix) and each one's download state on this "
             "station. With the source off: manifest_state \"off\" and no forms. refresh=true fetches the list "
             "again; it answers at once with manifest_state \"fetching\": ask again until \"ready\". bundled=true: "
             "the rows are the list that came with Zevra (not fetched yet).",
     .category = "inet_sources",
     .handler = cmd_list,
     .params = ZV_DIST_LIST_PARAMS,
     .param_count = COUNT(ZV_DIST_LIST_PARAMS),
     .role = ROLE_OPERATOR},
    {.name = "fetch_shared_form",
     .help = "Download one form file from the project server (the source must be on and the form in the list). Answers "
             "at once with the list; the form's download_state is \"fetching\" until \"ready\" (its size and "
             "sha256 matched the list) or \"failed\" (download_error says why). The station only keeps the bytes; "
             "it never installs or opens a form.",
     .category = "inet_sources",
     .handler = cmd_fetch,
     .params = kFetchParams,
     .param_count = COUNT(kFetchParams),
     .role = ROLE_OPERATOR},
    {.name = "get_shared_form",
     .help = "The state of one downloaded form file (download_state, bytes, sha256) and, when len is given, one chunk "
             "of it (chunk_offset, chunk_bytes, chunk_b64). A client reads the whole package chunk by chunk, checks "
             "its sha256 and installs it itself.",
     .category = "inet_sources",
     .handler = cmd_get,
     .params = kGetParams,
     .param_count = COUNT(kGetParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_shared_forms_register(command_registry *r) {
    int rc = -1;
    // desc is a reference into kCommands, so the registry gets the address of a row that lives as
    // long as the program. A by-value loop variable would give it the address of a local.
    for (const auto &desc : kCommands) rc = command_registry_add(r, &desc);
    return rc;
}
