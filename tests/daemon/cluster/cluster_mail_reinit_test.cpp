// The mail gateway of a cluster member follows what the cluster does to its mail settings, at
// once and without a restart: the approver's mail key adopted at the join (sealed at rest on the
// approver, so it must travel opened), a "mailserver.*" setting changed on another member, the
// leased key dropped when leaving and when nobody was reached past the lease horizon.
#include <vector>

#include "common/secret_box.h"
#include "daemon/inet/msc_config.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/cluster/cluster_join.h"

namespace cluster_mail_reinit_test {

namespace {

const int kWait = test_wait_ms(30000);

// Gives m a registered mail key, sealed at rest under m's own user key as registration leaves it.
void seed_sealed_key(ClusterMember &m) {
    secret_box_set_key_path((m.tmp.path + "/config/zevra/secret.key").c_str());
    station_manager *sm = station_manager_create(m.db().c_str(), 0);
    ASSERT_NE(sm, nullptr);
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); i++) key[i] = uint8_t(0xA0 + i);
    EXPECT_TRUE(msc_secret_set(sm, "mailserver.mailkey", key.data(), key.size()));
    station_manager_setting_set(sm, "mailserver.key_id", "7");
    station_manager_destroy(sm);
    secret_box_set_key_path(nullptr);
    ASSERT_EQ(setting_of(m.db(), "mailserver.mailkey").rfind("sealed:", 0), 0u);
}

std::string gateway_status(ClusterMember &m) { return m.cmd("\"command\":\"get_mailserver_status\""); }

// Asks the gateway's status until it holds every part.
bool wait_gateway(ClusterMember &m, const std::vector<std::string> &parts, std::string *last) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    for (;;) {
        *last = gateway_status(m);
        if (StationOperator::holds(*last, parts)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(ClusterMailReinit, TheGatewayFollowsTheKeyAndTheSettingsTheClusterGives) {
    ClusterMember b, c, a;
    seed_sealed_key(b);
    // A lease horizon a few pings long (the pings between A and B refresh it every 1.5 s): held
    // while B answers, gone soon after B stops, which is what the test waits for.
    a.env.push_back("ZEVRA_CLUSTER_LEASE_MS=5000");
    ASSERT_TRUE(b.start()) << b.z.output();
    ASSERT_TRUE(c.start()) << c.z.output();
    std::string s = gateway_status(b);
    ASSERT_TRUE(StationOperator::holds(s, {"\"registered\":true", "\"key_id\":7"})) << s;
    s = gateway_status(c);
    ASSERT_TRUE(StationOperator::holds(s, {"\"type\":\"mailserver_status\"", "\"registered\":false"})) << s;

    // C has no key of its own: it adopts B's, keeps it sealed under its own user key, and its
    // gateway signs with it at once.
    join_and_approve(c, b, "member-C");
    ASSERT_TRUE(c.wait_log({"cluster_joined", "mailkey_leased=true"}, kWait)) << c.z.output();
    EXPECT_TRUE(wait_gateway(c, {"\"registered\":true", "\"key_id\":7"}, &s)) << s << c.z.output();
    EXPECT_EQ(setting_of(c.db(), "mailserver.mailkey").rfind("sealed:", 0), 0u);
    EXPECT_NE(setting_of(c.db(), "mailserver.mailkey"), setting_of(b.db(), "mailserver.mailkey"));

    // A mail-server setting changed on B reaches C's gateway.
    const std::string set = b.cmd("\"command\":\"set_mailserver\",\"url\":\"http://127.0.0.1:9\",\"serve_heard\":true");
    ASSERT_NE(set.find("\"ok\":true"), std::string::npos) << set;
    ASSERT_TRUE(c.wait_log({"cluster_setting_applied", "key=mailserver.url"}, kWait)) << c.z.output();
    EXPECT_TRUE(wait_gateway(c, {"\"url\":\"http://127.0.0.1:9\"", "\"serve_heard\":true"}, &s)) << s;

    // C leaves: its gateway no longer holds the leased key.
    const std::string left = c.cmd("\"command\":\"cluster_leave\"");
    ASSERT_NE(left.find("\"type\":\"cluster_left\""), std::string::npos) << left;
    ASSERT_TRUE(c.wait_log({"cluster_mailkey_purged", "cluster_leave"}, kWait)) << c.z.output();
    EXPECT_TRUE(wait_gateway(c, {"\"registered\":false"}, &s)) << s;

    // A leases B's key; once B is gone past the horizon the key is purged, and A's gateway drops it.
    ASSERT_TRUE(a.start()) << a.z.output();
    join_and_approve(a, b, "member-A");
    ASSERT_TRUE(a.wait_log({"cluster_joined", "mailkey_leased=true"}, kWait)) << a.z.output();
    EXPECT_TRUE(wait_gateway(a, {"\"registered\":true", "\"key_id\":7"}, &s)) << s;
    b.stop();
    ASSERT_TRUE(a.wait_log({"cluster_mailkey_purged", "cluster unreachable past lease horizon"}, kWait))
        << a.z.output();
    EXPECT_TRUE(wait_gateway(a, {"\"registered\":false"}, &s)) << s;
}

}  // namespace

}  // namespace cluster_mail_reinit_test
