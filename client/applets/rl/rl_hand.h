// The rl functions written by hand (models, materials, shaders, animations, the window and log,
// cameras, screen and world, decoding bytes, texture updates, wave conversion and the maths with
// output arguments). UI thread, inside applet calls.
#pragma once

struct lua_State;

// Adds the hand-written functions to the table on top of the stack.
void rl_hand_register(lua_State *L);
extern const int rl_hand_count;
