// The real zevrad stopped (SIGSTOP) while a burst is on the air and continued 20 s later, past
// the burst's length: it does not play the rest where it stood, but unkeys the scripted radio at
// once and tells the operator why. A chat line's burst and a distress call's alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/daemon/core/cat_station.h"

namespace {

// What is sent, and how its burst is told from the station's own beacons in the log.
struct StallCase {
    const char *name;
    const char *ask;       // the command's members
    const char *taken;     // a part of its answer
    const char *burst_ch;  // the lane of its burst in "tx_burst_keyed"
    uint64_t min_samples;  // a burst at least this long (a beacon is one frame)
};

const StallCase kStallCases[] = {
    {.name = "ChatLine",
     .ask = "\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"a line that goes out while the station "
            "stalls\"",
     .taken = "queued",
     .burst_ch = "ch=ANNOUNCE",
     .min_samples = 24000},
    {.name = "DistressCall",
     .ask =
         "\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"W1AW\",\"detail\":\"STALL\"",
     .taken = "emergency",
     .burst_ch = "ch=EMERGENCY",
     .min_samples = 24000},
};

void PrintTo(const StallCase &k, std::ostream *os) { *os << k.name; }

// Where in the station's output a burst of the case was keyed (npos when none yet).
size_t burst_keyed_at(const std::string &out, const StallCase &k) {
    for (size_t at = out.find("tx_burst_keyed"); at != std::string::npos;
         at = out.find("tx_burst_keyed", at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        const size_t samples = line.find("samples=");
        if (line.find(k.burst_ch) != std::string::npos && samples != std::string::npos &&
            std::strtoull(line.c_str() + samples + 8, nullptr, 10) >= k.min_samples)
            return at;
    }
    return std::string::npos;
}

class ZevradTxStall : public ::testing::TestWithParam<StallCase> {};

}  // namespace

TEST_P(ZevradTxStall, ABurstStoppedPastItsLengthEndsAtTheContinue) {
    const StallCase &k = GetParam();
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    const std::string answer = st.op.cmd(k.ask);
    ASSERT_NE(answer.find(k.taken), std::string::npos) << answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    while (burst_keyed_at(st.z.output(), k) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t burst = burst_keyed_at(st.z.output(), k);
    ASSERT_NE(burst, std::string::npos) << st.why();
    // Stopped with the burst on the air: keyed, a few polls into it.
    while (station_output_line(st.z.output(), {"rig_thread_key tx=true"}, burst) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(station_output_line(st.z.output(), {"rig_thread_key tx=true", "state=keyed"}, burst),
              std::string::npos)
        << st.why();
    const size_t keyups = st.radio.count("TX;");
    ASSERT_TRUE(st.radio.wait_command("IF;", st.radio.count("IF;") + 3, 10000)) << st.why();
    const size_t unkeys = st.radio.count("RX;");
    ASSERT_LT(unkeys, keyups) << "the burst was over before the stall: " << st.why();
    ASSERT_EQ(kill(st.z.pid, SIGSTOP), 0);
    // The stall is what is tested: the daemon cannot be waited on while it is stopped.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const uint64_t continued_us = cat_monotonic_us();
    ASSERT_EQ(kill(st.z.pid, SIGCONT), 0);
    ASSERT_TRUE(st.radio.wait_command("RX;", unkeys + 1, 10000)) << st.why();
    const auto cmds = st.radio.commands();
    size_t rx = std::string::npos;
    for (size_t i = 0, seen = 0; i < cmds.size(); i++)
        if (cmds[i].text == "RX;" && ++seen == unkeys + 1) rx = i;
    ASSERT_NE(rx, std::string::npos) << st.why();
    EXPECT_LT(cmds[rx].t_us, continued_us + 500000)
        << "unkeyed " << (int64_t(cmds[rx].t_us) - int64_t(continued_us)) / 1000 << " ms after the continue\n"
        << st.why();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"tx_past_limit\"", "the radio had been keyed"}, 10000))
        << st.op.all_seen();
    EXPECT_TRUE(st.z.wait_for_output("audio_tx_wall_limit", 10000)) << st.why();
}

INSTANTIATE_TEST_SUITE_P(Stalls, ZevradTxStall, ::testing::ValuesIn(kStallCases),
                         [](const ::testing::TestParamInfo<StallCase> &p) {
                             return std::string(p.param.name);
                         });

// A key test on the air when the station is stopped, continued past its length: ended at once, and
// the operator is told it was a key test (not a tune).
TEST(ZevradTxStall, AKeyTestStoppedPastItsLengthIsToldAsAKeyTest) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    const std::string taken = st.op.cmd_until("\"command\":\"key_test\"", {"Key test taken"}, 30000);
    ASSERT_NE(taken.find("Key test taken"), std::string::npos) << taken;
    ASSERT_TRUE(st.z.wait_for_output("tune_on_air", 30000)) << st.why();
    ASSERT_EQ(kill(st.z.pid, SIGSTOP), 0);
    // The stall is what is tested: the daemon cannot be waited on while it is stopped.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_EQ(kill(st.z.pid, SIGCONT), 0);
    ASSERT_TRUE(st.op.wait_event(
        {"\"code\":\"tune_past_limit\"", "transmitted for a key test", "past the key test's 1 s"}, 10000))
        << st.op.all_seen() << st.why();
    EXPECT_EQ(st.op.count({"\"code\":\"tune_past_limit\"", "for a tune"}), 0u) << st.op.all_seen();
}
