// The MeshCore page's logic against the scripted daemon, which logs every command: the client
// core's real actions, lent by the program, on the process's stepped clock. The status is asked
// every 2 s while the page shows and never after it is left; a Bluetooth board's PIN is six digits
// or empty; the radio's own port is never turned on; the confirm dialog sends the port and PIN and
// the PIN is gone afterwards; switching to Bluetooth drops a serial port and the finder; leaving
// the page for 3 s cancels the finder; a board missing from the last scan stays offered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/meshcore_model.h"
#include "client/models/rig_catalogue.h"
#include "client/toolkit/vs_clip.h"
#include "client/windows/meshcore_page.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_text.h"
#include "tests/client/xvfb.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"

namespace meshcore_page_test {

constexpr const char *kBoard = "ble:AA:BB:CC:DD:EE:01";
constexpr const char *kOtherBoard = "ble:11:22:33:44:55:66";

class MeshcorePage : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-meshcore-page"};
    FakeDaemon fake;
    client_app *app = nullptr;
    client_state *cs = nullptr;
    std::vector<std::string> seen;
    std::map<std::string, std::string> answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"get_meshcore_status", "{\"type\":\"ok\",\"enabled\":false,\"connected\":false,\"port\":\"\","
                                "\"bluetooth\":\"BlueZ\"}"},
        {"list_serial_ports", "{\"type\":\"ok\",\"serial_ports\":[{\"port_path\":\"/dev/ttyUSB0\",\"port_usage\":"
                              "\"in_use\"},{\"port_path\":\"/dev/ttyACM0\",\"port_usage\":\"\"}]}"},
        {"get_meshcore_ble_devices", std::string("{\"type\":\"ok\",\"scanning\":false,\"age_s\":2,\"devices\":[{"
                                                 "\"address\":\"AA:BB:CC:DD:EE:01\",\"port\":\"") +
                                         kBoard + "\",\"name\":\"Trail\",\"rssi_dbm\":-61,\"paired\":false}]}"},
        {"set_meshcore", "{\"type\":\"ok\",\"port\":\"x\"}"},
    };

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        client_clock_install();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        cs = app->cs;
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = fake.port;
        act_connect(cs);
        pump();
        ASSERT_EQ(cs->link_state, ZC_CONNECTED);
        meshcore_page_reset(cs);
        seen.clear();
    }
    void TearDown() override { client_app_destroy(app); }
    // Frames answering the fake's commands until it stays silent.
    void pump() {
        for (int quiet = 0; quiet < 3;) {
            update_model(app);
            std::string cmd;
            if (!fake.next_command(&cmd, 30)) {
                quiet++;
                continue;
            }
            quiet = 0;
            const std::string name = fake_command_name(cmd);
            seen.push_back(cmd);
            const auto it = answers.find(name);
            fake.answer(cmd, it != answers.end() ? it->second : "{\"type\":\"ok\"}");
        }
    }
    // The page shown for a frame, its requests answered.
    void frame() {
        meshcore_page_frame(cs);
        pump();
    }
    int count(const std::string &name) const {
        int n = 0;
        for (const std::string &c : seen) n += fake_command_name(c) == name;
        return n;
    }
    std::vector<std::string> named(const std::string &name) const {
        std::vector<std::string> out;
        for (const std::string &c : seen)
            if (fake_command_name(c) == name) out.push_back(c);
        return out;
    }
    // On the Bluetooth side with the board chosen.
    void board_chosen(const char *pin) {
        frame();
        ASSERT_TRUE(cs->meshcore->loaded);
        meshcore_page_choose_kind(cs, MC_KIND_BLE);
        frame();
        meshcore_page_choose_port(cs, kBoard);
        meshcore_page_set_pin(cs, pin);
    }
};

TEST_F(MeshcorePage, StatusAskedEveryTwoSecondsWhileShownOnly) {
    for (int i = 0; i <= 20; i++) {  // 10 s in half-second frames
        frame();
        client_clock_step(500);
    }
    EXPECT_EQ(count("get_meshcore_status"), 6);  // at 0, 2, 4, 6, 8 and 10 s
    for (int i = 0; i < 20; i++) {  // the page left: the clock goes on, nothing is drawn
        client_clock_step(500);
        pump();
    }
    EXPECT_EQ(count("get_meshcore_status"), 6);
}

TEST_F(MeshcorePage, BluetoothPinIsSixDigitsOrEmpty) {
    struct Case {
        const char *pin;
        bool ok;
    } cases[] = {{"12345", false}, {"", true}, {"570913", true}, {"5709131", true} /* cut to six */};
    for (const Case &c : cases) {
        meshcore_page_reset(cs);
        board_chosen(c.pin);
        EXPECT_EQ(meshcore_page_can_turn_on(cs), c.ok) << c.pin;
        const int before = count("set_meshcore");
        meshcore_page_use(cs);
        pump();
        EXPECT_EQ(count("set_meshcore") - before, c.ok ? 1 : 0) << c.pin;
    }
}

