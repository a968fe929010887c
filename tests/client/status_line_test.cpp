// The status line above the taskbar in a real 1280 x 800 window against a real zevrad: switched on
// it takes 30 more units at the bottom; connected, its presence switch names the station's state
// and a press sends set_operator_presence with the opposite, which the daemon logs and the switch
// then shows.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vtaskbar.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/tray.h"
#include "common/text.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace status_line_test {

namespace {

using namespace vui_events;

const char *const kPassword = "status-pass";
// Filled anew while each frame is drawn; frame() copies it into Desk::text, which the checks read.
char g_capture[16384];

// The client run inside the test process, one frame per call of frame(). Members are destroyed in
// reverse order after the destructor's body, so the app goes while the window still exists, and
// the folder goes last.
struct Desk {
    TestTempDir dir{"zevra-status"};
    RlWindow win;
    client_app *app = nullptr;
    vdesktop d{};
    std::string text;

    bool open() {
        // Set before the client is created, so that settings and data it looks up through these
        // variables come from the test's folder and not the user's own.
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        if (!win.open(1280, 800)) return false;
        client_clock_install();
        vin_reset();
        vui_init();
        app = client_app_create();
        if (!app) return false;
        zevra_client_set_wake_cb(app->cs->link, client_wake_cb);
        tray_install();
        vdesktop_init(&d);
        return true;
    }
    ~Desk() {
        // The switch belongs to no Desk object, so it is put back for whatever runs next in this
        // process, also when an ASSERT leaves the test early.
        vs_taskbar_status_set(false);
        if (app) client_app_destroy(app);
    }
    void frame() {
        PollInputEvents();
        vin_begin_frame();
        // The model is updated before input and drawing, so the captured text shows the state this
        // frame has just taken in.
        update_model(app);
        vdesktop_handle_input(&d, app->cs);
        BeginDrawing();
        vs_text_capture_begin(g_capture, sizeof g_capture);
        vdesktop_draw(&d, app->cs);
        vs_text_capture_end();
        EndDrawing();
        client_clock_step(16);
        text = g_capture;
    }
    bool frames_until(const std::function<bool()> &done) {
        return client_tick_until([&] { frame(); }, done, test_wait_ms(20000));
    }
    bool shows(const char *words) { return text.find(words) != std::string::npos; }
    // Move, press and release get a frame each, so the pointer is already over the target when the
    // button goes down, and the press is handled before the release.
    void click(Vector2 p) {
        move_to(int(p.x), int(p.y));
        frame();
        press(int(p.x), int(p.y));
        frame();
        release(int(p.x), int(p.y));
        frame();
    }
};

}  // namespace

TEST(StatusLine, ThirtyMoreUnitsAndThePresenceSwitchSendsTheOpposite) {
    Desk s;
    ASSERT_TRUE(s.open());
    // Measured while the line is off, so the check below is on the difference and not on the
    // taskbar's own height.
    const float plain = vdesktop_bottom_reserve();
    EXPECT_EQ(taskbar_status_rect().height, 0) << "off by default";
    vs_taskbar_status_set(true);
    EXPECT_FLOAT_EQ(vdesktop_bottom_reserve() - plain, 30);
    const Rectangle line = taskbar_status_rect();
    EXPECT_FLOAT_EQ(line.height, 30);
    EXPECT_FLOAT_EQ(line.y + line.height, taskbar_rect().y) << "right above the bar";

    // Offline: no switch.
    s.frame();
    EXPECT_FALSE(s.shows("Station unattended") || s.shows("Operator at the radio")) << s.text;

    const uint16_t port = test_free_udp_port();
    // Declared after the Desk whose folder holds its data, so it is destroyed before that folder.
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", s.dir.path + "/d", port, {"--password", kPassword}));
    {
        // Waits until the daemon answers, so that act_connect does not meet a port nobody listens
        // on yet; the probe is gone before the client connects.
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    s.app->cs->port = port;
    text_copy(s.app->cs->password, sizeof s.app->cs->password, kPassword);
    act_connect(s.app->cs);
    ASSERT_TRUE(s.frames_until([&] { return s.shows("Station unattended") || s.shows("Operator at the radio"); }))
        << daemon.output();

    // The switch sits at the line's right end; each press asks for the other state.
    const Vector2 at{line.x + line.width - 14, line.y + line.height / 2};
    // Two rounds cover both directions whatever the first state is: from false the first press
    // expects "Operator at the radio", the second "Station unattended".
    for (int round = 0; round < 2; round++) {
        const bool was = s.app->cs->station->operator_present;
        const char *now_words = was ? "Station unattended" : "Operator at the radio";
        s.click(at);
        ASSERT_TRUE(s.frames_until([&] { return s.app->cs->station->operator_present != was && s.shows(now_words); }))
            << round << " " << s.text << daemon.output();
    }
    // The rounds read only the client's side; this shows that a change reached the daemon.
    EXPECT_NE(daemon.output().find("mac_operator_presence_changed"), std::string::npos) << daemon.output();
    daemon.stop();
}

}  // namespace status_line_test
