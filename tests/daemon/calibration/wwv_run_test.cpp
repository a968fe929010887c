// The WWV glue's sweep on a real loop (not running: the test calls the sweep with its own times),
// with a station database in a temporary folder and the test radio on a rig thread: the hourly
// setting read exactly, the hourly check skipped after 900 s of a busy station, the check at start
// held back for the first 90 s and tried once more 30 minutes after "not_heard", the calibration
// warnings, the notices of a radio not back and of a resumed check, and the refusals while tune
// runs or an emergency is open. A check's end is played through the check's published status.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/air/outstanding.h"
#include "daemon/air/send_holds.h"
#include "daemon/air/air_record.h"
#include "daemon/air/distress_holds.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/station_clock.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_check_state.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/calibration/wwv_run.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/relay/relay_loop_ops.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/relay/relay_route.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/rx_route_state.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// Drives the WWV glue one sweep at a time and looks at what it leaves behind: its own state, the
// log events, the stored settings and the notices sent to the operator. Every test builds a fresh
// station database and event loop, and those that need a radio add a test rig before the first
// sweep. Times are counted from the moment the loop was created, so waits of minutes or hours pass
// at once. The check's state in g_wwv and the captured log are shared by all tests, so both are
// started afresh before each one. A check's progress or end is played by writing that shared state
// and then sweeping.
struct Notice {
    int severity;
    std::string code, text;
};

// Stands in for the control side. The ctx pointer is the fixture's notice list, and code and text
// are copied into strings, so they stay readable after the call returns.
void take_notice(void *ctx, int severity, const char *code, const char *text) {
    static_cast<std::vector<Notice> *>(ctx)->push_back({severity, code, text});
}

