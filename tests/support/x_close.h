// The window system's close, as a window manager sends it when the operator clicks a window's
// close box or presses its close key: a WM_DELETE_WINDOW message to the window named title on
// display. For tests of what a program does on a close, apart from a signal. Kept apart from the
// tests' headers, whose names the X headers also use.
#pragma once

#include <string>

// False when the display or a window of that name is not found, or the message was not sent.
bool x_close_window(const std::string &display, const std::string &title);
