// The rl library's input functions: raylib's names and results, answered only for the applet the
// operator is using. Pointer buttons count over the applet's canvas, or while a press that began
// there is held (the latch, per applet slot and button); keys and gamepads only while its window
// has the keyboard and no widget of the client holds it; positions are the canvas's own. They
// read the toolkit's frame snapshot (vin_) and the focus the desktop gives the frame. UI thread.
#pragma once

struct lua_State;
struct applet_frame_state;
struct applet_rec;

// The pointer is over the frame's open canvas, the window in view and the layer free there
// (false for no frame or no canvas).
bool rl_input_pointer(const applet_frame_state *f);
// Keys reach the frame's open canvas: its window focused, no widget focus, no modal dialog.
bool rl_input_keys(const applet_frame_state *f);
// At the end of the applet's drawing frame: forgets the latch of buttons no longer held.
void rl_input_frame_end(const applet_rec *a);
// Adds the input functions to the table on top of the stack.
void rl_input_register(lua_State *L);
extern const int rl_input_count;
