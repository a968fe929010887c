// Three real zevrad (N0AAA, N0BBB, N0CCC) on the hub's frames air with the sample clock and a
// 30 s net cycle: A opens a net through the net commands; its heartbeats go out every cycle and
// the others adopt it; A's close reaches them. The net commands' refusals are checked on A.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/nets/seat_log.h"
#include "daemon/nets/seat_table.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/nets/net_trio.h"

namespace {

// Every "seat_decision" line of the three stations replays through the seat table to the same
// rows and actions.
void expect_seat_decisions_replay(Trio &t) {
    for (int n = 1; n <= 3; n++) {
        const std::string o = t.out(n);
        size_t at = 0, replayed = 0;
        while ((at = o.find("seat_decision ", at)) != std::string::npos) {
            const size_t end = o.find('\n', at);
            if (end == std::string::npos) break;  // the last line, still being written
            const std::string line = o.substr(at, end - at);
            at = end;
            auto field = [&line](const char *key) {
                const std::string k = std::string(" ") + key + "=";
                const size_t p = line.find(k);
                if (p == std::string::npos) return std::string();
                const size_t s = p + k.size();
                std::string v = line.substr(s, line.find(' ', s) - s);
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                return v;
            };
            seat_facts f{};
            uint32_t ev = 0;
            ASSERT_TRUE(seat_event_from_name(field("ev").c_str(), &ev)) << line;
            ASSERT_EQ(seat_facts_unpack(field("facts").c_str(), &f), 1) << line;
            seat_outcome o2{};
            seat_decide(ev, &f, &o2);
            char rows[96], acts[256];
            const char *why = "";
            seat_decision_format(&o2, rows, sizeof rows, acts, sizeof acts, &why);
            EXPECT_EQ(field("row"), rows) << line;
            EXPECT_EQ(field("acts"), acts) << line;
            replayed++;
        }
        EXPECT_GT(replayed, 0u) << "node " << n;
    }
}

TEST(ZevradNetAir, TheNetCommandsCheckWhatTheyPost) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    struct Case {
        std::string body;
        std::string expect;  // a part of the answer
    };
    const std::vector<Case> cases = {
        {"\"command\":\"net_open\",\"name\":\"test\"", "{\"type\":\"net_open\",\"status\":\"queued\",\"name\":\"TEST\"}"},
        {"\"command\":\"net_open\",\"name\":\"abcdefgh1234\"", "A net name is 1 to 8 characters, A-Z and 0-9."},
        {"\"command\":\"net_open\",\"name\":\"toolongname\"", "A net name is 1 to 8 characters, A-Z and 0-9."},
        {"\"command\":\"net_join\",\"name\":\"abcdefgh1\"", "A net name is 1 to 8 characters, A-Z and 0-9."},
        {"\"command\":\"net_open\",\"name\":\"abcdefgh\"", "{\"type\":\"net_open\",\"status\":\"queued\",\"name\":\"ABCDEFGH\"}"},
        {"\"command\":\"net_open\",\"name\":\"CQCQCQ\"", "A net name is 1 to 8 characters, A-Z and 0-9."},
        {"\"command\":\"net_open\",\"name\":\"T1\",\"period_s\":149", "The roll-call period is 150 to 600 seconds."},
        {"\"command\":\"net_open\",\"name\":\"T1\",\"period_s\":601", "The roll-call period is 150 to 600 seconds."},
        {"\"command\":\"net_open\",\"name\":\"T1\",\"period_s\":151", "\"status\":\"queued\""},
        {"\"command\":\"net_period\"", "The roll-call period is 150 to 600 seconds."},
        {"\"command\":\"net_bulletin\",\"message\":\"" + std::string(201, 'x') + "\"", "message: 1-200 characters"},
        {"\"command\":\"net_alternate\",\"rank\":1", "Enter a callsign."},
        {"\"command\":\"net_alternate\",\"callsign\":\"N0BBB\",\"rank\":4",
         "The alternate rank is 0 to 3 (0 means not an alternate)."},
        {"\"command\":\"net_roll\",\"first\":-1", "first / last: 0-127"},
        {"\"command\":\"net_roll\",\"last\":128", "first / last: 0-127"},
        {"\"command\":\"net_orders\",\"subject\":\"s\"", "message: 1-1000 characters; subject: at most 60"},
        {"\"command\":\"net_roster_request\",\"number\":128", "The member number is 0 to 127"},
    };
    for (const Case &k : cases) {
        const std::string reply = t.b.cmd(k.body);
        EXPECT_NE(reply.find(k.expect), std::string::npos) << k.body << "\n" << reply;
    }
    // The longest bulletin is queued once the station has its net.
    t.b.cmd_until("\"command\":\"get_net\"", {"\"net_name\":\"T1\""}, 30000);
    const std::string longest = t.b.cmd("\"command\":\"net_bulletin\",\"message\":\"" + std::string(200, 'x') + "\"");
    EXPECT_NE(longest.find("\"status\":\"queued\""), std::string::npos) << longest;
    const std::string off = t.c.cmd("\"command\":\"ncv_close\"");
    EXPECT_NE(off.find("You are not net control of this net."), std::string::npos) << off;
}

