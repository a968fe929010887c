// Download and staging of a release (the update job), the archive fetch of the command line, and
// the rules of the outside updater's files. Zevra never installs what it downloads: a checked
// file is kept in "updates/" for the operator, and nothing is started.
#include <errno.h>
#include <mbedtls/sha256.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/inet/fetcher.h"
#include "daemon/release/release_check.h"
#include "daemon/release/release_check_internal.h"

namespace {

constexpr uint64_t kMaxDownload = 536870912;  // 512 MiB

void log_download_done(const char *version, bool ok, int status, int64_t size) {
    const log_kv kv[] = {log_kv_str("version", version), log_kv_bool("ok", ok), log_kv_i32("http_status", status),
                         log_kv_i64("size_bytes", size)};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_INET, "release_download_done", kv, sizeof kv / sizeof kv[0]);
}

// The fixed folder of the outside updater's files; ZEVRA_UPDATE_STATE_DIR moves it (tests).
std::string updater_state_dir() {
    const char *dir = getenv("ZEVRA_UPDATE_STATE_DIR");
    return dir && dir[0] ? dir : "/var/lib/zevra-update";
}

struct job_end {
    const char *result;
    std::string message;
};

// The download and checks; returns the end state. Runs without the mutex except to read and write
// fields.
job_end run_update(release_check *c) {
    bool known;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        known = c->download_found || c->stopping;
    }
    if (!known) release_do_check(c);

    bool stopping, available, offline;
    char hash[41], version[32];
    release_download_entry dl;
    bool found;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        stopping = c->stopping;
        available = c->accepted && strcmp(c->latest_hash, zevra_build_git_hash()) != 0 &&
                    !release_record_predates_build(c->accepted, c->issued, c->latest_hash, zevra_build_git_hash(),
                                                   zevra_build_epoch_s());
        offline = c->offline;
        text_copy(hash, sizeof hash, c->latest_hash);
        text_copy(version, sizeof version, c->latest_version);
        dl = c->download;
        found = c->download_found;
        if (available && !stopping && release_failure_handoff_waiting(&c->fail, hash))
            return {"up_to_date", "this Zevra is the newest release"};
    }
    if (stopping) return {"failed", "Zevra is stopping"};
    if (!available) return {"up_to_date", "this Zevra is the newest release"};
    if (offline && !found)
        return {"failed", std::string("Zevra could not reach the release server to read the release record; try again "
                                      "when this computer is online, or download the new release from ") +
                              release_download_page_url()};
    if (!found) {
        char err[160];
        snprintf(err, sizeof err, "the release record has no %s download for %s",
                 release_package_kind_name(release_running_package_kind()), zevra_build_platform_tag());
        release_fail_raise(c, RELEASE_FAIL_NO_DOWNLOAD, hash, version, err, "");
        return {"failed", err};
    }

    const std::string updates = std::string(c->data_dir) + "/updates";
    mkdir(updates.c_str(), 0755);
    char short_hash[13];
    text_copy(short_hash, sizeof short_hash, hash);
    const std::string part = updates + "/zevra-" + short_hash + ".part";
    const std::string staged = updates + "/zevra-" + short_hash + release_update_staged_ext();

    char digest[65];
    int64_t bytes = 0;
    bool reused = access(staged.c_str(), F_OK) == 0 && sha256_file_hex(staged.c_str(), digest, &bytes) &&
                  strcmp(digest, dl.sha256_hex) == 0 && (dl.size_bytes == 0 || dl.size_bytes == bytes);
    if (reused) {
        log_download_done(version, true, 0, bytes);
    } else {
        FILE *probe = fopen(part.c_str(), "wb");
        if (!probe) {
            char err[200];
            snprintf(err, sizeof err, "cannot write %.140s: %.40s", part.c_str(), strerror(errno));
            release_fail_raise(c, RELEASE_FAIL_STAGE_FAILED, hash, version, err, "");
            return {"failed", err};
        }
        fclose(probe);
        {
            const log_kv kv[] = {log_kv_str("version", version), log_kv_str("hash", short_hash),
                                 log_kv_i64("size_bytes", dl.size_bytes)};
            log_write_kv(LOG_INFO, LOG_CAT_INET, "release_download_started", kv, sizeof kv / sizeof kv[0]);
        }
        fetch_request req{};
        req.method = "GET";
        req.url = dl.file_url;
        req.timeout_s = 1800;
        req.max_bytes = kMaxDownload;
        req.save_path = part.c_str();
        fetch_result r{};
        fetcher_do(&r, &req);
        int kind = RELEASE_FAIL_NONE;
        char err[200] = "";
        const int status = r.status;
        const int64_t received = r.status == -1 ? 0 : static_cast<int64_t>(r.body_len);
        if (r.status == 200) {
            if (!sha256_file_hex(part.c_str(), digest, &bytes)) {
                kind = RELEASE_FAIL_STAGE_FAILED;
                snprintf(err, sizeof err, "cannot read back %.170s", part.c_str());
            } else if (strcmp(digest, dl.sha256_hex) != 0 || (dl.size_bytes != 0 && dl.size_bytes != bytes)) {
                kind = RELEASE_FAIL_DOWNLOAD_MISMATCH;
                snprintf(err, sizeof err, "got %lld bytes, sha256 %.16s..., the record says %lld bytes, sha256 %.16s...",
                         static_cast<long long>(bytes), digest, static_cast<long long>(dl.size_bytes), dl.sha256_hex);
            } else if (rename(part.c_str(), staged.c_str()) != 0) {
                kind = RELEASE_FAIL_STAGE_FAILED;
                snprintf(err, sizeof err, "cannot rename %.68s to %.68s: %.40s", part.c_str(), staged.c_str(),
                         strerror(errno));
            }
        } else if (r.status == -1) {
            const char *e = r.error && r.error[0] ? r.error : nullptr;
            if (e && (strstr(e, "Writ") || strstr(e, "writ"))) {
                kind = RELEASE_FAIL_STAGE_FAILED;
                snprintf(err, sizeof err, "writing the download: %s", e);
            } else {
                kind = RELEASE_FAIL_DOWNLOAD_FAILED;
                text_copy(err, sizeof err, e ? e : "no connection");
            }
        } else {
            kind = RELEASE_FAIL_DOWNLOAD_FAILED;
            snprintf(err, sizeof err, "HTTP %d from %.120s", r.status, dl.file_url);
        }
        fetcher_result_free(&r);
        log_download_done(version, kind == RELEASE_FAIL_NONE, status, received);
        if (kind != RELEASE_FAIL_NONE) {
            unlink(part.c_str());
            release_fail_raise(c, kind, hash, version, err, "");
            std::lock_guard<std::mutex> lock(c->mu);
            return {"failed", c->fail.kind == kind ? c->fail.error : err};
        }
    }
    // Staged: the operator installs it; Zevra starts nothing and records no hand-off.
    {
        std::lock_guard<std::mutex> lock(c->mu);
        if (release_failure_on_staged(&c->fail, hash)) release_failure_store(c);
    }
    char message[240];
    snprintf(message, sizeof message, "Zevra %s is downloaded and checked at %s; stop Zevra and install it from there.",
             version, staged.c_str());
    const log_kv kv[] = {log_kv_str("version", version), log_kv_bool("ok", true), log_kv_str("staged_path", staged.c_str())};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "release_update_applied", kv, sizeof kv / sizeof kv[0]);
    return {"staged", message};
}

