// The applet table: names, scanning the two roots, the text settings of main.lua, starting and
// stopping, and the lookups and accessors.
#include "client/applets/host/applet_host.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "client/core/client_platform.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/payloads/applet_icon.h"

// Keeps a fixed table of applet records and takes each one from a folder on disk to a running Lua
// state and back. applet_host_init sets the roots and rescans; the scan adds folders that hold a
// main.lua, and applet_refresh reads their settings as plain text without running Lua.
// applet_start builds the state, runs main.lua, reads the settings again from the live applet
// table and calls load; applet_stop calls close, persists and tears the state down. A rescan adds
// records but removes none, so pointers and slots keep their meaning until applet_host_init starts
// the table over.
applet_rec g_applets[APPLET_MAX];
// Records 0 to g_count - 1 are in use, and a record's slot equals its index.
int g_count = 0;
char g_shipped_root[APPLET_PATH_MAX];
char g_user_root[APPLET_PATH_MAX];
// Empty means no data folder: applet_path_inside then accepts the applet's own folder alone, and
// applet_start skips applet_clean_parts.
char g_data_root[APPLET_PATH_MAX];
double (*g_clock)() = nullptr;
void (*g_guard_enter)(applet_rec *) = nullptr;
void (*g_guard_leave)(applet_rec *) = nullptr;
bool (*g_from_zevra)(const char *name) = nullptr;
int g_reloads = 0;

