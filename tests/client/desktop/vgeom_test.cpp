// The desktop's layout arithmetic against worked cases: edge snapping and its dwell, half-screen
// rects, keeping windows reachable, the first three windows' tiling, popup places, the taskbar's
// order and fit, the icon grid's free cell, dialog rects and the Escape ladder.
#include <gtest/gtest.h>

#include "client/desktop/vgeom.h"

namespace vgeom_test {

namespace {

void expect_rect(Rectangle got, Rectangle want, const char *what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.width, want.width) << what;
    EXPECT_FLOAT_EQ(got.height, want.height) << what;
}

}  // namespace

TEST(VGeom, SnapZonesOnAWideScreen) {
    struct row {
        const char *name;
        float x, y;
        int zone;
    };
    const row rows[] = {
        {"left edge", 3, 400, 2},     {"just off the left", 4, 400, 0}, {"right edge", 1916, 400, 3},
        {"just off the right", 1915, 400, 0}, {"top", 900, 3, 1}, {"top-left corner: top wins", 0, 0, 1},
        {"top-right corner: top wins", 1919, 2, 1}, {"middle", 900, 400, 0},
    };
    const snap_tuning *mouse = vg_snap_tuning(false, false);
    ASSERT_EQ(mouse->edge, 3);
    for (const row &r : rows) {
        snap_tracker t{};
        vg_snap_track(&t, mouse, r.x, r.y, 1920, 0, 10.0);
        EXPECT_EQ(t.zone, r.zone) << r.name;
        // Pushed far past the edge line, a zone arms at once; the middle never does.
        EXPECT_EQ(vg_snap_track(&t, mouse, r.x, r.y, 1920, 0, 10.31), r.zone) << r.name;
    }
}

TEST(VGeom, SnapDwellArmsAndLeavingDisarms) {
    const snap_tuning *mouse = vg_snap_tuning(false, false);
    snap_tracker t{};
    EXPECT_EQ(vg_snap_track(&t, mouse, 2, 400, 1920, 0, 1.0), 0);
    EXPECT_EQ(vg_snap_track(&t, mouse, 2, 400, 1920, 0, 1.29), 0);
    EXPECT_EQ(vg_snap_track(&t, mouse, 2, 400, 1920, 0, 1.31), 2);
    EXPECT_EQ(vg_snap_track(&t, mouse, 1, 300, 1920, 0, 1.32), 2) << "armed stays armed without a new wait";
    // Straight into the top zone: the dwell starts again.
    EXPECT_EQ(vg_snap_track(&t, mouse, 1, 2, 1920, 0, 1.33), 0);
    EXPECT_EQ(vg_snap_track(&t, mouse, 1, 2, 1920, 0, 1.60), 0);
    EXPECT_EQ(vg_snap_track(&t, mouse, 1, 2, 1920, 0, 1.64), 1);
    // Out of every zone disarms; back in needs the dwell again.
    EXPECT_EQ(vg_snap_track(&t, mouse, 900, 400, 1920, 0, 1.7), 0);
    EXPECT_EQ(vg_snap_track(&t, mouse, 2, 400, 1920, 0, 1.8), 0);
    // Pushed 24 past the line arms at once.
    snap_tracker p{};
    EXPECT_EQ(vg_snap_track(&p, mouse, -24, 400, 1920, 0, 5.0), 2);
    EXPECT_EQ(vg_snap_track(nullptr, mouse, 0, 0, 1920, 0, 5.0), 0);
    EXPECT_EQ(vg_snap_tuning(true, true)->edge, 64);
    EXPECT_FLOAT_EQ(vg_snap_tuning(true, false)->dwell, 0.5f);
    EXPECT_EQ(vg_snap_tuning(false, true)->edge, 8);
}

