/*
 * Fetches one zip archive in the background and answers questions about it. The fetch command
 * marks s_lib as fetching and posts fetch_job, which downloads, checks and saves the file, then
 * records ready or failed. Both commands answer through answer_state, which joins that record with
 * what stat finds on disk. The control server thread and the internet worker share s_lib, so it is
 * read and written under its mutex. That mutex is not recursive: archive_path and answer_state
 * take it themselves and must be called without it.
 */
#include "daemon/core/cmd_form_library.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "common/env_settings.h"
#include "common/log.h"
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

#ifndef ZEVRA_FORM_LIBRARY_DEFAULT_URL
#define ZEVRA_FORM_LIBRARY_DEFAULT_URL ""
#endif

namespace {

constexpr uint64_t kArchiveMax = 33554432;

struct form_library_state {
    std::mutex mu;
    std::string path;  // fixed at first use
    // Kept in memory only: after a restart it is ZV_DIST_NONE again even when the archive is on
    // disk, which answer_state allows for.
    int state = ZV_DIST_NONE;
    std::string error;
};

form_library_state s_lib;

// The archive's path beside the station database.
std::string archive_path(zevrad_daemon *d) {
    std::lock_guard<std::mutex> g(s_lib.mu);
    if (s_lib.path.empty()) s_lib.path = zv_dist_beside_db(d, "Standard_Forms.zip");
    return s_lib.path;
}

const char *archive_url() {
    const std::string &env = env_settings_get().form_library_url;
    return env.empty() ? ZEVRA_FORM_LIBRARY_DEFAULT_URL : env.c_str();
}

void fetch_job(void *) {
    std::string path;
    {
        // The path is copied so that the lock is free during the download; held for up to 300
        // seconds, it would block every state question.
        std::lock_guard<std::mutex> g(s_lib.mu);
        path = s_lib.path;
    }
    fetch_request rq{};
    rq.method = "GET";
    rq.url = archive_url();
    rq.timeout_s = 300;
    rq.max_bytes = kArchiveMax;
    fetch_result res{};
    fetcher_do(&res, &rq);
    std::string err;
    if (res.status < 0) {
        err = cmd_format("download failed: %s", res.error ? res.error : "transport error");
    } else if (res.status != 200) {
        err = cmd_format("download failed: the server answered HTTP %d", res.status);
    } else if (res.body_len <= 3 || std::memcmp(res.body, "PK\x03\x04", 4) != 0) {
        err = "download failed: what the server sent is not a zip archive";
    } else {
        // A reader sees the old archive or the new one, never half of one.
        const std::string part = path + ".part";
        FILE *f = std::fopen(part.c_str(), "wb");
        bool ok = f && std::fwrite(res.body, 1, res.body_len, f) == res.body_len;
        // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
        // fwrite reported success.
        if (f && std::fclose(f) != 0) ok = false;
        // The old archive is removed only once the new one is completely written, so a failed
        // write leaves it in place.
        if (ok) std::remove(path.c_str());
        if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
            std::remove(part.c_str());
            err = cmd_format("could not save the archive to %.150s", path.c_str());
        }
    }
    // The length is kept for the log because res is not to be read after fetcher_result_free; the
    // error texts above were built before it for the same reason.
    const uint64_t bytes = res.body_len;
    fetcher_result_free(&res);
    if (err.empty()) {
        const log_kv kv[] = {log_kv_u64("bytes", bytes)};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "form_library_fetched", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("why", err.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_INET, "form_library_fetch_failed", kv, std::size(kv));
    }
    std::lock_guard<std::mutex> g(s_lib.mu);
    s_lib.state = err.empty() ? ZV_DIST_READY : ZV_DIST_FAILED;
    s_lib.error = err.substr(0, 199);
}

