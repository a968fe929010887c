// The People tab of the Organization window as the operator meets it: the real zevra-client under
// the test's own X server, opened with --nav organization:people on a real zevrad that has people
// with their own accounts ("org"), reaching it through a relay that keeps what the client asks.
// The station's runner adds Ann with a password; Ann then signs in, her session is listed and
// "Sign out" ends it; her own seat sees the administrator's sentence in place of the buttons. At
// its smallest size the Cluster tab scrolls to its join form, which joins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xwd.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/support/zevrad_child.h"

namespace organization_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

const char *const kBossPassword = "boss-pass-1";
const char *const kAnnPassword = "ann-pass-1";

// The shared X server, station and relay of this program's cases.
struct Road {
    TestTempDir dir{"zevra-organization-road"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
    std::unique_ptr<UdpRelay> relay;
};
Road *g = nullptr;

int asked(const std::string &command, const std::string &part = "") {
    int n = 0;
    for (const RelayDatagram &d : g->relay->snapshot())
        n += d.to_daemon && d.body.find("\"command\":\"" + command + "\"") != std::string::npos &&
             d.body.find(part) != std::string::npos;
    return n;
}

// One seat: a client on the shared X server signed in with an account's name and password.
struct Seat {
    TestTempDir dir{"zevra-organization-seat"};
    TestChild c;
    std::string log;
    bool start(const std::string &name, const std::string &password, const std::string &nav,
               const std::vector<std::string> &extra = {}) {
        log = dir.path + "/text.log";
        client_road::put_file(dir.path + "/config/zevra/connect.cfg", "name=" + name + "\n");
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(g->relay->port),
                                         "--password", password, "--open", "organization", "--nav", nav, "--solo",
                                         "--text-log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        return client_road::start_client(&c, dir, g->x.name(), args);
    }
    bool has_line(const std::string &t) const { return client_road::log_has_line(log, t); }
    bool has(const std::string &t) const { return log_has(log, t); }
    bool click(int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); }
    bool click_until(int x, int y, const std::string &text) {
        return wait_for([&] { return click(x, y) && wait_for([&] { return has(text); }, 5000); }, 40000);
    }
    // Dark pixels in the station password field: its masked characters (the placeholder is grey).
    int field_ink() {
        XwdShot s;
        if (!xwd_window_shot(g->x.name(), "Zevra Client", dir.path, &s) || s.w < 280) return -1;
        int n = 0;
        for (int y = 402; y < 420; y++)
            for (int x = 18; x < 270; x++) {
                const uint32_t p = s.at(x, y);
                n += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 200;
            }
        return n;
    }
    bool type(const std::string &t) {
        return client_road::xdo(g->x.name(), dir.path, {"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
    }
    ~Seat() {
        c.signal(SIGTERM);
        c.wait_exit(test_wait_ms(30000));
    }
};

class OrganizationRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24")) << "Xvfb did not start";
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}))
            << "zevrad did not start";
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->op.sign_in_reply << g->z.output();
        // The runner's own account makes this station one of people with their own accounts.
        const std::string made = g->op.cmd(std::string("\"command\":\"account_set\",\"name\":\"boss\",\"role\":"
                                                       "\"administrator\",\"password\":\"") +
                                           kBossPassword + "\"");
        ASSERT_NE(made.find("\"posture\":\"org\""), std::string::npos) << made;
        g->relay = std::make_unique<UdpRelay>(g->port);
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

}  // namespace

