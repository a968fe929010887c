#include "daemon/rig/rig_key_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "common/log.h"
#include "daemon/rig/rig_settings.h"

namespace {

constexpr const char *kMarkName = "rig_keyed.mark";
constexpr char kMarkText[] = "keyed\n";

std::string folder_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (!slash) return ".";
    return slash == path ? "/" : std::string(path, size_t(slash - path));
}

// A new or removed name is on the disk only once its folder is.
bool sync_folder(const char *path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

void log_failed(const char *path, const char *what, int code) {
    const log_kv kv[] = {log_kv_str("path", path), log_kv_str("what", what), log_kv_str("error", std::strerror(code))};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_key_mark_failed", kv, std::size(kv));
}

}  // namespace

bool rig_key_mark_path(const char *db_path, char *out, size_t size) {
    if (!out || !size) return false;
    out[0] = '\0';
    const char *slash = db_path ? std::strrchr(db_path, '/') : nullptr;
    const int n = slash ? std::snprintf(out, size, "%.*s/%s", int(slash - db_path), db_path, kMarkName)
                        : std::snprintf(out, size, "%s", kMarkName);
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool rig_key_mark_present(const char *path) { return path && path[0] && access(path, F_OK) == 0; }

bool rig_key_mark_set(const char *path) {
    if (!path || !path[0]) return false;
    const std::string side = std::string(path) + ".tmp";
    if (!rig_write_replace(path, side.c_str(), kMarkText, sizeof kMarkText - 1)) {
        log_failed(path, "write", errno);
        return false;
    }
    if (!sync_folder(path)) {
        log_failed(path, "sync_folder", errno);
        return false;
    }
    return true;
}

bool rig_key_mark_clear(const char *path) {
    if (!path || !path[0]) return false;
    if (unlink(path) != 0) {
        if (errno == ENOENT) return true;
        log_failed(path, "remove", errno);
        return false;
    }
    if (!sync_folder(path)) {
        log_failed(path, "sync_folder", errno);
        return false;
    }
    return true;
}
