// The distress call from one operator's window to another's banner, on the simulated air: two real
// stations on the air hub with the sample clock, and a zevra-client on each under its own X
// server. A's operator fills the Emergency window's form (a grid typed as the position, an
// identity and a detail) and presses SEND DISTRESS; A shows its call beaconing, and B's desktop
// flashes the banner for the call heard, whose box on the Heard tab carries the details.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace emergency_window_road_test {

namespace {

using client_road::wait_for;

// One operator: an X server, the client on it, its text log.
struct Desk {
    TestTempDir dir;
    Xvfb x;
    TestChild client;
    std::string log;
    explicit Desk(const char *name) : dir(name) {}

    bool start(uint16_t port, const std::string &nav) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
                 "HOME=" + dir.path};
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", STATION_PAIR_PASSWORD,
                             "--open", "emergency", "--solo", "--nav", nav, "--text-log", log},
                            dir.path, o);
    }
    bool has(const std::string &text) const { return test_read_file(log).find(text) != std::string::npos; }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

constexpr uint32_t kRed = 0xC01010, kDarkRed = 0x780000;

}  // namespace

TEST(EmergencyWindowRoad, ADistressCallSentFromOneWindowFlashesTheOtherDesktopsBanner) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    Desk a("zevra-emergroad-a"), b("zevra-emergroad-b");
    ASSERT_TRUE(a.start(run.ports[0], "emergency:declare"));
    ASSERT_TRUE(b.start(run.ports[1], "emergency:heard"));
    // Signed in: the taskbar names each station.
    ASSERT_TRUE(wait_for([&] { return a.has("SEND DISTRESS") && a.has("N0AAA"); }, 60000))
        << test_read_file(a.log) << a.client.errors();
    ASSERT_TRUE(wait_for([&] { return b.has("No emergencies heard.") && b.has("N0BBB"); }, 60000))
        << test_read_file(b.log);

    // Who and what, typed; then the position as a grid, "Enter manually" chosen in the Position
    // drop-down (the rows under it move down).
    ASSERT_TRUE(a.click(680, 341));
    ASSERT_TRUE(a.type("N0AAA"));
    ASSERT_TRUE(a.click(600, 500));
    // The leading blank takes the place of a key that might reach the identity field in the
    // frame of the click.
    ASSERT_TRUE(a.type(" boat sinking"));
    ASSERT_TRUE(wait_for([&] { return a.has("BOAT SINKING") && a.has("Describe where you are"); }, 20000))
        << test_read_file(a.log);
    ASSERT_TRUE(a.click(275, 179));
    ASSERT_TRUE(wait_for([&] { return a.has("Enter manually"); }, 20000)) << test_read_file(a.log);
    ASSERT_TRUE(a.click(177, 232));
    ASSERT_TRUE(wait_for([&] { return a.has("Pick on map") && a.has("Accuracy:"); }, 20000)) << test_read_file(a.log);
    ASSERT_TRUE(a.click(110, 207));
    ASSERT_TRUE(a.type("FN20"));
    ASSERT_TRUE(wait_for([&] { return a.has("FN20") && a.has("SEND DISTRESS\n") && a.has("Ready to send."); }, 20000)) << test_read_file(a.log);

    ASSERT_TRUE(a.click(400, 728));
    ASSERT_TRUE(wait_for([&] { return a.has("BEACONING - repeating until cleared, stopped or acknowledged"); }, 30000))
        << test_read_file(a.log);

    // B hears it: the banner names the caller and flashes, red then dark red at its left edge.
    ASSERT_TRUE(wait_for([&] { return b.has("Emergency heard from N0AAA") && b.has("Heard (1!)"); }, 120000))
        << test_read_file(b.log) << station_pair_output(run);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return b.shot(&shot) && shot.at(1, 10) == kRed; }, 20000)) << std::hex << shot.at(1, 10);
    ASSERT_TRUE(wait_for([&] { return b.shot(&shot) && shot.at(1, 10) == kDarkRed; }, 20000))
        << std::hex << shot.at(1, 10);
    // The box: the caller's words, a position, and the 5 px red stripe of a call that needs attention.
    EXPECT_TRUE(b.has("BOAT SINKING\""));
    EXPECT_TRUE(b.has("Position: FN20"));
    int stripe = -1;
    for (int y = 40; y < shot.h - 30 && stripe < 0; y++)
        for (int x = 2; x < 40 && stripe < 0; x++) {
            if (shot.at(x - 1, y) == kRed || shot.at(x + 5, y) == kRed) continue;
            bool block = true;
            for (int dy = 0; dy < 20 && block; dy++)
                for (int dx = 0; dx < 5 && block; dx++) block = shot.at(x + dx, y + dy) == kRed;
            if (block) stripe = y;
        }
    EXPECT_GT(stripe, 0) << "no stripe on the box";
    a.stop();
    b.stop();
}

}  // namespace emergency_window_road_test