// Seconds as a double, from the clock that was set or else the monotonic one, which does not jump
// when the system time is changed. Use it for differences; applet_wall_ms is the separate
// millisecond reading.
double applet_now() {
    if (g_clock) return g_clock();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t applet_wall_ms() { return static_cast<int64_t>(platform_raw_ms()); }

void applet_host_set_clock(double (*clock)()) { g_clock = clock; }

void applet_host_set_guard(void (*enter)(applet_rec *), void (*leave)(applet_rec *)) {
    g_guard_enter = enter;
    g_guard_leave = leave;
}

void applet_host_set_from_zevra(bool (*judge)(const char *name)) { g_from_zevra = judge; }

void applet_host_set_data_dir(const char *dir) { text_copy(g_data_root, sizeof g_data_root, dir ? dir : ""); }

// ---- names ------------------------------------------------------------------------------------

static bool fold_eq(const char *a, size_t alen, const char *b) {
    // Just a is folded, and for ASCII letters alone, so b must be given in lower case.
    if (alen != std::strlen(b)) return false;
    for (size_t i = 0; i < alen; i++) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Judges one part of a path and does not look for slashes, so callers cut the path at them first.
// It refuses names that Windows would read differently, on every platform: a trailing dot or
// space, which Windows drops, and device names.
bool applet_part_ok(const char *part, size_t len) {
    if (!part || len == 0) return false;
    if ((len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.')) return false;
    if (part[len - 1] == '.' || part[len - 1] == ' ') return false;
    // The stem is what comes before the first dot, since a device name stays reserved with an
    // extension: "NUL.txt" has the stem "NUL" and is refused, while "console" is a different word
    // and passes.
    size_t stem = 0;
    while (stem < len && part[stem] != '.') stem++;
    if (stem >= 15) return true;  // a device name is looked for only in a short first word
    static const char *const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char *d : devices)
        if (fold_eq(part, stem, d)) return false;
    // Matches com and lpt with one digit: "COM1.log" has a stem of four and is refused, "com12"
    // has five and passes.
    if (stem == 4 && part[3] >= '0' && part[3] <= '9' && (fold_eq(part, 3, "com") || fold_eq(part, 3, "lpt")))
        return false;
    return true;
}

// The name becomes a folder name under the roots and the data folder, so it is held to letters,
// digits, '-', '_' and '.', with no leading dot.
bool applet_name_ok(const char *name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n < 1 || n > APPLET_NAME_MAX || name[0] == '.') return false;
    for (size_t i = 0; i < n; i++) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return applet_part_ok(name, n);
}

// FNV-1a over the bytes of the name, wrapping at 32 bits. Null gives the same value as an empty
// name.
uint32_t applet_id(const char *name) {
    uint32_t h = 2166136261u;
    for (const char *p = name ? name : ""; *p; p++) {
        h ^= static_cast<uint8_t>(*p);
        h *= 16777619u;
    }
    return h;
}

// ---- paths ------------------------------------------------------------------------------------

bool applet_full_path(const char *path, std::string *out) {
    if (!path || !path[0]) return false;
    char buf[PATH_MAX];
    // realpath resolves links and ".." but works only for something that exists, hence the second
    // way below for a file about to be made.
    if (realpath(path, buf)) {
        *out = buf;
        return true;
    }
    // Not made yet: the folder's full path plus a checked last part.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // "/a/b.txt" splits into "/a" and "b.txt", "/x" into "/" and "x", and a bare "x" into "." and
    // "x".
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // The last part is joined on unresolved, so it must not be ".." or empty.
    if (!applet_part_ok(last.c_str(), last.size())) return false;
    // The parent has to exist; a path with two or more missing levels is refused.
    if (!realpath(dir.c_str(), buf)) return false;
    *out = std::string(buf) + (std::strcmp(buf, "/") == 0 ? "" : "/") + last;
    return true;
}

bool applet_host_path_under(const char *path, const char *folder) {
    if (!path || !folder || !path[0] || !folder[0]) return false;
    std::string p, f;
    // Both sides are made full first, so links and ".." are gone before the text is compared. A
    // path that cannot be resolved counts as not under.
    if (!applet_full_path(path, &p) || !applet_full_path(folder, &f)) return false;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    // The root folder already ends in the slash that the boundary test below looks for, so it
    // needs its own case.
    if (f.size() == 1) return p.compare(0, 1, f) == 0;
    if (p.compare(0, f.size(), f) != 0) return false;
    // The match must end at a part boundary: "/a/foobar" is not under "/a/foo". The folder itself
    // counts as under.
    return p.size() == f.size() || p[f.size()] == '/';
}

bool applet_host_path_is_shipped(const char *path) {
    return g_shipped_root[0] && applet_host_path_under(path, g_shipped_root);
}

applet_rec *applet_owning(const char *path) {
    std::string p;
    if (!applet_full_path(path, &p)) return nullptr;
    for (int i = 0; i < g_count; i++) {
        const char *dir = applet_dir(&g_applets[i]);
        if (!dir[0]) continue;
        std::string f;
        // An applet's folder is not owned by the applet, only what lies inside it, so the folder
        // itself is passed over.
        if (!applet_full_path(dir, &f) || p == f) continue;
        if (applet_host_path_under(p.c_str(), f.c_str())) return &g_applets[i];
    }
    return nullptr;
}

// Works on the text alone and touches no disk, so the file need not exist. On false, out may hold
// a cut path and must not be used.
bool applet_resolve(const applet_rec *a, const char *rel, char *out, size_t size) {
    if (!a || !rel || !rel[0] || rel[0] == '/') return false;
    // A backslash or a colon can separate parts or name a drive on Windows, and the loop below
    // splits at '/' alone.
    if (std::strchr(rel, '\\') || std::strchr(rel, ':')) return false;
    const char *p = rel;
    while (true) {
        const char *slash = std::strchr(p, '/');
        const size_t len = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        // An empty part has length 0 and fails here, which refuses "a//b" and "a/". A ".." part
        // fails too.
        if (!applet_part_ok(p, len)) return false;
        if (!slash) break;
        p = slash + 1;
    }
    const char *dir = applet_dir(a);
    if (!dir[0]) return false;
    const int n = std::snprintf(out, size, "%s/%s", dir, rel);
    // snprintf returns the length it wanted to write, so n at or above size means the path was
    // cut.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Accepts two places: the applet's folder, own or shipped, and the folder with its name under the
// data root.
bool applet_path_inside(const applet_rec *a, const char *path) {
    if (!a) return false;
    const char *dir = applet_dir(a);
    if (dir[0] && applet_host_path_under(path, dir)) return true;
    if (!g_data_root[0]) return false;
    const std::string data = std::string(g_data_root) + "/" + a->name;
    return applet_host_path_under(path, data.c_str());
}

// ---- the text settings of main.lua -------------------------------------------------------------

static bool starts_line(const char *text, const char *at) {
    // Walks back over blanks alone, so an indented key counts and one after "--" does not.
    const char *p = at;
    while (p > text && (p[-1] == ' ' || p[-1] == '\t')) p--;
    return p == text || p[-1] == '\n' || p[-1] == '\r';
}

// The first occurrence of key within the first 16 KiB that starts a line, or null.
static const char *find_at_line_start(const char *text, size_t len, const char *key) {
    const size_t lim = len < 16384 ? len : 16384;
    const size_t klen = std::strlen(key);
    // The bound is on the whole key, so the comparison never reads past the limit. The key may be
    // the start of a longer word; callers check for the '=' that follows.
    for (size_t i = 0; i + klen <= lim; i++)
        if (std::memcmp(text + i, key, klen) == 0 && starts_line(text, text + i)) return text + i;
    return nullptr;
}

// Reads key = "value" from the text without running it. For applet.title = "Clock" the quote is
// remembered, s points at the C and n is 5. The value must close on the same line with the same
// kind of quote, and escapes are not understood.
bool applet_scan_field(const char *text, const char *key, char *out, size_t size) {
    if (!text || !key || !out || size == 0) return false;
    const size_t len = std::strlen(text) < 16384 ? std::strlen(text) : 16384;
    const size_t klen = std::strlen(key);
    const char *at = nullptr;
    for (size_t i = 0; i + klen <= len; i++)
        if (std::memcmp(text + i, key, klen) == 0) {
            at = text + i;
            break;
        }
    if (!at) return false;
    const char *p = at + klen;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '=') return false;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    const char q = *p;
    if (q != '"' && q != '\'') return false;
    const char *s = ++p;
    while (*p && *p != q && *p != '\n' && *p != '\r') p++;
    // Refuses a value with no closing quote and an empty one, so the caller's default stays.
    if (*p != q || p == s) return false;
    const size_t n = static_cast<size_t>(p - s);
    // A value that does not fit is refused whole, not cut, and out is left untouched.
    if (n >= size) return false;
    std::memcpy(out, s, n);
    out[n] = 0;
    return true;
}

static bool main_text(const applet_rec *a, std::string *text, std::string *err) {
    // The path is resolved here, so a main.lua that links to somewhere outside the applet's
    // folders is reported as missing.
    if (!a->main_path[0] || !applet_path_inside(a, a->main_path)) {
        if (err) *err = std::strerror(ENOENT);
        return false;
    }
    return applet_read_file(a->main_path, APPLET_MAIN_MAX, text, err);
}

void applet_scan_title(applet_rec *a) {
    a->status_line_off = 0;
    a->asks = 0;
    a->foreign_ask[0] = 0;
    a->icon[0] = 0;
    // Defaults are set before the file is read, so an applet whose main.lua cannot be read still
    // has a title, its folder name, and a menu.
    text_copy(a->title, sizeof a->title, a->name);
    text_copy(a->menu, sizeof a->menu, "Tools");
    std::string text;
    if (!main_text(a, &text, nullptr)) return;
    char buf[64];
    if (applet_scan_field(text.c_str(), "applet.title", buf, sizeof buf)) text_copy(a->title, sizeof a->title, buf);
    if (applet_scan_field(text.c_str(), "applet.menu", buf, sizeof buf)) text_copy(a->menu, sizeof a->menu, buf);
    a->asks = applet_asks_parse(text.c_str(), a->foreign_ask, sizeof a->foreign_ask);
    if (const char *s = find_at_line_start(text.data(), text.size(), "applet.status_line")) {
        const char *p = s + std::strlen("applet.status_line");
        while (*p == ' ') p++;
        if (*p == '=') {
            p++;
            while (*p == ' ') p++;
            if (std::strncmp(p, "false", 5) == 0) {
                // strncmp matched five characters, so p[5] is at worst the closing zero. The test
                // for a word character keeps "falsehood" or "false_x" from counting as false.
                const char c = p[5];
                const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                if (!word) a->status_line_off = 1;
            }
        }
    }
    char icon[1025];
    int line = 0;
    if (applet_icon_find(text.data(), text.size(), icon, sizeof icon, &line) == 1 && applet_icon_ok(icon))
        text_copy(a->icon, sizeof a->icon, icon);
}

static void set_main_path(applet_rec *a) {
    const char *dir = applet_dir(a);
    // A path that would be cut is emptied instead; main_text then reports the file as missing and
    // no wrong file is read.
    if (!dir[0] || std::snprintf(a->main_path, sizeof a->main_path, "%s/main.lua", dir) >= APPLET_PATH_MAX)
        a->main_path[0] = 0;
}

void applet_refresh(applet_rec *a) {
    // The path comes first, since applet_scan_title reads the file through main_path.
    set_main_path(a);
    applet_scan_title(a);
    applet_check_shipped_newer(a);
}

// Inside a protected call on the running applet: title, size, cpu, fps and asks.
int applet_read_settings_l(lua_State *L) {
    // The values of the live table replace those scanned from the text. Reading a field can run a
    // metamethod and raise, which is why this needs the protected call.
    applet_rec *a = applet_of(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->applet_ref);
    if (!lua_istable(L, -1)) return 0;
    if (lua_getfield(L, -1, "title") == LUA_TSTRING) text_copy(a->title, sizeof a->title, lua_tostring(L, -1));
    lua_pop(L, 1);
    const char *dims[] = {"width", "height"};
    int32_t *dst[] = {&a->width, &a->height};
    for (int i = 0; i < 2; i++) {
        *dst[i] = 0;
        if (lua_getfield(L, -1, dims[i]) == LUA_TNUMBER) {
            const double v = lua_tonumber(L, -1);
            // The range is tested on the double, because converting one that does not fit in an
            // int32_t is undefined. NaN fails both comparisons and is dropped too.
            if (v >= 0 && v <= 1000000) {
                const int32_t n = static_cast<int32_t>(v);
                // The fraction is cut before the test: 640.7 becomes 640, 0.5 becomes 0 and is
                // refused, and 9000 is refused. A refused value leaves 0.
                if (n >= 1 && n <= 8192) *dst[i] = n;
            }
        }
        lua_pop(L, 1);
    }
    a->cpu_high = 0;
    if (lua_getfield(L, -1, "cpu") == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "high") == 0) a->cpu_high = 1;
    lua_pop(L, 1);
    a->fps = 0;
    if (lua_getfield(L, -1, "fps") == LUA_TNUMBER) {
        const double v = lua_tonumber(L, -1);
        // Zero, negative values and anything above 60 leave fps at 0.
        if (v > 0 && v <= 60) a->fps = static_cast<float>(v);
    }
    lua_pop(L, 1);
    a->asks = 0;
    a->foreign_ask[0] = 0;
    const int t = lua_getfield(L, -1, "asks");
    if (t == LUA_TTABLE) {
        // Reads at most 16 entries and stops at the first nil.
        for (int i = 1; i <= 16; i++) {
            const int et = lua_rawgeti(L, -1, i);
            if (et == LUA_TNIL) {
                lua_pop(L, 1);
                break;
            }
            // The type is tested first, so a number is treated as foreign and not turned into a
            // word.
            const applet_ask *ask = et == LUA_TSTRING ? applet_ask_find(lua_tostring(L, -1)) : nullptr;
            if (ask) {
                a->asks |= ask->bit;
            } else if (!a->foreign_ask[0]) {
                // Just the first foreign entry is kept, for the message in read_settings; known
                // words after it still set their bits.
                text_copy(a->foreign_ask, sizeof a->foreign_ask, et == LUA_TSTRING ? lua_tostring(L, -1) : "(not a word)");
            }
            lua_pop(L, 1);
        }
    } else if (t != LUA_TNIL) {
        text_copy(a->foreign_ask, sizeof a->foreign_ask, "(not a list)");
    }
    // Takes off the asks value and the applet table, which stayed beneath each field read above.
    lua_pop(L, 2);
    return 0;
}

// Reads the settings; false (error recorded) when it failed or applet.asks holds a foreign entry.
static bool read_settings(applet_rec *a) {
    if (!applet_run_protected(a, applet_read_settings_l, nullptr, "applet settings", APPLET_CALL_STEPS, false, false)) {
        if (a->run == APPLET_FAILED) {
            a->close_pending = 1;
            text_copy(a->error, sizeof a->error, "not enough memory to read the applet's settings");
        }
        return false;
    }
    // One unknown word is enough to fail the start, even when the other words are known.
    if (a->foreign_ask[0]) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "applet.asks holds \"%s\"; the words it knows are: %s", a->foreign_ask,
                      applet_ask_words());
        applet_record_error(a, msg);
        return false;
    }
    return true;
}

