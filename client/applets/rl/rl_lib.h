// The rl library table an applet's state opens, and its registration with the host: the library
// under the name "rl" and the file guard around every call into an applet. UI thread.
#pragma once

struct lua_State;

// Builds the rl table: the generated and hand-written functions, the constants, the canvas's Begin/End,
// input and sound functions (every applet opens its own, so a changed constant stays in that applet).
int applet_open_rl(lua_State *L);
// Once at start-up, before the host scans: adds rl and sfx and installs the file guard.
void applet_rl_register();