TEST(VGeom, RectsTable) {
    Rectangle area{0, 0, 1365, 700};
    expect_rect(vg_snap_rect(2, area), {0, 0, 682, 700}, "left half");
    expect_rect(vg_snap_rect(3, area), {682, 0, 683, 700}, "right half");
    expect_rect(vg_snap_rect(1, area), area, "whole");
    expect_rect(vg_work_area(1280, 800, 38, 26), {0, 26, 1280, 736}, "work area");
    expect_rect(vg_work_area(100, 20, 38, -5), {0, 0, 100, 0}, "never negative");

    Rectangle work{0, 0, 1000, 700};
    Rectangle r{-900, 100, 600, 300};
    vg_keep_reachable(&r, work, 200, 120, 34, 80);
    EXPECT_FLOAT_EQ(r.x, -520) << "600 wide hangs 520 off the left";
    r = {990, 100, 600, 300};
    vg_keep_reachable(&r, work, 200, 120, 34, 80);
    EXPECT_FLOAT_EQ(r.x, 920) << "and 520 off the right";
    r = {-30, 900, 50, 40};
    vg_keep_reachable(&r, work, 20, 20, 34, 80);
    EXPECT_FLOAT_EQ(r.x, 0) << "a narrow window stays wholly inside";
    EXPECT_FLOAT_EQ(r.y, 666) << "its title stays above the bottom";
    r = {0, -10, 1500, 900};
    vg_keep_reachable(&r, work, 1200, 120, 34, 80);
    EXPECT_FLOAT_EQ(r.width, 1200) << "shrinks to the area but not below the minimum";
    EXPECT_FLOAT_EQ(r.height, 700);
    EXPECT_FLOAT_EQ(r.y, 0);

    Rectangle whole{10, 600, 300, 400};
    vg_fit_whole(&whole, work, 200);
    expect_rect(whole, {10, 300, 300, 400}, "moved up to fit");
    whole = {10, 600, 300, 900};
    vg_fit_whole(&whole, work, 800);
    expect_rect(whole, {10, 0, 300, 800}, "shrunk, not below its minimum");

    Rectangle tiles[3];
    const float mw[3] = {0, 0, 0}, mh[3] = {0, 0, 0};
    ASSERT_TRUE(vg_tile_first({0, 26, 1000, 701}, mw, mh, tiles));
    expect_rect(tiles[0], {0, 26, 500, 701}, "tile 0");
    expect_rect(tiles[1], {500, 26, 500, 350}, "tile 1");
    expect_rect(tiles[2], {500, 376, 500, 351}, "tile 2");
    const float too_tall[3] = {0, 0, 352};
    Rectangle untouched[3] = {};
    EXPECT_FALSE(vg_tile_first({0, 26, 1000, 701}, mw, too_tall, untouched));
    EXPECT_FLOAT_EQ(untouched[0].width, 0);

    Rectangle pop = vg_popup_place(1270, 790, 200, 60, 1280, 800);
    expect_rect(pop, {1080, 726, 200, 60}, "left of and above the pointer");
    pop = vg_popup_place(5, 30, 2000, 60, 1280, 800);
    EXPECT_FLOAT_EQ(pop.x, 0) << "never negative";

    expect_rect(vg_modal_rect(500, 800, 38, 0, 600, 400), {20, 181, 460, 400}, "dialog on a narrow screen");
    EXPECT_FLOAT_EQ(vg_tooltip_text_w(1000, 1280, 6, 360), 360);
    EXPECT_FLOAT_EQ(vg_tooltip_text_w(2, 1280, 6, 360), 16);
}

