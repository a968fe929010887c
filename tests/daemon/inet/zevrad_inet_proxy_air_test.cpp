// Real zevrad on the hub's frames air with the sample clock: N0AAA has no internet and asks the
// stations around it for weather; N0GGG and N0BBB fetch it from our own web source on 127.0.0.1
// and answer in drawn slots, the later one ceding to the earlier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

constexpr const char *kWeather =
    R"({"/wttr": {"body": "{\"nearest_area\":[{\"latitude\":\"52.5\",\"longitude\":\"13.4\",)"
    R"(\"areaName\":[{\"value\":\"Berlin\"}]}],\"current_condition\":[{\"temp_C\":\"7\",\"humidity\":\"80\",)"
    R"(\"windspeedKmph\":\"20\",\"winddirDegree\":\"90\",\"pressure\":\"1013\",)"
    R"(\"weatherDesc\":[{\"value\":\"Cloudy\"}],\"observation_time\":\"10:00 AM\"}]}"}})";

struct ProxyAir {
    InetFake web;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator g, a, b;  // nodes 1, 2, 3

    bool start() {
        if (!web.start(ZEVRA_SOURCE_DIR) || !web.script(kWeather)) return false;
        AirHubOptions o;
        o.nodes = 3;
        o.air = "frames";
        o.callsigns = {"N0GGG", "N0AAA", "N0BBB"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        if (!run.start(o)) return false;
        if (!g.sign_in(run.ports[0]) || !a.sign_in(run.ports[1]) || !b.sign_in(run.ports[2])) return false;
        // The two stations with internet fetch the weather from our web source.
        for (StationOperator *s : {&g, &b})
            if (s->cmd("\"command\":\"set_inet_source\",\"source_id\":\"wttr_now\",\"url_template\":\"" +
                       web.url("/wttr?q={lat},{lon}") + "\"")
                    .find("source_updated") == std::string::npos)
                return false;
        return true;
    }
    bool wait(int n, const std::string &text, int ms) {
        return run.nodes[size_t(n - 1)]->wait_for_output(text, test_wait_ms(ms));
    }
    size_t count_of(int node, const std::string &text) const {
        const std::string out = run.nodes[size_t(node - 1)]->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
        return n;
    }
    std::string a_query(const char *column) const {
        const std::string sql = std::string("SELECT ") + column + " FROM inet_query ORDER BY id DESC LIMIT 1";
        for (const std::string &v : station_db_query(station_db_path(run, 2), sql.c_str())) return v;
        return "";
    }
    // The number after "key=" in the first line of node's output holding event; -1 when none.
    long logged_number(int node, const std::string &event, const std::string &key) const {
        const std::string out = run.nodes[size_t(node - 1)]->output();
        const size_t at = out.find(event + " ");
        if (at == std::string::npos) return -1;
        const size_t line_end = out.find('\n', at);
        const size_t k = out.find(" " + key + "=", at);
        if (k == std::string::npos || k > line_end) return -1;
        return std::strtol(out.c_str() + k + key.size() + 2, nullptr, 10);
    }
    // The log time (s) of the first line of node's output holding text; -1 when none.
    double logged_at(int node, const std::string &text) const {
        const std::string out = run.nodes[size_t(node - 1)]->output();
        const size_t at = out.find(text);
        if (at == std::string::npos) return -1;
        const size_t line = out.rfind('\n', at);
        const size_t open = out.find('[', line == std::string::npos ? 0 : line);
        return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++)
            s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

TEST(ZevradInetProxyAir, WeatherAskedOverTheAirIsAnsweredByOneStationWithInternet) {
    ProxyAir t;
    ASSERT_TRUE(t.start()) << t.web.child.errors() << t.all();
    // The request goes once the stations have heard each other and sent the beacons they owe
    // before a quiet of minutes, not into one of them (a station keying its own beacon does not
    // hear the request).
    for (int n : {1, 3}) ASSERT_TRUE(t.wait(n, "rx_station_recorded cs=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) {
            return station_beacons_settled(t.run.nodes[0]->output(), {"N0AAA", "N0BBB"}) &&
                   station_beacons_settled(t.run.nodes[2]->output(), {"N0AAA", "N0GGG"});
        },
        test_wait_ms(120000)))
        << t.all();
    const std::string added = t.a.cmd(
        "\"command\":\"add_inet_query\",\"source_id\":\"wttr_now\",\"params_json\":{\"lat\":\"52.5000\","
        "\"lon\":\"13.4000\"},\"mode\":\"tracked\",\"freshness_max_s\":3600,\"transport\":\"ota\"");
    ASSERT_NE(added.find("query_added"), std::string::npos) << added;
    ASSERT_TRUE(t.wait(2, "tx_inet_req kind=1", 60000)) << t.all();
    const long session = t.logged_number(2, "tx_inet_req", "session");
    ASSERT_GT(session, 0);
    ASSERT_LT(session, 255);
    const std::string slotted = "inet_resp_slotted requester=N0AAA session=" + std::to_string(session);
    ASSERT_TRUE(t.wait(1, slotted, 60000)) << t.all();
    ASSERT_TRUE(t.wait(3, slotted, 60000)) << t.all();
    EXPECT_GE(t.web.requests().size(), 2u);

    // A takes the first answer into its cell, marked as a peer's.
    ASSERT_TRUE(t.run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &) { return t.a_query("last_source") == "peer"; },
        test_wait_ms(120000)))
        << t.all();
    EXPECT_EQ(t.a_query("last_status"), "200");
    EXPECT_EQ(t.a_query("enabled"), "1");
    const std::vector<std::string> cell =
        station_db_query(station_db_path(t.run, 2), "SELECT payload_json FROM source_data WHERE source_id='wttr_now'");
    ASSERT_EQ(cell.size(), 1u);
    for (const char *part :
         {"\"temp_c\":7.0,", "\"pres_hpa\":1013.0,", "\"wind_kt\":11,", "\"wind_dir_deg\":90,",
          "\"grid\":\"JO62qm\"", "\"n_forecast\":0,", "\"lat\":52.5000,", "\"lon\":13.4000}"})
        EXPECT_NE(cell[0].find(part), std::string::npos) << part << " in " << cell[0];

    // One station answered; the other dropped its own answer on hearing it, unless their slots
    // fell so close that both sent before either answer was on the air. A takes one answer only.
    const std::string sent = "tx_inet_resp requester=N0AAA session=" + std::to_string(session);
    const std::string ceded = "inet_resp_ceded requester=N0AAA session=" + std::to_string(session);
    const int first = t.count_of(1, sent) ? 1 : 3, other = first == 1 ? 3 : 1;
    EXPECT_EQ(t.count_of(first, sent), 1u) << t.all();
    if (t.count_of(other, sent) == 0) {
        EXPECT_TRUE(t.wait(other, ceded, 60000)) << t.all();
    } else {
        EXPECT_LT(std::abs(t.logged_at(1, sent) - t.logged_at(3, sent)), 4.0) << t.all();
        EXPECT_TRUE(t.wait(2, "inet_resp_unasked", 60000)) << t.all();
    }
    EXPECT_EQ(t.count_of(2, "inet_proxy: peer reply consumed"), 1u) << t.all();
}

