// A body handed over the cluster to a member on the air: B (a zevrad on the hub's frames air,
// sample clock on) re-originates it in its first sender's name, D takes it, and B's result comes
// back to member A through the journal pull. The body is handed by the test as a member holding
// the cluster secret.
#include <gtest/gtest.h>

#include <string>

#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "tests/daemon/cluster/cluster_member.h"

namespace {

const int kWait = test_wait_ms(60000);

std::string jq(const std::string &s) { return "\"" + s + "\""; }

// A signed chat line for N0DST from orig, as the member's relay hands it over.
std::string text_backhaul(const std::vector<uint8_t> &secret, const std::string &member,
                          const std::string &to, const std::string &orig, int crc, const std::string &body) {
    const uint32_t ts = cluster_oracle_epoch_now();
    const std::string text = member + "\nbkhl\n" + orig + "\n" + std::to_string(crc) + "\nN0DST\n1\n-1\n" +
                             cluster_oracle_sha256_hex(body);
    return "{\"command\":\"cluster_backhaul\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) +
           ",\"mac\":" + jq(cluster_oracle_mac(secret, "N0AAA", to, ts, text)) + ",\"orig\":" + jq(orig) +
           ",\"ocrc\":" + std::to_string(crc) +
           ",\"dest\":\"N0DST\",\"kind\":1,\"tick\":-1,\"len\":" + std::to_string(body.size()) +
           ",\"body\":" + jq(cluster_oracle_b64(std::vector<uint8_t>(body.begin(), body.end()))) + "}";
}

// Polls a station's cluster_status until it holds every part.
bool status_holds(StationOperator &op, const std::vector<std::string> &parts, std::string *last) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    for (;;) {
        *last = op.cmd("\"command\":\"cluster_status\"");
        if (StationOperator::holds(*last, parts)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(ClusterBackhaulAir, AHandedBodyIsKeyedInItsAuthorsNameAndItsResultReachesTheOtherMember) {
    ClusterMember a;
    ASSERT_TRUE(a.start()) << a.z.output();
    const std::string hander = "0e0e0e0e0e0e0e0e";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(a, hander, 4000);
    ASSERT_EQ(secret.size(), 32u) << a.z.output();

    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 2;
    o.callsigns = {"N0AAA", "N0DST"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    StationOperator b, d;
    ASSERT_TRUE(b.sign_in(run.ports[0]) && d.sign_in(run.ports[1])) << station_pair_output(run);
    d.subscribe("messages");

    // B joins A's cluster and learns the handing member from A's journal.
    const std::string started = b.cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" +
                                      std::to_string(a.port) + ",\"label\":\"member-B\"");
    ASSERT_NE(started.find("cluster_join_started"), std::string::npos) << started;
    std::string as, bs;
    ASSERT_TRUE(a.wait_status({"\"pending\":[{"}, kWait, &as)) << as;
    ASSERT_NE(a.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(as)))
                  .find("cluster_approved"),
              std::string::npos);
    ASSERT_TRUE(status_holds(b, {"\"in_cluster\":true", "\"member_id\":\"" + hander + "\""}, &bs))
        << bs << station_pair_output(run);
    const std::string idb = station_json_text(bs, "member_id");
    ASSERT_FALSE(idb.empty());

    // The message's identity from N0ORG to N0DST, as its first sender computed it.
    const std::string body = "carried for N0ORG";
    uint8_t orig[6], dest[6];
    ASSERT_TRUE(callsign_compress("N0ORG", orig) && callsign_compress("N0DST", dest));
    const int crc = msg_integrity_crc(orig, dest, reinterpret_cast<const uint8_t *>(body.data()), body.size());
    ControlClient raw(run.ports[0]);
    const std::string ok =
        raw.request(text_backhaul(secret, hander, idb, "N0ORG", crc, body), test_wait_ms(10000));
    ASSERT_NE(ok.find("\"type\":\"bkhl_ok\""), std::string::npos) << ok;

    // On the air D hears the line from N0ORG through B, and keeps it under N0ORG's name.
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0ORG\""}, kWait)) << d.all_seen() << station_pair_output(run);
    EXPECT_TRUE(run.nodes[1]->wait_for_output("rx_relay_attributed orig=N0ORG via=N0AAA to=N0DST", kWait))
        << station_pair_output(run);
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT sender || '|' || CAST(body AS TEXT) FROM messages WHERE receiver = 'N0DST'"),
              std::vector<std::string>{"N0ORG|" + body});
    // B's result goes into the journal and A takes it through the pull.
    EXPECT_TRUE(run.nodes[0]->wait_for_output("relay_backhaul_result_journaled member=" + hander, kWait))
        << station_pair_output(run);
    EXPECT_TRUE(a.wait_log({"relay_backhaul_result", "member=" + idb, "status=0"}, kWait)) << a.z.output();
}

}  // namespace
