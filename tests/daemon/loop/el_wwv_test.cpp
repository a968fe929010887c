// The WWV glue's sweep on a real loop (not running: the test calls the sweep with its own times),
// with a station database in a temporary folder and the test radio on a rig thread: the hourly
// setting read exactly, the hourly check skipped after 900 s of a busy station, and the check at
// start held back for the first 90 s.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/calibration/station_clock.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/loop/el_wwv.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// Gives each test a loop on its own database. The check and the station clock keep state outside
// the loop, so both are reset during set-up, before the loop exists.
struct Glue : ::testing::Test {
    TestTempDir dir{"zevra-el-wwv"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    rig_thread *rig = nullptr;

    void SetUp() override {
        log_events_start();
        wwv_check_test_reset();
        station_clock_test_reset(nullptr);
        sm = station_manager_create((dir.path + "/zevra.db").c_str(), 0);
        ASSERT_NE(sm, nullptr);
        // Zero capacities make the loop take its default queue sizes.
        event_loop_config cfg{"K1ABC", "FN42", 0, 0};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        event_loop_set_station_manager(loop, sm);
    }
    // Adds a dummy rig for the tests that expect a check to become due or start; the settings test
    // does without one.
    void with_cat() {
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig = rig_thread_create_poll(rig_control_open(&c), 50);
        ASSERT_NE(rig, nullptr);
        ASSERT_EQ(rig_thread_post_set_freq(rig, 7074000), 0);
        // The rig thread takes the frequency in its own time, so this polls for about 10 s at most
        // (1000 tries, 10 ms apart) before the loop gets the rig.
        for (int i = 0; i < 1000 && !wwv_radio_cat_ready(rig); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(wwv_radio_cat_ready(rig));
        event_loop_set_rig(loop, rig);
    }
    void TearDown() override {
        wwv_check_test_reset();
        // The loop must let go of the rig before the rig thread is destroyed, and the loop itself
        // goes before the database it was given, so it never holds a pointer to something already
        // gone.
        if (loop) event_loop_set_rig(loop, nullptr);
        if (rig) rig_thread_destroy(rig);
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }
    void set(const char *key, const char *value) {
        ASSERT_TRUE(station_manager_setting_set(sm, key, value));
        // The loop is told after the write, so the sweep that follows works from the new value.
        el_wwv_settings_changed(loop);
    }
};

TEST_F(Glue, TheHourlySettingMustBeExactlyOne) {
    struct Case {
        const char *value;
        // "1 " and "11" would both pass a test of the first character alone, yet they must leave
        // the hourly check off.
        bool on;
    } cases[] = {{"1 ", false}, {"11", false}, {"0", false}, {"", false}, {"1", true}};
    uint64_t now = loop->created_ms + 1000;
    for (const Case &c : cases) {
        set("wwv_hourly", c.value);
        el_wwv_sweep(loop, now += 1000);
        EXPECT_EQ(loop->wwv.hourly_on, c.on ? 1 : 0) << '"' << c.value << '"';
    }
}

TEST_F(Glue, AnHourlyCheckBusyFor900SecondsIsSkipped) {
    with_cat();
    set("wwv_hourly", "1");
    uint64_t now = loop->created_ms + 1000;
    el_wwv_sweep(loop, now);
    const uint64_t due = loop->wwv.hourly_due;
    ASSERT_GT(due, now);
    // Another station is heard all the time: never quiet.
    auto sweep_busy = [&](uint64_t at) {
        // A peer frame stamped with the sweep's own time keeps the silence at zero, so the check
        // finds no quiet moment to start in.
        loop->rx.last_peer_frame_ms = at;
        el_wwv_sweep(loop, at);
    };
    sweep_busy(due);
    EXPECT_EQ(loop->wwv.overdue_since, due);
    // At 899999 ms overdue, 1 ms short of the limit, the check is neither started nor skipped.
    sweep_busy(due + 899999);
    EXPECT_TRUE(log_events_named("wwv_hourly_skipped").empty());
    EXPECT_TRUE(log_events_named("wwv_hourly_start").empty());
    sweep_busy(due + 900000);
    const auto skipped = log_events_named("wwv_hourly_skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(log_event_text(skipped[0], "why"), "never_quiet");
    EXPECT_GT(loop->wwv.hourly_due, due + 900000) << "moved to the next hour";
    // Zero means that nothing is overdue, so the next hour's check begins its own 900 s count.
    EXPECT_EQ(loop->wwv.overdue_since, 0u);
    EXPECT_FALSE(wwv_check_running());
}

TEST_F(Glue, TheCheckAtStartWaitsForTheFirst90Seconds) {
    with_cat();
    set("wwv_start_check", "1");
    const uint64_t t0 = loop->created_ms;
    // The wait is measured from the loop's creation: 89999 ms is still too early, and 90000 ms is
    // enough.
    el_wwv_sweep(loop, t0 + 89999);
    EXPECT_TRUE(log_events_named("wwv_start_check").empty());
    EXPECT_FALSE(wwv_check_running());
    el_wwv_sweep(loop, t0 + 90000);
    const auto started = log_events_named("wwv_start_check");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(log_event_text(started[0], "refused"), "");
    EXPECT_TRUE(wwv_check_running());
    EXPECT_EQ(wwv_check_kind(), int(WWV_KIND_START));
    // Once only.
    el_wwv_sweep(loop, t0 + 91000);
    EXPECT_EQ(log_events_named("wwv_start_check").size(), 1u);
}

}  // namespace
