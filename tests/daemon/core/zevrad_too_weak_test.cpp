// Two real zevrad processes whose link is too weak for bulk (on the frames air, hub program,
// sample clock on, and on the audio air with seeded noise): A's long message to B is refused, and
// A's client is told at once why and what would help, besides the failed row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace zevrad_too_weak_test {

TEST(ZevradTooWeak, ALongMessageOnAWeakLinkIsRefusedWithANotificationSayingWhatWouldHelp) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:-8", "2:1:-8"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    a.subscribe("tx_status");
    const std::string text = station_letters(1200, 23);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"failed\""}, test_wait_ms(120000)))
        << a.all_seen() << station_pair_output(run);
    // The notification came with the failed row, naming the reason and the ways on.
    ASSERT_TRUE(a.wait_event({"tx_link_too_weak", "N0BBB", "too weak", "shorten it", "request_relay"},
                             test_wait_ms(5000)))
        << a.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"4"});
}

// A hears B at +4 dB and asks; B hears A at -3 dB, below the bulk threshold, and answers too weak
// for bulk. A hears B well, so the answer might rest on one reading taken in a fade: A asks again
// twice, after a short wait each, and only once B's answers stand is its operator told. Its notice
// gives the signal measured here, not the figure of the class B's answer named (0 dB).
TEST(ZevradTooWeak, TheRefusalGivesTheSignalMeasuredNotTheClassFigure) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:-3", "2:1:4"};
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    a.subscribe("tx_status");
    a.subscribe("log");
    ASSERT_TRUE(a.wait_event({"rx_heard", "cs=N0BBB"}, test_wait_ms(180000))) << station_pair_output(run);
    const std::string text = station_letters(1200, 29);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(a.wait_event({"rx_cts", "from=N0BBB", "verdict=too_weak"}, test_wait_ms(120000)))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_link_too_weak", "N0BBB", "too weak"}, test_wait_ms(120000)))
        << a.all_seen() << station_pair_output(run);
    EXPECT_EQ(a.count({"tx_link_too_weak", "N0BBB heard at 4 dB"}), 1u) << a.all_seen();
    EXPECT_EQ(a.count({"rx_cts", "from=N0BBB", "verdict=too_weak"}), 3u) << a.all_seen();
    EXPECT_EQ(a.count({"tx_ask_parked", "why=too_weak_answer"}), 2u) << a.all_seen();
    // The operator was told after the last answer, not before.
    const size_t told = a.position({"tx_link_too_weak", "N0BBB heard at 4 dB"});
    EXPECT_EQ(a.count({"rx_cts", "from=N0BBB", "verdict=too_weak"}, told), 0u) << a.all_seen();
}

// A fresh steady link on the audio air at -0.5 dB, where 1,200 characters arrive about one time in
// ten, cannot carry them: the message is still refused, with the figure measured here, and no bulk
// frame airs; B's refusal rests on two readings of A at least, never on the first alone. The air is
// held while the message is given, so it goes at one air time and meets the same noise each run.
TEST(ZevradTooWeak, AFreshSteadyLinkUnderTheCurveIsRefusedOnTwoReadingsWithTheFigure) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(-0.5);
    o.noise_seed = "16105";
    o.seed = 16105;
    o.held = true;
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    ASSERT_TRUE(run.hub.wait_for_output("air-hub: held at tick 0", test_wait_ms(30000))) << run.hub.output();
    a.subscribe("notifications");
    a.subscribe("tx_status");
    const std::string text = station_letters(1200, 16106);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(run.go()) << run.hub.output();
    ASSERT_TRUE(a.wait_event({"tx_link_too_weak", "N0BBB", "heard at"}, test_wait_ms(600000)))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"failed\""}, test_wait_ms(60000)))
        << a.all_seen();
    const std::string out_a = run.nodes[0]->output(), out_b = run.nodes[1]->output();
    EXPECT_EQ(station_output_line(out_a, {"tx_keying", "frame=OPENER+BULK"}), std::string::npos) << out_a;
    size_t refusals = 0;
    for (size_t at = station_output_line(out_b, {"rts_answer_decision", "answer=too_weak"}); at != std::string::npos;
         at = station_output_line(out_b, {"rts_answer_decision", "answer=too_weak"}, at + 1)) {
        const std::string line = out_b.substr(at, out_b.find('\n', at) - at);
        const size_t kept = line.find(" kept=");
        ASSERT_NE(kept, std::string::npos) << line;
        EXPECT_GE(std::atoi(line.c_str() + kept + 6), 2) << line;
        refusals++;
    }
    EXPECT_GE(refusals, 1u) << out_b;
}

}  // namespace zevrad_too_weak_test
