// The Connect window as the operator meets it: zevra-client in a window under the test's own X
// server, its fields typed with xdotool, against a real zevrad on 127.0.0.1, read back from the
// text log: a wrong password shows the sign-in refusal line, the right one "Status: connected",
// and a port where nobody answers the timed-out line naming that host and port, with no
// lost-connection notice. "Save password" keeps the password sealed in connect.pw (owner-only),
// never in connect.cfg, and the next start signs in with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace connect_road_test {

namespace {

constexpr const char *kPassword = "r1ght-pass";

template <typename F> bool wait_for(F ok, int ms = 30000) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

bool log_has(const std::string &path, const std::string &text) {
    return test_read_file(path).find(text) != std::string::npos;
}

}  // namespace

TEST(ConnectRoad, WrongThenRightPasswordThenAClosedPort) {
    TestTempDir dir("zevra-connectroad");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    // The alert-sound notice would pop up over the Connect button once signed in.
    std::ofstream(dir.path + "/config/zevra/notifications.cfg") << "sound_off.popup=0\n";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--no-connect", "--open", "connect", "--solo", "--text-log", log}, dir.path, o));
    // The fields down the window: Host, Port, Password, Name, Position.
    const uint32_t field = vst_classic.field;
    XwdShot shot;
    std::vector<int> fields;
    ASSERT_TRUE(wait_for([&] {
        if (!log_has(log, "Status: disconnected") || !xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) ||
            shot.w != 1280)
            return false;
        // Runs of the field colour at least 20 pixels tall, just inside the fields' left edge
        // (before any text), their middles.
        fields.clear();
        int run = 0;
        for (int py = 30; py < shot.h; py++) {
            if (shot.at(104, py) == field) {
                run++;
                continue;
            }
            if (run >= 20) fields.push_back(py - run / 2);
            run = 0;
        }
        return fields.size() >= 5;
    })) << test_read_file(log) << client.errors() << fields.size();
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    // A press and a release a step apart, as a hand gives them.
    auto click = [&](int px, int py) {
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)}));
        ASSERT_TRUE(xdo({"mousedown", "1"}));
        ASSERT_TRUE(xdo({"mouseup", "1"}));
    };
    auto retype = [&](int py, const std::string &text) {
        click(140, py);
        // The old text removed from its end.
        std::vector<std::string> keys = {"windowfocus", "--sync", "%1", "key", "--delay", "150", "End"};
        for (int i = 0; i < 12; i++) keys.push_back("BackSpace");
        ASSERT_TRUE(xdo(keys));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", text}));
    };
    // The main button sits at the bottom right.
    auto press_main = [&] { click(1200, 728); };

    retype(fields[0], "127.0.0.1");
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Start local daemon"); })) << test_read_file(log);
    retype(fields[1], std::to_string(port));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n" + std::to_string(port) + "\n"); })) << test_read_file(log);
    retype(fields[2], "wrong-pass");
    press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Status: sign-in refused"); }))
        << test_read_file(log) << daemon.output();
    EXPECT_FALSE(log_has(log, "Status: connected"));

    retype(fields[2], kPassword);
    press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Status: connected"); })) << test_read_file(log);
    EXPECT_TRUE(log_has(log, "Disconnect"));

    // Disconnect, then a port where no daemon answers.
    press_main();
    const uint16_t closed = test_free_udp_port();
    retype(fields[1], std::to_string(closed));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n" + std::to_string(closed) + "\n"); })) << test_read_file(log);
    press_main();
    const std::string timed_out =
        "Status: timed-out (no daemon answering at 127.0.0.1:" + std::to_string(closed) + ")";
    ASSERT_TRUE(wait_for([&] { return log_has(log, timed_out); }, 60000)) << test_read_file(log);
    EXPECT_FALSE(log_has(log, "Lost the connection to the station")) << test_read_file(log);
    EXPECT_EQ(test_read_file(log).find(kPassword), std::string::npos) << "no password in the text log";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