bool read_small_file(const std::string &path, std::string *out, size_t cap) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->assign(cap, '\0');
    size_t n = fread(out->data(), 1, cap, f);
    out->resize(n);
    fclose(f);
    return true;
}

}  // namespace

const char *release_update_staged_ext(void) {
    return release_running_package_kind() == RELEASE_KIND_APPIMAGE ? ".AppImage" : ".tar";
}

bool sha256_file_hex(const char *path, char out[65], int64_t *bytes) {
    if (bytes) *bytes = 0;
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) return false;
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    bool ok = mbedtls_sha256_starts_ret(&ctx, 0) == 0;
    static thread_local unsigned char buf[16384];
    size_t n;
    int64_t total = 0;
    while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        total += static_cast<int64_t>(n);
        ok = mbedtls_sha256_update_ret(&ctx, buf, n) == 0;
    }
    ok = ok && !ferror(f);
    fclose(f);
    uint8_t digest[32];
    ok = ok && mbedtls_sha256_finish_ret(&ctx, digest) == 0;
    mbedtls_sha256_free(&ctx);
    if (bytes) *bytes = total;
    if (ok) release_hex_encode(digest, 32, out);
    return ok;
}

void release_update_job(void *data) {
    auto *c = static_cast<release_check *>(data);
    job_end end = run_update(c);
    {
        std::lock_guard<std::mutex> lock(c->mu);
        c->update_running = false;
        c->phase[0] = '\0';
        text_copy(c->result, sizeof c->result, end.result);
        text_copy(c->message, sizeof c->message, end.message.c_str());
    }
    release_report_flush(c);
}

