// Scroll areas, splitters, the slider and the flow layout in a real window with pushed SDL events
// on the stepped clock: an offset that survives content shrinking for a frame, a new text going
// back to the top, the thumb's least height, held-track paging at once, after 0.4 s and then
// every 0.08 s, a splitter's fraction kept in range, the slider's keys and a flow that never wraps
// at Normal on the mouse preset.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_scroll_test {

namespace {

using namespace vui_events;

class VuiScroll : public ::testing::Test {
protected:
    RlWindow win;
    void SetUp() override {
        ASSERT_TRUE(win.open(320, 240)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
    }
    void frame(const std::function<void()> &widgets, int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        widgets();
        vui_end_frame();
        EndDrawing();
        client_clock_step(ms);
    }
};

const Rectangle k_view{10, 10, 200, 100};

TEST_F(VuiScroll, OffsetComesBackAfterTheContentShrankForAFrame) {
    vui_scroll s{};
    float content = 1000;
    auto area = [&] {
        vui_scroll_begin(7, k_view, &s, content);
        vui_scroll_end();
    };
    frame(area);
    s.offset = 600;
    frame(area);
    content = 300;  // largest offset 200
    frame(area);
    EXPECT_EQ(s.offset, 200);
    content = 1000;
    frame(area);
    EXPECT_EQ(s.offset, 600) << "back to where the operator left it";
    // Scrolled by the operator while short: the old place is forgotten.
    content = 300;
    frame(area);
    s.offset = 50;
    frame(area);
    content = 1000;
    frame(area);
    EXPECT_EQ(s.offset, 50);

    vui_scroll_show_str(&s, "first text");
    s.offset = 90;
    vui_scroll_show_str(&s, "first text");
    EXPECT_EQ(s.offset, 90) << "the same text stays";
    vui_scroll_show_str(&s, "another text");
    EXPECT_EQ(s.offset, 0) << "a new text goes to the top";
    vui_scroll_show_str(&s, nullptr);
    EXPECT_EQ(s.key, 14695981039346656037ull) << "null hashes as empty";
}

TEST_F(VuiScroll, ThumbAndHeldTrackPaging) {
    EXPECT_FLOAT_EQ(vui_scroll_thumb({0, 0, 16, 100}, 0, 99900, 100, 100000).height, 18);
    EXPECT_FLOAT_EQ(vui_scroll_thumb({0, 0, 16, 10}, 0, 99900, 100, 100000).height, 10) << "no taller than the bar";
    EXPECT_FLOAT_EQ(vui_scroll_thumb({0, 0, 16, 100}, 50, 100, 100, 200).y, 25);

    vui_scroll s{};
    auto area = [&] {
        vui_scroll_begin(8, k_view, &s, 10000);
        vui_scroll_end();
    };
    frame(area);
    const float bar_x = k_view.x + k_view.width - float(vs_metrics()->scrollbar_w) / 2;
    const int page = int(k_view.height) - 24;
    move_to(int(bar_x), 100);
    frame(area);
    press(int(bar_x), 100);
    frame(area, 100);
    EXPECT_EQ(s.offset, page) << "a page at once";
    frame(area, 200);
    frame(area, 99);
    EXPECT_EQ(s.offset, page) << "nothing before 0.4 s";
    frame(area, 1);
    frame(area, 80);
    EXPECT_EQ(s.offset, 2 * page) << "again after 0.4 s";
    frame(area, 80);
    EXPECT_EQ(s.offset, 3 * page) << "then every 0.08 s";
    release(int(bar_x), 100);
    frame(area, 500);
    frame(area);
    EXPECT_EQ(s.offset, 3 * page) << "released: no more";
}

TEST_F(VuiScroll, SplitterSliderAndFlow) {
    float f = 0.99f;
    Rectangle top, bottom;
    frame([&] { vui_splitter_v(3, {0, 0, 200, 206}, &f, 6, &top, &bottom); });
    EXPECT_FLOAT_EQ(f, 0.95f) << "written back in range";
    EXPECT_FLOAT_EQ(top.height, 190);
    EXPECT_FLOAT_EQ(bottom.y, 196);
    EXPECT_EQ(vui_splitter_v(3, {0, 0, 200, 206}, nullptr, 6, &top, &bottom), 0);

    float v = 50;
    auto slider = [&] { vui_slider_step(9, {10, 100, 300, 30}, &v, 0, 100, "Level", 1); };
    frame(slider);
    vui_set_focus(9);
    struct row {
        const char *name;
        SDL_Scancode key;
        float want;
    };
    const row rows[] = {{"End", SDL_SCANCODE_END, 100},    {"Home", SDL_SCANCODE_HOME, 0},
                        {"PageUp: ten steps", SDL_SCANCODE_PAGEUP, 10}, {"Right", SDL_SCANCODE_RIGHT, 11},
                        {"PageDown", SDL_SCANCODE_PAGEDOWN, 1}};
    for (const row &r : rows) {
        tap_key(r.key);
        frame(slider);
        EXPECT_FLOAT_EQ(v, r.want) << r.name;
    }
    EXPECT_EQ(vui_slider_step(9, {10, 100, 300, 30}, &v, 5, 5, nullptr, 1), 0) << "an empty range";

    ASSERT_EQ(vs_text_size(), VS_TEXT_NORMAL);
    ASSERT_FALSE(vs_metrics_finger());
    vui_flow_layout fl;
    vui_flow(&fl, 10, 20, 100, 24, 4);
    vui_flow_next(&fl, 80);
    const Rectangle second = vui_flow_next(&fl, 80);
    EXPECT_FLOAT_EQ(second.x, 94) << "never wraps at Normal with a mouse";
    EXPECT_FLOAT_EQ(second.y, 20);
    EXPECT_FLOAT_EQ(vui_flow_newline(&fl).y, 48);
    vs_metrics_set(VS_METRICS_FINGER);
    vui_flow(&fl, 10, 20, 100, 24, 4);
    vui_flow_next(&fl, 80);
    EXPECT_FLOAT_EQ(vui_flow_next(&fl, 80).y, 48) << "wraps on a finger preset";
    vs_metrics_set(VS_METRICS_MOUSE);
    Rectangle right;
    EXPECT_FLOAT_EQ(vui_split_h({0, 0, 200, 10}, 1.5f, &right).width, 200);
    EXPECT_FLOAT_EQ(right.width, 0);
}

// Two windows stacked over one place, each a layer with a scroll area: the wheel there scrolls
// the window on top, drawn last, and not the one below it, drawn first.
TEST_F(VuiScroll, TheWheelScrollsTheWindowOnTopNotTheOneBelow) {
    vui_scroll below{}, above{};
    auto windows = [&](bool with_top) {
        const int a = vui_layer_begin(vui_layer_key(3, 1), 1);
        vui_layer_rect(k_view);
        vui_scroll_begin(7, k_view, &below, 1000);
        vui_scroll_end();
        vui_layer_end(a);
        if (!with_top) return;
        const int b = vui_layer_begin(vui_layer_key(3, 2), 1);
        vui_layer_rect(k_view);
        vui_scroll_begin(8, k_view, &above, 1000);
        vui_scroll_end();
        vui_layer_end(b);
    };
    frame([&] { windows(true); });
    vui_frames::wheel(100, 60, -2);
    frame([&] { windows(true); });
    EXPECT_EQ(below.offset, 0) << "the window below stays";
    EXPECT_EQ(above.offset, 48) << "two notches of 24 pixels";
    // Alone, the lower window takes the wheel.
    frame([&] { windows(false); });
    vui_frames::wheel(100, 60, -2);
    frame([&] { windows(false); });
    EXPECT_EQ(below.offset, 48);
}

// Tab brings the focus to a field out of view: the area scrolls until the field shows whole
// (its bottom at the view's bottom); Shift+Tab back to a field above the view puts its top at
// the view's top. A field that shows already moves nothing.
TEST_F(VuiScroll, TabScrollsTheFieldItFocusesIntoView) {
    vui_scroll s{};
    char first[32] = "a", second[32] = "b", third[32] = "c";
    vui_text_edit e1{}, e2{}, e3{};
    e1.text = first, e2.text = second, e3.text = third;
    e1.size = e2.size = e3.size = sizeof first;
    auto page = [&] {
        const Rectangle in = vui_scroll_begin(7, k_view, &s, 1000);
        vui_text_input(21, Rectangle{in.x, in.y + 10, 100, 22}, &e1, nullptr);
        vui_text_input(22, Rectangle{in.x, in.y + 40, 100, 22}, &e2, nullptr);
        vui_text_input(23, Rectangle{in.x, in.y + 500, 100, 22}, &e3, nullptr);
        vui_scroll_end();
    };
    vui_set_focus(21);
    frame(page);
    tap_key(SDL_SCANCODE_TAB);
    frame(page);
    frame(page);
    EXPECT_EQ(vui_focus(), 22);
    EXPECT_EQ(s.offset, 0) << "in view already";
    tap_key(SDL_SCANCODE_TAB);
    frame(page);
    frame(page);
    EXPECT_EQ(vui_focus(), 23);
    EXPECT_EQ(s.offset, 500 + 22 - 100);
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    tap_key(SDL_SCANCODE_TAB);
    frame(page);
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    frame(page);
    EXPECT_EQ(vui_focus(), 22);
    EXPECT_EQ(s.offset, 40);
    // Scrolled away by the operator, the focused field stays where it was put.
    s.offset = 300;
    frame(page);
    frame(page);
    EXPECT_EQ(s.offset, 300);
}

}  // namespace

}  // namespace vui_scroll_test
