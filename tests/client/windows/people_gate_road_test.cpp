// The People tab on a station with separate passwords for the roles ("solo_split"), as a
// technician's seat meets it: the real zevra-client under the test's own X server on a real zevrad
// given a technician and an administrator password. What needs the administrator offers to sign
// in with that password on the spot: the sentence, a masked field and "Sign in"; what is typed there
// is never drawn in the clear.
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

using client_road::log_has;
using client_road::wait_for;

TEST(PeopleGateRoad, ATechnicianIsOfferedTheAdministratorPasswordInPlace) {
    TestTempDir dir("zevra-people-gate-road");
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port,
                        {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << op.sign_in_reply << z.output();
    for (const char *role : {"technician", "administrator"}) {
        const std::string set = op.cmd(std::string("\"command\":\"set_password\",\"role\":\"") + role +
                                       "\",\"password\":\"" + role + "-pass-9\"");
        ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
    }
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                           "technician-pass-9", "--open", "organization", "--nav",
                                           "organization:people", "--solo", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "ANOTHER PASSWORD"); }, 60000))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Needs the administrator password: enter it"); }))
        << test_read_file(log);
    EXPECT_TRUE(log_has(log, "Sign in"));
    EXPECT_FALSE(log_has(log, "technician-pass-9")) << "a password was drawn in the clear";
    client.signal(SIGTERM);
    client.wait_exit(test_wait_ms(30000));
}

}  // namespace people_gate_road_test
