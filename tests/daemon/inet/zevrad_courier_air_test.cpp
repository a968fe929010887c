// Real zevrad on the hub's frames air with the sample clock: gateway N0GGG reaches our own mail
// server, N0AAA cannot hear it nor be heard by it, and N0BBB hears both. A's mail to everyone
// reaches the mail server only through B, the courier, whose echo of G's TAKEN tells A.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

struct CourierAir {
    InetFake fake;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator g, a, b;

    bool start(std::vector<std::string> drops = {}) {
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return false;
        AirHubOptions o;
        o.nodes = 3;
        o.air = "frames";
        o.callsigns = {"N0GGG", "N0AAA", "N0BBB"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path(), "ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS=2000"};
        o.drops = std::move(drops);
        if (!run.start(o)) return false;
        // G and A are hidden from each other.
        if (!run.set_link("1:2:off") || !run.set_link("2:1:off")) return false;
        return g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]) && b.sign_in(run.ports[2]);
    }
    bool register_gateway() {
        if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos)
            return false;
        return g.cmd("\"command\":\"mailserver_register\"").find("register_started") != std::string::npos &&
               wait(1, "mailserver_registered", 60000);
    }
    bool wait(int n, const std::string &text, int ms) {
        return run.nodes[size_t(n - 1)]->wait_for_output(text, test_wait_ms(ms));
    }
    // A sends into a settled air: each station has heard its neighbours, and its answer to its
    // first hearing of them has been sent and has ended. A mail sent while an answer is due or on
    // the air meets it (B keying in the tick the mail begins, or G, hidden from A, on the mail's
    // channel): B loses the mail's leading frame and with it the mail, which nobody else hears.
    // A station's second hearing of a neighbour brings a presence forward too: the neighbours are
    // heard twice first, so that presence is not still owed (A's met B's hand-off to G, each
    // keyed on one tick, and A, deaf to it, never learnt that B carried its mail).
    bool settled() const {
        const std::vector<std::pair<int, const char *>> heard = {{1, "N0BBB"}, {2, "N0BBB"}, {3, "N0AAA"}, {3, "N0GGG"}};
        for (const auto &[n, cs] : heard)
            if (station_output_line(run.nodes[size_t(n - 1)]->output(),
                                    {"rx_station_recorded", std::string("cs=") + cs + " ", "frames=2"}) ==
                std::string::npos)
                return false;
        return station_air_settled(run, heard);
    }
    bool wait_settled() const {
        return run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return settled(); },
                                 test_wait_ms(120000));
    }
    // B learns that G is a gateway from its beacon, and A's mail then goes into a settled air.
    bool gateway_heard_by_b() {
        if (g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted") == std::string::npos) return false;
        return run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return caps_of_g_at_b() == "1"; },
                                 test_wait_ms(90000)) &&
               wait_settled();
    }
    // A's mail for W1XYZ, reachable only through the mail server.
    std::string send_to_server(const char *subject, uint32_t seed) {
        return a.cmd("\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"W1XYZ\"],\"subject\":\"" +
                     std::string(subject) + "\",\"body\":\"" + station_letters(100, seed) + "\"");
    }
    std::string caps_of_g_at_b() const {
        for (const std::string &row : station_db_query(
                 station_db_path(run, 3), "SELECT caps_inet FROM stations WHERE callsign = 'N0GGG'"))
            return row;
        return "";
    }
    bool deposit_from_a() const {
        for (const std::string &line : fake.requests())
            if (line.find("mail_deposit") != std::string::npos && line.find("N0AAA") != std::string::npos)
                return true;
        return false;
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++)
            s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

TEST(ZevradCourierAir, ACourierCarriesMailToAGatewayTheAuthorCannotHear) {
    CourierAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.gateway_heard_by_b()) << t.all();
    t.a.subscribe("notifications");
    const std::string sent = t.send_to_server("through b", 11);
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(3, "mail_courier_armed orig=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_handoff to=N0GGG", 180000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_handoff_acked gateway=N0GGG", 120000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_resolved", 120000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[2]->output(), {"mail_courier_resolved", "via=our_handoff"}),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.deposit_from_a()) << "the fake heard no deposit with A as sender";
    ASSERT_TRUE(t.wait(3, "mail_courier_echo_scheduled", 60000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_taken", 120000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[2]->output(), {"mail_courier_taken", "why=backprop"}),
              std::string::npos)
        << t.all();
    ASSERT_TRUE(t.wait(2, "mail_pickup_deposited", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"Mail deposited at the mailserver by N0BBB"}, test_wait_ms(20000)))
        << t.a.all_seen();
    EXPECT_EQ(t.run.nodes[1]->output().find("mail_custody_scheduled"), std::string::npos)
        << "A is no gateway";
}

// G's TAKEN after its deposit is lost (B keyed over it, say): B's attempt lapses and it hands the
// mail over again, minutes after G took it. G answers that whole repeat with the TAKEN once more,
// so that B's courier settles long before it gives the mail up.
TEST(ZevradCourierAir, AGatewayAnswersAHandOffRepeatedAfterItsLostTakenWithTheTakenAgain) {
    CourierAir t;
    ASSERT_TRUE(t.start({"1:RELAY/MAIL_TAKEN:1"})) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.gateway_heard_by_b()) << t.all();
    const std::string sent = t.send_to_server("taken twice", 13);
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(3, "mail_courier_handoff_acked gateway=N0GGG", 300000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_custody_taken", 60000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_attempt_lapsed", 120000)) << t.all();
    // The courier ends one way or the other: settled by G's answer, or given up.
    const auto out_b = [&] { return t.run.nodes[2]->output(); };
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            const std::string b = out_b();
            return b.find("mail_courier_resolved") != std::string::npos ||
                   b.find("mail_courier_expired") != std::string::npos;
        },
        test_wait_ms(300000)))
        << t.all();
    const std::string b = out_b();
    EXPECT_EQ(b.find("mail_courier_expired"), std::string::npos) << t.all();
    EXPECT_NE(station_output_line(b, {"mail_courier_resolved", "via=our_handoff"}), std::string::npos) << t.all();
    EXPECT_NE(t.run.nodes[0]->output().find("mail_taken_reanswered"), std::string::npos) << t.all();
    size_t deposits = 0;  // the repeat is answered, not deposited again
    for (const std::string &line : t.fake.requests())
        deposits += line.find("mail_deposit") != std::string::npos ? 1 : 0;
    EXPECT_EQ(deposits, 1u);
}

