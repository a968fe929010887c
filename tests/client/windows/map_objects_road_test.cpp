// The World Map's Objects tab as the operator meets it: the real zevra-client under the test's
// own X server against a real zevrad holding two of the operator's map objects. The tab lists
// them as drafts, a click opens one in the editor and centres the map on it, "Send..." sends both
// to one station (the station's outbox holds the overlay for N0BBB and the list says Queued), and
// "Withdraw..." asks first, then sends the kill. The editor's numbers are stored as it clamps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/windows/map_objects_tab.h"
#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace map_objects_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

struct Road {
    TestTempDir dir {"zevra-map-objects"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

// Where the panel lays out at the window's default place and size.
constexpr int ROW1_X = 720, ROW1_Y = 238, SEND_ALL_X = 875, SEND_ALL_Y = 363, CALL_X = 708, CALL_Y = 412,
              SEND_X = 723, SEND_Y = 584, WITHDRAW_X = 769, WITHDRAW_Y = 453, WD_OK_X = 697, WD_OK_Y = 459;

class MapObjectsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

std::string b64(const std::string &s) {
    std::string out(base64_encoded_size(s.size()), '\0');
    out.resize(size_t(base64_encode(s.data(), s.size(), out.data(), out.size())));
    return out;
}

}  // namespace

TEST_F(MapObjectsRoad, DraftsAreEditedSentToOneStationAndWithdrawnAfterTheQuestion) {
    const std::string doc =
        "{\"v\":1,\"next_id\":3,\"objects\":[{\"id\":1,\"kind\":0,\"lat\":41.7,\"lon\":-72.7,\"label\":\"Shelter\","
        "\"notes\":\"\",\"owner\":\"N0AAA\",\"symbol\":\"*\",\"color\":1,\"created_ms\":1798470000000,\"updated_ms\":"
        "1798470000000,\"expiry_ms\":0,\"radius_m\":0,\"group\":\"sar\"},{\"id\":2,\"kind\":0,\"lat\":41.8,\"lon\":-72.6,"
        "\"label\":\"Depot\",\"notes\":\"\",\"owner\":\"N0AAA\",\"symbol\":\"*\",\"color\":2,\"created_ms\":1798470000000,"
        "\"updated_ms\":1798470000000,\"expiry_ms\":0,\"radius_m\":0,\"group\":\"\"}]}";
    const std::string set = g->op.cmd("\"command\":\"set_map_objects\",\"objects\":\"" + b64(doc) + "\"");
    ASSERT_NE(set.find("map_objects_set"), std::string::npos) << set;

    TestTempDir dir {"zevra-map-objects-desk"};
    TestChild c;
    const std::string log = dir.path + "/text.log";
    ASSERT_TRUE(client_road::start_client(&c, dir, g->x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--password",
                                           STATION_PAIR_PASSWORD, "--solo", "--nav", "map:objects", "--text-log", log}));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto click = [&](int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); };
    ASSERT_TRUE(wait_for([&] { return has("Objects (2)") && has("Shelter") && has("Depot") && has("N0AAA"); }, 60000))
        << test_read_file(log) << c.errors();
    EXPECT_TRUE(has("2 not sent (drafts or changed)"));

    // A click opens the editor and centres the map on the object.
    ASSERT_TRUE(click(ROW1_X, ROW1_Y));
    ASSERT_TRUE(wait_for([&] { return has("Draft: not sent. Only this map has it."); })) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return has("center 41.70,-72.70"); })) << test_read_file(log);

    // Both drafts go to one station.
    ASSERT_TRUE(click(SEND_ALL_X, SEND_ALL_Y));
    ASSERT_TRUE(wait_for([&] { return has("What goes out (one transfer carries up to 64):") && has("Depot  (Draft)"); }))
        << test_read_file(log);
    ASSERT_TRUE(click(CALL_X, CALL_Y));
    ASSERT_TRUE(client_road::xdo(g->x.name(), dir.path, {"windowfocus", "--sync", "%1", "type", "--delay", "40", "N0BBB"}));
    ASSERT_TRUE(wait_for([&] { return has("N0BBB"); }));
    ASSERT_TRUE(click(SEND_X, SEND_Y));
    std::string outbox;
    ASSERT_TRUE(wait_for([&] {
        outbox = g->op.cmd("\"command\":\"get_outbox\"");
        return outbox.find("\"kind_name\":\"OVERLAY\"") != std::string::npos;
    })) << outbox;
    EXPECT_NE(outbox.find("\"dst\":\"N0BBB\""), std::string::npos) << outbox;
    ASSERT_TRUE(wait_for([&] { return has("Queued") && has("Nothing waiting to be sent"); })) << test_read_file(log);

    // Withdraw asks first, then sends the kill to the same station.
    ASSERT_TRUE(click(WITHDRAW_X, WITHDRAW_Y));
    ASSERT_TRUE(wait_for([&] { return has("Withdraw from the air"); })) << test_read_file(log);
    EXPECT_TRUE(has("Withdraw \"Shelter\"? A kill goes to N0BBB")) << test_read_file(log);
    ASSERT_TRUE(click(WD_OK_X, WD_OK_Y));
    ASSERT_TRUE(wait_for([&] {
        outbox = g->op.cmd("\"command\":\"get_outbox\"");
        return outbox.find("\"count\":2") != std::string::npos;
    })) << outbox;
}

TEST(MapObjectsEditor, NumbersAreStoredAsTheEditorClampsThem) {
    const struct {
        const char *text;
        int course, speed;
        double bearing, range;
    } cases[] = {
        {"725", 5, 254, 5, 725}, {"300", 300, 254, 300, 300}, {"400", 40, 254, 40, 400},
        {"720", 0, 254, 0, 720}, {"-30", 330, 0, 330, 0},     {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(map_objects_course_of(c.text), c.course) << c.text;
        EXPECT_EQ(map_objects_speed_of(c.text), c.speed) << c.text;
        EXPECT_DOUBLE_EQ(map_objects_bearing_of(c.text), c.bearing) << c.text;
        EXPECT_DOUBLE_EQ(map_objects_range_of(c.text), c.range) << c.text;
    }
    EXPECT_EQ(map_objects_speed_of("200"), 200);
}

}  // namespace map_objects_road_test
