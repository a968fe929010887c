// The client says why it is not connected: the real client under an X server of the suite's own,
// against one real station (N0AAA). A refused password opens the Connect window by itself with
// the refusal, and the tray says "password refused"; a port where nothing answers says "nothing
// answering", an offline start "no station chosen"; a first start with no station saved or named
// opens the Connect window. A port is 1 to 65535 in digits: the command line refuses any other
// with a sentence and status 2, and the Connect window says so and tries nothing. At its smallest
// size (where a 1024 x 600 screen opens it) the window keeps its button in reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace connect_reason_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

Shared *g_shared = nullptr;

// The Connect window where it opens on a 1280 x 800 screen: its Port field and Connect button.
constexpr int kPortX = 215, kPortY = 161, kConnectX = 846, kConnectY = 536;
// The Connect window at its smallest size: its title bar, and the bottom right corner's button.
constexpr int kMinTitleX = 200, kMinTitleY = 77, kMinButtonX = 372, kMinButtonY = 399;

class ConnectReasonRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_shared = new Shared;
        g_shared->start({"--callsign", "N0AAA", "--grid", "FN31pr", "--no-telemetry"});
    }
    static void TearDownTestSuite() {
        delete g_shared;
        g_shared = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(g_shared->op.id, 0) << "the station did not start: " << g_shared->daemon.output();
        desk = std::make_unique<Desk>(g_shared);
    }
    void TearDown() override { desk.reset(); }
    // The client without the usual connection: these arguments alone.
    bool start_with(const std::vector<std::string> &args) { return desk->start(args, false); }

    std::unique_ptr<Desk> desk;
};

}  // namespace

TEST_F(ConnectReasonRoad, ARefusedPasswordOpensTheConnectWindowWithTheReason) {
    ASSERT_TRUE(
        start_with({"--host", "127.0.0.1", "--port", std::to_string(g_shared->port), "--password", "wrong"}));
    EXPECT_TRUE(wait_for([&] { return desk->has("password refused"); }, 60000))
        << desk->text() << desk->errors();
    EXPECT_TRUE(wait_for(
        [&] { return desk->has("Connect to a station") && desk->has("Status: sign-in refused"); }, 30000))
        << "the Connect window did not open with the reason: " << desk->text();
    EXPECT_FALSE(desk->has("offline")) << desk->text();

    // A port that is none, typed there: said, and nothing tried (the refusal stays what the link
    // last heard).
    ASSERT_TRUE(desk->xdo({"mousemove", "--window", "%1", std::to_string(kPortX), std::to_string(kPortY),
                           "sleep", "0.3", "click", "--repeat", "3", "--delay", "80", "1"}));
    ASSERT_TRUE(desk->key("ctrl+a"));
    ASSERT_TRUE(desk->type("99999"));
    ASSERT_TRUE(wait_for([&] { return desk->has_line("99999"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->click(kConnectX, kConnectY));
    EXPECT_TRUE(wait_for(
        [&] {
            return desk->has(
                "The port must be a whole number from 1 to 65535, not \"99999\". Nothing was tried.");
        },
        20000))
        << desk->text();
    EXPECT_FALSE(desk->has("Status: connected")) << desk->text();
}

TEST_F(ConnectReasonRoad, TheTraySaysWhyTheLinkIsDown) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *words;
    } rows[] = {
        {"nothing on the port",
         {"--host", "127.0.0.1", "--port", std::to_string(test_free_udp_port())},
         "nothing answering"},
        {"offline by choice", {"--no-connect"}, "no station chosen"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(desk->stop(), 0);
        ASSERT_TRUE(start_with(r.args));
        EXPECT_TRUE(wait_for([&] { return desk->has(r.words); }, 60000)) << desk->text() << desk->errors();
        EXPECT_FALSE(desk->has_line("not connected")) << desk->text();
    }
}

TEST_F(ConnectReasonRoad, AFirstStartWithNoStationOpensTheConnectWindow) {
    ASSERT_TRUE(start_with({}));
    EXPECT_TRUE(
        wait_for([&] { return desk->has("Connect to a station") && desk->has("Start local daemon"); }, 60000))
        << desk->text() << desk->errors();
}

// Made as small as it goes, the window is shorter than its fields: they scroll, and Disconnect
// stays in the bottom right corner, where a click reaches it.
TEST_F(ConnectReasonRoad, AtItsSmallestTheButtonStaysInReach) {
    ASSERT_TRUE(desk->start({"--solo", "--at-min", "--open", "connect"}));
    ASSERT_TRUE(wait_for([&] { return desk->has("Status: connected") && desk->has_line("Disconnect"); }, 60000))
        << desk->text() << desk->errors();
    // The title bar first (a first click may only focus the window).
    ASSERT_TRUE(desk->click(kMinTitleX, kMinTitleY));
    ASSERT_TRUE(desk->click(kMinButtonX, kMinButtonY));
    EXPECT_TRUE(wait_for([&] { return desk->has("Status: disconnected"); }, 20000))
        << "no Disconnect at the window's bottom right\n"
        << desk->text();
    EXPECT_EQ(desk->stop(), 0) << desk->errors();
}

TEST_F(ConnectReasonRoad, APortThatIsNoneEndsTheStartWithASentence) {
    for (const char *port : {"92566", "27030abc", "0"}) {
        SCOPED_TRACE(port);
        ASSERT_TRUE(start_with({"--host", "127.0.0.1", "--port", port}));
        EXPECT_EQ(desk->client->wait_exit(test_wait_ms(30000)), 2);
        EXPECT_NE(desk->errors().find(
                      std::string("zevra-client: --port must be a whole number from 1 to 65535, not '") +
                      port + "'"),
                  std::string::npos)
            << desk->errors();
        desk->client.reset();
    }
}

}  // namespace connect_reason_road_test
