// The tune machine on a real loop record, driven through its loop messages and tick: which
// condition refuses a press in which state of the station, the outbox hold a press takes and the
// operator's inhibit gives back, the ends a waiting run meets (stop, inhibit press, emergency), and
// the posters' checks.
#include "daemon/calibration/tune_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/platform.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/loop_pokes.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// A transmitter that takes nothing and has nothing pending: the station counts as having a radio.
struct IdleTx {
    int holds = 0;
};

class TuneRun : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        el_transmitter_ops ops{};
        ops.set_radio_tune_hold = [](transmitter *t, bool) { reinterpret_cast<IdleTx *>(t)->holds++; };
        event_loop_set_transmitter_ops(loop, &ops);
    }
    void with_radio() { event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx)); }
    void lift_inhibit() { air_set_tx_inhibit(loop, false, "operator"); }
    void press(uint64_t arg, void *payload = nullptr) {
        loop_message msg{LOOP_MSG_TUNE_START, payload, arg, 1000};
        handle_tune_start(loop, &msg, nullptr);
    }
    void queue_send() {
        send_request *r = send_request_create("K1ABC", 0, "hello", 5);
        ASSERT_NE(r, nullptr);
        uint32_t id = 0;
        ASSERT_EQ(csq_push(air_client_send_queue(loop), r, 16, 1000, &id, nullptr), 0);
    }
    tune_status status() { return tune_run_status(calibration_of(loop)); }
    IdleTx tx;
};

}  // namespace

// The first condition that holds names the refusal, as the station stands at the press.
TEST_F(TuneRun, PressRefusedByTheFirstConditionThatHolds) {
    enum : unsigned { RADIO = 1, LIFT = 2, LISTEN_ONLY = 4, SENDING = 8, NO_CALLSIGN = 16 };
    struct Case {
        const char *name;
        unsigned station;
        uint64_t arg;
        const char *why;
    };
    const Case cases[] = {
        {"held at launch", RADIO, 20, "tx_inhibit"},
        {"no transmitter", LIFT, 20, "no_radio"},
        {"listen only", RADIO | LIFT | LISTEN_ONLY, 20, "listen_only"},
        {"sending, no hold asked", RADIO | LIFT | SENDING, 20, "outbox_busy"},
        {"key test without a radio control", RADIO | LIFT | SENDING, TUNE_ARG_KEY_TEST | 1, "no_keying"},
        {"a key test is never allowed to hold", RADIO | LIFT | SENDING, TUNE_ARG_KEY_TEST | TUNE_ARG_HOLD | 1,
         "no_keying"},
        {"no callsign", RADIO | LIFT | NO_CALLSIGN, 20, "callsign"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.station & RADIO) with_radio();
        if (c.station & LIFT) lift_inhibit();
        if (c.station & LISTEN_ONLY) event_loop_set_relay_policy(loop, 0);
        if (c.station & SENDING) queue_send();
        if (c.station & NO_CALLSIGN) loop_poke_callsign(loop, "");
        press(c.arg);
        EXPECT_EQ(lines_since_start((std::string("tune_refused why=") + c.why).c_str()).size(), 1u);
        const tune_status s = status();
        EXPECT_STREQ(s.state, "off");
        EXPECT_STREQ(s.end_name, "refused");
        EXPECT_STREQ(s.hold, "none");
    }
}

