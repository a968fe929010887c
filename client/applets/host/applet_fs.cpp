// Each applet's data folder and the `fs` library: plain files named by the name rule, at most
// 8 MB each, 256 files and 64 MB in all, written atomically; reading the applet's own assets.
#include <dirent.h>
#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "client/core/client_platform.h"
#include "common/text.h"

// Keeps a folder per applet under g_data_root and lets its script read, write, list and remove
// files there. The functions that take a data file name check it before any path reaches the disk.
// Misuse by the script raises a Lua error, while a failure of the file system comes back as nil
// and a message. Bytes and encoded tables both go out through applet_write_data, where the limits
// are enforced, and every read comes in through push_file. Assets are read from the applet's own
// folder instead, after a check that links do not lead out of it.
constexpr uint64_t APPLET_FOLDER_MAX = 67108864;
constexpr int APPLET_FOLDER_FILES = 256;

static std::string data_folder(const applet_rec *a) { return std::string(g_data_root) + "/" + a->name; }

// Also creates the data folder, so the caller can open the path for writing straight away. A false
// result means no data root, a refused name or a path that does not fit.
bool applet_data_path(const applet_rec *a, const char *name, char *out, size_t size) {
    if (!a || !g_data_root[0] || !applet_name_ok(name) || std::strlen(name) >= 121) return false;
    const std::string dir = data_folder(a);
    const int n = std::snprintf(out, size, "%s/%s", dir.c_str(), name);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    client_make_dirs(dir.c_str());
    return true;
}

// Counts the folder's entries that are not dot files, leaving out skip; sizes summed.
static void count_folder(const std::string &dir, const char *skip, int *count, uint64_t *total) {
    *count = 0;
    *total = 0;
    // A folder that cannot be opened, such as one not yet made, counts as empty.
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || (skip && std::strcmp(e->d_name, skip) == 0)) continue;
        struct stat st;
        const std::string full = dir + "/" + e->d_name;
        if (stat(full.c_str(), &st) != 0) continue;
        (*count)++;
        // A subfolder adds one to the count but nothing to the total.
        if (S_ISREG(st.st_mode)) *total += static_cast<uint64_t>(st.st_size);
    }
    closedir(d);
}

bool applet_data_fits(const applet_rec *a) {
    if (!a || !g_data_root[0]) return false;
    int count;
    uint64_t total;
    count_folder(data_folder(a), nullptr, &count, &total);
    // Both limits are inclusive: exactly 256 files still fit.
    return total <= APPLET_FOLDER_MAX && count <= APPLET_FOLDER_FILES;
}

