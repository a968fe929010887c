/*
 * Offers a list of downloadable map packs to clients, fetches the packs and hands them out in
 * chunks. The rows and the state of the list live in s_maps, which the command handlers and the
 * internet worker's jobs share under its mutex. A handler marks the list or a row as fetching,
 * posts a job and answers at once; the job downloads without holding the mutex, then writes its
 * result back. Each handler calls first_use before anything else, because it sets the folder that
 * every pack path is built from and loads the list kept on disk. A pack can be fetched once it has
 * a row in the list, and read in chunks once its file is on disk.
 */
#include "daemon/core/cmd_map_packs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_inet_sources.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad.h"
#include "daemon/control/zv_dist_cmd.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/stationdb/inet_queries.h"

namespace {

// Rows past this count are refused like malformed ones, so the list in memory and each answer stay
// bounded.
constexpr int kPacksMax = 256;
// 512 MiB; a row that claims more is dropped, so no download is started with a larger limit.
constexpr int64_t kPackBytesMax = 536870912;
// 2 MiB, for a fetched list as well as for the saved and the shipped one.
constexpr size_t kListMax = 2097152;
// Key of the source in the station database; read_source and cmd_fetch_map_pack both look it up.
constexpr const char *kSourceId = "zevra_mappacks";

// One pack of the list. The upper fields come from the list; the download_* fields belong to this
// station and are worked out again by install_rows whenever a list is put in place. download_got
// counts while the state is fetching, and download_error has a meaning in the failed state.
struct pack_row {
    std::string pack_id, title, group, sha256, source_date, author;
    int64_t bytes = 0;
    double bbox[4] = {0, 0, 0, 0};  // south, west, north, east
    bool bbox_ok = false;
    // The state and the two fields below change under s_maps.mu once the row is installed.
    int download_state = ZV_DIST_NONE;
    int64_t download_got = 0;
    std::string download_error;
};

// All that the handlers and the worker's jobs share. Take mu for every access, and do not hold it
// during a download: the progress callback takes it too, and std::mutex cannot be locked twice by
// one thread.
struct map_pack_state {
    std::mutex mu;
    std::string folder;
    // The shipped date is kept even when another list is in use, since manifest_job refuses
    // fetched lists older than it; the manifest date belongs to the rows now installed.
    std::string shipped_generated, manifest_generated;
    // When auto_refresh may fetch again, in Unix seconds. 0 means no fetch has finished in this
    // process, so the first auto_refresh is due at once.
    int64_t next_auto_unix = 0;
    // shipped tells that the rows came with the program; loaded makes first_use read the lists a
    // single time.
    bool shipped = false, loaded = false;
    // Address the installed rows were fetched from, empty while they come from disk. Pack
    // addresses are built from it.
    std::string manifest_url;
    // Time of the fetch, or the saved file's modification time after a restart; 0 for the shipped
    // list.
    int64_t manifest_unix = 0;
    std::string manifest_error;
    int manifest_state = ZV_DIST_NONE;
    std::vector<pack_row> rows;
    // Copy of the source's refresh interval, so that manifest_job can plan the next fetch without
    // opening the database.
    int64_t refresh_s = 0;
};

map_pack_state s_maps;

int64_t now_unix() { return platform_real_wall_ms() / 1000; }

constexpr const char *kLocalScheme = "file://";

// A list and its packs can come from a folder on the station ("file:///srv/packs/manifest.json",
// as the map pack converter writes it): the file is read, or copied to the request's save path,
// and answered as HTTP would be (200, or 404 when it is not there). Only the map pack commands
// take such an address; the internet fetcher speaks http and https alone.
fetch_result *pack_fetch(fetch_result *res, const fetch_request *rq) {
    // A null address becomes an empty string, which does not match the scheme and goes on to the
    // fetcher.
    const std::string url = rq->url ? rq->url : "";
    if (url.compare(0, std::strlen(kLocalScheme), kLocalScheme) != 0) return fetcher_do(res, rq);
    *res = fetch_result{};
    // An empty one-byte string, so that the 404 answer and the saved-to-file answer still carry a
    // body.
    res->body = static_cast<char *>(calloc(1, 1));
    const std::string path = url.substr(std::strlen(kLocalScheme));
    std::string data;
    struct stat st {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        res->status = 404;
        return res;
    }
    // A request without a limit gets the list's limit. For a pack the limit is the size in its
    // row.
    if (!zv_dist_read_file(path, rq->max_bytes ? rq->max_bytes : kListMax, &data)) {
        res->status = -1;
        // Error and body are heap copies, because both callers release the result with
        // fetcher_result_free.
        res->error = strdup(cmd_format("could not read %.150s (larger than the list allows?)", path.c_str()).c_str());
        free(res->body);
        res->body = nullptr;
        return res;
    }
    res->status = 200;
    res->body_len = data.size();
    // With a save path the data goes to the file, body_len still gives its size and the body stays
    // the empty string.
    if (rq->save_path) {
        if (!zv_dist_write_whole(rq->save_path, data)) {
            res->status = -1;
            res->error = strdup(cmd_format("could not write %.150s", rq->save_path).c_str());
            free(res->body);
            res->body = nullptr;
        }
        return res;
    }
    // The placeholder body makes way for the data plus a closing zero byte that body_len does not
    // count.
    free(res->body);
    res->body = static_cast<char *>(malloc(data.size() + 1));
    // The old body is already freed here, so the whole result is reset and then given its error.
    if (!res->body) {
        *res = fetch_result{};
        res->status = -1;
        res->error = strdup("out of memory");
        return res;
    }
    std::memcpy(res->body, data.data(), data.size());
    res->body[data.size()] = '\0';
    return res;
}

// The folder must be fixed by first_use; with an empty one the path would start at the root.
std::string pack_path(const std::string &folder, const std::string &id) { return folder + "/" + id + ".zvpk"; }

// The id becomes a file name and the last part of an address. Without slashes, dots or capitals,
// "alps-2" can name one file in the folder and nothing else. Empty ids and ids over 63 characters
// are refused.
bool id_ok(const std::string &id) {
    if (id.empty() || id.size() > 63) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Looks inside this object only. A missing or non-string member returns false and leaves out as it
// was; a longer text is cut to max bytes and still counts as read.
bool text_member(const json_value &obj, const char *key, std::string *out, size_t max) {
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    if (v.kind != JSON_KIND_STRING) return false;
    *out = json_string_text(v);
    if (out->size() > max) out->resize(max);
    return true;
}

// "[south, west, north, east]" of four numbers inside the world's bounds.
bool take_bbox(const json_value &obj, double out[4]) {
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, "bbox_deg");
    json_walk w;
    if (v.kind != JSON_KIND_ARRAY || !json_array_open(&w, v)) return false;
    json_value el;
    int n = 0;
    while (json_array_next(&w, &el)) {
        // The count is tested first, so a fifth element is refused before it could be written past
        // out[3]. A refused box may leave some numbers in out; bbox_ok tells the caller whether to
        // use them.
        if (n >= 4 || el.kind != JSON_KIND_NUMBER || !json_value_double(el, &out[n])) return false;
        n++;
    }
    // Longitudes may run to 360 either way, so a box over the 180th meridian keeps west below
    // east: [-20, 170, 10, 190] passes, [-20, 170, 10, -170] does not.
    return n == 4 && out[0] >= -90 && out[0] <= out[2] && out[2] <= 90 && out[1] >= -360 && out[1] <= out[3] &&
           out[3] <= 360;
}

// Id, file name, hash and size are required, and one bad value refuses the row. Title, group,
// author, date and box are optional, so their results do not decide whether the row is taken.
bool take_row(const json_value &obj, pack_row *r) {
    if (obj.kind != JSON_KIND_OBJECT) return false;
    std::string file;
    // The cut at 1000 lies far above the 63 allowed, so an overlong id is refused and not
    // shortened into a different valid one.
    if (!text_member(obj, "pack_id", &r->pack_id, 1000) || !id_ok(r->pack_id)) return false;
    // The file name is checked and then dropped, because the local path and the address are both
    // made from the id: "alps" must come with "alps.zvpk".
    if (!text_member(obj, "pack_file", &file, 1000) || file != r->pack_id + ".zvpk") return false;
    if (!text_member(obj, "pack_sha256", &r->sha256, 1000) || !zv_dist_hex64(r->sha256)) return false;
    // The size must be exact: it is the download limit and is compared again when the file is
    // looked for on disk.
    const json_value b = json_member_in(obj.begin, obj.begin + obj.len, "pack_bytes");
    if (b.kind != JSON_KIND_NUMBER || !json_value_int64(b, &r->bytes) || r->bytes < 1 || r->bytes > kPackBytesMax)
        return false;
    text_member(obj, "pack_title", &r->title, 127);
    if (r->title.empty()) r->title = r->pack_id;
    text_member(obj, "pack_group", &r->group, 63);
    text_member(obj, "pack_author", &r->author, 15);
    text_member(obj, "source_date", &r->source_date, 39);
    r->bbox_ok = take_bbox(obj, r->bbox);
    return true;
}

// The list's own date ("" when absent), kept to 39 characters.
std::string generated_of(const std::string &text) {
    // Callers compare these dates as plain text, which follows time for dates written year first
    // in one fixed form. A list without a date gives "" and so sorts before any dated one.
    const json_value g = json_member(text.c_str(), "generated");
    std::string s = g.kind == JSON_KIND_STRING ? json_string_text(g) : "";
    if (s.size() > 39) s.resize(39);
    return s;
}

// Reads a list's rows, touching no state; false (with the cause) when the list is refused.
bool read_list(const std::string &text, std::vector<pack_row> *rows, std::string *err) {
    const json_value fmt = json_member(text.c_str(), "manifest_format");
    int64_t format = 0;
    // Any other format number is refused as a whole, since its rows might mean something else.
    if (fmt.kind != JSON_KIND_NUMBER || !json_value_int64(fmt, &format) || format != 1) {
        *err = "what the server sent is not a version 1 map pack list";
        return false;
    }
    const json_value packs = json_member(text.c_str(), "packs");
    json_walk w;
    if (packs.kind != JSON_KIND_ARRAY || !json_array_open(&w, packs)) {
        *err = "the map pack list has no packs array";
        return false;
    }
    int refused = 0;
    json_value el;
    while (json_array_next(&w, &el)) {
        pack_row r;
        // A bad row is skipped and counted, and the rest of the list stays usable. The row is
        // parsed into a fresh local, so a half-filled one never reaches rows.
        if (static_cast<int>(rows->size()) >= kPacksMax || !take_row(el, &r)) {
            refused++;
            continue;
        }
        rows->push_back(std::move(r));
    }
    if (refused > 0) {
        const log_kv kv[] = {log_kv_i64("rows", refused)};
        log_write_kv(LOG_WARN, LOG_CAT_INET, "map_packs_manifest_rows_refused", kv, std::size(kv));
    }
    return true;
}

// Puts read rows in place of the state's (s_maps.mu held), with the list's date: a pack still
// downloading stays so, the others are ready when their file is on disk. The caller sets the
// list's state under the same hold, so that no answer shows the new rows with the old state.
void install_rows(std::vector<pack_row> rows, const std::string &text) {
    for (pack_row &r : rows) {
        // Id and hash must both match. If the new list has another hash for a pack being
        // downloaded, the running download no longer belongs to this row and its state is not
        // carried over.
        for (const pack_row &old : s_maps.rows)
            if (old.pack_id == r.pack_id && old.sha256 == r.sha256 && old.download_state == ZV_DIST_FETCHING) {
                r.download_state = ZV_DIST_FETCHING;
                r.download_got = old.download_got;
            }
        // A row that had failed also passes through here, so a new list clears its error and makes
        // it none or ready by what is on disk.
        if (r.download_state != ZV_DIST_FETCHING)
            r.download_state = zv_dist_on_disk(pack_path(s_maps.folder, r.pack_id), r.bytes, r.sha256)
                                   ? ZV_DIST_READY
                                   : ZV_DIST_NONE;
    }
    s_maps.rows = std::move(rows);
    s_maps.manifest_generated = generated_of(text);
}

// Fixes the folder and, once per process, reads the saved and the shipped lists: the saved one
// unless the shipped one is newer.
void first_use(zevrad_daemon *d) {
    std::string folder;
    {
        // The lock covers the flag and the folder only, and is let go before the files are read.
        // loaded is set before the reading, so lists that turn out missing or refused are not
        // tried again in this process.
        std::lock_guard<std::mutex> g(s_maps.mu);
        if (s_maps.folder.empty()) s_maps.folder = zv_dist_beside_db(d, "mappacks");
        if (s_maps.loaded) return;
        s_maps.loaded = true;
        folder = s_maps.folder;
    }
    std::string saved, shipped, shipped_path;
    const std::string saved_path = folder + "/manifest.json";
    const bool have_saved = zv_dist_read_file(saved_path, kListMax, &saved);
    const bool have_shipped = zv_dist_bundled_path("mappacks.json", &shipped_path) &&
                              zv_dist_read_file(shipped_path, kListMax, &shipped);
    const std::string shipped_gen = have_shipped ? generated_of(shipped) : "";
    {
        // Stored before choosing a list, because later fetches are measured against the shipped
        // date whichever list wins.
        std::lock_guard<std::mutex> g(s_maps.mu);
        s_maps.shipped_generated = shipped_gen;
    }
    // With equal dates the saved list wins. A saved list without a date loses to a dated shipped
    // one.
    const bool use_shipped = have_shipped && (!have_saved || shipped_gen > generated_of(saved));
    // With neither list, the rows stay empty and the state stays none until a fetch succeeds.
    if (!use_shipped && !have_saved) return;
    std::string err;
    std::vector<pack_row> rows;
    const std::string &text = use_shipped ? shipped : saved;
    if (!read_list(text, &rows, &err)) {
        log_write(LOG_WARN, LOG_CAT_INET, "The map pack list in %s was not used: %s",
                  use_shipped ? shipped_path.c_str() : saved_path.c_str(), err.c_str());
        return;
    }
    struct stat st {};
    std::lock_guard<std::mutex> g(s_maps.mu);
    // Rows and state change under one hold of the mutex, as install_rows asks.
    install_rows(std::move(rows), text);
    s_maps.manifest_state = ZV_DIST_READY;
    s_maps.shipped = use_shipped;
    s_maps.manifest_unix = !use_shipped && stat(saved_path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

// Unix time of the next automatic fetch. A failure, or an interval below ZV_DIST_RETRY_S such as
// 0, waits ZV_DIST_RETRY_S; a longer interval is used as it is, up to ZV_DIST_REFRESH_MAX_S.
int64_t next_due(int64_t now, bool failed, int64_t refresh_s) {
    if (failed || refresh_s < ZV_DIST_RETRY_S) return now + ZV_DIST_RETRY_S;
    return now + std::min(refresh_s, ZV_DIST_REFRESH_MAX_S);
}

// Carries its own copy of the address, since the handler's source record is gone by the time the
// worker runs.
struct list_job {
    std::string url;
};

// Runs on the internet worker: fetches the list, checks its date, reads it, saves it and then
// installs it. An empty err means success throughout, and each way out sets a state other than
// fetching, without which start_list_fetch would refuse all later fetches.
void manifest_job(void *data) {
    const std::string url = static_cast<list_job *>(data)->url;
    fetch_request rq{};
    rq.method = "GET";
    rq.url = url.c_str();
    rq.timeout_s = 60;
    rq.max_bytes = kListMax;
    fetch_result res{};
    pack_fetch(&res, &rq);
    std::string err, body;
    std::vector<pack_row> rows;
    bool taken = false;
    // A negative status means no answer came at all; HTTP codes are handled below it.
    if (res.status < 0) {
        err = res.error ? res.error : "transport error";
    } else if (res.status == 404) {
        err = "the server has no map pack list at this address (HTTP 404). Try again later, or install a pack from a "
              "file.";
    } else if (res.status != 200) {
        err = cmd_format("the server answered HTTP %d", res.status);
    } else {
        // Copied out because the next call frees the result.
        body.assign(res.body, static_cast<size_t>(res.body_len));
    }
    fetcher_result_free(&res);
    const int64_t now = now_unix();
    if (err.empty()) {
        std::string shipped_gen;
        int64_t refresh_s;
        {
            // Copies are taken under the lock, so that parsing and writing the file do not hold up
            // the handlers.
            std::lock_guard<std::mutex> g(s_maps.mu);
            shipped_gen = s_maps.shipped_generated;
            refresh_s = s_maps.refresh_s;
        }
        // A list older than the one that came with the program would take packs back in time.
        if (!shipped_gen.empty() && generated_of(body) < shipped_gen) {
            {
                // The rows in use are kept and this counts as a normal refresh, with the next try
                // planned as after a success. A list of the same date as the shipped one is not
                // older and goes on below.
                std::lock_guard<std::mutex> g(s_maps.mu);
                s_maps.manifest_state = ZV_DIST_READY;
                s_maps.manifest_error.clear();
                s_maps.next_auto_unix =
                    now + std::clamp(refresh_s, ZV_DIST_RETRY_S, ZV_DIST_REFRESH_MAX_S);
            }
            log_write_kv(LOG_INFO, LOG_CAT_INET, "map_packs_manifest_older_than_shipped", nullptr, 0);
            return;
        }
        taken = read_list(body, &rows, &err);
        if (taken) {
            std::string folder;
            {
                std::lock_guard<std::mutex> g(s_maps.mu);
                folder = s_maps.folder;
            }
            // Saved before it is installed, and as the raw text, so first_use reads the same list
            // after a restart. If saving fails, the rows are still used in this process, but the
            // state becomes failed with this cause.
            if (!zv_dist_make_folder(folder) || !zv_dist_write_whole(folder + "/manifest.json", body))
                err = cmd_format("could not save the list to %.150s", (folder + "/manifest.json").c_str());
        }
    }
    // Counted now, because the rows are moved away below.
    const int64_t count = static_cast<int64_t>(rows.size());
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        // When the list was refused, the previous rows, date and address stay, and only the state
        // and the error change.
        if (taken) install_rows(std::move(rows), body);
        s_maps.manifest_state = err.empty() ? ZV_DIST_READY : ZV_DIST_FAILED;
        s_maps.manifest_error = err.substr(0, 199);
        if (taken) {
            s_maps.shipped = false;
            s_maps.manifest_unix = now;
            s_maps.manifest_url = url.substr(0, 511);
        }
        s_maps.next_auto_unix = next_due(now, !err.empty(), s_maps.refresh_s);
    }
    if (err.empty()) {
        const log_kv kv[] = {log_kv_i64("packs", count)};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "map_packs_manifest_fetched", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("why", err.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_INET, "map_packs_manifest_failed", kv, std::size(kv));
    }
}

void delete_list_job(void *data) { delete static_cast<list_job *>(data); }

// Returns without a message in every case; the caller's answer shows the outcome through the
// list's state.
void start_list_fetch(zevrad_daemon *d, const std::string &url) {
    inet_worker *w = zevrad_get_inet_worker(d);
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        // Test and change happen under one lock, so two requests cannot both queue a fetch.
        // Without a worker nothing changes.
        if (s_maps.manifest_state == ZV_DIST_FETCHING || !w) return;
        s_maps.manifest_state = ZV_DIST_FETCHING;
        s_maps.manifest_error.clear();
    }
    auto *job = new (std::nothrow) list_job{url};
    if (!job || !inet_worker_post(w, manifest_job, delete_list_job, job)) {
        // The job belongs to the worker only once the post succeeds; until then it is freed here.
        // The state must leave fetching too, or no later fetch could start.
        delete job;
        std::lock_guard<std::mutex> g(s_maps.mu);
        s_maps.manifest_state = ZV_DIST_FAILED;
        s_maps.manifest_error = "the fetch could not be queued";
        return;
    }
    log_write_kv(LOG_INFO, LOG_CAT_INET, "map_packs_manifest_fetch_started", nullptr, 0);
}

// Writes one row into the answer. Author and box appear when the list gave them, the byte count
// while fetching and the error after a failure, so a client should test for each key.
void row_object(ReplyObject &o, const pack_row &r) {
    o.str("pack_id", r.pack_id.c_str()).str("pack_title", r.title.c_str()).str("pack_group", r.group.c_str());
    if (!r.author.empty()) o.str("pack_author", r.author.c_str());
    o.num("pack_bytes", r.bytes).str("pack_sha256", r.sha256.c_str()).str("source_date", r.source_date.c_str());
    if (r.bbox_ok)
        o.raw("bbox_deg", cmd_format("[%.4f,%.4f,%.4f,%.4f]", r.bbox[0], r.bbox[1], r.bbox[2], r.bbox[3]).c_str());
    o.str("download_state", zv_dist_state_word(r.download_state));
    if (r.download_state == ZV_DIST_FETCHING) o.num("download_got", r.download_got);
    if (r.download_state == ZV_DIST_FAILED) o.str("download_error", r.download_error.c_str());
}

// Reads the source; false (answered) when it is missing.
bool read_source(zevrad_daemon *d, inet_source_def *src) {
    station_manager *sm = command_store(d);
    if (!sm) return false;
    if (station_inet_source_get(sm, kSourceId, src)) {
        // Each list command refreshes this copy, so a changed interval counts from the next
        // finished fetch.
        std::lock_guard<std::mutex> g(s_maps.mu);
        s_maps.refresh_s = src->refresh_s;
        return true;
    }
    command_send_error(d, "The 'Zevra map packs' internet source is missing. Restore the missing internet sources to "
                          "get it back.");
    return false;
}

// Takes one snapshot of rows and state under the lock and builds the pack array after letting go.
// With the source off it shows no packs, though the rows stay in memory for when it is turned on
// again.
void answer_list(zevrad_daemon *d, const inet_source_def &src) {
    std::vector<pack_row> rows;
    ReplyObject r;
    r.str("type", "map_packs").flag("source_enabled", src.enabled).str("manifest_url", src.url_template.c_str());
    if (src.enabled) {
        std::lock_guard<std::mutex> g(s_maps.mu);
        rows = s_maps.rows;
        r.str("manifest_state", zv_dist_state_word(s_maps.manifest_state));
        if (s_maps.manifest_state == ZV_DIST_FAILED) r.str("manifest_error", s_maps.manifest_error.c_str());
        r.num("manifest_unix", s_maps.manifest_unix).flag("bundled", s_maps.shipped);
        if (!s_maps.manifest_generated.empty()) r.str("manifest_generated", s_maps.manifest_generated.c_str());
    } else {
        r.str("manifest_state", "off").num("manifest_unix", 0).flag("bundled", false);
    }
    r.objects("packs", rows.data(), static_cast<int>(rows.size()), row_object);
    command_send_response(d, r.text());
}

void cmd_list_map_packs(zevrad_daemon *d, const command_request *req, arena *) {
    first_use(d);
    inet_source_def src;
    if (!read_source(d, &src)) return;
    bool due;
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        // A fetch under way is never due; otherwise the planned time must have come. An explicit
        // refresh skips this test, but start_list_fetch still lets only one fetch run.
        due = s_maps.manifest_state != ZV_DIST_FETCHING &&
              (s_maps.next_auto_unix == 0 || s_maps.next_auto_unix <= now_unix());
    }
    if (src.enabled && (command_arg_bool(req, "refresh", false) || (command_arg_bool(req, "auto_refresh", false) && due)))
        start_list_fetch(d, src.url_template);
    // Answered after the post, so the client can already see the fetching state.
    answer_list(d, src);
}

