// The radio self test on a real loop record with the test rig on its own rig thread and a
// transmitter the test drives: the power lowered before the sweep keys, put back when the channel
// stays busy for 3 s, asked again after a busy answer, and the station's own traffic submitted
// while the power is low: an airing sweep yields, one not yet keyed only gives the power back.
#include "daemon/air/tx_inhibit.h"
#include "daemon/calibration/selftest_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/support/test_time.h"

namespace {

struct SweepTx {
    uint64_t last = 0, completed = 0, keyed = 0;
    int stops = 0;
    bool pending = false;  // something else waits to go: the channel is not clear for the sweep
};

SweepTx *sweep_tx(transmitter *t) { return reinterpret_cast<SweepTx *>(t); }

class SelftestRun : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        el_transmitter_ops ops{};
        ops.submit = [](transmitter *t, const tx_submit_request *) {
            sweep_tx(t)->last++;
            return 0;
        };
        ops.last_submit_seq = [](transmitter *t) { return sweep_tx(t)->last; };
        ops.completed_seq = [](transmitter *t) { return sweep_tx(t)->completed; };
        ops.tune_keyed_seq = [](transmitter *t) { return sweep_tx(t)->keyed; };
        ops.tune_stop = [](transmitter *t, uint64_t, bool) { sweep_tx(t)->stops++; };
        ops.tx_pending = [](transmitter *t) { return sweep_tx(t)->pending; };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        air_set_tx_inhibit(loop, false, "operator");
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig_control *rig = rig_control_open(&c);
        ASSERT_NE(rig, nullptr);
        rig_h = rig_thread_create_poll(rig, 50);
        ASSERT_NE(rig_h, nullptr);
        event_loop_set_rig(loop, rig_h);
    }
    void TearDown() override {
        event_loop_set_rig(loop, nullptr);
        rig_thread_destroy(rig_h);
        RxLoopTest::TearDown();
    }
    // Hands the messages waiting in the loop's queue to their handlers, as the loop would.
    void pump() {
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0) == 0) {
            if (!event_loop_call_handler(loop, &msg)) loop_message_free_payload(&msg);
        }
    }
    // Ticks the tune machine on the wall clock (the rig thread answers in real time) until the log
    // holds needle; false after a generous wait.
    bool tick_until(const char *needle) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
        while (std::chrono::steady_clock::now() < end) {
            pump();
            tune_run_tick(calibration_of(loop), platform_time_ms());
            if (!lines_since_start(needle).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    SweepTx tx;
    rig_thread *rig_h = nullptr;
};

}  // namespace

TEST_F(SelftestRun, OwnTrafficWhileTheSweepAirsAtLowPowerEndsItYielded) {
    selftest_request req{};
    req.tone_count = 3;
    req.tones_hz[0] = 500.0f;
    req.tones_hz[1] = 1000.0f;
    req.tones_hz[2] = 2000.0f;
    req.pass_fraction = 0.5;
    req.lower_power = 1;
    ASSERT_EQ(selftest_run_post_start(loop, &req), 0);
    pump();
    ASSERT_FALSE(
        lines_since_start("selftest_armed tones=3 variant=metered power_step=true lower_power=true").empty());
    // The power goes down before anything keys.
    ASSERT_TRUE(tick_until("selftest_power step=ok"));
    ASSERT_TRUE(tick_until("tune_submitted"));
    const uint64_t sweep = tx.last;
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).kind, "self_test");
    tx.keyed = sweep;
    ASSERT_TRUE(tick_until("tune_on_air"));

    // A message submitted meanwhile: the observer gives the power back at once and the test yields.
    selftest_run_submit_observer(calibration_of(loop), sweep + 1, false);
    ASSERT_TRUE(tick_until("selftest_yield"));
    EXPECT_FALSE(lines_since_start("selftest_restore_asked why=own_traffic").empty());
    EXPECT_EQ(tx.stops, 1) << "the airing sweep is stopped";
    tx.completed = sweep + 1;
    ASSERT_TRUE(tick_until("selftest_ended end=yielded"));
    ASSERT_TRUE(tick_until("selftest_restore why=answered ok=true"));
    const std::string f = selftest_run_fields(calibration_of(loop));
    EXPECT_NE(f.find("\"end\":\"yielded\",\"end_text\":\"the station had its own traffic to send: test again "
                     "when it is "
                     "quiet\""),
              std::string::npos)
        << f;
    EXPECT_NE(f.find("\"power\":\"own\""), std::string::npos) << f;
}

