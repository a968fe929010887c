// Held mail in a net on the air: three real zevrad on the hub's frames air with the sample clock.
// N0AAA opens net TEST and is its net control, N0BBB and N0CCC join. Net control's own mail to a
// member it has not heard for two minutes is held, listed in the net's held-mail list (posted to
// the net and advertised in the roll calls) and delivered once the member is heard again; a
// member's mail it holds is delivered in the author's name.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/nets/net_trio.h"

namespace {

bool open_and_join(Trio &t) {
    t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3})
        if (!t.wait(n, "ncv_adopt", 120000)) return false;
    t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    if (!t.wait(2, "net_listed", 180000)) return false;
    t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
    return t.wait_line(3, {"net_listed", "number=3"}, 180000) != std::string::npos;
}

// C goes unheard; five heartbeats of net control (a 30 s cycle) make sure it is over two minutes
// unheard. It still hears net control, so it stays a member: a member that hears nobody may
// claim the seat when the links it learnt before rank it well, and would then ignore the roll.
bool c_off_the_air(Trio &t) {
    for (const char *link : {"3:1:off", "2:3:off", "3:2:off"})
        if (!t.run.set_link(link)) return false;
    size_t from = t.out(1).size();
    for (int beat = 0; beat < 5; beat++) {
        from = t.wait_line(1, {"tx_heartbeat", "net=TEST"}, 120000, from);
        if (from == std::string::npos) return false;
        from++;
    }
    return true;
}

TEST(ZevradNetHeld, NetControlsOwnMailIsHeldListedAndDeliveredWhenTheAddresseeIsHeard) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    // C drops off the air; once a roll call has missed it for more than two minutes, net control
    // A writes to it.
    ASSERT_TRUE(c_off_the_air(t)) << t.run.hub.output() << t.all();
    t.a.subscribe("tx_status");
    const std::string sent = t.a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"kept "
        "for you\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(1, {"mail_held", "orig=N0AAA", "dest=N0CCC", "how=own", "net=TEST", "again=false"},
                          60000),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.a.wait_event(
        {"\"stream\":\"tx_status\"", "\"state\":\"held\"", "held by net control N0AAA (this station)"},
        test_wait_ms(10000)))
        << t.a.all_seen();
    const size_t listed = t.wait_line(1, {"mail_held_list", "net=TEST", "entries=1", "how=built"}, 10000);
    ASSERT_NE(listed, std::string::npos) << t.out(1);
    ASSERT_NE(t.wait_line(1, {"tx_mail_held_list", "to=0TEST", "bytes=28", "queued=true"}, 120000),
              std::string::npos)
        << t.all();
    // B takes the posted list.
    ASSERT_NE(t.wait_line(2, {"mail_held_list", "net=TEST", "entries=1", "how=posted", "from=N0AAA"}, 120000),
              std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(2, {"mail_held_list_advertised", "net=TEST"}, 10000), std::string::npos)
        << t.out(2);

    // C comes back: the roll it answers makes it heard and A delivers the held mail.
    for (const char *link : {"1:3:0", "3:1:0", "2:3:0", "3:2:0"}) ASSERT_TRUE(t.run.set_link(link));
    const size_t back = t.out(1).size();
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "missing=0"}, 180000, back), std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"mail_held_roll_checked_in", "members=2"}, 10000, back), std::string::npos)
        << t.out(1);
    ASSERT_NE(
        t.wait_line(1, {"mail_held_delivery_queued", "dest=N0CCC", "orig=N0AAA", "deposited=false"}, 300000),
        std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(1, {"mail_held_delivered", "dest=N0CCC", "orig=N0AAA"}, 240000), std::string::npos)
        << t.all();
    EXPECT_NE(
        t.wait_line(1, {"mail_held_cleared", "dest=N0CCC", "orig=N0AAA", "how=ours", "close_owed=false"},
                    10000),
        std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(3, {"rx_mail_delivered"}, 10000), std::string::npos) << t.out(3);
    EXPECT_TRUE(t.a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(10000)))
        << t.a.all_seen();
    // The list is emptied: the next roll call carries tag 0 and B empties its copy.
    EXPECT_NE(t.wait_line(1, {"mail_held_list", "net=TEST", "tag=0", "entries=0", "how=built"}, 10000),
              std::string::npos)
        << t.out(1);
    const size_t again = t.out(1).size();
    t.a.cmd("\"command\":\"net_roll\"");
    EXPECT_NE(t.wait_line(1, {"tx_net_roll", "net=TEST", "held=0"}, 120000, again), std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(2, {"mail_held_list_advertised", "net=TEST", "tag=0"}, 120000), std::string::npos)
        << t.out(2);
    EXPECT_NE(t.wait_line(2, {"mail_held_list", "tag=0", "entries=0", "how=emptied", "from=N0AAA"}, 10000),
              std::string::npos)
        << t.out(2);
}

