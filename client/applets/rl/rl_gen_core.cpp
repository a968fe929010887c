// The generated rl wrappers of the window, files, shaders and text (part 1 of the table in rl_gen_table.h).
#include "client/applets/rl/rl_gen.h"
#include "client/rl/rl_3d.h"
#include "client/rl/rl_image.h"
#include "client/rl/rl_math.h"
#include "client/rl/rl_wave.h"

using namespace rlg;

#define RL_GEN_PART 1
#define RL_FN(name, pol, ...) \
    int l_##name(lua_State *L) { return gen<&::name, pol __VA_OPT__(, ) __VA_ARGS__>(L, #name); }
#define RL_UNLOAD(name, kind) \
    int l_##name(lua_State *L) { return unload<&kind>(L); }
#define RL_AS(name, twin)
#include "client/applets/rl/rl_gen_table.h"
#undef RL_FN
#undef RL_UNLOAD
#undef RL_AS
#undef RL_GEN_PART
