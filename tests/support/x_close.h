// Messages another X program sends a test's window, for tests of what the program does with them,
// kept apart from the tests' headers, whose names the X headers also use:
// - the window system's close, as a window manager sends it when the operator clicks a window's
//   close box or presses its close key: a WM_DELETE_WINDOW message, apart from a signal;
// - a drag-and-drop message from a drag source whose window is already gone (a program that ended
//   while dragging over the window), to which an answer is an X error.
#pragma once

#include <string>

// False when the display or a window of that name is not found, or the message was not sent.
bool x_close_window(const std::string &display, const std::string &title);

// A drag-and-drop message of this type ("XdndEnter" with a list of types to read from the
// source, "XdndPosition", "XdndDrop") from a source window that does not exist, to the window named
// title on display; false as above.
bool x_drag_from_gone_source(const std::string &display, const std::string &title, const std::string &type);