// Holds copies and no pointer into s_maps.rows, because a new list may replace that vector while
// the download runs.
struct pack_job_data {
    std::string pack_id, sha256, url, path;
    int64_t bytes;
};

void delete_pack_job(void *data) { delete static_cast<pack_job_data *>(data); }

// Applies fn to the row of this pack that still has the downloaded hash (under the mutex).
template <typename Fn>
void with_row(const pack_job_data &job, Fn fn) {
    std::lock_guard<std::mutex> g(s_maps.mu);
    for (pack_row &r : s_maps.rows)
        if (r.pack_id == job.pack_id && r.sha256 == job.sha256) fn(r);
}

// Called by the fetcher during the download. The copy from a local folder in pack_fetch makes no
// progress calls, so download_got stays 0 there.
void pack_progress(void *user, uint64_t written) {
    with_row(*static_cast<pack_job_data *>(user), [written](pack_row &r) {
        if (r.download_state == ZV_DIST_FETCHING) r.download_got = static_cast<int64_t>(written);
    });
}

void pack_job(void *data) {
    auto *job = static_cast<pack_job_data *>(data);
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        zv_dist_make_folder(s_maps.folder);
    }
    // The data goes to a side file, so an unfinished download never stands under the name that
    // on-disk checks look for.
    const std::string part = job->path + ".part";
    fetch_request rq{};
    rq.method = "GET";
    rq.url = job->url.c_str();
    rq.timeout_s = 1800;
    // The listed size is also the limit, so a longer answer cannot fill the disk.
    rq.max_bytes = static_cast<uint64_t>(job->bytes);
    rq.save_path = part.c_str();
    rq.progress = pack_progress;
    rq.progress_user = job;
    fetch_result res{};
    pack_fetch(&res, &rq);
    int64_t got = -1;
    // Gets the listed size and hash to hold the download against; an empty text means the pack was
    // kept, and only then does its row become ready.
    const std::string err = zv_dist_keep_download(res, job->path, job->bytes, job->sha256, "pack", &got);
    fetcher_result_free(&res);
    if (err.empty()) {
        const log_kv kv[] = {log_kv_str("pack_id", job->pack_id.c_str()), log_kv_i64("bytes", got)};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "map_pack_fetched", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("pack_id", job->pack_id.c_str()), log_kv_str("why", err.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_INET, "map_pack_fetch_failed", kv, std::size(kv));
    }
    with_row(*job, [&err](pack_row &r) {
        r.download_state = err.empty() ? ZV_DIST_READY : ZV_DIST_FAILED;
        r.download_error = err.substr(0, 199);
    });
}

