// The canvas: where an applet draws with the rl library. ui.canvas gives the applet a render
// texture of its own per call site for a rectangle of its window, calls its function to draw into
// it (the client's scissor stack and 2-D camera put aside) and draws the texture into the window.
// Here too the twelve Begin/End mode functions with their balance rules, the check every drawing
// function makes first, and the clean-up at the end of the applet's frame. At most 16 canvas
// textures per applet; one unused for more than 300 of its frames is unloaded. UI thread only;
// one canvas is open at a time.
#pragma once

#include "client/rl/rl.h"

struct lua_State;
struct applet_frame_state;

constexpr int RL_CANVAS_MAX = 16;
constexpr int RL_CANVAS_IDLE_FRAMES = 300;

// ui.canvas once the ui library has read its arguments (x, y, w, h in the applet's units, at
// least 1 x 1) with the function at stack index fn: makes or reuses the call site's texture, runs
// fn(w, h) on it and draws it into the window, clipped to what shows. Raises fn's error after
// closing everything it left open (nothing is drawn then). Returns the number of results (0).
int rl_canvas_draw(lua_State *L, applet_frame_state *f, float x, float y, float w, float h, int fn);
// The drawing frame with a canvas open; raises "only while the applet draws (inside applet.draw)"
// outside it and "raylib drawing only works inside ui.canvas (the client draws the window itself)"
// with no canvas open. Every drawing function asks it before it reads an argument.
applet_frame_state *rl_need_canvas(lua_State *L);
// The open canvas's size in the applet's units (truncated); 0 and 0 without one.
void rl_canvas_size(const applet_frame_state *f, int *w, int *h);
// The open canvas's rectangle on the screen, the part of it that shows and its texture's size in
// pixels; false (all zero) without one.
bool rl_canvas_rects(const applet_frame_state *f, Rectangle *screen, Rectangle *visible, int *tex_w, int *tex_h);
// Whether a shader is on the open canvas's shader stack (it may not be unloaded then).
bool rl_canvas_shader_in_use(const applet_frame_state *f, unsigned id);
// The render texture an open BeginTextureMode draws into (0 for none).
unsigned rl_canvas_target(const applet_frame_state *f);
// At the end of the applet's frame: closes a canvas still open (references are released when L
// is given), then unloads the textures of call sites unused for more than 300 frames.
void rl_canvas_abort(applet_frame_state *f, lua_State *L);
void rl_canvas_sweep(lua_State *L, int frame);
// Adds the Begin/End functions to the table on top of the stack.
void rl_canvas_register(lua_State *L);
