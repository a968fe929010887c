// A windowed toolkit test's frame: the events since the last frame, the snapshot, the widgets,
// the toolkit's frame end and optionally the picture read back; the client's clock steps 16 ms
// a frame. Also the wheel and the secondary button as SDL events, and the texts drawn with
// their places, and the texts of a frame as captured.
#pragma once

#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_frames {

struct Pic {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    int count(int x0, int y0, int x1, int y1, uint32_t c) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) == c;
        return n;
    }
};

// A text drawn this frame and where.
struct Drawn {
    std::string text;
    int x, y, role;
};

inline std::vector<Drawn> &drawn() {
    static std::vector<Drawn> d;
    return d;
}
inline void note_text(const char *t, int x, int y, int role) { drawn().push_back({t ? t : "", x, y, role}); }
// The first text drawn equal to t, or null.
inline const Drawn *find_drawn(const std::string &t) {
    for (const Drawn &d : drawn())
        if (d.text == t) return &d;
    return nullptr;
}
inline int count_drawn(const std::string &t) {
    return int(std::count_if(drawn().begin(), drawn().end(), [&](const Drawn &d) { return d.text == t; }));
}

// The lines of a capture.
inline std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a <= s.size()) {
        const size_t b = s.find('\n', a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

inline void wheel(int x, int y, float notches) {
    vui_events::move_to(x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = vui_events::window_id();
    e.wheel.y = int(notches);
    e.wheel.preciseY = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    vui_events::push(e);
}

inline void right_click(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = vui_events::window_id();
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = SDL_PRESSED;
    e.button.x = x, e.button.y = y;
    vui_events::push(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    vui_events::push(e);
}

inline void click(int x, int y) {
    vui_events::move_to(x, y);
    vui_events::press(x, y);
    vui_events::release(x, y);
}

class WindowFrames : public ::testing::Test {
protected:
    RlWindow win;
    const vs_theme *th = nullptr;
    int w_ = 320, h_ = 240;
    void open(int w, int h) {
        w_ = w, h_ = h;
        ASSERT_TRUE(win.open(w, h)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        th = vs_theme_cur();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vs_text_note_set(note_text);
        frame([] {});
    }
    void TearDown() override { vs_text_note_set(nullptr); }
    // The texts one frame drew (texts on one line joined by two blanks, lines by a line break).
    std::string texts(const std::function<void()> &widgets) {
        static char buf[16384];
        vs_text_capture_begin(buf, sizeof buf);
        frame(widgets);
        vs_text_capture_end();
        return buf;
    }
    void frame(const std::function<void()> &widgets, Pic *pic = nullptr) {
        drawn().clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        widgets();
        vui_end_frame();
        if (pic) {
            rlDrawRenderBatchActive();
            Image im = LoadImageFromScreen();
            pic->w = im.width, pic->h = im.height;
            pic->px.clear();
            for (int y = 0; y < im.height; y++)
                for (int x = 0; x < im.width; x++) {
                    const Color c = GetImageColor(im, x, y);
                    pic->px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
                }
            UnloadImage(im);
        }
        EndDrawing();
        client_clock_step(16);
    }
};

}  // namespace vui_frames
