// Roll calls on the air: three real zevrad on the hub's frames air with the sample clock. N0AAA
// opens net TEST, N0BBB and N0CCC join (numbers 2 and 3); A calls the roll, the members check in
// their slots and A tallies. A check-in the hub drops is made good in the tail; a member off the
// air ends missing; a member's leave keys a leaving check-in that A acknowledges.
#include <gtest/gtest.h>

#include <csignal>

#include <string>

#include "tests/daemon/nets/net_trio.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_net_roll_test {

namespace {

// A opens TEST; B and C join and are listed 2 and 3.
bool open_and_join(Trio &t) {
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3})
        if (!t.wait(n, "ncv_adopt", 120000)) return false;
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    if (!t.wait(2, "net_listed", 180000)) return false;
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    return t.wait(3, "net_listed", 180000) && t.wait_line(3, {"net_listed", "number=3"}, 1000) != std::string::npos;
}

TEST(ZevradNetRoll, EveryMemberChecksInItsSlotAndTheRollEnds) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    const std::string asked = t.a.cmd("\"command\":\"net_roll\"");
    EXPECT_NE(asked.find("\"status\":\"queued\""), std::string::npos) << asked;
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "seq=1"}, 120000), std::string::npos) << t.all();
    // The reach report is the line after the roll's end: wait for it too before reading the log.
    EXPECT_NE(t.wait_line(1, {"net_roll_reach"}, 10000), std::string::npos) << t.out(1);
    const std::string a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_roll_wanted", "taken=true"}, 30000), std::string::npos) << a;
    EXPECT_NE(
        t.wait_line(1, {"tx_net_roll", "net=TEST", "seq=1", "first=2", "last=3", "slot_ms=1200"}, 30000),
        std::string::npos)
        << a;
    EXPECT_NE(t.wait_line(1, {"tx_net_tally", "seq=1", "missing=\"\"", "n=0", "final=true", "kind=7"}, 30000),
              std::string::npos)
        << a;
    EXPECT_NE(t.wait_line(1, {"net_roll_done", "seq=1", "missing=0"}, 30000), std::string::npos) << a;
    EXPECT_NE(t.wait_line(2, {"tx_net_checkin", "number=2", "rem=1"}, 30000), std::string::npos) << t.out(2);
    EXPECT_NE(t.wait_line(3, {"tx_net_checkin", "number=3", "rem=0", "heard=2"}, 30000), std::string::npos)
        << t.all();
    // The members listened out the net control's chains (its beacon opens net traffic), and
    // their check-ins still went in their slots.
    for (int n : {2, 3})
        EXPECT_NE(t.wait_line(n, {"tx_hold_chain_listen", "sender=N0AAA", "why=set", "chain=niceness"}, 30000),
                  std::string::npos)
            << t.out(n);
    // Both check-ins were heard in their own slots, at most a slot late.
    for (const char *cs : {"cs=N0BBB", "cs=N0CCC"})
        EXPECT_NE(t.wait_line(1, {"rx_net_checkin", cs, "leaving=false"}, 30000), std::string::npos) << a;
    // The members saw the final tally and their roll ended with the hold.
    for (int n : {2, 3})
        EXPECT_NE(t.wait_line(n, {"rx_net_tally", "final=true", "placed=true"}, 30000), std::string::npos) << t.all();
}

TEST(ZevradNetRoll, ADroppedCheckInIsMadeGoodInTheTail) {
    Trio t;
    AirHubOptions o;
    o.drops = {"3:NET/CHECKIN:1"};
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "seq=1"}, 120000), std::string::npos) << t.all();
    const std::string a = t.out(1);
    const size_t first = t.wait_line(1, {"tx_net_tally", "missing=3", "n=1", "final=false", "kind=7"}, 30000);
    EXPECT_NE(first, std::string::npos) << a;
    EXPECT_NE(t.wait_line(3, {"tx_net_checkin_again", "number=3", "slot=0"}, 30000), std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(1, {"tx_net_tally", "missing=\"\"", "final=true"}, 30000, first), std::string::npos)
        << a;
    EXPECT_NE(t.wait_line(1, {"net_roll_done", "missing=0", "again_heard=3"}, 30000), std::string::npos) << a;
}

TEST(ZevradNetRoll, AMemberNeverHeardEndsMissing) {
    Trio t;
    AirHubOptions o;
    o.drops = {"3:NET/CHECKIN:1", "3:NET/CHECKIN:2"};
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "seq=1"}, 120000), std::string::npos) << t.all();
    const std::string a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"tx_net_tally", "missing=3", "final=false"}, 30000), std::string::npos) << a;
    EXPECT_NE(t.wait_line(1, {"tx_net_tally", "missing=3", "final=true"}, 30000), std::string::npos) << a;
    EXPECT_NE(t.wait_line(1, {"net_roll_done", "seq=1", "missing=1", "again_heard=\"\""}, 30000),
              std::string::npos)
        << a;
    EXPECT_NE(
        t.wait_line(1, {"net_roll_reach", "called=2", "direct=1", "through=0", "missing=1", "advise=false"},
                    30000),
        std::string::npos)
        << a;
    const std::string view = t.a.cmd("\"command\":\"get_net\"");
    const size_t row = view.find("\"cs\":\"N0CCC\"");
    ASSERT_NE(row, std::string::npos) << view;
    EXPECT_NE(view.find("\"not_heard\":true", row), std::string::npos) << view;
    const size_t b_row = view.find("\"cs\":\"N0BBB\"");
    ASSERT_NE(b_row, std::string::npos) << view;
    EXPECT_NE(view.find("\"not_heard\":false", b_row), std::string::npos) << view;
}

TEST(ZevradNetRoll, ALeaveKeysALeavingCheckInThatNetControlAcknowledges) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.c.subscribe("notifications");
    const std::string leave = t.c.cmd("\"command\":\"net_leave\"");
    EXPECT_NE(leave.find("\"status\":\"queued\""), std::string::npos) << leave;
    ASSERT_NE(t.wait_line(3, {"tx_net_leave", "number=3"}, 60000), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(3, {"net_forgotten", "why=left"}, 30000), std::string::npos) << t.out(3);
    ASSERT_NE(t.wait_line(1, {"net_member_left", "cs=N0CCC"}, 60000), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(3, {"net_leave_acknowledged", "net=TEST", "number=3", "by=N0AAA"}, 180000),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.c.wait_event({"net_leave_acknowledged", "Net TEST: your leave was acknowledged"}, test_wait_ms(10000)))
        << t.out(3);

    // The next roll calls B alone: C's row is left.
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "seq=1"}, 120000), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"tx_net_roll", "first=2", "last=2"}, 30000), std::string::npos) << t.out(1);
    EXPECT_EQ(station_output_line(t.out(3), {"tx_net_checkin"}), std::string::npos) << t.out(3);
}

}  // namespace

}  // namespace zevrad_net_roll_test
