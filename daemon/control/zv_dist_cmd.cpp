/*
 * Keeps one catalog of downloadable packages per kind and answers the list, fetch and get commands
 * on it. These commands first load the saved or shipped manifest, then may post a job to the
 * internet worker. The job downloads without the mutex and writes its outcome into the kind's
 * shared state under it. Rows are found again by name and version (the package job adds sha256),
 * because a new manifest replaces the whole vector and no pointer into it survives an unlock. A
 * package arrives as a ".part" file and counts as downloaded once its ".sha256" file stands beside
 * it.
 */
#include "daemon/control/zv_dist_cmd.h"

#include <mbedtls/sha256.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/base64.h"
#include "common/env_settings.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/control/cmd_format.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/zevrad_daemon.h"
#include "common/payloads/applet_icon.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/stationdb/inet_queries.h"

namespace {

int64_t now_unix() { return platform_real_wall_ms() / 1000; }

// The limit is in bytes, not characters; a shorter string comes back unchanged.
std::string cut(std::string s, size_t max) {
    if (s.size() > max) s.resize(max);
    return s;
}

// ---- files ----

std::string package_path(const zv_dist_cmd_state &s, const zv_dist_cmd_kind *k, const std::string &name,
                         int64_t version) {
    // Name "foo", version 12 and extension ".zip" give "foo-12.zip" in the folder. take_row
    // demands the same form of the manifest's "file" member.
    return cmd_format("%s/%s-%lld%s", s.folder.c_str(), name.c_str(), static_cast<long long>(version),
                      k->extension);
}

}  // namespace

// Reads at most max bytes; a longer file is cut, not refused. An empty file gives true with an
// empty string. The string is sized to max first so that fread can write straight into it.
bool zv_dist_read_file(const std::string &path, size_t max, std::string *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->assign(max, '\0');
    const size_t n = std::fread(out->data(), 1, max, f);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    out->resize(n);
    return ok;
}