// With messages going out and the hold asked, the press holds the outbox and arms; a run that ends
// unaired (stopped, or by the inhibit pressed) releases the hold it took.
TEST_F(TuneRun, HoldTakenAtThePressAndGivenBack) {
    with_radio();
    lift_inhibit();
    queue_send();
    press(20 | TUNE_ARG_HOLD);
    tune_status s = status();
    EXPECT_STREQ(s.state, "waiting");
    EXPECT_STREQ(s.hold, "holding");
    EXPECT_EQ(s.secs, 20);
    EXPECT_EQ(s.outbox_queued, 1);
    EXPECT_TRUE(tune_run_holds_sends(calibration_of(loop))) << "the send gate's tune hold";
    EXPECT_EQ(lines_since_start("tune_hold_outbox queued=1 sending=false").size(), 1u);
    EXPECT_EQ(lines_since_start("tune_armed secs=20").size(), 1u);
    // A second press while it waits changes nothing.
    press(5);
    EXPECT_EQ(status().secs, 20);

    loop_message stop{LOOP_MSG_TUNE_STOP, nullptr, 0, 1100};
    handle_tune_stop(loop, &stop, nullptr);
    s = status();
    EXPECT_STREQ(s.state, "off");
    EXPECT_STREQ(s.end_name, "stopped");
    EXPECT_STREQ(s.hold, "none") << "a run that never aired gives its hold back";
    EXPECT_EQ(lines_since_start("tune_ended end=stopped why=none aired=false burst=0").size(), 1u);
    EXPECT_EQ(lines_since_start("tune_hold_released why=not_aired").size(), 1u);
    EXPECT_FALSE(tune_run_holds_sends(calibration_of(loop)));

    // The inhibit pressed stops the run at the next tick (and so gives the hold back).
    press(20 | TUNE_ARG_HOLD);
    EXPECT_STREQ(status().hold, "holding");
    air_inhibit_press(loop, true, true);
    tune_run_tick(calibration_of(loop), platform_time_ms());
    EXPECT_EQ(lines_since_start("tune_inhibit_press").size(), 1u);
    EXPECT_STREQ(status().end_name, "stopped");
    EXPECT_STREQ(status().hold, "none");
    EXPECT_STREQ(status().block_name, "tx_inhibit");
}

// The run follows the operator's inhibit on its tick, not before: a press to hold stops a waiting
// run, a lift releases the outbox hold and leaves the run waiting.
TEST_F(TuneRun, TheOperatorsInhibitIsFollowedOnTheTick) {
    with_radio();
    queue_send();
    struct Case {
        const char *name;
        bool on;
        const char *end_name;  // after the tick
        const char *line;      // logged once by the tick
    } cases[] = {
        {"pressed to hold", true, "stopped", "tune_inhibit_press"},
        {"lifted", false, "none", "tune_hold_released why=operator_inhibit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lift_inhibit();
        loop_message stop{LOOP_MSG_TUNE_STOP, nullptr, 0, 1000};
        handle_tune_stop(loop, &stop, nullptr);
        press(20 | TUNE_ARG_HOLD);
        ASSERT_STREQ(status().hold, "holding");
        const size_t before = lines_since_start(c.line).size();
        air_inhibit_press(loop, c.on, false);
        EXPECT_STREQ(status().hold, "holding") << "nothing happens before the tick";
        EXPECT_EQ(lines_since_start(c.line).size(), before);
        tune_run_tick(calibration_of(loop), platform_time_ms());
        EXPECT_STREQ(status().hold, "none");
        EXPECT_STREQ(status().end_name, c.end_name);
        EXPECT_EQ(lines_since_start(c.line).size(), before + 1);
        tune_run_tick(calibration_of(loop), platform_time_ms());
        EXPECT_EQ(lines_since_start(c.line).size(), before + 1) << "each press is followed once";
    }
}

// A waiting run ends as an emergency when one starts; a length of 0 or less runs 20 s, more than
// 30 runs 30; the refusal is logged once until it changes.
TEST_F(TuneRun, EmergencyEndsAWaitingRunAndLengthsAreClamped) {
    with_radio();
    lift_inhibit();
    const struct {
        uint64_t arg;
        int32_t secs;
    } lengths[] = {{0, 20}, {31, 30}, {1, 1}};
    for (const auto &l : lengths) {
        press(l.arg);
        EXPECT_EQ(status().secs, l.secs) << l.arg;
        tune_run_on_emergency(calibration_of(loop), "test");
        EXPECT_STREQ(status().state, "off");
        EXPECT_STREQ(status().end_name, "emergency");
        EXPECT_STREQ(status().end_text, "an emergency ended the tune");
    }
    EXPECT_EQ(lines_since_start("tune_emergency why=test").size(), 3u);
    const size_t blocks = lines_since_start("tune_block").size();
    tune_run_refresh(calibration_of(loop));
    tune_run_refresh(calibration_of(loop));
    EXPECT_EQ(lines_since_start("tune_block").size(), blocks) << "an unchanged refusal is not logged again";
    air_set_tx_inhibit(loop, true, "operator");
    tune_run_refresh(calibration_of(loop));
    EXPECT_EQ(lines_since_start("tune_block why=tx_inhibit").size(), 1u);
    EXPECT_STREQ(status().block_name, "tx_inhibit");
}

// The posters check what they carry.
TEST_F(TuneRun, PostersCheckTheirArguments) {
    EXPECT_EQ(tune_run_post_rig_tune(loop, "", 1), -1);
    EXPECT_EQ(tune_run_post_rig_tune(loop, nullptr, 1), -1);
    EXPECT_EQ(tune_run_post_rig_tune(loop, "a_control_name_of_20", 1), -1);
    EXPECT_EQ(tune_run_post_rig_tune(loop, "a_control_name_of19", 1), 0);
    EXPECT_EQ(tune_run_post(nullptr, true, 10, false), -1);
    EXPECT_EQ(tune_run_post_key_test(nullptr), -1);
    EXPECT_EQ(tune_run_post(loop, true, 10, true), 0);
    EXPECT_EQ(tune_run_post_key_test(loop), 0);
}

namespace {

// A transmitter driven by the test: it takes every request, and the test says which one keyed,
// which completed and what else was queued behind.
struct ScriptedTx {
    uint64_t last = 0, completed = 0, keyed = 0;
    uint64_t stop_seq = 0;
    bool stop_carrier = false;
    int stops = 0;
};

ScriptedTx *scripted(transmitter *t) { return reinterpret_cast<ScriptedTx *>(t); }

class TuneWithdraw : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        el_transmitter_ops ops{};
        ops.submit = [](transmitter *t, const tx_submit_request *) {
            scripted(t)->last++;
            return 0;
        };
        ops.last_submit_seq = [](transmitter *t) { return scripted(t)->last; };
        ops.completed_seq = [](transmitter *t) { return scripted(t)->completed; };
        ops.tune_keyed_seq = [](transmitter *t) { return scripted(t)->keyed; };
        ops.tune_stop = [](transmitter *t, uint64_t seq, bool carrier) {
            scripted(t)->stop_seq = seq;
            scripted(t)->stop_carrier = carrier;
            scripted(t)->stops++;
        };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        air_set_tx_inhibit(loop, false, "operator");
    }
    // Ticks every 100 ms until the log holds needle n times; false after a simulated minute.
    bool tick_until(const char *needle, size_t n = 1) {
        for (int i = 0; i < 600; i++) {
            if (lines_since_start(needle).size() >= n) return true;
            now += 100;
            tune_run_tick(calibration_of(loop), now);
        }
        return false;
    }
    ScriptedTx tx;
    uint64_t now = platform_time_ms();  // the clock the inhibit's release listen is drawn on
};

}  // namespace

