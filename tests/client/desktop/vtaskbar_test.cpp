// The taskbar's slots in a real 1280 x 800 window with the operator's presses as SDL events: a
// test tray leaves a 400-unit slot area; 10 windows show at 38, 12 and 11 overflow into the "..."
// button and the more-windows panel, the focused window takes the last shown slot, a press on the
// focused slot minimises and a second restores; the panel's rows and its choice; the geometry of
// the bar and the start button; the "..." tooltip's counts; a second tray table refused.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "client/desktop/vdesktop.h"
#include "client/desktop/vtaskbar.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vtaskbar_test {

namespace {

using namespace vui_events;

void draw_nothing(vd_window *, client_state *, Rectangle) {}

// A tray as wide as leaves 400 units of slots at 1280 wide (banner 68, 17 of margins).
float tray_400(client_state *) { return 1280 - 68 - 17 - 400; }
const vtaskbar_lent k_tray{.tray_measure = tray_400, .tray_draw = nullptr, .status_draw = nullptr, .bell_rect = nullptr};

class VTaskbar : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    vcomponent kinds[12]{};
    std::string ids[12];
    client_state *cs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        vtaskbar_lend(&k_tray);
        for (int i = 0; i < 12; i++) {
            ids[i] = "w" + std::to_string(i);
            kinds[i].id = kinds[i].title = ids[i].c_str();
            kinds[i].draw = draw_nothing;
            vdesktop_register_component(&d, &kinds[i]);
        }
    }
    // The tray is lent once a process: the next test's fixture lends its own.
    void TearDown() override { vtaskbar_lend(nullptr); }
    void open(int n) {
        for (int i = 0; i < n; i++) ASSERT_EQ(vdesktop_open(&d, &kinds[i]), i);
        frame();
    }
    void frame(int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vdesktop_draw(&d, cs);
        EndDrawing();
        client_clock_step(ms);
    }
    void click(Vector2 p) {
        move_to(int(p.x), int(p.y));
        frame();
        press(int(p.x), int(p.y));
        frame();
        release(int(p.x), int(p.y));
        frame();
    }
    Vector2 centre(Rectangle r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

}  // namespace

TEST_F(VTaskbar, BarAndStartButtonGeometry) {
    const Rectangle bar = taskbar_rect();
    EXPECT_FLOAT_EQ(bar.y, 762);
    EXPECT_FLOAT_EQ(bar.height, 38);
    const Rectangle start = taskbar_start_rect();
    EXPECT_FLOAT_EQ(start.x, 3);
    EXPECT_FLOAT_EQ(start.y, 765);
    EXPECT_FLOAT_EQ(start.width, 74);
    EXPECT_FLOAT_EQ(start.height, 32);
    EXPECT_FLOAT_EQ(taskbar_slot_area(795), 400);
    EXPECT_FLOAT_EQ(taskbar_status_rect().height, 0);
    vs_taskbar_status_set(true);
    EXPECT_FLOAT_EQ(taskbar_full_rect().height, 38 + 30);
    EXPECT_FLOAT_EQ(taskbar_status_rect().height, 30);
    EXPECT_FLOAT_EQ(taskbar_rect().y, 762);
    vs_taskbar_status_set(false);
}

// The tray is lent once: another table offered meanwhile is refused and logged, the first stays.
TEST_F(VTaskbar, ASecondTrayTableIsRefusedAndLogged) {
    const vtaskbar_lent other{.tray_measure = [](client_state *) { return 100.0f; }, .tray_draw = nullptr,
                              .status_draw = nullptr, .bell_rect = nullptr};
    testing::internal::CaptureStderr();
    vtaskbar_lend(&other);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("lent_table_refused"), std::string::npos) << line;
    EXPECT_NE(line.find("vtaskbar_lent"), std::string::npos) << line;
    open(10);
    EXPECT_EQ(taskbar_last_slots()->slot_w, 38) << "the first tray's width still leaves 400 units";
}

TEST_F(VTaskbar, TenWindowsAllShowAtThirtyEight) {
    open(10);
    const taskbar_slots *s = taskbar_last_slots();
    EXPECT_EQ(s->shown, 10);
    EXPECT_EQ(s->slot_w, 38);
    EXPECT_FALSE(s->more);
    EXPECT_FLOAT_EQ(taskbar_more_rect(s).width, 0);
    // Slot i at 3 + 68 + 6 + 4 + 40 i.
    EXPECT_FLOAT_EQ(taskbar_slot_rect(s, 0).x, 81);
    EXPECT_FLOAT_EQ(taskbar_slot_rect(s, 3).x, 201);
    EXPECT_EQ(taskbar_hit_slot(s, {210, 780}), 3);
    EXPECT_EQ(taskbar_hit_slot(s, {210, 700}), -1);
}

