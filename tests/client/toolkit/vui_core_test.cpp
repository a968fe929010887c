// The widget frame core in a real window with the operator's input as SDL events: each
// interaction is a frame, the events, and the frame that reads them. Clicks need press and
// release on one widget; a press on empty space drops the focus; Tab and Shift+Tab walk the ring;
// a modal's first frame arms nothing; a popup's fence; dropped files.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <string>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "tests/support/client_driver.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/rl_window.h"

namespace vui_core_test {

namespace {

using namespace vui_events;

class VuiCore : public ::testing::Test {
protected:
    RlWindow win;
    void SetUp() override {
        ASSERT_TRUE(win.open(320, 240)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        frame([] {});
    }
    // One frame: the events since the last one, the snapshot, the widgets.
    void frame(const std::function<void()> &widgets) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        widgets();
        vui_end_frame();
        EndDrawing();
        client_clock_step(16);
    }
};

const Rectangle k_ok{20, 20, 80, 30}, k_cancel{120, 20, 80, 30};

TEST_F(VuiCore, AClickIsPressAndReleaseOnTheSameWidget) {
    int clicks = 0;
    auto widgets = [&] { clicks += vui_button(1, k_ok, "OK"); };
    // Pressed on OK, released outside: no click.
    press(40, 30);
    frame(widgets);
    EXPECT_EQ(vui_active(), 1);
    move_to(250, 200);
    release(250, 200);
    frame(widgets);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(vui_active(), 0) << "the release ends the press";
    // Pressed outside and released on OK: none either.
    press(250, 200);
    frame(widgets);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(clicks, 0);
    // Press and release within one frame: one click.
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(clicks, 1);
    frame(widgets);
    EXPECT_EQ(clicks, 1) << "counted once";
    // Pressed, then released on it a frame later: one more.
    press(40, 30);
    frame(widgets);
    release(41, 31);
    frame(widgets);
    EXPECT_EQ(clicks, 2);
}

// A slow frame gathers a quick click and the move away that follows it: the click still counts
// where it was released, and the move reaches the next frame.
TEST_F(VuiCore, AClickAndAMoveAwayInOneSlowFrameStillClick) {
    int clicks = 0;
    auto widgets = [&] { clicks += vui_button(1, k_ok, "OK"); };
    move_to(40, 30);
    frame(widgets);
    press(40, 30);
    frame(widgets);
    release(40, 30);
    move_to(250, 200);
    press(250, 200);
    release(250, 200);
    float seen_x = 0;
    frame([&] {
        widgets();
        seen_x = GetMousePosition().x;
    });
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen_x, 40);
    // A second poll before the next frame begins (as the program's loop does) takes nothing more.
    PollInputEvents();
    frame([&] {
        widgets();
        seen_x = GetMousePosition().x;
    });
    EXPECT_EQ(seen_x, 250) << "the move waits for the next frame";
    EXPECT_EQ(clicks, 1) << "the press elsewhere clicks nothing";
    // Press, release and a move away all within one frame count too.
    press(40, 30);
    release(40, 30);
    move_to(250, 200);
    frame(widgets);
    frame(widgets);
    EXPECT_EQ(clicks, 2);
}

// Shift held for a click and let go before the next frame: the frame that reads the click still
// sees Shift down, and the next one sees it up.
TEST_F(VuiCore, AShiftClickInOneSlowFrameKeepsItsShift) {
    bool shift_at_click = false;
    int clicks = 0;
    auto widgets = [&] {
        if (vui_button(1, k_ok, "OK")) {
            clicks++;
            shift_at_click = IsKeyDown(KEY_LEFT_SHIFT);
        }
    };
    move_to(40, 30);
    frame(widgets);
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    press(40, 30);
    release(40, 30);
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    frame(widgets);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(shift_at_click);
    frame(widgets);
    EXPECT_FALSE(IsKeyDown(KEY_LEFT_SHIFT));
}

TEST_F(VuiCore, ATileReportsHoverHoldAndClickAndNothingWhenDisabled) {
    vui_tile_state t{}, off{};
    auto widgets = [&] {
        t = vui_tile(21, k_ok, true);
        off = vui_tile(22, k_cancel, false);
    };
    move_to(40, 30);
    frame(widgets);
    EXPECT_TRUE(t.hovered);
    EXPECT_FALSE(t.held || t.clicked);
    press(40, 30);
    frame(widgets);
    EXPECT_TRUE(t.held);
    release(40, 30);
    frame(widgets);
    EXPECT_TRUE(t.clicked);
    EXPECT_FALSE(t.held);
    press(150, 30);
    release(150, 30);
    frame(widgets);
    EXPECT_FALSE(off.clicked || off.hovered || off.held) << "a disabled tile tests nothing";
    EXPECT_EQ(vui_hot(), 0);
}

TEST_F(VuiCore, TheCaretClockRunsOnTheClientsClock) {
    const double before = vui_caret_clock();
    client_clock_step(500);
    frame([] {});
    EXPECT_NEAR(vui_caret_clock() - before, 0.516, 1e-9) << "500 ms stepped and the frame helper's 16";
}

TEST_F(VuiCore, APressOnEmptySpaceClearsTheFocus) {
    auto widgets = [&] {
        vui_register_focusable(7);
        vui_button(7, k_ok, "OK");
    };
    vui_set_focus(7);
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(vui_focus(), 7) << "a press on a widget keeps it";
    press(250, 200);
    release(250, 200);
    frame(widgets);
    EXPECT_EQ(vui_focus(), 0);
}

TEST_F(VuiCore, TabAndShiftTabWalkTheRingAndWrap) {
    struct Case {
        const char *name;
        int focus_before;
        bool shift, ctrl, escape, empty_ring;
        int focus_after;
    };
    const Case cases[] = {
        {"Tab from none: the first", 0, false, false, false, false, 11},
        {"Tab", 11, false, false, false, false, 12},
        {"Tab from the last wraps", 13, false, false, false, false, 11},
        {"Shift+Tab", 12, true, false, false, false, 11},
        {"Shift+Tab from the first wraps", 11, true, false, false, false, 13},
        {"Shift+Tab from outside the ring: the last", 99, true, false, false, false, 13},
        {"Ctrl+Tab does nothing", 12, false, true, false, false, 12},
        {"an empty ring does nothing", 12, false, false, false, true, 12},
        {"Escape clears", 12, false, false, true, false, 0},
    };
    for (const Case &c : cases) {
        bool ring = !c.empty_ring;
        auto widgets = [&] {
            if (!ring) return;
            for (int id : {11, 12, 13}) vui_register_focusable(id);
        };
        vui_set_focus(c.focus_before);
        if (c.shift) key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
        if (c.ctrl) key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL);
        tap_key(c.escape ? SDL_SCANCODE_ESCAPE : SDL_SCANCODE_TAB);
        frame(widgets);
        EXPECT_EQ(vui_focus(), c.focus_after) << c.name;
        if (!c.escape && c.focus_after != c.focus_before) {
            EXPECT_EQ(vui_caret_clock(), 0) << c.name << ": the caret starts its blink again";
        }
        if (c.shift) key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
        if (c.ctrl) key(SDL_KEYUP, SDL_SCANCODE_RCTRL);
        frame(widgets);
    }
}