// Close, remove and roll answer at once with who may do them when this station may not: with no
// net, as a member, or naming someone off the roster; net control and the owner are queued. A
// bulletin with no net is refused at once too.
TEST(ZevradNetAir, VerbsTheStationMayNotCarryOutAreRefusedWithWhoMay) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    struct Case {
        StationOperator *op;
        std::string body;
        std::string expect;
    };
    const std::string no_net = "Your station is in no net, so there is none to ";
    const std::vector<Case> alone = {
        {&t.c, "\"command\":\"net_close\"", no_net + "close. Open or join a net first."},
        {&t.c, "\"command\":\"net_roll\"", no_net + "call the roll of. Open or join a net first."},
        {&t.c, "\"command\":\"net_remove\",\"callsign\":\"N0BBB\"", no_net + "remove anyone from."},
        {&t.c, "\"command\":\"net_bulletin\",\"message\":\"hello\"", no_net + "send a bulletin to. Open or join a net first."},
    };
    for (const Case &k : alone) {
        const std::string reply = k.op->cmd(k.body);
        EXPECT_NE(reply.find(k.expect), std::string::npos) << k.body << "\n" << reply;
        EXPECT_EQ(reply.find("queued"), std::string::npos) << k.body << "\n" << reply;
    }

    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 180000)) << t.all();
    const std::string seated = t.a.cmd_until("\"command\":\"get_net\"", {"\"self\":true", "\"cs\":\"N0BBB\""}, 30000);
    ASSERT_NE(seated.find("\"cs\":\"N0BBB\""), std::string::npos) << seated;
    t.c.cmd_until("\"command\":\"get_net\"", {"\"ncv\":\"N0AAA\""}, 30000);

    const std::string only_nc = "Only net control (N0AAA)";
    const std::vector<Case> cases = {
        {&t.b, "\"command\":\"net_close\"", only_nc + ", or the net's owner (N0AAA) from off the seat, can close net TEST."},
        {&t.b, "\"command\":\"net_remove\",\"callsign\":\"N0CCC\"",
         only_nc + ", or the net's owner (N0AAA) from off the seat, can remove members of net TEST."},
        {&t.b, "\"command\":\"net_roll\"", only_nc + " can call the roll of net TEST."},
        {&t.c, "\"command\":\"net_roll\",\"first\":2", only_nc + " can call the roll of net TEST."},
        {&t.a, "\"command\":\"net_remove\",\"callsign\":\"N0CCC\"",
         "N0CCC is not a member of net TEST that net control can remove."},
        {&t.a, "\"command\":\"net_remove\",\"callsign\":\"N0AAA\"",
         "N0AAA is not a member of net TEST that net control can remove."},
        {&t.a, "\"command\":\"net_roll\"", "{\"type\":\"net_roll\",\"status\":\"queued\"}"},
        {&t.a, "\"command\":\"net_remove\",\"callsign\":\"n0bbb\"", "{\"type\":\"net_remove\",\"status\":\"queued\"}"},
    };
    for (const Case &k : cases) {
        const std::string reply = k.op->cmd(k.body);
        EXPECT_NE(reply.find(k.expect), std::string::npos) << k.body << "\n" << reply;
    }
    EXPECT_NE(t.wait_line(1, {"net_roll_wanted", "taken=true"}, 30000), std::string::npos) << t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_member_removed", "cs=N0BBB"}, 30000), std::string::npos) << t.out(1);
    // Nothing the refused verbs asked for reached a loop.
    for (int n = 1; n <= 3; n++) {
        for (const char *refused : {"net_close_refused", "net_roll_refused", "net_remove_refused", "net_close_requested",
                                    "net_bulletin_refused"})
            EXPECT_EQ(station_output_line(t.out(n), {refused}), std::string::npos) << refused << " on " << n;
    }
    EXPECT_EQ(station_output_line(t.out(2), {"net_roll_wanted"}), std::string::npos) << t.out(2);
}

