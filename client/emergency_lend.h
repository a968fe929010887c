// What the program lends the Emergency window: the distress actions, installed once at start.
// UI thread only.
#pragma once

void client_emergency_window_lend();
