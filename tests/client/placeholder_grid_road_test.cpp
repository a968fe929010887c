// The placeholder grid is no place: two real stations on the air hub with the sample clock, A at
// FN31pr and B on the placeholder AA00aa (as a station whose grid was never set). A's station hears B's beacon and
// keeps what B sent; the real client on A under an X server of its own lists B with no grid,
// distance or bearing (not at the South Pole, some 14,000 km away), and its World Map, beside the
// list, draws no marker for B.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace placeholder_grid_road_test {

namespace {

using client_road::wait_for;

// A line of the text log that is a distance or bearing of five digits or more: a far place.
bool has_far_number(const std::string &log) {
    static const std::regex far("(^|\n)[0-9]{5,}(\n|$)");
    return std::regex_search(log, far);
}

}  // namespace

TEST(PlaceholderGridRoad, AStationOnThePlaceholderGridIsDrawnNowhere) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.extra = {"--no-telemetry"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    ASSERT_NE(a.cmd("\"command\":\"set_grid\",\"grid\":\"FN31pr\"").find("FN31pr"), std::string::npos);
    // B as a station whose operator never set a grid: the placeholder.
    ASSERT_NE(b.cmd("\"command\":\"set_grid\",\"grid\":\"AA00aa\"").find("AA00aa"), std::string::npos);
    // A hears B's beacon and keeps the grid it sent.
    b.cmd("\"command\":\"beacon_now\"");
    const std::string heard = a.cmd_until("\"command\":\"get_stations\"", {"N0BBB", "AA00aa"}, 120000);
    ASSERT_NE(heard.find("AA00aa"), std::string::npos) << heard << station_pair_output(run);

    TestTempDir dir("zevra-placeholder");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions co;
    co.env = client_road::env_of(dir, x.name());
    co.split_stderr = true;
    ASSERT_TRUE(client.start(
        ZEVRA_BIN_DIR "/zevra-client",
        {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password",
         STATION_PAIR_PASSWORD, "--open", "stations", "--open", "map", "--text-log", log},
        dir.path, co));
    // The Stations list holds B's row (its heard time drawn beside it) and the World Map, drawn
    // from the same list, counts its markers.
    ASSERT_TRUE(wait_for(
        [&] {
            return client_road::log_has_line(log, "N0BBB") && client_road::log_has(log, "BRG") &&
                   (client_road::log_has(log, " ago") || client_road::log_has(log, "just now")) &&
                   client_road::log_has(log, " marker");
        },
        60000))
        << test_read_file(log) << client.errors();
    // B's grid, distance and bearing are dashes, and the map's only marker is A's own.
    EXPECT_FALSE(client_road::log_has(log, "AA00aa")) << test_read_file(log);
    EXPECT_FALSE(has_far_number(test_read_file(log)))
        << "a distance or bearing from the placeholder: " << test_read_file(log);
    EXPECT_TRUE(client_road::log_has_line(log, "1 marker")) << test_read_file(log);
    EXPECT_FALSE(client_road::log_has_line(log, "2 markers"))
        << "B drawn on the map: " << test_read_file(log);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace placeholder_grid_road_test
