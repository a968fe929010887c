// Real zevrad on the hub's frames air with the sample clock: gateway N0GGG reaches our own mail
// server over https, N0AAA has no internet. A learns from G's presence token whether G is a mail
// gateway it can use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

struct GatewayAir {
    InetFake fake;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator g, a;

    bool start() {
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return false;
        AirHubOptions o;
        o.nodes = 2;
        o.air = "frames";
        o.callsigns = {"N0GGG", "N0AAA"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
        if (!run.start(o)) return false;
        return g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]);
    }
    // G gets the mail server's address with both gateway roles on, and registers.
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
    // The n-th (1-based) time node at logged text.
    bool wait_count(int node, const std::string &text, size_t n, int ms) {
        return run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) { return count_of(node, text) >= n; }, test_wait_ms(ms));
    }
    size_t count_of(int node, const std::string &text) const {
        const std::string out = run.nodes[size_t(node - 1)]->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
        return n;
    }
    // A's gateway mark for G ("" without a row).
    std::string caps_of_g() const {
        for (const std::string &row :
             station_db_query(station_db_path(run, 2), "SELECT caps_inet FROM stations WHERE callsign = 'N0GGG'"))
            return row;
        return "";
    }
    // G beacons once and A records the beacon; true once A's row for G carries the mark want.
    bool beacon_heard_by_a(const std::string &want) {
        const size_t before = count_of(2, "rx_station_recorded cs=N0GGG");
        if (g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted") == std::string::npos) return false;
        if (!wait_count(2, "rx_station_recorded cs=N0GGG", before + 1, 90000)) return false;
        // The mark is stored just after the station is recorded.
        return run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return caps_of_g() == want; },
                                 test_wait_ms(10000));
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++) s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

TEST(ZevradGatewayAir, ThePresenceTokenShowsAGatewayOnlyWhileItReachesTheMailServer) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    // Not registered yet: no gateway mark.
    EXPECT_TRUE(t.beacon_heard_by_a("0")) << t.caps_of_g() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    EXPECT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    const std::string listed = t.a.cmd("\"command\":\"get_stations\"");
    EXPECT_NE(listed.find("\"callsign\":\"N0GGG\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"caps_inet\":true"), std::string::npos) << listed;
    // The mail server goes away: the next check loses contact and the mark goes with it.
    t.fake.child.stop();
    EXPECT_NE(t.g.cmd("\"command\":\"mailserver_check\"").find("check_started"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mailserver_contact_failed", 60000)) << t.all();
    EXPECT_TRUE(t.beacon_heard_by_a("0")) << t.caps_of_g() << t.all();
}



TEST(ZevradGatewayAir, AMailToEveryoneHeardByTheGatewayIsDepositedAndTaken) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // A trusts a TAKEN only from a station it heard as a gateway.
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    t.a.subscribe("notifications");
    const std::string body = station_letters(120, 7);
    const std::string sent = t.a.cmd("\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"W1XYZ\"],"
                                     "\"subject\":\"for the net\",\"body\":\"" + body + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(1, "mail_custody_scheduled orig=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_custody_taken orig=N0AAA", 60000)) << t.all();
    ASSERT_TRUE(t.wait(1, "tx_mail_taken", 60000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[0]->output(), {"tx_mail_taken", "status=0"}), std::string::npos)
        << t.all();
    bool deposited = false;
    for (const std::string &line : t.fake.requests())
        deposited = deposited || (line.find("mail_deposit") != std::string::npos &&
                                  line.find("N0AAA") != std::string::npos);
    EXPECT_TRUE(deposited) << "the fake heard no deposit from A's mail";
    ASSERT_TRUE(t.wait(2, "mail_pickup_deposited", 60000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"Mail deposited at the mailserver by N0GGG"}, test_wait_ms(20000))) << t.a.all_seen();
}

}  // namespace
