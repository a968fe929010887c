// Mail-server reads through a gateway member, on the air: A (a zevrad on the hub's frames air,
// sample clock on) has no mail server of its own; member B reaches our own mail server. N0AAA
// asks A over the air for its mail: A checks the mailbox, fetches each mail and tells the server
// of each delivery through B.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/cluster/cluster_join.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"

namespace {

const int kWait = test_wait_ms(60000);

std::string hub_output(const AirHubRun &run) {
    std::string s = run.hub.output();
    for (size_t n = 0; n < run.nodes.size(); n++)
        s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
    return s;
}

bool node_log(const AirHubRun &run, int node, const std::vector<std::string> &parts, int ms, size_t n = 1) {
    return run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return ClusterMember::station_log_count(run.nodes[size_t(node - 1)]->output(), parts) >= n;
        },
        ms);
}

TEST(ClusterMailAir, AMemberWithoutAMailServerServesAStationThroughTheGatewayMember) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    const std::string first = station_letters(70, 11), second = station_letters(140, 12);
    ASSERT_TRUE(
        fake.mail_state(R"({"mail": [{"id": 21, "sender": "DL1XYZ", "subject": "first", "box": "N0AAA", )"
                        R"("blob_b64": ")" +
                        mail_for_a_b64("first", first) +
                        R"("}, )"
                        R"({"id": 22, "sender": "DL1XYZ", "subject": "second", "box": "N0AAA", )"
                        R"("blob_b64": ")" +
                        mail_for_a_b64("second", second) + R"("}]})"));

    // B: the station N0GGG's gateway member, off the air.
    ClusterMember b;
    b.callsign = "N0GGG";
    b.env.push_back("ZEVRA_CA_BUNDLE=" + fake.ca_path());
    ASSERT_TRUE(b.start()) << b.z.output();

    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 2;
    o.callsigns = {"N0GGG", "N0AAA"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    StationOperator a, asker;
    ASSERT_TRUE(a.sign_in(run.ports[0]) && asker.sign_in(run.ports[1])) << hub_output(run);

    // A joins B's cluster; B then reaches the mail server and A sees it live as a gateway.
    const std::string started =
        a.cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(b.port) +
              ",\"label\":\"member-A\"");
    ASSERT_NE(started.find("cluster_join_started"), std::string::npos) << started;
    std::string bs;
    ASSERT_TRUE(b.wait_status({"\"pending\":[{"}, kWait, &bs)) << bs;
    ASSERT_NE(
        b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(bs)))
            .find("cluster_approved"),
        std::string::npos);
    ASSERT_NE(b.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(b.cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
    ASSERT_TRUE(b.wait_log({"mailserver_registered"}, kWait)) << b.z.output();
    const std::string idb = b.member_id();
    ASSERT_FALSE(idb.empty());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    std::string as;
    for (;;) {
        as = a.cmd("\"command\":\"cluster_status\"");
        const size_t at = as.find("\"member_id\":\"" + idb + "\"", as.find("\"members\":"));
        const std::string row = at == std::string::npos ? "" : as.substr(at, as.find('}', at) - at);
        if (StationOperator::holds(row, {"\"gw\":true", "\"live\":true"})) break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << as;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    for (const char *stream : {"mailserver", "mail"}) asker.subscribe(stream);
    const std::string asked = asker.cmd("\"command\":\"mail_check_ota\"");
    ASSERT_NE(asked.find("\"result\":\"qry_keyed\""), std::string::npos) << asked;
    ASSERT_TRUE(node_log(run, 1, {"cms_relay_check", "target=N0AAA", "via=" + idb, "ok=true"}, kWait))
        << hub_output(run);
    ASSERT_TRUE(node_log(run, 1, {"tx_mail_avail dest=N0AAA unread=2"}, kWait)) << hub_output(run);
    EXPECT_TRUE(asker.wait_event({"mail_avail_ota", "\"gateway\":\"N0GGG\"", "\"unread\":2"}, kWait))
        << asker.all_seen() << hub_output(run);
    // Both mails arrive with their bytes, the newest first, each fetched through B.
    EXPECT_TRUE(
        asker.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(second) + "\""}, test_wait_ms(180000)))
        << hub_output(run);
    EXPECT_TRUE(
        asker.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(first) + "\""}, test_wait_ms(180000)))
        << hub_output(run);
    ASSERT_TRUE(node_log(run, 1, {"mail_deliver_done dest=N0AAA"}, test_wait_ms(120000))) << hub_output(run);
    for (const char *id : {"id=22", "id=21"})
        EXPECT_EQ(ClusterMember::station_log_count(run.nodes[0]->output(), {"cms_relay_fetch", "target=N0AAA",
                                                                            id, "via=" + idb, "ok=true"}),
                  1u)
            << id << hub_output(run);
    EXPECT_EQ(ClusterMember::station_log_count(run.nodes[0]->output(),
                                               {"mail_delivered_attested dest=N0AAA", "ok=true"}),
              2u)
        << hub_output(run);
    EXPECT_EQ(fake.delivered(), (std::vector<std::string>{"N0AAA 22", "N0AAA 21"})) << hub_output(run);
    // A never had a mail server to reach: every read was served by B.
    EXPECT_TRUE(b.wait_log({"cms_serve_relayed", "op=delivered", "served=true"}, kWait, 2)) << b.z.output();
    EXPECT_EQ(b.log_count({"cms_serve_relayed", "op=fetch", "served=true"}), 2u) << b.z.output();
}

}  // namespace
