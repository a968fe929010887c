// The operator's input for the toolkit's windowed tests: SDL events pushed to the test's window
// (pointer motion, left button, keys, dropped files), read by the next frame's poll.
#pragma once

#include <SDL.h>

#include <gtest/gtest.h>

#include "client/rl/rl.h"

namespace vui_events {

inline Uint32 window_id() { return SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle())); }

inline void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

inline void move_to(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id();
    e.motion.x = x, e.motion.y = y;
    push(e);
}

inline void button(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window_id();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x, e.button.y = y;
    push(e);
}
inline void press(int x, int y) { button(SDL_MOUSEBUTTONDOWN, x, y); }
inline void release(int x, int y) { button(SDL_MOUSEBUTTONUP, x, y); }

inline void key(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window_id();
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    push(e);
}
inline void tap_key(SDL_Scancode sc) {
    key(SDL_KEYDOWN, sc);
    key(SDL_KEYUP, sc);
}

}  // namespace vui_events
