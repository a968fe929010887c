// A held mail a gateway took, delivered later by net control: three real zevrad on the hub's frames
// air with the sample clock and our own mail server. N0BBB opens net TNET and is its net control,
// N0CCC joins, N0AAA is a gateway that follows the net. B holds its own mail for an absent C, its
// courier hands the mail to A, which deposits it at the mail server; when C is back B delivers it
// and tells A, which closes the server's copy. C, unheard that long, stands in for B meanwhile and
// gives the seat back when it is back. The first notice finds A gone from the air: it fails, and
// the next waits for its back-off and for A heard again as a gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/nets/net_trio.h"
#include "tests/support/inet_fake_run.h"

namespace {

std::string caps_inet_of(const Trio &t, int node, const char *callsign) {
    const std::string sql = std::string("SELECT caps_inet FROM stations WHERE callsign = '") + callsign + "'";
    for (const std::string &row : station_db_query(station_db_path(t.run, node), sql.c_str())) return row;
    return "";
}

// C's database holds what makes it a candidate for B's seat: A and B heard, and B's word that it
// hears C.
bool may_stand_in(const Trio &t) {
    const std::string db = station_db_path(t.run, 3);
    const auto one = [&](const char *sql) {
        const std::vector<std::string> rows = station_db_query(db, sql);
        return !rows.empty() && rows[0] == "1";
    };
    return one("SELECT COUNT(*) = 2 FROM stations WHERE callsign IN ('N0AAA', 'N0BBB') AND last_heard > 0") &&
           one("SELECT COUNT(*) = 1 FROM links WHERE reporter = 'N0BBB' AND subject = 'N0CCC'");
}

TEST(ZevradNetHeldClose, NetControlTellsTheGatewayThatTookAHeldMailOnceItIsDelivered) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    Trio t;
    AirHubOptions o;
    // A courier whose TAKEN was lost (B keys its heartbeat as the exchange ends) hands the mail over
    // again 5 s after its attempt lapses, not a minute: the deposit then still comes well inside
    // C's time alone as a stand-in.
    o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path(), "ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS=2000",
             "ZEVRA_MAIL_PICKUP_RETRY_BASE_MS=5000", "ZEVRA_MAIL_COURIER_RETRY_MS=5000"};
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();

    // A becomes a gateway.
    ASSERT_NE(t.a.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(t.a.cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
    ASSERT_NE(t.wait_line(1, {"registered=true callsign="}, 60000), std::string::npos) << t.all();

    // B opens the net, A and C follow it, C joins.
    t.b.cmd("\"command\":\"net_open\",\"name\":\"tnet\"");
    for (int n : {1, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.c.cmd("\"command\":\"net_join\",\"name\":\"tnet\"");
    ASSERT_NE(t.wait_line(3, {"net_listed"}, 180000), std::string::npos) << t.all();

    // C may stand in for B once it has heard A and B and learned from B's hello that B hears it;
    // A beacons so that C hears it.
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return may_stand_in(t); },
                                    test_wait_ms(180000)))
        << t.all();

    // Nobody hears C from now on; five heartbeats later (a 30 s cycle) it is over two minutes
    // unheard. C still hears B meanwhile, so its seat clock starts only when it hears nobody
    // either, just before the mail.
    for (const char *link : {"3:1:off", "3:2:off"}) ASSERT_TRUE(t.run.set_link(link)) << t.run.hub.output();
    size_t from = t.out(2).size();
    for (int beat = 0; beat < 5; beat++) {
        from = t.wait_line(2, {"tx_heartbeat", "net=TNET"}, 120000, from);
        ASSERT_NE(from, std::string::npos) << t.all();
        from++;
    }
    // The air stands once C has claimed the seat and B's mail is deposited, whichever comes last
    // (a TAKEN lost goes again a hand-off later), so the links come back at that air time: the
    // free-paced air would otherwise run past C's time alone while this test is slow to act.
    const size_t hub_from = t.run.hub.output().size();
    ASSERT_TRUE(t.run.hold_on({"2:mail_held_deposited", "3:ncv_claimed"})) << t.run.hub.output();
    for (const char *link : {"1:3:off", "2:3:off"}) ASSERT_TRUE(t.run.set_link(link)) << t.run.hub.output();
    const size_t c_alone = t.out(3).size();
    const std::string sent = t.b.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"kept, "
        "then closed\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(2, {"mail_held", "orig=N0BBB", "dest=N0CCC", "how=own", "net=TNET"}, 60000),
              std::string::npos)
        << t.all();

    // B hears A's beacon as a gateway's: its courier takes the held mail to A, which deposits it.
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) { return caps_inet_of(t, 2, "N0AAA") == "1"; },
        test_wait_ms(90000)))
        << t.all();
    ASSERT_NE(t.wait_line(2, {"mail_held_deposit_armed", "dest=N0CCC", "gateway=N0AAA"}, 120000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(2, {"mail_held_deposited", "dest=N0CCC", "orig=N0BBB", "gateway=N0AAA"}, 300000),
              std::string::npos)
        << t.all();

    // The server files the deposit in C's mailbox under the CRC the gateway deposited it with.
    const size_t took = t.wait_line(1, {"mail_custody_taken", "orig=N0BBB", "crc16=0x"}, 10000);
    ASSERT_NE(took, std::string::npos) << t.out(1);
    const std::string out1 = t.out(1);
    const unsigned server_crc =
        unsigned(std::stoul(out1.substr(out1.find("crc16=0x", took) + 8, 4), nullptr, 16));
    ASSERT_TRUE(fake.mail_state(R"({"mail": [{"id": 41, "sender": "N0BBB", "box": "N0CCC", "crc16": )" +
                                std::to_string(server_crc) + "}]}"));

    // C, that long without its net control, stands in for it. C comes back, gives the seat back
    // once it hears B's heartbeat and follows B: only then does it take B's roll call (a stand-in
    // takes no other station's roll call) and answer it; B delivers the mail and owes A a close
    // notice. A no longer hears B, and C does not reach A, so that notice gets no answer; B still
    // hears A.
    ASSERT_NE(t.wait_line(3, {"ncv_candidate"}, 240000, c_alone), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(3, {"ncv_claimed", "acting=true", "owner=N0BBB"}, 30000, c_alone),
              std::string::npos)
        << t.all();
    ASSERT_TRUE(t.run.wait_held(hub_from, test_wait_ms(60000))) << t.run.hub.output();
    const size_t c_back = t.out(3).size(), back = t.out(2).size();
    for (const char *link : {"2:3:0", "3:2:0", "2:1:off"}) ASSERT_TRUE(t.run.set_link(link));
    ASSERT_TRUE(t.run.go());
    ASSERT_NE(t.wait_line(3, {"ncv_yield_owner", "to=N0BBB"}, 120000, c_back), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(3, {"seat_decision ev=anchor", "next=following", "from=N0BBB"}, 120000, c_back),
              std::string::npos)
        << t.all();
    // B's operator has been silent through all that free-paced air: it signs in afresh first.
    ASSERT_TRUE(t.b.sign_in(t.run.ports[1]));
    const std::string rolled = t.b.cmd("\"command\":\"net_roll\"");
    ASSERT_EQ(rolled.find("\"error\""), std::string::npos) << rolled;
    ASSERT_NE(t.wait_line(2, {"net_roll_done", "missing=0"}, 180000, back), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(2, {"mail_held_delivery_queued", "dest=N0CCC", "orig=N0BBB", "deposited=true"},
                          300000, back),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(2, {"mail_held_delivered", "dest=N0CCC", "orig=N0BBB"}, 240000, back),
              std::string::npos)
        << t.all();
    EXPECT_NE(
        t.wait_line(2, {"mail_held_cleared", "dest=N0CCC", "how=ours", "close_owed=true", "gateway=N0AAA"},
                    10000, back),
        std::string::npos)
        << t.out(2);
    EXPECT_NE(t.wait_line(3, {"rx_mail_delivered"}, 10000), std::string::npos) << t.out(3);

    // A beacon keeps A heard lately: the notice goes to A and fails, then waits 5 s (the retry base)
    // and for a gateway heard after the failure.
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    const size_t first =
        t.wait_line(2, {"mail_held_close_queued", "gateway=N0AAA", "dest=N0CCC", "orig=N0BBB"}, 240000, back);
    ASSERT_NE(first, std::string::npos) << t.all();
    const size_t failed = t.wait_line(
        2, {"mail_held_close_failed", "gateway=N0AAA", "tries=1", "next_in_ms=5000"}, 300000, first);
    ASSERT_NE(failed, std::string::npos) << t.all();
    // Two heartbeats (a minute) later, well past the back-off, nothing is sent again without a
    // gateway heard.
    size_t beat = failed;
    for (int n = 0; n < 2; n++) {
        beat = t.wait_line(2, {"tx_heartbeat", "net=TNET"}, 120000, beat + 1);
        ASSERT_NE(beat, std::string::npos) << t.all();
    }
    // (Unless A beaconed on its own meanwhile.)
    if (station_output_line(t.out(2), {"rx_station_recorded", "cs=N0AAA", "via=presence"}, failed) ==
        std::string::npos) {
        EXPECT_EQ(station_output_line(t.out(2), {"mail_held_close_queued"}, failed + 1), std::string::npos)
            << t.out(2);
    }

    // A hears B again (B's next heartbeat tells it who holds the net) and beacons: the notice goes
    // again, and A knows B as its net control and closes the server's copy.
    ASSERT_TRUE(t.run.set_link("2:1:0"));
    ASSERT_NE(t.wait_line(1, {"rx_heartbeat", "from=N0BBB"}, 120000, t.out(1).size()), std::string::npos)
        << t.all();
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_NE(t.wait_line(2, {"mail_held_close_queued", "gateway=N0AAA", "dest=N0CCC", "orig=N0BBB"}, 240000,
                          failed),
              std::string::npos)
        << t.all();
    ASSERT_NE(
        t.wait_line(1, {"mail_in_net_copy_closed", "to=N0CCC", "orig=N0BBB", "why=net_control"}, 240000),
        std::string::npos)
        << t.all();
    EXPECT_NE(
        t.wait_line(1, {"mail_in_net_copy_closed", "found=true", "closed=true", "why=net_control"}, 10000),
        std::string::npos)
        << t.out(1);
    EXPECT_TRUE(
        t.run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return !fake.delivered().empty(); },
                            test_wait_ms(10000)));
    EXPECT_EQ(fake.delivered(), std::vector<std::string>{"N0CCC 41"});
    ASSERT_NE(t.wait_line(2, {"mail_held_close_sent", "gateway=N0AAA", "dest=N0CCC"}, 120000, back),
              std::string::npos)
        << t.all();
}

}  // namespace