TEST(ZevradNetAir, ANetIsOpenedHeardAndClosed) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.b.cmd("\"command\":\"get_net\"");
    const std::string opened = t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_NE(opened.find("{\"type\":\"net_open\",\"status\":\"queued\",\"name\":\"TEST\"}"), std::string::npos) << opened;
    ASSERT_TRUE(t.wait(1, "ncv_claimed", 60000)) << t.all();
    const std::string out_a = t.out(1);
    EXPECT_NE(
        t.wait_line(1, {"net_opened", "net=TEST", "term=1", "period_s=300", "safety_critical=false"}, 30000),
        std::string::npos)
        << out_a;
    EXPECT_NE(
        t.wait_line(1, {"ncv_claimed", "term=1", "acting=false", "delegated=false", "owner=N0AAA"}, 30000),
        std::string::npos)
        << out_a;
    for (int n : {2, 3}) {
        ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
        // "net_heard" follows the adoption's line.
        EXPECT_NE(t.wait_line(n, {"net_heard", "net=TEST", "nc=N0AAA", "edition=1"}, 30000), std::string::npos)
            << t.out(n);
    }
    const std::string view = t.b.cmd_until("\"command\":\"get_net\"", {"\"ncv\":\"N0AAA\""}, 30000);
    EXPECT_NE(view.find("\"ncv\":\"N0AAA\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"role\":\"bystander\""), std::string::npos) << view;

    // One heartbeat a cycle.
    ASSERT_TRUE(t.wait(1, "cycle_seq=2", 180000)) << t.all();

    const std::string closing = t.a.cmd("\"command\":\"ncv_close\"");
    EXPECT_NE(closing.find("{\"type\":\"ncv_close\",\"status\":\"closing\"}"), std::string::npos) << closing;
    ASSERT_TRUE(t.wait(1, "ncv_resign", 120000)) << t.all();
    for (int n : {2, 3}) EXPECT_TRUE(t.wait(n, "ncv_closed", 120000)) << t.all();

    expect_seat_decisions_replay(t);
}

