// --open as the README and the start menu name windows: the real zevra-client without a station
// under an X server of the test's own, each run with --solo (only the windows asked for), read back
// from its text log and its error stream. "mail" opens the Mail window (whose id is "messages"),
// "World Map" and "world-map" the World Map; an id still works, and a name no window has is
// refused in words.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace open_names_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

}  // namespace

TEST(OpenNamesRoad, TheNamesTheReadmeAndTheStartMenuUseOpenTheirWindows) {
    TestTempDir dir("zevra-open-names");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    struct Case {
        std::string asked;
        std::vector<std::string> drawn;  // texts only that window draws
    } cases[] = {
        {"mail", {"Carried for others", "Waiting to send"}},
        {"Mail", {"Carried for others", "Waiting to send"}},
        {"World Map", {"Objects (0)", "Set my position"}},
        {"world-map", {"Objects (0)", "Set my position"}},
        {"messages", {"Carried for others", "Waiting to send"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        const std::string log = dir.path + "/text" + std::to_string(n++) + ".log";
        TestChild client;
        ASSERT_TRUE(client_road::start_client(
            &client, dir, x.name(), {"--no-connect", "--open", c.asked, "--solo", "--text-log", log}));
        EXPECT_TRUE(wait_for([&] {
            for (const std::string &t : c.drawn)
                if (!log_has(log, t)) return false;
            return true;
        })) << test_read_file(log)
            << client.errors();
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0);
        EXPECT_EQ(client.errors().find("no window has that ID"), std::string::npos) << client.errors();
    }
    // A name no window has is told, with where to find the names.
    const std::string log = dir.path + "/text-bogus.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(
        &client, dir, x.name(), {"--no-connect", "--open", "mailbox-of-doom", "--solo", "--text-log", log}));
    EXPECT_TRUE(wait_for([&] { return client.errors().find("--open mailbox-of-doom") != std::string::npos; }))
        << client.errors();
    EXPECT_NE(client.errors().find("no window has that ID, so none opened (zevra-client --help lists them)"),
              std::string::npos)
        << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0);
}

}  // namespace open_names_road_test
