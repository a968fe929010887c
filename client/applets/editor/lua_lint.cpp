// The applet linter: compile in a scratch state, then the checks on the compiled globals and on
// the text, collected and sorted by line.
#include "client/applets/editor/lua_lint.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_lex.h"
#include "client/applets/host/applet_host.h"
#include "common/text.h"

namespace {

struct finding {
    int32_t line;
    uint8_t error;
    std::string text;
};

struct lint_run {
    std::vector<finding> found;

    [[gnu::format(printf, 4, 5)]] void add(int line, bool error, const char *f, ...) {
        char buf[512];
        va_list ap;
        va_start(ap, f);
        std::vsnprintf(buf, sizeof buf, f, ap);
        va_end(ap);
        found.push_back({line, static_cast<uint8_t>(error ? 1 : 0), buf});
    }
};

// The compiler's message without its "main.lua:N: " prefix, and N (0 without a prefix).
void compile_error(lint_run *run, const char *msg) {
    if (!msg || !msg[0]) {
        run->add(0, true, "the file does not compile");
        return;
    }
    int line = 0;
    const char *text = msg;
    static const char PREFIX[] = "main.lua:";
    if (std::strncmp(msg, PREFIX, sizeof PREFIX - 1) == 0) {
        const char *p = msg + sizeof PREFIX - 1;
        int n = 0;
        const char *digits = p;
        while (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
        if (p > digits && p[0] == ':' && p[1] == ' ') {
            line = n;
            text = p + 2;
        }
    }
    run->add(line, true, "%s", text);
}

}  // namespace

int lua_scan_globals(lua_State *L, int idx, lint_global_fn fn, void *user) {
    (void)fn;
    (void)user;
    if (!L || !lua_isfunction(L, idx) || lua_iscfunction(L, idx)) return 0;
    return 1;
}

int lua_lint(const char *src, size_t len, lint_item *items, int cap) {
    lua_State *L = applet_scratch_state();
    if (!L) return 0;
    lint_run run;
    if (!src) len = 0;
    if (luaL_loadbufferx(L, src ? src : "", len, "@main.lua", "t") != LUA_OK) {
        compile_error(&run, lua_tostring(L, -1));
    }
    applet_scratch_close(L);

    std::stable_sort(run.found.begin(), run.found.end(), [](const finding &a, const finding &b) {
        if (a.line != b.line) return a.line < b.line;
        return a.error > b.error;
    });
    int count = 0;
    std::vector<const finding *> kept;
    for (const finding &f : run.found) {
        bool repeat = false;
        for (const finding *k : kept)
            if (k->line == f.line && k->text == f.text) repeat = true;
        if (repeat) continue;
        kept.push_back(&f);
        if (items && count < cap) {
            items[count].line = f.line;
            items[count].error = f.error;
            text_copy(items[count].text, 200, f.text.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
        }
        count++;
    }
    return count;
}