// Writes beside the target and renames over it, so a stop halfway leaves the old file whole and a
// reader does not meet a partly written one.
bool zv_dist_write_whole(const std::string &path, const std::string &text) {
    const std::string part = path + ".part";
    FILE *f = std::fopen(part.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs on every path, and because buffered data may fail to
    // reach the file only at that point.
    if (std::fclose(f) != 0 || !wrote || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// Makes a single level, so the parent must exist. EEXIST counts as success because both jobs call
// this before they write, whether or not the folder is new.
bool zv_dist_make_folder(const std::string &dir) { return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST; }

// Compares the size and the recorded hash without hashing the package again, so it is cheap enough
// to run for each row while the mutex is held. The real hashing was done by zv_dist_keep_download
// before it wrote the hash file.
bool zv_dist_on_disk(const std::string &path, int64_t bytes, const std::string &sha256) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != bytes) return false;
    std::string hash;
    if (!zv_dist_read_file(path + ".sha256", 128, &hash)) return false;
    // Only the first line counts, so a trailing newline does no harm; without a line break, npos
    // makes substr keep everything.
    hash = hash.substr(0, hash.find_first_of("\r\n"));
    return hash == sha256;
}

// Lowercase only: zv_dist_sha256_file prints lowercase and the hashes are compared as plain text,
// so an uppercase digest could not match.
bool zv_dist_hex64(const std::string &s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A db_path of "/data/zevra.db" and the name "apps" give "/data/apps". A bare file name, such as
// the default, gives just "apps", relative to the working folder.
std::string zv_dist_beside_db(zevrad_daemon *d, const char *name) {
    const std::string db = d && d->config.db_path[0] ? d->config.db_path : "zevra.db";
    const size_t slash = db.find_last_of("/\\");
    return slash == std::string::npos ? std::string(name) : db.substr(0, slash) + "/" + name;
}

std::string zv_dist_keep_download(const fetch_result &res, const std::string &path, int64_t bytes,
                                  const std::string &sha256, const char *noun, int64_t *got) {
    // The fetcher must have saved the body under this name, which pkg_job passes as save_path. An
    // empty return means success; *got stays -1 until the part file has been hashed.
    const std::string part = path + ".part";
    std::string err;
    char hash[65] = "";
    *got = -1;
    if (res.status < 0) {
        err = cmd_format("download failed: %s", res.error ? res.error : "transport error");
    } else if (res.status != 200) {
        err = cmd_format("download failed: the server answered HTTP %d", res.status);
    } else if (!zv_dist_sha256_file(part.c_str(), hash, got) || *got != bytes) {
        // The size is judged before the hash, so a download cut short is reported with its byte
        // counts and not as damaged.
        err = cmd_format("download failed: got %lld bytes, the list says %lld", static_cast<long long>(*got),
                         static_cast<long long>(bytes));
    } else if (sha256 != hash) {
        err = "download failed: the file is damaged (its sha256 does not match the list)";
    } else {
        // The hash file goes last: a package without it is never taken for a downloaded one.
        std::remove((path + ".sha256").c_str());
        // The old hash file is already gone here, so a stop before the last write cannot leave a
        // stale hash beside a new package.
        std::remove(path.c_str());
        if (std::rename(part.c_str(), path.c_str()) != 0 || !zv_dist_write_whole(path + ".sha256", sha256))
            err = cmd_format("could not save the %s to %.150s", noun, path.c_str());
    }
    // Clears what a failed check or rename left. If only the hash file could not be written, the
    // package has already been renamed and stays, but counts as not on disk.
    if (!err.empty()) std::remove(part.c_str());
    return err;
}

namespace {

// The package file has the listed size and its ".sha256" file names the listed hash.
bool pkg_on_disk(const zv_dist_cmd_state &s, const zv_dist_cmd_kind *k, const zv_dist_cmd_row &r) {
    return zv_dist_on_disk(package_path(s, k, r.name, r.version), r.bytes, r.sha256);
}

// ---- the manifest ----

bool text_member(const json_value &obj, const char *key, std::string *out) {
    // A missing member or one that is no string leaves *out untouched, which lets take_row ignore
    // the result for optional members.
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    if (v.kind != JSON_KIND_STRING) return false;
    *out = json_string_text(v);
    return true;
}

// A whole number member (no fraction or exponent).
bool int_member(const json_value &obj, const char *key, int64_t *out) {
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    // The test is on the number's text, so 5.0 and 1e3 are refused although their values are
    // whole.
    if (v.kind != JSON_KIND_NUMBER || std::memchr(v.begin, '.', v.len) || std::memchr(v.begin, 'e', v.len) ||
        std::memchr(v.begin, 'E', v.len))
        return false;
    return json_value_int64(v, out);
}

// One element of the list checked against the manifest's rules.
bool take_row(const zv_dist_cmd_kind *k, const json_value &obj, zv_dist_cmd_row *r) {
    if (obj.kind != JSON_KIND_OBJECT) return false;
    // The name becomes part of a local path, so it must pass name_ok before anything is built from
    // it.
    if (!text_member(obj, "name", &r->name) || !k->name_ok(r->name.c_str())) return false;
    if (!int_member(obj, "version", &r->version) || r->version < 1 || r->version > 999999) return false;
    // start_fetch later joins this to the list's folder to form the download address. Only the
    // exact name is taken, such as "foo-3.zip" for version 3 of "foo", so a row cannot point
    // elsewhere.
    if (!text_member(obj, "file", &r->file) ||
        r->file != cmd_format("%s-%lld%s", r->name.c_str(), static_cast<long long>(r->version), k->extension))
        return false;
    if (!text_member(obj, "sha256", &r->sha256) || !zv_dist_hex64(r->sha256)) return false;
    // The size later serves as the download limit and as the bound for chunk offsets, so it must
    // be positive and within the kind's maximum.
    if (!int_member(obj, "bytes", &r->bytes) || r->bytes < 1 || r->bytes > k->max_bytes) return false;
    // From here to the icon the members are optional: a missing or wrong one costs its own value,
    // not the row.
    text_member(obj, "title", &r->title);
    if (r->title.empty()) r->title = r->name;
    r->title = cut(r->title, 127);
    text_member(obj, "author", &r->author);
    r->author = cut(r->author, 31);
    text_member(obj, "summary", &r->summary);
    r->summary = cut(r->summary, 255);
    int_member(obj, "listed_unix", &r->listed_unix);
    int_member(obj, "needs", &r->needs);
    const json_value b = json_member_in(obj.begin, obj.begin + obj.len, "builtin");
    // The kind covers both JSON words, so the length tells them apart: "true" has four characters,
    // "false" five.
    r->builtin = b.kind == JSON_KIND_BOOL && b.len == 4;
    if (k->icons && text_member(obj, "icon", &r->icon) && !applet_icon_ok(r->icon.c_str())) r->icon.clear();
    // For a kind with install_ok this member is required and checked against the name; for other
    // kinds it is not read and stays empty.
    if (k->install_ok && (!text_member(obj, "install_as", &r->install_as) ||
                          !k->install_ok(r->install_as.c_str(), r->name.c_str())))
        return false;
    return true;
}

// Reads a manifest's rows, touching no state: false with the reason in err when the list is
// refused; *refused counts the rows left out.
bool read_manifest(const zv_dist_cmd_kind *k, const char *text, size_t len, std::vector<zv_dist_cmd_row> *rows,
                   int64_t *generated, std::string *err, int *refused) {
    *refused = 0;
    *generated = 0;
    const char *end = text + len;
    int64_t format = 0;
    const json_value gen = json_member_in(text, end, "generated_unix");
    if (gen.kind == JSON_KIND_NUMBER) json_value_int64(gen, generated);
    const json_value fmt = json_member_in(text, end, "format");
    // Unlike generated_unix, which stays 0 when missing, the format must be there and be exactly
    // 1.
    if (fmt.kind != JSON_KIND_NUMBER || !json_value_int64(fmt, &format) || format != 1) {
        *err = cmd_format("what the server sent is not a version 1 %s list", k->noun);
        return false;
    }
    const json_value list = json_member_in(text, end, k->list_key);
    json_walk w;
    if (list.kind != JSON_KIND_ARRAY || !json_array_open(&w, list)) {
        *err = cmd_format("the %s list has no %s array", k->noun, k->list_key);
        return false;
    }
    json_value el;
    while (json_array_next(&w, &el)) {
        zv_dist_cmd_row r;
        // The limit counts accepted rows; once it is reached, each further element is counted as
        // refused. A bad element is skipped without costing the rest of the list.
        if (static_cast<int>(rows->size()) >= ZV_DIST_MAX_ROWS || !take_row(k, el, &r)) {
            (*refused)++;
            continue;
        }
        rows->push_back(std::move(r));
    }
    if (*refused > 0) {
        const log_kv kv[] = {log_kv_i64("rows", *refused)};
        log_write_kv(LOG_WARN, LOG_CAT_INET, k->log.rows_refused, kv, std::size(kv));
    }
    // An empty array, or one whose elements were all refused, is still a good list and leads to an
    // empty catalog.
    return true;
}

// Puts read rows in place of the catalog's (its mutex held): a package still downloading stays
// so, the others are ready when on disk. The caller sets the list's state under the same hold,
// so that no answer shows the new rows with the old list's state.
void install_rows(const zv_dist_cmd_kind *k, zv_dist_cmd_state &s, std::vector<zv_dist_cmd_row> rows,
                  int64_t generated) {
    for (zv_dist_cmd_row &r : rows) {
        bool fetching = false;
        // Name, version and hash must all agree, as pkg_job uses the same three to find its row at
        // the end. If the state were lost here, the package could be queued a second time while
        // its first download runs.
        for (const zv_dist_cmd_row &old : s.rows)
            if (old.name == r.name && old.version == r.version && old.sha256 == r.sha256 &&
                old.download_state == ZV_DIST_FETCHING)
                fetching = true;
        // A failed state is not carried over: under a new list such a row starts again as none, or
        // as ready when the file is there.
        r.download_state = fetching ? ZV_DIST_FETCHING : pkg_on_disk(s, k, r) ? ZV_DIST_READY : ZV_DIST_NONE;
    }
    s.rows = std::move(rows);
    s.generated_unix = generated;
}

}  // namespace

bool zv_dist_sha256_file(const char *path, char out[65], int64_t *size) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    // The 0 selects SHA-256; 1 would make it SHA-224.
    mbedtls_sha256_starts_ret(&ctx, 0);
    // The file goes through in 16 KiB pieces, so a large package need not fit in memory.
    unsigned char buf[16384];
    int64_t total = 0;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        mbedtls_sha256_update_ret(&ctx, buf, n);
        total += static_cast<int64_t>(n);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    unsigned char h[32];
    // The context is finished and freed before a read error is judged, so both paths release it;
    // out and size are written only on success.
    mbedtls_sha256_finish_ret(&ctx, h);
    mbedtls_sha256_free(&ctx);
    if (!ok) return false;
    // Each byte writes two digits and a terminator that the next byte overwrites. The last one, i
    // = 31, fills positions 62 and 63 and puts the terminator at 64, hence the 65 characters.
    for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", h[i]);
    if (size) *size = total;
    return true;
}

// Takes the first place that holds a regular file: the configured resources folder, the one beside
// the executable, the folder of the CA bundle, then two paths relative to the working folder. *out
// is untouched when none has it.
bool zv_dist_bundled_path(const char *file, std::string *out) {
    std::vector<std::string> tries;
    const std::string &res = env_settings_get().resources_dir;
    if (!res.empty()) tries.push_back(res + "/catalog/" + file);
    char exe[1024];
    if (platform_exe_path(exe, sizeof exe, "") == 0) {
        std::string dir = exe;
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos) tries.push_back(dir.substr(0, slash) + "/resources/catalog/" + file);
    }
    const char *ca = std::getenv("ZEVRA_CA_BUNDLE");
    // Only the folder part is used: "/opt/res/ca.pem" leads to "/opt/res/catalog/". A value
    // without a slash names no folder and is skipped.
    if (ca && std::strrchr(ca, '/'))
        tries.push_back(std::string(ca, static_cast<size_t>(std::strrchr(ca, '/') - ca)) + "/catalog/" + file);
    tries.push_back(std::string("resources/catalog/") + file);
    tries.push_back(std::string("client/resources/catalog/") + file);
    for (const std::string &t : tries) {
        struct stat st {};
        if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *out = t;
            return true;
        }
    }
    return false;
}

