// The package catalog engine: for each kind of package the project's server offers (applets,
// shared forms, rig files) the station keeps the server's list (its manifest, saved beside the station
// database, or the list that ships with the program), downloads packages on request after
// checking their size and SHA-256 against the list, and hands them to clients in base64 chunks.
// It only keeps the bytes: it never installs or runs a package. Each catalog is one constant
// zv_dist_cmd_kind with its state, defined in the catalog's command file. Handlers run on the
// control server thread, fetches as jobs on the internet worker; a catalog's state is touched
// only under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct arena;
struct command_param;
struct fetch_result;
class ReplyObject;
struct command_request;
struct zevrad_daemon;

constexpr int ZV_DIST_MAX_ROWS = 512;
constexpr size_t ZV_DIST_MANIFEST_MAX = 1048576;
constexpr int64_t ZV_DIST_CHUNK_MAX = 45000;
constexpr int64_t ZV_DIST_RETRY_S = 600;
constexpr int64_t ZV_DIST_REFRESH_MAX_S = 604800;

enum zv_dist_state_code { ZV_DIST_NONE = 0, ZV_DIST_FETCHING = 1, ZV_DIST_READY = 2, ZV_DIST_FAILED = 3 };

// One package of the list, with its download state on this station.
struct zv_dist_cmd_row {
    std::string name, title, author, summary, file, sha256;
    int64_t version = 0, bytes = 0, listed_unix = 0, needs = 0;
    bool builtin = false;
    std::string install_as, icon;
    int download_state = ZV_DIST_NONE;
    std::string download_error;
};

// The mutable state of one catalog.
struct zv_dist_cmd_state {
    std::mutex mu;
    std::vector<zv_dist_cmd_row> rows;
    int manifest_state = ZV_DIST_NONE;
    std::string manifest_error;
    int64_t manifest_unix = 0, generated_unix = 0;
    std::string manifest_url;  // where the list in hand was fetched from; empty when read from disk
    std::string folder;        // beside the station database; fixed at first use
    bool loaded = false, shipped = false;
    int64_t next_auto_unix = 0;
    bool manifest_auto = false;
    int64_t refresh_s = 0;
};

// The structured log events of one catalog.
struct zv_dist_log_events {
    const char *manifest_started, *manifest_failed, *manifest_fetched, *manifest_count_key, *rows_refused,
        *fetch_started, *fetch_failed, *fetched;
};

struct zv_dist_cmd_kind {
    zv_dist_cmd_state *state;
    const char *noun;         // one package in messages
    const char *list_key;     // the manifest's array and the list answer's; the shipped list is "<key>.json"
    const char *list_type;    // "type" of the list answer
    const char *item_type;    // "type" of the get answer
    const char *source_id;    // the internet source of the list
    const char *source_name;  // its name in messages
    const char *switch_on_where;
    const char *folder;  // beside the station database
    const char *extension;
    const char *list_command, *fetch_command, *get_command;
    int64_t max_bytes;
    bool icons;
    bool (*name_ok)(const char *name);
    // When set, every row must carry "install_as" and pass this check against its name.
    bool (*install_ok)(const char *install_as, const char *name) = nullptr;
    // When set, called on the internet worker after a fetched list was taken and saved.
    void (*after_manifest)(const zv_dist_cmd_kind *k, zevrad_daemon *d, bool automatic) = nullptr;
    zv_dist_log_events log;
};

// The handlers of the three commands.
void zv_dist_cmd_list(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req);
void zv_dist_cmd_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req);
void zv_dist_cmd_get(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req);

// The refresh step of a list command (req may be null: no fetch is started). False, the error
// already answered, only when the source is missing; else whether it is on and its address.
bool zv_dist_cmd_refresh(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req,
                         bool *enabled, std::string *url);
// Starts one download; true when accepted (also when it runs already or is on disk), else false
// with the reason in err.
bool zv_dist_cmd_start_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const std::string &name,
                             int64_t version, std::string *err);
// The file of a package; true only when it is in the list and on disk with its size and hash.
bool zv_dist_cmd_package_path(const zv_dist_cmd_kind *k, const std::string &name, int64_t version,
                              std::string *out);
// A copy of the catalog's rows.
std::vector<zv_dist_cmd_row> zv_dist_cmd_rows(const zv_dist_cmd_kind *k);
// A list answer's manifest members ("manifest_state" ... "next_auto_unix") from the catalog's
// state, taken under its lock by the caller; null: the source is off.
void zv_dist_manifest_members(ReplyObject &r, const zv_dist_cmd_state *s);

// SHA-256 of a whole file as 64 lower-case hexadecimal characters and its size; false when it
// cannot be read.
bool zv_dist_sha256_file(const char *path, char out[65], int64_t *size);
// The first copy of a file that ships with the program: ZEVRA_RESOURCES_DIR/catalog, the
// program's resources/catalog, the folder of ZEVRA_CA_BUNDLE's catalog, then resources/catalog
// and client/resources/catalog of the working folder. False when none exists.
bool zv_dist_bundled_path(const char *file, std::string *out);

// Reads min(len, 45000) bytes of the file at offset (cut at size) and adds "chunk_offset",
// "chunk_bytes" and "chunk_b64"; false when the file cannot be read.
bool zv_dist_add_chunk(ReplyObject &r, const std::string &path, int64_t offset, int64_t len, int64_t size);

// ---- shared with the other catalogs (map packs, the forms archive) ----

// "<folder of the station database>/<name>", or name alone when the database path has none.
std::string zv_dist_beside_db(zevrad_daemon *d, const char *name);
// At most max bytes of a file; false when it cannot be read.
bool zv_dist_read_file(const std::string &path, size_t max, std::string *out);
// Writes the whole text under "<path>.part", then moves it over path; false on any failure.
bool zv_dist_write_whole(const std::string &path, const std::string &text);
bool zv_dist_make_folder(const std::string &dir);
// Exactly 64 characters of 0-9 and a-f.
bool zv_dist_hex64(const std::string &s);
// The file has exactly bytes and the first line of its ".sha256" file is sha256.
bool zv_dist_on_disk(const std::string &path, int64_t bytes, const std::string &sha256);
// After a download into "<path>.part": keeps it (the old file and hash file replaced, the hash
// file last) when the answer was 200 and the size and SHA-256 match the list; else removes the
// part file. "" when kept, else the error text; *got the bytes received (-1 when unknown).
std::string zv_dist_keep_download(const fetch_result &res, const std::string &path, int64_t bytes,
                                  const std::string &sha256, const char *noun, int64_t *got);

// "none", "fetching", "ready" or "failed".
const char *zv_dist_state_word(int state);
// The refresh and auto_refresh parameters of every catalog's list command.
extern const command_param ZV_DIST_LIST_PARAMS[2];
