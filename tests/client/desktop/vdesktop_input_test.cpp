// The desktop's input pass in a real 1280 x 800 window with the operator's input as SDL events
// and the client's clock stepped: moving by the title, a maximised title that restores only past
// the drag distance, double clicks by their interval, edge snapping after its dwell, resizing
// from the left against the minimum, the cursor shapes over the edges, Ctrl+Tab and its list,
// Escape on a window whose kind refuses closing, and toasts clicked or swiped away. Also the draw order, hover, idle rate and
// the re-cascade after the screen shrank.
#include <gtest/gtest.h>

#include <SDL.h>

#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"
#include "tests/support/x_button.h"

namespace vdesktop_input_test {

namespace {

using namespace vui_events;

void draw_nothing(vd_window *, client_state *, Rectangle) {}
bool refuse(vd_window *, client_state *) { return false; }
float slow_hz(vd_window *, client_state *) { return 2; }
float fast_hz(vd_window *, client_state *) { return 8; }

void expect_rect(Rectangle got, Rectangle want, const char *what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.width, want.width) << what;
    EXPECT_FLOAT_EQ(got.height, want.height) << what;
}

class VDesktopInput : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    vcomponent kinds[3]{};
    client_state *cs = nullptr;  // only handed to the kinds' callbacks

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        const char *ids[3] = {"a", "b", "c"};
        for (int i = 0; i < 3; i++) {
            kinds[i].id = kinds[i].title = ids[i];
            kinds[i].draw = draw_nothing;
            vdesktop_register_component(&d, &kinds[i]);
        }
        for (int i = 0; i < 3; i++) ASSERT_EQ(vdesktop_open(&d, &kinds[i]), i);
        frame();
    }
    // One frame: the events since the last, the desktop's input pass and drawing; then ms pass.
    void frame(int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vdesktop_draw(&d, cs);
        EndDrawing();
        client_clock_step(ms);
    }
    void drag(Vector2 from, Vector2 to) {
        move_to(int(from.x), int(from.y));
        frame();
        press(int(from.x), int(from.y));
        frame();
        move_to(int(to.x), int(to.y));
        frame();
        release(int(to.x), int(to.y));
        frame();
    }
};

const Rectangle k_c{124, 106, 853, 508};

TEST_F(VDesktopInput, TitleDragMovesAndMaximisedNeedsTheDistance) {
    expect_rect(d.windows[2].rect, k_c, "third window's place");
    drag({400, 115}, {450, 145});
    expect_rect(d.windows[2].rect, {174, 136, 853, 508}, "moved by the pointer's travel");

    vdesktop_toggle_max(&d, 2);
    frame(1000);
    // 3 px is a click: still maximised.
    drag({400, 10}, {403, 10});
    EXPECT_TRUE(d.windows[2].maximized);
    frame(1000);
    // 5 px restores it under the pointer.
    move_to(400, 10);
    frame();
    press(400, 10);
    frame();
    move_to(405, 10);
    frame();
    EXPECT_FALSE(d.windows[2].maximized);
    EXPECT_FLOAT_EQ(d.windows[2].rect.width, 853);
    EXPECT_FLOAT_EQ(d.windows[2].rect.x, 405 - 853 / 2.0f);
    release(405, 10);
    frame();
}

TEST_F(VDesktopInput, DoubleClickOnTheTitleByItsInterval) {
    struct row {
        const char *name;
        int64_t gap_ms;         // the client's clock between the frames that read the clicks
        int64_t server_gap_ms;  // the X server's, from the first click's release to the second press; -1 none
        int dx;
        bool maximised;
    };
    const row rows[] = {{"0.3 s and 5 px apart", 300, -1, 5, true},
                        {"0.5 s apart", 500, -1, 0, false},
                        {"too far", 100, -1, 9, false},
                        {"0.3 s apart by the server, a slow frame between", 900, 300, 0, true},
                        {"0.5 s apart by the server, read in quick frames", 100, 500, 0, false}};
    uint32_t server_ms = 50000;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (d.windows[2].maximized) vdesktop_toggle_max(&d, 2);
        frame(1000);
        server_ms += 5000;
        move_to(500, 115);
        frame();
        if (r.server_gap_ms >= 0) {
            ASSERT_TRUE(x_button_message_push(true, 1, server_ms, 500, 115));
        }
        press(500, 115);
        if (r.server_gap_ms >= 0) {
            ASSERT_TRUE(x_button_message_push(false, 1, server_ms + 50, 500, 115));
        }
        release(500, 115);
        frame(r.gap_ms);
        move_to(500 + r.dx, 115);
        if (r.server_gap_ms >= 0) {
            ASSERT_TRUE(
                x_button_message_push(true, 1, uint32_t(server_ms + 50 + r.server_gap_ms), 500 + r.dx, 115));
        }
        press(500 + r.dx, 115);
        release(500 + r.dx, 115);
        frame();
        EXPECT_EQ(d.windows[2].maximized, r.maximised);
    }
}