TEST(ConnectRoad, SavePasswordSealsItAwayFromConnectCfg) {
    TestTempDir dir("zevra-connectsave");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    // The alert-sound notice would pop up over the Connect button once signed in.
    std::ofstream(dir.path + "/config/zevra/notifications.cfg") << "sound_off.popup=0\n";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--no-connect", "--open", "connect", "--solo", "--text-log", log}, dir.path, o));
    // The fields down the window: Host, Port, Password, Name, Position.
    const uint32_t field = vst_classic.field;
    XwdShot shot;
    std::vector<int> fields;
    ASSERT_TRUE(wait_for([&] {
        if (!log_has(log, "Status: disconnected") || !xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) ||
            shot.w != 1280)
            return false;
        // Runs of the field colour at least 20 pixels tall, just inside the fields' left edge
        // (before any text), their middles.
        fields.clear();
        int run = 0;
        for (int py = 30; py < shot.h; py++) {
            if (shot.at(104, py) == field) {
                run++;
                continue;
            }
            if (run >= 20) fields.push_back(py - run / 2);
            run = 0;
        }
        return fields.size() >= 5;
    })) << test_read_file(log) << client.errors() << fields.size();
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    // A press and a release a step apart, as a hand gives them.
    auto click = [&](int px, int py) {
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)}));
        ASSERT_TRUE(xdo({"mousedown", "1"}));
        ASSERT_TRUE(xdo({"mouseup", "1"}));
    };
    auto retype = [&](int py, const std::string &text) {
        click(140, py);
        // The old text removed from its end.
        std::vector<std::string> keys = {"windowfocus", "--sync", "%1", "key", "--delay", "150", "End"};
        for (int i = 0; i < 12; i++) keys.push_back("BackSpace");
        ASSERT_TRUE(xdo(keys));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", text}));
    };
    // The main button sits at the bottom right.
    auto press_main = [&] { click(1200, 728); };

    retype(fields[0], "127.0.0.1");
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Start local daemon"); })) << test_read_file(log);
    retype(fields[1], std::to_string(port));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n" + std::to_string(port) + "\n"); })) << test_read_file(log);
    retype(fields[2], kPassword);
    // "Save password", right of "Remember host/port" under the fields: clicked until its box
    // shows a tick (the box's middle no longer the field colour), and "Remember host/port" with it.
    const int box_y = fields[4] + 35;
    auto ticked = [&](int px) {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280) return false;
        int ink = 0;
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++) ink += shot.at(px + dx, box_y + dy) != field;
        return ink > 3;
    };
    ASSERT_FALSE(ticked(221));
    click(221, box_y);
    ASSERT_TRUE(wait_for([&] { return ticked(221); }, 10000)) << test_read_file(log);
    EXPECT_TRUE(ticked(22)) << "Remember host/port ticked with it";
    press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Status: connected"); })) << test_read_file(log);
    const std::string cfg = dir.path + "/config/zevra/connect.cfg", pw = dir.path + "/config/zevra/connect.pw";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(cfg) && std::filesystem::exists(pw); }))
        << test_read_file(log) << client.errors();
    const std::string cfg_text = test_read_file(cfg);
    EXPECT_NE(cfg_text.find(std::to_string(port)), std::string::npos) << cfg_text;
    EXPECT_EQ(("\n" + cfg_text).find("\npassword="), std::string::npos) << cfg_text;
    EXPECT_NE(cfg_text.find("remember_password=1"), std::string::npos) << cfg_text;
    EXPECT_EQ(cfg_text.find(kPassword), std::string::npos) << cfg_text;
    EXPECT_EQ(test_read_file(pw).find(kPassword), std::string::npos) << "sealed, not in the clear";
    const auto perms = std::filesystem::status(pw).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();

    // The next start, with no password given, signs in with the one opened from connect.pw.
    const std::string log2 = dir.path + "/text2.log";
    TestChild again;
    ASSERT_TRUE(again.start(ZEVRA_BIN_DIR "/zevra-client", {"--open", "connect", "--solo", "--text-log", log2},
                            dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log2, "Status: connected"); })) << test_read_file(log2) << again.errors();
    EXPECT_EQ(test_read_file(log2).find(kPassword), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait_exit(test_wait_ms(30000)), 0) << again.errors();
}

}  // namespace connect_road_test
