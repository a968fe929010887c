// The Emergency program chosen in the start menu, with the client's own window kinds in a real
// 1280 x 800 window and the operator's presses as SDL events: it opens on its Declare tab, where a
// call is declared, whatever tab it showed last, through its own menu hook and without asking the
// client to navigate; any other program leaves its tab alone. What the operator typed into the
// window outlives closing it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vstart.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/components.h"
#include "client/windows/emergency_window.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"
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
    cs_emergency *emergency = emergency_model_create();  // where the Emergency window's tab is kept
    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        ASSERT_GT(components_register_all(&d), 0);
        state.nav = nav;
        state.emergency = emergency;
        frame();
    }
    void TearDown() override {
        vdesktop_free_records(&d);
        state.nav = nullptr;
        state.emergency = nullptr;
        nav_model_destroy(nav);
        emergency_model_destroy(emergency);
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
        emergency_focus_tab(&state, 1);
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
        EXPECT_EQ(emergency_shown_tab(&state), c.tab) << c.search;
        EXPECT_TRUE(nav_asked(&state).empty()) << c.search << ": the menu asks for no navigation";
    }
}

// The contact typed for an acknowledgement is the operator's words in progress: closing the
// Emergency window and opening it again keeps them, on screen and for the acknowledgement.
TEST_F(EmergencyMenu, TheContactTypedOutlivesClosingTheWindow) {
    emergency_incidents_apply_event(&state, "{\"type\":\"emergency_received\",\"incident_seq\":5,\"crc16\":31,"
                                            "\"call_kind\":\"real\",\"identity\":\"N0REA\",\"detail\":\"BOAT\"}");
    ASSERT_EQ(emergency->incident_count, 1);
    emergency_focus_tab(&state, 1);
    const vcomponent *kind = vdesktop_lookup_component(&d, "emergency");
    ASSERT_NE(kind, nullptr);
    ASSERT_GE(vdesktop_open(&d, kind), 0);
    vs_text_note_set(vui_frames::note_text);
    vui_frames::drawn().clear();
    frame();
    frame();
    const vui_frames::Drawn *label = vui_frames::find_drawn("Contact:");
    ASSERT_NE(label, nullptr) << "the Heard tab with the call selected";
    click(Rectangle{float(label->x + 120), float(label->y + 2), 4, 4});
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "CASE 12");
    push(e);
    frame();
    frame();
    ASSERT_STREQ(emergency_contact_text(&state), "CASE 12");

    vdesktop_close(&d, vdesktop_find(&d, "emergency"));
    frame();
    ASSERT_EQ(vdesktop_find(&d, "emergency"), -1);
    ASSERT_GE(vdesktop_open(&d, kind), 0);
    vui_frames::drawn().clear();
    frame();
    frame();
    vs_text_note_set(nullptr);
    EXPECT_STREQ(emergency_contact_text(&state), "CASE 12");
    EXPECT_NE(vui_frames::find_drawn("CASE 12"), nullptr) << "shown in the field again";
    EXPECT_EQ(emergency_shown_tab(&state), 1) << "and the tab it showed";
}

}  // namespace emergency_menu_test
