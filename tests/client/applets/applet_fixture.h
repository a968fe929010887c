// Applet folders for the host's tests: a temporary tree with the shipped root, the own root and
// the client's data folder, applets written into it, the host set up over it on a clock the test
// moves, and zevra-applet-run started over the same tree. Single-threaded use.
#pragma once

#include <lua.hpp>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct AppletTree {
    TestTempDir tmp{"zevra-applets"};
    std::string shipped, user, data, data_root, grants;

    AppletTree() {
        shipped = tmp.path + "/shipped";
        user = tmp.path + "/user";
        data = tmp.path + "/data";
        data_root = data + "/applet_data";
        grants = data + "/applet_grants.txt";
        for (const std::string &d : {shipped, user, data, data_root}) mkdir(d.c_str(), 0755);
    }

    // Writes <root>/<name>/main.lua (and the folder); the folder's path.
    static std::string put(const std::string &root, const std::string &name, const std::string &main_lua) {
        const std::string dir = root + "/" + name;
        mkdir(dir.c_str(), 0755);
        test_write_file(dir + "/main.lua", main_lua);
        return dir;
    }
};

// The clock the host reads in these tests; tests move it.
inline double g_test_now = 100.0;
inline double test_clock() { return g_test_now; }

// Sets the host up over the tree, the test clock at 100 s and short wall limits left default.
inline void host_over(const AppletTree &t) {
    g_test_now = 100.0;
    applet_host_set_clock(test_clock);
    applet_host_set_wall_limits(0, 0);
    applet_host_set_data_dir(t.data_root.c_str());
    applet_host_set_grants_file(t.grants.c_str());
    applet_host_set_from_zevra(nullptr);
    applet_libs_register();
    applet_host_init(t.shipped.c_str(), t.user.c_str());
}

// One frame of the client at the test clock.
inline void host_frame(double dt) {
    g_test_now += dt;
    applet_host_background(g_test_now);
    applet_host_tick();
    applet_host_poll(g_test_now);
}

struct RunResult {
    int status = -1;
    std::vector<std::string> lines;  // standard error, line by line
    std::string text;
};

// Runs zevra-applet-run over the tree to its end.
inline RunResult run_applet(const AppletTree &t, const std::string &name, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"--shipped", t.shipped, "--user", t.user, "--data", t.data};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(name);
    TestChild c;
    TestChildOptions o;
    o.split_stderr = true;
    RunResult r;
    if (!c.start(std::string(ZEVRA_BIN_DIR) + "/zevra-applet-run", args, t.tmp.path, o)) return r;
    r.status = c.wait_exit(test_wait_ms(60000));
    r.text = c.errors();
    size_t at = 0;
    while (at < r.text.size()) {
        const size_t nl = r.text.find('\n', at);
        const size_t end = nl == std::string::npos ? r.text.size() : nl;
        r.lines.push_back(r.text.substr(at, end - at));
        at = end + 1;
    }
    return r;
}

// An applet whose applet.eval(src) runs the expressions of src protected (not as a tail call, so
// errors raised at the caller's line name "case:1") and logs its results joined by
// "|" (a failure's message after "!"); applet_eval gives that line back.
inline const char *const kEvalMain =
    "function applet.eval(src)\n"
    "  local f, e = load('local r = table.pack(' .. src .. ') return table.unpack(r, 1, r.n)', '=case')\n"
    "  if not f then print('!' .. e) return end\n"
    "  local r = table.pack(pcall(f))\n"
    "  local out = {}\n"
    "  for i = 2, r.n do out[#out + 1] = tostring(r[i]) end\n"
    "  print((r[1] and '' or '!') .. table.concat(out, '|'))\n"
    "end\n";

inline int push_eval_text(lua_State *L, void *data) {
    const auto *text = static_cast<const std::string *>(data);
    lua_pushlstring(L, text->data(), text->size());
    return 1;
}

inline std::string applet_eval(applet_rec *a, const std::string &src) {
    std::string text = src;
    if (!applet_call_with(a, "eval", push_eval_text, &text)) return std::string("call failed: ") + applet_error(a);
    const std::string log = applet_log(a);
    const size_t nl = log.rfind('\n');
    return nl == std::string::npos ? log : log.substr(nl + 1);
}

// Adds a C function to the running applet's globals (past the strict-globals check), so a test can
// call it from applet_eval.
inline void applet_add_global(applet_rec *a, const char *name, lua_CFunction fn) {
    lua_State *L = applet_state(a);
    lua_pushglobaltable(L);
    lua_pushstring(L, name);
    lua_pushcfunction(L, fn);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}
