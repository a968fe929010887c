// The phone layout in a real window: which window shows and what Back does, the top bar and the
// EMERGENCY button read back from the screen, a tap on EMERGENCY above a question, a page wider
// than the screen that pans, and on_hide when a window leaves the screen still open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vphone.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/nav_asks.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vphone_test {

namespace {

using namespace vui_events;

std::vector<std::string> g_navigated;
int g_hidden = 0;

void draw_nothing(vd_window *, client_state *, Rectangle) {}
// The tags asked for since the last look, added to those seen before.
const std::vector<std::string> &navigated(client_state *cs) {
    for (const std::string &tag : nav_asked(cs)) g_navigated.push_back(tag);
    return g_navigated;
}
void count_hide(vd_window *) { g_hidden++; }
// A kind with a page of its own open until Back closes it.
bool g_page_open = false;
int g_page_draws = 0;
void draw_pages(vd_window *, client_state *, Rectangle) { g_page_draws++; }
bool back_from_page(vd_window *, client_state *) {
    const bool had = g_page_open;
    g_page_open = false;
    return had;
}

Color rgb(uint32_t c) { return Color{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255}; }

class VPhone : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    vcomponent kinds[3]{};
    client_state *cs = nullptr;
    Image shot{};

    void open_window(int w, int h) {
        ASSERT_TRUE(win.open(w, h)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vsh_level_set(0);
        g_navigated.clear();
        g_hidden = 0;
        vdesktop_init(&d);
        vdesktop_phone_set(&d, true);
        const char *ids[3] = {"A", "B", "C"};
        for (int i = 0; i < 3; i++) {
            kinds[i].id = kinds[i].title = ids[i];
            kinds[i].draw = draw_nothing;
            vdesktop_register_component(&d, &kinds[i]);
        }
    }
    void TearDown() override {
        if (shot.data) UnloadImage(shot);
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
            cs = nullptr;
        }
        client_seams_install(nullptr);
    }
    // One frame: the events since the last, the input pass and the drawing; keep=true keeps a shot.
    void frame(bool keep = false) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vdesktop_draw(&d, cs);
        if (keep) {
            rlDrawRenderBatchActive();
            if (shot.data) UnloadImage(shot);
            shot = LoadImageFromScreen();
        }
        EndDrawing();
        client_clock_step(16);
    }
    void tap(int x, int y) {
        move_to(x, y);
        frame();
        press(x, y);
        frame();
        release(x, y);
        frame();
    }
    Color at(int x, int y) { return GetImageColor(shot, x, y); }
};

void expect_colour(Color got, Color want, const char *what) {
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
}

}  // namespace

TEST_F(VPhone, ShowsTheFrontWindowAndBackWalksToHome) {
    open_window(390, 800);
    for (int i = 0; i < 3; i++) ASSERT_EQ(vdesktop_open(&d, &kinds[i]), i);
    d.windows[0].z = 3;
    d.windows[1].z = 5;
    d.windows[1].minimized = true;
    d.windows[2].z = 4;
    struct Step {
        const char *shown;  // "" for the home screen
        const char *back_name;
    };
    const Step steps[] = {{"C", "A"}, {"A", "Home"}, {"", ""}};
    for (const Step &s : steps) {
        frame();
        const int i = vphone_shown(&d);
        EXPECT_STREQ(i < 0 ? "" : d.windows[i].component->id, s.shown);
        EXPECT_STREQ(vphone_back_name(&d), s.back_name) << s.shown;
        EXPECT_EQ(d.focus, i) << s.shown;
        if (i >= 0) tap(20, 24);  // Back in the top bar
    }
    EXPECT_EQ(d.count, 1) << "only the minimised B stays open";
    vphone_back(&d, cs);  // nothing on the home screen
    EXPECT_EQ(d.count, 1);
}

// A kind drawn as pages on the phone takes Back while one of its pages shows; with none, Back
// closes its window as any other.
TEST_F(VPhone, BackClosesAPageOfTheKindFirstThenItsWindow) {
    open_window(390, 800);
    kinds[0].draw_phone = draw_pages;
    kinds[0].phone_back = back_from_page;
    ASSERT_EQ(vdesktop_open(&d, &kinds[0]), 0);
    g_page_open = true;
    g_page_draws = 0;
    frame();
    EXPECT_GT(g_page_draws, 0) << "the phone drawing, not the desktop one";
    ASSERT_EQ(vphone_shown(&d), 0);
    vphone_back(&d, cs);
    EXPECT_FALSE(g_page_open);
    EXPECT_EQ(d.count, 1) << "the page closed, the window stays";
    vphone_back(&d, cs);
    EXPECT_EQ(d.count, 0) << "no page: Back closes the window";
}

TEST_F(VPhone, EscapeIsBack) {
    open_window(390, 800);
    vdesktop_open(&d, &kinds[0]);
    frame();
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    frame();
    EXPECT_EQ(d.count, 0);
}

