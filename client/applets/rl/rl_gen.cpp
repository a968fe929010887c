// The table of the generated functions, sorted by name in byte order when the client is built,
// and the folder-name reader of DirectoryExists.
#include "client/applets/rl/rl_gen.h"

#include <algorithm>
#include <array>
#include <cstdio>

// Turns the wrapper table into one constant array of Lua name and function pairs by including it
// twice: first to declare the functions, then to list the rows. The rows are sorted at compile
// time and published through a pointer and a count.
#define RL_GEN_PART 0
#define RL_FN(name, ...) int l_##name(lua_State *L);
#define RL_FN_C(name, ...) int l_##name(lua_State *L);
#define RL_UNLOAD(name, kind) int l_##name(lua_State *L);
// An alias row declares nothing: it reuses the function that its twin's own row declares.
#define RL_AS(name, twin)
#include "client/applets/rl/rl_gen_table.h"
#undef RL_FN
#undef RL_FN_C
#undef RL_UNLOAD
#undef RL_AS

namespace {

constexpr luaL_Reg k_rows[] = {
#define RL_FN(name, ...) {#name, l_##name},
#define RL_FN_C(name, ...) {#name, l_##name},
#define RL_UNLOAD(name, kind) {#name, l_##name},
#define RL_AS(name, twin) {#name, l_##twin},
#include "client/applets/rl/rl_gen_table.h"
#undef RL_FN
#undef RL_FN_C
#undef RL_UNLOAD
#undef RL_AS
};
#undef RL_GEN_PART

constexpr size_t k_count = sizeof k_rows / sizeof k_rows[0];

constexpr bool name_before(const luaL_Reg &a, const luaL_Reg &b) {
    const char *x = a.name, *y = b.name;
    while (*x && *x == *y) x++, y++;
    // A name that begins another sorts first: for "Draw" and "DrawX" the loop stops at 0 against
    // 'X'.
    return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y);
}

constexpr std::array<luaL_Reg, k_count + 1> sorted_rows() {
    std::array<luaL_Reg, k_count + 1> out{};
    for (size_t i = 0; i < k_count; i++) out[i] = k_rows[i];
    // The last slot stays out of the sort, as name_before would read through its null name; it
    // ends the list for luaL_setfuncs.
    std::sort(out.begin(), out.begin() + k_count, name_before);
    out[k_count] = luaL_Reg{nullptr, nullptr};
    return out;
}

constexpr std::array<luaL_Reg, k_count + 1> k_sorted = sorted_rows();

}  // namespace

const luaL_Reg *const applet_rl_gen_funcs = k_sorted.data();
const int applet_rl_gen_count = int(k_count);

namespace rlg {

std::tuple<path_buf> DirPath::read(lua_State *L, int a) {
    path_buf b;
    b.given = true;
    const char *rel = luaL_checkstring(L, a);
    applet_rec *rec = applet_of(L);
    if (!applet_resolve(rec, rel, b.p, sizeof b.p))
        luaL_argerror(L, a, lua_pushfstring(L, "'%s' is not a file name inside the applet's folder (no '..', no absolute path)", rel));
    // Only an existing folder gets this second test; a missing one passes, so the call can answer
    // false.
    if (DirectoryExists(b.p) && !applet_path_inside(rec, b.p))
        luaL_argerror(L, a, lua_pushfstring(L, "'%s' leads outside the applet's folder", rel));
    return {b};
}

}  // namespace rlg
