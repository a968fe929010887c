// A real window of the client's toolkit for a window's drawing tests: the test's own X server with
// the screen asked, the fonts copied to where the toolkit reads them (the working folder, moved to
// dir), flat shading, the fonts loaded and the toolkit started.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/rl/rl.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/client/xvfb.h"

inline ::testing::AssertionResult test_window_open(Xvfb *x, const std::string &dir, const char *screen, int w, int h,
                                                   const char *title) {
    if (!x->start(dir, screen)) return ::testing::AssertionFailure() << "Xvfb did not start";
    setenv("DISPLAY", x->name().c_str(), 1);
    std::filesystem::create_directories(dir + "/resources/fonts");
    for (const char *f : {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + f, dir + "/resources/fonts/" + f);
    std::filesystem::current_path(dir);
    InitWindow(w, h, title);
    if (!IsWindowReady()) return ::testing::AssertionFailure() << "no window";
    vsh_level_set(VSH_FLAT);
    vs_fonts_load();
    vui_init();
    return ::testing::AssertionSuccess();
}
