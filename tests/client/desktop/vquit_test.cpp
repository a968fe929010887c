// The net-control quit path in a real 1280 x 800 window on the replaced clock: a quit request while
// the station is net control asks "Net control" first; "Sign off & quit" shows "Signing off" until
// 3 s have passed once the station no longer reports net control (8 s at the latest), then quits,
// or asks "Quit Zevra" when this client started the daemon (a child process stands in for it);
// "Leave silently" skips the wait; "Cancel" keeps the client.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vquit.h"
#include "client/desktop/vtaskbar.h"
#include "client/models/net_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vquit_test {

namespace {

using namespace vui_events;

float tray_w(client_state *) { return 300; }
const vtaskbar_lent k_tray{.tray_measure = tray_w, .tray_draw = nullptr, .status_draw = nullptr, .bell_rect = nullptr};

char g_capture[16384];

// The net-control dialog (420 x 176) centred above the 38-unit taskbar: (430, 293); its buttons
// on a row 36 above its foot.
constexpr int k_row_y = 293 + 176 - 36 + 13;
constexpr int k_sign_x = 430 + 16 + 70, k_leave_x = 430 + 164 + 65, k_cancel_x = 430 + 420 - 16 - 35;

class VQuit : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    client_state cs;

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        vtaskbar_lend(&k_tray);
        cs.net = net_model_create();
        cs.link_state = ZC_CONNECTED;
        cs.net->self = 1;  // this station is net control
        frame();
    }
    void TearDown() override {
        // The tray is lent once a process: the next test's fixture lends its own.
        vtaskbar_lend(nullptr);
        if (client_child_alive(&cs.local_daemon)) client_stop_child(&cs.local_daemon, 2000);
        net_model_destroy(cs.net);
        cs.net = nullptr;
    }
    std::string frame(int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, &cs);
        BeginDrawing();
        vs_text_capture_begin(g_capture, sizeof g_capture);
        vdesktop_draw(&d, &cs);
        vs_text_capture_end();
        EndDrawing();
        client_clock_step(ms);
        return g_capture;
    }
    std::string click(int x, int y) {
        move_to(x, y);
        frame();
        press(x, y);
        std::string seen = frame();
        release(x, y);
        seen += "\n" + frame();
        return seen + "\n" + frame();
    }
    void ask() {
        vdesktop_request_quit(&d, &cs);
        frame();
        const std::string text = frame();
        ASSERT_NE(text.find("Net control"), std::string::npos) << text;
        ASSERT_NE(text.find("This station is currently net control."), std::string::npos) << text;
        ASSERT_EQ(text.find("Quit Zevra"), std::string::npos) << "the net question comes first";
    }
    // Runs frames of 100 ms until the client quits or limit_ms of station time passed; the time taken.
    int64_t signing_off_for(int64_t limit_ms, int64_t net_ends_at_ms) {
        const int64_t start = client_clock_now();
        while (client_clock_now() - start < limit_ms && !d.quit_now && d.signing_off) {
            if (client_clock_now() - start >= net_ends_at_ms) cs.net->self = 0;
            frame(100);
        }
        return client_clock_now() - start;
    }
};

}  // namespace

TEST_F(VQuit, SignOffWaitsThreeSecondsOnceNetControlEndsAndEightAtMost) {
    const struct {
        int64_t net_ends_at_ms;  // when the station stops reporting net control after the press
        int64_t quits_from_ms, quits_by_ms;
    } cases[] = {
        {0, 3000, 3400},      // at once: the 3 s wait
        {1500, 3000, 3400},   // within the first 3 s: still 3 s from the press
        {99999, 8000, 8400},  // never: 8 s at the latest
    };
    for (const auto &c : cases) {
        d.quit_now = false;
        cs.net->self = 1;
        ask();
        const std::string after = click(k_sign_x, k_row_y);
        ASSERT_TRUE(d.signing_off) << after;
        EXPECT_NE(frame().find("Signing off"), std::string::npos);
        const int64_t took = signing_off_for(20000, c.net_ends_at_ms);
        EXPECT_TRUE(d.quit_now) << c.net_ends_at_ms;
        EXPECT_GE(took, c.quits_from_ms - 200) << c.net_ends_at_ms;
        EXPECT_LE(took, c.quits_by_ms) << c.net_ends_at_ms;
        EXPECT_FALSE(vquit_asking(&d));
    }
}

TEST_F(VQuit, AfterTheSignOffAClientThatStartedTheDaemonAsksQuitZevra) {
    const char *const args[] = {"sleep", "60", nullptr};
    ASSERT_EQ(client_spawn_child("/bin/sleep", args, &cs.local_daemon), 0);
    ask();
    click(k_sign_x, k_row_y);
    cs.net->self = 0;
    signing_off_for(20000, 0);
    EXPECT_FALSE(d.quit_now);
    ASSERT_TRUE(d.ask_stop_daemon);
    const std::string text = frame();
    EXPECT_NE(text.find("Quit Zevra"), std::string::npos) << text;
    EXPECT_NE(text.find("This client started the local daemon."), std::string::npos) << text;
}

TEST_F(VQuit, LeaveSilentlyQuitsAtOnceAndCancelKeepsTheClient) {
    ask();
    click(k_cancel_x, k_row_y);
    EXPECT_FALSE(d.quit_now);
    EXPECT_FALSE(vquit_asking(&d));
    EXPECT_EQ(frame().find("Net control"), std::string::npos) << "the question is gone";
    ask();
    click(k_leave_x, k_row_y);
    EXPECT_TRUE(d.quit_now);
    EXPECT_FALSE(d.signing_off) << "no sign-off wait";
}

}  // namespace vquit_test
