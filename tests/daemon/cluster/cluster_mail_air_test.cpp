// A member without a mail server serves the air through a gateway member: A (a zevrad on the hub's
// frames air, sample clock on) has no mail server of its own; member B reaches our own mail server.
// N0AAA asks A over the air for its mail: A checks the mailbox, fetches each mail and tells the
// server of each delivery through B. A mail A takes into custody goes to B for deposit, and B's
// result comes back to A, which announces the mail taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/cluster/cluster_join.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_mail_air_test {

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

// The fake mail server; B, the station N0GGG's gateway member off the air; the hub's frames air
// with A (N0GGG, node 1) and N0AAA (node 2), signed in as a and other. A joins B's cluster, B
// registers at the mail server, and A sees B live as a gateway member (idb).
struct GatewayMemberAir {
    InetFake fake;
    ClusterMember b;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, other;
    std::string idb;

    std::string all() const { return hub_output(run) + "---- member B\n" + b.z.output(); }

    bool start() {
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return false;
        b.callsign = "N0GGG";
        b.env.push_back("ZEVRA_CA_BUNDLE=" + fake.ca_path());
        if (!b.start()) return false;
        AirHubOptions o;
        o.air = "frames";
        o.nodes = 2;
        o.callsigns = {"N0GGG", "N0AAA"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
        return run.start(o) && a.sign_in(run.ports[0]) && other.sign_in(run.ports[1]) && join_gateway();
    }

    bool join_gateway() {
        const std::string started =
            a.cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(b.port) +
                  ",\"label\":\"member-A\"");
        std::string bs;
        if (started.find("cluster_join_started") == std::string::npos ||
            !b.wait_status({"\"pending\":[{"}, kWait, &bs) ||
            b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(bs)))
                    .find("cluster_approved") == std::string::npos ||
            b.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                    .find("\"ok\":true") == std::string::npos ||
            b.cmd("\"command\":\"mailserver_register\"").find("register_started") == std::string::npos ||
            !b.wait_log({"mailserver_registered"}, kWait))
            return false;
        idb = b.member_id();
        if (idb.empty()) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        for (;;) {
            const std::string as = a.cmd("\"command\":\"cluster_status\"");
            const size_t at = as.find("\"member_id\":\"" + idb + "\"", as.find("\"members\":"));
            const std::string row = at == std::string::npos ? "" : as.substr(at, as.find('}', at) - at);
            if (StationOperator::holds(row, {"\"gw\":true", "\"live\":true"})) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

TEST(ClusterMailAir, AMemberWithoutAMailServerServesAStationThroughTheGatewayMember) {
    GatewayMemberAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    AirHubRun &run = t.run;
    ClusterMember &b = t.b;
    StationOperator &asker = t.other;
    const std::string &idb = t.idb;
    const std::string first = station_letters(70, 11), second = station_letters(140, 12);
    ASSERT_TRUE(t.fake.mail_state(two_mails_for_a_state(first, second)));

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
    EXPECT_EQ(t.fake.delivered(), (std::vector<std::string>{"N0AAA 22", "N0AAA 21"})) << hub_output(run);
    // A never had a mail server to reach: every read was served by B.
    EXPECT_TRUE(b.wait_log({"cms_serve_relayed", "op=delivered", "served=true"}, kWait, 2)) << b.z.output();
    EXPECT_EQ(b.log_count({"cms_serve_relayed", "op=fetch", "served=true"}), 2u) << b.z.output();
}

// N0AAA mails N0ZZZ, whom nobody hears, and asks for a relay. A holds the mail it overheard and
// considers it, but cannot deposit: it forwards it to B, B deposits it in N0AAA's name, and B's
// result comes back to A through the members' pull while the sample clock runs ahead. A announces
// the mail taken once, and N0AAA's row turns deposited.
TEST(ClusterMailAir, AMailConsideredByAMemberWithoutAMailServerIsDepositedThroughTheGatewayMember) {
    GatewayMemberAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    t.other.subscribe("tx_status");
    const std::string sent = t.other.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0ZZZ\",\"to\":[\"N0ZZZ\"],\"subject\":\"far "
        "away\",\"body\":\"" +
        station_letters(90, 17) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(node_log(t.run, 1, {"mail_cms_custody_armed", "dest=N0ZZZ"}, test_wait_ms(300000)))
        << t.all();
    ASSERT_TRUE(node_log(t.run, 1, {"mail_cms_forward_armed", "member=" + t.idb, "orig=N0AAA"}, kWait))
        << t.all();
    ASSERT_TRUE(t.b.wait_log({"cluster_dep_deposited"}, kWait)) << t.all();
    ASSERT_TRUE(node_log(t.run, 1, {"mail_cms_forward_taken", "orig=N0AAA", "new=1"}, kWait)) << t.all();
    ASSERT_TRUE(node_log(t.run, 1, {"tx_mail_taken", "status=0"}, kWait)) << t.all();
    ASSERT_TRUE(node_log(t.run, 2, {"rx_mail_taken", "orig=N0AAA", "courier=N0GGG"}, kWait)) << t.all();
    EXPECT_TRUE(t.other.wait_event({"\"tx_status\"", "\"deposited\""}, kWait))
        << t.other.all_seen() << t.all();
    // One forward, never lapsed, and one deposit at the mail server in N0AAA's name.
    const std::string a_log = t.run.nodes[0]->output();
    EXPECT_EQ(ClusterMember::station_log_count(a_log, {"mail_cms_forward_armed"}), 1u) << t.all();
    EXPECT_EQ(ClusterMember::station_log_count(a_log, {"mail_cms_forward_lapsed"}), 0u) << t.all();
    size_t deposits = 0;
    for (const std::string &line : t.fake.requests())
        deposits += line.find("mail_deposit") != std::string::npos && line.find("N0AAA") != std::string::npos;
    EXPECT_EQ(deposits, 1u) << t.all();
}

}  // namespace

}  // namespace cluster_mail_air_test