void answer_state(zevrad_daemon *d, int64_t offset, int64_t length) {
    const std::string path = archive_path(d);
    int state;
    std::string error;
    {
        std::lock_guard<std::mutex> g(s_lib.mu);
        state = s_lib.state;
        error = s_lib.error;
    }
    struct stat st {};
    const bool have = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Only the local copy changes. An archive left by an earlier run is reported as ready although
    // nothing was fetched in this one.
    if (state == ZV_DIST_NONE && have) state = ZV_DIST_READY;
    ReplyObject r;
    r.str("type", "form_library").str("fetch_state", zv_dist_state_word(state));
    if (state == ZV_DIST_FAILED) r.str("fetch_error", error.c_str());
    const int64_t size = have ? static_cast<int64_t>(st.st_size) : 0;
    r.num("archive_bytes", size).num("archive_unix", have ? static_cast<int64_t>(st.st_mtime) : 0);
    if (length > 0) {
        // A failed fetch does not stop reading: if an older archive is still on disk, its chunks
        // are served while fetch_state says failed.
        if (!have || state == ZV_DIST_FETCHING) {
            command_send_error(d, "The form library has not been downloaded yet. Download it first.");
            return;
        }
        // An offset equal to the size passes: with 100000 bytes, 100000 is accepted and 100001
        // refused.
        if (offset < 0 || offset > size) {
            command_send_error(d, "get_form_library: 'offset' is outside the archive");
            return;
        }
        if (!zv_dist_add_chunk(r, path, offset, length, size)) {
            command_send_error(d, "The station could not read the form library.");
            return;
        }
    }
    command_send_response(d, r.text());
}

void cmd_fetch_form_library(zevrad_daemon *d, const command_request *, arena *) {
    inet_worker *w = zevrad_get_inet_worker(d);
    if (!w) {
        command_send_error(d, CMD_INET_OFF);
        return;
    }
    // Called for its side effect: fetch_job gets no daemon pointer and reads s_lib.path, which
    // must be set before the job is posted.
    archive_path(d);
    {
        std::lock_guard<std::mutex> g(s_lib.mu);
        // A second request during a download posts no second job and simply gets the current
        // state. FETCHING is set before posting, and the job needs this same lock, so its final
        // state cannot be overwritten here.
        if (s_lib.state != ZV_DIST_FETCHING) {
            s_lib.state = ZV_DIST_FETCHING;
            s_lib.error.clear();
            if (!inet_worker_post(w, fetch_job, nullptr, nullptr)) {
                s_lib.state = ZV_DIST_FAILED;
                s_lib.error = "the fetch could not be queued";
                command_send_error(d, "fetch_form_library: the fetch could not be queued");
                return;
            }
            log_write_kv(LOG_INFO, LOG_CAT_INET, "form_library_fetch_started", nullptr, 0);
        }
    }
    // Outside the block above, because answer_state locks s_lib.mu again. Length 0 asks for the
    // state alone.
    answer_state(d, 0, 0);
}

void cmd_get_form_library(zevrad_daemon *d, const command_request *req, arena *) {
    answer_state(d, command_arg_int(req, "offset", 0), command_arg_int(req, "length", 0));
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kGetParams[] = {
    {.name = "offset", .type = "int", .description = "First byte of the archive to return (default 0).",
     .default_value = "0"},
    {.name = "length",
     .type = "int",
     .description = "Bytes to return as chunk_b64, at most 45000 (more is cut to that). Omit or 0 for the state "
                    "only."},
};

const command_descriptor kCommands[] = {
    {.name = "fetch_form_library",
     .help = "Download the Winlink Standard Forms archive from Winlink's server. Returns at once with fetch_state "
             "\"fetching\"; ask get_form_library until fetch_state is \"ready\" or \"failed\".",
     .category = "inet_sources",
     .handler = cmd_fetch_form_library,
     .role = ROLE_OPERATOR},
    {.name = "get_form_library",
     .help = "State of the fetched forms archive (fetch_state, archive_bytes, archive_unix) and, when length is "
             "given, one chunk of it. A client reads the whole archive chunk by chunk and unpacks it locally; "
             "archive_unix changing between chunks means a new archive arrived.",
     .category = "inet_sources",
     .handler = cmd_get_form_library,
     .params = kGetParams,
     .param_count = COUNT(kGetParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_form_library_register(command_registry *r) {
    int rc = -1;
    // Taken by reference, so the address handed over is that of the static table row and not of a
    // loop copy.
    for (const auto &desc : kCommands) rc = command_registry_add(r, &desc);
    return rc;
}
