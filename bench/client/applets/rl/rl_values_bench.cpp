// Reading a Lua array of 65,536 points ({x, y} tables) into native memory, as DrawLineStrip or
// DrawSplineLinear would with the longest array they take. Target <= 2 ms.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "client/applets/rl/rl_values.h"

namespace {

int read_points(lua_State *L) {
    int n = 0;
    const Vector2 *p = rl_arrVector2(L, 1, &n);
    benchmark::DoNotOptimize(p[n - 1].x);
    return 0;
}

void BM_ReadPointArray(benchmark::State &state) {
    lua_State *L = luaL_newstate();
    lua_createtable(L, 65536, 0);
    for (int i = 1; i <= 65536; i++) {
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, i);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, -i);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, i);
    }
    const int points = lua_gettop(L);
    for (auto _ : state) {
        lua_pushcfunction(L, read_points);
        lua_pushvalue(L, points);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
    }
    state.counters["points"] = 65536;
    lua_close(L);
}
BENCHMARK(BM_ReadPointArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