namespace {

// Fixes the folder and reads the saved (else the shipped) list, once per process.
void first_use(const zv_dist_cmd_kind *k, zevrad_daemon *d) {
    zv_dist_cmd_state &s = *k->state;
    std::string path;
    bool shipped = false;
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (s.folder.empty()) s.folder = zv_dist_beside_db(d, k->folder);
        if (s.loaded) return;
        // Set before the reading, so two commands cannot both load. A load that fails is not tried
        // again; the catalog then stays empty until a fetch brings a list.
        s.loaded = true;
        path = s.folder + "/manifest.json";
    }
    struct stat st {};
    // The shipped list is used only when there is no saved manifest; a saved one that is refused
    // does not fall back to it.
    if (stat(path.c_str(), &st) != 0) {
        shipped = true;
        if (!zv_dist_bundled_path((std::string(k->list_key) + ".json").c_str(), &path)) return;
    }
    std::string text, err;
    int refused = 0;
    std::vector<zv_dist_cmd_row> rows;
    int64_t generated = 0;
    if (!zv_dist_read_file(path, ZV_DIST_MANIFEST_MAX, &text) ||
        !read_manifest(k, text.data(), text.size(), &rows, &generated, &err, &refused)) {
        if (!err.empty()) log_write(LOG_WARN, LOG_CAT_INET, "The %s list in %s was not used: %s", k->noun,
                                    path.c_str(), err.c_str());
        return;
    }
    // Reading and parsing ran without the mutex; only the exchange of rows and state needs it.
    std::lock_guard<std::mutex> g(s.mu);
    install_rows(k, s, std::move(rows), generated);
    s.manifest_state = ZV_DIST_READY;
    // manifest_job saves the file right after the download, so its modification time tells when
    // the list was fetched. A shipped list was not fetched and gets 0. next_auto_unix is left
    // alone, so loading a list does not put off the first automatic refresh.
    s.manifest_unix = shipped ? 0 : static_cast<int64_t>(st.st_mtime);
    s.shipped = shipped;
}

