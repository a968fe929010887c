// The main road through the Stations window: two real stations on the simulated air (the hub in
// real time and the sample clock). A sends a chat line to N0BBB; the real client signed in to B,
// opened with "--open stations" under an X server of the test's own, lists N0AAA in the heard
// sheet; a click on the row offers the station's buttons: "Signal plot" opens the signal dialog for
// it and asks the station for a day of readings ("7 days" for a week), "Mail" opens the composer
// addressed to it and "Chat" the chat with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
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
#include "tests/support/udp_relay.h"
#include "tests/client/client_road.h"

namespace stations_road_test {

namespace {

using client_road::wait_for;

using client_road::log_has;

}  // namespace

TEST(StationsRoad, AStationHeardOverTheAirIsListedAndItsButtonsAct) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    // The air in real time: the client carries the station's clock on between its status answers at
    // the pace of its own, and a free air runs the stations' clocks many times faster, so a station
    // heard since the last answer would read as heard in the future.
    AirHubOptions air;
    air.free_pacing = false;
    ASSERT_TRUE(station_pair_start(run, air, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string sent = a.cmd(R"("command":"send","req_id":7,"dst":"N0BBB","message":"hello B")");
    ASSERT_NE(sent.find("queued"), std::string::npos) << sent;

    TestTempDir dir("zevra-stations-road");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    const std::string log = dir.path + "/texts.log";
    // B's client reaches its station through a relay that keeps what it asks.
    UdpRelay relay(run.ports[1]);
    auto asked = [&](const std::string &command, const std::string &part) {
        int n = 0;
        for (const RelayDatagram &d : relay.snapshot())
            n += d.to_daemon && d.body.find("\"command\":\"" + command + "\"") != std::string::npos &&
                 d.body.find(part) != std::string::npos;
        return n;
    };
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(relay.port), "--password",
                              STATION_PAIR_PASSWORD, "--open", "stations", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nN0AAA\n"); }, 120000))
        << test_read_file(log) << client.errors() << station_pair_output(run);
    for (const char *col : {"CALLSIGN", "GRID", "KM", "BRG", "LAST HEARD", "MODE", "VIA", "EM"})
        EXPECT_TRUE(log_has(log, std::string("\n") + col)) << col;
    EXPECT_TRUE(log_has(log, "\nSNR")) << "SNR, sorted, with its arrow";
    // N0AAA was heard moments ago on the station's clock, never in the future; the station itself
    // is no station it heard.
    EXPECT_TRUE(log_has(log, " ago\n") || log_has(log, "\nnow\n")) << test_read_file(log);
    EXPECT_FALSE(log_has(log, "\nin ")) << test_read_file(log);
    // Once the station's own callsign is known (the tray shows it), the sheet holds one row: the
    // first row has ink, the one under it is the sheet's empty background.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nN0BBB\n"); }, 30000)) << test_read_file(log);
    auto row_has_ink = [](const XwdShot &s, int y0) {
        const uint32_t ground = s.at(600, 400);
        for (int y = y0; y < y0 + 16; y++)
            for (int px = 15; px < 100; px++)
                if (s.at(px, y) != ground) return true;
        return false;
    };
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) &&
                                      shot.w >= 640 && shot.h >= 480 && row_has_ink(shot, 175); },
                         30000));
    EXPECT_FALSE(row_has_ink(shot, 199)) << "a second row under N0AAA";

    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto click = [&](int px, int py) {
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)}));
        ASSERT_TRUE(xdo({"mousedown", "1"}));
        ASSERT_TRUE(xdo({"mouseup", "1"}));
    };
    // A click, then its outcome waited for; clicked again only when a whole wait passed without it
    // (a slow client, as under the sanitizers, is never clicked twice for one outcome in flight).
    auto click_until = [&](int px, int py, const std::string &text) {
        for (int k = 0; k < 3 && !log_has(log, text); k++) {
            click(px, py);
            if (wait_for([&] { return log_has(log, text); }, 15000)) break;
        }
        return log_has(log, text);
    };
    // The row of N0AAA alone, by its callsign typed in the CALLSIGN filter (top left of the sheet),
    // then a click on the first row under the headings.
    click(50, 126);
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "80", "N0AAA"}));
    click(40, 182);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nSignal plot\n") && log_has(log, "\nChat\n"); }, 30000))
        << test_read_file(log);
    // The buttons of the selected station along the top (Chat, Mail, Show on map since its
    // position is known, Add friend, Log contact, Signal plot): "Signal plot" opens the dialog.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nShow on map\n"); }, 30000)) << test_read_file(log);
    ASSERT_TRUE(click_until(520, 91, "Signal over time: N0AAA")) << test_read_file(log);
    // It asks the station for a day of readings, and "7 days" for a week.
    EXPECT_TRUE(wait_for([&] { return asked("get_snr_history", "\"range_s\":86400") > 0; }, 30000));
    EXPECT_EQ(asked("get_snr_history", "\"max_points\":1000"), asked("get_snr_history", ""));
    // "7 days", the second tab at the dialog's top left.
    for (int k = 0; k < 3 && !asked("get_snr_history", "\"range_s\":604800"); k++) {
        click(406, 216);
        if (wait_for([&] { return asked("get_snr_history", "\"range_s\":604800") > 0; }, 15000)) break;
    }
    EXPECT_EQ(asked("get_snr_history", "\"range_s\":604800"), 1);
    EXPECT_EQ(asked("get_snr_history", "\"max_points\":1000"), asked("get_snr_history", ""));
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "Escape"}));
    // "Mail" opens the composer addressed to N0AAA (its route line names the station); the Mail
    // window leaves the row of buttons uncovered.
    ASSERT_TRUE(click_until(98, 91, "New mail")) << test_read_file(log) << client.errors();
    EXPECT_TRUE(wait_for([&] { return log_has(log, "\nN0AAA heard "); }, 30000)) << test_read_file(log);
    // "Chat" opens the chat with N0AAA.
    ASSERT_TRUE(click_until(38, 91, "Chat with N0AAA")) << test_read_file(log) << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace stations_road_test