// A click on a window's chrome pressed and released within one slow frame (xdotool's click), the
// pointer gone elsewhere before the next frame, as the operator's next click moves it: a title
// button still acts, and a click on an edge resizes nothing.
TEST_F(VDesktopInput, AClickWithinOneFrameActsWhereItWasMadeThoughThePointerLeavesAfter) {
    struct row {
        const char *name;
        int button;  // 2 minimise, 3 maximise, 4 close; 0 the right edge
    };
    const row rows[] = {{"maximise", 3}, {"minimise", 2}, {"close", 4}, {"the right edge", 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(d.count, 3);
        expect_rect(d.windows[2].rect, k_c, "third window's place");
        const Rectangle b = r.button ? vwindow_button_rect(&d.windows[2], r.button)
                                     : Rectangle{k_c.x + k_c.width - 2, k_c.y + k_c.height / 2, 1, 1};
        const int bx = int(b.x + b.width / 2), by = int(b.y + b.height / 2);
        move_to(bx, by);
        frame();
        press(bx, by);
        release(bx, by);
        frame();
        move_to(25, 700);
        frame();
        frame();
        if (r.button == 0) {
            expect_rect(d.windows[2].rect, k_c, "after the click on its edge");
        } else {
            const bool acted = r.button == 3 ? d.windows[2].maximized
                               : r.button == 2 ? d.windows[2].minimized
                                               : d.count == 2;
            EXPECT_TRUE(acted);
        }
        // Back to three windows, the third plain on top at its place.
        if (d.count == 2) {
            ASSERT_EQ(vdesktop_open(&d, &kinds[2]), 2);
        }
        d.windows[2].minimized = false;
        if (d.windows[2].maximized) vdesktop_toggle_max(&d, 2);
        d.windows[2].rect = k_c;
        frame(1000);
    }
}

TEST_F(VDesktopInput, SnapToTheLeftHalfAfterTheDwell) {
    move_to(400, 115);
    frame();
    press(400, 115);
    frame();
    move_to(2, 300);
    frame(290);
    frame();
    EXPECT_EQ(d.snap_preview, 0) << "not yet rested long enough";
    frame(20);
    frame();
    EXPECT_EQ(d.snap_preview, 2);
    release(2, 300);
    frame();
    EXPECT_TRUE(d.windows[2].snapped);
    expect_rect(d.windows[2].rect, {0, 0, 640, 762}, "left half");
    vdesktop_toggle_max(&d, 2);
    vdesktop_toggle_max(&d, 2);
    expect_rect(d.windows[2].rect, k_c, "restored to the rect from before the snap");
}

TEST_F(VDesktopInput, ResizeFromTheLeftKeepsTheRightEdgeAndCursorShapes) {
    const float right = k_c.x + k_c.width;
    drag({k_c.x + 1, 400}, {k_c.x + 800, 400});
    EXPECT_FLOAT_EQ(d.windows[2].rect.width, vdesktop_min_w(&kinds[2]));
    EXPECT_FLOAT_EQ(d.windows[2].rect.x + d.windows[2].rect.width, right) << "the right edge stays";
    const Rectangle r = d.windows[2].rect;
    struct row {
        const char *name;
        Vector2 p;
        int cursor;
    };
    const row rows[] = {
        {"left edge", {r.x + 2, r.y + 200}, 5},
        {"bottom edge", {r.x + 100, r.y + r.height - 2}, 6},
        {"bottom-right corner", {r.x + r.width - 2, r.y + r.height - 2}, 7},
        {"bottom-left corner", {r.x + 2, r.y + r.height - 2}, 8},
        {"inside", {r.x + 100, r.y + 200}, 0},
    };
    for (const row &c : rows) {
        move_to(int(c.p.x), int(c.p.y));
        frame();
        EXPECT_EQ(d.cursor, c.cursor) << c.name;
    }
}

TEST_F(VDesktopInput, CtrlTabSwitchesAndEscapeClimbs) {
    // Pressed and released at once: the window behind the focused one, no list.
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_TAB);
    frame();
    EXPECT_FALSE(vdesktop_switcher_shown(&d, double(client_clock_now()) / 1000.0));
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame();
    EXPECT_EQ(d.focus, 1);
    // Held: Tab twice and 0.2 s show the list; releasing Ctrl picks the highlighted one.
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_TAB);
    frame();
    tap_key(SDL_SCANCODE_TAB);
    frame(200);
    EXPECT_TRUE(vdesktop_switcher_shown(&d, double(client_clock_now()) / 1000.0));
    EXPECT_FLOAT_EQ(vdesktop_max_idle_hz(&d, nullptr), 20);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame();
    EXPECT_FALSE(d.switcher.active);
    EXPECT_EQ(d.focus, 0) << "two steps from b: c, then a";
    // Escape closes the focused window by the operator; a kind that refuses is kept and raised.
    kinds[0].may_close = refuse;
    cs = reinterpret_cast<client_state *>(&d);
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(d.focus, 0);
    kinds[0].may_close = nullptr;
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    EXPECT_EQ(d.count, 2);
}