// The worker owns this once it is posted. url is a copy because the source record it comes from
// lives on the command's stack.
struct manifest_job_data {
    const zv_dist_cmd_kind *kind;
    zevrad_daemon *d;
    std::string url;
    bool automatic;
};

void manifest_job(void *data) {
    auto *job = static_cast<manifest_job_data *>(data);
    const zv_dist_cmd_kind *k = job->kind;
    zv_dist_cmd_state &s = *k->state;
    fetch_request rq{};
    rq.method = "GET";
    rq.url = job->url.c_str();
    rq.timeout_s = 60;
    rq.max_bytes = ZV_DIST_MANIFEST_MAX;
    fetch_result res{};
    // Runs without the mutex, so commands can still answer. The state stays ZV_DIST_FETCHING
    // meanwhile, which keeps start_manifest_fetch from queueing a second job.
    fetcher_do(&res, &rq);
    std::string err;
    std::vector<zv_dist_cmd_row> rows;
    int64_t generated = 0;
    bool taken = false;
    if (res.status < 0) {
        err = res.error ? res.error : "transport error";
    } else if (res.status == 404) {
        err = cmd_format("the server has no %s list at this address (HTTP 404). Try again later, or ask for the list "
                         "by mail.",
                         k->noun);
    } else if (res.status != 200) {
        err = cmd_format("the server answered HTTP %d", res.status);
    } else {
        int refused = 0;
        // A refused list sets err and leaves taken false, so the old rows stay both in memory and
        // on disk.
        taken = read_manifest(k, res.body, static_cast<size_t>(res.body_len), &rows, &generated, &err, &refused);
        if (taken) {
            std::string folder;
            {
                std::lock_guard<std::mutex> g(s.mu);
                folder = s.folder;
            }
            const std::string path = folder + "/manifest.json";
            // The body is saved as it came, for first_use to parse by the same rules after a
            // restart. If saving fails, the new rows are still installed, but the state becomes
            // failed and a retry is planned.
            if (!zv_dist_make_folder(folder) ||
                !zv_dist_write_whole(path, std::string(res.body, static_cast<size_t>(res.body_len))))
                err = cmd_format("could not save the list to %.150s", path.c_str());
        }
    }
    fetcher_result_free(&res);
    const int64_t now = now_unix();
    // Counted here because the move below empties rows.
    const int64_t count = static_cast<int64_t>(rows.size());
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (taken) install_rows(k, s, std::move(rows), generated);
        if (err.empty()) {
            s.manifest_state = ZV_DIST_READY;
            s.manifest_error.clear();
        } else {
            s.manifest_state = ZV_DIST_FAILED;
            s.manifest_error = cut(err, 199);
        }
        // These follow taken and not err: they describe the list the rows came from, and
        // start_fetch later compares manifest_url with the source's address.
        if (taken) {
            s.manifest_unix = now;
            s.shipped = false;
            s.manifest_auto = job->automatic;
            s.manifest_url = cut(job->url, 511);
        }
        // A failure waits ZV_DIST_RETRY_S, which is also the shortest interval for a success: if
        // it is 600, a refresh_s of 60 or 0 becomes 600. Longer intervals are capped by
        // ZV_DIST_REFRESH_MAX_S.
        const bool retry = !err.empty() || s.refresh_s < ZV_DIST_RETRY_S;
        s.next_auto_unix = now + (retry ? ZV_DIST_RETRY_S : std::min(s.refresh_s, ZV_DIST_REFRESH_MAX_S));
    }
    if (err.empty()) {
        const log_kv kv[] = {log_kv_i64(k->log.manifest_count_key, count)};
        log_write_kv(LOG_INFO, LOG_CAT_INET, k->log.manifest_fetched, kv, std::size(kv));
        // Called with the mutex released, so the hook may use functions that lock it, such as
        // zv_dist_cmd_start_fetch.
        if (k->after_manifest) k->after_manifest(k, job->d, job->automatic);
    } else {
        const log_kv kv[] = {log_kv_str("why", err.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_INET, k->log.manifest_failed, kv, std::size(kv));
    }
}

