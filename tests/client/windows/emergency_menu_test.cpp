// The Emergency program chosen in the start menu, with the client's own window kinds in a real
// 1280 x 800 window and the operator's presses as SDL events: it opens on its Declare tab, where a
// call is declared, whatever tab it showed last, through its own menu hook and without asking the
// client to navigate; any other program leaves its tab alone.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vstart.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/components.h"
#include "client/windows/emergency_window.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/client/nav_asks.h"
#include "tests/support/rl_window.h"

namespace emergency_menu_test {

namespace {

using namespace vui_events;

class EmergencyMenu : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    client_state state;
    cs_nav *nav = nav_model_create();  // where a navigation asked for would go
    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        ASSERT_GT(components_register_all(&d), 0);
        state.nav = nav;
        frame();
    }
    void TearDown() override {
        state.nav = nullptr;
        nav_model_destroy(nav);
    }
    void frame() {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, &state);
        BeginDrawing();
        vdesktop_draw(&d, &state);
        EndDrawing();
        client_clock_step(16);
    }
    void click(Rectangle r) {
        const int x = int(r.x + r.width / 2), y = int(r.y + r.height / 2);
        move_to(x, y);
        frame();
        press(x, y);
        frame();
        release(x, y);
        frame();
        frame();
    }
};

}  // namespace

TEST_F(EmergencyMenu, TheEmergencyProgramOpensOnItsDeclareTab) {
    const struct {
        const char *search;
        const char *opened;
        int tab;  // the Emergency window's tab afterwards, Heard before each
    } cases[] = {
        {"emergency", "emergency", 0},
        {"beacons", "beacons", 1},
    };
    for (const auto &c : cases) {
        emergency_focus_tab(1);
        vstart_open(&d);
        frame();
        std::snprintf(d.start_search, sizeof d.start_search, "%s", c.search);
        frame();
        static vstart_geom g;
        vstart_geom_make(&d, &g);
        ASSERT_GT(g.panels[0].count, 0) << c.search;
        click(g.panels[0].rows[0].r);
        EXPECT_FALSE(d.start_open) << c.search;
        ASSERT_GE(d.count, 1) << c.search;
        EXPECT_STREQ(d.windows[d.count - 1].component->id, c.opened) << "the newest window";
        EXPECT_EQ(emergency_shown_tab(), c.tab) << c.search;
        EXPECT_TRUE(nav_asked(&state).empty()) << c.search << ": the menu asks for no navigation";
    }
}

}  // namespace emergency_menu_test