// A later request queued behind a tune that has not keyed yet: the tune is withdrawn once, so the
// later traffic goes first, waits again with a new release draw, and then airs and runs its length.
TEST_F(TuneWithdraw, TuneWithdrawnForTrafficQueuedBehindItThenAirs) {
    loop_message msg{LOOP_MSG_TUNE_START, nullptr, 5, now};
    handle_tune_start(loop, &msg, nullptr);
    ASSERT_TRUE(tick_until("tune_submitted burst=1")) << "the tune never found clear air";
    EXPECT_EQ(tx.stops, 0);

    tx.last = 2;  // another request queued behind it
    ASSERT_TRUE(tick_until("tune_withdrawn burst=1 behind=2"));
    EXPECT_EQ(tx.stop_seq, 1u);
    EXPECT_TRUE(tx.stop_carrier) << "withdrawn before it keys, not cut on the air";
    now += 100;
    tune_run_tick(calibration_of(loop), now);
    now += 100;
    tune_run_tick(calibration_of(loop), now);
    EXPECT_EQ(tx.stops, 1) << "withdrawn at most once per submission";
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).state, "waiting");

    tx.completed = 2;  // the transmitter drops it unaired and sends the later one
    ASSERT_TRUE(tick_until("tune_requeued burst=1"));
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).state, "waiting");
    ASSERT_TRUE(tick_until("tune_release_draw")) << "the requeued run draws its release again";
    ASSERT_TRUE(tick_until("tune_submitted burst=3"));

    tx.keyed = 3;
    ASSERT_TRUE(tick_until("tune_on_air burst=3 secs=5"));
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).state, "on_air");
    tx.last = 4;  // traffic behind a tone on the air leaves it alone
    now += 100;
    tune_run_tick(calibration_of(loop), now);
    EXPECT_EQ(tx.stops, 1);
    tx.completed = 4;
    ASSERT_TRUE(tick_until("tune_ended end=finished why=none aired=true burst=3"));
    EXPECT_STREQ(tune_run_status(calibration_of(loop)).end_name, "finished");
}
