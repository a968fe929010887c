// Net traffic on the air: three real zevrad on the hub's frames air with the sample clock. N0AAA
// opens net TEST, N0BBB and N0CCC join (numbers 2 and 3). A's bulletin reaches both members and
// the receipt roll confirms it; a member's bulletin is taken up by net control and aired under
// its name; standing orders posted by net control are taken by every member; orders out of
// bounds are refused with a notice.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/nets/net_trio.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_net_traffic_test {

namespace {

// A opens TEST (a safety-critical net when asked); B and C (when started) join and are listed 2
// and 3.
bool open_and_join(Trio &t, bool safety_critical = false) {
    t.a.cmd(std::string("\"command\":\"net_open\",\"name\":\"test\"") +
            (safety_critical ? ",\"net_type\":\"safety_critical\"" : ""));
    for (int n = 2; n <= t.count; n++)
        if (!t.wait(n, "ncv_adopt", 120000)) return false;
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    if (!t.wait(2, "net_listed", 180000)) return false;
    if (t.count == 2) return true;
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    return t.wait(3, "net_listed", 180000) &&
           t.wait_line(3, {"net_listed", "number=3"}, 1000) != std::string::npos;
}

TEST(ZevradNetTraffic, NetControlsBulletinReachesEveryMemberAndTheRollConfirmsIt) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.a.subscribe("notifications");
    t.b.subscribe("notifications");
    t.c.subscribe("notifications");
    const std::string sent = t.a.cmd("\"command\":\"net_bulletin\",\"message\":\"hello\"");
    EXPECT_NE(sent.find("\"status\":\"queued\""), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(1, {"net_bulletin_done", "rounds=1", "confirmed=2", "lacking=0"}, 240000),
              std::string::npos)
        << t.all();
    const std::string a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_bulletin_submitted", "net=TEST", "round=1", "len=5"}, 30000),
              std::string::npos)
        << a;
    const size_t keyed = t.wait_line(1, {"net_bulletin_keyed", "net=TEST", "round=1"}, 30000);
    ASSERT_NE(keyed, std::string::npos) << a;
    EXPECT_NE(t.wait_line(1, {"net_bulletin_roll_wanted", "net=TEST", "round=1"}, 30000, keyed),
              std::string::npos)
        << a;
    EXPECT_NE(t.wait_line(1, {"net_bulletin_tally", "round=1", "confirmed=2", "lacking=0"}, 30000),
              std::string::npos)
        << a;
    EXPECT_TRUE(
        t.a.wait_event({"net_bulletin_complete", "Net TEST: every member has the bulletin (2 confirmed)"},
                       test_wait_ms(10000)))
        << a;
    for (int n : {2, 3}) {
        const std::string o = t.out(n);
        EXPECT_NE(t.wait_line(n,
                              {"rx_net_message", "net=TEST", "from=N0AAA", "class=member", "alert=true",
                               "held=false", "bulletin=true"},
                              30000),
                  std::string::npos)
            << o;
        // The roll carried the bulletin's tag and the check-in said the member holds it.
        EXPECT_NE(t.wait_line(n, {"tx_net_checkin", "got_it=true"}, 30000), std::string::npos) << o;
    }
    for (StationOperator *op : {&t.b, &t.c})
        EXPECT_TRUE(op->wait_event({"net_message", "Net TEST: BULLETIN from N0AAA"}, test_wait_ms(10000)))
            << t.all();
}

