// Shipped applets and the operator's own copies of them: folder fingerprints, the ".shipped"
// mark, making and leaving a copy, reloading (also when a file of the folder changes, watched
// once a second) and the applet's version over its rule files.
#include <dirent.h>
#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "client/core/client_platform.h"
#include "common/text.h"
#include "common/payloads/crc16.h"

// Tracks which folder an applet runs from, restarts the applet when that folder changes, and
// manages the operator's copy of a shipped one. Folders are fingerprinted in two ways: the
// once-a-second watch folds names, sizes and times, which is cheap, while the copy checks fold
// names and file bytes, so a mere change of date does not count. Making a copy stores the shipped
// folder's content print beside it, and later checks compare against that mark. An empty own_dir
// means the shipped applet is in use, so switching sides means setting or clearing that field and
// then reloading, stopping or refreshing.
static double g_next_poll = 0;

// Zero lies in the past for the poll's clock, so the next applet_host_poll scans at once.
void applet_watch_reset() { g_next_poll = 0; }

// FNV-1a: xor first, then multiply. The running hash goes in and comes out, so calls can be
// chained; zero bytes leave it unchanged.
static uint64_t fnv(uint64_t h, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// The result depends on the order of the listing, and at most 256 entries per folder take part. An
// empty path or a failed listing returns the seed itself.
uint64_t applet_fold_dir(uint64_t seed, const char *dir, int depth, bool content) {
    if (!dir || !dir[0]) return seed;
    // Each nested call needs a list of its own while the outer loop is still reading, so it cannot
    // be static.
    client_dir_entry *entries = new client_dir_entry[256];
    const int n = client_list_dir(dir, entries, 256);
    uint64_t h = seed;
    for (int i = 0; i < n; i++) {
        // The terminating NUL is folded too, which keeps name and content apart: "ab" followed by
        // "c" differs from "a" followed by "bc".
        h = fnv(h, entries[i].name, std::strlen(entries[i].name) + 1);
        const std::string full = std::string(dir) + "/" + entries[i].name;
        if (entries[i].is_dir) {
            // With depth starting at 0, files are folded in the folder itself and two levels
            // below; a folder found on the second level adds only its name.
            if (depth < 2) h = applet_fold_dir(h, full.c_str(), depth + 1, content);
            continue;
        }
        if (content) {
            std::string bytes;
            // A file that cannot be read still counts through its name.
            if (applet_read_file(full.c_str(), 67108864, &bytes, nullptr)) h = fnv(h, bytes.data(), bytes.size());
        } else {
            struct stat st;
            if (stat(full.c_str(), &st) != 0) continue;
            uint8_t b[16];
            const uint64_t size = static_cast<uint64_t>(st.st_size), mtime = static_cast<uint64_t>(st.st_mtime);
            for (int k = 0; k < 8; k++) {
                // Lowest byte first, whatever the machine's byte order: a size of 258 gives 2, 1
                // and six zeros.
                b[k] = static_cast<uint8_t>(size >> (8 * k));
                b[8 + k] = static_cast<uint8_t>(mtime >> (8 * k));
            }
            h = fnv(h, b, 16);
        }
    }
    delete[] entries;
    return h;
}

static uint64_t content_print(const char *dir) { return applet_fold_dir(0xCBF29CE484222325ull, dir, 0, true); }

static bool read_mark(const applet_rec *a, uint64_t *mark) {
    const std::string path = std::string(a->own_dir) + "/.shipped";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65];
    // One byte of buf stays free for the NUL. The number ends at the newline, and a file without a
    // hex number counts as no mark.
    const size_t n = std::fread(buf, 1, 64, f);
    std::fclose(f);
    buf[n] = 0;
    char *end = nullptr;
    *mark = std::strtoull(buf, &end, 16);
    return end != buf;
}

void applet_check_shipped_newer(applet_rec *a) {
    // Cleared first, so a copy whose mark is absent or unreadable never reports a newer shipped
    // applet.
    a->shipped_newer = 0;
    uint64_t mark;
    if (!a->own_dir[0] || !a->shipped_dir[0] || !read_mark(a, &mark)) return;
    // The mark is the shipped folder's print from when the copy was made, so any difference counts
    // as newer, not just a later version.
    a->shipped_newer = mark != content_print(a->shipped_dir) ? 1 : 0;
}

bool applet_copy_untouched(const applet_rec *a) {
    uint64_t mark;
    if (!a || !a->own_dir[0] || !a->shipped_dir[0] || !read_mark(a, &mark)) return false;
    // A fresh copy has the same names and bytes as its source, hence the same print. The mark lies
    // inside own_dir, so the match relies on the listing leaving ".shipped" out.
    return mark == content_print(a->own_dir);
}