void delete_manifest_job(void *data) { delete static_cast<manifest_job_data *>(data); }

void start_manifest_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const std::string &url, bool automatic) {
    zv_dist_cmd_state &s = *k->state;
    inet_worker *w = (d ? d->inet : nullptr);
    {
        std::lock_guard<std::mutex> g(s.mu);
        // Test and change happen under one hold, so of two commands asking at once only one queues
        // a job. Without a worker nothing changes.
        if (s.manifest_state == ZV_DIST_FETCHING || !w) return;
        s.manifest_state = ZV_DIST_FETCHING;
        s.manifest_error.clear();
    }
    auto *job = new (std::nothrow) manifest_job_data{k, d, url, automatic};
    // When the post is refused the job still belongs to this function. The state must leave
    // ZV_DIST_FETCHING too, or the test above would turn away every later fetch.
    if (!job || !inet_worker_post(w, manifest_job, delete_manifest_job, job)) {
        delete job;
        std::lock_guard<std::mutex> g(s.mu);
        s.manifest_state = ZV_DIST_FAILED;
        s.manifest_error = "the fetch could not be queued";
        return;
    }
    log_write_kv(LOG_INFO, LOG_CAT_INET, k->log.manifest_started, nullptr, 0);
}

// The refresh step of the list command: false (answered) when the source is missing.
bool refresh(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req, inet_source_def *src) {
    first_use(k, d);
    station_manager *sm = command_store(d);
    if (!sm) return false;
    if (!station_inet_source_get(sm, k->source_id, src)) {
        command_send_error(d, cmd_format("The '%s' internet source is missing. Restore the missing internet sources "
                                         "to get it back.",
                                         k->source_name)
                                  .c_str());
        return false;
    }
    zv_dist_cmd_state &s = *k->state;
    bool due;
    {
        std::lock_guard<std::mutex> g(s.mu);
        // Kept in the shared state because manifest_job needs it later, on the worker, to plan the
        // next automatic fetch.
        s.refresh_s = src->refresh_s;
        // next_auto_unix is written when a manifest job ends; 0 counts as due, so the first
        // automatic ask goes through.
        due = s.manifest_state != ZV_DIST_FETCHING && (s.next_auto_unix == 0 || s.next_auto_unix <= now_unix());
    }
    // An explicit refresh ignores the due time and wins when both flags are sent. Neither flag
    // starts a fetch while the source is off.
    if (req && command_arg_bool(req, "refresh", false)) {
        if (src->enabled) start_manifest_fetch(k, d, src->url_template, false);
    } else if (req && command_arg_bool(req, "auto_refresh", false) && src->enabled && due) {
        start_manifest_fetch(k, d, src->url_template, true);
    }
    return true;
}

void row_object(ReplyObject &o, const zv_dist_cmd_row &r) {
    o.str("name", r.name.c_str())
        .num("version", r.version)
        .str("title", r.title.c_str())
        .str("author", r.author.c_str())
        .str("summary", r.summary.c_str())
        .str("file", r.file.c_str())
        .num("bytes", r.bytes)
        .str("sha256", r.sha256.c_str())
        .num("listed_unix", r.listed_unix);
    if (r.builtin) o.flag("builtin", true);
    if (r.needs > 0) o.num("needs", r.needs);
    if (!r.install_as.empty()) o.str("install_as", r.install_as.c_str());
    if (!r.icon.empty()) o.str("icon", r.icon.c_str());
    o.str("download_state", zv_dist_state_word(r.download_state));
    if (r.download_state == ZV_DIST_FAILED) o.str("download_error", r.download_error.c_str());
}

