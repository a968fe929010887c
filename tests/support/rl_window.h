// A window of the drawing layer on an X server of the test's own, for the layer's tests and
// benchmarks: Xvfb started, DISPLAY pointed at it, the window opened; closed and stopped when
// the record goes. Also reading one pixel of a frame's read-back, or all of the screen's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

struct RlWindow {
    TestTempDir dir{"zevra-rl"};
    Xvfb x;
    bool ok = false;

    bool open(int w, int h) {
        if (!x.start(dir.path)) return false;
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(w, h, "rl test");
        ok = IsWindowReady();
        return ok;
    }
    ~RlWindow() {
        if (ok) CloseWindow();
    }
};

// The pixel at (x, y) of an RGBA read-back, top row first; opaque black outside it.
inline Color rl_pixel(const Image &im, int x, int y) { return GetImageColor(im, x, y); }

inline std::string rl_colour_text(Color c) {
    char t[40];
    std::snprintf(t, sizeof t, "(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
    return t;
}

// The screen's pixels as drawn so far in this frame, RGBA, top row first; empty when unread.
inline std::vector<uint8_t> rl_screen_rgba() {
    Image im = LoadImageFromScreen();
    std::vector<uint8_t> px;
    if (im.data) {
        const auto *p = static_cast<const uint8_t *>(im.data);
        px.assign(p, p + size_t(im.width) * size_t(im.height) * 4);
    }
    UnloadImage(im);
    return px;
}
