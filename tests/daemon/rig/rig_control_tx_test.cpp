// A control that transmits (the scripted radio's antenna tuner), watched by the rig thread on a
// stepped clock while the radio is real: a tune that never transmits ends after 3 s, one still on
// after 15 s is stopped (a radio that ignores the stop is tried twice, 3 s apart, then given up
// on), and the station keying the radio ends the watch. A tune that does not stop stays the
// station's stuck transmitter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "daemon/rig/rig_files.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"

namespace {

class RigControlTx : public ::testing::Test {
protected:
    TestTempDir rigs{"zevra-ctl-rigs"};
    ScriptedRadio radio;
    Station s;

    void SetUp() override {
        log_events_start();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    void TearDown() override {
        rig_thread_destroy(s.t);
        s.t = nullptr;
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    void open(const std::vector<std::string> &args) {
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, args)) << radio.output();
        rig_config c;
        c.kind = RIG_KIND_OMNIRIG;
        c.device = radio.port.c_str();
        c.ini = "scripted.ini";
        c.baud = 9600;
        c.cat_pause_ms = 1;  // the thread's clock steps on; each exchange's pause is real time
        rig_control *rig = rig_control_open_ex(&c, nullptr);
        ASSERT_NE(rig, nullptr);
        s.start(rig, 250);  // a poll every 250 ms of the thread's clock
    }
};

TEST_F(RigControlTx, TheWatchEndsByTheRadioTheLimitOrTheStation) {
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        bool station_keys;   // the station keys the radio 1 s into the tune
        const char *how;     // how the watch ended
        int64_t min_ms, max_ms;  // its length on the thread's clock
        size_t stops;        // the tuner's stop commands sent
        const char *text;
    } cases[] = {
        {"matched", {"--tuner-matched"}, false, "no_transmit", 3000, 3600, 0,
         "The radio did not transmit (a tuner that already matches may not)."},
        {"limit", {}, false, "limit", 15000, 15600, 1,
         "Stopped: the radio was still transmitting after the limit, so Zevra unkeyed it."},
        {"stop ignored", {"--ignore-unkey"}, false, "limit_failed", 21000, 22000, 2,
         "The radio still reads transmit after Zevra stopped it twice: stop it at the radio."},
        {"station", {}, true, "station_keyed", 1000, 1600, 0, "Ended: the station keyed the radio."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(c.switches);
        const uint64_t mark = s.clk.waits.load();
        const uint64_t seq = rig_thread_post_control_tx(s.t, "tune", 1);
        ASSERT_NE(seq, 0u);
        ASSERT_TRUE(s.clk.settled(mark));
        if (c.station_keys) {
            ASSERT_TRUE(s.clk.run_for(1000));
            s.key(true);
        }
        for (int i = 0; i < 60 && log_events_named("rig_control_tx_end").empty(); i++) ASSERT_TRUE(s.clk.run_for(500));
        const auto ends = log_events_named("rig_control_tx_end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(log_event_text(ends[0], "how"), c.how);
        const int64_t ms = log_event_int(ends[0], "ms");
        EXPECT_GE(ms, c.min_ms);
        EXPECT_LE(ms, c.max_ms);
        EXPECT_EQ(radio.count("AC110;"), c.stops) << radio.joined();
        const rig_snapshot snap = s.snap();
        EXPECT_FALSE(snap.control_tx_active);
        EXPECT_EQ(snap.control_tx_seq, seq);
        EXPECT_STREQ(snap.result_text, c.text);
        if (c.station_keys) s.key(false);
    }
}

// A tuner that ignores its stop and the unkey: stopped by the operator at once, or given up on
// after the limit's two stops, it ends "limit_failed" with the critical notice, and each poll that
// reads transmit goes on releasing it as the station's own stuck transmitter until it lets go.
TEST_F(RigControlTx, ATuneThatWillNotStopStaysTheStations) {
    struct Case {
        const char *name;
        uint64_t abort_at_ms;  // when the stop is posted
    } cases[] = {{"stopped at once", 1000}, {"given up on after the limit", 20000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open({"--ignore-unkey"});
        {
            std::lock_guard<std::mutex> hold(s.notices.lock);
            s.notices.seen.clear();
        }
        const uint64_t mark = s.clk.waits.load();
        const uint64_t seq = rig_thread_post_control_tx(s.t, "tune", 1);
        ASSERT_NE(seq, 0u);
        ASSERT_TRUE(s.clk.settled(mark));
        ASSERT_TRUE(s.clk.run_for(c.abort_at_ms));
        ASSERT_EQ(rig_thread_post_control_abort(s.t, seq), 0);
        for (int i = 0; i < 20 && log_events_named("rig_control_tx_end").empty(); i++) ASSERT_TRUE(s.clk.run_for(100));
        const auto ends = log_events_named("rig_control_tx_end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(log_event_text(ends[0], "how"), "limit_failed");
        EXPECT_EQ(s.notices.count("ptt_stuck"), 1);
        EXPECT_EQ(s.notices.severity("ptt_stuck"), 3);
        const size_t unkeys = radio.count("RX;");
        ASSERT_TRUE(s.clk.run_for(2000));
        EXPECT_GE(radio.count("RX;"), unkeys + 4) << radio.joined();
        EXPECT_EQ(s.notices.count("rig_transmit_not_ours"), 0);
        EXPECT_EQ(s.notices.count("ptt_stuck"), 1);
        EXPECT_EQ(s.snap().stuck_now, 1);
        EXPECT_EQ(s.snap().keyed, 1);
        kill(radio.child.pid, SIGUSR1);  // obeys the unkey from now on
        ASSERT_TRUE(radio.child.wait_for_output("ignore_unkey=0")) << radio.output();
        ASSERT_TRUE(s.clk.run_for(1000));
        EXPECT_EQ(s.notices.count("ptt_stuck_cleared"), 1);
        EXPECT_EQ(s.snap().stuck_now, 0);
        EXPECT_EQ(s.snap().keyed, 0);
    }
}

// With something at the key mark's name that is not the mark, the tuner is never pressed: the
// press is refused saying why, the operator gets the critical notice and the hold is published.
TEST_F(RigControlTx, NoTuneWithoutTheKeyMark) {
    open({});
    TestTempDir data{"zevra-ctl-mark"};
    const std::string at = data.path + "/rig_keyed.mark";
    ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
    rig_thread_set_key_mark(s.t, at.c_str());
    ASSERT_TRUE(s.clk.run_for(500));
    const uint64_t mark = s.clk.waits.load();
    const uint64_t seq = rig_thread_post_control_tx(s.t, "tune", 1);
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(s.clk.settled(mark));
    ASSERT_TRUE(s.clk.run_for(1000));
    EXPECT_EQ(radio.count("AC111;"), 0u) << radio.joined();
    EXPECT_EQ(s.notices.count("rig_key_mark_failed"), 1);
    EXPECT_EQ(s.notices.severity("rig_key_mark_failed"), 3);
    const rig_snapshot snap = s.snap();
    EXPECT_FALSE(snap.control_tx_active);
    EXPECT_EQ(snap.control_tx_seq, seq);
    EXPECT_EQ(rig_snapshot_tx_hold(&snap), RIG_TX_HOLD_NO_MARK);
    EXPECT_NE(std::string(snap.result_text).find("cannot write its record of keying the radio"), std::string::npos)
        << snap.result_text;
    ASSERT_EQ(rmdir(at.c_str()), 0);
}

}  // namespace