TEST(ZevradNetTraffic, AMemberThatMissedTheBulletinGetsTheSecondRound) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    // C does not hear A while the first round airs.
    ASSERT_TRUE(t.run.set_link("1:3:off")) << t.run.hub.output();
    t.a.cmd("\"command\":\"net_bulletin\",\"message\":\"hello again\"");
    ASSERT_NE(t.wait_line(1, {"net_bulletin_roll_wanted", "round=1"}, 120000), std::string::npos) << t.all();
    ASSERT_TRUE(t.run.set_link("1:3:0")) << t.run.hub.output();
    ASSERT_NE(t.wait_line(1, {"net_bulletin_tally", "round=1", "confirmed=1", "lacking=1"}, 240000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(1, {"net_bulletin_submitted", "round=2"}, 10000), std::string::npos) << t.out(1);
    ASSERT_NE(t.wait_line(1, {"net_bulletin_done", "rounds=2", "confirmed=2", "lacking=0"}, 240000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(3, {"rx_net_message", "from=N0AAA", "held=false", "bulletin=true"}, 30000),
              std::string::npos)
        << t.out(3);
}

TEST(ZevradNetTraffic, AMembersBulletinIsTakenUpByNetControl) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.c.subscribe("notifications");
    // The bulletin goes into a settled air, once net control's next heartbeat is off the air: asked
    // as net control keys its heartbeat, B's ask is keyed within a tick of it and net control,
    // keying, never hears it (an ordinary collision; B asks again a cycle on).
    const size_t beat = t.wait_line(1, {"tx_heartbeat", "closing=false"}, 120000, t.out(1).size());
    ASSERT_NE(beat, std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(1, {"audio_tx_rampdown_to_rx"}, 60000, beat), std::string::npos) << t.out(1);
    const std::string sent = t.b.cmd("\"command\":\"net_bulletin\",\"message\":\"water at the school\"");
    EXPECT_NE(sent.find("\"status\":\"queued\""), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(2, {"net_bulletin_asked", "net=TEST", "to=N0AAA", "try=1", "queued=true"}, 60000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(1, {"net_bulletin_adopted", "net=TEST", "from=N0BBB", "origin=N0BBB"}, 120000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(2, {"net_bulletin_taken_up", "net=TEST", "by=N0AAA", "tries=1"}, 120000),
              std::string::npos)
        << t.all();
    // B's own bulletin coming back is held (no second notice); C hears it in the said-again form.
    EXPECT_NE(
        t.wait_line(2, {"rx_net_message", "from=N0AAA", "origin=N0BBB", "again=true", "held=true"}, 30000),
        std::string::npos)
        << t.out(2);
    ASSERT_NE(t.wait_line(3, {"rx_net_message", "from=N0AAA", "origin=N0BBB", "again=true", "bulletin=true"},
                          60000),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.c.wait_event({"net_message", "Net TEST: BULLETIN from N0BBB"}, test_wait_ms(10000)))
        << t.out(3);
    // Every member confirms it in the first round, and net control adopted it once.
    const size_t done = t.wait_line(1, {"net_bulletin_done", "rounds=1", "confirmed=2", "lacking=0"}, 240000);
    ASSERT_NE(done, std::string::npos) << t.all();
    const std::string a = t.out(1);
    EXPECT_EQ(station_output_line(a, {"net_bulletin_adopted"},
                                  station_output_line(a, {"net_bulletin_adopted"}) + 1),
              std::string::npos)
        << a;
}

// The longest bulletin, 200 characters, goes out from net control and from a member (its ask to
// net control); one character more is refused at once with the limit, from either.
TEST(ZevradNetTraffic, ABulletinOfTwoHundredCharactersGoesOutFromNetControlAndFromAMember) {
    Trio t;
    ASSERT_TRUE(t.start({}, 2)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    struct Road {
        const char *name;
        StationOperator *op;
        int node;
        std::vector<std::string> sent;  // the station's line for the bulletin going out
    };
    const Road roads[] = {
        {"net control", &t.a, 1, {"net_bulletin_submitted", "net=TEST", "round=1", "len=200"}},
        {"member", &t.b, 2, {"net_bulletin_asked", "net=TEST", "to=N0AAA", "len=200", "queued=true"}},
    };
    for (const Road &r : roads) {
        SCOPED_TRACE(r.name);
        const std::string too_long =
            r.op->cmd("\"command\":\"net_bulletin\",\"message\":\"" + std::string(201, 'x') + "\"");
        EXPECT_NE(too_long.find("message: 1-200 characters"), std::string::npos) << too_long;
        EXPECT_EQ(too_long.find("queued"), std::string::npos) << too_long;
        const size_t from = t.out(r.node).size();
        const std::string longest =
            r.op->cmd("\"command\":\"net_bulletin\",\"message\":\"" + std::string(200, 'y') + "\"");
        EXPECT_NE(longest.find("\"status\":\"queued\""), std::string::npos) << longest;
        EXPECT_NE(t.wait_line(r.node, r.sent, 60000, from), std::string::npos) << t.out(r.node);
        EXPECT_EQ(station_output_line(t.out(r.node), {"net_bulletin_refused"}, from), std::string::npos)
            << t.out(r.node);
    }
}

TEST(ZevradNetTraffic, NetControlSaysAMembersMessageAgainForTheMembersThatCannotHearIt) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t, true)) << t.all();
    t.c.subscribe("notifications");
    ASSERT_TRUE(t.run.set_link("2:3:off")) << t.run.hub.output();
    const std::string sent = t.b.cmd("\"command\":\"send\",\"dst\":\"0TEST\",\"message\":\"need water\"");
    EXPECT_NE(sent.find("queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(1, {"rx_net_message", "from=N0BBB", "class=member", "alert=true", "bulletin=false"},
                          60000),
              std::string::npos)
        << t.all();
    EXPECT_NE(
        t.wait_line(1, {"net_message_again_slot", "from=N0BBB", "why=net_control", "wait_ms=300"}, 10000),
        std::string::npos)
        << t.out(1);
    ASSERT_NE(
        t.wait_line(1, {"tx_net_message_again", "origin=N0BBB", "why=net_control", "queued=true"}, 30000),
        std::string::npos)
        << t.out(1);
    ASSERT_NE(
        t.wait_line(
            3, {"rx_net_message", "from=N0AAA", "class=member", "origin=N0BBB", "again=true", "held=false"},
            60000),
        std::string::npos)
        << t.all();
    EXPECT_TRUE(t.c.wait_event({"net_message", "Net TEST: message from N0BBB (said again by N0AAA)"},
                               test_wait_ms(10000)))
        << t.out(3);
    // B hears its own message said again: held, and never said again by a member.
    ASSERT_NE(
        t.wait_line(2, {"rx_net_message", "from=N0AAA", "origin=N0BBB", "again=true", "held=true"}, 60000),
        std::string::npos)
        << t.all();
    for (int n : {2, 3})
        EXPECT_EQ(station_output_line(t.out(n), {"tx_net_message_again"}), std::string::npos) << t.out(n);
}

