// The Send queue tab of the Station window as the operator meets it: the real zevra-client under
// the test's own X server, opened with --nav station:queue on a real zevrad whose launch inhibit
// keeps every send waiting, reaching it through a relay that keeps what the client asks. The tab
// asks the queue and the outbox while shown; two waiting messages are stopped together after the
// question, and the station then holds them as failed; one waiting message is asked about in the
// singular, and its edit reaches the station with the typed text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/support/zevrad_child.h"

namespace station_queue_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// Where the controls sit on the 1280 x 800 screen (the window at its first place, 848 px wide).
constexpr int SQ_STOP_ALL_X = 825, SQ_STOP_ALL_Y = 150, SQ_ASK_YES_X = 657, SQ_ASK_NO_X = 788, SQ_ASK_Y = 454,
              SQ_ROW_X = 300, SQ_ROW_Y = 200, SQ_BODY_X = 500, SQ_BODY_Y = 505, SQ_APPLY_X = 133,
              SQ_REMOVE_X = 344, SQ_BUTTONS_Y = 539, SQ_STATUS_TAB_X = 113, SQ_QUEUE_TAB_X = 212,
              SQ_TABS_Y = 111;

// The shared X server, station, relay and client of this program's cases.
struct Road {
    TestTempDir dir{"zevra-station-queue-road"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
    std::unique_ptr<UdpRelay> relay;
    TestChild client;
    std::string log;
};
Road *g = nullptr;

int asked(const std::string &command, const std::string &part = "") {
    int n = 0;
    for (const RelayDatagram &d : g->relay->snapshot())
        n += d.to_daemon && d.body.find("\"command\":\"" + command + "\"") != std::string::npos &&
             d.body.find(part) != std::string::npos;
    return n;
}

bool has(const std::string &t) { return log_has(g->log, t); }
bool click(int x, int y) { return client_road::click(g->x.name(), g->dir.path, x, y); }
// Clicks until the text shows (a click may land before the control is drawn there).
bool click_until(int x, int y, const std::string &text) {
    return wait_for([&] { return click(x, y) && wait_for([&] { return has(text); }, 5000); }, 40000);
}
bool xdo(const std::vector<std::string> &args) { return client_road::xdo(g->x.name(), g->dir.path, args); }

class StationQueueRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24")) << "Xvfb did not start";
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}))
            << "zevrad did not start";
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->op.sign_in_reply << g->z.output();
        g->relay = std::make_unique<UdpRelay>(g->port);
        g->log = g->dir.path + "/text.log";
        ASSERT_TRUE(client_road::start_client(&g->client, g->dir, g->x.name(),
                                              {"--host", "127.0.0.1", "--port", std::to_string(g->relay->port),
                                               "--password", STATION_PAIR_PASSWORD, "--nav", "station:queue",
                                               "--solo", "--text-log", g->log}));
        ASSERT_TRUE(wait_for([] { return has("Nothing is waiting to send"); }, 60000))
            << test_read_file(g->log) << g->client.errors();
    }
    static void TearDownTestSuite() {
        if (g) {
            g->client.signal(SIGTERM);
            g->client.wait_exit(test_wait_ms(30000));
        }
        delete g;
        g = nullptr;
    }
};

std::string queued(const std::string &dst, const std::string &text) {
    return g->op.cmd("\"command\":\"send\",\"dst\":\"" + dst + "\",\"message\":\"" + text + "\"");
}

TEST_F(StationQueueRoad, TwoWaitingMessagesAreStoppedTogetherAfterTheQuestion) {
    { std::string r = queued("N0BBB", "first message"); ASSERT_NE(r.find("\"type\":\"send\""), std::string::npos) << r; }
    ASSERT_NE(queued("N0CCC", "second one").find("\"type\":\"send\""), std::string::npos);
    // The tab asks again by itself: both rows and the header come.
    ASSERT_TRUE(wait_for([] { return has("2 messages waiting to send"); }, 30000)) << test_read_file(g->log);
    ASSERT_TRUE(wait_for([] { return has("Stop all waiting..."); }, 20000));
    EXPECT_GT(asked("get_send_queue"), 0);
    EXPECT_GT(asked("get_outbox"), 0);

    ASSERT_TRUE(click_until(SQ_STOP_ALL_X, SQ_STOP_ALL_Y, "Keep them")) << test_read_file(g->log);
    EXPECT_TRUE(has("Stop all waiting messages?") && has("Stop them all"));
    EXPECT_TRUE(has("2 messages are waiting to be sent. Stopping them marks them as failed;"));
    ASSERT_EQ(asked("clear_send_queue"), 0);
    ASSERT_TRUE(click(SQ_ASK_YES_X, SQ_ASK_Y));
    ASSERT_TRUE(wait_for([] { return asked("clear_send_queue") == 1; }));
    ASSERT_TRUE(wait_for([] { return has("Every waiting message was"); })) << test_read_file(g->log);
    // The station holds both as failed, and nothing waits.
    std::string failed;
    ASSERT_TRUE(wait_for([&] {
        failed = g->op.cmd("\"command\":\"get_outbox\",\"state\":\"failed\"");
        return failed.find("\"count\":2") != std::string::npos;
    })) << failed;
    EXPECT_NE(g->op.cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);
}