// ---- scanning ------------------------------------------------------------------------------------

static applet_rec *find_or_make(const char *name, bool *full) {
    // A name found in both roots shares one record, which then holds both folders.
    if (applet_rec *a = applet_find(name)) return a;
    if (g_count >= APPLET_MAX) {
        *full = true;
        return nullptr;
    }
    applet_rec *a = &g_applets[g_count];
    // Clears the whole record without freeing anything, so a reused slot must have had its state
    // closed and its kept value freed, as applet_host_init does.
    std::memset(a, 0, sizeof *a);
    // The slot also indexes the graphics totals kept for handles, so it must stay equal to the
    // place in the table.
    a->slot = g_count;
    a->applet_ref = APPLET_REF_NONE;
    text_copy(a->name, sizeof a->name, name);
    g_count++;
    return a;
}

static void scan_root(const char *root, bool shipped) {
    if (!root[0]) return;
    // One static buffer, so scans must not overlap. At most 256 entries of a root are looked at.
    static client_dir_entry entries[256];
    const int n = client_list_dir(root, entries, 256);
    for (int i = 0; i < n; i++) {
        if (!entries[i].is_dir || !applet_name_ok(entries[i].name)) continue;
        const std::string dir = std::string(root) + "/" + entries[i].name;
        struct stat st;
        // A folder counts as an applet only when main.lua is a regular file; stat follows links,
        // so a link to one passes.
        if (stat((dir + "/main.lua").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool full = false;
        applet_rec *a = find_or_make(entries[i].name, &full);
        if (!a) {
            if (full) return;  // the table is full: this root's scan ends at the first new name
            continue;
        }
        if (dir.size() >= APPLET_PATH_MAX) continue;
        // A folder found earlier stays in the record when it is missing from a later scan;
        // applet_host_rescan relies on that.
        text_copy(shipped ? a->shipped_dir : a->own_dir, APPLET_PATH_MAX, dir.c_str());
    }
}

void applet_host_rescan() {
    scan_root(g_shipped_root, true);
    scan_root(g_user_root, false);
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        a->autostart_tried = 0;
        // Running and failed applets keep the settings and the error of their last start;
        // applet_start refreshes them when they start again.
        if (a->run == APPLET_STOPPED) applet_refresh(a);
        // An own applet whose folders are both gone from the disk loses its answers, as removing
        // it does.
        struct stat st;
        const bool own_left = a->own_dir[0] && stat(a->own_dir, &st) == 0;
        const bool shipped_left = a->shipped_dir[0] && stat(a->shipped_dir, &st) == 0;
        // own_dir is still set although the folder is gone, and that is how a removal is noticed.
        // An applet that has only ever been shipped has no own_dir and keeps its answers.
        if (a->own_dir[0] && !own_left && !shipped_left) applet_grant_forget(a->name);
    }
}

void applet_host_init(const char *shipped_root, const char *user_root) {
    for (int i = 0; i < g_count; i++) {
        // Each applet is stopped and its kept value freed before the count goes to 0, because
        // find_or_make will wipe these records and lose their pointers.
        applet_stop(&g_applets[i]);
        std::free(g_applets[i].kept);
        g_applets[i].kept = nullptr;
    }
    g_count = 0;
    applet_watch_reset();
    text_copy(g_shipped_root, sizeof g_shipped_root, shipped_root ? shipped_root : "");
    text_copy(g_user_root, sizeof g_user_root, user_root ? user_root : "");
    if (g_user_root[0]) client_make_dirs(g_user_root);
    applet_host_rescan();
}

void applet_host_shutdown() {
    for (int i = 0; i < g_count; i++) {
        // The records and the count stay, so lookups still answer afterwards and show the applets
        // as stopped.
        applet_stop(&g_applets[i]);
        std::free(g_applets[i].kept);
        g_applets[i].kept = nullptr;
        g_applets[i].kept_len = 0;
    }
}

// ---- starting and stopping -----------------------------------------------------------------------

void applet_reset_run_fields(applet_rec *a) {
    // A registry reference means nothing in another Lua state, so it goes with the rest of the
    // run. The state pointer, run and the error text are left to the callers, which is how
    // fail_start can keep the message.
    a->applet_ref = APPLET_REF_NONE;
    a->close_pending = 0;
    a->attention = 0;
    a->in_view = 0;
    a->seen_this_frame = 0;
    a->last_bg_tick = 0;
    a->activity = 0;
    a->next_wake = 0;
}

// The decimal number after "applet.needs =" at a line start, or -1.
static long read_needs(const std::string &text) {
    // applet.needs = 3 gives 3; a quoted, negative or missing number gives -1.
    const char *s = find_at_line_start(text.c_str(), text.size(), "applet.needs");
    if (!s) return -1;
    const char *p = s + std::strlen("applet.needs");
    while (*p == ' ') p++;
    if (*p != '=') return -1;
    p++;
    while (*p == ' ') p++;
    if (*p < '0' || *p > '9') return -1;
    // strtol clamps on overflow, so an absurdly long number stays large and does not wrap to a
    // small one.
    return std::strtol(p, nullptr, 10);
}

// Holds a pointer and no copy: the text must outlive the protected call, and in applet_start it
// does.
struct main_run {
    const std::string *text;
};

static int run_main_l(lua_State *L) {
    const main_run *m = static_cast<const main_run *>(lua_touserdata(L, 1));
    // Mode "t" accepts source text and refuses precompiled chunks. The '@' makes Lua name the
    // chunk main.lua in its error messages. A syntax error is raised again, so it is reported the
    // same way as a runtime error.
    if (luaL_loadbufferx(L, m->text->data(), m->text->size(), "@main.lua", "t") != LUA_OK) lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

static int decode_kept_l(lua_State *L) {
    applet_rec *a = applet_of(L);
    // When decoding fails a nil is pushed, so the store below has a value to take in either case
    // and load receives nil.
    if (!applet_value_decode(L, a->kept, a->kept_len)) {
        applet_log_line(a, "what applet.save() kept no longer fits in memory; starting afresh");
        lua_pushnil(L);
    }
    lua_rawsetp(L, LUA_REGISTRYINDEX, a);  // held until applet.load takes it
    return 0;
}

static int push_kept(lua_State *L, void *data) {
    // Reads the slot that decode_kept_l filled, with the applet record's address as the key, then
    // sets it to nil. From then on the argument to load is what keeps the value alive.
    lua_rawgetp(L, LUA_REGISTRYINDEX, data);
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, data);
    return 1;
}

static bool fail_start(applet_rec *a) {
    // The shared way out once a Lua state exists. The recorded error survives, and it becomes
    // visible through applet_error because run ends as APPLET_FAILED.
    applet_close_state(a);
    applet_reset_run_fields(a);
    applet_open_queue_clear(a);
    a->run = APPLET_FAILED;
    return false;
}

bool applet_start(applet_rec *a) {
    if (!a) return false;
    // Starting a running applet changes nothing and counts as success.
    if (a->run == APPLET_RUNNING && a->L) return true;
    // Open requests may be queued before the applet runs, so they are held aside while an old
    // state is closed and put back for the new run.
    applet_open_set saved[APPLET_OPEN_QUEUE];
    const int saved_sets = a->queued_sets;
    const uint8_t saved_opened = a->opened_with_args;
    std::memcpy(saved, a->open_queue, sizeof saved);
    if (a->L) applet_close_state(a);
    applet_reset_run_fields(a);
    std::memcpy(a->open_queue, saved, sizeof saved);
    a->queued_sets = saved_sets;
    a->opened_with_args = saved_opened;
    a->state_saved = 0;
    a->state_stuck = 0;
    a->run = APPLET_STOPPED;
    a->error[0] = 0;
    a->error_file[0] = 0;
    a->error_line = 0;
    a->mem_used = 0;
    std::memset(a->call_ms, 0, sizeof a->call_ms);
    std::memset(a->call_names, 0, sizeof a->call_names);
    a->ring = 0;
    applet_refresh(a);
    if (g_data_root[0]) applet_clean_parts(a);
    a->fingerprint = applet_fold_dir(0xCBF29CE484222325ull, applet_dir(a), 0, false);
    // Counts attempts, failed ones included; a call that finds the applet already running does not
    // add to it.
    a->generation++;

    lua_State *L = lua_newstate(applet_alloc, a);
    if (!L) {
        text_copy(a->error, sizeof a->error, "not enough memory to start");
        a->run = APPLET_FAILED;
        return false;
    }
    *static_cast<applet_rec **>(lua_getextraspace(L)) = a;
    // The record was written to the state's extra space just above, before any protected call,
    // because the C functions find their applet through applet_of.
    a->L = L;
    // Set before anything has run, so the later tests of run can tell whether a protected call has
    // failed the applet.
    a->run = APPLET_RUNNING;
    a->globals_open = 1;

    if (!applet_run_protected(a, applet_setup_state, nullptr, "starting the applet", APPLET_LOAD_STEPS, false, false)) {
        // A message recorded by the failing call is more exact, so the general one is used only
        // when there is none.
        if (!a->error[0]) applet_record_error(a, "could not start");
        return fail_start(a);
    }
    std::string text, err;
    if (!main_text(a, &text, &err)) {
        char msg[2048];
        std::snprintf(msg, sizeof msg, "cannot read %s: %s", a->main_path, err.c_str());
        applet_record_error(a, msg);
        return fail_start(a);
    }
    // Tested on the text before main.lua runs, so an applet made for a newer API gets this message
    // and not an error from some call it lacks. A number equal to APPLET_API passes.
    const long needs = read_needs(text);
    if (needs > APPLET_API) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "this applet needs a newer Zevra: it asks for applet API %ld, this client has %d",
                      needs, APPLET_API);
        applet_record_error(a, msg);
        return fail_start(a);
    }
    main_run m{&text};
    const bool ran = applet_run_protected(a, run_main_l, &m, "main.lua", APPLET_LOAD_STEPS, true, false);
    // Closed whether or not main.lua succeeded; the settings, applet.rules and load all run with
    // it at 0.
    a->globals_open = 0;
    if (!ran) {
        if (!a->error[0]) applet_record_error(a, "main.lua failed");
        return fail_start(a);
    }
    // Read before load so that bad settings stop the start before load runs.
    if (!read_settings(a)) return fail_start(a);
    bool have_kept = false;
    if (a->kept) {
        have_kept = applet_run_protected(a, decode_kept_l, nullptr, "applet.load", APPLET_CALL_STEPS, false, false);
        // The bytes are freed whether or not they could be decoded, so a value that fails is not
        // tried again at the next start.
        std::free(a->kept);
        a->kept = nullptr;
        a->kept_len = 0;
        // A failure that took the applet out of running ends the start; with any other, load is
        // called without a value.
        if (a->run != APPLET_RUNNING) return fail_start(a);
    }
    applet_run_protected(a, applet_version_rules_l, nullptr, "applet.rules", APPLET_CALL_STEPS, false, false);
    if (a->run != APPLET_RUNNING) {  // a failing version count is ignored
        a->run = APPLET_RUNNING;
        a->close_pending = 0;
        a->error[0] = 0;
    }
    // load gets one argument when a kept value was handled and none otherwise.
    if (!applet_call_fn(a, "load", have_kept ? push_kept : nullptr, a, 0, nullptr, nullptr, APPLET_LOAD_STEPS))
        return fail_start(a);
    // load may have changed the applet table, so the settings are read a second time.
    if (!read_settings(a)) return fail_start(a);
    return true;
}

