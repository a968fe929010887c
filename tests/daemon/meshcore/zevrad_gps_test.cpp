// The real zevrad taking its position from gpsd: gpsfake (Debian's gpsd test harness) replays an
// NMEA log through a real gpsd on a free port stored as "gps_source"; the station logs the
// connection and the fix, stores its own row with the position and source 1, and tells a
// signed-in client when gpsd goes away. With a scripted gpsd, every applied fix reaches the
// clients following the "stations" stream as the own row with its new position.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_gpsd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
const std::string kLog = std::string(ZEVRA_SOURCE_DIR) + "/tests/daemon/meshcore/data/gps_fix.nmea";

TEST(ZevradGps, GpsfakeFixBecomesTheOwnPosition) {
    if (access("/usr/bin/gpsfake", X_OK) != 0 || access("/usr/sbin/gpsd", X_OK) != 0)
        GTEST_SKIP() << "gpsfake and gpsd are not installed (Debian gpsd, gpsd-clients, python3-gps)";
    const TestEnv env{"ZEVRA_GPS_BACKOFF_MS", "500"};  // gpsd gone, it is tried again after half a second
    TestTempDir dir("zevrad-gps");
    const std::string data = dir.path + "/data";
    mkdir(data.c_str(), 0700);
    const uint16_t gps_port = test_free_tcp_port();
    {
        station_manager *sm = station_manager_create((data + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(station_manager_setting_set(sm, "gps_source", ("127.0.0.1:" + std::to_string(gps_port)).c_str()));
        station_manager_destroy(sm);
    }
    // gpsfake runs gpsd (from /usr/sbin) on the port and replays the log every 0.2 s a sentence.
    TestChild gpsfake;
    TestChildOptions go;
    go.own_group = true;
    const char *path = std::getenv("PATH");
    go.env = {"PATH=/usr/sbin:/sbin:" + std::string(path ? path : "/usr/bin:/bin")};
    ASSERT_TRUE(gpsfake.start("/usr/bin/gpsfake", {"-P", std::to_string(gps_port), "-c", "0.2", kLog}, dir.path, go));
    ASSERT_TRUE(gpsfake.wait_for_output("Processing", test_wait_ms(20000))) << gpsfake.output();

    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(kZevrad, data, port,
                        {"--audio", "null", "--callsign", "N0GPS", "--grid", "JN97", "--password", STATION_PAIR_PASSWORD}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    op.subscribe("notifications");
    ASSERT_TRUE(z.wait_for_output("Loaded persisted gps_source: 127.0.0.1:" + std::to_string(gps_port), test_wait_ms(20000)))
        << z.output();
    ASSERT_TRUE(z.wait_for_output("gps_connected", test_wait_ms(30000))) << z.output() << gpsfake.output();
    ASSERT_TRUE(z.wait_for_output("gps_fix", test_wait_ms(30000))) << z.output() << gpsfake.output();

    const std::string db = data + "/zevra.db";
    const auto stored = [&] {
        return station_db_query(db, "SELECT printf('%.5f %.5f %d %d', lat, lon, pos_source, pos_valid) FROM stations "
                                    "WHERE callsign='N0GPS'");
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
    while (stored() != std::vector<std::string>{"47.50000 19.05000 1 1"} && std::chrono::steady_clock::now() < end)
        op.pump(100);
    EXPECT_EQ(stored(), std::vector<std::string>{"47.50000 19.05000 1 1"}) << z.output();

    // gpsd goes away: the station says so once and keeps running.
    gpsfake.stop_group();
    ASSERT_TRUE(op.wait_event({"\"gps_lost\""}, test_wait_ms(20000))) << op.all_seen() << z.output();
    ASSERT_TRUE(z.wait_for_output("gps_reconnecting", test_wait_ms(20000))) << z.output();
    EXPECT_EQ(z.stop(), 0) << z.output();
    EXPECT_NE(z.output().find("gps_thread_stop"), std::string::npos);
}

// Each fix the station applies is published at once as its own row on the "stations" stream, so a
// map following the stream moves the own station without asking.
TEST(ZevradGps, EachAppliedFixIsPublishedOnTheStationsStream) {
    TestTempDir dir("zevrad-gps-stream");
    const std::string data = dir.path + "/data";
    mkdir(data.c_str(), 0700);
    ScriptedGpsd gpsd;
    ASSERT_TRUE(gpsd.listen_any());
    {
        station_manager *sm = station_manager_create((data + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(station_manager_setting_set(sm, "gps_source", ("127.0.0.1:" + std::to_string(gpsd.port)).c_str()));
        station_manager_destroy(sm);
    }
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(kZevrad, data, port,
                        {"--audio", "null", "--callsign", "N0GPS", "--grid", "JN97", "--password", STATION_PAIR_PASSWORD}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    op.subscribe("stations");
    ASSERT_TRUE(gpsd.accept_watch(test_wait_ms(30000))) << z.output();

    const std::vector<std::string> own = {"\"stream\":\"stations\"", "\"callsign\":\"N0GPS\""};
    ASSERT_TRUE(gpsd.send_line(scripted_tpv(47.5, 19.05)));
    auto at = [&](const char *lat, const char *lon) {
        std::vector<std::string> parts = own;
        parts.push_back(std::string("\"position\":{\"lat\":") + lat + ",\"lon\":" + lon);
        return parts;
    };
    EXPECT_TRUE(op.wait_event(at("47.500000", "19.050000"), test_wait_ms(20000))) << op.all_seen() << z.output();
    // The station moves about 1.3 km: the next fix is applied (not throttled) and published too.
    const size_t before = op.seen.size();
    ASSERT_TRUE(gpsd.send_line(scripted_tpv(47.51, 19.06)));
    EXPECT_TRUE(op.wait_event_after(before, at("47.510000", "19.060000"), test_wait_ms(20000)))
        << op.all_seen() << z.output();
    EXPECT_EQ(z.stop(), 0) << z.output();
}

// A gpsd that accepts every connection and closes it at once: the station waits its back-off
// before the next connection instead of spinning, and tells the client "gps_lost" once. Over a
// second from the first connection no other comes (the first wait is 1.5 s here); the next one does come.
TEST(ZevradGps, AGpsdThatAcceptsAndClosesIsWaitedForAndToldOnce) {
    const TestEnv env{"ZEVRA_GPS_BACKOFF_MS", "1500"};
    TestTempDir dir("zevrad-gps-flap");
    const std::string data = dir.path + "/data";
    mkdir(data.c_str(), 0700);
    ScriptedGpsd gpsd;
    ASSERT_TRUE(gpsd.listen_any());
    {
        station_manager *sm = station_manager_create((data + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(station_manager_setting_set(sm, "gps_source",
                                                ("127.0.0.1:" + std::to_string(gpsd.port)).c_str()));
        station_manager_destroy(sm);
    }
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(
        kZevrad, data, port,
        {"--audio", "null", "--callsign", "N0GPS", "--grid", "JN97", "--password", STATION_PAIR_PASSWORD}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << z.output();
    op.subscribe("notifications");

    const std::vector<std::string> lost = {"\"gps_lost\""};
    ASSERT_TRUE(gpsd.accept_watch(test_wait_ms(30000))) << z.output();
    int connections = 1;
    gpsd.hang_up();
    const auto stretch_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < stretch_end) {
        if (gpsd.accept_watch(50)) {
            connections++;
            gpsd.hang_up();
        }
        op.pump(10);
    }
    EXPECT_EQ(connections, 1) << z.output();
    ASSERT_TRUE(op.wait_event(lost, test_wait_ms(20000))) << op.all_seen() << z.output();

    // The back-off over, it connects again; that quick close is part of the same outage.
    ASSERT_TRUE(gpsd.accept_watch(test_wait_ms(30000))) << z.output();
    gpsd.hang_up();
    EXPECT_EQ(z.stop(), 0) << z.output();
    op.pump(100);
    EXPECT_EQ(op.count(lost), 1u) << op.all_seen();
    const std::string out = z.output();
    size_t logged = 0;
    for (size_t at = out.find("gps_lost"); at != std::string::npos; at = out.find("gps_lost", at + 1))
        logged++;
    EXPECT_EQ(logged, 1u) << out;
}

}  // namespace
