// A requested mail taken into custody on the air: real zevrad on the hub's frames air with the
// sample clock; gateway N0GGG reaches our own mail server over https, N0AAA has no internet and
// writes to a station nobody hears. The gateway hears the mail and the request for a relay,
// considers the mail, deposits it in A's name and announces it taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

// Starts a fake mail server and two stations, then follows one mail through their logs and the
// server's request list. start() brings everything up and signs in both operators;
// register_gateway() must follow before any mail is sent, as it makes N0GGG known to the server.
// The test then waits for each stage on node 1, checks the deposit at the fake, and ends at node
// 2, where the sender learns the outcome.
struct CustodyAir {
    // Members are destroyed in reverse order, so the fake goes last, after the stations that talk
    // to it.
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
        // The order sets the numbering: N0GGG is node 1 with ports[0], N0AAA is node 2 with
        // ports[1].
        o.callsigns = {"N0GGG", "N0AAA"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
        if (!run.start(o)) return false;
        return g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]);
    }
    bool register_gateway() {
        if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos)
            return false;
        // The reply says only that registering began, so the two log lines are awaited before the
        // gateway counts as ready.
        return g.cmd("\"command\":\"mailserver_register\"").find("register_started") != std::string::npos &&
               wait_line(1, {"mailserver_registered"}, 60000) &&
               wait_line(1, {"registered=true callsign="}, 60000);
    }
    bool wait_line(int node, const std::vector<std::string> &parts, int ms) {
        return run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) {
                // Nodes count from 1; a 0 would wrap to a huge index. The search covers the whole
                // output, so a line logged before the call counts too.
                return station_output_line(run.nodes[size_t(node - 1)]->output(), parts) != std::string::npos;
            },
            test_wait_ms(ms));
    }
    size_t deposits_from(const std::string &sender) const {
        size_t n = 0;
        for (const std::string &line : fake.requests())
            if (line.find("mail_deposit") != std::string::npos && line.find(sender) != std::string::npos) n++;
        return n;
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++)
            s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

TEST(ZevradCustodyAir, ARequestedMailIsConsideredDepositedAndTakenByTheGateway) {
    CustodyAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // Subscribed before the mail is sent, so that no early event is missed.
    t.a.subscribe("notifications");
    t.a.subscribe("tx_status");
    const std::string sent = t.a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"N0ZZZ\",\"to\":[\"N0ZZZ\"],\"subject\":\"far "
        "away\",\"body\":\"" +
        station_letters(90, 17) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    // Each wait finds its line wherever it stands in the log, so these steps show that every stage
    // happened, not their order.
    ASSERT_TRUE(t.wait_line(1, {"mail_cms_custody_armed", "dest=N0ZZZ"}, 300000)) << t.all();
    ASSERT_TRUE(t.wait_line(1, {"mail_cms_custody_considered", "orig=N0AAA", "dest=N0ZZZ"}, 120000))
        << t.all();
    ASSERT_TRUE(t.wait_line(1, {"mail_custody_taken", "orig=N0AAA"}, 120000)) << t.all();
    ASSERT_TRUE(t.wait_line(1, {"tx_mail_taken", "status=0", "answer=true"}, 120000)) << t.all();
    // A lower bound, so a repeated deposit request does not fail the test.
    EXPECT_GE(t.deposits_from("N0AAA"), 1u) << t.all();
    // The sender's own log must name N0GGG as courier, which shows that the announcement arrived
    // over the air.
    ASSERT_TRUE(t.wait_line(2, {"rx_mail_taken", "orig=N0AAA", "courier=N0GGG"}, 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"\"tx_status\"", "\"deposited\""}, test_wait_ms(60000)))
        << t.a.all_seen() << t.all();
}

}  // namespace
