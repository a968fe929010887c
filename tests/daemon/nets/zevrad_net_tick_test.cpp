// The net tick's steps on the air, with real zevrad on the hub's frames air and the sample clock:
// the own distress call of the net control abandons the roll call it runs, and the members' rolls
// end on hearing it (or its relay); a drill heard during a roll pauses it; a standing join that ran out of tries
// starts again while the net control is heard; a net control standing in for the owner hands the
// seat on to a better-ranked alternate it has heard.
#include <gtest/gtest.h>

#include <csignal>

#include <string>

#include "tests/daemon/nets/net_trio.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_net_tick_test {

namespace {

// A opens TEST; the members given join and are listed in turn (2, 3).
bool open_and_join(Trio &t, std::initializer_list<int> members) {
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    StationOperator *ops[] = {&t.a, &t.b, &t.c, &t.d};
    for (int n : members)
        if (!t.wait(n, "ncv_adopt", 120000)) return false;
    for (int n : members) {
        ops[n - 1]->cmd("\"command\":\"net_join\",\"name\":\"test\"");
        if (t.wait_line(n, {"net_listed", "number=" + std::to_string(n)}, 240000) == std::string::npos) return false;
    }
    return true;
}

// Long roll-call slots, so that a roll lasts while a distress call is keyed and heard.
AirHubOptions long_slots() {
    AirHubOptions o;
    o.env.push_back("ZEVRA_NET_SLOT_MS=10000");
    return o;
}

// A calls the roll of numbers 2 to 12 (B and C, then nine empty slots); true once C, the last
// member, has checked in: the rest of the roll, 90 s, leaves the channel quiet for a distress call.
bool roll_until_quiet(Trio &t) {
    t.a.cmd("\"command\":\"net_roll\",\"first\":2,\"last\":12");
    return t.wait_line(3, {"tx_net_checkin", "number=3"}, 120000) != std::string::npos;
}

TEST(ZevradNetTick, TheNetControlsOwnDistressCallAbandonsItsRollCall) {
    Trio t;
    ASSERT_TRUE(t.start(long_slots())) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t, {2, 3})) << t.all();
    ASSERT_TRUE(roll_until_quiet(t)) << t.all();
    const size_t a_from = t.out(1).size();

    const std::string armed = t.a.cmd("\"command\":\"send_emergency\",\"call_kind\":\"real\"");
    ASSERT_NE(armed.find("\"type\":\"emergency_armed\""), std::string::npos) << armed;
    const size_t dropped = t.wait_line(1, {"net_roll_abandoned", "why=own_distress"}, 30000, a_from);
    ASSERT_NE(dropped, std::string::npos) << t.out(1);
    EXPECT_LT(t.wait_line(1, {"sos_decision", "row=SOS-7"}, 1000, a_from), dropped) << t.out(1);
    // The members hear the call, directly or through another member's relay, and drop the roll too.
    for (int n : {2, 3})
        EXPECT_NE(t.wait_line(n, {"net_roll_abandoned", "why=distress_"}, 120000), std::string::npos) << t.all();
    // The roll ends there: no tally goes out and the view shows none running.
    const std::string view = t.a.cmd("\"command\":\"get_net\"");
    EXPECT_EQ(view.find("\"roll_active\":true"), std::string::npos) << view;
    EXPECT_EQ(station_output_line(t.out(1), {"tx_net_tally"}, a_from), std::string::npos) << t.out(1);
    EXPECT_EQ(station_output_line(t.out(1), {"net_roll_done"}, a_from), std::string::npos) << t.out(1);
}