TEST_F(OrganizationRoad, TheRunnerAddsAPersonWhoseSessionIsThenSignedOut) {
    Seat boss;
    ASSERT_TRUE(boss.start("boss", kBossPassword, "organization:people"));
    ASSERT_TRUE(wait_for([&] { return boss.has("PEOPLE") && boss.has("boss (you)"); }, 60000))
        << test_read_file(boss.log) << boss.c.errors();
    EXPECT_GT(asked("account_list"), 0);
    EXPECT_GT(asked("list_sessions"), 0);
    ASSERT_TRUE(boss.click_until(65, 221, "ADD PERSON")) << test_read_file(boss.log);
    // Typed in capitals, sent in small letters; the confirmation missing is caught before anything is sent.
    ASSERT_TRUE(boss.click(220, 253));
    ASSERT_TRUE(boss.type("Ann"));
    ASSERT_TRUE(wait_for([&] { return boss.has("ann"); })) << test_read_file(boss.log);
    ASSERT_TRUE(boss.click(220, 377));
    ASSERT_TRUE(boss.type(kAnnPassword));
    ASSERT_TRUE(boss.click_until(69, 447, "The two passwords do not match.")) << test_read_file(boss.log);
    EXPECT_EQ(asked("account_set"), 0);
    ASSERT_TRUE(boss.click(220, 411));
    ASSERT_TRUE(boss.type(kAnnPassword));
    ASSERT_TRUE(boss.click(69, 447));
    ASSERT_TRUE(wait_for([&] { return asked("account_set", "\"name\":\"ann\",\"role\":\"operator\"") == 1; }));
    ASSERT_TRUE(wait_for([&] { return boss.has("Created account 'ann' (operator)"); })) << test_read_file(boss.log);
    EXPECT_FALSE(boss.has(kAnnPassword)) << "a password was drawn in the clear";

    // Ann signs in with her password: her session is listed, and Sign out ends it.
    StationOperator ann;
    ASSERT_TRUE(ann.sign_in(g->port, kAnnPassword, "ann")) << ann.sign_in_reply;
    const int polls = asked("list_sessions");
    ASSERT_TRUE(wait_for([&] { return asked("list_sessions") >= polls + 2; }));
    ASSERT_TRUE(boss.click_until(140, 560, "Sign out")) << test_read_file(boss.log);
    ASSERT_TRUE(boss.click(70, 594));
    ASSERT_TRUE(wait_for([&] { return asked("logout", "\"target_client_id\":" + std::to_string(ann.id)) == 1; }));
    std::string after;
    ASSERT_TRUE(wait_for([&] {
        after = ann.cmd("\"command\":\"get_status\"", 3000);
        return after.find("\"error\"") != std::string::npos;
    })) << after;

    // An empty station password is refused here, and nothing is sent.
    ASSERT_TRUE(boss.click_until(322, 411, "The station password cannot be")) << test_read_file(boss.log);
    EXPECT_EQ(asked("set_password"), 0);

    // What was typed as the new station password is masked, and the Cluster tab wipes it.
    ASSERT_TRUE(boss.click(145, 411));
    ASSERT_TRUE(boss.type("not-sent-9"));
    ASSERT_TRUE(wait_for([&] { return boss.field_ink() > 20; })) << boss.field_ink();
    EXPECT_FALSE(boss.has("not-sent-9"));
    ASSERT_TRUE(boss.click_until(49, 49, "JOIN A CLUSTER")) << test_read_file(boss.log);
    ASSERT_TRUE(boss.click(132, 49));
    EXPECT_TRUE(wait_for([&] { return boss.field_ink() == 0; })) << boss.field_ink();
    EXPECT_EQ(asked("set_password"), 0);
}

}  // namespace organization_road_test

namespace organization_road_test {

TEST_F(OrganizationRoad, AnOperatorSeesWhoseSignInIsNeededInPlaceOfThePeopleButtons) {
    const std::string made = g->op.cmd(std::string("\"command\":\"account_set\",\"name\":\"bea\",\"role\":"
                                                   "\"operator\",\"password\":\"") + kAnnPassword + "\"");
    ASSERT_NE(made.find("account_updated"), std::string::npos) << made;
    Seat bea;
    ASSERT_TRUE(bea.start("bea", kAnnPassword, "organization:people"));
    ASSERT_TRUE(wait_for([&] { return bea.has("bea (you)"); }, 60000)) << test_read_file(bea.log) << bea.c.errors();
    ASSERT_TRUE(wait_for([&] { return bea.has("Changing this needs an administrator's sign-in."); }))
        << test_read_file(bea.log);
    EXPECT_FALSE(bea.has("Add person"));
    EXPECT_FALSE(bea.has("Change"));
}

}  // namespace organization_road_test

namespace organization_road_test {

// The window made as small as it goes is far shorter than the Cluster tab: the wheel scrolls the
// tab down to its join form, whose fields and "Join cluster" then take clicks and send the join.
TEST_F(OrganizationRoad, AtItsSmallestTheClusterTabScrollsToItsJoinForm) {
    Seat boss;
    ASSERT_TRUE(boss.start("boss", kBossPassword, "organization", {"--at-min"}));
    ASSERT_TRUE(wait_for([&] { return boss.has("Standalone (not in a cluster)") && boss.has("JOIN A CLUSTER"); },
                         60000))
        << test_read_file(boss.log) << boss.c.errors();
    ASSERT_TRUE(client_road::xdo(g->x.name(), boss.dir.path,
                                 {"mousemove", "--window", "%1", "250", "250", "sleep", "0.3", "click", "--repeat",
                                  "10", "--delay", "50", "5"}));
    // Scrolled to its end, the tab shows Host, Port and "Join cluster" at these places.
    const std::string port = std::to_string(test_free_udp_port());
    ASSERT_TRUE(boss.click(300, 154));
    ASSERT_TRUE(boss.type("127.0.0.1"));
    ASSERT_TRUE(wait_for([&] { return boss.has_line("127.0.0.1"); }, 20000))
        << "the Host field is out of reach\n"
        << test_read_file(boss.log);
    ASSERT_TRUE(boss.click(250, 192));
    ASSERT_TRUE(client_road::xdo(g->x.name(), boss.dir.path,
                                 {"windowfocus", "--sync", "%1", "key", "ctrl+a", "type", "--delay", "40", port}));
    ASSERT_TRUE(wait_for([&] { return boss.has_line(port); }, 20000)) << test_read_file(boss.log);
    ASSERT_TRUE(boss.click(130, 267));
    EXPECT_TRUE(wait_for([&] { return asked("cluster_join", "\"host\":\"127.0.0.1\",\"port\":" + port) == 1; }))
        << test_read_file(boss.log);
}

}  // namespace organization_road_test