void answer_list(const zv_dist_cmd_kind *k, zevrad_daemon *d, const inet_source_def &src) {
    zv_dist_cmd_state &s = *k->state;
    std::vector<zv_dist_cmd_row> rows;
    ReplyObject r;
    r.str("type", k->list_type).flag("source_enabled", src.enabled).str("manifest_url", src.url_template.c_str());
    // With the source off the answer has an empty list and the state "off", but the rows stay in
    // memory for when it is turned on again.
    if (src.enabled) {
        std::lock_guard<std::mutex> g(s.mu);
        // Copied under the same hold as the state members, so both belong to one list, while the
        // rows are formatted without the mutex.
        rows = s.rows;
        zv_dist_manifest_members(r, &s);
    } else {
        zv_dist_manifest_members(r, nullptr);
    }
    r.objects(k->list_key, rows.data(), static_cast<int>(rows.size()), row_object);
    command_send_response(d, r.text());
}

// Holds copies of the row's values, since install_rows may replace the rows while the download
// runs.
struct pkg_job_data {
    const zv_dist_cmd_kind *kind;
    std::string name, sha256, url;
    int64_t version, bytes;
};

void delete_pkg_job(void *data) { delete static_cast<pkg_job_data *>(data); }

void pkg_job(void *data) {
    auto *job = static_cast<pkg_job_data *>(data);
    const zv_dist_cmd_kind *k = job->kind;
    zv_dist_cmd_state &s = *k->state;
    std::string path;
    {
        std::lock_guard<std::mutex> g(s.mu);
        path = package_path(s, k, job->name, job->version);
        zv_dist_make_folder(s.folder);
    }
    const std::string part = path + ".part";
    fetch_request rq{};
    rq.method = "GET";
    rq.url = job->url.c_str();
    rq.timeout_s = 300;
    // The cast cannot wrap, because take_row refuses sizes below 1.
    rq.max_bytes = static_cast<uint64_t>(job->bytes);
    rq.save_path = part.c_str();
    fetch_result res{};
    fetcher_do(&res, &rq);
    int64_t got = -1;
    const std::string err = zv_dist_keep_download(res, path, job->bytes, job->sha256, k->noun, &got);
    fetcher_result_free(&res);
    if (!err.empty()) {
        const log_kv kv[] = {log_kv_str("name", job->name.c_str()), log_kv_i64("version", job->version),
                             log_kv_str("why", err.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_INET, k->log.fetch_failed, kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("name", job->name.c_str()), log_kv_i64("version", job->version),
                             log_kv_i64("bytes", got)};
        log_write_kv(LOG_INFO, LOG_CAT_INET, k->log.fetched, kv, std::size(kv));
    }
    std::lock_guard<std::mutex> g(s.mu);
    for (zv_dist_cmd_row &r : s.rows) {
        // If a newer list dropped or changed the package meanwhile, no row matches and only the
        // files remain; a later list naming the same hash finds them through pkg_on_disk.
        if (r.name != job->name || r.version != job->version || r.sha256 != job->sha256) continue;
        r.download_state = err.empty() ? ZV_DIST_READY : ZV_DIST_FAILED;
        r.download_error = cut(err, 199);
    }
}

// Starts one download; true when accepted (also when it runs already or is on disk).
bool start_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const std::string &name, int64_t version,
                 std::string *err) {
    first_use(k, d);
    station_manager *sm = d ? d->store : nullptr;
    inet_source_def src;
    if (!sm || !station_inet_source_get(sm, k->source_id, &src) || !src.enabled) {
        *err = cmd_format("The '%s' internet source is off. Turn it on in %s or Settings > Internet sources.",
                          k->source_name, k->switch_on_where);
        return false;
    }
    inet_worker *w = (d ? d->inet : nullptr);
    if (!w) {
        *err = CMD_INET_OFF;
        return false;
    }
    zv_dist_cmd_state &s = *k->state;
    // Allocated before a row is marked, so running out of memory leaves the catalog unchanged. The
    // empty fields are filled from the row below.
    auto *job = new (std::nothrow) pkg_job_data{k, name, "", "", version, 0};
    if (!job) {
        *err = "The station ran out of memory.";
        return false;
    }
    {
        std::lock_guard<std::mutex> g(s.mu);
        zv_dist_cmd_row *row = nullptr;
        for (zv_dist_cmd_row &r : s.rows)
            if (r.name == name && r.version == version) row = &r;
        if (!row) {
            delete job;
            *err = cmd_format("%s: no such %s and version in the list (ask %s with refresh first)", k->fetch_command,
                              k->noun, k->list_command);
            return false;
        }
        // The files are sought beside the list, so rows from one address must not be fetched from
        // another. manifest_url is empty for a saved or shipped list; then the source's current
        // address is used.
        if (!s.manifest_url.empty() && s.manifest_url != src.url_template) {
            delete job;
            *err = cmd_format("%s: the source's address changed since the list was fetched; fetch the list again",
                              k->fetch_command);
            return false;
        }
        // A ready row whose file has vanished from the disk falls through and is downloaded again.
        if (row->download_state == ZV_DIST_FETCHING ||
            (row->download_state == ZV_DIST_READY && pkg_on_disk(s, k, *row))) {
            delete job;
            return true;
        }
        const std::string &list_url = s.manifest_url.empty() ? src.url_template : s.manifest_url;
        const size_t slash = list_url.rfind('/');
        // The list's own file name is replaced by the package's: "base/list.json" and "foo-3.zip"
        // give "base/foo-3.zip".
        job->url = (slash == std::string::npos ? list_url : list_url.substr(0, slash)) + "/" + row->file;
        job->sha256 = row->sha256;
        job->bytes = row->bytes;
        row->download_error.clear();
        // Marked before the post, because the job may end before the post returns; marking
        // afterwards could overwrite its result.
        row->download_state = ZV_DIST_FETCHING;
    }
    const log_kv kv[] = {log_kv_str("name", name.c_str()), log_kv_i64("version", version)};
    if (!inet_worker_post(w, pkg_job, delete_pkg_job, job)) {
        // The mutex was released in between, so the earlier row pointer may be stale and the row
        // is looked up again.
        std::lock_guard<std::mutex> g(s.mu);
        for (zv_dist_cmd_row &r : s.rows)
            if (r.name == name && r.version == version) {
                r.download_state = ZV_DIST_FAILED;
                r.download_error = "the download could not be queued";
            }
        delete job;
        // Still true: the request was accepted, and the list sent as its answer shows the row as
        // failed with this reason.
        return true;
    }
    // The worker owns the job from here and may have deleted it already, so only the arguments are
    // used.
    log_write_kv(LOG_INFO, LOG_CAT_INET, k->log.fetch_started, kv, std::size(kv));
    return true;
}

}  // namespace

