// The drawing layer's clears: the whole drawable, or one rectangle of it, to a flat colour. The
// only GL calls of the client live under client/rl/. Call with the window's GL context current,
// on the UI thread.
#pragma once

struct rl_color {
    float r, g, b;
};

// Clears the whole drawable, w by h pixels, to c (the viewport set to it, no scissor left on).
void rl_clear_window(int w, int h, rl_color c);
// Clears the rectangle at x, y (from the top left), w by h, of a drawable win_h pixels high to c.
void rl_clear_rect(int win_h, int x, int y, int w, int h, rl_color c);
