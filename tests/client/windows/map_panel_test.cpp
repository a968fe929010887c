// The side panel's placement beside or under the map, its saved state, and the dashes of a
// listed pack's box edges, as tables; the two coverage colours by name.
#include <gtest/gtest.h>

#include <string>

#include "client/map/map_colors.h"
#include "client/windows/map_panel.h"
#include "client/windows/map_window.h"
#include "tests/client/window_record.h"

namespace {

TEST(MapPanel, PlacementBesideOrUnderTheMap) {
    struct row {
        float w, h;
        Rectangle map, panel;
    } const rows[] = {
        {760, 440, {0, 0, 430, 440}, {430, 0, 330, 440}},  // a column of 330 px
        {620, 400, {0, 0, 310, 400}, {310, 0, 310, 400}},  // at most half the width
        {600, 400, {0, 0, 600, 180}, {0, 180, 600, 220}},  // a strip of 0.55 h
        {600, 280, {0, 0, 600, 120}, {0, 120, 600, 160}},  // 154 is raised to 160
        {600, 200, {0, 0, 600, 80}, {0, 80, 600, 120}},    // 0.6 h when not even 260 high
    };
    TestWindow win(map_window_make, map_window_free);
    map_window *mw = map_window_of(win.get());
    map_panel_show(mw, 1);
    for (const row &r : rows) {
        Rectangle map, panel;
        map_panel_layout(mw, Rectangle{0, 0, r.w, r.h}, &map, &panel);
        SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
        EXPECT_FLOAT_EQ(map.width, r.map.width);
        EXPECT_FLOAT_EQ(map.height, r.map.height);
        EXPECT_FLOAT_EQ(panel.x, r.panel.x);
        EXPECT_FLOAT_EQ(panel.y, r.panel.y);
        EXPECT_FLOAT_EQ(panel.width, r.panel.width);
        EXPECT_FLOAT_EQ(panel.height, r.panel.height);
    }
    EXPECT_EQ(map_panel_saved(mw), 2);
    map_panel_restore(mw, 1);
    EXPECT_TRUE(map_panel_open_on(mw, 0));
    map_panel_restore(mw, 7);
    EXPECT_EQ(map_panel_saved(mw), 0);
    Rectangle map, panel;
    map_panel_layout(mw, Rectangle{0, 0, 760, 440}, &map, &panel);
    EXPECT_FLOAT_EQ(map.width, 760);
    EXPECT_FLOAT_EQ(panel.width, 0);
}

TEST(MapPanel, DashesOfABoxEdge) {
    struct row {
        double length;
        int dashes;
        double step, dash;
    } const rows[] = {
        {0.5, 0, 0, 0}, {12, 1, 12, 7.2}, {100, 9, 12, 7.2}, {3600, 300, 12, 7.2}, {9000, 300, 30, 18},
    };
    for (const row &r : rows) {
        double step = -1, dash = -1;
        EXPECT_EQ(map_panel_dashes(r.length, &step, &dash), r.dashes) << r.length;
        EXPECT_DOUBLE_EQ(step, r.step) << r.length;
        EXPECT_DOUBLE_EQ(dash, r.dash) << r.length;
    }
    EXPECT_STREQ(map_color_name(MAP_C_PACK_HAVE), "pack_have");
    EXPECT_STREQ(map_color_name(MAP_C_PACK_OFFER), "pack_offer");
}

}  // namespace
