// What the program lends the Emergency and Virtual Nets windows: the distress actions and the
// composer, installed once at start.
// UI thread only.
#pragma once

void client_emergency_window_lend();