TEST_F(VDesktopInput, CtrlTabInTheFrameThatEndsATitleDragStillSwitches) {
    // A slow frame takes the button's release and Ctrl+Tab together: the keys are not lost.
    move_to(400, 115);
    frame();
    press(400, 115);
    frame();
    release(402, 115);
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_TAB);
    frame();
    EXPECT_TRUE(d.switcher.active);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame();
    EXPECT_EQ(d.focus, 1);
}

TEST_F(VDesktopInput, DrawOrderHoverIdleRateAndShrink) {
    // A window holding last frame's modal goes last whatever its z.
    int32_t order[VD_MAX_WINDOWS];
    ASSERT_EQ(vdesktop_draw_order(&d, true, vdesktop_window_layer_key(&d.windows[0]), order), 3);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 0);
    // Inside another's shadow margin only the topmost window gets the pointer.
    EXPECT_EQ(vdesktop_window_at(&d, {124 - 4, 300}), 2);
    EXPECT_EQ(vdesktop_window_at(&d, {124 - 8, 300}), 1);
    // A minimised window is neither drawn, hovered nor counted.
    kinds[0].idle_hz = slow_hz;
    kinds[2].idle_hz = fast_hz;
    EXPECT_FLOAT_EQ(vdesktop_max_idle_hz(&d, nullptr), 8);
    vdesktop_minimize(&d, 2);
    EXPECT_FLOAT_EQ(vdesktop_max_idle_hz(&d, nullptr), 2);
    EXPECT_EQ(vdesktop_window_at(&d, {600, 300}), 1);
    EXPECT_EQ(vdesktop_draw_order(&d, false, 0, order), 2);
    // A shrunken screen re-cascades the plain windows at 24-unit steps.
    d.windows[2].minimized = false;
    vdesktop_screen_changed(&d, 700, 500);
    expect_rect(d.windows[0].rect, {0, 0, 700, 500}, "first plain window");
    expect_rect(d.windows[1].rect, {24 % 1, 24 % 1, 700, 500}, "sizes limited, steps wrap in no room");
    vdesktop_screen_changed(&d, 1280, 762);
    d.windows[0].rect = {0, 0, 400, 300};
    d.windows[1].rect = {500, 400, 400, 300};
    d.windows[2].rect = {700, 400, 400, 300};
    vdesktop_screen_changed(&d, 1000, 600);
    expect_rect(d.windows[0].rect, {0, 0, 400, 300}, "k 0");
    expect_rect(d.windows[1].rect, {24, 24, 400, 300}, "k 1");
    expect_rect(d.windows[2].rect, {48, 48, 400, 300}, "k 2");
}

TEST(VSwitch, RowsAndOrder) {
    EXPECT_EQ(vsw_first_row(25, 19, 10), 14) << "rows 14..23 for entry 19 of 25";
    EXPECT_EQ(vsw_first_row(25, 24, 10), 15);
    EXPECT_EQ(vsw_first_row(8, 7, 10), 0);
    const int32_t z[4] = {5, 9, 5, 1};
    int32_t order[4];
    ASSERT_EQ(vsw_order(z, 4, order), 4);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0) << "equal z keep index order";
    EXPECT_EQ(order[2], 2);
    EXPECT_EQ(order[3], 3);
    vsw_state s{};
    EXPECT_FALSE(vsw_begin(&s, z, 1, 0, 1)) << "only the focused window";
    ASSERT_TRUE(vsw_begin(&s, z, 4, 1, -1));
    EXPECT_EQ(vsw_end(&s), 3) << "going back starts at the window furthest back";
    EXPECT_EQ(vsw_end(&s), -1);
}

