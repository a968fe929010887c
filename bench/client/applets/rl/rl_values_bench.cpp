// Reading a Lua array of 65,536 points into native memory, as DrawLineStrip or DrawSplineLinear
// would with the longest array they take. Target <= 2 ms for {x, y} tables given by position
// (BM_ReadPointArray); the same points as integers and by name beside it.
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

enum class Shape { positions, integer_positions, names };

void read_array(benchmark::State &state, Shape shape) {
    lua_State *L = luaL_newstate();
    lua_createtable(L, 65536, 0);
    for (int i = 1; i <= 65536; i++) {
        if (shape == Shape::names) {
            lua_createtable(L, 0, 2);
            lua_pushnumber(L, i);
            lua_setfield(L, -2, "x");
            lua_pushnumber(L, -i);
            lua_setfield(L, -2, "y");
        } else {
            lua_createtable(L, 2, 0);
            for (int k = 1; k <= 2; k++) {
                const int v = k == 1 ? i : -i;
                if (shape == Shape::integer_positions) lua_pushinteger(L, v);
                else lua_pushnumber(L, v);
                lua_rawseti(L, -2, k);
            }
        }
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

void BM_ReadPointArray(benchmark::State &state) { read_array(state, Shape::positions); }
void BM_ReadIntegerPointArray(benchmark::State &state) { read_array(state, Shape::integer_positions); }
void BM_ReadNamedPointArray(benchmark::State &state) { read_array(state, Shape::names); }
BENCHMARK(BM_ReadPointArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntegerPointArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNamedPointArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
