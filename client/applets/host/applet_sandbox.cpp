// The sandbox every applet state is built with: the standard libraries an applet may use, the
// host's own load, print, require, collectgarbage, xpcall and setmetatable, the wrapped
// string.rep and table functions, the registered libraries, the `applet` table, the preludes and
// strict globals.
#include <fcntl.h>
#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "common/platform.h"
#include "common/text.h"

// The name is held inside the row, so the caller's string need not outlive applet_host_add_lib.
struct lib_row {
    char name[32];
    lua_CFunction opener;
};
// Rows 0 to g_lib_count - 1 are in use, in the order their names first came. applet_setup_state
// walks them while it builds a state, so a library added later does not reach a state already
// built.
static lib_row g_libs[8];
static int g_lib_count = 0;

// Adding a known name swaps its opener in place and takes no second row. With eight rows in use a
// new name is dropped silently, and a null name or opener is ignored.
void applet_host_add_lib(const char *name, lua_CFunction opener) {
    if (!name || !opener) return;
    for (int i = 0; i < g_lib_count; i++)
        if (std::strcmp(g_libs[i].name, name) == 0) {
            g_libs[i].opener = opener;
            return;
        }
    if (g_lib_count >= 8) return;
    text_copy(g_libs[g_lib_count].name, sizeof g_libs[0].name, name);
    g_libs[g_lib_count].opener = opener;
    g_lib_count++;
}