// The loop is given pointers into this fixture (the ops and the notice list), so these are members
// that live until TearDown has destroyed the loop. The rig stays null unless a test calls
// with_cat.
struct Glue : ::testing::Test {
    TestTempDir dir{"zevra-el-wwv"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    rig_thread *rig = nullptr;
    std::vector<Notice> notices;
    el_control_ops ops{};

    void SetUp() override {
        log_events_start();
        // The check's state is global: without this, a check left running by one test would be
        // seen by the next.
        wwv_check_test_reset();
        station_clock_test_reset(nullptr);
        sm = station_manager_create((dir.path + "/zevra.db").c_str(), 0);
        ASSERT_NE(sm, nullptr);
        event_loop_config cfg{"K1ABC", "FN42", 0, 0};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        relay_attach(loop);
        // The glue reads and writes its settings through this manager, so it is attached before a
        // test sets one.
        event_loop_set_station_manager(loop, sm);
        ops.ctx = &notices;
        ops.notify = take_notice;
        event_loop_set_control_ops(loop, &ops);
    }
    // Starts a dummy radio on its own thread. Tests that expect a check to start need it, because
    // without CAT an hourly check is skipped and the check at start waits.
    void with_cat() {
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig = rig_thread_create_poll(rig_control_open(&c), 50);
        ASSERT_NE(rig, nullptr);
        ASSERT_EQ(rig_thread_post_set_freq(rig, 7074000), 0);
        // The rig thread works in real time, unlike the sweeps, so readiness is polled: up to 1000
        // waits of 10 ms, about 10 s.
        for (int i = 0; i < 1000 && !wwv_radio_cat_ready(rig); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(wwv_radio_cat_ready(rig));
        // The rig is attached only once it is ready, so the first sweep of a test already finds
        // CAT working.
        event_loop_set_rig(loop, rig);
    }
    void TearDown() override {
        // A test can end with a check still running on this rig, so the check is reset before the
        // rig is taken away.
        wwv_check_test_reset();
        // Detached first, so the loop does not keep a pointer to a rig thread that is about to be
        // destroyed.
        if (loop) event_loop_set_rig(loop, nullptr);
        if (rig) rig_thread_destroy(rig);
        // The loop uses the station manager, so it is destroyed before it.
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }
    // Stores the value and then tells the glue to read its settings again, as a bare write to the
    // database is not announced to it here.
    void set(const char *key, const char *value) {
        ASSERT_TRUE(station_manager_setting_set(sm, key, value));
        wwv_run_settings_changed(calibration_of(loop));
    }
    // Reads the database and not the glue's own copy, so a test can tell a setting that was really
    // stored from one changed only in memory.
    std::string setting(const char *key) {
        char v[32] = "";
        station_manager_setting_get(sm, key, v, sizeof v);
        return v;
    }
    // A check that was running has ended as st says: the next sweep (at now) sees its end.
    void check_ends(const wwv_check_status &st, uint64_t now) {
        // The glue notices an end as a change from running to not running. No check really ran, so
        // the earlier state is set by hand.
        calibration_of(loop)->wwv.was_running = 1;
        // Published before the sweep, because the sweep takes the end and its results from this
        // status.
        wwv_publish(st);
        wwv_run_sweep(calibration_of(loop), now);
    }
    // Returns copies in the order the notices came, so a test can count them and still hold them
    // after the list changes.
    std::vector<Notice> notices_of(const std::string &code) const {
        std::vector<Notice> out;
        for (const Notice &n : notices)
            if (n.code == code) out.push_back(n);
        return out;
    }
};

// A check that saved a new calibration, with these warning flags.
wwv_check_status saved_calibration(int warn, double prev_ppm, double new_ppm, double new_const_hz) {
    wwv_check_status st;
    st.state = WWV_STATE_DONE;
    std::snprintf(st.end, sizeof st.end, "done");
    st.point_count = 3;
    st.cal_saved = 1;
    st.cal_warn = warn;
    // A previous value of 0.0 means there was no calibration before.
    st.cal_prev.on = prev_ppm != 0.0;
    st.cal_prev.ppm = prev_ppm;
    st.cal_new.on = 1;
    st.cal_new.ppm = new_ppm;
    st.cal_new.const_hz = new_const_hz;
    st.back_hz = 7074000;
    return st;
}

// Only the exact text "1" turns the hourly check on; a trailing space or a second digit does not.
// The row that turns it on comes last and shows that the off results before it are not just a
// setting that never works.
TEST_F(Glue, TheHourlySettingMustBeExactlyOne) {
    struct Case {
        const char *value;
        bool on;
    } cases[] = {{"1 ", false}, {"11", false}, {"0", false}, {"", false}, {"1", true}};
    uint64_t now = event_loop_created_ms(loop) + 1000;
    for (const Case &c : cases) {
        set("wwv_hourly", c.value);
        // The result is read after a sweep, and each sweep gets a later time, as on a running
        // loop.
        wwv_run_sweep(calibration_of(loop), now += 1000);
        EXPECT_EQ(calibration_of(loop)->wwv.hourly_on, c.on ? 1 : 0) << '"' << c.value << '"';
    }
}

TEST_F(Glue, AnHourlyCheckBusyFor900SecondsIsSkipped) {
    with_cat();
    set("wwv_hourly", "1");
    uint64_t now = event_loop_created_ms(loop) + 1000;
    // The first sweep with the setting on plans the first check. Its time depends on the call
    // sign's offset, so the test reads it back and does not compute it.
    wwv_run_sweep(calibration_of(loop), now);
    const uint64_t due = calibration_of(loop)->wwv.hourly_due;
    ASSERT_GT(due, now);
    // Another station is heard all the time: never quiet.
    auto sweep_busy = [&](uint64_t at) {
        // The last frame from another station is set to the time of the sweep itself, so the
        // station was heard 0 ms ago each time.
        el_rx_route_of(loop)->last_peer_frame_ms = at;
        wwv_run_sweep(calibration_of(loop), at);
    };
    sweep_busy(due);
    // The wait for quiet is counted from the first sweep that finds the check due but held back,
    // here the due time itself.
    EXPECT_EQ(calibration_of(loop)->wwv.overdue_since, due);
    sweep_busy(due + 899999);
    // At 899999 ms the check is still waiting: neither skipped nor started.
    EXPECT_TRUE(log_events_named("wwv_hourly_skipped").empty());
    EXPECT_TRUE(log_events_named("wwv_hourly_start").empty());
    sweep_busy(due + 900000);
    const auto skipped = log_events_named("wwv_hourly_skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(log_event_text(skipped[0], "why"), "never_quiet");
    EXPECT_GT(calibration_of(loop)->wwv.hourly_due, due + 900000) << "moved to the next hour";
    // The count is cleared with the skip; otherwise the next hour's check would begin with its 900
    // s already used up.
    EXPECT_EQ(calibration_of(loop)->wwv.overdue_since, 0u);
    EXPECT_FALSE(wwv_check_running());
}

TEST_F(Glue, TheCheckAtStartWaitsForTheFirst90Seconds) {
    with_cat();
    set("wwv_start_check", "1");
    // The 90 seconds run from the creation of the loop, not from the first sweep.
    const uint64_t t0 = event_loop_created_ms(loop);
    wwv_run_sweep(calibration_of(loop), t0 + 89999);
    EXPECT_TRUE(log_events_named("wwv_start_check").empty());
    EXPECT_FALSE(wwv_check_running());
    wwv_run_sweep(calibration_of(loop), t0 + 90000);
    const auto started = log_events_named("wwv_start_check");
    ASSERT_EQ(started.size(), 1u);
    // The event is logged for a refused start too, so the empty reason is what shows that the
    // check was accepted.
    EXPECT_EQ(log_event_text(started[0], "refused"), "");
    EXPECT_TRUE(wwv_check_running());
    EXPECT_EQ(wwv_check_kind(), int(WWV_KIND_START));
    // Once only.
    wwv_run_sweep(calibration_of(loop), t0 + 91000);
    EXPECT_EQ(log_events_named("wwv_start_check").size(), 1u);
}

TEST_F(Glue, CalibrationWarningsAreToldOnceUntilTheyChangeButAChangeEveryTime) {
    const std::string ppm_text =
        "The radio is 2.10 ppm off, more than Zevra's recommended 1.5 ppm. Zevra corrects its dial, but a "
        "radio "
        "this far off drifts too: it may need to be aligned.";
    const std::string const_text =
        "The radio's frequency error has a part that does not grow with the frequency (12.5 Hz) or does not "
        "follow "
        "a straight line across the WWV bands. Keep in mind if your PPM changes wildly or has a constant "
        "offset, your "
        "radio may need to be repaired or aligned.";
    const std::string changed_text =
        "The radio's frequency error changed from 0.40 to 2.10 ppm since the last WWV check. Keep in mind if "
        "your PPM "
        "changes wildly or has a constant offset, your radio may need to be repaired or aligned.";
    // The rows build on each other, because the glue remembers the flags of the last saved
    // calibration. A changed set of flags is told again, even with the same text, as the residual
    // row shows. When several are set, a change is named before a constant part, and that before
    // the ppm limit.
    struct Case {
        const char *name;
        int warn;
        bool saved;
        double const_hz;
        // After a "changed" row the remembered flags include the ppm one, so the same ppm warning
        // alone stays silent. The row without warnings clears them, and the ppm text is then told
        // once more.
        std::string text;  // empty: no notice
    } cases[] = {
        {"above the limit", FREQ_CAL_WARN_PPM, true, 0.0, ppm_text},
        {"the same again", FREQ_CAL_WARN_PPM, true, 0.0, ""},
        {"a large constant", FREQ_CAL_WARN_PPM | FREQ_CAL_WARN_CONST, true, 12.5, const_text},
        {"a large residual", FREQ_CAL_WARN_RESID, true, 12.5, const_text},
        {"changed", FREQ_CAL_WARN_CHANGED | FREQ_CAL_WARN_PPM, true, 0.0, changed_text},
        {"changed again", FREQ_CAL_WARN_CHANGED | FREQ_CAL_WARN_PPM, true, 0.0, changed_text},
        {"the flags a change left", FREQ_CAL_WARN_PPM, true, 0.0, ""},
        {"nothing saved", FREQ_CAL_WARN_CONST, false, 12.5, ""},
        {"no warning", 0, true, 0.0, ""},
        {"above the limit after none", FREQ_CAL_WARN_PPM, true, 0.0, ppm_text},
    };
    uint64_t now = event_loop_created_ms(loop) + 1000;
    for (const Case &c : cases) {
        // Only the notices are cleared between rows, not the glue's memory of the flags, so each
        // row counts its own notices.
        notices.clear();
        wwv_check_status st = saved_calibration(c.warn, 0.4, 2.1, c.const_hz);
        // With nothing saved the warning flags are ignored, although the constant part is set.
        st.cal_saved = c.saved ? 1 : 0;
        check_ends(st, now += 1000);
        const auto told = notices_of("radio_freq_correction_check");
        if (c.text.empty()) {
            EXPECT_TRUE(told.empty()) << c.name;
            // Rows without a text end here, as there is no notice to look into.
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0].severity, 2) << c.name;
        EXPECT_EQ(told[0].text, c.text) << c.name;
    }
}

TEST_F(Glue, AScheduledCheckThatCouldNotReturnTurnsHourlyOffAndSaysWhenTheRadioIsBack) {
    set("wwv_hourly", "1");
    uint64_t now = event_loop_created_ms(loop) + 1000;
    wwv_run_sweep(calibration_of(loop), now);
    ASSERT_EQ(calibration_of(loop)->wwv.hourly_on, 1);
    // Plays a check that could not put the radio back: its kind is hourly, the return failed, and
    // it is still running because it keeps trying.
    g_wwv.kind.store(WWV_KIND_HOURLY);
    g_wwv.return_failed.store(true);
    g_wwv.running.store(true);  // the check keeps trying by CAT
    wwv_run_sweep(calibration_of(loop), now += 1000);
    const auto not_back = notices_of("wwv_check_radio_not_back");
    ASSERT_EQ(not_back.size(), 1u);
    EXPECT_EQ(not_back[0].severity, 2);
    EXPECT_EQ(not_back[0].text,
              "Zevra could not put the radio back after a scheduled WWV check. It keeps trying by CAT; or "
              "tune it back "
              "by hand and press \"The radio is back\" in the Time window. Transmit Inhibit stays on until "
              "then. The "
              "hourly WWV check is off.");
    // The setting is turned off in the database as well as in memory, so reading the settings
    // again, or a restart, does not bring the hourly check back.
    EXPECT_EQ(setting("wwv_hourly"), "0");
    EXPECT_EQ(calibration_of(loop)->wwv.hourly_on, 0);
    // A sweep while the check still runs must not report the radio as back; that needs the end of
    // the check.
    wwv_run_sweep(calibration_of(loop), now += 1000);
    EXPECT_TRUE(notices_of("wwv_check_radio_back").empty()) << "not while the check still runs";
    // The settings read again keep it off.
    wwv_run_settings_changed(calibration_of(loop));
    wwv_run_sweep(calibration_of(loop), now += 1000);
    EXPECT_EQ(calibration_of(loop)->wwv.hourly_on, 0);

    // The check has now stopped running, and its published end is "done": together these tell the
    // next sweep that the radio is back.
    g_wwv.running.store(false);
    wwv_check_status st;
    st.kind = WWV_KIND_HOURLY;
    std::snprintf(st.end, sizeof st.end, "done");
    wwv_publish(st);
    wwv_run_sweep(calibration_of(loop), now += 1000);
    const auto back = notices_of("wwv_check_radio_back");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].severity, 1);
    EXPECT_EQ(back[0].text, "The radio is back from the WWV check.");
    // Another sweep with the same state must stay silent, as the glue has already taken both the
    // failed return and the end.
    wwv_run_sweep(calibration_of(loop), now += 1000);
    EXPECT_EQ(notices_of("wwv_check_radio_back").size(), 1u) << "once";
    EXPECT_EQ(notices_of("wwv_check_radio_not_back").size(), 1u) << "taken once";
}