TEST(ZevradNetTraffic, StandingOrdersReachEveryMemberAndBadOnesAreRefused) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.a.subscribe("notifications");
    t.b.subscribe("notifications");
    struct Bad {
        std::string args, notice;
    };
    const Bad bad[] = {
        {"\"message\":\"x\",\"subject\":\"" + std::string(61, 's') + "\"",
         "Standing orders not posted: the subject is too long"},
        {"\"message\":\"" + std::string(1001, 'o') + "\"",
         "Standing orders not posted: the orders are empty or too long"},
    };
    for (const Bad &k : bad) {
        t.a.cmd("\"command\":\"net_orders\"," + k.args);
        EXPECT_TRUE(t.a.wait_event({"net_orders_refused", k.notice}, test_wait_ms(10000))) << t.out(1);
    }
    // A member that is not the owner may not post them.
    t.c.cmd("\"command\":\"net_orders\",\"message\":\"mine\"");
    ASSERT_NE(t.wait_line(3, {"net_orders_refused", "why=not_owner_or_net_control"}, 10000),
              std::string::npos)
        << t.out(3);

    t.a.cmd("\"command\":\"net_orders\",\"subject\":\"S\",\"message\":\"" + std::string(1000, 'o') + "\"");
    ASSERT_NE(t.wait_line(1, {"net_orders_taken", "net=TEST", "from=N0AAA", "how=posted_by_us"}, 10000),
              std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(1, {"tx_net_orders", "to=0TEST", "queued=true"}, 10000), std::string::npos)
        << t.out(1);
    for (int n : {2, 3})
        ASSERT_NE(t.wait_line(n, {"net_orders_taken", "net=TEST", "from=N0AAA", "how=posted"}, 120000),
                  std::string::npos)
            << t.all();
    EXPECT_TRUE(t.b.wait_event({"net_orders", "Net TEST: standing orders from N0AAA: S (in your mail)"},
                               test_wait_ms(10000)))
        << t.out(2);
    // Every member keeps the orders' tag and hears net control advertise it.
    const std::string view = t.b.cmd("\"command\":\"get_net\"");
    EXPECT_EQ(view.find("\"orders_tag\":0"), std::string::npos) << view;
}