TEST(ZevradNetAir, ClosingTheNetEndsItEverywhereAndARestartedNetControlClaimsAgain) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();

    // Stopped and started again, A takes its stored net back and claims the seat two cycles on.
    t.run.nodes[0]->stop(SIGTERM);
    ASSERT_TRUE(t.run.restart(1)) << t.all();
    ASSERT_TRUE(t.wait(1, "net_restored", 60000)) << t.all();
    EXPECT_NE(t.wait_line(1, {"net_restored", "role=net_control"}, 30000), std::string::npos) << t.out(1);
    ASSERT_TRUE(t.wait(1, "ncv_claimed", 180000)) << t.all();
    EXPECT_NE(t.wait_line(1, {"ncv_claimed", "term=1"}, 30000), std::string::npos) << t.out(1);
    ASSERT_TRUE(t.a.sign_in(t.run.ports[0])) << t.all();

    const std::string asked = t.a.cmd("\"command\":\"net_close\"");
    EXPECT_NE(asked.find("\"status\":\"queued\""), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "net_forgotten", 120000)) << t.all();
    const std::string out_a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_close_requested", "net=TEST"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(1, {"tx_heartbeat", "closing=true"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(1, {"ncv_resign", "why=operator_close", "net_closed=true"}, 30000),
              std::string::npos)
        << out_a;
    EXPECT_NE(t.wait_line(1, {"net_closed", "net=TEST"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(1, {"net_forgotten", "why=closed"}, 30000), std::string::npos) << out_a;
    for (int n : {2, 3}) EXPECT_TRUE(t.wait(n, "ncv_closed", 120000)) << t.all();
}

// The close is one frame on the air, and a station following the net hears the net end from it
// alone: a follower's own beacon keyed in the same instant takes it as surely as the hub's drop
// here. With nobody on the roster to repeat it, net control airs it again; nobody was asked to
// confirm it, so the resends end without a notice to the operator.
TEST(ZevradNetAir, AClosingLostOnTheAirIsAiredAgainForTheStationsFollowing) {
    Trio t;
    AirHubOptions o;
    o.drops = {"1:NET/CLOSING:1"};
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();
    t.a.subscribe("notifications");
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();

    const std::string asked = t.a.cmd("\"command\":\"net_close\"");
    EXPECT_NE(asked.find("\"status\":\"queued\""), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "net_forgotten", 120000)) << t.all();
    for (int n : {2, 3}) EXPECT_TRUE(t.wait(n, "ncv_closed", 120000)) << t.all();
    EXPECT_NE(t.wait_line(1, {"net_admin_resent", "op=close_net", "net=TEST", "n=1"}, 30000), std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_admin_resends_done", "op=close_net", "net=TEST", "resends=2"}, 120000),
              std::string::npos)
        << t.out(1);
    for (int i = 0; i < 50 && t.a.pump(200); i++) {
    }
    EXPECT_EQ(t.a.count({"net_admin_unacked"}), 0u);
    EXPECT_EQ(station_output_line(t.out(1), {"net_admin_gave_up"}), std::string::npos) << t.out(1);
}

TEST(ZevradNetAir, AListenOnlyStationAdoptsTheNetButKeysNothing) {
    Trio t;
    // C's stored relay policy is listen-only.
    mkdir((t.run.dir.path + "/node3").c_str(), 0700);
    station_manager *m = station_manager_create((t.run.dir.path + "/node3/zevra.db").c_str(), 3600);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(station_manager_setting_set(m, "relay_policy", "0"));
    station_manager_destroy(m);
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(3, "ncv_adopt", 120000)) << t.all();
    ASSERT_TRUE(t.wait(1, "cycle_seq=3", 240000)) << t.all();
    const std::string out_c = t.out(3);
    EXPECT_EQ(out_c.find("tx_heartbeat"), std::string::npos) << out_c;
    EXPECT_EQ(out_c.find("ncv_claimed"), std::string::npos) << out_c;
}