// One resumed check is only told. A second in a row is told as a warning and turns the hourly
// check off, so a station that keeps stopping during the check does not go on repeating it.
TEST_F(Glue, AResumedCheckIsToldAndTheSecondInARowTurnsHourlyOff) {
    set("wwv_hourly", "1");
    uint64_t now = event_loop_created_ms(loop) + 1000;
    wwv_run_sweep(calibration_of(loop), now);
    // The two plain fields are filled before the flag is stored, so they are in place when the
    // sweep takes the flag.
    g_wwv.resumed_again = false;
    // 42900 ms is told as 42 s: the seconds are cut, not rounded.
    g_wwv.resumed_elapsed = 42900;
    g_wwv.resumed.store(true);
    wwv_run_sweep(calibration_of(loop), now += 1000);
    const auto once = notices_of("wwv_check_resumed");
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].severity, 1);
    EXPECT_EQ(once[0].text,
              "The station stopped during a WWV check and started again about 42 s later. The radio was "
              "still on WWV, "
              "so Zevra put it back by CAT.");
    EXPECT_EQ(setting("wwv_hourly"), "1") << "once leaves the hourly check on";
    EXPECT_EQ(calibration_of(loop)->wwv.hourly_on, 1);

    g_wwv.resumed_again = true;
    g_wwv.resumed.store(true);
    wwv_run_sweep(calibration_of(loop), now += 1000);
    const auto again = notices_of("wwv_check_resumed_again");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].severity, 2);
    EXPECT_EQ(
        again[0].text,
        "The station stopped during a WWV check again, the second time in a row. Zevra put the radio back by "
        "CAT, and turned the hourly WWV check off: turn it on again in the Time window.");
    // As after a failed return, the change is stored and not only held in memory.
    EXPECT_EQ(setting("wwv_hourly"), "0");
    EXPECT_EQ(calibration_of(loop)->wwv.hourly_on, 0);
    // The second notice replaces the first kind; the operator does not get both.
    EXPECT_EQ(notices_of("wwv_check_resumed").size(), 1u);
}