TEST(ZevradInetProxyAir, AnUnansweredRequestIsAskedTwiceThenGivenUp) {
    ProxyAir t;
    ASSERT_TRUE(t.start()) << t.web.child.errors() << t.all();
    // Neither station has a weather source left.
    for (StationOperator *s : {&t.g, &t.b})
        for (const char *source : {"wttr_now", "nws_obs"})
            ASSERT_NE(s->cmd(std::string("\"command\":\"set_inet_source\",\"source_id\":\"") + source +
                             "\",\"enabled\":0")
                          .find("source_updated"),
                      std::string::npos);
    // Ask once the stations have heard each other's first beacons.
    for (int n : {1, 3}) ASSERT_TRUE(t.wait(n, "rx_station_recorded cs=N0AAA", 120000)) << t.all();
    const std::string sent = t.a.cmd("\"command\":\"send_inet_ota_request\",\"lat\":\"52.512345\",\"lon\":\"13.4\"");
    ASSERT_NE(sent.find("\"type\":\"ota_request_sent\""), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(2, "inet_query_unanswered", 120000)) << t.all();
    EXPECT_EQ(t.count_of(2, "tx_inet_req kind=1"), 2u) << t.all();
    EXPECT_EQ(t.count_of(2, "inet_query_reask"), 1u) << t.all();
    EXPECT_EQ(t.count_of(2, "inet_query_reask id=" + t.a_query("id") + " ask=2"), 1u) << t.all();
    EXPECT_EQ(t.a_query("last_error"), "no station answered");
    EXPECT_EQ(t.a_query("enabled"), "0");
    EXPECT_EQ(t.a_query("params_json"), "{\"lat\":\"52.5123\",\"lon\":\"13.4000\"}");
    // The stations heard the requests and, without a weather source, made no query. A station
    // keying its own beacon as a request goes out does not hear that one.
    const size_t heard_g = t.count_of(1, "inet_req_no_source requester=N0AAA");
    const size_t heard_b = t.count_of(3, "inet_req_no_source requester=N0AAA");
    EXPECT_LE(heard_g, 2u) << t.all();
    EXPECT_LE(heard_b, 2u) << t.all();
    EXPECT_GE(heard_g + heard_b, 2u) << t.all();
    for (int node : {1, 3})
        EXPECT_EQ(
            station_db_query(station_db_path(t.run, node), "SELECT id FROM inet_query WHERE mode='peer_served'").size(),
            0u);
    EXPECT_TRUE(t.web.requests().empty());
}

}  // namespace
