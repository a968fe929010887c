// The beacon strip across the top of a real 1280 x 800 window while this station's own distress
// beacon is on the air: its height for the top band, its red fill and long words with the "»",
// the drill's words, none without a beacon, and a press on it asking for the emergency window. The
// phone's status icons drawn in the same window (link light, mail count, emergency triangle), what a
// tap on each opens, the transmit state, Abort and identity helpers the phone shares, and plain
// windows moving below the strip while it shows.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "client/client_app.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/emergency_model.h"
#include "client/models/mail_model.h"
#include "client/models/station_model.h"
#include "client/tray_words.h"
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

// One frame of the phone's status icon kind in (100, 100, 34, 26); its texts and the pixel at (x, y).
std::string icon_frame(Strip &s, int kind, int x, int y, Color *px) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_begin_frame();
    vs_text_capture_begin(g_capture, sizeof g_capture);
    vd_status_icon_draw(kind, {100, 100, 34, 26}, s.app->cs);
    vs_text_capture_end();
    vui_end_frame();
    rlDrawRenderBatchActive();
    Image im = LoadImageFromScreen();
    *px = GetImageColor(im, x, y);
    UnloadImage(im);
    EndDrawing();
    client_clock_step(16);
    return g_capture;
}

}  // namespace

TEST(BeaconStripDraw, PhoneStatusIconsAndWhatATapOpens) {
    Strip s;
    ASSERT_TRUE(s.open());
    client_state *cs = s.app->cs;
    Color px{};
    // The link light at the centre: red while offline.
    icon_frame(s, VD_STATUS_LINK, 117, 113, &px);
    EXPECT_GT(px.r, 180);
    EXPECT_LT(px.g, 60) << "red light";
    // Unread mail: a red count dot with the number.
    ASSERT_NE(cs->mail, nullptr);
    EXPECT_EQ(icon_frame(s, VD_STATUS_MAIL, 117, 113, &px), "") << "no count without unread mail";
    for (int i = 0; i < 2; i++) cs->mail->list[cs->mail->list_count++].read = false;
    EXPECT_EQ(icon_frame(s, VD_STATUS_MAIL, 117, 113, &px), "2");
    // The emergency triangle: grey with none, red with this station's real call on the air.
    icon_frame(s, VD_STATUS_EMERGENCY, 117, 118, &px);
    EXPECT_EQ(px.r, px.g) << "grey";
    cs->emergency->own_active = true;
    cs->emergency->own_kind = 1;
    icon_frame(s, VD_STATUS_EMERGENCY, 113, 118, &px);
    EXPECT_GT(px.r, 180);
    EXPECT_LT(px.g, 60) << "red triangle";
    // Taps: the Station, Mail, Emergency and Chat windows.
    const char *const want[4] = {"station", "messages", "emergency", "lua-chat"};  // chat is the chat applet's window
    for (int k = 0; k < 4; k++) {
        cs->nav->open_request[0] = 0;
        vd_status_icon_activate(nullptr, cs, k);
        EXPECT_STREQ(cs->nav->open_request, want[k]) << k;
    }
}

TEST(BeaconStripDraw, PhoneTransmitStateAndAbort) {
    Strip s;
    ASSERT_TRUE(s.open());
    client_state *cs = s.app->cs;
    EXPECT_EQ(vd_tx_state(cs), TW_TX_UNKNOWN);
    EXPECT_EQ(vd_tx_state(nullptr), TW_TX_UNKNOWN);
    EXPECT_FALSE(vd_tx_abortable(nullptr));
    ASSERT_NE(cs->station, nullptr);
    EXPECT_FALSE(vd_tx_abortable(cs));
    cs->station->outbox_airing = 1;
    EXPECT_TRUE(vd_tx_abortable(cs));
    cs->station->outbox_airing = 0;
    cs->station->outbox_pending = 2;
    EXPECT_TRUE(vd_tx_abortable(cs));
    char buf[64];
    vd_ident_text(cs, buf, sizeof buf);
    EXPECT_STREQ(buf, "(no call)");
    vd_ident_text(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "(offline)");
}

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

void draw_nothing(vd_window *, client_state *, Rectangle) {}

TEST(BeaconStripDraw, PlainWindowsMoveBelowTheStrip) {
    Strip s;
    ASSERT_TRUE(s.open());
    static vdesktop d{};
    vdesktop_init(&d);
    // One kind a window: a kind opens once.
    static const char *const ids[5] = {"w0", "w1", "w2", "w3", "w4"};
    static vcomponent kinds[5];
    for (int i = 0; i < 5; i++) {
        kinds[i] = vcomponent{};
        kinds[i].id = ids[i];
        kinds[i].title = ids[i];
        kinds[i].draw = draw_nothing;
        vdesktop_register_component(&d, &kinds[i]);
    }
    const struct {
        Rectangle rect;
        bool maximized, minimized, snapped;
        Rectangle on, off;  // with the strip shown, and after it went
    } cases[] = {
        {{100, 10, 400, 300}, false, false, false, {100, 26, 400, 300}, {100, 26, 400, 300}},
        {{100, 300, 400, 300}, false, false, false, {100, 300, 400, 300}, {100, 300, 400, 300}},
        {{0, 0, 1280, 762}, true, false, false, {0, 26, 1280, 736}, {0, 0, 1280, 762}},
        {{100, 0, 400, 300}, false, true, false, {100, 0, 400, 300}, {100, 0, 400, 300}},
        {{0, 0, 640, 762}, false, false, true, {0, 0, 640, 762}, {0, 0, 640, 762}},
    };
    for (const auto &c : cases) {
        const int i = d.count;
        vdesktop_open(&d, &kinds[i]);
        ASSERT_EQ(d.count, i + 1);
        d.windows[i].rect = c.rect;
        d.windows[i].maximized = c.maximized;
        d.windows[i].minimized = c.minimized;
        d.windows[i].snapped = c.snapped;
    }
    enum { AS_OPENED, ON, OFF };
    auto expect_rects = [&](int when) {
        for (int i = 0; i < 5; i++) {
            const Rectangle want = when == AS_OPENED ? cases[i].rect : when == ON ? cases[i].on : cases[i].off;
            const Rectangle got = d.windows[i].rect;
            EXPECT_TRUE(got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height)
                << when << " " << i << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
        }
    };
    tray_keep_below_strip(&d, tray_beacon_strip_h(s.app->cs));
    expect_rects(AS_OPENED);  // no beacon: nothing moves
    s.app->cs->emergency->own_active = true;
    s.app->cs->emergency->own_kind = 1;
    tray_keep_below_strip(&d, tray_beacon_strip_h(s.app->cs));
    EXPECT_FLOAT_EQ(d.top_banner, 26);
    EXPECT_FLOAT_EQ(vdesktop_work_area(&d).y, 26);
    expect_rects(ON);
    s.app->cs->emergency->own_active = false;
    tray_keep_below_strip(&d, tray_beacon_strip_h(s.app->cs));
    EXPECT_FLOAT_EQ(d.top_banner, 0);
    expect_rects(OFF);
}

}  // namespace beacon_strip_draw_test