TEST_F(Glue, TheCheckAtStartIsTriedOnceMore30MinutesAfterNotHeard) {
    with_cat();
    set("wwv_start_check", "1");
    const uint64_t t0 = event_loop_created_ms(loop);
    wwv_run_sweep(calibration_of(loop), t0 + 90000);
    ASSERT_EQ(log_events_named("wwv_start_check").size(), 1u);
    ASSERT_EQ(calibration_of(loop)->wwv.start_done, 1);
    wwv_check_test_reset();  // the check itself is not under test: its end is played below

    wwv_check_status st;
    st.kind = WWV_KIND_START;
    // Of the ends a check can have, this is the one that earns the check at start another try.
    std::snprintf(st.end, sizeof st.end, "not_heard");
    const uint64_t ended = t0 + 200000;
    check_ends(st, ended);
    // The retry is marked as used when the first check ends, not when the second one starts, so a
    // later end cannot plan a third.
    EXPECT_EQ(calibration_of(loop)->wwv.start_retried, 1);
    // The 30 minutes (1800000 ms) run from the sweep that saw the end: one millisecond before,
    // nothing starts, and at the full time it does.
    wwv_run_sweep(calibration_of(loop), ended + 1799999);
    EXPECT_EQ(log_events_named("wwv_start_check").size(), 1u) << "not before 30 minutes";
    wwv_run_sweep(calibration_of(loop), ended + 1800000);
    const auto tries = log_events_named("wwv_start_check");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(log_event_text(tries[1], "refused"), "");
    // The retry mark lets a reader of the log tell the second try from the first.
    EXPECT_EQ(log_event_field(tries[1], "retry"), "true");
    EXPECT_TRUE(wwv_check_running());
    EXPECT_EQ(wwv_check_kind(), int(WWV_KIND_START));
    wwv_check_test_reset();

    // A second "not_heard" is not retried.
    check_ends(st, ended + 2000000);
    wwv_run_sweep(calibration_of(loop), ended + 2000000 + 1800000);
    // Sweeps at 30 and at 60 minutes after the second end both start nothing, so the retry is not
    // merely late.
    wwv_run_sweep(calibration_of(loop), ended + 2000000 + 3600000);
    EXPECT_EQ(log_events_named("wwv_start_check").size(), 2u);
    EXPECT_FALSE(wwv_check_running());
}

