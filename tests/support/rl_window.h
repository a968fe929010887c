// A window of the drawing layer on an X server of the test's own, for the layer's tests and
// benchmarks: Xvfb started, DISPLAY pointed at it, the window opened; closed and stopped when
// the record goes. Also reading one pixel of a frame's read-back.
#pragma once

#include <cstdlib>
#include <string>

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