TEST(ZevradNetHeld, AMembersMailIsHeldByNetControlAndSettledWhenDelivered) {
    Trio t;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    // C drops off the air; B, a member, writes to it.
    ASSERT_TRUE(c_off_the_air(t)) << t.run.hub.output() << t.all();
    t.b.subscribe("tx_status");
    const std::string sent = t.b.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"for C "
        "via the net\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    // Net control hears B ask for a relay, waits its drawn time and says it holds the mail.
    const size_t armed = t.wait_line(1, {"mail_held_armed", "orig=N0BBB", "dest=N0CCC"}, 600000);
    ASSERT_NE(armed, std::string::npos) << t.all();
    const std::string line = t.out(1).substr(armed, t.out(1).find('\n', armed) - armed);
    EXPECT_TRUE(line.find("wait_ms=18541") != std::string::npos ||
                line.find("wait_ms=19041") != std::string::npos ||
                line.find("wait_ms=19541") != std::string::npos)
        << line;
    ASSERT_NE(t.wait_line(1, {"mail_held", "orig=N0BBB", "dest=N0CCC", "how=overheard", "said=true"}, 120000),
              std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line(1, {"tx_mail_taken", "status=3"}, 120000), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(2, {"relay_resolved_held", "by=N0AAA"}, 120000), std::string::npos) << t.all();
    EXPECT_TRUE(t.b.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"held\""}, test_wait_ms(10000)))
        << t.b.all_seen();

    // C comes back and answers a roll call: net control delivers and tells B, whose row is sent.
    for (const char *link : {"1:3:0", "3:1:0", "2:3:0", "3:2:0"}) ASSERT_TRUE(t.run.set_link(link));
    const size_t back = t.out(1).size();
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "missing=0"}, 180000, back), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(1, {"mail_held_delivered", "dest=N0CCC", "orig=N0BBB"}, 400000), std::string::npos)
        << t.all();
    EXPECT_NE(t.wait_line(3, {"rx_mail_delivered"}, 10000), std::string::npos) << t.out(3);
    // Net control carries the mail for B: its delivery names B, and C files the mail as B's.
    EXPECT_NE(t.wait_line(3, {"rx_relay_for", "relay=N0AAA", "orig=N0BBB"}, 10000), std::string::npos) << t.out(3);
    EXPECT_NE(t.wait_line(3, {"rx_relay_attributed", "orig=N0BBB", "via=N0AAA"}, 10000), std::string::npos)
        << t.out(3);
    ASSERT_NE(t.wait_line(2, {"relay_resolved_held_row", "by=N0AAA", "to=sent"}, 120000), std::string::npos)
        << t.all();
    EXPECT_TRUE(t.b.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"sent\""}, test_wait_ms(10000)))
        << t.b.all_seen();
}

// Net control's delivery of a held mail whose acknowledgements never reach it (the hub drops C's
// acknowledgements) asks no relay: the held mail stays with net control for C's next hearing, and
// the delivery's row says so.
TEST(ZevradNetHeld, AnUnansweredHeldDeliveryStaysWithNetControl) {
    Trio t;
    AirHubOptions o;
    for (int nth = 1; nth <= 8; nth++) o.drops.push_back("3:PRESENCE/ACK:" + std::to_string(nth));
    ASSERT_TRUE(t.start(o)) << t.run.hub.output() << t.all();
    ASSERT_TRUE(open_and_join(t)) << t.all();
    ASSERT_TRUE(c_off_the_air(t)) << t.run.hub.output() << t.all();
    const std::string sent = t.b.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],\"subject\":\"s\",\"body\":\"for C "
        "via the net\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(1, {"mail_held", "orig=N0BBB", "dest=N0CCC", "how=overheard", "said=true"}, 600000),
              std::string::npos)
        << t.all();
    // C comes back and answers a roll call; A delivers, and hears no acknowledgement.
    for (const char *link : {"1:3:0", "3:1:0", "2:3:0", "3:2:0"}) ASSERT_TRUE(t.run.set_link(link));
    const size_t back = t.out(1).size();
    t.a.cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"net_roll_done", "missing=0"}, 180000, back), std::string::npos) << t.all();
    const size_t queued = t.wait_line(1, {"mail_held_delivery_queued", "dest=N0CCC", "orig=N0BBB"}, 300000, back);
    ASSERT_NE(queued, std::string::npos) << t.all();
    const size_t failed =
        t.wait_line(1, {"mail_held_delivery_failed", "dest=N0CCC", "orig=N0BBB", "why=no_answer"}, 600000, queued);
    ASSERT_NE(failed, std::string::npos) << t.all();
    EXPECT_NE(t.wait_line(1, {"outbox_state", "name=failed", "not answered; net control keeps the mail"}, 10000,
                          queued),
              std::string::npos)
        << t.out(1);
    EXPECT_NE(t.wait_line(3, {"rx_sb_complete_ack_keyed", "from=N0AAA"}, 10000), std::string::npos) << t.out(3);
    EXPECT_EQ(station_output_line(t.out(1), {"tx_relay_request_broadcast"}, queued), std::string::npos) << t.out(1);
    EXPECT_EQ(station_output_line(t.out(1), {"relay_search_skipped_alone"}, queued), std::string::npos) << t.out(1);
    EXPECT_EQ(station_output_line(t.out(1), {"mail_held_delivered", "dest=N0CCC"}, queued), std::string::npos)
        << t.out(1);
}

}  // namespace