// A null refusal means a check may start. Only a tune run and the two emergency blocks refuse;
// another block such as tx_inhibit does not.
TEST_F(Glue, NoCheckStartsWhileTuneRunsOrAnEmergencyHoldsTheRadio) {
    struct Case {
        const char *name;
        const char *state, *block;
        const char *refusal;
    } cases[] = {
        {"tune waiting", "waiting", "none",
         "Tune or the radio self test is running. Try again when it has finished."},
        {"tune on the air", "on_air", "none",
         "Tune or the radio self test is running. Try again when it has finished."},
        {"own emergency", "off", "emergency_ours",
         "This station's emergency is open: the radio stays on its frequency."},
        {"emergency heard", "off", "emergency_heard",
         "An emergency was heard and is not acknowledged: the radio stays on its frequency."},
        {"another block", "off", "tx_inhibit", nullptr},
        {"free", "off", "none", nullptr},
    };
    for (const Case &c : cases) {
        {
            // The published texts are shared under this mutex. The braces release it before the
            // refusal is asked for, since that call reads the same texts and a std::mutex cannot
            // be locked twice by one thread.
            std::lock_guard<std::mutex> hold(calibration_of(loop)->tune.mu);
            std::snprintf(calibration_of(loop)->tune.published.state,
                          sizeof calibration_of(loop)->tune.published.state, "%s", c.state);
            std::snprintf(calibration_of(loop)->tune.published.block_name,
                          sizeof calibration_of(loop)->tune.published.block_name, "%s", c.block);
        }
        const char *r = wwv_run_refusal(calibration_of(loop), nullptr);
        if (c.refusal)
            EXPECT_STREQ(r, c.refusal) << c.name;
        else
            EXPECT_EQ(r, nullptr) << c.name;
    }
    // The self test's own run.
    {
        // The table's last row left tune off and unblocked, so the refusal below can only come
        // from the self test's own running flag, which has its own mutex.
        std::lock_guard<std::mutex> hold(calibration_of(loop)->tune.st.mu);
        calibration_of(loop)->tune.st.published_running = true;
    }
    EXPECT_STREQ(wwv_run_refusal(calibration_of(loop), nullptr),
                 "Tune or the radio self test is running. Try again when it has finished.");
}