TEST_F(VTaskbar, TwelveWindowsOverflowIntoThePanel) {
    open(12);
    vdesktop_minimize(&d, 9);
    vdesktop_focus(&d, 11);
    frame();
    const taskbar_slots *s = taskbar_last_slots();
    EXPECT_EQ(s->shown, 9);
    EXPECT_EQ(s->slot_w, 38);
    ASSERT_TRUE(s->more);
    // The focused twelfth window takes the ninth slot; the windows from there move into the panel.
    EXPECT_EQ(s->order[8], 11);
    EXPECT_EQ(s->order[9], 8);
    EXPECT_EQ(s->order[10], 9);
    EXPECT_EQ(s->order[11], 10);
    char row[128];
    taskbar_panel_row_text(&d, 9, row, sizeof row);
    EXPECT_STREQ(row, "w9  (minimized)");
    taskbar_panel_row_text(&d, 8, row, sizeof row);
    EXPECT_STREQ(row, "w8");
    taskbar_panel_row_text(&d, 11, row, sizeof row);
    EXPECT_STREQ(row, "w11  (active)");

    const Rectangle more = taskbar_more_rect(s);
    EXPECT_FLOAT_EQ(more.x, 81 + 9 * 40);
    EXPECT_FLOAT_EQ(more.width, 36);
    click(centre(more));
    ASSERT_TRUE(d.more_open);
    // The panel's second row is the minimised w9: a press restores, raises and focuses it.
    const float row_h = float(vs_metrics()->menu_row_h);
    const float panel_bottom = taskbar_full_rect().y - 1;
    const float panel_top = panel_bottom - (3 * row_h + 6);
    click({more.x + 20, panel_top + 3 + row_h * 1.5f});
    EXPECT_FALSE(d.more_open);
    EXPECT_FALSE(d.windows[9].minimized);
    EXPECT_EQ(d.focus, 9);

    // A press outside the open panel closes it and goes no further.
    click(centre(more));
    ASSERT_TRUE(d.more_open);
    click({640, 300});
    EXPECT_FALSE(d.more_open);
    EXPECT_EQ(d.focus, 9);
}

TEST_F(VTaskbar, FocusedEleventhTakesTheNinthSlot) {
    open(11);
    const taskbar_slots *s = taskbar_last_slots();
    EXPECT_EQ(d.focus, 10);
    EXPECT_EQ(s->shown, 9);
    EXPECT_EQ(s->order[8], 10);
    EXPECT_EQ(taskbar_hit_slot(s, centre(taskbar_slot_rect(s, 8))), 10);
}

TEST_F(VTaskbar, PressOnTheFocusedSlotMinimisesASecondRestores) {
    open(3);
    ASSERT_EQ(d.focus, 2);
    const taskbar_slots *s = taskbar_last_slots();
    const Vector2 third = centre(taskbar_slot_rect(s, 2));
    click(third);
    EXPECT_TRUE(d.windows[2].minimized);
    click(third);
    EXPECT_FALSE(d.windows[2].minimized);
    EXPECT_EQ(d.focus, 2);
    // Another window's slot raises and focuses it; a press released off the slot does nothing.
    const Vector2 first = centre(taskbar_slot_rect(taskbar_last_slots(), 0));
    click(first);
    EXPECT_EQ(d.focus, 0);
    move_to(int(third.x), int(third.y));
    frame();
    press(int(third.x), int(third.y));
    frame();
    move_to(640, 300);
    frame();
    release(640, 300);
    frame();
    EXPECT_EQ(d.focus, 0);
    EXPECT_FALSE(d.windows[2].minimized);
}

// A slot pressed and released within one slow frame (xdotool's click), the pointer gone elsewhere
// before the next frame: the slot still acts.
TEST_F(VTaskbar, ASlotClickedWithinOneFrameActsThoughThePointerLeavesAfter) {
    open(3);
    auto quick_click = [&](Vector2 p) {
        move_to(int(p.x), int(p.y));
        frame();
        press(int(p.x), int(p.y));
        release(int(p.x), int(p.y));
        frame();
        move_to(640, 300);
        frame();
        frame();
    };
    quick_click(centre(taskbar_slot_rect(taskbar_last_slots(), 2)));
    EXPECT_TRUE(d.windows[2].minimized);
    quick_click(centre(taskbar_slot_rect(taskbar_last_slots(), 0)));
    EXPECT_EQ(d.focus, 0);
}

TEST_F(VTaskbar, StartButtonTogglesTheMenuFlag) {
    open(1);
    click(centre(taskbar_start_rect()));
    EXPECT_TRUE(d.start_open);
    click(centre(taskbar_start_rect()));
    EXPECT_FALSE(d.start_open);
}

TEST(VTaskbarWords, MoreTooltipCounts) {
    char buf[64];
    taskbar_more_tip(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "1 more window: press to choose one");
    taskbar_more_tip(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "3 more windows: press to choose one");
}

}  // namespace vtaskbar_test
