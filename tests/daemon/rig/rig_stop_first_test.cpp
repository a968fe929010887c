// The rig thread in real time over the scripted radio answering 150 ms late: a stop of the
// radio's own tune is served ahead of every request queued before it and is never refused, a full
// queue included; a press it stops before its turn is never made; and a press that waited its turn
// behind other requests for more than a second is not made seconds after it was promised.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"

namespace {

class RigStopFirst : public ::testing::Test {
protected:
    TestTempDir rigs{"zevra-stop-rigs"};
    ScriptedRadio radio;
    rig_thread *t = nullptr;

    void SetUp() override {
        log_events_start();
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini",
                                    test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR))));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, {"--delay", "150"})) << radio.output();
        t = scripted_rig_thread(radio.port);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(radio.wait_command("IF;", 2, 20000)) << radio.joined();
    }
    void TearDown() override {
        rig_thread_destroy(t);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    // Meter reads queued behind each other: three exchanges of 150 ms each.
    size_t queue_meter_reads(int n) {
        size_t queued = 0;
        for (int i = 0; i < n; i++) queued += rig_thread_post_meter_read(t) != 0;
        return queued;
    }
    bool ended(const char *how, int ms = 20000) {
        for (int i = 0; i < ms; i += 5) {
            for (const std::string &e : log_events_named("rig_control_tx_end"))
                if (log_event_text(e, "how") == how) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The meter reads the radio got before its nth command `text`.
    size_t meter_reads_before(const std::string &text, size_t nth) {
        size_t n = 0, seen = 0;
        for (const ScriptedRadioCommand &c : radio.commands()) {
            if (c.text == text && ++seen == nth) return n;
            n += c.text == "RM1;";
        }
        return n;
    }
    rig_snapshot snap() {
        rig_snapshot s{};
        rig_thread_snapshot(t, &s);
        return s;
    }
};

}  // namespace

// The tuner on the air, then ten meter reads (4.5 s of exchanges) and the stop: the stop reaches
// the radio after at most the read in hand; with the queue full (a post refused) it is taken too.
TEST_F(RigStopFirst, AStopGoesAheadOfEveryQueuedRequestAndIsNeverRefused) {
    for (const int reads : {10, 40}) {
        SCOPED_TRACE(std::to_string(reads) + " meter reads queued");
        log_events_start();
        const size_t stops = radio.count("AC110;");
        const uint64_t seq = rig_thread_post_control_tx(t, "tune", 1);
        ASSERT_NE(seq, 0u);
        for (int i = 0; i < 20000 && log_events_named("rig_control_tx_on_air").empty(); i += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(log_events_named("rig_control_tx_on_air").empty()) << radio.joined();
        const size_t before = radio.count("RM1;");
        const size_t queued = queue_meter_reads(reads);
        EXPECT_EQ(queued<size_t(reads), reads> 32) << queued;
        ASSERT_EQ(rig_thread_post_control_abort(t, seq), 0);
        ASSERT_TRUE(radio.wait_command("AC110;", stops + 1, 20000)) << radio.joined();
        ASSERT_TRUE(ended("abort")) << radio.joined();
        EXPECT_LE(meter_reads_before("AC110;", stops + 1) - before, 1u) << radio.joined();
        // The reads queued before the stop are still made after it.
        ASSERT_TRUE(radio.wait_command("RM1;", before + queued, 60000)) << radio.joined();
    }
}

// A press queued behind four meter reads (1.8 s of exchanges): stopped while it waits, it is never
// made; left to wait, its turn comes too late and it is not made either, the rig's note says why.
TEST_F(RigStopFirst, APressStoppedOrLateInTheQueueIsNeverMade) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "its turn comes late");
        const size_t presses = radio.count("AC111;"), results = size_t(snap().result_count);
        ASSERT_EQ(queue_meter_reads(4), 4u);
        const uint64_t seq = rig_thread_post_control_tx(t, "tune", 1);
        ASSERT_NE(seq, 0u);
        if (stopped) {
            ASSERT_EQ(rig_thread_post_control_abort(t, seq), 0);
        }
        for (int i = 0; i < 20000 && snap().control_tx_seq != seq; i += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const rig_snapshot s = snap();
        EXPECT_EQ(s.control_tx_seq, seq);
        EXPECT_FALSE(s.control_tx_active);
        EXPECT_GT(size_t(s.result_count), results);
        EXPECT_NE(
            std::string(s.result_text)
                .find(stopped ? "stopped before the radio was told to start" : "busy with other changes"),
            std::string::npos)
            << s.result_text;
        EXPECT_EQ(radio.count("AC111;"), presses) << radio.joined();
    }
}
