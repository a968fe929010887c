// Opening the rl library in one applet's state: the table of 451 generated functions, the 342
// constants (26 colours each a table of its own) and the 12 Begin/End functions. Reported, no
// target.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "client/applets/rl/rl_lib.h"

namespace {

void BM_OpenRlInOneState(benchmark::State &state) {
    lua_State *L = luaL_newstate();
    for (auto _ : state) {
        lua_pushcfunction(L, applet_open_rl);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        state.PauseTiming();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    lua_close(L);
}
BENCHMARK(BM_OpenRlInOneState)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
