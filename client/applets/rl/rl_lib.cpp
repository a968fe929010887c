// The rl library's table, in order: the generated functions, the hand-written ones, the
// constants, the Begin/End modes, input and sounds; and sfx beside it.
#include "client/applets/rl/rl_lib.h"

#include <lua.hpp>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_consts.h"
#include "client/applets/rl/rl_gen.h"
#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_hand.h"
#include "client/applets/rl/rl_input.h"
#include "client/applets/rl/rl_sound.h"

int applet_open_rl(lua_State *L) {
    lua_createtable(L, 0, 700);
    luaL_setfuncs(L, applet_rl_gen_funcs, 0);
    rl_hand_register(L);
    applet_rl_gen_consts(L);
    rl_canvas_register(L);
    rl_input_register(L);
    rl_sound_register(L);
    return 1;
}

void applet_rl_register() {
    applet_host_add_lib("rl", applet_open_rl);
    applet_host_add_lib("sfx", applet_open_sfx);
    applet_host_set_guard(rl_file_guard_enter, rl_file_guard_leave);
}