void zv_dist_cmd_list(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req) {
    inet_source_def src;
    if (refresh(k, d, req, &src)) answer_list(k, d, src);
}

bool zv_dist_cmd_refresh(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req,
                         bool *enabled, std::string *url) {
    inet_source_def src;
    if (!refresh(k, d, req, &src)) return false;
    *enabled = src.enabled;
    *url = src.url_template;
    return true;
}

bool zv_dist_cmd_start_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const std::string &name,
                             int64_t version, std::string *err) {
    return start_fetch(k, d, name, version, err);
}

bool zv_dist_cmd_package_path(const zv_dist_cmd_kind *k, const std::string &name, int64_t version,
                              std::string *out) {
    zv_dist_cmd_state &s = *k->state;
    std::lock_guard<std::mutex> g(s.mu);
    // The disk decides, not download_state. This does not load the list: until first_use has run
    // there are no rows and the answer is false.
    for (const zv_dist_cmd_row &r : s.rows)
        if (r.name == name && r.version == version && pkg_on_disk(s, k, r)) {
            *out = package_path(s, k, r.name, r.version);
            return true;
        }
    return false;
}

std::vector<zv_dist_cmd_row> zv_dist_cmd_rows(const zv_dist_cmd_kind *k) {
    std::lock_guard<std::mutex> g(k->state->mu);
    return k->state->rows;
}

void zv_dist_cmd_fetch(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req) {
    const std::string *name = command_arg_string(req, "name");
    std::string err;
    // A missing name becomes empty and a missing version -1. take_row accepts no version below 1,
    // so such a request matches no row and gets an error.
    if (!start_fetch(k, d, name ? *name : "", command_arg_int(req, "version", -1), &err)) {
        command_send_error(d, err.c_str());
        return;
    }
    inet_source_def src;
    // The null request keeps refresh from starting a manifest fetch; the answer is the present
    // list with the row's new state.
    if (refresh(k, d, nullptr, &src)) answer_list(k, d, src);
}

