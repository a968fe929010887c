// A station's own relay through another member, on one frames air (hub, sample clock on) whose
// links keep two groups apart: S hears only member V, and member B hears only D. V never hears
// D, but B does and says so through the journal. S's line to D gets no answer and becomes a relay
// request; V offers to carry it, hands the body to B, B keys it in S's name, D takes it, and B's
// result comes back to V through the pull and on to S.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/cluster/cluster_join.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_relay_air_test {

namespace {

const int kWait = test_wait_ms(90000);

bool node_log(const AirHubRun &run, int node, const std::vector<std::string> &parts, int ms) {
    return run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return ClusterMember::station_log_count(run.nodes[size_t(node - 1)]->output(), parts) >= 1;
        },
        ms);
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

// V asks to join the cluster of B (its control port b_port), B approves, and V is joined.
void join_v_to_b(StationOperator &v, StationOperator &b, int b_port) {
    const std::string started =
        v.cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(b_port) +
              ",\"label\":\"member-V\"");
    ASSERT_NE(started.find("cluster_join_started"), std::string::npos) << started;
    std::string bs, vs;
    ASSERT_TRUE(status_holds(b, {"\"pending\":[{"}, kWait, &bs)) << bs;
    ASSERT_NE(
        b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(bs)))
            .find("cluster_approved"),
        std::string::npos);
    ASSERT_TRUE(status_holds(v, {"\"in_cluster\":true", "\"status\":\"joined\""}, kWait, &vs)) << vs;
}

TEST(ClusterRelayAir, AStationsOwnRelayCarriesALineThroughTheMemberThatHearsTheDestination) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 4;
    o.callsigns = {"N0SSS", "N0VVV", "N0VVV", "N0DDD"};
    // S (1) and V (2) hear each other, B (3) and D (4) hear each other, and nothing crosses.
    for (const char *pair : {"1:3", "1:4", "2:3", "2:4"})
        for (const std::string &l :
             {std::string(pair), std::string(pair).substr(2) + ":" + std::string(pair).substr(0, 1)})
            o.links.push_back(l + ":off");
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    // The ping cycle, and V's pull of B's journal after each pong, count on the sample clock as
    // V's wait for B's result does: a cycle of 1.5 s of air brings the result well inside it.
    o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    // The air runs at real time, as on a station: a member pings another at most once a second of
    // real time (the second its call is signed in), and idle air run free outpaced that many times
    // over, so V's pull of B's result came a minute of air after V's 60 s wait for it had run out.
    o.free_pacing = false;
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    StationOperator s, v, b, d;
    ASSERT_TRUE(s.sign_in(run.ports[0]) && v.sign_in(run.ports[1]) && b.sign_in(run.ports[2]) &&
                d.sign_in(run.ports[3]))
        << station_pair_output(run);
    s.subscribe("notifications");
    s.subscribe("tx_status");
    d.subscribe("messages");
    b.subscribe("messages");

    // V joins B's cluster.
    std::string bs;
    ASSERT_NO_FATAL_FAILURE(join_v_to_b(v, b, run.ports[2]));
    ASSERT_TRUE(status_holds(b, {"\"in_cluster\":true"}, kWait, &bs)) << bs;
    const std::string idb = station_json_text(bs, "member_id");
    ASSERT_FALSE(idb.empty()) << bs;

    // D speaks to B on its air (a line to a station is repeated until it is taken, where a call to
    // all is aired once and may meet B's own beacon); V learns through the pull that B hears D.
    d.cmd("\"command\":\"send\",\"dst\":\"N0VVV\",\"message\":\"qrv\"");
    ASSERT_TRUE(b.wait_event({"\"sender\":\"N0DDD\""}, kWait)) << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return station_db_query(station_db_path(run, 2),
                                    "SELECT via_member FROM cluster_stations WHERE callsign = 'N0DDD'") ==
                   std::vector<std::string>{idb};
        },
        kWait))
        << station_pair_output(run);

    s.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(node_log(run, 2, {"relay_backhaul_handed", "member=" + idb}, kWait))
        << station_pair_output(run);
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0SSS\""}, kWait)) << d.all_seen() << station_pair_output(run);
    EXPECT_TRUE(node_log(run, 4, {"rx_relay_attributed orig=N0SSS via=N0VVV to=N0DDD"}, kWait))
        << station_pair_output(run);
    EXPECT_EQ(
        station_db_query(station_db_path(run, 4),
                         "SELECT sender || '|' || CAST(body AS TEXT) FROM messages WHERE receiver = 'N0DDD'"),
        std::vector<std::string>{"N0SSS|hi"});
    // B's result reaches V through the pull, and V's result makes S's row sent.
    EXPECT_TRUE(node_log(run, 2, {"relay_backhaul_result", "member=" + idb, "status=0"}, kWait))
        << station_pair_output(run);
    EXPECT_TRUE(s.wait_event({"tx_relayed_ok"}, kWait)) << s.all_seen() << station_pair_output(run);
}

// The pull a carry's result rides on follows a good ping. On the sample clock an idle air runs
// many times faster than real time, so the 1.5 s cycle comes round several times in one real
// second; a call names its whole second, and the same ping again in that second was refused as a
// repeat ("cluster_ping_bad_mac" result 3), both ways, until the pinger backed off. Over two
// minutes of air after the join neither member refuses the other's ping.
TEST(ClusterRelayAir, MembersTakeEachOthersPingsWhileTheAirRunsFasterThanRealTime) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.nodes = 2;
    o.callsigns = {"N0VVV", "N0VVV"};
    o.extra = {"--password", STATION_PAIR_PASSWORD};
    o.env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    StationOperator v, b;
    ASSERT_TRUE(v.sign_in(run.ports[0]) && b.sign_in(run.ports[1])) << station_pair_output(run);
    ASSERT_NO_FATAL_FAILURE(join_v_to_b(v, b, run.ports[1]));
    ASSERT_TRUE(run.wait_tick(run.hub_tick() + uint64_t(120000 / kAirTickMs), kWait)) << station_pair_output(run);
    for (int node = 1; node <= 2; node++)
        EXPECT_EQ(ClusterMember::station_log_count(run.nodes[size_t(node - 1)]->output(), {"cluster_ping_bad_mac"}), 0u)
            << "node " << node << "\n" << station_pair_output(run);
}

}  // namespace

}  // namespace cluster_relay_air_test