// Returns false with a reason in err, which may be null. The refusals come before the first
// resize, so out then keeps what it held.
bool applet_read_file(const char *path, size_t max, std::string *out, std::string *err) {
    // A FIFO or a device in an applet's folder cannot hold the client at the open; only a plain
    // file is read.
    uint64_t file_size = 0;
    const int fd = platform_open_plain_file(path, &file_size);
    if (fd < 0) {
        if (err) *err = errno == EINVAL ? "not a plain file" : std::strerror(errno);
        return false;
    }
    // The size is compared before the string grows, so an oversized file costs no memory.
    if (file_size > max) {
        if (err) *err = "larger than allowed";
        close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(file_size));
    size_t got = 0;
    // One read may deliver fewer bytes than asked for, so the loop goes on from got: a 10-byte
    // file arriving as 6 and then 4 bytes moves got to 6, then 10. A read broken off by a signal
    // is tried again.
    while (got < out->size()) {
        const ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A file that became shorter after the open ends the loop early; the string is cut to the
    // bytes that came.
    out->resize(got);
    close(fd);
    return true;
}

// ---- replaced functions ------------------------------------------------------------------------

static int l_load(lua_State *L) {
    size_t len = 0;
    // The chunk has to be a string: a reader function, which the standard load accepts, raises
    // here. Argument 3, the mode, is not read at all.
    const char *chunk = luaL_checklstring(L, 1, &len);
    const char *name = luaL_optstring(L, 2, "=(load)");
    // Presence counts, not value: an explicit nil as argument 4 becomes the chunk's environment,
    // while leaving the argument out keeps the normal globals.
    const bool has_env = !lua_isnone(L, 4);
    // The "t" mode refuses precompiled chunks. On failure the message is on top of the stack, and
    // the nil is slid beneath it to give the usual pair of nil and message.
    if (luaL_loadbufferx(L, chunk, len, name, "t") != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (has_env) {
        lua_pushvalue(L, 4);
        // The first upvalue of a loaded main chunk is _ENV. lua_setupvalue takes the value off the
        // stack only when it succeeds, so the other case pops it to leave the function on top.
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    return 1;
}

static int l_print(lua_State *L) {
    // The arguments are counted before the buffer exists, because a luaL_Buffer may keep slots of
    // its own on the stack.
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        if (i > 1) luaL_addchar(&b, '\t');
        size_t len;
        // This honours __tostring and pushes its result; luaL_addvalue takes it off again, leaving
        // the stack as the buffer expects it.
        luaL_tolstring(L, i, &len);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    applet_log_line(applet_of(L), lua_tostring(L, -1));
    return 0;
}

static int l_require(lua_State *L) {
    const char *name = applet_check_name_arg(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "applet.modules");
    const int cache = lua_gettop(L);
    // A module that returned false is found here too, since the test is for nil alone.
    if (lua_getfield(L, cache, name) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    const size_t n = std::strlen(name);
    // With ".lua" added, the relative path has at most 251 + 4 = 255 characters.
    if (n < 1 || n > 251) return luaL_error(L, "module name '%s' is not usable", name);
    std::string rel = name;
    // Dots become folders: "ui.list" turns into "ui/list.lua".
    for (char &c : rel)
        if (c == '.') c = '/';
    rel += ".lua";
    applet_rec *a = applet_of(L);
    char path[APPLET_PATH_MAX];
    if (!applet_resolve(a, rel.c_str(), path, sizeof path))
        return luaL_error(L, "module name '%s' is not a file inside the applet's folder", name);
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !applet_path_inside(a, path))
        return luaL_error(L, "module '%s' leads outside the applet's folder", name);
    std::string text;
    if (stat(path, &st) != 0)
        return luaL_error(L, "module '%s' not found (looked for %s)", name, rel.c_str());
    if (!S_ISREG(st.st_mode))
        return luaL_error(L, "module '%s' is not a plain file (%s)", name, rel.c_str());
    if (static_cast<uint64_t>(st.st_size) > APPLET_MAIN_MAX)
        return luaL_error(L, "module '%s' is larger than %d bytes (%s)", name, static_cast<int>(APPLET_MAIN_MAX),
                          rel.c_str());
    std::string why;
    // The checks above looked at the path; applet_read_file tests kind and size again on the file
    // it has opened, so a file exchanged in between still meets both limits.
    if (!applet_read_file(path, APPLET_MAIN_MAX, &text, &why))
        return luaL_error(L, "module '%s' could not be read (%s): %s", name, rel.c_str(), why.c_str());
    // The leading '@' tells Lua that the chunk name is a file name, so an error reads like
    // "ui/list.lua:12:".
    const std::string chunk = "@" + rel;
    if (luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), "t") != LUA_OK) return lua_error(L);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    // A module that returns nothing is remembered as true. A nil in the cache would look like a
    // module not yet loaded, and the next require would run it again.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, -1);
    // The result is stored after the chunk has returned, so a module that raised is not cached and
    // runs again at the next require.
    lua_setfield(L, cache, name);
    return 1;
}

static int l_collectgarbage(lua_State *L) {
    static const char *const opts[] = {"collect", "count", "step", nullptr};
    // Option names outside this list, such as "stop" or "generational", raise an argument error,
    // so an applet cannot switch the collector off or change its mode.
    const int o = luaL_checkoption(L, 1, "collect", opts);
    if (o == 1) {
        const int kb = lua_gc(L, LUA_GCCOUNT, 0);
        const int b = lua_gc(L, LUA_GCCOUNTB, 0);
        // Lua gives whole kilobytes and the remaining bytes apart: 100 and 512 become 100.5.
        lua_pushnumber(L, static_cast<lua_Number>(kb) + static_cast<lua_Number>(b) / 1024.0);
        return 1;
    }
    lua_gc(L, o == 0 ? LUA_GCCOLLECT : LUA_GCSTEP, 0);
    lua_pushinteger(L, 0);
    return 1;
}

static int l_setmetatable(lua_State *L) {
    if (lua_istable(L, 2)) {
        // Checking at this moment is enough: Lua marks an object for finalization when its
        // metatable is set, and a __gc field added to the metatable later does not mark it.
        lua_getfield(L, 2, "__gc");
        if (!lua_isnil(L, -1)) return luaL_error(L, "applets cannot use __gc (a finalizer runs where we cannot stop it)");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    // The standard setmetatable, held as upvalue 1, goes below the two arguments, as lua_call
    // expects. It does the remaining type checks and honours a __metatable lock.
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// Calls the standard function held as upvalue 1 with every argument, returning all its results.
static int call_std(lua_State *L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    // lua_call removed the function and its arguments, so what remains on the stack is the
    // results. This holds only if the stack had nothing but the arguments on entry; the wrappers'
    // checks must leave nothing behind.
    return lua_gettop(L);
}

constexpr lua_Integer APPLET_BIG_COUNT = 16777216;

static int l_string_rep(lua_State *L) {
    luaL_checkstring(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    // The standard function repeats in a C loop, where a Lua count hook does not fire, so the
    // count is bounded before the call. Zero and negative counts pass through and give an empty
    // string.
    if (n > APPLET_BIG_COUNT) return luaL_error(L, "string.rep count above %d", static_cast<int>(APPLET_BIG_COUNT));
    return call_std(L);
}

static int l_table_move(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    // Subtracting as unsigned avoids signed overflow when f is very low and e very high. The range
    // holds e - f + 1 elements, hence >=: from 1 to 16777216 the difference is 16777215 and
    // passes, one more is refused.
    if (e >= f && static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(f) >= static_cast<lua_Unsigned>(APPLET_BIG_COUNT))
        return luaL_error(L, "table.move over more than %d elements", static_cast<int>(APPLET_BIG_COUNT));
    return call_std(L);
}

// table.insert and table.remove take the length from __len when there is one, and an invented
// length could make them shift elements for a very long time. When the field is absent,
// luaL_getmetafield pushes nothing, so call_std still sees just the arguments.
static int check_len_meta(lua_State *L, const char *what) {
    luaL_checktype(L, 1, LUA_TTABLE);
    if (luaL_getmetafield(L, 1, "__len") != LUA_TNIL)
        return luaL_error(L, "%s on a table with a __len metamethod is not allowed in an applet", what);
    return 0;
}

static int l_table_insert(lua_State *L) {
    check_len_meta(L, "table.insert");
    return call_std(L);
}

static int l_table_remove(lua_State *L) {
    check_len_meta(L, "table.remove");
    return call_std(L);
}

static int l_co_traceback(lua_State *L) {
    lua_State *co = lua_tothread(L, 1);
    luaL_argexpected(L, co != nullptr, 1, "coroutine");
    const char *msg = luaL_optstring(L, 2, "");
    luaL_traceback(L, co, msg, 0);
    return 1;
}

static int l_clock(lua_State *L) {
    lua_pushnumber(L, applet_now());
    return 1;
}

// ---- strict globals ------------------------------------------------------------------------------

static int globals_index(lua_State *L) {
    // Lua calls this when a global is absent, so reading an undefined name raises instead of
    // giving nil. Keys that are neither strings nor numbers are shown as "?".
    const int t = lua_type(L, 2);
    const char *name = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, 2) : "?";
    return luaL_error(L, "'%s' is not defined (a typo, or a local used outside its block?)", name);
}

static int globals_newindex(lua_State *L) {
    applet_rec *a = applet_of(L);
    // The raw set stores the value without calling this function again. Assigning to a global that
    // already exists does not come here, so it works after the window has closed too.
    if (a && a->globals_open) {
        lua_settop(L, 3);
        lua_rawset(L, 1);
        return 0;
    }
    const int t = lua_type(L, 2);
    const char *name = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, 2) : "?";
    return luaL_error(L, "new global '%s' after main.lua ran (declare it at the top of main.lua, or make it local)", name);
}

// ---- building the state --------------------------------------------------------------------------

static void wrap(lua_State *L, const char *lib, const char *fn, lua_CFunction w) {
    // Replaces lib.fn with w, which holds the old function as upvalue 1 for call_std. The library
    // must already be a global table, so the calls come after the libraries are opened.
    lua_getglobal(L, lib);
    lua_getfield(L, -1, fn);
    lua_pushcclosure(L, w, 1);
    lua_setfield(L, -2, fn);
    lua_pop(L, 1);
}

int applet_setup_state(lua_State *L) {
    applet_rec *a = applet_of(L);
    static const luaL_Reg std_libs[] = {{LUA_GNAME, luaopen_base},        {LUA_COLIBNAME, luaopen_coroutine},
                                        {LUA_TABLIBNAME, luaopen_table},  {LUA_STRLIBNAME, luaopen_string},
                                        {LUA_MATHLIBNAME, luaopen_math},  {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const luaL_Reg &r : std_libs) {
        luaL_requiref(L, r.name, r.func, 1);
        lua_pop(L, 1);
    }
    // The last argument 0 keeps the full os table out of the globals; the applet gets a new table
    // with four functions copied from it.
    luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
    lua_newtable(L);
    for (const char *f : {"time", "clock", "date", "difftime"}) {
        lua_getfield(L, -2, f);
        lua_setfield(L, -2, f);
    }
    lua_setglobal(L, "os");
    lua_pop(L, 1);
    // The os library registered itself as a loaded module; nothing can reach that table.
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");

    lua_register(L, "load", l_load);
    lua_register(L, "print", l_print);
    lua_register(L, "require", l_require);
    lua_register(L, "collectgarbage", l_collectgarbage);
    lua_register(L, "xpcall", applet_xpcall);
    // The standard function is fetched before its name is taken over, and becomes the upvalue that
    // l_setmetatable calls.
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, l_setmetatable, 1);
    lua_setglobal(L, "setmetatable");
    lua_getglobal(L, "string");
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
    applet_open_patterns(L);
    // The string metatable is reachable through getmetatable(""): locked like every host one.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushliteral(L, "locked");
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "applet.modules");
    lua_getglobal(L, "math");
    lua_getfield(L, -1, "randomseed");
    // A fixed seed makes math.random give the same sequence in each new state until the applet
    // seeds it itself.
    lua_pushinteger(L, 27980);
    lua_call(L, 1, 0);
    lua_pop(L, 1);

    // Opened as loaded modules too, so an argument error names "fs.write" rather than "?".
    luaL_requiref(L, "fs", applet_open_fs, 1);
    lua_pop(L, 1);
    for (int i = 0; i < g_lib_count; i++) {
        luaL_requiref(L, g_libs[i].name, g_libs[i].opener, 1);
        lua_pop(L, 1);
    }

    wrap(L, "table", "insert", l_table_insert);
    wrap(L, "table", "remove", l_table_remove);
    wrap(L, "table", "move", l_table_move);
    wrap(L, "string", "rep", l_string_rep);
    // The util prelude adds its Lua helpers to the registered util table, or to an empty one.
    if (lua_getglobal(L, "util") != LUA_TTABLE) {
        lua_newtable(L);
        lua_setglobal(L, "util");
    }
    lua_pop(L, 1);

    static const luaL_Reg applet_fns[] = {{"__clock", l_clock},
                                          {"__save_state", l_applet_save_state},
                                          {"__load_state", l_applet_load_state},
                                          {"__co_traceback", l_co_traceback},
                                          {"attention", l_applet_attention},
                                          {"in_view", l_applet_in_view},
                                          {"allowed", l_applet_allowed},
                                          {nullptr, nullptr}};
    luaL_newlib(L, applet_fns);
    lua_pushinteger(L, APPLET_API);
    lua_setfield(L, -2, "api");
    // luaL_ref uses up one copy and lua_setglobal the other. Through the reference persist_l finds
    // this table even if the applet assigns something else to the global.
    lua_pushvalue(L, -1);
    if (a) a->applet_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "applet");

    // The preludes run while the globals are still plain, so they can define new ones. A prelude
    // that fails to load or run raises out of the whole setup.
    for (int i = 0; i < g_prelude_count; i++) {
        const std::string chunk = std::string("=prelude/") + g_preludes[i].file;
        if (luaL_loadbufferx(L, g_preludes[i].text, g_preludes[i].len, chunk.c_str(), "t") != LUA_OK) lua_error(L);
        lua_call(L, 0, 0);
    }

    // Strictness comes last, since the steps above create globals and look for ones that may be
    // missing. The __metatable field makes getmetatable(_G) return "locked" and setmetatable on it
    // raise.
    lua_pushglobaltable(L);
    lua_newtable(L);
    lua_pushcfunction(L, globals_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, globals_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_pushliteral(L, "locked");
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 0;
}

// ---- scratch states ------------------------------------------------------------------------------

namespace {
// Bytes now held by one scratch state; scratch_alloc keeps the count and compares it with
// APPLET_MEM_CAP.
struct scratch_mem {
    uint64_t used;
};
}  // namespace

static void *scratch_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    scratch_mem *m = static_cast<scratch_mem *>(ud);
    // For a new block Lua passes a type code in osize, not a size, so it counts as 0 when ptr is
    // null.
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        m->used -= old < m->used ? old : m->used;
        return nullptr;
    }
    // Only growth is measured against the cap, so shrinking a block goes through even when the
    // state is at its limit.
    if (nsize > old && m->used + (nsize - old) > APPLET_MEM_CAP) return nullptr;
    void *p = std::realloc(ptr, nsize);
    if (!p) return nullptr;
    // Updated after realloc succeeded; a failure leaves the old block and the count as they were.
    // With 1000 used, growing a block from 100 to 300 gives 1200.
    m->used = m->used - old + nsize;
    return p;
}

// Builds a sandbox that belongs to no applet, or returns null when memory runs out. The caller
// owns the state and must end it with applet_scratch_close, because lua_close alone would leave
// the scratch_mem allocated.
lua_State *applet_scratch_state() {
    scratch_mem *m = new (std::nothrow) scratch_mem{};
    if (!m) return nullptr;
    lua_State *L = lua_newstate(scratch_alloc, m);
    if (!L) {
        delete m;
        return nullptr;
    }
    *static_cast<applet_rec **>(lua_getextraspace(L)) = nullptr;
    // Setup raises on failure, so it runs under lua_pcall; an unprotected error would reach Lua's
    // panic handling and abort the process.
    lua_pushcfunction(L, applet_setup_state);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
    return L;
}

void applet_scratch_close(lua_State *L) {
    if (!L) return;
    void *ud = nullptr;
    // The counter's address has to be fetched while the state still exists, and the counter
    // deleted after lua_close, which frees its blocks through scratch_alloc and so still writes to
    // it.
    lua_getallocf(L, &ud);
    lua_close(L);
    delete static_cast<scratch_mem *>(ud);
}