bool rpu_token_valid(const char *text) {
    if (!text || strlen(text) != 16) return false;
    for (int i = 0; i < 16; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

bool rpu_parse_result(const char *text, rpu_result *out) {
    memset(out, 0, sizeof *out);
    if (!text) return false;
    std::string all(text, strnlen(text, 1023));
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
        if (key == "token") {
            if (rpu_token_valid(value.c_str())) text_copy(out->token, sizeof out->token, value.c_str());
        } else if (key == "result")
            text_copy(out->result, sizeof out->result, value.c_str());
        else if (key == "message")
            text_copy(out->message, sizeof out->message, value.c_str());
        else if (key == "version")
            text_copy(out->version, sizeof out->version, value.c_str());
        else if (key == "hash")
            text_copy(out->hash, sizeof out->hash, value.c_str());
    }
    return out->token[0] != '\0';
}

int rpu_decide(const char *expected_token, int64_t seconds, const rpu_result *r) {
    if (rpu_token_valid(expected_token) && r && strcmp(r->token, expected_token) == 0) {
        if (strcmp(r->result, "failed") == 0) return 1;
        if (strcmp(r->result, "ok") == 0) return 2;
        return seconds <= 2700 ? 0 : 4;
    }
    return seconds <= 120 ? 0 : 3;
}

int rpu_record_verdict(const char *latest_hash, int64_t issued, bool archive_found, const char *own_hash,
                       int64_t build_epoch, int64_t floor) {
    if (own_hash && own_hash[0] && strcmp(latest_hash, own_hash) == 0) return 1;
    if (issued < build_epoch) return 2;
    if ((issued < 0 ? 0 : issued) < floor) return 3;
    if (!archive_found) return 4;
    return 0;
}

int release_check_fetch_archive_cli(const char *folder) {
    if (!zevra_build_is_release()) {
        printf("error this is a development build: it is not updated from releases\n");
        return 1;
    }
    if (release_running_package_kind() != RELEASE_KIND_ARCHIVE) {
        printf("error this copy is not a %s archive\n", zevra_build_platform_tag());
        return 1;
    }
    // The folder is checked before anything is fetched: a download of hundreds of megabytes must not
    // end in a folder that is not there.
    struct stat st;
    if (!folder || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("error there is no folder %s: make it first, or name one that exists\n", folder ? folder : "");
        return 1;
    }
    if (access(folder, W_OK | X_OK) != 0) {
        printf("error cannot write into the folder %s: %s\n", folder, strerror(errno));
        return 1;
    }
    fetcher_global_init();
    const std::string url =
        std::string(zevra_build_update_base_url()) + "/releases/" + zevra_build_channel() + "/manifest.json";
    std::string record, sig, error;
    fetch_request req{};
    fetch_result r{};
    for (int i = 0; i < 2; i++) {
        const std::string u = i == 0 ? url : url + ".sig";
        req = fetch_request{};
        req.method = "GET";
        req.url = u.c_str();
        req.timeout_s = 30;
        req.max_bytes = i == 0 ? 65536 : 1024;
        r = fetch_result{};
        fetcher_do(&r, &req);
        if (r.status != 200) {
            error = std::string(i == 0 ? "manifest: " : "signature: ") +
                    (r.status == -1 ? (r.error && r.error[0] ? r.error : "no connection") : "server error");
            fetcher_result_free(&r);
            printf("error could not read the release record from %s: %s\n", zevra_build_update_base_url(),
                   error.c_str());
            return 1;
        }
        (i == 0 ? record : sig).assign(r.body ? r.body : "", r.body_len);
        fetcher_result_free(&r);
    }
    uint8_t key[65];
    release_record rec;
    char err[64] = "this build carries no release key";
    if (!zevra_build_release_pubkey(key) ||
        !release_manifest_verify_parse(key, record.data(), record.size(), sig.c_str(), zevra_build_channel(),
                                       zevra_build_platform_tag(), RELEASE_KIND_ARCHIVE, &rec, err,
                                       sizeof err)) {
        printf("error the release record did not check out: %s\n", err);
        return 1;
    }
    std::string floor_text;
    int64_t floor = 0;
    if (read_small_file(updater_state_dir() + "/floor", &floor_text, 64)) floor = strtoll(floor_text.c_str(), nullptr, 10);
    switch (rpu_record_verdict(rec.latest_hash, rec.issued_utc, rec.download_found, zevra_build_git_hash(),
                               zevra_build_epoch_s(), floor)) {
    case 1: printf("error this Pi already runs Zevra %s, the newest release\n", rec.latest_version); return 1;
    case 2:
        printf("error the release record (Zevra %s) was issued before this build: this build is newer\n",
               rec.latest_version);
        return 1;
    case 3:
        printf("error the release record (Zevra %s) is older than the one the last update came from: refused\n",
               rec.latest_version);
        return 1;
    case 4:
        printf("error the release record of Zevra %s has no %s archive\n", rec.latest_version,
               zevra_build_platform_tag());
        return 1;
    default: break;
    }
    printf("downloading Zevra %s (%lld bytes) from %s\n", rec.latest_version,
           static_cast<long long>(rec.download.size_bytes), rec.download.file_url);
    fflush(stdout);
    char part[700], final_path[700];
    snprintf(part, sizeof part, "%s/zevra-%.12s.part", folder, rec.latest_hash);
    snprintf(final_path, sizeof final_path, "%s/zevra-%.12s.tar", folder, rec.latest_hash);
    req = fetch_request{};
    req.method = "GET";
    req.url = rec.download.file_url;
    req.timeout_s = 900;
    req.max_bytes = kMaxDownload;
    req.save_path = part;
    r = fetch_result{};
    fetcher_do(&r, &req);
    const int status = r.status;
    const std::string fetch_error = r.error && r.error[0] ? r.error : "no connection";
    fetcher_result_free(&r);
    char digest[65] = "";
    int64_t bytes = 0;
    if (status == 200) {
        if (sha256_file_hex(part, digest, &bytes) && strcmp(digest, rec.download.sha256_hex) == 0 &&
            (rec.download.size_bytes == 0 || rec.download.size_bytes == bytes)) {
            if (rename(part, final_path) == 0) {
                printf("archive %s %s %s %lld\n", final_path, rec.latest_version, rec.latest_hash,
                       static_cast<long long>(rec.issued_utc));
                return 0;
            }
            printf("error cannot rename %s: %s\n", part, strerror(errno));
        } else {
            printf("error the download of Zevra %s is not the file the record names (%lld bytes, sha256 %.16s...)\n",
                   rec.latest_version, static_cast<long long>(bytes), digest);
        }
    } else {
        printf("error the download of Zevra %s failed: %s\n", rec.latest_version,
               status == -1 ? fetch_error.c_str() : "server error");
    }
    unlink(part);
    return 1;
}
