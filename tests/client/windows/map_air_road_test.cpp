// The main road's map: two real stations on the air hub with the sample clock and a zevra-client
// on B with its World Map open under its own X server. The untouched map shows B's own grid; A,
// heard from another grid, moves it to take both in. A sends a map object to N0BBB: B's map draws
// it with its label. A beacons two positions: B's map puts A's marker at the second, and a click
// on it asks B's station for A's track, which is then drawn from the first to the second.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/client/client_road.h"
#include "client/map/map_proj.h"
#include "common/json.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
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

// The window where the desktop puts it at 1280 x 800: the map area's centre and size.
constexpr int CX = 510, CY = 342;
constexpr double MAP_W = 815, MAP_H = 449;

TEST(MapAirRoad, ABeaconedPositionIsMarkedAndItsMarkerAsksForTheTrack) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    // Two beacons of A over the sea, 20 km apart on one parallel; B's map centred between them.
    const double lat = 40, lon1 = -40.12, lon2 = -39.88;
    // Each beacon heard by B's station before the next goes: its track then holds both.
    int heard = 0;
    for (double lon : {lon1, lon2}) {
        char cmd[120];
        std::snprintf(cmd, sizeof cmd, "\"command\":\"send_position_report\",\"lat\":%.4f,\"lon\":%.4f", lat, lon);
        ASSERT_TRUE(sa.sign_in(run.ports[0]));
        const std::string r = sa.cmd(cmd);
        ASSERT_NE(r.find("position_report_queued"), std::string::npos) << r;
        heard++;
        ASSERT_TRUE(sb.sign_in(run.ports[1]));
        // A beacon lost on the air (two stations keyed at once) goes again after a while, from a
        // fresh sign-in: on the free-paced air A's idle session ends within minutes of the wall.
        int polls = 0;
        ASSERT_TRUE(wait_for([&] {
            if (++polls % 600 == 0 && sa.sign_in(run.ports[0])) sa.cmd(cmd);
            const std::string t = sb.cmd("\"command\":\"get_aprs_track\",\"callsign\":\"N0AAA\",\"max\":128");
            return json_get_int64(t.c_str(), "count", 0) >= heard;
        }, 240000)) << station_pair_output(run);
    }
    Desk b;
    ASSERT_TRUE(b.x.start(b.dir.path, "1280x800x24"));
    b.log = b.dir.path + "/text.log";
    ASSERT_TRUE(client_road::start_client(&b.client, b.dir, b.x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(run.ports[1]),
                                           "--password", STATION_PAIR_PASSWORD, "--solo", "--nav", "map:40,-40,50",
                                           "--text-log", b.log}));
    double zoom = 0;
    ASSERT_TRUE(wait_for([&] {
        const std::string t = test_read_file(b.log);
        const std::string prefix = "center 40.0000,-40.0000  zoom ";
        const size_t at = t.find(prefix);
        return at != std::string::npos && std::sscanf(t.c_str() + at + prefix.size(), "%lf", &zoom) == 1;
    }, 60000)) << test_read_file(b.log) << b.client.errors();
    map_proj proj;
    map_proj_make(&proj, 40, -40, zoom, CX - MAP_W / 2, CY - MAP_H / 2, MAP_W, MAP_H);
    double fx, fy;
    map_proj_fwd(&proj, lat, lon2, &fx, &fy);
    const int mx = int(std::lround(fx)), my = int(std::lround(fy));
    auto shot = [&](XwdShot *s) { return xwd_window_shot(b.x.name(), "Zevra Client", b.dir.path, s) && s->w == 1280; };
    // A's marker, in the station colour, where its last beacon put it.
    auto marked = [&] {
        XwdShot s;
        if (!shot(&s)) return false;
        for (int y = my - 2; y <= my + 2; y++)
            for (int x = mx - 2; x <= mx + 2; x++)
                if (s.at(x, y) == 0xF0D040) return true;
        return false;
    };
    const bool shown = wait_for(marked, 60000);
    XwdShot seen;
    if (!shown) {
        sb.sign_in(run.ports[1]);
        shot(&seen);
    }
    ASSERT_TRUE(shown) << std::hex << (seen.w == 1280 ? seen.at(mx, my) : 0) << std::dec << " at " << mx << "," << my
                       << " " << seen.w << "x" << seen.h << test_read_file(b.log) << sb.cmd("\"command\":\"get_stations\"")
                                         << sb.cmd("\"command\":\"get_aprs_track\",\"callsign\":\"N0AAA\"");
    EXPECT_TRUE(log_has(b.log, "N0AAA"));
    // The client has the station's own call (its status is in) before the marker is clicked: a
    // marker may be drawn from the station list before that.
    ASSERT_TRUE(wait_for([&] { return log_has(b.log, "N0BBB"); }, 60000)) << test_read_file(b.log);
    // Between the two beacons nothing is drawn until A's marker is selected and its track comes.
    XwdShot before;
    ASSERT_TRUE(shot(&before));
    ASSERT_TRUE(client_road::click(b.x.name(), b.dir.path, mx, my));
    EXPECT_TRUE(wait_for([&] {
        XwdShot s;
        if (!shot(&s)) return false;
        for (int y = CY - 1; y <= CY + 1; y++)
            if (std::abs(int(s.at(CX, y) >> 16) - int(before.at(CX, y) >> 16)) > 40) return true;
        return false;
    })) << "the track from the first beacon to the second";
    b.stop();
}

TEST(MapAirRoad, APositionAndAnObjectFromAShowOnBsMap) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, sa, sb)) << run.hub.output() << station_pair_output(run);
    Desk b;
    ASSERT_TRUE(b.start(run.ports[1]));
    // B's own grid, FN31: the untouched map shows it.
    ASSERT_TRUE(wait_for([&] { return center_lon_between(b.log, -73.01, -72.99); }, 60000))
        << test_read_file(b.log) << b.client.errors();

    // A heard from far east of it, in JN88: the untouched map moves to take both in. A signs in
    // afresh: its idle session may have ended on the free-paced air while B's client started.
    ASSERT_TRUE(sa.sign_in(run.ports[0])) << sa.sign_in_reply;
    const std::string grid_set = sa.cmd("\"command\":\"set_grid\",\"grid\":\"JN88ee\"");
    ASSERT_EQ(grid_set.find("\"error\""), std::string::npos) << grid_set;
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
