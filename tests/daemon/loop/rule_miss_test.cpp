/*
 * Checks how a missing rule is reported: repeats of one table, state and event inside ten seconds
 * give one log line, while the station database's counter goes up for every call made with a
 * database. Fixture joins a loop to a Database, and the tests move the sample clock by hand.
 * Logged lines are counted by substring and compared with a count taken earlier, so lines already
 * in the log do not matter.
 */
#include "daemon/loop/rule_miss.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/platform.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/loop/loop_test_util.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace rule_miss_test {

// Time in this program is the sample clock, moved by hand, so that 10-second windows need no waiting.

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {

// A station database in a fresh temporary folder.
struct Database {
    // Declared before the manager so the folder exists when the constructor opens the database in
    // it, and is removed only after the destructor has closed the database.
    TestTempDir dir{"zevra-rule-miss"};
    station_manager *sm = nullptr;
    Database() {
        sm = station_manager_create((dir.path + "/station.db").c_str(), 3600);
        // A constructor cannot use ASSERT, which returns from its function, so a failure here is
        // recorded and the test goes on.
        EXPECT_NE(sm, nullptr);
    }
    ~Database() {
        station_manager_destroy(sm);
    }
    int64_t count() { return station_manager_counter_get(sm, "rule_no_row"); }
};

struct Fixture {
    event_loop *loop;
    // The destructor body destroys the loop before this member goes, so the loop never outlives
    // the station manager it was given.
    Database db;
    Fixture() {
        (void)g_sample_clock;
        loop_test_log_init();
        event_loop_config cfg{"W1AW", "FN31", 8, 8};
        loop = event_loop_create(&cfg);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        event_loop_set_station_manager(loop, db.sm);
    }
    ~Fixture() { event_loop_destroy(loop); }
};

size_t lines(const char *needle) { return loop_test_logged(needle).size(); }

void advance_ms(uint64_t ms) { platform_sample_clock_advance_us(ms * 1000); }

TEST(RuleMiss, RepeatsWithinTenSecondsAreCountedNotLogged) {
    ASSERT_TRUE(platform_sample_clock_enabled());
    Fixture f;
    const char *key = "rule_no_row table=sqg state=IDLE event=tick_a";
    size_t before = lines(key);
    size_t first = lines("event=tick_a default=hold facts=a1021 suppressed=0");
    // The four swallowed repeats are reported by the next line logged for the key. That line has
    // another default and null facts, printed as "", so neither is part of the key.
    size_t later = lines("event=tick_a default=drop_stay facts=\"\" suppressed=4");
    int64_t counted = f.db.count();
    // The calls fall at 0, 1, 2, 3 and 4 s, and only the first is logged; the clock then stands at
    // 5 s.
    for (int i = 0; i < 5; ++i) {
        el_rule_no_row(f.loop, "sqg", "IDLE", "tick_a", "hold", "a1021");
        advance_ms(1000);
    }
    EXPECT_EQ(lines(key), before + 1);
    EXPECT_EQ(lines("event=tick_a default=hold facts=a1021 suppressed=0"), first + 1);
    advance_ms(7000);  // 12 s after the first
    el_rule_no_row(f.loop, "sqg", "IDLE", "tick_a", "drop_stay", nullptr);
    EXPECT_EQ(lines(key), before + 2);
    EXPECT_EQ(lines("event=tick_a default=drop_stay facts=\"\" suppressed=4"), later + 1);
    // Five calls in the loop and one after it: the counter takes all 6, although only 2 were
    // logged.
    EXPECT_EQ(f.db.count(), counted + 6);
}

TEST(RuleMiss, NinthKeyReplacesTheFirst) {
    Fixture f;
    static const char *events[] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"};
    size_t e8 = lines("table=mac state=DEFER event=e8 ");
    // Eight keys are remembered, so the ninth, e8, pushes out e0. The clock does not move in this
    // test, so only that replacement can let a key be logged again.
    for (const char *e : events) el_rule_no_row(f.loop, "mac", "DEFER", e, "stay", "");
    // Taken after the loop, so it already holds e0's first line; the e8 count was taken before the
    // loop and allows for one line in all.
    size_t e0 = lines("table=mac state=DEFER event=e0 ");
    el_rule_no_row(f.loop, "mac", "DEFER", "e8", "stay", "");  // still remembered: swallowed
    el_rule_no_row(f.loop, "mac", "DEFER", "e0", "stay", "");  // forgotten: logged at once
    EXPECT_EQ(lines("table=mac state=DEFER event=e0 "), e0 + 1);
    EXPECT_EQ(lines("table=mac state=DEFER event=e8 "), e8 + 1);
    EXPECT_EQ(f.db.count(), 11);
}

TEST(RuleMiss, WithoutALoopOrCounter) {
    loop_test_log_init();
    const char *orphan = "table=frame_chain state=any event=orphan default=drop facts=\"\" suppressed=0";
    size_t orphans = lines(orphan);
    el_rule_no_row(nullptr, "frame_chain", "any", "orphan", "drop", nullptr);
    el_rule_no_row(nullptr, "frame_chain", "any", "orphan", "drop", nullptr);
    // With no loop there is nowhere to remember a key, so both calls are logged, each with
    // suppressed=0.
    EXPECT_EQ(lines(orphan), orphans + 2);

    Database db;
    size_t sos = lines("table=sos state=armed event=ack default=SOS-25 facts=b01 suppressed=3");
    el_rule_no_row_counted(db.sm, "sos", "armed", "ack", "SOS-25", "b01", 3);
    el_rule_no_row_counted(nullptr, "sos", "armed", "ack", "SOS-25", "b01", 0);
    // The caller's suppressed number is only printed: the first call adds 1 to the counter, not 3,
    // and the call with a null manager adds nothing.
    EXPECT_EQ(db.count(), 1);
    EXPECT_EQ(lines("table=sos state=armed event=ack default=SOS-25 facts=b01 suppressed=3"), sos + 1);
}

}  // namespace

}  // namespace rule_miss_test