void applet_clean_parts(applet_rec *a) {
    const std::string dir = data_folder(a);
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // Matches the temporary names applet_write_data builds, such as ".log.txt.part" for
        // "log.txt", which an interrupted write can leave behind.
        if (e->d_name[0] == '.' && n > 5 && std::strcmp(e->d_name + n - 5, ".part") == 0)
            unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

// Joins head and body into one file, so a caller can put a header before its data without copying
// first. The name goes into the path as it stands and must have been checked by the caller; on
// false, msg holds the reason.
bool applet_write_data(applet_rec *a, const char *name, const void *head, size_t hlen, const void *body, size_t blen,
                       std::string *msg) {
    if (hlen + blen > APPLET_FILE_MAX) {
        *msg = std::string(name) + ": larger than 8 MB";
        return false;
    }
    const std::string dir = data_folder(a);
    client_make_dirs(dir.c_str());
    // Dot files are left out of count_folder, so they are not held to the folder's limits either;
    // the 8 MB limit above still applies to them.
    if (name[0] != '.') {
        int count;
        uint64_t total;
        // The file about to be replaced is left out. With 256 files, rewriting one counts 255
        // others and passes, while a new name counts 256 and is refused. Likewise, 60 MB including
        // 6 MB of this file leaves 54, so 8 MB may be written.
        count_folder(dir, name, &count, &total);
        if (count >= APPLET_FOLDER_FILES) {
            *msg = "the applet's folder holds 256 files already";
            return false;
        }
        if (total + blen + hlen > APPLET_FOLDER_MAX) {
            *msg = "the applet's folder would pass 64 MB";
            return false;
        }
    }
    std::string data;
    data.reserve(hlen + blen);
    data.append(static_cast<const char *>(head), hlen);
    data.append(static_cast<const char *>(body), blen);
    const std::string path = dir + "/" + name;
    // The leading dot keeps the unfinished file out of the counts and of fs.list.
    const std::string tmp = dir + "/." + name + ".part";
    const int err = client_write_atomic(path.c_str(), tmp.c_str(), data.data(), data.size(), 0644);
    if (err) {
        *msg = std::string(name) + ": " + std::strerror(err);
        return false;
    }
    return true;
}

// ---- the fs library --------------------------------------------------------------------------------

const char *applet_check_name_arg(lua_State *L, int arg) {
    size_t len = 0;
    const char *s = luaL_checklstring(L, arg, &len);
    // strlen stops at the first NUL, so a differing length shows one inside the string. File calls
    // would otherwise act on a shorter name than the script gave.
    if (std::strlen(s) != len) luaL_argerror(L, arg, "a name cannot hold a NUL byte");
    return s;
}

// Checks a data file name; raises on misuse; the full path goes to out.
static void check_name(lua_State *L, int arg, std::string *out) {
    applet_rec *a = applet_of(L);
    // Without a data root there is no folder to name, so this is raised before the argument is
    // looked at.
    if (!g_data_root[0]) luaL_error(L, "this client keeps no files for applets");
    const char *name = applet_check_name_arg(L, arg);
    if (!applet_name_ok(name)) luaL_argerror(L, arg, "a plain file name: letters, digits, '-', '_' and '.', not starting with '.'");
    *out = data_folder(a) + "/" + name;
    // The size must stay below the limit to leave room for the terminating NUL.
    if (out->size() >= APPLET_PATH_MAX) luaL_argerror(L, arg, "the name is too long");
}

// Pushes the file's bytes, or nil and the message; 1 or 2 results.
static int push_file(lua_State *L, const char *path, const char *shown) {
    struct stat st;
    if (stat(path, &st) != 0) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", shown, std::strerror(errno));
        return 2;
    }
    // Tested before fopen, which could block on a named pipe until something writes to it.
    if (!S_ISREG(st.st_mode)) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: not a plain file", shown);
        return 2;
    }
    if (static_cast<uint64_t>(st.st_size) > APPLET_FILE_MAX) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: larger than 8 MB", shown);
        return 2;
    }
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", shown, std::strerror(errno));
        return 2;
    }
    // The buffer belongs to the Lua state, so an out-of-memory error cannot leak it; the file is
    // closed before anything can raise.
    const size_t want = static_cast<size_t>(st.st_size);
    std::string bytes;
    bytes.resize(want);
    const size_t got = std::fread(bytes.data(), 1, want, f);
    std::fclose(f);
    // Pushes what was actually read: a file that shrank after stat gives a shorter string, and one
    // that grew is cut at the earlier size. An empty file gives an empty string, not nil.
    lua_pushlstring(L, bytes.data(), got);
    return 1;
}

// Does no name check of its own; the caller answers for the path.
int applet_push_data_file(lua_State *L, const char *path, const char *shown) { return push_file(L, path, shown); }

static int l_fs_read(lua_State *L) {
    std::string path;
    check_name(L, 1, &path);
    // The check above has already turned a number argument into a string in place, so this reads
    // the same name again.
    return push_file(L, path.c_str(), lua_tostring(L, 1));
}