TEST_F(MeshcorePage, RadiosOwnPortIsNeverTurnedOn) {
    frame();
    meshcore_page_find_port(cs);  // asks the port list at once
    pump();
    ASSERT_EQ(cs->rigs->port_count, 2);
    meshcore_page_choose_port(cs, "/dev/ttyUSB0");
    EXPECT_FALSE(meshcore_page_can_turn_on(cs));
    meshcore_page_tick_on(cs);
    EXPECT_FALSE(settings_meshcore_asking(cs));
    EXPECT_STREQ(meshcore_page_note(cs), "Choose the MeshCore radio's own port first, not the radio's.");
    meshcore_page_use(cs);
    pump();
    EXPECT_EQ(count("set_meshcore"), 0);
    meshcore_page_choose_port(cs, "/dev/ttyACM0");
    EXPECT_TRUE(meshcore_page_can_turn_on(cs));
}

TEST_F(MeshcorePage, ConfirmSendsPortAndPinThenForgetsThePin) {
    board_chosen("570913");
    meshcore_page_tick_on(cs);
    ASSERT_TRUE(settings_meshcore_asking(cs));
    meshcore_page_confirm(cs);
    EXPECT_FALSE(settings_meshcore_asking(cs));
    EXPECT_STREQ(meshcore_page_pin(cs), "");
    pump();
    const std::vector<std::string> sets = named("set_meshcore");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets[0].find(std::string("\"enabled\":true,\"port\":\"") + kBoard + "\",\"pin\":\"570913\""),
              std::string::npos)
        << sets[0];
}

TEST_F(MeshcorePage, UsbToBluetoothDropsThePortAndTheFinder) {
    frame();
    meshcore_page_choose_kind(cs, MC_KIND_USB);
    meshcore_page_choose_port(cs, "/dev/ttyACM0");
    meshcore_page_find_port(cs);
    ASSERT_TRUE(meshcore_page_finder_active(cs));
    meshcore_page_choose_kind(cs, MC_KIND_BLE);
    EXPECT_STREQ(meshcore_page_port(cs), "");
    EXPECT_FALSE(meshcore_page_finder_active(cs));
}

TEST_F(MeshcorePage, LeavingThePageCancelsTheFinderAndForgetsThePin) {
    frame();
    meshcore_page_find_port(cs);
    meshcore_page_set_pin(cs, "570913");
    frame();
    client_clock_step(1000);
    frame();
    ASSERT_TRUE(meshcore_page_finder_active(cs)) << "a second between frames is still the page shown";
    EXPECT_STREQ(meshcore_page_pin(cs), "570913");
    client_clock_step(3000);
    pump();
    frame();
    EXPECT_FALSE(meshcore_page_finder_active(cs));
    EXPECT_STREQ(meshcore_page_pin(cs), "") << "the PIN is wiped when the page is left";
}

TEST_F(MeshcorePage, BoardMissingFromTheLastScanStaysOffered) {
    frame();
    meshcore_page_choose_kind(cs, MC_KIND_BLE);
    frame();
    ASSERT_GE(count("get_meshcore_ble_devices"), 1);
    meshcore_page_choose_port(cs, kOtherBoard);
    char rows[1024];
    EXPECT_EQ(meshcore_page_board_rows(cs, rows, sizeof rows), 2);
    EXPECT_STREQ(rows, "Trail (AA:BB:CC:DD:EE:01, -61 dBm)\n11:22:33:44:55:66 (not seen in the last look)\n");
}

// The page drawn as the operator sees it, the text log open: a five-digit PIN for a BlueZ board
// shows "The PIN is six digits." under a refused "Use this board", and the PIN typed is on screen
// but never in the text log.
class MeshcorePageDrawn : public MeshcorePage {
protected:
    Xvfb x;
    void SetUp() override {
        answers["get_meshcore_status"] =
            "{\"type\":\"ok\",\"enabled\":true,\"connected\":false,\"port\":\"\",\"bluetooth\":\"BlueZ\"}";
        MeshcorePage::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(640, 900, "meshcore page");
        ASSERT_TRUE(IsWindowReady());
        vs_scissor_reset();
    }
    void TearDown() override {
        if (IsWindowReady()) CloseWindow();
        MeshcorePage::TearDown();
    }
    std::string draw() {
        static char drawn[16384];
        BeginDrawing();
        vs_text_capture_begin(drawn, sizeof drawn);
        settings_meshcore_body(cs, 10, 10, 600);
        vs_text_capture_end();
        EndDrawing();
        return drawn;
    }
};

TEST_F(MeshcorePageDrawn, ShortPinRefusedOnScreenAndNeverInTheTextLog) {
    const std::string log = dir.path + "/text.log";
    ASSERT_TRUE(vs_text_log_open(log.c_str()));
    board_chosen("40973");
    frame();
    const std::string text = draw();
    EXPECT_NE(text.find("PIN:"), std::string::npos) << text;
    EXPECT_NE(text.find("40973"), std::string::npos) << "the typed PIN is in its field\n" << text;
    EXPECT_NE(text.find("Use this board"), std::string::npos) << text;
    EXPECT_NE(text.find("The PIN is six digits."), std::string::npos) << text;
    EXPECT_FALSE(meshcore_page_can_turn_on(cs));
    const std::string logged = test_read_file(log);
    EXPECT_NE(logged.find("The PIN is six digits."), std::string::npos) << logged;
    EXPECT_EQ(logged.find("40973"), std::string::npos) << logged;
}

}  // namespace meshcore_page_test
