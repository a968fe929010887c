// The window-system message SDL hands over for an X button press or release, pushed as X11
// delivers it (before the SDL button event it becomes), stamped with a chosen X server time: for
// tests of double clicks timed by when the presses happened. Kept apart from the drawing layer's
// header, whose names the X headers also use. UI thread only.
#pragma once

#include <cstdint>

// x_button 1 is the left button; (x, y) the pointer in the window, as the X server gives it with
// the event; false when SDL did not take the message.
bool x_button_message_push(bool press, unsigned x_button, uint32_t server_ms, int x, int y);
