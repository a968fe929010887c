// A window and its frames for the toolkit's windowed tests: one frame of widgets on the replaced
// clock (16 ms a frame), what it drew read back as 0xRRGGBB pixels, and the texts it drew.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_frame {

// A test derives from Frames and passes its widgets as a function to frame(), which runs them
// between the toolkit's begin and end and fills a Pic on request. texts() runs the same frame
// inside a text capture, whose result lines_of can split. The window's size is read in SetUp, so a
// fixture that wants another must set win_w and win_h before that.
struct Pic {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // The right and bottom edges are exclusive and the area is clipped to the picture, unlike
    // at(), which checks nothing: x from -5 to 10 counts columns 0 to 9.
    int count(int x0, int y0, int x1, int y1, uint32_t c) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(h, y1); y++)
            for (int x = std::max(0, x0); x < std::min(w, x1); x++) n += at(x, y) == c;
        return n;
    }
};

class Frames : public ::testing::Test {
protected:
    RlWindow win;
    const vs_theme *th = nullptr;
    int win_w = 480, win_h = 320;
    void SetUp() override {
        ASSERT_TRUE(win.open(win_w, win_h)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        th = vs_theme_cur();
        vin_reset();
        vui_init();
        vui_toast_reset();
        frame([] {});
    }
    void frame(const std::function<void()> &widgets, Pic *pic = nullptr) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        widgets();
        vui_end_frame();
        if (pic) {
            // Draw calls are batched, so they are flushed before the read; the read comes before
            // EndDrawing swaps the buffers.
            rlDrawRenderBatchActive();
            Image im = LoadImageFromScreen();
            pic->w = im.width, pic->h = im.height;
            pic->px.clear();
            for (int y = 0; y < im.height; y++)
                for (int x = 0; x < im.width; x++) {
                    const Color c = GetImageColor(im, x, y);
                    // Alpha is dropped: the background {0, 128, 128} becomes 0x008080.
                    pic->px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
                }
            UnloadImage(im);
        }
        EndDrawing();
        client_clock_step(16);
    }
    std::string texts(const std::function<void()> &widgets) {
        static char buf[16384];
        vs_text_capture_begin(buf, sizeof buf);
        frame(widgets);
        vs_text_capture_end();
        return buf;
    }
};

// The lines of a capture.
inline std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t a = 0;
    // With <=, a trailing break yields a last empty line, and an empty capture yields one empty
    // line.
    while (a <= s.size()) {
        const size_t b = s.find('\n', a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

}  // namespace vui_frame
