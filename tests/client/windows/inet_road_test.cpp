// The Internet data window as the operator meets it: the real zevra-client under the test's own X
// server, opened with --nav on a real zevrad whose source reads our fake web source on
// 127.0.0.1. The Tracked tab lists the station's sources and queries while shown, and the
// listing asks each source's data: the query's kind tab, STATUS "OK" and payload lines follow a
// click on its row; the retired sources window opens the Sources tab with the source's detail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace inet_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The shared X server, fake web source and station of this program's cases.
struct Road {
    TestTempDir dir{"zevra-inet-road"};
    Xvfb x;
    InetFake web;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

class InetRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        ASSERT_TRUE(g->web.start(ZEVRA_SOURCE_DIR)) << g->web.child.errors();
        ASSERT_TRUE(g->web.script(R"({"/wx": {"body": "{\"t\": 7, \"sky\": \"clear\"}"}})"));
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
        ASSERT_EQ(g->op.cmd("\"command\":\"add_inet_source\",\"source_id\":\"wx\",\"name\":\"Wx\",\"output_kind\":"
                            "\"weather_obs\",\"url_template\":\"" + g->web.url("/wx") +
                            "\",\"extractor_json\":{\"type\":\"jsonpath\",\"fields\":{\"t\":\"$.t\"}}"),
                  "{\"type\":\"source_added\",\"source_id\":\"wx\"}");
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    // A client of its own on the shared X server, opened on what --nav names.
    struct Client {
        TestTempDir dir{"zevra-inet-desk"};
        TestChild c;
        std::string log;
        bool start(const std::string &nav) {
            log = dir.path + "/text.log";
            return client_road::start_client(&c, dir, g->x.name(),
                                             {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--password",
                                              STATION_PAIR_PASSWORD, "--solo", "--nav", nav, "--text-log", log});
        }
        bool click(int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); }
    };
};

TEST_F(InetRoad, ATrackedQueryShowsItsStatusAndPayload) {
    const std::string added = g->op.cmd("\"command\":\"add_inet_query\",\"source_id\":\"wx\",\"mode\":\"tracked\"");
    ASSERT_NE(added.find("\"type\":\"query_added\""), std::string::npos) << added;
    Client cl;
    ASSERT_TRUE(cl.start("internet"));
    // A query without a label shows its source id; the kind tab follows the source's kind.
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "weather_obs") && log_has(cl.log, "LABEL"); }))
        << cl.c.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "OK"); }, 60000));
    EXPECT_TRUE(log_has(cl.log, "Select a row above to view its cached payload."));

    // A click on the row shows its header and its payload's members as raw values.
    ASSERT_TRUE(cl.click(300, 240));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "wx  (tracked, weather_obs, enabled)"); }));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "  t: 7"); }))
        << test_read_file(cl.log);
    EXPECT_TRUE(log_has(cl.log, "Source: wx   Params: "));

    // "Refresh now" fetches the selected query once more: the station takes its id as text.
    const size_t before = g->web.requests().size();
    ASSERT_TRUE(cl.click(198, 179));
    EXPECT_TRUE(g->web.wait_requests(before + 1, test_wait_ms(30000))) << test_read_file(cl.log);
}

TEST_F(InetRoad, TheRetiredSourcesWindowOpensTheSourcesTab) {
    Client cl;
    ASSERT_TRUE(cl.start("inet_sources"));
    const bool shown = wait_for([&] { return log_has(cl.log, "List Sources") && log_has(cl.log, "Refresh Selected"); });
    ASSERT_TRUE(shown) << cl.c.errors();
    // The source the station reads from our fake, by its place and refresh.
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "local") && log_has(cl.log, "10m"); }));
    EXPECT_TRUE(log_has(cl.log, "Select a source above to view its latest cached payload."));
    EXPECT_FALSE(log_has(cl.log, "Internet Sources"));
    // Its row opens its detail.
    ASSERT_TRUE(cl.click(130, 200));
    EXPECT_TRUE(wait_for([&] { return log_has(cl.log, "wx  (local, kind=weather_obs, refresh=600s, enabled)"); }));
    EXPECT_TRUE(log_has(cl.log, "URL: " + g->web.url("/wx")));
}

}  // namespace

}  // namespace inet_road_test
