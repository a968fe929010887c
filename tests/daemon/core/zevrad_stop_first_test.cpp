// Stop goes first: while three signed-in clients flood the real zevrad's control port, a fourth
// client's tune_stop or stop_rig_control reaches the scripted radio within half a second of its
// first ask; while the rig thread's queue is kept full of the operator's radio writes, a press of
// the radio's tuner is refused saying why instead of keying seconds later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/cat_station.h"
#include "tests/daemon/core/control_flood.h"

namespace {

bool ready_to_key(CatStation &st) {
    return st.start({}, "", {}, {"--transmit-at-start"}) &&
           st.z.wait_for_output("tune_block why=none", 30000) &&
           st.z.wait_for_output("rig_settings_withheld", 30000);
}

// What is on the air, how it is stopped, and what the radio is sent when it is.
struct StopCase {
    const char *name;
    const char *start;       // the command that starts it
    const char *started;     // a part of its answer
    const char *on_air;      // the station's log line once it is on the air
    const char *tone_on;     // the radio's command that shows its tone is on (a tune identifies first,
                             // and a stop then lets that frame finish), empty when none
    const char *stop;        // the command that stops it
    const char *stopped;     // a part of that answer
    const char *radio_stop;  // the radio's command that ends it
};

const StopCase kStopCases[] = {
    {.name = "Tune",
     .start = "\"command\":\"tune\",\"seconds\":30",
     .started = "\"tune_secs\":30",
     .on_air = "tune_on_air",
     .tone_on = "RM1;",
     .stop = "\"command\":\"tune_stop\"",
     .stopped = "Tune stop taken",
     .radio_stop = "RX;"},
    {.name = "RadioTuner",
     .start = "\"command\":\"press_rig_control\",\"id\":\"tune\"",
     .started = "Taken:",
     .on_air = "rig_control_tx_on_air",
     .tone_on = "",
     .stop = "\"command\":\"stop_rig_control\"",
     .stopped = "Stop taken.",
     .radio_stop = "AC110;"},
};

void PrintTo(const StopCase &k, std::ostream *os) { *os << k.name; }

class ZevradStopFirstFlood : public ::testing::TestWithParam<StopCase> {};

}  // namespace

// A tune or the radio's own tuner on the air, then a flood of status asks from three clients: the
// fourth client's stop is answered at its first ask and the radio is told to stop within 0.5 s.
TEST_P(ZevradStopFirstFlood, AStopDuringAControlFloodReachesTheRadioWithinHalfASecond) {
    const StopCase &k = GetParam();
    CatStation st;
    ASSERT_TRUE(ready_to_key(st)) << st.why();
    const std::string taken = st.op.cmd(k.start);
    ASSERT_NE(taken.find(k.started), std::string::npos) << taken;
    ASSERT_TRUE(st.z.wait_for_output(k.on_air, 30000)) << st.why();
    // The tune's meters are read once its tone is on.
    if (k.tone_on[0]) {
        ASSERT_TRUE(st.radio.wait_command(k.tone_on, 1, 30000)) << st.why();
    }
    const size_t stops = st.radio.count(k.radio_stop);
    ControlFlood flood;
    ASSERT_TRUE(flood.start(st.port, "\"command\":\"get_status\"")) << st.why();
    ASSERT_TRUE(flood.under_way(20000));
    const uint64_t asked_us = cat_monotonic_us();
    std::string answer;
    const size_t asks = control_ask_until_answered(st.op, k.stop, &answer);
    EXPECT_EQ(asks, 1u) << answer;
    EXPECT_NE(answer.find(k.stopped), std::string::npos) << answer;
    const bool stopped = st.radio.wait_command(k.radio_stop, stops + 1, 10000);
    const uint64_t sent = flood.sent.load();
    flood.stop();
    ASSERT_TRUE(stopped) << st.why();
    const uint64_t stop_us = cat_nth_command_us(st.radio, k.radio_stop, stops + 1);
    EXPECT_LT(stop_us, asked_us + 500000) << "stopped " << (int64_t(stop_us) - int64_t(asked_us)) / 1000
                                          << " ms after the first ask, " << sent << " commands flooded";
}

INSTANTIATE_TEST_SUITE_P(Stops, ZevradStopFirstFlood, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &p) {
                             return std::string(p.param.name);
                         });

// Three clients keep the rig thread's queue full of power writes to a radio that answers 100 ms
// late: a press of the radio's tuner is refused saying why, never taken to key seconds later;
// once the writes are through, a press is taken and the radio told to start at once.
TEST(ZevradStopFirst, APressBehindQueuedRadioWritesIsRefusedSayingWhy) {
    CatStation st;
    ASSERT_TRUE(st.start({"--delay", "100"}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    {
        ControlFlood flood;
        ASSERT_TRUE(flood.start(st.port, "\"command\":\"set_rig_power\",\"watts\":50")) << st.why();
        ASSERT_TRUE(st.z.wait_for_output("rig_thread_queue_full", 30000)) << st.why();
        const std::string answer = st.op.cmd("\"command\":\"press_rig_control\",\"id\":\"tune\"");
        EXPECT_TRUE(StationOperator::holds(answer, {"\"type\":\"error\"", "\"code\":\"busy\"", "still has",
                                                    "press again when they are done"}))
            << answer;
    }
    // The writes drain; the press refused above never comes.
    const auto drained = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    std::string taken;
    while (std::chrono::steady_clock::now() < drained) {
        taken = st.op.cmd("\"command\":\"press_rig_control\",\"id\":\"tune\"");
        if (taken.find("Taken:") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(st.radio.count("AC111;"), 0u) << st.why();
    ASSERT_NE(taken.find("Taken:"), std::string::npos) << taken;
    const uint64_t taken_us = cat_monotonic_us();
    ASSERT_TRUE(st.radio.wait_command("AC111;", 1, 20000)) << st.why();
    EXPECT_LT(cat_nth_command_us(st.radio, "AC111;", 1), taken_us + 1000000) << st.why();
    EXPECT_EQ(st.op.cmd("\"command\":\"stop_rig_control\""),
              "{\"type\":\"stop_rig_control\",\"message\":\"Stop taken.\"}");
}
