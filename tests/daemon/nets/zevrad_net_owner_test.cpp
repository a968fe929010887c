// Members' roster copies and the owner off the seat, with three real zevrad on the hub's frames
// air and the sample clock. N0AAA opens net TEST, N0BBB and N0CCC join (2 and 3). C asks for the
// roster: the first answer is a copy that C takes, the other member stands down. A hands the seat
// to B and steers from off the seat: B obeys A's instruction, a second one meanwhile is refused,
// and A recalls the seat.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/nets/net_trio.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_net_owner_test {

namespace {

// A opens the net; B, C (and D, when the trio has four) join in turn, numbered 2, 3 (and 4).
bool open_and_join(Trio &t) {
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n = 2; n <= t.count; n++)
        if (!t.wait(n, "ncv_adopt", 120000)) return false;
    StationOperator *joiners[] = {&t.b, &t.c, &t.d};
    for (int n = 2; n <= t.count; n++) {
        joiners[n - 2]->cmd("\"command\":\"net_join\",\"name\":\"test\"");
        if (!t.wait(n, "net_listed", 180000) ||
            t.wait_line(n, {"net_listed", "number=" + std::to_string(n)}, 1000) == std::string::npos)
            return false;
    }
    return true;
}

TEST(ZevradNetOwner, AMemberAsksForTheRosterAndTakesTheFirstCopy) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.c.subscribe("notifications");
    const std::string asked = t.c.cmd("\"command\":\"net_roster_request\"");
    EXPECT_NE(asked.find("\"status\":\"queued\""), std::string::npos) << asked;
    ASSERT_NE(t.wait_line(3, {"tx_net_roster_req", "net=TEST", "you=0", "try=1"}, 60000), std::string::npos)
        << t.all();
    const size_t got = t.wait_line(3, {"net_roster_copy_received", "net=TEST"}, 120000);
    ASSERT_NE(got, std::string::npos) << t.all();
    EXPECT_TRUE(t.c.wait_event({"net_roster_copy", "Net TEST: roster copy from"}, test_wait_ms(10000)))
        << t.out(3);
    const int giver =
        station_output_line(t.out(3), {"net_roster_copy_received", "from=N0AAA"}) == got ? 1 : 2;
    // The station whose copy C took heard the request and sent it.
    EXPECT_NE(t.wait_line(giver, {"rx_net_roster_req", "from=N0CCC", "on_roster=true"}, 30000),
              std::string::npos)
        << t.out(giver);
    EXPECT_NE(t.wait_line(giver, {"tx_net_roster_copy", "to=N0CCC", "queued=true"}, 30000), std::string::npos)
        << t.out(giver);
    // The other one, unless it was keyed itself while the request aired, heard it too and sent its
    // copy or stood down on hearing the first; two slots drawn within a moment of each other both go.
    const int other = 3 - giver;
    if (t.wait_line(other, {"rx_net_roster_req", "from=N0CCC", "on_roster=true"}, 10000) !=
        std::string::npos) {
        bool settled = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        while (!settled && std::chrono::steady_clock::now() < end) {
            const std::string out = t.out(other);
            settled =
                station_output_line(out, {"net_roster_ans_ceded", "asker=N0CCC"}) != std::string::npos ||
                station_output_line(out, {"tx_net_roster_copy", "to=N0CCC", "queued=true"}) !=
                    std::string::npos;
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(settled) << t.all();
    }
    const std::string view = t.c.cmd("\"command\":\"get_net\"");
    for (const char *cs : {"\"cs\":\"N0BBB\"", "\"cs\":\"N0CCC\""})
        EXPECT_NE(view.find(cs), std::string::npos) << view;
}

