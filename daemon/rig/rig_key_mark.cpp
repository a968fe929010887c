/*
 * Keeps two small files beside the database, the key mark and the power still to be restored,
 * whose presence carries state across a crash. Both are written through a ".tmp" side file and
 * rig_write_replace(), then their folder is flushed; removal flushes the folder too. A true result
 * therefore comes only after these steps have succeeded, and the caller should wait for it before
 * relying on the change.
 */
#include "daemon/rig/rig_key_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/log.h"
#include "daemon/rig/rig_settings.h"

namespace {

constexpr const char *kMarkName = "rig_keyed.mark";
constexpr char kMarkText[] = "keyed\n";

// "/var/a.mark" gives "/var", "/a.mark" gives "/", and a bare name gives ".", the working folder.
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
    // "/var/s.db" gives "/var/rig_keyed.mark". A null path or one without a slash gives the bare
    // name, which needs 15 bytes with its end.
    const int n = slash ? std::snprintf(out, size, "%.*s/%s", int(slash - db_path), db_path, kMarkName)
                        : std::snprintf(out, size, "%s", kMarkName);
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// access() follows links and any failure counts as absent; rig_key_mark_look() tells those cases
// apart.
bool rig_key_mark_present(const char *path) { return path && path[0] && access(path, F_OK) == 0; }

int rig_key_mark_look(const char *path) {
    if (!path || !path[0]) return RIG_KEY_MARK_NONE;
    struct stat st {};
    // lstat() does not follow a link, so a link at the mark's name reads as UNREADABLE even when
    // its target is a regular file. Only ENOENT means no mark; a refused look must not pass for
    // one.
    if (lstat(path, &st) != 0) return errno == ENOENT ? RIG_KEY_MARK_NONE : RIG_KEY_MARK_UNREADABLE;
    return S_ISREG(st.st_mode) ? RIG_KEY_MARK_LAID : RIG_KEY_MARK_UNREADABLE;
}

bool rig_key_mark_set(const char *path, int *error) {
    // Set ahead of the path test, so an empty path reports EINVAL.
    if (error) *error = EINVAL;
    if (!path || !path[0]) return false;
    const std::string side = std::string(path) + ".tmp";
    if (!rig_write_replace(path, side.c_str(), kMarkText, sizeof kMarkText - 1)) {
        // errno is copied before logging, which may change it.
        const int code = errno;
        if (error) *error = code;
        log_failed(path, "write", code);
        return false;
    }
    // A failure here returns false although the file was already written, so false does not prove
    // that no mark stands.
    if (!sync_folder(path)) {
        const int code = errno;
        if (error) *error = code;
        log_failed(path, "sync_folder", code);
        return false;
    }
    if (error) *error = 0;
    return true;
}

bool rig_key_mark_clear(const char *path) {
    if (!path || !path[0]) return false;
    if (unlink(path) != 0) {
        // Nothing was removed, so there is no folder change to flush.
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

namespace {

std::string power_path(const char *mark_path) { return std::string(mark_path) + ".power"; }

}  // namespace

bool rig_key_mark_power_keep(const char *mark_path, double watts) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!mark_path || !mark_path[0] || !(watts >= 0.0 && watts < 100000.0)) return false;
    const std::string path = power_path(mark_path);
    char text[32];
    // 50.5 is stored as "50.500" and a newline, 7 bytes; the range above keeps the text well
    // within the buffer.
    const int n = std::snprintf(text, sizeof text, "%.3f\n", watts);
    if (!rig_write_replace(path.c_str(), (path + ".tmp").c_str(), text, size_t(n))) {
        log_failed(path.c_str(), "write", errno);
        return false;
    }
    if (!sync_folder(path.c_str())) {
        log_failed(path.c_str(), "sync_folder", errno);
        return false;
    }
    return true;
}

bool rig_key_mark_power_read(const char *mark_path, double *watts) {
    if (!mark_path || !mark_path[0]) return false;
    const std::string path = power_path(mark_path);
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    char text[32] = "";
    const bool got = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    char *end = nullptr;
    const double w = got ? std::strtod(text, &end) : -1.0;
    // The number must be followed by the newline or the end of the text: "50.500" reads as 50.5,
    // "50 W" is refused. *watts is left untouched on each false return.
    if (!got || end == text || (*end != '\n' && *end != '\0') || !(w >= 0.0 && w < 100000.0)) return false;
    if (watts) *watts = w;
    return true;
}

bool rig_key_mark_power_clear(const char *mark_path) {
    if (!mark_path || !mark_path[0]) return false;
    // Shares the mark's removal, including its folder flush and its true result for a missing
    // file.
    return rig_key_mark_clear(power_path(mark_path).c_str());
}
