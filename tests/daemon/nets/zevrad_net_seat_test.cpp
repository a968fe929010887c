// The net-control seat when its holder dies (kill -9, no goodbye) on the hub's frames air with the
// sample clock: the named alternate claims once the seat is vacant, acting for the owner, and the
// others follow it; a plain member of a two-station net never claims.
#include <gtest/gtest.h>

#include <csignal>

#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/nets/net_trio.h"

namespace {

// The hub drops the killed node after 10 s of silence so the others' clock goes on.
AirHubOptions killable() {
    AirHubOptions o;
    o.gone_after_ms = "10000";
    return o;
}

TEST(ZevradNetSeat, TheAlternateClaimsForTheOwnerOnceTheSeatIsVacant) {
    Trio t;
    ASSERT_TRUE(t.start(killable())) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "net_listed", 240000)) << t.all();
    t.a.cmd("\"command\":\"net_alternate\",\"callsign\":\"N0BBB\",\"rank\":1");
    ASSERT_NE(t.wait_line(2, {"net_alternate_named", "rank=1"}, 180000), std::string::npos) << t.all();

    const size_t b_from = t.out(2).size(), c_from = t.out(3).size();
    t.run.nodes[0]->stop(SIGKILL);
    const size_t claimed = t.wait_line(2, {"ncv_claimed", "acting=true", "owner=N0AAA"}, 400000, b_from);
    ASSERT_NE(claimed, std::string::npos) << t.run.hub.output() << t.all();
    const std::string out_b = t.out(2);
    const size_t candidate = t.wait_line(2, {"ncv_candidate", "rank=1"}, 30000, b_from);
    EXPECT_NE(candidate, std::string::npos) << out_b;
    EXPECT_LT(candidate, claimed) << out_b;
    const std::string view_b = t.b.cmd("\"command\":\"get_net\"");
    EXPECT_NE(view_b.find("\"role\":\"net_control\""), std::string::npos) << view_b;
    EXPECT_NE(view_b.find("\"acting\":true"), std::string::npos) << view_b;
    // C follows B and does not claim itself.
    EXPECT_NE(t.wait_line(3, {"ncv_adopt", "ncv=N0BBB"}, 240000, c_from), std::string::npos) << t.all();
    EXPECT_EQ(station_output_line(t.out(3), {"ncv_claimed"}, c_from), std::string::npos) << t.out(3);
}

TEST(ZevradNetSeat, APlainMemberOfATwoStationNetNeverClaims) {
    Trio t;
    ASSERT_TRUE(t.start(killable(), 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 240000)) << t.all();

    const size_t from = t.out(2).size();
    t.run.nodes[0]->stop(SIGKILL);
    const size_t inelig = t.wait_line(2, {"ncv_member_ineligible", "net=TEST"}, 400000, from);
    ASSERT_NE(inelig, std::string::npos) << t.run.hub.output() << t.all();
    EXPECT_EQ(station_output_line(t.out(2), {"ncv_candidate"}, from), std::string::npos) << t.out(2);
    EXPECT_EQ(station_output_line(t.out(2), {"ncv_claimed"}, from), std::string::npos) << t.out(2);
}

// Under transmit inhibit the net control keys nothing: its member sees the seat fall vacant;
// once the inhibit is lifted the heartbeats go out again.
TEST(ZevradNetSeat, NothingIsKeyedUnderTransmitInhibit) {
    Trio t;
    ASSERT_TRUE(t.start({}, 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 240000)) << t.all();

    const std::string held = t.a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true");
    ASSERT_NE(held.find("\"tx_inhibited\":true"), std::string::npos) << held;
    const size_t a_from = t.out(1).size(), b_from = t.out(2).size();
    ASSERT_NE(t.wait_line(2, {"ncv_member_ineligible", "net=TEST"}, 400000, b_from), std::string::npos)
        << t.all();
    const std::string a = t.out(1).substr(a_from);
    for (const char *keyed : {"tx_heartbeat", "tx_net_", "tx_transmission_keyed"})
        EXPECT_EQ(a.find(keyed), std::string::npos) << keyed << "\n" << a;

    const size_t lifted_at = t.out(1).size();
    t.a.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false");
    EXPECT_NE(t.wait_line(1, {"tx_heartbeat", "net=TEST"}, 240000, lifted_at), std::string::npos) << t.all();
}

// A net control's close is repeated by a numbered member, which the closer takes as the
// acknowledgement; with nobody hearing it the closer resends twice at most and tells the operator.
TEST(ZevradNetSeat, AMemberRepeatsTheCloseAndTheCloserHearsIt) {
    Trio t;
    ASSERT_TRUE(t.start({}, 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 240000)) << t.all();

    t.a.cmd("\"command\":\"net_close\"");
    ASSERT_NE(t.wait_line(1, {"net_admin_acked", "op=close_net", "net=TEST", "by=repeat"}, 240000),
              std::string::npos)
        << t.all();
    const std::string b = t.out(2);
    const size_t slot = t.wait_line(2, {"ncv_repeat_slot", "why=closing"}, 30000);
    EXPECT_NE(slot, std::string::npos) << b;
    EXPECT_NE(t.wait_line(2, {"tx_heartbeat_repeat"}, 30000, slot == std::string::npos ? 0 : slot),
              std::string::npos)
        << b;
    EXPECT_NE(t.wait_line(2, {"ncv_closed"}, 30000), std::string::npos) << b;
    EXPECT_EQ(station_output_line(t.out(1), {"net_admin_gave_up"}), std::string::npos) << t.out(1);
}

TEST(ZevradNetSeat, ACloseNobodyRepeatsEndsWithANotice) {
    Trio t;
    ASSERT_TRUE(t.start({}, 2)) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_TRUE(t.wait(2, "net_listed", 240000)) << t.all();
    ASSERT_TRUE(t.run.set_link("2:1:off"));  // A no longer hears B
    t.a.subscribe("notifications");

    t.a.cmd("\"command\":\"net_close\"");
    EXPECT_TRUE(t.a.wait_event({"net_admin_unacked", "Net TEST: no member confirmed that you closed the net"},
                               test_wait_ms(300000)))
        << t.all();
    const std::string a = t.out(1);
    EXPECT_NE(t.wait_line(1, {"net_admin_gave_up", "op=close_net", "net=TEST", "resends=2"}, 30000),
              std::string::npos)
        << a;
    EXPECT_EQ(station_output_line(a, {"net_admin_acked"}), std::string::npos) << a;
}

}  // namespace