// G acknowledges B's hand-off and keys its TAKEN a moment later. B's operator asks for a beacon
// just as the acknowledgement comes: the beacon waits until B has heard the TAKEN, so that the
// courier settles by it and not by a hand-off repeated after its wait lapsed.
TEST(ZevradCourierAir, ACourierKeysNoBeaconOverTheTakenItsHandOffsAcknowledgementPromises) {
    CourierAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.gateway_heard_by_b()) << t.all();
    const size_t hub_from = t.run.hub.output().size();
    ASSERT_TRUE(t.run.hold_on({"3:mail_courier_handoff_acked"})) << t.run.hub.output();
    const std::string sent = t.send_to_server("taken first", 14);
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.run.wait_held(hub_from, test_wait_ms(300000))) << t.all();
    const size_t acked = station_output_line(t.run.nodes[2]->output(), {"mail_courier_handoff_acked"});
    ASSERT_NE(acked, std::string::npos) << t.all();
    ASSERT_NE(t.b.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.run.go());
    const auto out_b = [&] { return t.run.nodes[2]->output(); };
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            const std::string b = out_b();
            return b.find("beacon_now_sent", acked) != std::string::npos &&
                   (b.find("mail_courier_resolved", acked) != std::string::npos ||
                    b.find("mail_courier_attempt_lapsed", acked) != std::string::npos);
        },
        test_wait_ms(300000)))
        << t.all();
    const std::string b = out_b();
    const size_t taken = station_output_line(b, {"rx_mail_taken", "orig=N0AAA"}, acked);
    ASSERT_NE(taken, std::string::npos) << "B never heard G's TAKEN\n" << t.all();
    EXPECT_GT(b.find("beacon_now_sent", acked), taken) << t.all();
    EXPECT_NE(station_output_line(b, {"mail_courier_resolved", "via=our_handoff"}, acked), std::string::npos)
        << t.all();
    EXPECT_EQ(b.find("mail_courier_attempt_lapsed", acked), std::string::npos) << t.all();
}

// The addressee is the station A cannot hear: B, hearing it, hands the mail over itself.
TEST(ZevradCourierAir, ACourierHandsMailToAnAddresseeTheAuthorCannotHear) {
    CourierAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.wait_settled()) << t.all();
    t.a.subscribe("notifications");
    const std::string sent = t.a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"N0GGG\"],"
        "\"subject\":\"for g\",\"body\":\"" +
        station_letters(100, 12) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(3, "mail_courier_armed orig=N0AAA", 120000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[2]->output(), {"mail_courier_armed", "dest=N0GGG"}),
              std::string::npos)
        << t.all();
    // B hears G now, well within the addressee's two minutes when the hand-off is due.
    const size_t before = t.run.nodes[2]->output().size();
    ASSERT_NE(t.g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return t.run.nodes[2]->output().find("rx_station_recorded cs=N0GGG", before) != std::string::npos;
        },
        test_wait_ms(90000)))
        << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_handoff to=N0GGG", 180000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[2]->output(), {"mail_courier_handoff", "is_dest=true"}),
              std::string::npos)
        << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_delivered_direct dest=N0GGG", 120000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_taken", 60000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[2]->output(),
                                  {"mail_courier_taken", "status=2", "why=delivered_direct"}),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.a.wait_event({"Mail delivered to its recipient by courier N0BBB"}, test_wait_ms(60000)))
        << t.a.all_seen() << t.all();
    ASSERT_TRUE(t.wait(1, "rx_mail_delivered", 60000)) << t.all();
}

}  // namespace

// B loses the second half of A's mail to everyone (a station B hears and A cannot keyed over it,
// say) and asks A for the missing segments; A re-airs them, and B carries the whole mail on.
TEST(ZevradCourierAir, SegmentsTheCourierMissedAreAskedForAndReaired) {
    CourierAir t;
    std::vector<std::string> drops;
    for (int nth = 9; nth <= 14; nth++) drops.push_back("2:SHORTBURST:" + std::to_string(nth));
    ASSERT_TRUE(t.start(drops)) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.gateway_heard_by_b()) << t.all();
    const std::string sent = t.send_to_server("through b", 11);
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(3, "bcast_ask_tx missing=0x3f00 from=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(2, "bcast_repair_ask_heard from=N0BBB missing=0x3f00", 60000)) << t.all();
    ASSERT_TRUE(t.wait(2, "bcast_repair_tx mode=sb", 60000)) << t.all();
    ASSERT_TRUE(t.wait(3, "darq_delivered_after_retx mode=sb from=N0AAA", 60000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_armed orig=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(3, "mail_courier_resolved", 180000)) << t.all();
    EXPECT_TRUE(t.deposit_from_a()) << "the fake heard no deposit with A as sender";
}
