// The ui library of the applets: the client's own widgets drawn into an applet's window from its
// applet.draw, with checked arguments (out-of-range numbers warn once per place in the applet's
// log and are corrected), widget ids stable from frame to frame, widget state kept per applet,
// scroll areas over the drawing frame's origin stack, and rate-limited toasts and copies.
// UI thread only.
#pragma once

struct lua_State;

// Opens the library in an applet state (the host's library opener).
int applet_open_ui(lua_State *L);
// Writes an argument warning as the library's own checks do.
void applet_ui_slip(lua_State *L, int arg, const char *text);
// Warnings raised since start (repeats counted) and the last one's text.
int applet_ui_slips();
const char *applet_ui_last_slip();
// The id an id-deriving widget call got: back 0 the last, 1 the one before, up to 7.
int applet_ui_recent_id(int back);
