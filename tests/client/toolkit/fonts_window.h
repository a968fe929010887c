// A drawing window of the test's own whose test bakes the toolkit's fonts for it: the fonts are
// unloaded while the window is still open, as the client unloads them before it closes its own.
// Fonts left baked keep the texture names of the closed context, and the next test in the same
// program that opens a window would find them in the cache and draw its texts with them: none shows.
#pragma once

#include "client/toolkit/vs_text.h"
#include "tests/support/rl_window.h"

struct FontsWindow : RlWindow {
    FontsWindow() = default;
    FontsWindow(const FontsWindow &) = delete;
    FontsWindow &operator=(const FontsWindow &) = delete;
    ~FontsWindow() {
        if (ok) vs_fonts_unload();
    }
};
