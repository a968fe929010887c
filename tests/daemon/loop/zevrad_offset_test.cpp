// Three real zevrad processes on the hub's audio air (sample clock, beacons only), A's radio 6 Hz
// off frequency: the two stations A hears agree that it is off, so A raises the off-frequency
// alert for its operator (the notification and the freq_offset event); B and C, which hear one
// station off and one on, stay "ok". With A's radio put back on frequency, the next beacons clear
// the alert. Prints the simulated time from the first beacon to the alert.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

constexpr double kBlockSeconds = 512.0 / 12000.0;
const char *const kCalls[] = {"N0AAA", "N0BBB", "N0CCC"};

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// The first timeline tick of this event on node n (0 when none).
uint64_t first_tick(const AirHubRun &run, const std::string &event, uint32_t node) {
    for (const AirTimelineEntry &e : run.timeline())
        if (e.node == node && e.event == event) return e.tick;
    return 0;
}

class ZevradOffset : public ::testing::Test {
protected:
    void SetUp() override {
        AirHubOptions o;
        o.nodes = 3;
        o.air = "audio";
        o.callsigns = {kCalls[0], kCalls[1], kCalls[2]};
        o.offsets = {"1:6"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        // Held until every operator listens: the stations' own first beacons can raise the alert
        // before the test asks for one, and an alert told before the subscription is not seen.
        o.held = true;
        ASSERT_TRUE(run.start(o)) << run.hub.output();
        for (int i = 0; i < 3; i++) ASSERT_TRUE(ops[i].sign_in(run.ports[size_t(i)])) << ops[i].sign_in_reply;
        for (StationOperator &op : ops) op.subscribe("freq_offset");
        ops[0].subscribe("notifications");
        ASSERT_TRUE(run.go()) << run.hub.output();
    }
    // Station `from` (0-based) sends a beacon now, one station at a time so that no two collide;
    // true once each station in `by` has recorded it. Asked again when a beacon went unheard (it
    // met a station's own scheduled beacon).
    bool beacon_heard(size_t from, const std::vector<size_t> &by) {
        const std::string cs = std::string("rx_station_recorded cs=") + kCalls[from];
        std::vector<size_t> had;
        for (size_t i : by) had.push_back(occurrences(run.nodes[i]->output(), cs));
        for (int attempt = 0; attempt < 3; attempt++) {
            ops[from].cmd("\"command\":\"beacon_now\"");
            const bool heard = run.wait_timeline(
                [&](const std::vector<AirTimelineEntry> &) {
                    for (size_t k = 0; k < by.size(); k++)
                        if (occurrences(run.nodes[by[k]]->output(), cs) <= had[k]) return false;
                    return true;
                },
                test_wait_ms(60000));
            if (heard) return true;
        }
        return false;
    }
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator ops[3];
};

}  // namespace

TEST_F(ZevradOffset, StationOffFrequencyIsToldAndClearedWhenBackOn) {
    // Each station beacons once: A hears B and C 6 Hz low, B and C hear A 6 Hz high and each other on it.
    ASSERT_TRUE(beacon_heard(0, {1, 2})) << station_pair_output(run);
    ASSERT_TRUE(beacon_heard(1, {0, 2})) << station_pair_output(run);
    ASSERT_TRUE(beacon_heard(2, {0, 1})) << station_pair_output(run);
    ASSERT_TRUE(ops[0].wait_event_active({"\"code\":\"radio_off_frequency\"", "Your radio seems about 6 Hz"},
                                         test_wait_ms(120000)))
        << ops[0].all_seen() << station_pair_output(run);
    ASSERT_TRUE(ops[0].wait_event({"\"stream\":\"freq_offset\"", "\"offc_state\":\"alert\"",
                                   "\"offc_agree\":2", "\"offc_heard\":2", "\"offc_can_retune\":false"},
                                  test_wait_ms(30000)))
        << ops[0].all_seen();
    const std::string a_out = run.nodes[0]->output();
    EXPECT_EQ(occurrences(a_out, "offset_alert_raised"), 1u) << a_out;
    EXPECT_NE(a_out.find("offset_alert_raised offset_hz=-6"), std::string::npos) << a_out;
    // The figure: simulated time from the first beacon asked for (A's) to the alert.
    const uint64_t raised = first_tick(run, "offset_alert_raised", 1),
                   asked = first_tick(run, "beacon_now_armed", 1);
    const uint64_t blocks = raised > asked ? raised - asked : 0;
    std::printf("simulated time from the first beacon to offset_alert_raised: %.1f s (%llu blocks)\n",
                double(blocks) * kBlockSeconds, static_cast<unsigned long long>(blocks));
    RecordProperty("alert_raised_simulated_ms",
                   std::to_string(uint64_t(double(raised) * kBlockSeconds * 1000.0)));

    // B and C heard A 6 Hz high and each other on frequency: no agreement, no alert.
    for (int i : {1, 2}) {
        EXPECT_EQ(run.nodes[size_t(i)]->output().find("offset_alert_raised"), std::string::npos)
            << run.nodes[size_t(i)]->output();
        EXPECT_TRUE(
            ops[i].wait_event({"\"stream\":\"freq_offset\"", "\"offc_state\":\"ok\""}, test_wait_ms(30000)));
        EXPECT_EQ(ops[i].count({"\"stream\":\"freq_offset\"", "\"offc_state\":\"alert\""}), 0u)
            << ops[i].all_seen();
    }

    // A's radio back on frequency: the next beacons it hears agree with it, and the alert clears.
    ASSERT_TRUE(run.set_offset("1:0"));
    for (int round = 0; round < 4 && run.nodes[0]->output().find("offset_alert_cleared") == std::string::npos;
         round++) {
        ASSERT_TRUE(beacon_heard(1, {0})) << station_pair_output(run);
        ASSERT_TRUE(beacon_heard(2, {0})) << station_pair_output(run);
    }
    ASSERT_TRUE(
        ops[0].wait_event_active({"\"code\":\"radio_on_frequency\"",
                           "Off-frequency alert cleared: the other stations no longer agree that your radio "
                           "is off."},
                          test_wait_ms(60000)))
        << ops[0].all_seen() << station_pair_output(run);
    EXPECT_TRUE(
        ops[0].wait_event({"\"stream\":\"freq_offset\"", "\"offc_state\":\"ok\""}, test_wait_ms(30000)));
}
