// The main road's map: two real stations on the air hub with the sample clock and a zevra-client
// on B with its World Map open under its own X server. The untouched map shows B's own grid; A,
// heard from another grid, moves it to take both in. A sends a map object to N0BBB: B's map draws
// it with its label.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace map_air_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

struct Desk {
    TestTempDir dir{"zevra-mapairroad"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start(uint16_t port) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        log = dir.path + "/text.log";
        return client_road::start_client(&client, dir, x.name(),
                                         {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                          STATION_PAIR_PASSWORD, "--solo", "--nav", "map", "--text-log", log});
    }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

// Whether a status strip line of the text log shows a centre longitude between lo and hi.
bool center_lon_between(const std::string &log, double lo, double hi) {
    const std::string t = test_read_file(log);
    for (size_t at = t.find("center "); at != std::string::npos; at = t.find("center ", at + 1)) {
        double lat = 0, lon = 0;
        if (std::sscanf(t.c_str() + at, "center %lf,%lf", &lat, &lon) == 2 && lon > lo && lon < hi) return true;
    }
    return false;
}

}  // namespace

TEST(MapAirRoad, APositionAndAnObjectFromAShowOnBsMap) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    Desk b;
    ASSERT_TRUE(b.start(run.ports[1]));
    // B's own grid, FN31: the untouched map shows it.
    ASSERT_TRUE(wait_for([&] { return center_lon_between(b.log, -73.01, -72.99); }, 60000))
        << test_read_file(b.log) << b.client.errors();

    // A heard from far east of it, in JN88: the untouched map moves to take both in.
    ASSERT_EQ(sa.cmd("\"command\":\"set_grid\",\"grid\":\"JN88ee\"").find("\"error\""), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return center_lon_between(b.log, -60, 0); }, 240000))
        << test_read_file(b.log) << station_pair_output(run);
    EXPECT_TRUE(log_has(b.log, "N0AAA")) << "A's marker is labelled with its callsign";

    // A map object sent to B is drawn with its label.
    ASSERT_TRUE(sa.sign_in(run.ports[0]));
    const std::string sent = sa.cmd(
        "\"command\":\"send_overlay\",\"dst\":\"N0BBB\",\"objects\":[{\"obj_id\":7,\"shape\":0,\"lat\":41.52,"
        "\"lon\":-71.2,\"label\":\"Base camp\"}]");
    ASSERT_NE(sent.find("\"type\":\"overlay_sent\""), std::string::npos) << sent;
    ASSERT_TRUE(wait_for([&] { return log_has(b.log, "Base camp"); }, 180000))
        << test_read_file(b.log) << station_pair_output(run);
    b.stop();
}

}  // namespace map_air_road_test
