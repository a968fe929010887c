// The notification panel in a real 1280 x 800 window with the operator's presses as SDL events,
// over a notification list of the client state's own: its title and "Mark all read", "Read" on
// one row keeping the panel open, the target mark and words, the empty list, toasts held back
// while open, a press outside closing it, and the layout on a narrow screen.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <ctime>
#include <string>

#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vntray.h"
#include "client/desktop/vtaskbar.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vntray_test {

namespace {

using namespace vui_events;

// A bell cell at the bar's right end, as the tray would lend it.
constexpr Rectangle k_bell{1180, 765, 60, 32};
float tray_w(client_state *) { return 100; }
Rectangle bell(Rectangle) { return k_bell; }
const vtaskbar_lent k_tray{.tray_measure = tray_w, .tray_draw = nullptr, .status_draw = nullptr, .bell_rect = bell};

char g_capture[8192];

class VNtray : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    client_state *cs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        vtaskbar_lend(&k_tray);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        cs->notifs = notif_tray_create();
        const int64_t now = int64_t(std::time(nullptr));
        nt_add(cs->notifs, 0, "First note", "", "", now - 120);
        nt_add(cs->notifs, 2, "Second note", "settings", "", now - 60);
        nt_add(cs->notifs, 3, "Third note", "", "", now);
    }
    void TearDown() override {
        // The tray is lent once a process: the next test's fixture lends its own.
        vtaskbar_lend(nullptr);
        if (cs) {
            notif_tray_destroy(cs->notifs);
            cs->notifs = nullptr;
            client_state_destroy(cs);
        }
    }
    // One frame; the text drawn in it.
    std::string frame(int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vs_text_capture_begin(g_capture, sizeof g_capture);
        vdesktop_draw(&d, cs);
        vs_text_capture_end();
        EndDrawing();
        client_clock_step(ms);
        return g_capture;
    }
    std::string click(Vector2 p) {
        move_to(int(p.x), int(p.y));
        frame();
        press(int(p.x), int(p.y));
        frame();
        release(int(p.x), int(p.y));
        return frame();
    }
    Vector2 centre(Rectangle r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

}  // namespace

TEST_F(VNtray, TitleMarkAllReadAndReadOneRow) {
    EXPECT_TRUE(vd_ntray_toggle(&d));
    std::string text = frame();
    EXPECT_NE(text.find("Notifications: 3 new of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Mark all read"), std::string::npos) << text;
    // The second row (newest first) points somewhere: the mark and the words.
    EXPECT_NE(text.find(" · click to open it"), std::string::npos) << text;
    EXPECT_NE(text.find(">"), std::string::npos) << text;

    // "Read" on the first row marks that one only; the panel stays.
    ntray_layout_rec L = ntray_layout(&d, cs, k_bell);
    ASSERT_EQ(L.count, 3);
    text = click(centre(L.read[0]));
    EXPECT_TRUE(d.notif_open);
    EXPECT_FALSE(cs->notifs->entries[0].unread);
    EXPECT_TRUE(cs->notifs->entries[1].unread);
    EXPECT_NE(text.find("Notifications: 2 new of 3"), std::string::npos) << text;

    L = ntray_layout(&d, cs, k_bell);
    text = click(centre(L.mark_all));
    EXPECT_TRUE(d.notif_open);
    EXPECT_EQ(nt_unread(cs->notifs), 0);
    EXPECT_NE(text.find("Notifications (3)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mark all read"), std::string::npos) << text;

    // Escape closes it; so does a press outside, which goes no further; a press on the bell is the bell's.
    tap_key(SDL_SCANCODE_ESCAPE);
    frame();
    EXPECT_FALSE(d.notif_open);
    vd_ntray_toggle(&d);
    frame();
    click({300, 300});
    EXPECT_FALSE(d.notif_open);
    vd_ntray_toggle(&d);
    frame();
    EXPECT_FALSE(ntray_input(&d, cs, k_bell));
}

TEST_F(VNtray, EmptyListAndToastsHeldBack) {
    nt_clear(cs->notifs);
    vui_toast_push(0, "A toast while open");
    vd_ntray_toggle(&d);
    const std::string text = frame();
    EXPECT_NE(text.find("No notifications."), std::string::npos) << text;
    EXPECT_NE(text.find("Notifications (0)"), std::string::npos) << text;
    EXPECT_EQ(text.find("A toast while open"), std::string::npos) << "held back: " << text;
    vd_ntray_toggle(&d);
    const std::string after = frame();
    EXPECT_NE(after.find("A toast while open"), std::string::npos) << after;
}

TEST_F(VNtray, LayoutAgainstTheBell) {
    char t[64];
    ntray_title(10, 3, t, sizeof t);
    EXPECT_STREQ(t, "Notifications: 3 new of 10");
    ntray_title(10, 0, t, sizeof t);
    EXPECT_STREQ(t, "Notifications (10)");
    const ntray_layout_rec L = ntray_layout(&d, cs, k_bell);
    EXPECT_FLOAT_EQ(L.panel.width, 420);
    EXPECT_FLOAT_EQ(L.panel.x + L.panel.width, 1240) << "ends at the bell's right edge";
    EXPECT_FLOAT_EQ(L.panel.y + L.panel.height, 800 - 38 - 2) << "2 above the taskbar";
    EXPECT_EQ(L.shown, 3);
    SetWindowSize(300, 800);
    frame();
    EXPECT_FLOAT_EQ(ntray_layout(&d, cs, Rectangle{240, 765, 50, 32}).panel.width, 284);
}

}  // namespace vntray_test