TEST_F(VDesktopInput, ToastsAreClickedOnReleaseOrSwipedAway) {
    struct row {
        const char *name;
        int dx;  // travel in 10 px steps while held, signed
        bool gone, opened;
    };
    const row rows[] = {{"click", 0, true, true},
                        {"swiped right", 80, true, false},
                        {"swiped left", -80, true, false},
                        {"short swipe slides back", 30, false, false}};
    int handle = 0;
    for (const row &r : rows) {
        vui_toast_reset();
        vui_toast_life_set(0);
        vui_toast_push_uid(0, "a notice", "mail", &handle);
        frame();
        const vui_toast *t = vui_toast_slot(VUI_TOASTS - 1);
        ASSERT_TRUE(t->placed) << r.name;
        const Rectangle at = t->rect;
        int x = int(at.x + at.width / 2);
        const int y = int(at.y + at.height / 2);
        move_to(x, y);
        frame();
        press(x, y);
        frame();
        EXPECT_TRUE(t->active) << r.name << ": a press alone does nothing yet";
        for (int i = 0; i < std::abs(r.dx) / 10; i++) {
            x += r.dx > 0 ? 10 : -10;
            move_to(x, y);
            frame();
        }
        if (r.dx != 0 && !r.gone) {
            EXPECT_FLOAT_EQ(t->rect.x, at.x + float(r.dx)) << r.name << ": follows the pointer";
        }
        release(x, y);
        frame();
        EXPECT_EQ(!t->active, r.gone) << r.name;
        const char *nav = vui_toast_take_nav();
        EXPECT_EQ(nav != nullptr, r.opened) << r.name;
        EXPECT_EQ(vui_toast_take_clicked(), r.gone ? &handle : nullptr) << r.name;
        EXPECT_EQ(d.drag.mode, VD_DRAG_NONE) << r.name;
        if (!r.gone) {
            for (int i = 0; i < 30; i++) frame();
            EXPECT_FLOAT_EQ(t->rect.x, at.x) << r.name << ": back in place";
        }
    }
    expect_rect(d.windows[2].rect, k_c, "no window moved");
}

uint8_t g_ask_a = 0, g_ask_b = 0;
// A window asking two questions at once, the second begun last.
void draw_two_questions(vd_window *, client_state *, Rectangle) {
    if (g_ask_a) {
        vui_modal_begin(901, 400, 300, "First", &g_ask_a);
        vui_modal_end();
    }
    if (g_ask_b) {
        vui_modal_begin(902, 300, 200, "Second", &g_ask_b);
        vui_modal_end();
    }
}

TEST_F(VDesktopInput, EscapeClosesTheLastDialogBegunAndTheEmergencyWindowClosesBoth) {
    vcomponent asking{}, emergency{};
    asking.id = asking.title = "asking";
    asking.draw = draw_two_questions;
    emergency.id = "emergency";
    emergency.title = "Emergency";
    emergency.draw = draw_nothing;
    vdesktop_register_component(&d, &asking);
    vdesktop_register_component(&d, &emergency);
    g_ask_a = g_ask_b = 1;
    ASSERT_GE(vdesktop_open(&d, &asking), 0);
    for (int i = 0; i < 3; i++) frame();
    EXPECT_TRUE(vui_modal_blocking());
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    EXPECT_EQ(g_ask_a, 1);
    EXPECT_EQ(g_ask_b, 0) << "Escape closes the dialog begun last";
    EXPECT_EQ(d.count, 4) << "and no window";
    g_ask_b = 1;
    frame();
    frame();
    ASSERT_GE(vdesktop_open(&d, &emergency), 0);
    frame();
    EXPECT_EQ(g_ask_a, 0);
    EXPECT_EQ(g_ask_b, 0);
}

// A dialog blocks the input from the frame right after the one that first showed it: Escape
// then closes the dialog and not the window under it, and a press on another window's title
// neither raises nor moves that window.
TEST_F(VDesktopInput, TheFrameAfterADialogFirstShowsIsItsAlready) {
    vcomponent asking{};
    asking.id = asking.title = "asking";
    asking.draw = draw_two_questions;
    vdesktop_register_component(&d, &asking);
    g_ask_a = 1, g_ask_b = 0;
    const int w = vdesktop_open(&d, &asking);
    ASSERT_GE(w, 0);
    frame();
    EXPECT_TRUE(vui_modal_blocking());
    const Rectangle other = d.windows[0].rect;
    move_to(int(other.x) + 40, int(other.y) + 10);
    press(int(other.x) + 40, int(other.y) + 10);
    frame();
    move_to(int(other.x) + 140, int(other.y) + 60);
    frame();
    release(int(other.x) + 140, int(other.y) + 60);
    frame();
    EXPECT_EQ(d.focus, w) << "the press behind the dialog went to no window";
    EXPECT_FLOAT_EQ(d.windows[0].rect.x, other.x);
    g_ask_a = 0;
    frame();
    frame();
    g_ask_a = 1;
    frame();
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    EXPECT_EQ(g_ask_a, 0) << "Escape closes the dialog";
    EXPECT_EQ(d.count, 4) << "and no window";
}

}  // namespace

}  // namespace vdesktop_input_test