TEST_F(Glue, AnEmergencyHeardHoldsTheCheckAtStart) {
    with_cat();
    set("wwv_start_check", "1");
    {
        // The block is set before the first sweep, so the check at start never sees a free moment.
        std::lock_guard<std::mutex> hold(calibration_of(loop)->tune.mu);
        std::snprintf(calibration_of(loop)->tune.published.block_name,
                      sizeof calibration_of(loop)->tune.published.block_name, "emergency_heard");
    }
    const uint64_t t0 = event_loop_created_ms(loop);
    wwv_run_sweep(calibration_of(loop), t0 + 90000);
    // At 200 s the check is past the 150 s at which a start without CAT is given up. Here CAT is
    // ready and only the emergency stands in the way, so it goes on waiting.
    wwv_run_sweep(calibration_of(loop), t0 + 200000);
    EXPECT_TRUE(log_events_named("wwv_start_check").empty()) << "refused facts hold it back";
    EXPECT_FALSE(wwv_check_running());
    // Still not done: the check stays pending and is not dropped because of the emergency.
    EXPECT_EQ(calibration_of(loop)->wwv.start_done, 0);
}

// Each row switches on one sign of a busy station, sweeps once and switches it off again, so every
// sign is shown to hold the check back by itself.
TEST_F(Glue, AnHourlyCheckWaitsForAQuietStation) {
    with_cat();
    set("wwv_hourly", "1");
    uint64_t now = event_loop_created_ms(loop) + 1000;
    wwv_run_sweep(calibration_of(loop), now);
    struct Case {
        const char *name;
        // The functions hold now by reference, so they use the time of their own row and not the
        // one from when the table was built.
        std::function<void(bool)> fact;  // on, then off
    } cases[] = {
        {"the MAC busy", [&](bool on) { event_loop_swap_mac_state(loop, on ? 2 : 0); }},
        {"the channel reserved",
         [&](bool on) { air_record_of(loop)->nav.lanes[NAV_BULK_LANE].busy_until = on ? now + 5000 : 0; }},
        {"an own exchange", [&](bool on) { air_outstanding(loop)->active = on; }},
        {"a relay hand-off", [&](bool on) { el_relay_handoff_hold(loop, on); }},
        {"a grant open",
         [&](bool on) {
             air_send_holds holds{};  // as the send queue writes it
             holds.granted = on ? 1 : 0;
             air_send_holds_set(loop, &holds);
         }},
        {"an emergency heard", [&](bool on) { air_distress_set_heard_open(loop, on); }},
        {"a station heard",
         [&](bool on) { el_rx_route_of(loop)->last_peer_frame_ms = on ? now - 89999 : 0; }},
    };
    for (const Case &c : cases) {
        now += 1000;
        // Makes the check due at exactly this sweep with no wait counted yet, whatever the row
        // before left behind.
        calibration_of(loop)->wwv.hourly_due = now;
        calibration_of(loop)->wwv.overdue_since = 0;
        c.fact(true);
        wwv_run_sweep(calibration_of(loop), now);
        // Switched off before the results are looked at, so the next row starts from a quiet
        // station.
        c.fact(false);
        // This shows that the check was due and held back. Without it, a check that was simply not
        // due would also pass the two tests below.
        EXPECT_EQ(calibration_of(loop)->wwv.overdue_since, now) << c.name;
        EXPECT_TRUE(log_events_named("wwv_hourly_start").empty()) << c.name;
        EXPECT_FALSE(wwv_check_running()) << c.name;
    }
    // All quiet: the check starts.
    calibration_of(loop)->wwv.overdue_since = 0;
    // The due time is still that of the last row, now 1 s ago, and no sign is left on. The start
    // here shows that the signs above were what held the check back.
    wwv_run_sweep(calibration_of(loop), now += 1000);
    const auto started = log_events_named("wwv_hourly_start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(log_event_text(started[0], "refused"), "");
    EXPECT_TRUE(wwv_check_running());
    EXPECT_EQ(wwv_check_kind(), int(WWV_KIND_HOURLY));
}

}  // namespace
