// The Connect window as the operator meets it: zevra-client in a window under the test's own X
// server, its fields typed with xdotool, against a real zevrad on 127.0.0.1, read back from the
// text log: a wrong password shows the sign-in refusal line and is not tried again, the right one
// "Status: connected", and a port where nobody answers the timed-out line naming that host and
// port, with no lost-connection notice and no second try. "Start local daemon" starts a zevrad on
// the port and signs in to it, and where a zevrad already answers only signs in. "Save password"
// keeps the password sealed in connect.pw (owner-only), never in connect.cfg, and the next start
// signs in with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/support/zevrad_child.h"
#include "tests/client/client_road.h"

namespace connect_road_test {

namespace {

constexpr const char *kPassword = "r1ght-pass";

using client_road::wait_for;

using client_road::log_has;

// The sign-in attempts the relay carried to the daemon: auth commands told apart by their
// request number (a datagram the link sent again is the same attempt).
int auths_through(UdpRelay &relay) {
    std::set<std::string> ids;
    for (const RelayDatagram &d : relay.snapshot()) {
        if (!d.to_daemon || d.body.find("\"command\":\"auth\"") == std::string::npos) continue;
        const size_t at = d.body.find("\"req_id\":");
        ids.insert(at == std::string::npos ? d.body : d.body.substr(at, d.body.find_first_of(",}", at) - at));
    }
    return int(ids.size());
}

// The tray clock's seconds ("00:39:20 Z") the client has drawn so far.
std::set<std::string> clock_texts(const std::string &log) {
    std::set<std::string> out;
    for (size_t a = 0, b; (b = test_read_file(log).find('\n', a)) != std::string::npos; a = b + 1) {
        const std::string line = test_read_file(log).substr(a, b - a);
        if (line.size() == 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, " Z") == 0) out.insert(line);
    }
    return out;
}


// The processes whose parent is pid and whose program is name.
std::vector<pid_t> children_named(pid_t pid, const std::string &name) {
    std::vector<pid_t> out;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string digits = e.path().filename().string();
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test_read_file(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == pid && comm == name && state != 'Z') out.push_back(pid_t(std::stoi(e.path().filename().string())));
    }
    return out;
}

// The real client with only the Connect window, started offline, its fields found on screen and
// typed into with xdotool.
struct ConnectScreen {
    TestTempDir dir{"zevra-connectroad"};
    Xvfb x;
    std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    XwdShot shot;
    std::vector<int> fields;  // middles of Host, Port, Password, Name, Position

    void start(const std::vector<std::string> &env_extra = {}) {
        ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        // The alert-sound notice would pop up over the Connect button once signed in.
        std::ofstream(dir.path + "/config/zevra/notifications.cfg") << "sound_off.popup=0\n";
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.env.insert(o.env.end(), env_extra.begin(), env_extra.end());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                                 {"--no-connect", "--open", "connect", "--solo", "--text-log", log}, dir.path, o));
        const uint32_t field = vst_classic.field;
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
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    // A press and a release a step apart, as a hand gives them.
    void click(int px, int py) {
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)}));
        ASSERT_TRUE(xdo({"mousedown", "1"}));
        ASSERT_TRUE(xdo({"mouseup", "1"}));
    }
    void retype(int py, const std::string &text) {
        click(140, py);
        // The old text removed from its end.
        std::vector<std::string> keys = {"windowfocus", "--sync", "%1", "key", "--delay", "150", "End"};
        for (int i = 0; i < 12; i++) keys.push_back("BackSpace");
        ASSERT_TRUE(xdo(keys));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", text}));
    }
    // Host, port and password typed, each seen drawn.
    void target(const std::string &host, uint16_t port, const std::string &password) {
        retype(fields[0], host);
        ASSERT_TRUE(wait_for([&] { return log_has(log, "\n" + host + "\n"); })) << test_read_file(log);
        retype(fields[1], std::to_string(port));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "\n" + std::to_string(port) + "\n"); })) << test_read_file(log);
        retype(fields[2], password);
    }
    // The main button sits at the bottom right, "Start local daemon" left of it.
    void press_main() { click(1200, 728); }
    void press_start_local() { click(1063, 728); }
    // Pixels of the good tone on screen: the status line and the link light once connected.
    int ok_ink() {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280) return -1;
        int n = 0;
        for (int py = 0; py < shot.h; py++)
            for (int px = 0; px < shot.w; px++) n += shot.at(px, py) == vst_classic.tone_ok;
        return n;
    }
    // Moves the pointer about (an idle client draws no frames) until the client has drawn its
    // clock at three more seconds: more than two seconds of its frames went by.
    bool seconds_pass() {
        const size_t seen = clock_texts(log).size();
        int k = 0;
        return wait_for([&] {
            k++;
            xdo({"mousemove", "--window", "%1", std::to_string(600 + k % 2), "400"});
            return clock_texts(log).size() >= seen + 3;
        });
    }
    void stop() {
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
};

