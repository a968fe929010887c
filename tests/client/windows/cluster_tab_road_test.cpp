// The Cluster tab of the Organization window as the operator meets it: two real zevrad on
// 127.0.0.1 as cluster members and the real zevra-client on B under the test's own X server,
// reaching B through a relay that keeps what the client asks. A asks to join B: B's runner sees the
// request with "Approve" and approves it, and both then read a cluster of two reachable members;
// "Leave cluster" asks first and its "Leave" leaves; standalone again, the join form sends nothing
// without a host and joins with one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/cluster/cluster_member.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"

namespace cluster_tab_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

int asked(UdpRelay &relay, const std::string &command, const std::string &part = "") {
    int n = 0;
    for (const RelayDatagram &d : relay.snapshot())
        n += d.to_daemon && d.body.find("\"command\":\"" + command + "\"") != std::string::npos &&
             d.body.find(part) != std::string::npos;
    return n;
}

}  // namespace

TEST(ClusterTabRoad, AJoinIsApprovedOnTheTabAndTheMemberLeavesAndJoinsAgain) {
    ClusterMember a, b;
    ASSERT_TRUE(a.start()) << a.z.output();
    ASSERT_TRUE(b.start()) << b.z.output();
    UdpRelay relay(b.port);
    TestTempDir dir("zevra-cluster-tab-road");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(relay.port), "--password",
                                           STATION_PAIR_PASSWORD, "--open", "organization", "--nav", "organization",
                                           "--solo", "--text-log", log}));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto click = [&](int px, int py) { return client_road::click(x.name(), dir.path, px, py); };
    auto click_until = [&](int px, int py, const std::string &text) {
        return wait_for([&] { return click(px, py) && wait_for([&] { return has(text); }, 5000); }, 40000);
    };
    auto xdo = [&](const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); };
    ASSERT_TRUE(wait_for([&] { return has("Standalone (not in a cluster)") && has("JOIN A CLUSTER"); }, 60000))
        << test_read_file(log) << client.errors();
    EXPECT_GT(asked(relay, "cluster_status"), 0);

    // A asks to join B: B's runner sees the request and approves it on the tab.
    ASSERT_NE(a.join(b.port, "valley").find("cluster_join_started"), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return has("PENDING JOIN REQUESTS") && has("Approve"); }, 60000)) << test_read_file(log);
    ASSERT_TRUE(click_until(1138, 218, "Member of this station's cluster - 2 members, 2 reachable"))
        << test_read_file(log);
    EXPECT_EQ(asked(relay, "cluster_approve"), 1);
    std::string st;
    EXPECT_TRUE(a.wait_status({"\"in_cluster\":true"}, test_wait_ms(30000), &st)) << st;
    ASSERT_TRUE(wait_for([&] { return has("MEMBERS") && has("valley") && has("LIVE"); })) << test_read_file(log);
    // A live member is queried over the cluster link.
    ASSERT_TRUE(click_until(60, 254, "Query member")) << test_read_file(log);
    ASSERT_TRUE(click_until(70, 196, "STATUS OF valley")) << test_read_file(log);
    ASSERT_TRUE(wait_for([&] { return has("callsign N0AAA"); }, 30000)) << test_read_file(log);

    // Leaving asks first.
    ASSERT_TRUE(click_until(75, 411, "Leave cluster?")) << test_read_file(log);
    EXPECT_TRUE(has("This daemon forgets the cluster secret and all"));
    EXPECT_EQ(asked(relay, "cluster_leave"), 0);
    ASSERT_TRUE(click(691, 434));
    ASSERT_TRUE(wait_for([&] { return asked(relay, "cluster_leave") == 1; }));
    EXPECT_TRUE(b.wait_status({"\"in_cluster\":false"}, test_wait_ms(30000), &st)) << st;
    ASSERT_TRUE(wait_for([&] { return has("Standalone (not in a cluster)"); }));

    // Standalone again: without a host the join form sends nothing; with A's address it joins.
    const int before = asked(relay, "cluster_status");
    ASSERT_TRUE(wait_for([&] { return asked(relay, "cluster_status") >= before + 1; }));
    ASSERT_TRUE(click(62, 439));
    ASSERT_TRUE(click(600, 325));
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", "127.0.0.1"}));
    ASSERT_TRUE(wait_for([&] { return has("127.0.0.1"); }));
    EXPECT_EQ(asked(relay, "cluster_join"), 0) << "a join without a host was sent";
    ASSERT_TRUE(click(600, 363));
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "ctrl+a", "type", "--delay", "40", std::to_string(a.port)}));
    ASSERT_TRUE(wait_for([&] { return has(std::to_string(a.port)); }));
    ASSERT_TRUE(click(62, 439));
    ASSERT_TRUE(wait_for([&] {
        return asked(relay, "cluster_join", "\"host\":\"127.0.0.1\",\"port\":" + std::to_string(a.port)) == 1;
    })) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return has("Joining 127.0.0.1:" + std::to_string(a.port)) || has("PENDING"); }));
    client.signal(SIGTERM);
    client.wait_exit(test_wait_ms(30000));
}

}  // namespace cluster_tab_road_test