TEST(VGeom, TaskbarIconsAndLadder) {
    int order[8];
    vg_taskbar_order(8, 5, 6, order);
    const int want[8] = {0, 1, 2, 3, 6, 4, 5, 7};
    for (int i = 0; i < 8; i++) EXPECT_EQ(order[i], want[i]) << "slot " << i;
    vg_taskbar_order(8, 5, 2, order);
    for (int i = 0; i < 8; i++) EXPECT_EQ(order[i], i) << "a shown focus keeps the table order";

    taskbar_fit_result f = vg_taskbar_fit(300, 10, 36, 200, 2);
    EXPECT_EQ(f.shown, 6);
    EXPECT_EQ(f.slot_w, 42);
    EXPECT_TRUE(f.overflow);
    EXPECT_EQ(f.more_w, 36);
    f = vg_taskbar_fit(1000, 3, 36, 200, 2);
    EXPECT_EQ(f.shown, 3);
    EXPECT_EQ(f.slot_w, 200);
    EXPECT_FALSE(f.overflow);
    f = vg_taskbar_fit(300, 0, 36, 200, 2);
    EXPECT_EQ(f.shown, 0);
    EXPECT_EQ(f.slot_w, 200);

    // The wanted cell (1, 1) is held; its four neighbours are free: left wins over right, upper over lower.
    const int cols[] = {1, 0, 0, 0, 2, 2, 2}, rows[] = {1, 0, 2, 3, 0, 2, 3};
    int c = -1, r = -1;
    ASSERT_TRUE(vg_icon_free_cell(cols, rows, 7, -1, 1, 1, 3, 4, &c, &r));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(r, 1);
    const int cols2[] = {1, 0, 2}, rows2[] = {1, 1, 1};
    ASSERT_TRUE(vg_icon_free_cell(cols2, rows2, 3, -1, 1, 1, 3, 3, &c, &r));
    EXPECT_EQ(c, 1);
    EXPECT_EQ(r, 0) << "upper before lower";
    ASSERT_TRUE(vg_icon_free_cell(cols2, rows2, 3, 0, 1, 1, 3, 3, &c, &r));
    EXPECT_EQ(c, 1) << "its own cell is free to itself";
    EXPECT_EQ(r, 1);
    const int rows_full[] = {0, 0, 0};
    EXPECT_FALSE(vg_icon_free_cell(cols2, rows_full, 3, -1, 0, 0, 3, 1, &c, &r)) << "full grid";
    EXPECT_FALSE(vg_icon_free_cell(cols2, rows_full, 0, -1, 0, 0, 0, 0, &c, &r)) << "empty grid";
    icon_metrics m = vg_icon_metrics(1.15f);
    EXPECT_EQ(m.cell_w, 87);
    EXPECT_EQ(m.cell_h, 83);
    EXPECT_EQ(m.picture, 36);
    EXPECT_EQ(m.pad, 7);

    esc_facts e{};
    EXPECT_EQ(vg_esc_rung(&e), 0);
    e.start_menu_open = e.window_focused = true;
    EXPECT_EQ(vg_esc_rung(&e), 3);
    esc_facts w{};
    w.widget_focus = w.modal_blocks = true;
    EXPECT_EQ(vg_esc_rung(&w), 6);
    EXPECT_EQ(vg_esc_rung(nullptr), 0);

    EXPECT_TRUE(vg_double_tap(0.3, 3, 4, 0.4, 8));
    EXPECT_FALSE(vg_double_tap(0.5, 3, 4, 0.4, 8));
    EXPECT_FALSE(vg_double_tap(0.1, 9, 0, 0.4, 8));

    menu_fit mf = vg_menu_fit(400, 60, 50, 300, 16, 40);
    EXPECT_TRUE(mf.scrolls);
    EXPECT_TRUE(mf.power_fixed);
    EXPECT_FLOAT_EQ(mf.view_h, 158);
    EXPECT_FLOAT_EQ(vg_menu_clamp_scroll(&mf, 1000), 242);
    modal_top_state s{};
    vg_modal_top_begun(&s, 7);
    vg_modal_top_begun(&s, 9);
    vg_modal_top_frame(&s);
    EXPECT_TRUE(vg_modal_closes(&s, 9, false, true));
    EXPECT_FALSE(vg_modal_closes(&s, 7, false, true)) << "only the topmost closes";
}

}  // namespace vgeom_test