// "Start local daemon" pressed on a fresh screen, the client signed in to the daemon it started:
// that daemon's process ids (one), or none with a failure recorded.
std::vector<pid_t> start_local_signed_in(ConnectScreen &c, uint16_t port) {
    // The started daemon takes the client's environment: its data folder and its first password.
    c.start({"ZEVRA_DEFAULT_PASSWORD=" + std::string(kPassword)});
    if (::testing::Test::HasFatalFailure()) return {};
    c.target("127.0.0.1", port, kPassword);
    c.press_start_local();
    const bool connected = wait_for([&] { return log_has(c.log, "Status: connected"); }, 60000);
    EXPECT_TRUE(connected) << test_read_file(c.log) << c.client.errors();
    if (!connected) return {};
    const std::vector<pid_t> started = children_named(c.client.pid, "zevrad");
    EXPECT_EQ(started.size(), 1u);
    return started;
}

}  // namespace

TEST(ConnectRoad, WrongThenRightPasswordThenAClosedPort) {
    const uint16_t port = test_free_udp_port();
    ConnectScreen c;
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", c.dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    // The client reaches the daemon through a relay that counts its sign-ins.
    UdpRelay relay(port);
    c.start();
    if (HasFatalFailure()) return;
    c.target("127.0.0.1", relay.port, "wrong-pass");
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Start local daemon"); })) << test_read_file(c.log);
    c.press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Status: sign-in refused"); }))
        << test_read_file(c.log) << daemon.output();
    EXPECT_FALSE(log_has(c.log, "Status: connected"));
    // A refused password is not tried again by itself.
    ASSERT_TRUE(c.seconds_pass()) << test_read_file(c.log);
    EXPECT_EQ(auths_through(relay), 1);

    c.retype(c.fields[2], kPassword);
    c.press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Status: connected"); })) << test_read_file(c.log);
    EXPECT_TRUE(log_has(c.log, "Disconnect"));
    EXPECT_EQ(auths_through(relay), 2);

    // Disconnect, then a port where no daemon answers (a relay to a closed port).
    c.press_main();
    UdpRelay closed(test_free_udp_port());
    c.retype(c.fields[1], std::to_string(closed.port));
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "\n" + std::to_string(closed.port) + "\n"); }))
        << test_read_file(c.log);
    c.press_main();
    const std::string timed_out =
        "Status: timed-out (no daemon answering at 127.0.0.1:" + std::to_string(closed.port) + ")";
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, timed_out); }, 60000)) << test_read_file(c.log);
    const int tries = auths_through(closed);
    EXPECT_GE(tries, 1);
    ASSERT_TRUE(c.seconds_pass()) << test_read_file(c.log);
    EXPECT_EQ(auths_through(closed), tries) << "no second try by itself";
    EXPECT_FALSE(log_has(c.log, "Lost the connection to the station")) << test_read_file(c.log);
    EXPECT_EQ(test_read_file(c.log).find(kPassword), std::string::npos) << "no password in the text log";
    c.stop();
}

// "Start local daemon" starts a zevrad of the client's own on the port and signs in to it; after a
// Disconnect it signs in to that one again rather than starting a second.
TEST(ConnectRoad, StartLocalDaemonStartsAZevradAndSignsIn) {
    const uint16_t port = test_free_udp_port();
    ConnectScreen c;
    const std::vector<pid_t> started = start_local_signed_in(c, port);
    ASSERT_EQ(started.size(), 1u);
    {
        ControlClient probe(port);
        EXPECT_FALSE(control_wait_for_help(probe).empty()) << "the started daemon holds the port";
    }
    ASSERT_TRUE(wait_for([&] { return c.ok_ink() > 0; }));
    c.press_main();
    ASSERT_TRUE(wait_for([&] { return c.ok_ink() == 0; })) << "disconnected";
    c.press_start_local();
    ASSERT_TRUE(wait_for([&] { return c.ok_ink() > 0; })) << test_read_file(c.log) << c.client.errors();
    EXPECT_EQ(children_named(c.client.pid, "zevrad"), started);
    // The test ends the started daemon (closing, the client would ask whether to stop it); the
    // client, closed then, collects it.
    for (pid_t p : started) {
        kill(p, SIGTERM);
        EXPECT_TRUE(wait_for([&] {
            const std::string st = test_read_file("/proc/" + std::to_string(p) + "/stat");
            return st.find(") Z ") != std::string::npos;
        }));
    }
    c.stop();
    for (pid_t p : started)
        EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(p)); }));
}