TEST_F(VPhone, TopBarAndEmergencyButtonOnScreen) {
    open_window(390, 800);
    frame();
    frame(true);
    const vs_theme *th = vs_theme_cur();
    expect_colour(at(200, 2), rgb(th->select), "bar top");
    expect_colour(at(200, 46), rgb(th->select), "bar bottom row less its line");
    expect_colour(at(200, 47), rgb(th->frame), "the bar's bottom line");
    expect_colour(at(14, 48 + 14), Color{192, 16, 16, 255}, "EMERGENCY inside, near its left");
    expect_colour(at(375, 48 + 62), Color{192, 16, 16, 255}, "EMERGENCY inside, near its right bottom");
    expect_colour(at(5, 48 + 40), rgb(th->face), "left of EMERGENCY");
    EXPECT_FALSE(vphone_emergency_hit(&d, Vector2{9, 48 + 40}));
    EXPECT_TRUE(vphone_emergency_hit(&d, Vector2{10, 48 + 10}));
    EXPECT_FALSE(vphone_emergency_hit(&d, Vector2{10, 48 + 66}));
}

TEST_F(VPhone, EmergencyTapNavigatesAlsoAboveAQuestion) {
    open_window(390, 800);
    cs = client_state_create();  // the navigation asked for goes to its record
    ASSERT_NE(cs, nullptr);
    ASSERT_TRUE(client_models_create(cs));
    frame();
    tap(195, 48 + 38);
    ASSERT_EQ(navigated(cs).size(), 1u);
    EXPECT_EQ(navigated(cs)[0], "emergency:declare");
    // A question blocks the home screen: the button still works, once per tap.
    d.ask_stop_daemon = true;
    d.quit_modal_open = 1;
    frame();
    frame();
    ASSERT_TRUE(vui_modal_blocking());
    tap(195, 48 + 38);
    ASSERT_EQ(navigated(cs).size(), 2u);
    EXPECT_EQ(navigated(cs)[1], "emergency:declare");
    // With a window shown the same spot is that window's.
    d.ask_stop_daemon = false;
    d.quit_modal_open = 0;
    vdesktop_open(&d, &kinds[0]);
    frame();
    tap(195, 48 + 38);
    EXPECT_EQ(navigated(cs).size(), 2u);
}

TEST_F(VPhone, WidePagePansWithABar) {
    open_window(360, 800);
    kinds[0].min_w = 480;
    const int i = vdesktop_open(&d, &kinds[0]);
    frame();
    vd_window *w = &d.windows[i];
    const Rectangle c = vphone_content_rect(&d);
    EXPECT_FLOAT_EQ(c.y, 48);
    struct Case {
        float dx, pan, page_x, bar_x;
    };
    const Case cases[] = {{-50, 50, -50, 37.5f}, {-500, 120, -120, 90}, {30, 90, -90, 67.5f}, {400, 0, 0, 0}};
    for (const Case &k : cases) {
        vphone_pan_by(w, k.dx, c, 480);
        EXPECT_FLOAT_EQ(w->pan_x, k.pan) << k.dx;
        const Rectangle page = vphone_page_rect(w, c);
        EXPECT_FLOAT_EQ(page.x, k.page_x);
        EXPECT_FLOAT_EQ(page.width, 480);
        const Rectangle bar = vphone_pan_bar(w, c, 480);
        EXPECT_FLOAT_EQ(bar.width, 270);
        EXPECT_FLOAT_EQ(bar.x, k.bar_x);
    }
    // A swipe to the left on the page pans it.
    move_to(300, 400);
    frame();
    press(300, 400);
    frame();
    move_to(200, 400);
    frame();
    release(200, 400);
    frame();
    EXPECT_FLOAT_EQ(w->pan_x, 100);
    // So does a finger's sideways pan (the mouse as a finger): 60 back to the right.
    vin_mouse_is_finger_set(true);
    move_to(200, 400);
    press(200, 400);
    frame();
    move_to(260, 400);
    frame();
    release(260, 400);
    frame();
    vin_mouse_is_finger_set(false);
    EXPECT_FLOAT_EQ(w->pan_x, 40);
    // A page that fits never pans.
    kinds[0].min_w = 200;
    w->pan_x = 40;
    EXPECT_FLOAT_EQ(vphone_page_rect(w, c).width, 360);
    EXPECT_FLOAT_EQ(w->pan_x, 0);
    EXPECT_FLOAT_EQ(vphone_pan_bar(w, c, 360).width, 0);
}

TEST_F(VPhone, OnHideOnceWhenLeavingTheScreenStillOpen) {
    open_window(390, 800);
    kinds[2].on_hide = count_hide;
    vdesktop_open(&d, &kinds[2]);
    frame();
    vdesktop_open(&d, &kinds[0]);  // A covers C; C stays open
    frame();
    frame();
    EXPECT_EQ(g_hidden, 1);
    vdesktop_close(&d, vdesktop_find(&d, "A"));  // C shows again
    frame();
    vdesktop_minimize(&d, vdesktop_find(&d, "C"));  // minimising tells it once, the frame adds none
    frame();
    frame();
    EXPECT_EQ(g_hidden, 2);
}

// The kind last shown belongs to its desktop: a desktop made afresh (a test's, a new layout's) owes
// no on_hide to the old one's, whose table may be gone.
TEST_F(VPhone, AFreshDesktopOwesNoOnHideForTheOldDesktopsKind) {
    open_window(390, 800);
    kinds[2].on_hide = count_hide;
    vdesktop_open(&d, &kinds[2]);
    frame();  // C shown
    vdesktop_init(&d);
    vdesktop_phone_set(&d, true);
    for (vcomponent &k : kinds) vdesktop_register_component(&d, &k);
    vdesktop_open(&d, &kinds[2]);
    vdesktop_open(&d, &kinds[0]);  // A shows first on the new desktop; C never showed there
    frame();
    frame();
    EXPECT_EQ(g_hidden, 0);
}

}  // namespace vphone_test
