// A Virtual Net opened from one operator's window and seen from another's, on the simulated air:
// two real stations on the air hub with the sample clock and a zevra-client on each under its own
// X server. A's operator types the net's name and presses Open; B's window then names the net and
// its net control, and B's Join is answered by the station.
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

namespace nets_road_test {

namespace {

using client_road::wait_for;

// One operator: an X server, the client on it, its text log.
struct Desk {
    TestTempDir dir;
    Xvfb x;
    TestChild client;
    std::string log;
    explicit Desk(const char *name) : dir(name) {}

    bool start(uint16_t port, const char *open) {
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
                             "--open", open, "--solo", "--text-log", log},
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
    // Waits for the window with no net, opens OPS from it and waits until this station is its
    // net control.
    bool open_ops(const std::string &own) {
        return wait_for([&] { return has("No Virtual Net on frequency.") && has(own); }, 60000) &&
               click(135, 85) && type("ops") && wait_for([&] { return has("\nOPS\n"); }, 20000) &&
               click(216, 85) && wait_for([&] { return has("You are net control"); }, 180000);
    }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(NetsWindowRoad, ANetOpenedByOneOperatorIsSeenAndJoinedByTheOther) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    Desk a("zevra-netsroad-a"), b("zevra-netsroad-b");
    ASSERT_TRUE(a.start(run.ports[0], "nets"));
    ASSERT_TRUE(b.start(run.ports[1], "nets"));
    ASSERT_TRUE(wait_for([&] { return b.has("No Virtual Net on frequency.") && b.has("N0BBB"); }, 60000))
        << test_read_file(b.log);
    ASSERT_TRUE(a.open_ops("N0AAA")) << test_read_file(a.log) << a.client.errors()
                                     << station_pair_output(run);

    // B hears the net and names its net control.
    ASSERT_TRUE(wait_for([&] { return b.has("Virtual Net OPS (") && b.has(" \xe2\x80\x94 net control N0AAA"); }, 240000))
        << test_read_file(b.log) << station_pair_output(run);
    // Join asks to be listed: the station takes it and the window offers to withdraw.
    ASSERT_TRUE(b.click(525, 113));
    ASSERT_TRUE(wait_for([&] { return b.has("Withdraw join") || b.has("Leave net"); }, 60000)) << test_read_file(b.log);
    a.stop();
    b.stop();
}

// Net control's operator sends a bulletin and, while it still goes round the net, another: the
// station refuses the second after taking it, and the Nets window says so under its controls (a
// toast alone fades while the operator looks elsewhere). The refused text is back in the field,
// so the operator can send it later without typing it again; the one the station took is not.
TEST(NetsWindowRoad, ABulletinRefusedWhileTheLastGoesRoundIsShownInTheWindow) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb))
        << run.hub.output() << station_pair_output(run);
    sa.subscribe("notifications");
    Desk a("zevra-netsbusy-a");
    ASSERT_TRUE(a.start(run.ports[0], "nets"));
    ASSERT_TRUE(a.open_ops("N0AAA")) << test_read_file(a.log) << a.client.errors()
                                     << station_pair_output(run);
    // The air stands once the first bulletin is handed to the transmitter: it is still going round
    // when the second is sent, however fast the sample clock would run it.
    const size_t held_from = run.hub.output().size();
    ASSERT_TRUE(run.hold_on({"1:net_bulletin_submitted"})) << run.hub.output();
    ASSERT_TRUE(a.click(600, 149));
    ASSERT_TRUE(a.type("water at the school"));
    ASSERT_TRUE(a.click(1200, 149));
    ASSERT_TRUE(run.wait_held(held_from, test_wait_ms(60000)))
        << run.hub.output() << station_pair_output(run);
    ASSERT_TRUE(a.click(600, 149));
    ASSERT_TRUE(a.type("road closed at the bridge"));
    ASSERT_TRUE(a.click(1200, 149));
    EXPECT_TRUE(
        sa.wait_event({"net_bulletin_busy", "your last bulletin is still going round"}, test_wait_ms(30000)))
        << station_pair_output(run);
    EXPECT_TRUE(wait_for(
        [&] {
            return a.has("Refused by the station: Net OPS: your last bulletin is still going round the net");
        },
        30000))
        << test_read_file(a.log);
    // Typing on at the field's end reads back what it holds: the refused text, the first one not.
    // The red line stands above the field now, which is a line lower.
    ASSERT_TRUE(a.click(600, 179));
    ASSERT_TRUE(a.xdo({"windowfocus", "--sync", "%1", "key", "End", "type", "--delay", "40", " now"}));
    EXPECT_TRUE(wait_for([&] { return a.has("road closed at the bridge now"); }, 30000)) << test_read_file(a.log);
    EXPECT_FALSE(a.has("water at the schoolroad")) << test_read_file(a.log);
    EXPECT_FALSE(a.has("water at the school now")) << test_read_file(a.log);
    EXPECT_TRUE(run.go()) << run.hub.output();
    a.stop();
}

}  // namespace nets_road_test
