// What the program lends the Notepad at start: the applet host's answers about a file and the
// applets' Lua aids (client/windows and client/applets do not include each other). UI thread only.
#pragma once

// Lends the table; called once at start.
void notepad_lend_install();