TEST_F(StationQueueRoad, OneWaitingMessageIsAskedAboutInTheSingularAndEditedInPlace) {
    const int cleared = asked("clear_send_queue");  // by the cases before, when they ran
    ASSERT_NE(queued("N0DDD", "typo here").find("\"type\":\"send\""), std::string::npos);
    ASSERT_TRUE(wait_for([] { return has("1 message waiting to send"); }, 30000)) << test_read_file(g->log);
    ASSERT_TRUE(click_until(SQ_STOP_ALL_X, SQ_STOP_ALL_Y, "Keep it")) << test_read_file(g->log);
    EXPECT_TRUE(has("Stop it"));
    EXPECT_TRUE(has("1 message is waiting to be sent. Stopping it marks it as failed; it will not be"));
    ASSERT_TRUE(click(SQ_ASK_NO_X, SQ_ASK_Y));

    // The row selected offers its edit form, loaded from the queue; Apply edit sends the typed text.
    ASSERT_TRUE(click_until(SQ_ROW_X, SQ_ROW_Y, "Apply edit")) << test_read_file(g->log);
    EXPECT_TRUE(has("Abort") && has("Remove"));
    EXPECT_EQ(asked("clear_send_queue"), cleared) << "Keep it stopped something";
    ASSERT_TRUE(click(SQ_BODY_X, SQ_BODY_Y));
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "ctrl+a", "type", "--delay", "40", "fixed text"}));
    ASSERT_TRUE(wait_for([] { return has("fixed text"); })) << test_read_file(g->log);
    ASSERT_TRUE(click(SQ_APPLY_X, SQ_BUTTONS_Y));
    ASSERT_TRUE(wait_for([] { return asked("edit_send", "\"message\":\"fixed text\",\"dst\":\"N0DDD\"") == 1; }));
    ASSERT_TRUE(wait_for([] { return has("Changed; it will go out as"); })) << test_read_file(g->log);
    std::string q;
    ASSERT_TRUE(wait_for([&] {
        q = g->op.cmd("\"command\":\"get_send_queue\"");
        return q.find("Zml4ZWQgdGV4dA==") != std::string::npos;
    })) << q;

    // Remove forgets it at the station.
    ASSERT_TRUE(click(SQ_REMOVE_X, SQ_BUTTONS_Y));
    ASSERT_TRUE(wait_for([] { return asked("delete_outbox") == 1; }));
    ASSERT_TRUE(wait_for([] { return has("Removed."); })) << test_read_file(g->log);
}

}  // namespace

}  // namespace station_queue_road_test

namespace station_queue_road_test {

TEST_F(StationQueueRoad, TheQueueIsAskedOnlyWhileItsTabShows) {
    // The station's status, asked all the while by the client, marks the time that passes.
    ASSERT_TRUE(click_until(SQ_STATUS_TAB_X, SQ_TABS_Y, "CONNECTION")) << test_read_file(g->log);
    const int status0 = asked("get_status");
    ASSERT_TRUE(wait_for([&] { return asked("get_status") >= status0 + 1; }));
    const int queue0 = asked("get_send_queue");
    const int status1 = asked("get_status");
    ASSERT_TRUE(wait_for([&] { return asked("get_status") >= status1 + 5; }, 60000));
    EXPECT_EQ(asked("get_send_queue"), queue0) << "the queue was asked while the Status tab showed";
    // Back on the Send queue tab it is asked again.
    ASSERT_TRUE(click(SQ_QUEUE_TAB_X, SQ_TABS_Y));
    EXPECT_TRUE(wait_for([&] { return asked("get_send_queue") > queue0; }));
}

}  // namespace station_queue_road_test
