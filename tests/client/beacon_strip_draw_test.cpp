// The beacon strip across the top of a real 1280 x 800 window while this station's own distress
// beacon is on the air: its height for the top band, its red fill and long words with the "»",
// the drill's words, none without a beacon, and a press on it asking for the emergency window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "client/client_app.h"
#include "client/core/client_state.h"
#include "client/models/emergency_model.h"
#include "client/models/nav_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/tray.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace beacon_strip_draw_test {

namespace {

using namespace vui_events;

char g_capture[4096];

struct Strip {
    TestTempDir dir{"zevra-strip"};
    RlWindow win;
    client_app *app = nullptr;

    bool open() {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        if (!win.open(1280, 800)) return false;
        client_clock_install();
        vin_reset();
        vui_init();
        app = client_app_create();
        return app && app->cs && app->cs->emergency;
    }
    ~Strip() {
        if (app) client_app_destroy(app);
    }
    // One frame of the strip alone; the texts drawn and the pixel at (x, y).
    std::string frame(Color *px = nullptr, int x = 640, int y = 20) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        vs_text_capture_begin(g_capture, sizeof g_capture);
        tray_beacon_strip(app->cs);
        vs_text_capture_end();
        vui_end_frame();
        rlDrawRenderBatchActive();
        if (px) {
            Image im = LoadImageFromScreen();
            *px = GetImageColor(im, x, y);
            UnloadImage(im);
        }
        EndDrawing();
        client_clock_step(16);
        return g_capture;
    }
};

}  // namespace

TEST(BeaconStripDraw, OnlyWhileTheOwnBeaconIsOnTheAir) {
    Strip s;
    ASSERT_TRUE(s.open());
    EXPECT_FLOAT_EQ(tray_beacon_strip_h(s.app->cs), 0);
    Color px{};
    EXPECT_EQ(s.frame(&px), "");
    EXPECT_EQ(px.g, 128) << "the background shows";

    s.app->cs->emergency->own_active = true;
    s.app->cs->emergency->own_kind = 1;
    EXPECT_FLOAT_EQ(tray_beacon_strip_h(s.app->cs), 26);
    const std::string text = s.frame(&px, 640, 5);
    EXPECT_NE(text.find("EMERGENCY BEACON ON THE AIR - open to update or stop it"), std::string::npos) << text;
    EXPECT_NE(text.find("»"), std::string::npos) << text;
    EXPECT_GT(px.r, 100);
    EXPECT_LT(px.g, 20) << "a red strip";
    Color below{};
    s.frame(&below, 640, 30);
    EXPECT_EQ(below.g, 128) << "26 high";

    s.app->cs->emergency->own_kind = 2;
    EXPECT_NE(s.frame().find("DRILL BEACON ON THE AIR"), std::string::npos);

    // A press on the strip asks for the emergency window.
    move_to(640, 12);
    s.frame();
    press(640, 12);
    s.frame();
    release(640, 12);
    s.frame();
    EXPECT_STREQ(s.app->cs->nav->open_request, "emergency");
}

}  // namespace beacon_strip_draw_test