// Starts one download and answers with the whole list. A pack that is already downloading, or
// ready with its file in place, starts nothing and gets the same answer.
void cmd_fetch_map_pack(zevrad_daemon *d, const command_request *req, arena *) {
    first_use(d);
    station_manager *sm = command_store(d);
    if (!sm) return;
    inet_source_def src;
    if (!station_inet_source_get(sm, kSourceId, &src) || !src.enabled) {
        command_send_error(d, "The 'Zevra map packs' internet source is off. Turn it on in Settings > Display > Map "
                              "packs.");
        return;
    }
    inet_worker *w = zevrad_get_inet_worker(d);
    if (!w) {
        command_send_error(d, CMD_INET_OFF);
        return;
    }
    const std::string *id = command_arg_string(req, "pack_id");
    auto *job = new (std::nothrow) pack_job_data{};
    if (!job) {
        command_send_error(d, "The station ran out of memory.");
        return;
    }
    std::string err;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        pack_row *row = nullptr;
        // A missing pack_id matches no row and ends in the error below. Should an id occur twice,
        // the last row is taken, as in cmd_get_map_pack.
        for (pack_row &r : s_maps.rows)
            if (id && r.pack_id == *id) row = &r;
        if (!row) {
            err = "fetch_map_pack: no such pack in the list (ask list_map_packs with refresh first)";
        } else if (!s_maps.manifest_url.empty() && s_maps.manifest_url != src.url_template) {
            err = "fetch_map_pack: the source's address changed since the list was fetched; fetch the list again";
        } else if (row->download_state != ZV_DIST_FETCHING &&
                   !(row->download_state == ZV_DIST_READY &&
                     zv_dist_on_disk(pack_path(s_maps.folder, row->pack_id), row->bytes, row->sha256))) {
            const std::string &list_url = s_maps.manifest_url.empty() ? src.url_template : s_maps.manifest_url;
            // Packs lie beside their list: an address ending in /packs/manifest.json gives
            // /packs/alps.zvpk for the pack "alps".
            const size_t slash = list_url.rfind('/');
            *job = {row->pack_id, row->sha256,
                    (slash == std::string::npos ? list_url : list_url.substr(0, slash)) + "/" + row->pack_id + ".zvpk",
                    pack_path(s_maps.folder, row->pack_id), row->bytes};
            // Set before the post and under the same lock as the test, so a second request finds
            // it fetching and the job's progress calls are counted.
            row->download_state = ZV_DIST_FETCHING;
            row->download_got = 0;
            row->download_error.clear();
            start = true;
        }
    }
    if (!err.empty() || !start) {
        delete job;
        if (!err.empty()) {
            command_send_error(d, err.c_str());
            return;
        }
    } else if (inet_worker_post(w, pack_job, delete_pack_job, job)) {
        // From here the worker owns the job and may have freed it, so the log takes the id from
        // the request.
        const log_kv kv[] = {log_kv_str("pack_id", id->c_str())};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "map_pack_fetch_started", kv, std::size(kv));
    } else {
        // Puts the row into failed, from which it can be fetched again; left in fetching, it would
        // refuse every later request.
        with_row(*job, [](pack_row &r) {
            r.download_state = ZV_DIST_FAILED;
            r.download_error = "the download could not be queued";
        });
        delete job;
    }
    answer_list(d, src);
}

