// A beacon written and sent from one operator's Beacons window, on the simulated air: two real
// stations on the air hub with the sample clock and a zevra-client on A under its own X server.
// A's operator adds a slot, types its text with the callsign mark, and presses its SEND; the
// station keeps the slot as typed after the timed save has read the list again, and B's station
// receives the text with A's callsign in it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace beacons_road_test {

namespace {

using client_road::wait_for;

// The operator of A: an X server, the client on it, its text log.
struct Desk {
    TestTempDir dir{"zevra-beaconsroad"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start(uint16_t port) {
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
                             "--open", "beacons", "--solo", "--text-log", log},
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
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(BeaconsRoad, ABeaconWrittenAndSentFromTheWindowIsReceivedByTheOtherStation) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    sb.subscribe("messages");
    Desk a;
    ASSERT_TRUE(a.start(run.ports[0]));
    ASSERT_TRUE(wait_for([&] { return a.has("0 / 16 slots") && a.has("N0AAA"); }, 60000))
        << test_read_file(a.log) << a.client.errors();

    // A new slot, saved by the client on its own a moment after the press.
    ASSERT_TRUE(a.click(56, 50));
    ASSERT_TRUE(wait_for([&] { return a.has("1 / 16 slots") && a.has("Slot 1"); }, 20000)) << test_read_file(a.log);
    // A's own listener signs in afresh: on the free-paced air its idle session may have ended
    // while the client started.
    ASSERT_TRUE(sa.sign_in(run.ports[0])) << sa.sign_in_reply;
    const std::string first =
        sa.cmd_until("\"command\":\"list_beacons\"", {"\"label\":\"Slot 1\"", "\"dst\":\"0CQCQCQ\""}, 30000);
    ASSERT_NE(first.find("\"label\":\"Slot 1\""), std::string::npos) << first;

    // Its text, typed into the Body field; the preview fills in the callsign.
    ASSERT_TRUE(a.click(300, 661));
    ASSERT_TRUE(a.type("BEACON DE %CALLSIGN% QRV"));
    ASSERT_TRUE(wait_for([&] { return a.has("Preview: BEACON DE N0AAA QRV"); }, 20000))
        << test_read_file(a.log) << a.client.errors();
    // The save goes after the typing; the station's event reads the list again, and the text
    // stays in the field.
    ASSERT_TRUE(sa.sign_in(run.ports[0])) << sa.sign_in_reply;
    const std::string saved = sa.cmd_until("\"command\":\"list_beacons\"", {"BEACON DE %CALLSIGN% QRV"}, 30000);
    ASSERT_NE(saved.find("\"body\":\"BEACON DE %CALLSIGN% QRV\""), std::string::npos) << saved;

    // The row's SEND: B's station receives the text with A's callsign in it. B's listener signs in
    // afresh before it and keeps its session alive while it waits: the free-paced air runs faster
    // than the wall clock while the window is driven.
    ASSERT_TRUE(sb.sign_in(run.ports[1])) << sb.sign_in_reply;
    sb.subscribe("messages");
    ASSERT_TRUE(a.click(1211, 84));
    ASSERT_TRUE(wait_for([&] { return a.has("Sent beacon \"Slot 1\" to 0CQCQCQ"); }, 20000)) << test_read_file(a.log);
    EXPECT_TRUE(a.has("Preview: BEACON DE N0AAA QRV"));
    const std::string text = "BEACON DE N0AAA QRV";
    std::string b64(base64_encoded_size(text.size()), '\0');
    b64.resize(size_t(base64_encode(text.data(), text.size(), b64.data(), b64.size())));
    const std::vector<std::string> received = {"\"stream\":\"messages\"", "\"sender\":\"N0AAA\"",
                                               "\"dst\":\"0CQCQCQ\"", "\"body_b64\":\"" + b64 + "\""};
    ASSERT_TRUE(sb.wait_event_active(received, test_wait_ms(180000))) << sb.all_seen() << station_pair_output(run);
    a.stop();
}

}  // namespace beacons_road_test
