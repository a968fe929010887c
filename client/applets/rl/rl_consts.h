// The rl library's constants: 26 colours, 312 enumeration values and 4 maths constants under
// raylib's own names. UI thread.
#pragma once

struct lua_State;

// How many fields applet_rl_gen_consts sets (342).
extern const int applet_rl_const_count;
// Sets the constants in the table on top of the stack, leaving the stack as it was.
void applet_rl_gen_consts(lua_State *L);