bool applet_status_line_shown(const applet_rec *a) {
    if (!a) return true;
    // A copy still equal to its source counts as the shipped applet. Once edited, or without a
    // mark, it shows its status line whatever status_line_off says.
    const bool runs_shipped = a->shipped_dir[0] && (!a->own_dir[0] || applet_copy_untouched(a));
    return !(runs_shipped && a->status_line_off);
}

// ---- copying ------------------------------------------------------------------------------------------

static void remove_tree(const std::string &dir, int depth) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string full = dir + "/" + e->d_name;
            struct stat st;
            // lstat looks at the link itself, so a link to a folder is unlinked and the folder it
            // points to keeps its files.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (depth < 6) remove_tree(full, depth + 1);
            } else {
                unlink(full.c_str());
            }
        }
        closedir(d);
    }
    // Succeeds only when the folder is empty; anything that could not be removed, or lies too
    // deep, leaves its parent folders standing.
    rmdir(dir.c_str());
}

static bool copy_dir(const std::string &from, const std::string &to, int depth) {
    if (client_make_dirs(to.c_str()) != 0) return false;
    struct stat st;
    // Makes sure that the target really is a folder before files are written into it.
    if (stat(to.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    client_dir_entry *entries = new client_dir_entry[256];
    const int n = client_list_dir(from.c_str(), entries, 256);
    bool ok = n >= 0;
    for (int i = 0; ok && i < n; i++) {
        const std::string src = from + "/" + entries[i].name, dst = to + "/" + entries[i].name;
        if (entries[i].is_dir) {
            // The top call passes depth 1, so three levels of subfolders are copied. A fourth
            // makes the whole copy fail rather than come out incomplete.
            ok = depth < 4 && copy_dir(src, dst, depth + 1);
        } else {
            std::string bytes;
            ok = applet_read_file(src.c_str(), 67108864, &bytes, nullptr) &&
                 client_write_atomic(dst.c_str(), (to + "/." + entries[i].name + ".part").c_str(), bytes.data(),
                                     bytes.size(), 0644) == 0;
        }
    }
    delete[] entries;
    return ok;
}

bool applet_make_editable(applet_rec *a) {
    if (!a || !a->shipped_dir[0] || a->own_dir[0] || !g_user_root[0]) return false;
    const std::string target = std::string(g_user_root) + "/" + a->name;
    struct stat st;
    // An existing target is never written over, even if it is not an applet's folder.
    if (stat(target.c_str(), &st) == 0 || target.size() >= APPLET_PATH_MAX) return false;
    if (!copy_dir(a->shipped_dir, target, 1)) {
        // The half-made copy has to go, or the check above would refuse every later attempt.
        remove_tree(target, 0);
        return false;
    }
    char mark[32];
    // Sixteen hex digits and a newline, the form read_mark parses.
    const int n = std::snprintf(mark, sizeof mark, "%016llx\n", static_cast<unsigned long long>(content_print(a->shipped_dir)));
    client_write_atomic((target + "/.shipped").c_str(), (target + "/.shipped.part").c_str(), mark, static_cast<size_t>(n),
                        0644);
    // Set only after the files are in place, so a failed copy leaves the applet on its shipped
    // folder. It must precede the reload or refresh below.
    text_copy(a->own_dir, sizeof a->own_dir, target.c_str());
    if (a->run != APPLET_STOPPED)
        applet_reload(a);
    else
        applet_refresh(a);
    return true;
}

// Returns 0 with the path of the same file in the operator's copy, 2 when that path is formed but
// nothing exists there, and 1 when there is no answer. The copy is made on the way if the applet
// has none.
int applet_host_own_copy(const char *path, char *out, size_t size) {
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        if (!a->shipped_dir[0] || !applet_host_path_under(path, a->shipped_dir)) continue;
        std::string full, base;
        if (!applet_full_path(path, &full) || !applet_full_path(a->shipped_dir, &base)) return 1;
        if (!a->own_dir[0] && !applet_make_editable(a)) return 1;
        // With base "/s/clock" and full "/s/clock/main.lua", rel is "/main.lua", and an own_dir of
        // "/u/clock" gives "/u/clock/main.lua". Both paths come from applet_full_path so that
        // their prefixes match.
        const std::string rel = full.substr(base.size());
        const int n = std::snprintf(out, size, "%s%s", a->own_dir, rel.c_str());
        if (n < 0 || static_cast<size_t>(n) >= size) return 1;
        struct stat st;
        return stat(out, &st) == 0 ? 0 : 2;
    }
    return 1;
}

void applet_host_back_to_shipped(applet_rec *a) {
    if (!a) return;
    // Only the record changes; the operator's files stay on disk.
    a->own_dir[0] = 0;
    a->shipped_newer = 0;
    if (a->run == APPLET_RUNNING)
        applet_reload(a);
    else if (a->run == APPLET_FAILED)
        applet_stop(a);
    // Tested afresh, because the stop above, or a reload that did not end in a running applet,
    // also leaves the record to be refreshed.
    if (a->run != APPLET_RUNNING) applet_refresh(a);
}

void applet_host_forget_user_dir(applet_rec *a) {
    if (!a) return;
    // Stopping comes first, while own_dir still names the folder the applet was running from.
    if (a->run != APPLET_STOPPED) applet_stop(a);
    a->own_dir[0] = 0;
    a->shipped_newer = 0;
    a->autostart_tried = 0;
    applet_refresh(a);
}

// ---- reloading ----------------------------------------------------------------------------------------

bool applet_reload(applet_rec *a) {
    if (!a) return false;
    g_reloads++;
    // Only a running applet is asked to save; a failed one restarts without its save function
    // being called.
    if (a->run == APPLET_RUNNING && a->L) {
        // The older value is dropped before save runs, so it cannot be persisted as the result of
        // this call.
        std::free(a->kept);
        a->kept = nullptr;
        a->kept_len = 0;
        const bool saved = applet_call_fn(a, "save", nullptr, nullptr, 1, applet_keep_top_l, nullptr, APPLET_CALL_STEPS);
        if (saved) applet_persist_now(a);
        else applet_note_unsaved(a, "save()");
    }
    // The old state closes before the run fields are reset, and applet_start then begins as it
    // would after a stop. Its result is the result of the reload.
    if (a->L) applet_close_state(a);
    applet_reset_run_fields(a);
    applet_open_queue_clear(a);
    a->run = APPLET_STOPPED;
    a->windowless = 0;
    return applet_start(a);
}

int applet_host_file_saved(const char *path) {
    applet_rec *a = applet_owning(path);
    if (!a || a->run == APPLET_STOPPED) return 0;
    applet_reload(a);
    // Taken after the reload, so the next poll does not see the same save as a change and reload
    // again.
    a->fingerprint = applet_fold_dir(0xCBF29CE484222325ull, applet_dir(a), 0, false);
    return 1;
}

void applet_host_poll(double now) {
    // Runs on each call, ahead of the once-a-second limit.
    applet_close_failed();
    if (now < g_next_poll) return;
    g_next_poll = now + 1;
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        if (a->run == APPLET_STOPPED) continue;
        const uint64_t print = applet_fold_dir(0xCBF29CE484222325ull, applet_dir(a), 0, false);
        if (print == a->fingerprint) continue;
        // Stored before the reload and whatever its outcome, so an applet that fails to start is
        // not retried every second over the same files.
        a->fingerprint = print;
        applet_reload(a);
    }
}