// A client that started the local daemon ends on SIGTERM, as the session's end or a service
// manager asks, without waiting for an answer nobody can give, and stops the daemon with it (the
// quit question's first choice): no station is left running behind a closed client.
TEST(ConnectRoad, ASignalEndsAClientThatStartedTheDaemonAndTheDaemonWithIt) {
    const uint16_t port = test_free_udp_port();
    ConnectScreen c;
    const std::vector<pid_t> started = start_local_signed_in(c, port);
    ASSERT_EQ(started.size(), 1u);
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors() << test_read_file(c.log);
    EXPECT_FALSE(log_has(c.log, "Stop it too, or leave it running")) << "asked with nobody to answer";
    for (pid_t p : started) {
        const bool gone = wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(p)); });
        EXPECT_TRUE(gone) << "the daemon the client started still runs";
        if (!gone) kill(p, SIGKILL);
    }
}

// With a zevrad already answering on the port, "Start local daemon" only signs in.
TEST(ConnectRoad, StartLocalDaemonWithOneAnsweringOnlyConnects) {
    const uint16_t port = test_free_udp_port();
    ConnectScreen c;
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", c.dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    c.start();
    if (HasFatalFailure()) return;
    c.target("LocalHost", port, kPassword);
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Start local daemon"); })) << test_read_file(c.log);
    c.retype(c.fields[0], "127.0.0.1");
    c.press_start_local();
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Status: connected"); })) << test_read_file(c.log);
    EXPECT_TRUE(children_named(c.client.pid, "zevrad").empty());
    c.stop();
}

TEST(ConnectRoad, SavePasswordSealsItAwayFromConnectCfg) {
    const uint16_t port = test_free_udp_port();
    ConnectScreen c;
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", c.dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    c.start();
    if (HasFatalFailure()) return;
    c.target("127.0.0.1", port, kPassword);
    // "Save password", right of "Remember host/port" under the fields: clicked until its box
    // shows a tick (the box's middle no longer the field colour), and "Remember host/port" with it.
    const int box_y = c.fields[4] + 35;
    auto ticked = [&](int px) {
        if (!xwd_window_shot(c.x.name(), "Zevra Client", c.dir.path, &c.shot) || c.shot.w != 1280) return false;
        int ink = 0;
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++) ink += c.shot.at(px + dx, box_y + dy) != vst_classic.field;
        return ink > 3;
    };
    ASSERT_FALSE(ticked(221));
    c.click(221, box_y);
    ASSERT_TRUE(wait_for([&] { return ticked(221); }, 10000)) << test_read_file(c.log);
    EXPECT_TRUE(ticked(22)) << "Remember host/port ticked with it";
    c.press_main();
    ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Status: connected"); })) << test_read_file(c.log);
    const std::string cfg = c.dir.path + "/config/zevra/connect.cfg", pw = c.dir.path + "/config/zevra/connect.pw";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(cfg) && std::filesystem::exists(pw); }))
        << test_read_file(c.log) << c.client.errors();
    const std::string cfg_text = test_read_file(cfg);
    EXPECT_NE(cfg_text.find(std::to_string(port)), std::string::npos) << cfg_text;
    EXPECT_EQ(("\n" + cfg_text).find("\npassword="), std::string::npos) << cfg_text;
    EXPECT_NE(cfg_text.find("remember_password=1"), std::string::npos) << cfg_text;
    EXPECT_EQ(cfg_text.find(kPassword), std::string::npos) << cfg_text;
    EXPECT_EQ(test_read_file(pw).find(kPassword), std::string::npos) << "sealed, not in the clear";
    const auto perms = std::filesystem::status(pw).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    c.stop();

    // The next start, with no password given, signs in with the one opened from connect.pw.
    const std::string log2 = c.dir.path + "/text2.log";
    TestChild again;
    ASSERT_TRUE(again.start(ZEVRA_BIN_DIR "/zevra-client", {"--open", "connect", "--solo", "--text-log", log2},
                            c.dir.path, c.o));
    ASSERT_TRUE(wait_for([&] { return log_has(log2, "Status: connected"); })) << test_read_file(log2) << again.errors();
    EXPECT_EQ(test_read_file(log2).find(kPassword), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait_exit(test_wait_ms(30000)), 0) << again.errors();
}

}  // namespace connect_road_test
