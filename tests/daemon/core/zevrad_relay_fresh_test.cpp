// Three fresh zevrad processes on the frames air (hub program, sample clock on): A cannot hear D
// (the hub turns that link off both ways) and V, in the middle, hears both. Nobody has spoken
// yet when A sends to D: V must make itself known soon and carry the message, a chat line within
// 90 s of air and 1,200 characters within 150 s of the send.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace zevrad_relay_fresh_test {

class ZevradRelayFresh : public ::testing::Test {
protected:
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, v, d;
    uint64_t seed = 1;

    void start() {
        AirHubOptions o;
        o.air = "frames";
        o.nodes = 3;
        o.callsigns = {"N0AAA", "N0VVV", "N0DDD"};
        o.links = {"1:3:off", "3:1:off"};
        // The same slot draws every run, and the send given while the air is held, so it lands at
        // the same air time each run.
        o.seed = seed;
        o.held = true;
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        ASSERT_TRUE(run.start(o)) << run.hub.output();
        ASSERT_TRUE(a.sign_in(run.ports[0]) && v.sign_in(run.ports[1]) && d.sign_in(run.ports[2]))
            << station_pair_output(run);
        a.subscribe("tx_status");
        a.subscribe("log");
        d.subscribe("messages");
    }
    std::string timeline_text() {
        std::string s;
        for (const AirTimelineEntry &e : run.timeline()) s += std::to_string(e.node) + " " + e.text + "\n";
        return s;
    }
    // The first timeline entry of a node's event holding every part; null when there is none.
    static const AirTimelineEntry *first(const std::vector<AirTimelineEntry> &all, uint32_t node,
                                         const std::string &event, const std::vector<std::string> &parts) {
        for (const AirTimelineEntry &e : all) {
            if (e.node != node || e.event != event) continue;
            bool every = true;
            for (const std::string &p : parts) every = every && e.text.find(p) != std::string::npos;
            if (every) return &e;
        }
        return nullptr;
    }

    // A sends text to D as soon as the three stations are up; the seconds of air from the send
    // to D's delivery and to A's row sent, checked against limit_s.
    void relayed_within(const std::string &text, double limit_s) {
        start();
        if (HasFatalFailure()) return;
        const std::string sent = a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"" + text + "\"");
        ASSERT_NE(sent.find("queued for transmission"), std::string::npos) << sent;
        ASSERT_TRUE(run.go()) << run.hub.output();
        const std::string len = "len=" + std::to_string(text.size());
        const AirTimelineEntry *queued = nullptr, *delivered = nullptr, *acked = nullptr;
        const bool done = run.wait_timeline_air(
            [&](const std::vector<AirTimelineEntry> &all) {
                queued = first(all, 1, "tx_send_queued", {});
                delivered = first(all, 3, "rx_message_delivered", {"to=N0DDD", len});
                acked = first(all, 1, "relay_result_resolved", {"delivered=true", "dest=N0DDD"});
                return queued && delivered && acked;
            },
            uint64_t(limit_s * 1000) + 600000, test_wait_ms(60000));
        ASSERT_TRUE(done) << timeline_text();
        const std::vector<AirTimelineEntry> all = run.timeline();
        queued = first(all, 1, "tx_send_queued", {});
        delivered = first(all, 3, "rx_message_delivered", {"to=N0DDD", len});
        acked = first(all, 1, "relay_result_resolved", {"delivered=true", "dest=N0DDD"});
        ASSERT_TRUE(queued && delivered && acked);
        const double to_d = double(delivered->tick - queued->tick) * kAirTickMs / 1000.0;
        const double to_a = double(acked->tick - queued->tick) * kAirTickMs / 1000.0;
        EXPECT_LE(to_d, limit_s) << timeline_text();
        EXPECT_LE(to_a, limit_s) << "delivered at " << to_d << " s\n" << timeline_text();
        // D keeps the text byte for byte.
        const std::vector<std::string> kept = station_db_query(
            station_db_path(run, 3), ("SELECT count(*) FROM messages WHERE receiver = 'N0DDD' AND CAST(body AS TEXT) = '" +
                                      text + "'").c_str());
        EXPECT_EQ(kept, std::vector<std::string>{"1"});
        std::printf("relayed %zu characters: delivered after %.1f s, settled after %.1f s of air\n", text.size(),
                    to_d, to_a);
    }
};

TEST_F(ZevradRelayFresh, ChatLineIsRelayedWithinNinetySeconds) {
    relayed_within("the net meets at nine tonight on the usual frequency, bring news", 90.0);
}

TEST_F(ZevradRelayFresh, LongMessageIsRelayedWithinOneHundredFiftySeconds) {
    std::string text;
    const char *words[] = {"river", "bridge", "north", "supply", "water", "road", "closed", "team",
                           "radio", "report", "evening", "shelter", "medical", "food", "station"};
    for (uint32_t i = 0, x = 12345; text.size() < 1200; i++) {
        x = x * 1103515245u + 12345u;
        text += words[(x >> 16) % 15];
        text += (i % 11 == 10) ? ". " : " ";
    }
    text.resize(1200);
    relayed_within(text, 150.0);
}

}  // namespace zevrad_relay_fresh_test