void applet_stop(applet_rec *a) {
    if (!a) return;
    // close runs only for a running applet; one that failed goes straight to the teardown.
    if (a->run == APPLET_RUNNING && a->L) {
        // Persisting follows a close that succeeded. When close fails nothing is persisted, and
        // that is noted.
        if (!applet_call_fn(a, "close", nullptr, nullptr, 0, nullptr, nullptr, APPLET_CALL_STEPS))
            applet_note_unsaved(a, "close()");
        else
            applet_persist_now(a);
    }
    // Must come after close and the persisting, which still need the Lua state.
    if (a->L) applet_close_state(a);
    applet_reset_run_fields(a);
    applet_open_queue_clear(a);
    a->run = APPLET_STOPPED;
    a->windowless = 0;
}

// ---- lookups and accessors -------------------------------------------------------------------------

int applet_count() { return g_count; }
applet_rec *applet_at(int index) { return index >= 0 && index < g_count ? &g_applets[index] : nullptr; }

// An exact match, case included; null or an unknown name gives null.
applet_rec *applet_find(const char *name) {
    if (!name) return nullptr;
    for (int i = 0; i < g_count; i++)
        if (std::strcmp(g_applets[i].name, name) == 0) return &g_applets[i];
    return nullptr;
}

// Lua copies the main thread's extra space into each new coroutine, so this finds the applet from
// inside a coroutine as well.
applet_rec *applet_of(lua_State *L) { return L ? *static_cast<applet_rec **>(lua_getextraspace(L)) : nullptr; }