static int l_fs_write(lua_State *L) {
    std::string path;
    check_name(L, 1, &path);
    size_t len = 0;
    const char *text = luaL_checklstring(L, 2, &len);
    if (len > APPLET_FILE_MAX) luaL_argerror(L, 2, "larger than 8 MB");
    std::string msg;
    if (!applet_write_data(applet_of(L), lua_tostring(L, 1), "", 0, text, len, &msg)) {
        lua_pushnil(L);
        lua_pushstring(L, msg.c_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

static int l_fs_list(lua_State *L) {
    applet_rec *a = applet_of(L);
    lua_newtable(L);
    // Gives an empty table where read, write and remove raise an error, so a script can list
    // without a data folder.
    if (!g_data_root[0]) return 1;
    static client_dir_entry entries[256];
    const std::string dir = data_folder(a);
    const int n = client_list_dir(dir.c_str(), entries, 256);
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (entries[i].is_dir || entries[i].name[0] == '.') continue;
        struct stat st;
        if (stat((dir + "/" + entries[i].name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        lua_pushstring(L, entries[i].name);
        // k grows only for names that are kept, so the result has no holes when entries are
        // skipped.
        lua_rawseti(L, -2, ++k);
    }
    return 1;
}

static int l_fs_remove(lua_State *L) {
    std::string path;
    check_name(L, 1, &path);
    // Removing a file that does not exist is reported as a failure, with nil and the system's
    // message.
    if (unlink(path.c_str()) != 0) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", lua_tostring(L, 1), std::strerror(errno));
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Checks in two steps: applet_resolve judges the name, then the disk is asked where it leads. A
// path where nothing exists passes, and the later open reports it.
void applet_check_path(lua_State *L, int arg, char *out, size_t size) {
    applet_rec *a = applet_of(L);
    const char *rel = applet_check_name_arg(L, arg);
    if (!applet_resolve(a, rel, out, size))
        luaL_argerror(L, arg, lua_pushfstring(L, "'%s' is not a file name inside the applet's folder (no '..', no absolute path)", rel));
    struct stat st;
    if (lstat(out, &st) == 0) {
        struct stat target;
        // lstat above finds a link even when its target is gone; stat follows it, so a dangling
        // link or one to a folder is refused here.
        const bool plain = stat(out, &target) == 0 && S_ISREG(target.st_mode);
        if (!plain || !applet_path_inside(a, out))
            luaL_argerror(L, arg, lua_pushfstring(L, "'%s' leads outside the applet's folder or is not a plain file", rel));
    }
}

static int l_fs_asset(lua_State *L) {
    char path[APPLET_PATH_MAX];
    applet_check_path(L, 1, path, sizeof path);
    return push_file(L, path, lua_tostring(L, 1));
}

// Frees the encoded bytes it holds when collected, so an error between encoding and writing
// cannot leak them.
static int cbox_gc(lua_State *L) {
    applet_cbox *b = static_cast<applet_cbox *>(luaL_checkudata(L, 1, "applet.cbox"));
    std::free(b->bytes);
    // Cleared so that a second call frees nothing.
    b->bytes = nullptr;
    return 0;
}

// Takes over bytes, which must come from malloc since the collector releases them with free.
applet_cbox *applet_push_cbox(lua_State *L, uint8_t *bytes) {
    applet_cbox *b = static_cast<applet_cbox *>(lua_newuserdatauv(L, sizeof(applet_cbox), 0));
    // The collector may run during the calls below, so the field must not hold a stray pointer
    // once __gc is attached.
    b->bytes = nullptr;
    // True only the first time in a Lua state; later boxes reuse the registered metatable.
    if (luaL_newmetatable(L, "applet.cbox")) {
        lua_pushcfunction(L, cbox_gc);
        lua_setfield(L, -2, "__gc");
        // With this field set, getmetatable returns the word and setmetatable refuses, so a script
        // cannot reach or replace __gc.
        lua_pushliteral(L, "locked");
        lua_setfield(L, -2, "__metatable");
    }
    lua_setmetatable(L, -2);
    b->bytes = bytes;
    return b;
}

static int l_fs_save_table(lua_State *L) {
    std::string path;
    check_name(L, 1, &path);
    luaL_checkany(L, 2);
    // The empty box is made before encoding, because making it can raise. Once the bytes exist,
    // they are handed to it with no Lua call in between.
    applet_cbox *box = applet_push_cbox(L, nullptr);
    char reason[160];
    size_t len = 0;
    uint8_t *bytes = applet_value_encode(L, 2, &len, reason, sizeof reason);
    if (!bytes) return luaL_error(L, "fs.save_table: cannot keep %s", reason[0] ? reason : "this value");
    box->bytes = bytes;
    std::string msg;
    const bool ok = applet_write_data(applet_of(L), lua_tostring(L, 1), "", 0, bytes, len, &msg);
    if (!ok) {
        lua_pushnil(L);
        lua_pushstring(L, msg.c_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

static int l_fs_load_table(lua_State *L) {
    std::string path;
    check_name(L, 1, &path);
    const int n = push_file(L, path.c_str(), lua_tostring(L, 1));
    // Two results are nil and a message, passed on as they are; one result is the file's content.
    if (n == 2) return 2;
    size_t len = 0;
    // The string stays on the stack during decoding, which keeps this pointer valid.
    const char *bytes = lua_tolstring(L, -1, &len);
    if (!applet_value_decode(L, reinterpret_cast<const uint8_t *>(bytes), len)) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: not a saved table", lua_tostring(L, 1));
        return 2;
    }
    return 1;
}

int applet_open_fs(lua_State *L) {
    static const luaL_Reg fns[] = {{"read", l_fs_read},         {"write", l_fs_write},
                                   {"list", l_fs_list},         {"remove", l_fs_remove},
                                   {"asset", l_fs_asset},       {"save_table", l_fs_save_table},
                                   {"load_table", l_fs_load_table}, {nullptr, nullptr}};
    luaL_newlib(L, fns);
    return 1;
}