TEST_F(VuiCore, AModalsFirstFrameArmsNothingItsOwnButtonsIncluded) {
    bool modal = false;
    int clicks = 0;
    auto widgets = [&] {
        if (!modal) return;
        vui_modal_begin();
        clicks += vui_button(2, k_ok, "OK");
    };
    modal = true;
    press(40, 30);
    frame(widgets);  // the press that opened it, seen in its first frame
    EXPECT_EQ(vui_active(), 0);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(vui_modal_blocking());
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(clicks, 1) << "from its second frame on it takes clicks";
}

// A dialog closed (by Escape, or its owner) leaves nothing behind: a click right after, in the next
// frame, reaches the button the dialog covered.
TEST_F(VuiCore, AClickInTheFrameAfterAModalClosedReachesTheButtonUnderIt) {
    uint8_t open = 1;
    int clicks = 0;
    auto widgets = [&] {
        clicks += vui_button(1, k_ok, "OK");
        if (open) {
            vui_modal_begin(9, 300, 200, "Dialog", &open);
            vui_modal_end();
        }
    };
    frame(widgets);
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(clicks, 0) << "under the open dialog";
    vui_modal_cancel();
    frame(widgets);
    ASSERT_EQ(open, 0);
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_FALSE(vui_modal_blocking());
    EXPECT_EQ(clicks, 1);
}

TEST_F(VuiCore, APopupsFenceKeepsOtherWidgetsOutButItsAnchorClicks) {
    const Rectangle popup{120, 100, 150, 100};
    int anchor_clicks = 0, other_clicks = 0;
    bool hovered = false;
    auto widgets = [&] {
        anchor_clicks += vui_button(3, k_ok, "Menu");
        other_clicks += vui_button(4, k_cancel, "Other");
        hovered = vui_mouse_in(k_cancel);
        vui_popup_block_publish(popup, &k_ok);
    };
    EXPECT_FALSE(vui_popup_open());
    frame(widgets);
    bool open = false;
    frame([&] {
        widgets();
        open = vui_popup_open();
    });
    EXPECT_TRUE(open) << "last frame published a block";
    move_to(150, 30);
    frame(widgets);
    EXPECT_FALSE(hovered) << "outside the fence nothing hovers";
    press(150, 30);
    release(150, 30);
    frame(widgets);
    EXPECT_EQ(other_clicks, 0);
    press(40, 30);
    release(40, 30);
    frame(widgets);
    EXPECT_EQ(anchor_clicks, 1) << "the anchor still clicks";
    move_to(150, 150);
    frame(widgets);
    EXPECT_TRUE(vui_mouse_in(popup)) << "inside the popup";
    // Once no popup publishes, the fence is gone.
    frame([] {});
    move_to(150, 30);
    frame([&] { hovered = vui_mouse_in(k_cancel); });
    EXPECT_TRUE(hovered);
}

TEST_F(VuiCore, TwentyDroppedFilesReportTheFirstSixteenInOrder) {
    for (int i = 0; i < 20; i++) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.windowID = window_id();
        e.drop.file = SDL_strdup(("/tmp/drop " + std::to_string(i) + ".txt").c_str());
        push(e);
    }
    frame([] {});
    ASSERT_EQ(vui_dropped_count(), 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(std::string(vui_dropped_path(i)), "/tmp/drop " + std::to_string(i) + ".txt");
    EXPECT_EQ(vui_dropped_path(16), nullptr);
    EXPECT_EQ(vui_dropped_path(-1), nullptr);
    EXPECT_FALSE(vui_drop_consumed());
    vui_consume_drop();
    EXPECT_TRUE(vui_drop_consumed());
    frame([] {});
    EXPECT_EQ(vui_dropped_count(), 0) << "a drop lasts one frame";
}

}  // namespace

}  // namespace vui_core_test