bool applet_ships_by_name(const char *name) {
    const applet_rec *a = applet_find(name);
    return a && a->shipped_dir[0];
}

// Gives -1 for an unknown name and for a record without a folder, otherwise the run value.
int applet_run_by_name(const char *name) {
    const applet_rec *a = applet_find(name);
    return !a || applet_gone(a) ? -1 : a->run;
}

int applet_attention_by_name(const char *name) {
    const applet_rec *a = applet_find(name);
    return a && a->run == APPLET_RUNNING ? a->attention : 0;
}

const char *applet_name(const applet_rec *a) { return a ? a->name : ""; }
const char *applet_title(const applet_rec *a) { return a ? a->title : ""; }
const char *applet_menu(const applet_rec *a) { return a ? a->menu : ""; }
const char *applet_icon_text(const applet_rec *a) { return a ? a->icon : ""; }
const char *applet_main(const applet_rec *a) { return a ? a->main_path : ""; }
// The user's own folder hides the shipped one of the same name. Code here that reads an applet's
// files takes its folder from this function, so the choice is made in one place.
const char *applet_dir(const applet_rec *a) { return !a ? "" : a->own_dir[0] ? a->own_dir : a->shipped_dir; }
// True only when the shipped copy is the one in use; applet_has_shipped is also true when an own
// copy hides it.
bool applet_shipped(const applet_rec *a) { return a && !a->own_dir[0] && a->shipped_dir[0]; }
bool applet_has_shipped(const applet_rec *a) { return a && a->shipped_dir[0]; }
bool applet_gone(const applet_rec *a) { return !a || (!a->own_dir[0] && !a->shipped_dir[0]); }
bool applet_shipped_newer(const applet_rec *a) { return a && a->shipped_newer; }
int applet_run(const applet_rec *a) { return a ? a->run : APPLET_STOPPED; }
// The text can outlast the failure, since applet_stop does not clear it, so it is shown only while
// run is APPLET_FAILED. The line and file below follow the same rule.
const char *applet_error(const applet_rec *a) { return a && a->run == APPLET_FAILED ? a->error : ""; }
int applet_error_line(const applet_rec *a) { return a && a->run == APPLET_FAILED ? a->error_line : 0; }
const char *applet_error_file(const applet_rec *a) { return a && a->run == APPLET_FAILED ? a->error_file : ""; }
// Either pointer may be null. A size of 0 means the applet gave none that was accepted.
void applet_size(const applet_rec *a, int *w, int *h) {
    if (w) *w = a ? a->width : 0;
    if (h) *h = a ? a->height : 0;
}
float applet_fps(const applet_rec *a) { return a ? a->fps : 0; }
uint64_t applet_mem_used(const applet_rec *a) { return a ? a->mem_used : 0; }
int applet_slot(const applet_rec *a) { return a ? a->slot : -1; }
// Null unless the applet is running, even if the record still holds a state.
lua_State *applet_state(const applet_rec *a) { return a && a->run == APPLET_RUNNING ? a->L : nullptr; }
int applet_generation(const applet_rec *a) { return a ? a->generation : 0; }
uint16_t applet_version(const applet_rec *a) { return a ? a->version : 0; }
void *applet_user(const applet_rec *a) { return a ? a->frame : nullptr; }
void applet_set_user(applet_rec *a, void *frame) {
    if (a) a->frame = frame;
}
const char *applet_host_shipped_root() { return g_shipped_root; }
int applet_host_reload_count() { return g_reloads; }
