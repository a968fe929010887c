// Real zevrad on the hub's frames air with the sample clock and our own mail server: gateway N0GGG
// fetches its own mail over the internet and announces it to its clients like mail heard on the
// air, then brings N0AAA (no internet) its two waiting mails. zevra-vezove, reading both run logs,
// counts every mail that arrived, whatever its path, and every mail a station sent on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace zevrad_inet_mail_air_test {

struct InetMailAir {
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
        o.keep_logs = true;
        if (!run.start(o)) return false;
        return g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]);
    }
    bool wait(int n, const std::string &text, int ms) {
        return run.nodes[size_t(n - 1)]->wait_for_output(text, test_wait_ms(ms));
    }
    size_t count_of(int n, const std::string &text) const {
        const std::string out = run.nodes[size_t(n - 1)]->output();
        size_t k = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) k++;
        return k;
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++)
            s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

// zevra-vezove's JSON summary of node n's run log ("" when it did not run).
std::string summary_of(const AirHubRun &run, int n) {
    static const std::string dir = test_temp_dir_until_exit("zevra-vezove-out");
    TestChild child;
    TestChildOptions options;
    options.split_stderr = true;
    if (!child.start(ZEVRA_BIN_DIR "/zevra-vezove", {"--json", run.log_path(n)}, dir, options)) return "";
    return child.wait_exit(60000) == 0 ? child.output() : "";
}

TEST(ZevradInetMailAir, InternetMailIsAnnouncedAndEveryArrivalIsCounted) {
    InetMailAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    const std::string own = station_letters(60, 41), first = station_letters(70, 11),
                      second = station_letters(80, 12);
    ASSERT_TRUE(t.fake.mail_state(
        R"({"mail": [{"id": 71, "sender": "DL1XYZ", "subject": "for the gateway", "box": "N0GGG", "blob_b64": ")" +
        mail_to_b64("N0GGG", "for the gateway", own) +
        R"("}, {"id": 21, "sender": "DL1XYZ", "subject": "first", "box": "N0AAA", "blob_b64": ")" +
        mail_for_a_b64("first", first) +
        R"("}, {"id": 22, "sender": "DL1XYZ", "subject": "second", "box": "N0AAA", "blob_b64": ")" +
        mail_for_a_b64("second", second) + R"("}]})"));
    for (const char *stream : {"mail", "mailserver", "notifications"}) t.g.subscribe(stream);

    // G registers; its check fetches its own mail and tells its clients as mail heard is told.
    ASSERT_NE(t.g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + t.fake.url() + "/\",\"enabled\":true")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(t.g.cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mailserver_registered", 60000)) << t.all();
    ASSERT_TRUE(t.wait(1, "registered=true callsign=", 60000)) << t.all();
    ASSERT_NE(t.g.cmd("\"command\":\"mailserver_check\"").find("check_started"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mail_inet_fetched", 60000)) << t.all();
    EXPECT_TRUE(
        t.g.wait_event({"\"type\":\"mail_received\"", "\"from\":\"DL1XYZ\"", "\"addressee\":\"N0GGG\"",
                        "\"subject\":\"for the gateway\"", "\"body_b64\":\"" + b64_of(own) + "\""},
                       test_wait_ms(20000)))
        << t.g.all_seen() << t.all();
    EXPECT_TRUE(t.g.wait_event({"New mail from DL1XYZ: for the gateway"}, test_wait_ms(20000)))
        << t.g.all_seen();
    EXPECT_TRUE(t.wait(1, "mail_arrived via=inet", 10000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[0]->output(),
                                  {"mail_arrived via=inet", "from=DL1XYZ", "to=N0GGG", "subject=true"}),
              std::string::npos)
        << t.all();
    // A check that finds nothing new announces nothing again.
    ASSERT_NE(t.g.cmd("\"command\":\"mailserver_check\"").find("check_started"), std::string::npos);
    ASSERT_TRUE(t.g.wait_event({"mailserver_checked", "\"ok\":true", "\"fetched\":0"}, test_wait_ms(60000)))
        << t.g.all_seen();
    EXPECT_EQ(t.count_of(1, "mail_arrived via=inet"), 1u) << t.all();

    // A, without internet, asks G and gets its two mails over the air.
    t.a.subscribe("mail");
    const size_t before = t.count_of(2, "rx_station_recorded cs=N0GGG");
    ASSERT_NE(t.g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return t.count_of(2, "rx_station_recorded cs=N0GGG") > before;
        },
        test_wait_ms(90000)))
        << t.all();
    ASSERT_NE(t.a.cmd("\"command\":\"mail_check_ota\"").find("qry_keyed"), std::string::npos);
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(first) + "\""}, test_wait_ms(180000)))
        << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(second) + "\""}, test_wait_ms(180000)))
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_deliver_done dest=N0AAA", 120000)) << t.all();
    t.run.stop_all();

    // G received one mail (by internet) and sent two on its own; A received two (over the air).
    const std::string g_sum = summary_of(t.run, 1), a_sum = summary_of(t.run, 2);
    EXPECT_NE(g_sum.find("\"protocol\":{\"submitted\":2,"), std::string::npos) << g_sum;
    EXPECT_NE(g_sum.find(",\"received\":1,"), std::string::npos) << g_sum;
    EXPECT_NE(a_sum.find("\"protocol\":{\"submitted\":0,"), std::string::npos) << a_sum;
    EXPECT_NE(a_sum.find(",\"received\":2,"), std::string::npos) << a_sum;
}

}  // namespace zevrad_inet_mail_air_test
