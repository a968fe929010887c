// The People tab of a one-person station as its seats meet it: the real zevra-client under the
// test's own X server on a real zevrad. On the one-password station "Add person" first explains
// what changes, and the first account's role is fixed to administrator; once the station has a
// technician and an administrator password ("solo_split"), a technician's seat is offered the
// administrator password on the spot: the sentence, a masked field and "Sign in", what is typed
// never drawn in the clear.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace people_gate_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The shared X server and station of this program's cases.
struct Road {
    TestTempDir dir{"zevra-people-gate-road"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

class PeopleGateRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24")) << "Xvfb did not start";
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}))
            << "zevrad did not start";
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->op.sign_in_reply << g->z.output();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

// A client of its own on the shared X server, on the People tab.
struct Seat {
    TestTempDir dir{"zevra-people-gate-seat"};
    TestChild client;
    std::string log;
    bool start(const std::string &password) {
        log = dir.path + "/text.log";
        return client_road::start_client(&client, dir, g->x.name(),
                                         {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--password",
                                          password, "--open", "organization", "--nav", "organization:people",
                                          "--solo", "--text-log", log});
    }
    bool has(const std::string &t) const { return log_has(log, t); }
    bool click_until(int x, int y, const std::string &text) {
        return wait_for([&] {
            return client_road::click(g->x.name(), dir.path, x, y) && wait_for([&] { return has(text); }, 5000);
        }, 40000);
    }
    ~Seat() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

TEST_F(PeopleGateRoad, TheFirstPersonIsExplainedFirstAndMustBeAnAdministrator) {
    Seat s;
    ASSERT_TRUE(s.start(STATION_PAIR_PASSWORD));
    ASSERT_TRUE(wait_for([&] { return s.has("PEOPLE") && s.has("Add person"); }, 60000))
        << test_read_file(s.log) << s.client.errors();
    EXPECT_FALSE(s.has("ANOTHER PASSWORD"));
    EXPECT_TRUE(wait_for([&] { return s.has("zevra-frontend (you)"); }, 30000)) << test_read_file(s.log);
    ASSERT_TRUE(s.click_until(70, 179, "BEFORE YOU ADD THE FIRST PERSON")) << test_read_file(s.log);
    ASSERT_TRUE(wait_for([&] { return s.has("Continue"); }));
    ASSERT_TRUE(s.click_until(89, 363, "the first account must be an administrator")) << test_read_file(s.log);
    EXPECT_TRUE(s.has("ADD PERSON") && s.has("Create"));
}

TEST_F(PeopleGateRoad, ATechnicianIsOfferedTheAdministratorPasswordInPlace) {
    for (const char *role : {"technician", "administrator"}) {
        const std::string set = g->op.cmd(std::string("\"command\":\"set_password\",\"role\":\"") + role +
                                          "\",\"password\":\"" + role + "-pass-9\"");
        ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
    }
    Seat s;
    ASSERT_TRUE(s.start("technician-pass-9"));
    const std::string &log = s.log;
    TestChild &client = s.client;
    ASSERT_TRUE(wait_for([&] { return log_has(log, "ANOTHER PASSWORD"); }, 60000))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Needs the administrator password: enter it"); }))
        << test_read_file(log);
    EXPECT_TRUE(log_has(log, "Sign in"));
    EXPECT_FALSE(log_has(log, "technician-pass-9")) << "a password was drawn in the clear";
}

}  // namespace

}  // namespace people_gate_road_test
