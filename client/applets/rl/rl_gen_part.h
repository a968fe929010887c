// One part of the generated wrappers: the file that includes this defines RL_GEN_PART (1 to 5)
// first, and gets a Lua C function l_<name> for every row of that part of rl_gen_table.h.
// Included once per part file; it leaves no macro behind.
#include "client/applets/rl/rl_gen.h"
#include "client/rl/rl_3d.h"
#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"
#include "client/rl/rl_wave.h"

using namespace rlg;

#define RL_FN(name, pol, ...) \
    int l_##name(lua_State *L) { return gen<&::name, pol __VA_OPT__(, ) __VA_ARGS__>(L, #name); }
#define RL_FN_C(name, fn, pol, ...) \
    int l_##name(lua_State *L) { return gen<&::fn, pol __VA_OPT__(, ) __VA_ARGS__>(L, #name); }
#define RL_UNLOAD(name, kind) \
    int l_##name(lua_State *L) { return unload<&kind>(L); }
#define RL_AS(name, twin)
#include "client/applets/rl/rl_gen_table.h"
#undef RL_FN
#undef RL_FN_C
#undef RL_UNLOAD
#undef RL_AS
#undef RL_GEN_PART