// The net of three (A, B, C) and of four (D too). B holds the seat until A's recall reaches it,
// however long A's claim waits for clear air: in the net of three, once C is removed, the owner
// off the seat is the one member left that B hears. In the net of four D stays on the net and
// answers B's roll calls, and once B runs the net D and A no longer hear each other, so B hears
// A's claim from A itself, not as D's repeat of it.
void owner_instructs_and_recalls(int members) {
    Trio t;
    ASSERT_TRUE(t.start({}, members)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    t.a.subscribe("notifications");
    t.a.cmd("\"command\":\"net_delegate\",\"callsign\":\"N0BBB\"");
    ASSERT_NE(t.wait_line(1, {"net_delegate_chosen", "cs=N0BBB"}, 30000), std::string::npos) << t.all();
    // B runs the net for A; A hears B's heartbeat and knows it as net control.
    ASSERT_NE(t.wait_line(2, {"tx_heartbeat", "acting=true", "delegated=true"}, 240000), std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(1, {"rx_heartbeat", "from=N0BBB"}, 120000), std::string::npos) << t.all();
    if (members == 4) {
        for (const char *link : {"1:4:off", "4:1:off"})
            ASSERT_TRUE(t.run.set_link(link)) << t.run.hub.output();
    }

    // The station answers from the view it publishes a moment after it logs the heartbeat, so the
    // instruction is asked until it is taken.
    const std::string removing =
        t.a.cmd_until("\"command\":\"net_remove\",\"callsign\":\"N0CCC\"", {"\"status\":\"queued\""}, 30000);
    ASSERT_NE(removing.find("\"status\":\"queued\""), std::string::npos) << removing;
    ASSERT_NE(
        t.wait_line(1, {"net_instruct_wanted", "kind=remove", "cs=N0CCC", "number=3", "to=N0BBB"}, 30000),
        std::string::npos)
        << t.all();
    t.a.cmd("\"command\":\"net_period\",\"period_s\":600");
    ASSERT_NE(t.wait_line(1, {"net_instruct_refused", "kind=period", "why=busy"}, 30000), std::string::npos)
        << t.all();
    EXPECT_TRUE(t.a.wait_event({"net_instruct_refused", "your last instruction is still on its way"},
                               test_wait_ms(10000)))
        << t.out(1);
    ASSERT_NE(t.wait_line(1, {"tx_net_instruct", "kind=remove", "number=3", "try=1"}, 120000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(2, {"rx_net_instruct", "from=N0AAA", "kind=remove", "obeyed=true"}, 120000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(2, {"net_member_removed", "cs=N0CCC"}, 30000), std::string::npos) << t.out(2);
    ASSERT_NE(t.wait_line(1, {"net_instruct_done", "kind=remove"}, 180000), std::string::npos) << t.all();

    // The owner asks for a report: B mails it, and A's instruction ends when the mail arrives.
    t.a.cmd("\"command\":\"net_report\"");
    ASSERT_NE(t.wait_line(1, {"net_instruct_wanted", "kind=report", "to=N0BBB"}, 30000), std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(2, {"net_report_mailed", "net=TEST", "to=N0AAA", "queued=true"}, 180000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(1, {"net_instruct_done", "kind=report"}, 240000), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"rx_mail_delivered", "from=N0BBB", "subject=true"}, 30000), std::string::npos)
        << t.out(1);

    t.a.cmd("\"command\":\"net_recall\"");
    ASSERT_NE(t.wait_line(1, {"net_owner_recalls", "net=TEST", "from=N0BBB"}, 30000), std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(2, {"ncv_yield", "to=N0AAA"}, 240000), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(2, {"net_owner_returned", "owner=N0AAA"}, 30000), std::string::npos) << t.all();
}

TEST(ZevradNetOwner, TheOwnerOffTheSeatInstructsAndRecalls) { owner_instructs_and_recalls(3); }

// B misses the heartbeat that listed C (A's frames do not reach B while C joins), and A hands B the
// seat before another heartbeat could carry C's row: B claims with two members. A, hearing B count
// fewer members than A holds, hands C over; B lists C under its number and obeys A's instruction
// about it.
TEST(ZevradNetOwner, ASuccessorThatMissedAMembersRowIsHandedIt) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(2, {"net_listed", "number=2"}, 180000), std::string::npos) << t.all();
    ASSERT_TRUE(t.run.set_link("1:2:off")) << t.run.hub.output();
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(3, {"net_listed", "number=3"}, 180000), std::string::npos) << t.all();
    // The link comes back once the heartbeat that carried C's row is off the air.
    const size_t listing = t.wait_line(1, {"tx_heartbeat", "roster=3", "closing=false"}, 120000);
    ASSERT_NE(listing, std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(1, {"audio_tx_rampdown_to_rx"}, 60000, listing), std::string::npos) << t.out(1);
    ASSERT_TRUE(t.run.set_link("1:2:0")) << t.run.hub.output();
    t.a.cmd("\"command\":\"net_delegate\",\"callsign\":\"N0BBB\"");
    // B runs the net with the two members it knows.
    ASSERT_NE(t.wait_line(2, {"tx_heartbeat", "roster=2", "acting=true", "delegated=true"}, 240000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(2, {"net_join_listed", "cs=N0CCC", "number=3"}, 180000), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"net_admin_acked", "op=handoff"}, 180000), std::string::npos) << t.out(1);

    const std::string removing =
        t.a.cmd_until("\"command\":\"net_remove\",\"callsign\":\"N0CCC\"", {"\"status\":\"queued\""}, 30000);
    ASSERT_NE(removing.find("\"status\":\"queued\""), std::string::npos) << removing;
    ASSERT_NE(t.wait_line(2, {"rx_net_instruct", "from=N0AAA", "kind=remove", "obeyed=true"}, 180000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(2, {"net_member_removed", "cs=N0CCC"}, 30000), std::string::npos) << t.out(2);
}

TEST(ZevradNetOwner, TheOwnerOffTheSeatInstructsAndRecallsInANetOfFour) { owner_instructs_and_recalls(4); }

}  // namespace

}  // namespace zevrad_net_owner_test
