// A station's own relay through another member, on two airs (two hubs, sample clock on): S and
// member V share one air, member B and D another. V never hears D, but B does and says so through
// the journal. S's line to D gets no answer and becomes a relay request; V offers to carry it,
// hands the body to B, B keys it on its air in S's name, D takes it, and B's result comes back to
// V through the pull and on to S.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/cluster/cluster_join.h"

namespace {

const int kWait = test_wait_ms(90000);

std::string both(AirHubRun &one, AirHubRun &two) {
    return "==== air 1\n" + station_pair_output(one) + "==== air 2\n" + station_pair_output(two);
}

bool node_log(const AirHubRun &run, int node, const std::vector<std::string> &parts, int ms) {
    return run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return ClusterMember::station_log_count(run.nodes[size_t(node - 1)]->output(), parts) >= 1;
        },
        ms);
}

bool start_air(AirHubRun &run, const std::vector<std::string> &callsigns) {
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 2;
    o.callsigns = callsigns;
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    return run.start(o);
}

// Polls a station's cluster_status until it holds every part.
bool status_holds(StationOperator &op, const std::vector<std::string> &parts, int ms, std::string *last) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        *last = op.cmd("\"command\":\"cluster_status\"");
        if (StationOperator::holds(*last, parts)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(ClusterRelayAir, AStationsOwnRelayCarriesALineThroughTheMemberThatHearsTheDestination) {
    AirHubRun one{ZEVRA_BIN_DIR}, two{ZEVRA_BIN_DIR};
    ASSERT_TRUE(start_air(one, {"N0SSS", "N0VVV"})) << one.hub.output();
    ASSERT_TRUE(start_air(two, {"N0VVV", "N0DDD"})) << two.hub.output();
    StationOperator s, v, b, d;
    ASSERT_TRUE(s.sign_in(one.ports[0]) && v.sign_in(one.ports[1]) && b.sign_in(two.ports[0]) &&
                d.sign_in(two.ports[1]))
        << both(one, two);
    s.subscribe("notifications");
    s.subscribe("tx_status");
    d.subscribe("messages");
    b.subscribe("messages");

    // V joins B's cluster.
    const std::string started =
        v.cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(two.ports[0]) +
              ",\"label\":\"member-V\"");
    ASSERT_NE(started.find("cluster_join_started"), std::string::npos) << started;
    std::string bs, vs;
    ASSERT_TRUE(status_holds(b, {"\"pending\":[{"}, kWait, &bs)) << bs;
    ASSERT_NE(
        b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(bs)))
            .find("cluster_approved"),
        std::string::npos);
    ASSERT_TRUE(status_holds(v, {"\"in_cluster\":true", "\"status\":\"joined\""}, kWait, &vs)) << vs;
    ASSERT_TRUE(status_holds(b, {"\"in_cluster\":true"}, kWait, &bs)) << bs;
    const std::string idb = station_json_text(bs, "member_id");
    ASSERT_FALSE(idb.empty()) << bs;

    // D speaks on its air; B hears it, and V learns through the pull that B hears D.
    d.cmd("\"command\":\"send\",\"message\":\"qrv\"");
    ASSERT_TRUE(b.wait_event({"\"sender\":\"N0DDD\""}, kWait)) << b.all_seen() << both(one, two);
    ASSERT_TRUE(one.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return station_db_query(station_db_path(one, 2),
                                    "SELECT via_member FROM cluster_stations WHERE callsign = 'N0DDD'") ==
                   std::vector<std::string>{idb};
        },
        kWait))
        << both(one, two);

    s.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(node_log(one, 2, {"relay_backhaul_handed", "member=" + idb}, kWait)) << both(one, two);
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0SSS\""}, kWait)) << d.all_seen() << both(one, two);
    EXPECT_TRUE(node_log(two, 2, {"rx_relay_attributed orig=N0SSS via=N0VVV to=N0DDD"}, kWait))
        << both(one, two);
    EXPECT_EQ(
        station_db_query(station_db_path(two, 2),
                         "SELECT sender || '|' || CAST(body AS TEXT) FROM messages WHERE receiver = 'N0DDD'"),
        std::vector<std::string>{"N0SSS|hi"});
    // B's result reaches V through the pull, and V's result makes S's row sent.
    EXPECT_TRUE(node_log(one, 2, {"relay_backhaul_result", "member=" + idb, "status=0"}, kWait))
        << both(one, two);
    EXPECT_TRUE(s.wait_event({"tx_relayed_ok"}, kWait)) << s.all_seen() << both(one, two);
}

}  // namespace