void zv_dist_cmd_get(const zv_dist_cmd_kind *k, zevrad_daemon *d, const command_request *req) {
    first_use(k, d);
    const std::string *name_arg = command_arg_string(req, "name");
    const std::string name = name_arg ? *name_arg : "";
    const int64_t version = command_arg_int(req, "version", -1);
    const int64_t offset = command_arg_int(req, "offset", 0);
    int64_t len = command_arg_int(req, "len", 0);
    // Older clients name it "length", as the other chunk commands do.
    const json_value length = command_request_member(req, "length");
    // "length" is read only when len is below 1; if it does not convert, len becomes 0, which asks
    // for no chunk.
    if (len < 1 && length.kind == JSON_KIND_NUMBER && !json_value_int64(length, &len)) len = 0;
    zv_dist_cmd_state &s = *k->state;
    zv_dist_cmd_row row;
    bool found = false, on_disk = false;
    std::string path;
    {
        std::lock_guard<std::mutex> g(s.mu);
        for (const zv_dist_cmd_row &r : s.rows)
            if (r.name == name && r.version == version) {
                // Copied so that the answer can be built and the file read after the mutex is
                // released.
                row = r;
                found = true;
            }
        if (found) {
            on_disk = row.download_state == ZV_DIST_READY && pkg_on_disk(s, k, row);
            path = package_path(s, k, row.name, row.version);
        }
    }
    auto fail = [d](const std::string &text) { command_send_error(d, cut(text, 119).c_str()); };
    if (!found) return fail(cmd_format("That %s and version are not in the list.", k->noun));
    ReplyObject r;
    r.str("type", k->item_type)
        .str("name", row.name.c_str())
        .num("version", row.version)
        .str("download_state", zv_dist_state_word(row.download_state));
    if (row.download_state == ZV_DIST_FAILED) r.str("download_error", row.download_error.c_str());
    r.num("bytes", row.bytes).str("sha256", row.sha256.c_str());
    // Without a length the command only reports the state, which also works for a package not yet
    // downloaded.
    if (len >= 1) {
        if (!on_disk) return fail(cmd_format("That %s has not been downloaded yet. Download it first.", k->noun));
        // An offset equal to the size is allowed and gives an empty chunk, so reading up to the
        // end is no error.
        if (offset < 0 || offset > row.bytes)
            return fail(cmd_format("%s: 'offset' is outside the package", k->get_command));
        if (!zv_dist_add_chunk(r, path, offset, len, row.bytes))
            return fail(cmd_format("The station could not read that %s.", k->noun));
    }
    command_send_response(d, r.text());
}

bool zv_dist_add_chunk(ReplyObject &r, const std::string &path, int64_t offset, int64_t len, int64_t size) {
    // For a size of 1000, offset 900 and len 300, 100 bytes are left, and that is the chunk unless
    // ZV_DIST_CHUNK_MAX is smaller.
    const int64_t n = std::max<int64_t>(0, std::min({len, ZV_DIST_CHUNK_MAX, size - offset}));
    std::string chunk(static_cast<size_t>(n), '\0');
    FILE *f = std::fopen(path.c_str(), "rb");
    // The length was already fitted to the size, so a short read means the file is not what the
    // list says. An empty chunk passes, as zero bytes are asked for and got.
    const bool ok = f && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fread(chunk.data(), 1, chunk.size(), f) == chunk.size();
    if (f) std::fclose(f);
    if (!ok) return false;
    std::string b64(base64_encoded_size(chunk.size()), '\0');
    const int64_t m = base64_encode(chunk.data(), chunk.size(), b64.data(), b64.size());
    b64.resize(m > 0 ? static_cast<size_t>(m) : 0);
    // chunk_bytes counts the bytes before encoding, so the next offset is the sum of the two: 900
    // + 100 = 1000.
    r.num("chunk_offset", offset).num("chunk_bytes", n).str("chunk_b64", b64.c_str());
    return true;
}

const char *zv_dist_state_word(int state) {
    // The words are picked by index, so their order must stay that of the state constants; a value
    // outside 0 to 3 reads as "none".
    static const char *const kWords[] = {"none", "fetching", "ready", "failed"};
    return state >= 0 && state < 4 ? kWords[state] : "none";
}

// The names must match those refresh reads from the request.
const command_param ZV_DIST_LIST_PARAMS[2] = {
    {.name = "refresh",
     .type = "bool",
     .description = "true: fetch the list from the server again first (only when the source is on).",
     .default_value = "false"},
    {.name = "auto_refresh",
     .type = "bool",
     .description = "true: fetch the list again only when it is due (the first ask after the station starts, then "
                    "once per the source's refresh_s; 10 minutes after a failed fetch). A client sends it whenever "
                    "it looks, so an online station keeps its list current.",
     .default_value = "false"},
};

// Null stands for a source that is off and gives the same members with zero values. Otherwise the
// caller must hold the state's mutex, as answer_list does.
void zv_dist_manifest_members(ReplyObject &r, const zv_dist_cmd_state *s) {
    if (!s) {
        r.str("manifest_state", "off")
            .num("manifest_unix", 0)
            .num("generated_unix", 0)
            .flag("bundled", false)
            .flag("manifest_auto", false)
            .num("next_auto_unix", 0);
        return;
    }
    r.str("manifest_state", zv_dist_state_word(s->manifest_state));
    if (s->manifest_state == ZV_DIST_FAILED) r.str("manifest_error", s->manifest_error.c_str());
    r.num("manifest_unix", s->manifest_unix)
        .num("generated_unix", s->generated_unix)
        .flag("bundled", s->shipped)
        .flag("manifest_auto", s->manifest_auto)
        .num("next_auto_unix", s->next_auto_unix);
}
