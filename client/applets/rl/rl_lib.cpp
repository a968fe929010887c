// The rl library's table, in order: the generated functions, the constants, the Begin/End modes
// (the hand-written functions, input and sounds join them with the library's next part).
#include "client/applets/rl/rl_lib.h"

#include <lua.hpp>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_consts.h"
#include "client/applets/rl/rl_gen.h"
#include "client/applets/rl/rl_guard.h"

int applet_open_rl(lua_State *L) {
    lua_createtable(L, 0, 700);
    luaL_setfuncs(L, applet_rl_gen_funcs, 0);
    applet_rl_gen_consts(L);
    rl_canvas_register(L);
    return 1;
}

void applet_rl_register() {
    applet_host_add_lib("rl", applet_open_rl);
    applet_host_set_guard(rl_file_guard_enter, rl_file_guard_leave);
}