TEST(ZevradNetAir, MembersJoinAreNumberedAndShowTheirRole) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    const std::string joined = t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    EXPECT_NE(joined.find("{\"type\":\"net_join\",\"status\":\"queued\",\"name\":\"TEST\"}"), std::string::npos)
        << joined;
    ASSERT_TRUE(t.wait(2, "net_listed", 180000)) << t.all();
    EXPECT_NE(t.wait_line(2, {"tx_net_join", "try=1"}, 30000), std::string::npos) << t.out(2);
    EXPECT_NE(t.wait_line(2, {"net_listed", "number=2"}, 30000), std::string::npos) << t.out(2);
    const std::string out_a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"rx_net_join", "from=N0BBB"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(1, {"net_join_listed", "cs=N0BBB", "number=2", "how=direct"}, 30000),
              std::string::npos)
        << out_a;
    // The new member's relist is queued; it goes unless a heartbeat carried B's row first.
    const size_t armed = t.wait_line(1, {"net_relist_armed", "cs=N0BBB"}, 30000);
    ASSERT_NE(armed, std::string::npos) << t.out(1);
    bool relisted = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    while (!relisted && std::chrono::steady_clock::now() < until) {
        const std::string a = t.out(1);
        relisted = station_output_line(a, {"tx_net_relist", "cs=N0BBB"}, armed) != std::string::npos ||
                   station_output_line(a, {"net_relist_dropped", "cs=N0BBB", "why=anchor_carried"}, armed) !=
                       std::string::npos;
        if (!relisted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(relisted) << t.out(1);
    const std::string view_b = t.b.cmd("\"command\":\"get_net\"");
    EXPECT_NE(view_b.find("\"role\":\"member\""), std::string::npos) << view_b;
    EXPECT_NE(view_b.find("\"number\":2"), std::string::npos) << view_b;

    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(3, "net_listed", 180000)) << t.all();
    EXPECT_NE(t.wait_line(3, {"net_listed", "number=3"}, 30000), std::string::npos) << t.out(3);
    const std::string view_a = t.a.cmd("\"command\":\"get_net\"");
    for (const char *cs : {"N0AAA", "N0BBB", "N0CCC"})
        EXPECT_NE(view_a.find(std::string("\"cs\":\"") + cs + "\""), std::string::npos) << view_a;
    // A member's copy of the roster, from the heartbeats' roster frames, holds every row, the net
    // control's own among them.
    const auto holds_all = [](const std::string &view) {
        for (const char *cs : {"N0AAA", "N0BBB", "N0CCC"})
            if (view.find(std::string("\"cs\":\"") + cs + "\"") == std::string::npos) return false;
        return true;
    };
    std::string view_b2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(120000));
    while (!holds_all(view_b2 = t.b.cmd("\"command\":\"get_net\"")) && std::chrono::steady_clock::now() < end)
        t.b.pump(500);
    EXPECT_TRUE(holds_all(view_b2)) << view_b2 << t.out(2);
}

TEST(ZevradNetAir, TheNamedAlternateLearnsItFromTheHeartbeat) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 180000)) << t.all();
    t.a.cmd("\"command\":\"net_alternate\",\"callsign\":\"N0BBB\",\"rank\":1");
    ASSERT_TRUE(t.wait(1, "net_alternate_set", 60000)) << t.all();
    ASSERT_TRUE(t.wait(2, "net_alternate_named", 180000)) << t.all();
    EXPECT_NE(t.wait_line(2, {"net_alternate_named", "rank=1", "by=N0AAA"}, 30000), std::string::npos)
        << t.out(2);
}

}  // namespace

namespace {

// The net control steps down naming a member: its goodbye names the successor, who claims the
// seat at once and runs the net; the old net control stays a member and the third station
// follows the new one.
TEST(ZevradNetAir, NetControlHandsTheSeatToTheMemberItNames) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 180000)) << t.all();
    // The goodbye names the successor by its number: the third station has B's row by then (it
    // hears the listing, or a relist or heartbeat carrying the row when its own beacon fell on
    // the listing).
    std::string view_c;
    const auto listed_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(120000));
    while ((view_c = t.c.cmd("\"command\":\"get_net\"")).find("\"cs\":\"N0BBB\"") == std::string::npos &&
           std::chrono::steady_clock::now() < listed_by)
        t.c.pump(500);
    ASSERT_NE(view_c.find("\"cs\":\"N0BBB\""), std::string::npos) << view_c << t.all();

    const std::string left = t.a.cmd("\"command\":\"net_leave\",\"callsign\":\"N0BBB\"");
    EXPECT_NE(left.find("\"status\":\"queued\""), std::string::npos) << left;
    ASSERT_NE(t.wait_line(2, {"ncv_claimed", "term=2", "owner=N0BBB"}, 240000), std::string::npos) << t.all();
    const std::string out_a = t.out(1), out_b = t.out(2);
    EXPECT_NE(t.wait_line(1, {"net_successor_chosen", "cs=N0BBB"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(1, {"tx_net_successor", "cs=N0BBB", "number=2"}, 30000), std::string::npos)
        << out_a;
    EXPECT_NE(t.wait_line(1, {"ncv_resign", "net_closed=false"}, 30000), std::string::npos) << out_a;
    EXPECT_NE(t.wait_line(2, {"net_successor_named", "cs=N0BBB", "us=true"}, 30000), std::string::npos)
        << out_b;
    const std::string view_b = t.b.cmd("\"command\":\"get_net\"");
    EXPECT_NE(view_b.find("\"role\":\"net_control\""), std::string::npos) << view_b;
    // The third station heard the successor named and follows it once it claims.
    EXPECT_NE(t.wait_line(3, {"net_successor_named", "cs=N0BBB", "us=false"}, 30000), std::string::npos)
        << t.run.hub.output() << t.all();
    EXPECT_NE(t.wait_line(3, {"ncv_adopt", "ncv=N0BBB", "term=2"}, 240000), std::string::npos) << t.all();
    expect_seat_decisions_replay(t);
}

}  // namespace