// ---- the version ------------------------------------------------------------------------------------

static uint16_t fold_file(applet_rec *a, const char *name, uint16_t crc) {
    char path[APPLET_PATH_MAX];
    std::string bytes;
    // A listed name that cannot be resolved, leads outside the folder or cannot be read leaves the
    // checksum as it was and raises nothing.
    if (!applet_resolve(a, name, path, sizeof path) || !applet_path_inside(a, path) ||
        !applet_read_file(path, APPLET_MAIN_MAX, &bytes, nullptr))
        return crc;
    crc = crc16_update(crc, name, std::strlen(name) + 1);
    return crc16_update(crc, bytes.data(), bytes.size());
}

// The version is a CRC-16 over names and bytes, taken in order, so listing the same files in
// another order gives another version.
int applet_version_rules_l(lua_State *L) {
    applet_rec *a = applet_of(L);
    uint16_t crc = crc16_init();
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->applet_ref);
    if (lua_istable(L, -1) && lua_getfield(L, -1, "rules") == LUA_TTABLE) {
        // Reads the list from index 1 and stops at the first entry that is not a string, or after
        // 64.
        for (int i = 1; i <= 64; i++) {
            if (lua_rawgeti(L, -1, i) != LUA_TSTRING) {
                lua_pop(L, 1);
                break;
            }
            crc = fold_file(a, lua_tostring(L, -1), crc);
            lua_pop(L, 1);
        }
    } else {
        client_dir_entry *entries = new client_dir_entry[256];
        const int n = client_list_dir(applet_dir(a), entries, 256);
        for (int i = 0; i < n; i++) {
            const size_t len = std::strlen(entries[i].name);
            // Takes Lua files of the top folder only. For "main.lua", length 8, the comparison
            // starts at offset 4; a name that is just ".lua" is passed over.
            if (entries[i].is_dir || len <= 4 || std::strcmp(entries[i].name + len - 4, ".lua") != 0) continue;
            crc = fold_file(a, entries[i].name, crc);
        }
        delete[] entries;
    }
    // If no file was folded, this is the checksum's starting value. What is left on the stack
    // needs no popping, as Lua discards it when the function returns 0 results.
    a->version = crc;
    return 0;
}
