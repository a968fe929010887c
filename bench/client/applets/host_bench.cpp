// The applet host's costs: starting an applet (a new state, the sandbox, five empty preludes and a
// tiny main.lua; target 3 ms or less), the host's work per frame with 40 idle applets (target
// 0.5 ms or less), the budget hook on an arithmetic loop (target at most 5 % slower than without),
// and the counted pattern functions against Lua's own (reported).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <lua.hpp>
#include <string>

#include "client/applets/host/applet_host.h"
#include "tests/support/test_temp.h"

namespace {

double g_now = 100;
double bench_clock() { return g_now; }

struct Tree {
    TestTempDir tmp{"zevra-applet-bench"};
    std::string shipped = tmp.path + "/shipped", user = tmp.path + "/user", data = tmp.path + "/data";
    explicit Tree(int applets) {
        for (const std::string &d : {shipped, user, data}) mkdir(d.c_str(), 0755);
        for (int i = 0; i < applets; i++) {
            const std::string dir = shipped + "/a" + std::to_string(i);
            mkdir(dir.c_str(), 0755);
            test_write_file(dir + "/main.lua", "applet.title = 'Idle'\nlocal n = 0\nfunction applet.draw() n = n + 1 end\n");
        }
        applet_host_set_clock(bench_clock);
        applet_host_set_data_dir(data.c_str());
        applet_host_set_grants_file((tmp.path + "/applet_grants.txt").c_str());
        applet_host_init(shipped.c_str(), user.c_str());
    }
    ~Tree() { applet_host_shutdown(); }
};

void BM_StartAndStop(benchmark::State &state) {
    Tree t(1);
    applet_rec *a = applet_at(0);
    for (auto _ : state) {
        if (!applet_start(a)) state.SkipWithError("the start failed");
        applet_stop(a);
    }
}
BENCHMARK(BM_StartAndStop)->Unit(benchmark::kMillisecond);

void BM_FrameWithFortyIdleApplets(benchmark::State &state) {
    Tree t(40);
    for (int i = 0; i < applet_count(); i++) applet_start(applet_at(i));
    for (auto _ : state) {
        g_now += 1.0 / 60;
        applet_host_background(g_now);
        applet_host_tick();
        applet_host_poll(g_now);
    }
    state.counters["applets"] = applet_count();
}
BENCHMARK(BM_FrameWithFortyIdleApplets)->Unit(benchmark::kMicrosecond);

const char *const k_loop = "local x = 0 for i = 1, 3000000 do x = x + i * 2 - (i % 7) end return x";

// The loop in a state of its own, with the host's kind of hook (every 1000 instructions and on
// calls) or none.
void hook(lua_State *, lua_Debug *) {}
void BM_ArithmeticLoop(benchmark::State &state) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (state.range(0)) lua_sethook(L, hook, LUA_MASKCOUNT | LUA_MASKCALL, 1000);
    for (auto _ : state) {
        luaL_dostring(L, k_loop);
        lua_settop(L, 0);
    }
    lua_close(L);
    state.SetLabel(state.range(0) ? "with the budget hook" : "no hook");
}
BENCHMARK(BM_ArithmeticLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const char *const k_patterns =
    "local s = string.rep('the quick brown fox jumps over the lazy dog ', 200) local n = 0 "
    "for i = 1, 20 do "
    "  n = n + select(2, s:gsub('%a+', '%0')) "
    "  for w in s:gmatch('(%a+)%s') do n = n + #w end "
    "  n = n + (s:find('lazy cat') or 0) + #(s:match('q(.-)z') or '') "
    "end return n";

struct chunk {
    const char *code;
};
int run_chunk(lua_State *L) {
    const chunk *c = static_cast<const chunk *>(lua_touserdata(L, 1));
    if (luaL_loadstring(L, c->code) != LUA_OK) lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

void BM_PatternsLuasOwn(benchmark::State &state) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    for (auto _ : state) {
        luaL_dostring(L, k_patterns);
        lua_settop(L, 0);
    }
    lua_close(L);
}
BENCHMARK(BM_PatternsLuasOwn)->Unit(benchmark::kMillisecond);

void BM_PatternsCounted(benchmark::State &state) {
    Tree t(1);
    applet_rec *a = applet_at(0);
    applet_start(a);
    chunk c{k_patterns};
    for (auto _ : state)
        if (!applet_protected(a, run_chunk, &c, "the benchmark")) state.SkipWithError(applet_error(a));
}
BENCHMARK(BM_PatternsCounted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
