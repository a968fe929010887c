// The position beacon and GPS source commands in a real zevrad over UDP: the beacon interval is
// clamped, stored and published in the roll-up; set_gps starts the GPS thread on a scripted gpsd
// whose fixes move the station's grid (published on "config"), refuses a bad port without
// touching the running thread, stops it, and the stored source starts it again after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/maidenhead.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"
#include "tests/support/scripted_gpsd.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace {

using CmdPosition = CommandStation;

TEST_F(CmdPosition, TheBeaconIntervalIsClampedStoredAndPublished) {
    start();
    auto watcher = session();
    watcher->subscribe("config");
    run_cases(op, {
                      {"\"command\":\"set_aprs_beacon\",\"interval_s\":10",
                       {"{\"type\":\"aprs_beacon_set\",\"interval_s\":30}"}},
                      {"\"command\":\"set_aprs_beacon\",\"interval_s\":0", {"{\"type\":\"aprs_beacon_set\",\"interval_s\":0}"}},
                      {"\"command\":\"set_aprs_beacon\",\"interval_s\":-1",
                       {"{\"type\":\"error\",\"error\":\"set_aprs_beacon: 'interval_s' required (seconds; 0 disables)\"}"}},
                      {"\"command\":\"set_aprs_beacon\"", {"\"code\":\"missing_required\""}},
                      {"\"command\":\"set_aprs_beacon\",\"interval_s\":100000",
                       {"{\"type\":\"aprs_beacon_set\",\"interval_s\":86400}"}},
                  });
    EXPECT_TRUE(wait_output("cmd_set_aprs_beacon interval_s=30")) << z.output();
    EXPECT_TRUE(watcher->wait_event({"\"stream\":\"config\"", "\"aprs_beacon_interval_s\":86400"}, test_wait_ms(20000)))
        << watcher->all_seen();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("aprs_beacon_s"), "86400");
    start();
    EXPECT_TRUE(wait_output("Loaded persisted aprs_beacon_s: 86400 s")) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"aprs_beacon_interval_s\":86400,"));
}

TEST_F(CmdPosition, GpsFixesMoveTheGridUntilGpsIsTurnedOff) {
    const TestEnv env{"ZEVRA_GPS_FIX_EVERY_MS", "200"};  // the same fix again is applied after 200 ms
    ScriptedGpsd gpsd;
    ASSERT_TRUE(gpsd.listen_any());
    start();
    auto watcher = session();
    watcher->subscribe("config");
    const std::string port_text = std::to_string(gpsd.port);
    EXPECT_EQ(cmd("\"command\":\"set_gps\",\"enabled\":true,\"port\":" + port_text),
              "{\"type\":\"gps_set\",\"enabled\":true,\"host\":\"127.0.0.1\",\"port\":" + port_text + "}");
    EXPECT_TRUE(wait_output("cmd_set_gps enabled=true host=127.0.0.1 port=" + port_text)) << z.output();
    EXPECT_TRUE(watcher->wait_event({"\"gps_enabled\":true,\"gps_host\":\"127.0.0.1\",\"gps_port\":" + port_text},
                                    test_wait_ms(20000)));
    ASSERT_TRUE(gpsd.accept_watch(test_wait_ms(30000))) << z.output();

    // Fixes in another square: after three applied fixes the grid follows.
    char grid[9];
    ASSERT_EQ(latlon_to_grid(45.5, -122.25, 6, grid), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    bool moved = false;
    while (!moved && std::chrono::steady_clock::now() < end) {
        gpsd.send_line(scripted_tpv(45.5, -122.25));
        moved = watcher->wait_event({"\"stream\":\"config\"", std::string("\"grid\":\"") + grid + "\""}, 300);
    }
    EXPECT_TRUE(moved) << watcher->all_seen() << z.output();
    EXPECT_TRUE(wait_output(std::string("config_grid_set grid=") + grid + " source=gps")) << z.output();

    // A bad port is refused before the running thread is touched.
    EXPECT_EQ(cmd("\"command\":\"set_gps\",\"enabled\":true,\"port\":0"),
              "{\"type\":\"error\",\"error\":\"set_gps: 'port' must be 1..65535\"}");
    EXPECT_EQ(z.output().find("gps_thread_stop"), std::string::npos);
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"gps_enabled\":true,"));
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("gps_source"), "127.0.0.1:" + port_text);
    EXPECT_EQ(stored_setting("grid"), grid);

    // The stored source starts the thread again; turning GPS off stops it and empties the source.
    start();
    EXPECT_TRUE(wait_output("Loaded persisted gps_source: 127.0.0.1:" + port_text)) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"set_gps\",\"enabled\":false"), "\"type\":\"gps_set\",\"enabled\":false"));
    EXPECT_TRUE(wait_output("gps_thread_stop")) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"gps_enabled\":false,\"gps_host\":\"127.0.0.1\",\"gps_port\":2947"));
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("gps_source"), "");
}

// A grid given with --grid at start is the operator's for that run: GPS fixes in another square
// store the position but leave the grid, and the README says so where it tells what GPS does.
TEST_F(CmdPosition, AGridGivenAtStartIsNotMovedByGps) {
    ScriptedGpsd gpsd;
    ASSERT_TRUE(gpsd.listen_any());
    start(nullptr, {"--grid", "JN97"});
    auto watcher = session();
    watcher->subscribe("stations");
    const std::string port_text = std::to_string(gpsd.port);
    ASSERT_TRUE(
        has(cmd("\"command\":\"set_gps\",\"enabled\":true,\"port\":" + port_text), "\"type\":\"gps_set\""));
    ASSERT_TRUE(gpsd.accept_watch(test_wait_ms(30000))) << z.output();
    // Four fixes about 1.4 km apart in CN85, each applied and published; the third is where the
    // grid would follow, and the fourth is published after it was decided.
    const char *lats[] = {"45.500000", "45.510000", "45.520000", "45.530000"};
    const char *lons[] = {"-122.250000", "-122.260000", "-122.270000", "-122.280000"};
    for (int i = 0; i < 4; i++) {
        const size_t before = watcher->seen.size();
        ASSERT_TRUE(gpsd.send_line(scripted_tpv(std::stod(lats[i]), std::stod(lons[i]))));
        ASSERT_TRUE(watcher->wait_event_after(
            before,
            {"\"stream\":\"stations\"", "\"callsign\":\"N0AAA\"",
             std::string("\"position\":{\"lat\":") + lats[i] + ",\"lon\":" + lons[i]},
            test_wait_ms(20000)))
            << i << watcher->all_seen() << z.output();
    }
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"grid\":\"JN97\"")) << z.output();
    EXPECT_EQ(z.output().find("source=gps"), std::string::npos) << z.output();
    EXPECT_EQ(z.stop(), 0);

    const std::string readme = test_read_file(std::string(ZEVRA_SOURCE_DIR) + "/README.md");
    const size_t gps = readme.find("- GPS: `set_gps`");
    ASSERT_NE(gps, std::string::npos);
    const std::string item = readme.substr(gps, readme.find("\n- ", gps + 1) - gps);
    EXPECT_NE(item.find("a grid given with `--grid`"), std::string::npos) << item;
}

TEST_F(CmdPosition, BothCommandsAreTheTechnicians) {
    start();
    check_roles({
        {"\"command\":\"set_aprs_beacon\",\"interval_s\":0", 2},
        {"\"command\":\"set_gps\",\"enabled\":false", 2},
    });
}

}  // namespace