TEST(ZevradNetTraffic, AStationListedAfterTheOrdersWantsThem) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.c.subscribe("notifications");
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 180000)) << t.all();
    t.a.cmd("\"command\":\"net_orders\",\"subject\":\"S\",\"message\":\"keep the frequency clear\"");
    ASSERT_NE(t.wait_line(2, {"net_orders_taken", "from=N0AAA", "how=posted"}, 120000), std::string::npos)
        << t.all();
    // C was no member when they aired: it refuses them, then joins and sees net control advertise them.
    EXPECT_NE(t.wait_line(3, {"net_orders_refused", "why=not_a_member"}, 60000), std::string::npos)
        << t.out(3);
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(3, "net_listed", 180000)) << t.all();
    ASSERT_NE(t.wait_line(3, {"net_orders_advertised", "net=TEST", "held=0"}, 120000), std::string::npos)
        << t.all();
    ASSERT_NE(
        t.wait_line(3, {"net_orders_wanted", "net=TEST", "held=0", "just_listed=true", "fixed_ms=0"}, 60000),
        std::string::npos)
        << t.all();
    EXPECT_EQ(station_output_line(t.out(2), {"net_orders_wanted"}), std::string::npos) << t.out(2);

    // C asks through a roster request naming the orders; the first holder to answer (net control or
    // member) hands it a copy, which C keeps (as posted when net control handed it, else as handed)
    // with the same notice.
    const size_t asked = t.wait_line(3, {"tx_net_roster_req", "net=TEST"}, 120000);
    ASSERT_NE(asked, std::string::npos) << t.all();
    const std::string req = t.out(3).substr(asked, t.out(3).find('\n', asked) - asked);
    EXPECT_TRUE(req.find("want=1") != std::string::npos || req.find("want=2") != std::string::npos) << req;
    const size_t taken = t.wait_line(3, {"net_orders_taken", "net=TEST", "from=N0AAA"}, 120000, asked);
    ASSERT_NE(taken, std::string::npos) << t.all();
    // C keeps net control's copy as posted and a member's as handed; both may answer, so the one
    // C took says whose hand-over to look for (its log may reach us a moment later).
    const std::string took = t.out(3).substr(taken, t.out(3).find('\n', taken) - taken);
    const bool posted = took.find("how=posted") != std::string::npos;
    EXPECT_TRUE(posted || took.find("how=handed") != std::string::npos) << took;
    EXPECT_NE(t.wait_line(posted ? 1 : 2, {"tx_net_orders_handed", "to=N0CCC"}, 30000), std::string::npos)
        << t.all();
    EXPECT_TRUE(t.c.wait_event({"net_orders", "Net TEST: standing orders from N0AAA: S (in your mail)"},
                               test_wait_ms(10000)))
        << t.out(3);
}

}  // namespace

}  // namespace zevrad_net_traffic_test