// Works from the rows alone and does not ask for the source, so a downloaded pack can still be
// read with the source off.
void cmd_get_map_pack(zevrad_daemon *d, const command_request *req, arena *) {
    first_use(d);
    const std::string *id = command_arg_string(req, "pack_id");
    const int64_t offset = command_arg_int(req, "offset", 0), length = command_arg_int(req, "length", 0);
    pack_row row;
    bool found = false, on_disk = false;
    std::string path;
    {
        std::lock_guard<std::mutex> g(s_maps.mu);
        for (const pack_row &r : s_maps.rows)
            if (id && r.pack_id == *id) {
                // Copied, so that the file is read and the answer built without holding the mutex.
                row = r;
                found = true;
            }
        path = pack_path(s_maps.folder, row.pack_id);
        // Ready in memory is not enough: the file may have been removed since, and a chunk is read
        // only if it is still there.
        on_disk = found && row.download_state == ZV_DIST_READY && zv_dist_on_disk(path, row.bytes, row.sha256);
    }
    if (!found) {
        command_send_error(d, "That map pack is not in the list.");
        return;
    }
    ReplyObject r;
    r.str("type", "map_pack").str("pack_id", row.pack_id.c_str()).str("download_state", zv_dist_state_word(row.download_state));
    if (row.download_state == ZV_DIST_FETCHING) r.num("download_got", row.download_got);
    if (row.download_state == ZV_DIST_FAILED) r.str("download_error", row.download_error.c_str());
    r.num("pack_bytes", row.bytes).str("pack_sha256", row.sha256.c_str());
    // Length 0 or below asks for the state only, and is answered even when the pack is not
    // downloaded.
    if (length > 0) {
        if (!on_disk) {
            command_send_error(d, "That map pack has not been downloaded yet. Download it first.");
            return;
        }
        // An offset equal to the size is let through, so a client that steps on by what it has
        // read gets no error at the very end.
        if (offset < 0 || offset > row.bytes) {
            command_send_error(d, "get_map_pack: 'offset' is outside the pack");
            return;
        }
        if (!zv_dist_add_chunk(r, path, offset, length, row.bytes)) {
            command_send_error(d, "The station could not read that map pack.");
            return;
        }
    }
    command_send_response(d, r.text());
}

