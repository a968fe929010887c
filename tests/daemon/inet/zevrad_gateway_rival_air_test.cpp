// Two mail gateways, N0GGG and N0BBB, reach our own mail server; N0AAA has no internet. Both hear
// A's presence and would offer it the same waiting mail: one answers, the other cedes once it
// hears the rival's offer or A's request to the other gateway.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base64.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

TEST(ZevradGatewayRivalAir, OfTwoGatewaysOneOffersTheMailAndTheOtherCedes) {
    InetFake fake;
    AirHubRun run{ZEVRA_BIN_DIR};
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    const std::string body = station_letters(90, 58);
    ASSERT_TRUE(fake.mail_state(R"({"mail": [{"id": 51, "sender": "DL1XYZ", "subject": "hi", "box": "N0AAA", )"
                                R"("blob_b64": ")" +
                                mail_for_a_b64("hi", body) + R"("}]})"));
    AirHubOptions o;
    o.nodes = 3;
    o.air = "frames";
    o.callsigns = {"N0GGG", "N0AAA", "N0BBB"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path(), "ZEVRA_MAIL_VOLUNTEER_WINDOW_MS=1000"};
    ASSERT_TRUE(run.start(o));
    StationOperator g, a, b;
    ASSERT_TRUE(g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]) && b.sign_in(run.ports[2]));
    auto output = [&](int node) { return run.nodes[size_t(node - 1)]->output(); };
    auto all = [&] {
        std::string s;
        for (int n = 1; n <= 3; n++) s += "---- node " + std::to_string(n) + "\n" + output(n);
        return s;
    };
    // The log time (s) of the first line of node's output holding text; -1 when none.
    auto logged_at = [&](int node, const std::string &text) {
        const std::string out = output(node);
        const size_t at = out.find(text);
        if (at == std::string::npos) return -1.0;
        const size_t line = out.rfind('\n', at);
        const size_t open = out.find('[', line == std::string::npos ? 0 : line);
        return open == std::string::npos ? -1.0 : std::strtod(out.c_str() + open + 1, nullptr);
    };
    auto wait = [&](int node, const std::string &text, int ms) {
        return run.nodes[size_t(node - 1)]->wait_for_output(text, test_wait_ms(ms));
    };
    // The gateways serve, and A's presence goes, into a settled air: a gateway keying a beacon of
    // its own meanwhile does not hear A's, and a beacon keyed on the same lane in the same tick
    // hides it from the other gateway too. Once the stations have sent their converged beacons the
    // next are minutes away.
    a.subscribe("mail");
    ASSERT_TRUE(run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return station_beacons_settled(output(1), {"N0AAA", "N0BBB"}) &&
                   station_beacons_settled(output(2), {"N0GGG", "N0BBB"}) &&
                   station_beacons_settled(output(3), {"N0GGG", "N0AAA"});
        },
        test_wait_ms(120000)))
        << all();
    for (auto [node, op] : {std::pair{1, &g}, {3, &b}}) {
        ASSERT_NE(op->cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                      .find("\"ok\":true"),
                  std::string::npos);
        ASSERT_NE(op->cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
        ASSERT_TRUE(wait(node, "mailserver_registered", 60000)) << all();
        ASSERT_TRUE(wait(node, "registered=true callsign=", 60000)) << all();  // the configuration reloaded
    }
    ASSERT_NE(a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(wait(1, "mail_volunteer_scheduled dest=N0AAA", 90000)) << all();
    ASSERT_TRUE(wait(3, "mail_volunteer_scheduled dest=N0AAA", 90000)) << all();
    EXPECT_TRUE(a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(body) + "\""}, test_wait_ms(180000)))
        << all();

    // The gateway A asked brings the mail; the other cedes for one of the two reasons, unless both
    // offers went out before either could be heard (their slots fell within one announce).
    const std::string offer = "tx_mail_avail dest=N0AAA";
    const bool g_offered = output(1).find(offer) != std::string::npos;
    const bool b_offered = output(3).find(offer) != std::string::npos;
    ASSERT_TRUE(g_offered || b_offered) << all();
    ASSERT_TRUE(wait(2, "tx_mail_get gateway=", 60000)) << all();
    const std::string a_out = output(2);
    const size_t get_at = a_out.find("tx_mail_get gateway=");
    const int chosen = a_out.compare(get_at + 20, 5, "N0GGG") == 0 ? 1 : 3, other = chosen == 1 ? 3 : 1;
    EXPECT_TRUE(wait(chosen, "mail_deliver_done dest=N0AAA", 120000)) << all();
    if (g_offered && b_offered) {
        EXPECT_LT(std::abs(logged_at(1, offer) - logged_at(3, offer)), 2.0) << all();
    } else {
        ASSERT_TRUE(wait(other, "mail_avail_ceded dest=N0AAA", 60000)) << all();
        const std::string out = output(other);
        EXPECT_TRUE(out.find("why=rival") != std::string::npos ||
                    out.find("why=asked_elsewhere") != std::string::npos)
            << out;
    }
    EXPECT_EQ(output(other).find("mail_deliver_begin dest=N0AAA"), std::string::npos) << all();
    EXPECT_EQ(fake.delivered(), (std::vector<std::string>{"N0AAA 51"}));
}

}  // namespace