// Own traffic queued behind a sweep that has not keyed yet: the power goes back, the sweep is
// withdrawn so the traffic goes first, and the test waits again, lowering the power anew at the
// next clear channel.
TEST_F(SelftestRun, OwnTrafficBeforeTheSweepKeysOnlyGivesThePowerBack) {
    selftest_request req{};
    req.tone_count = 2;
    req.tones_hz[0] = 1000.0f;
    req.tones_hz[1] = 2000.0f;
    req.pass_fraction = 0.5;
    req.lower_power = 1;
    ASSERT_EQ(selftest_run_post_start(loop, &req), 0);
    pump();
    ASSERT_TRUE(tick_until("selftest_power step=ok"));
    ASSERT_TRUE(tick_until("tune_submitted"));
    tx.last++;  // a message queued behind the sweep
    selftest_run_submit_observer(calibration_of(loop), tx.last, false);
    ASSERT_TRUE(tick_until("selftest_yield"));
    EXPECT_FALSE(lines_since_start("selftest_restore_asked why=own_traffic").empty());
    ASSERT_TRUE(tick_until("tune_withdrawn"));
    tx.completed = tx.last;  // the message went; the sweep never keyed
    ASSERT_TRUE(tick_until("tune_requeued"));
    EXPECT_TRUE(lines_since_start("selftest_ended").empty()) << "the test goes on";
    EXPECT_TRUE(selftest_run_running(calibration_of(loop)));
    ASSERT_TRUE(tick_until("selftest_restore why=answered ok=true"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
    while (lines_since_start("selftest_power step=ok").size() < 2 && std::chrono::steady_clock::now() < end) {
        pump();
        tune_run_tick(calibration_of(loop), platform_time_ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lines_since_start("selftest_power step=ok").size(), 2u) << "lowered again before it keys";
}

// The power lowered while the channel turned busy: after 3 s of busy channel it is put back, and
// lowered again once the channel is clear.
TEST_F(SelftestRun, PowerPutBackAfterThreeSecondsOfBusyChannel) {
    selftest_request req{};
    req.tone_count = 2;
    req.tones_hz[0] = 1000.0f;
    req.tones_hz[1] = 2000.0f;
    req.pass_fraction = 0.5;
    req.lower_power = 1;
    ASSERT_EQ(selftest_run_post_start(loop, &req), 0);
    pump();
    ASSERT_TRUE(tick_until("selftest_power_asked step=asked"));
    tx.pending = true;  // another transmission waits from here on
    ASSERT_TRUE(tick_until("selftest_power step=ok"));
    const uint64_t low_at = platform_time_ms();
    ASSERT_TRUE(tick_until("selftest_restore_asked why=air_busy"));
    EXPECT_GE(platform_time_ms() - low_at, 3000u);
    EXPECT_TRUE(lines_since_start("tune_submitted").empty())
        << "nothing keyed at low power on a busy channel";
    ASSERT_TRUE(tick_until("selftest_restore why=answered ok=true"));
    tx.pending = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
    while (lines_since_start("selftest_power step=ok").size() < 2 && std::chrono::steady_clock::now() < end) {
        pump();
        tune_run_tick(calibration_of(loop), platform_time_ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lines_since_start("selftest_power step=ok").size(), 2u) << "lowered again at the clear channel";
    EXPECT_TRUE(selftest_run_running(calibration_of(loop)));
}

// The radio busy transmitting when the power is asked: the answer "busy" ends nothing, and the
// power is asked again at the next clear channel.
TEST_F(SelftestRun, BusyPowerAnswerIsAskedAgain) {
    rig_thread_post_key(rig_h, true);  // the radio is keyed by something else
    selftest_request req{};
    req.tone_count = 2;
    req.tones_hz[0] = 1000.0f;
    req.tones_hz[1] = 2000.0f;
    req.pass_fraction = 0.5;
    req.lower_power = 1;
    ASSERT_EQ(selftest_run_post_start(loop, &req), 0);
    pump();
    ASSERT_TRUE(tick_until("selftest_power step=busy"));
    EXPECT_TRUE(selftest_run_running(calibration_of(loop)));
    EXPECT_TRUE(lines_since_start("selftest_ended").empty());
    rig_thread_post_key(rig_h, false);
    ASSERT_TRUE(tick_until("selftest_power step=ok"));
    EXPECT_GE(lines_since_start("selftest_power_asked step=asked").size(), 2u);
    EXPECT_TRUE(lines_since_start("selftest_ended").empty());
}
