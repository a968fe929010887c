/*
 * Chooses the run log's path, opens the file and writes the records that mark a run's start and
 * stop. run_log_start resolves the path and opens the file with a banner; run_log_note_start
 * belongs after it, since it writes the start record and then ends the file's header.
 */
#include "daemon/core/run_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/log.h"
#include "common/version.h"

namespace {
constexpr size_t kRunLogPathMax = 512;  // the path must be shorter than this
}

int run_log_resolve(const char *log_file, bool no_log_file, const char *db_path, char *buf, size_t size) {
    // Emptied first, so a result of 0 leaves an empty string and not old content.
    if (buf && size) buf[0] = '\0';
    if (!buf || size == 0 || no_log_file) return 0;
    std::string path;
    if (log_file && *log_file) {
        path = log_file;
    } else if (db_path && *db_path) {
        std::string db = db_path;
        // The log goes beside the database: "/data/a.db" gives "/data/a.zevrad.log", while
        // "/data/zevra.db" or just "/data/" gives "/data/zevrad.log".
        size_t sep = db.find_last_of("/\\");
        std::string dir = sep == std::string::npos ? "" : db.substr(0, sep + 1);
        std::string name = sep == std::string::npos ? db : db.substr(sep + 1);
        if (name.empty() || name == "zevra.db") {
            path = dir + "zevrad.log";
        } else {
            // A name that is only ".db" is kept whole, as cutting it would leave nothing.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0) name.resize(name.size() - 3);
            path = dir + name + ".zevrad.log";
        }
    } else {
        path = "zevrad.log";
    }
    // A path that does not fit with its final zero is refused, because a shortened one would name
    // a different file.
    if (path.size() >= kRunLogPathMax || path.size() >= size) return 0;
    memcpy(buf, path.c_str(), path.size() + 1);
    return 1;
}

int run_log_banner(char *buf, size_t size) {
    const char *channel = zevra_build_channel();
    const char *hash = zevra_build_git_hash();
    return snprintf(buf, size, "zevrad %s%s%s (%s) git %s", zevra_build_version(), channel[0] ? " " : "",
                    channel, zevra_build_platform_tag(), hash[0] ? hash : "none (development build)");
}

int run_log_start(const char *log_file, bool no_log_file, const char *db_path, uint64_t cap) {
    if (no_log_file) return 0;
    char path[kRunLogPathMax];
    if (!run_log_resolve(log_file, false, db_path, path, sizeof path)) return 0;
    char banner[256];
    run_log_banner(banner, sizeof banner);
    // Failing to open the file is logged as a warning and reported as 0; the caller decides
    // whether to go on.
    if (!log_run_file_open(path, cap, banner)) {
        log_kv kv = log_kv_str("path", path);
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "log_file_failed", &kv, 1);
        return 0;
    }
    log_kv kv[] = {log_kv_str("path", path), log_kv_u64("max_bytes", cap)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "log_file_open", kv, 2);
    return 1;
}

void run_log_note_start(const char *db_path) {
    const char *hash = zevra_build_git_hash();
    log_kv kv[] = {
        log_kv_str("version", zevra_build_version()),       log_kv_str("channel", zevra_build_channel()),
        log_kv_str("platform", zevra_build_platform_tag()), log_kv_str("git", hash[0] ? hash : "none"),
        log_kv_i64("build_epoch", zevra_build_epoch_s()),
        log_kv_i64("pid", static_cast<int64_t>(getpid())),  log_kv_str("db", db_path ? db_path : ""),
    };
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "run_started", kv, sizeof kv / sizeof kv[0]);
    log_run_file_header_end();
}

void run_log_note_stop(const char *reason, const char *failed, uint64_t uptime_s) {
    log_kv kv[] = {
        log_kv_str("reason", reason ? reason : ""),
        log_kv_str("failed", failed ? failed : ""),
        log_kv_u64("uptime_s", uptime_s),
    };
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "run_stopping", kv, 3);
}

const char *run_log_stop_reason(int signal, const char *failed) {
    // A failed start outranks any signal. Signals other than 2 and 15 share one word, and 0 means
    // none arrived.
    if (failed && *failed) return "start_failed";
    if (signal == 2) return "sigint";
    if (signal == 15) return "sigterm";
    if (signal != 0) return "signal";
    return "loop_ended";
}