// D, outside the net, keys a drill of several frames while A's roll call runs: a drill
// abandons nothing, but each distress frame heard with more to come holds the channel; A's tally
// waits for the hold to end, and A and B note the roll paused by the time held.
TEST(ZevradNetTick, ADrillHeardDuringARollPausesIt) {
    Trio t;
    ASSERT_TRUE(t.start(long_slots(), 4)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t, {2, 3})) << t.all();
    ASSERT_TRUE(roll_until_quiet(t)) << t.all();

    const std::string armed = t.d.cmd(
        "\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0DDD\",\"lat\":45.5,"
        "\"lon\":-122.25,\"detail\":\"Exercise: two hikers overdue on the north ridge trail, last seen near the "
        "saddle at noon\"");
    ASSERT_NE(armed.find("\"type\":\"emergency_armed\""), std::string::npos) << armed;
    ASSERT_EQ(armed.find("\"frame_count\":1,"), std::string::npos) << armed;
    size_t paused[2] = {};
    for (int n : {1, 2}) {
        const size_t held = t.wait_line(n, {"emerg_rx_hold_set", "drill=true"}, 120000);
        ASSERT_NE(held, std::string::npos) << t.all();
        paused[n - 1] = t.wait_line(n, {"net_roll_paused", "net=TEST", "paused_ms="}, 120000, held);
        ASSERT_NE(paused[n - 1], std::string::npos) << t.all();
    }
    // The roll goes on to its end, A's tally only after the pause; a drill abandons nothing.
    const size_t tally = t.wait_line(1, {"tx_net_tally", "seq=1"}, 120000);
    EXPECT_NE(tally, std::string::npos) << t.all();
    EXPECT_GT(tally, paused[0]) << t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_roll_done", "seq=1"}, 120000), std::string::npos) << t.all();
    for (int n : {1, 2, 3}) EXPECT_EQ(station_output_line(t.out(n), {"net_roll_abandoned"}), std::string::npos) << t.out(n);
}

// B joins for good while A does not hear it: its six join frames go unanswered, and as it still
// hears A's heartbeats it starts joining again; once A hears it, B is listed.
TEST(ZevradNetTick, AStandingJoinStartsAgainAfterItsTries) {
    Trio t;
    t.cycle_s = 10;
    ASSERT_TRUE(t.start({}, 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    ASSERT_TRUE(t.run.set_link("2:1:off"));  // A no longer hears B
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\",\"standing\":true");
    const size_t gave_up = t.wait_line(2, {"net_join_unanswered", "net=TEST", "tries=6"}, 600000);
    ASSERT_NE(gave_up, std::string::npos) << t.all();
    const size_t again = t.wait_line(2, {"net_join_restarted", "net=TEST"}, 60000, gave_up);
    ASSERT_NE(again, std::string::npos) << t.out(2);
    ASSERT_NE(t.wait_line(2, {"tx_net_join", "net=TEST", "try=1"}, 60000, again), std::string::npos) << t.out(2);

    ASSERT_TRUE(t.run.set_link("2:1:0"));
    EXPECT_NE(t.wait_line(2, {"net_listed", "number=2"}, 600000, again), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"rx_net_join", "from=N0BBB"}, 30000), std::string::npos) << t.out(1);
}

// The hub drops a killed node after 10 s of silence so the others' clock goes on.
AirHubOptions killable() {
    AirHubOptions o;
    o.gone_after_ms = "10000";
    return o;
}

// A's alternate B takes the seat for A once A is gone. B names C the first alternate and calls the
// roll: C checks in, and B, only standing in, hands the seat on to C.
TEST(ZevradNetTick, AStandInHandsTheSeatToABetterAlternate) {
    Trio t;
    ASSERT_TRUE(t.start(killable())) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t, {2, 3})) << t.all();
    t.a.cmd("\"command\":\"net_alternate\",\"callsign\":\"N0BBB\",\"rank\":1");
    ASSERT_NE(t.wait_line(2, {"net_alternate_named", "rank=1"}, 180000), std::string::npos) << t.all();

    const size_t b_from = t.out(2).size();
    t.run.nodes[0]->stop(SIGKILL);
    ASSERT_NE(t.wait_line(2, {"ncv_claimed", "acting=true", "owner=N0AAA"}, 400000, b_from), std::string::npos)
        << t.run.hub.output() << t.all();
    ASSERT_NE(t.wait_line(3, {"ncv_adopt", "ncv=N0BBB"}, 240000), std::string::npos) << t.all();

    const size_t named = t.out(2).size();
    t.b.cmd("\"command\":\"net_alternate\",\"callsign\":\"N0CCC\",\"rank\":1");
    t.b.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(3, {"tx_net_checkin", "number=3"}, 240000), std::string::npos) << t.all();
    const size_t hands = t.wait_line(2, {"net_standin_hands_to_alternate", "cs=N0CCC", "rank=1"}, 240000, named);
    ASSERT_NE(hands, std::string::npos) << t.all();
    // C takes the seat B hands on.
    EXPECT_NE(t.wait_line(3, {"ncv_claimed"}, 400000), std::string::npos) << t.all();
}

}  // namespace

}  // namespace zevrad_net_tick_test