namespace {

// A net control that never hears the joining station: six join frames at growing intervals, the
// second one early (13 s after the first aired rather than a cycle later), then the join ends
// unanswered and no seventh frame goes.
TEST(ZevradNetAir, SixUnansweredJoinsEndTheJoin) {
    Trio t;
    AirHubOptions o;
    o.links = {"2:1:off"};  // A hears nothing of B; B hears A
    ASSERT_TRUE(t.start(o, 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(2, {"net_join_unanswered", "tries=6"}, 600000), std::string::npos) << t.all();
    const std::string b = t.out(2);
    size_t at = 0;
    std::vector<size_t> tries;
    for (int n = 1; n <= 6; n++) {
        at = station_output_line(b, {"tx_net_join", "try=" + std::to_string(n)}, at);
        ASSERT_NE(at, std::string::npos) << "try " << n << "\n" << b;
        tries.push_back(at);
    }
    // The second frame was moved forward, once, between the first two.
    const size_t early =
        station_output_line(b, {"net_join_retry_early", "why=no_answer", "after_roll=false"});
    ASSERT_NE(early, std::string::npos) << b;
    EXPECT_GT(early, tries[0]) << b;
    EXPECT_LT(early, tries[1]) << b;
    EXPECT_EQ(station_output_line(b, {"net_join_retry_early"}, early + 1), std::string::npos) << b;
    EXPECT_EQ(station_output_line(b, {"tx_net_join", "try=7"}), std::string::npos) << b;
    EXPECT_EQ(station_output_line(t.out(1), {"rx_net_join"}), std::string::npos) << t.out(1);
}

}  // namespace

namespace {

// A net control that never hears the joining station: a member that hears it holds the join and,
// when the net control has not listed it in time, passes it along; the net control lists the
// joiner as heard through a member, and the joiner learns that its join was passed on.
TEST(ZevradNetAir, AMemberPassesAlongAJoinTheNetControlCannotHear) {
    Trio t;
    AirHubOptions o;
    o.links = {"3:1:off"};  // A hears nothing of C; B and C hear everyone
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(2, {"net_listed", "number=2"}, 180000), std::string::npos) << t.all();
    const size_t b_from = t.out(2).size();
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    EXPECT_NE(t.wait_line(2, {"net_join_held", "cs=N0CCC"}, 120000, b_from), std::string::npos) << t.out(2);
    EXPECT_NE(t.wait_line(2, {"tx_net_join_passed_along", "cs=N0CCC", "asked=0"}, 240000, b_from),
              std::string::npos)
        << t.out(2);
    EXPECT_NE(t.wait_line(1, {"net_join_listed", "cs=N0CCC", "number=3", "how=passed_along"}, 120000),
              std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(3, {"net_join_asked_for_us", "net=TEST", "by=N0BBB"}, 120000), std::string::npos)
        << t.out(3);
    EXPECT_NE(t.wait_line(3, {"net_listed", "number=3", "heard_through=true"}, 180000), std::string::npos)
        << t.all();
    EXPECT_EQ(station_output_line(t.out(1), {"rx_net_join", "from=N0CCC"}), std::string::npos) << t.out(1);
    expect_seat_decisions_replay(t);
}

}  // namespace