// Works on real arrays only; a pointer would give a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kFetchParams[] = {
    {.name = "pack_id", .type = "string", .description = "The pack's pack_id from list_map_packs.", .required = true},
};

const command_param kGetParams[] = {
    {.name = "pack_id", .type = "string", .description = "The pack's pack_id.", .required = true},
    {.name = "offset", .type = "int", .description = "First byte to return (default 0).", .default_value = "0"},
    {.name = "length",
     .type = "int",
     .description = "Bytes to return as chunk_b64, at most 45000 (more is cut to that). Omit or 0 for the state "
                    "only."},
};

// The registry is handed the address of each entry; as constants at namespace scope they last as
// long as the process.
const command_descriptor kCommands[] = {
    {.name = "list_map_packs",
     .help = "The map packs the project server offers (the 'Zevra map packs' internet source's list) and each one's "
             "download state on this station. With the source off: manifest_state \"off\" and no packs. "
             "refresh=true fetches the list again; it answers at once with manifest_state \"fetching\": ask again "
             "until \"ready\". bundled=true: the rows are the list that came with Zevra (not fetched yet). A row "
             "carries bbox_deg [south, west, north, east] when the list gives it. manifest_generated: the list's "
             "own date. A fetched list older than the one that came with Zevra is not used.",
     .category = "inet_sources",
     .handler = cmd_list_map_packs,
     .params = ZV_DIST_LIST_PARAMS,
     .param_count = COUNT(ZV_DIST_LIST_PARAMS),
     .role = ROLE_OPERATOR},
    {.name = "fetch_map_pack",
     .help = "Download one map pack from the project server (the source must be on and the pack in the list). "
             "Answers at once with the list; the pack's download_state is \"fetching\" (download_got = bytes "
             "fetched so far) until \"ready\" (its size and sha256 matched the list) or \"failed\" (download_error "
             "says why).",
     .category = "inet_sources",
     .handler = cmd_fetch_map_pack,
     .params = kFetchParams,
     .param_count = COUNT(kFetchParams),
     .role = ROLE_OPERATOR},
    {.name = "get_map_pack",
     .help = "The state of one downloaded map pack (download_state, download_got while fetching, pack_bytes, "
             "pack_sha256) and, when length is given, one chunk of it. A client reads the whole pack chunk by "
             "chunk, checks its sha256 and installs it in its own packs folder.",
     .category = "inet_sources",
     .handler = cmd_get_map_pack,
     .params = kGetParams,
     .param_count = COUNT(kGetParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_map_packs_register(command_registry *r) {
    int rc = -1;
    // Adds the commands in table order; each result replaces the one before.
    for (const auto &desc : kCommands) rc = command_registry_add(r, &desc);
    return rc;
}
