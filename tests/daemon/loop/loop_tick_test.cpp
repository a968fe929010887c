/*
 * Drives mac_tick_at with hand-picked millisecond times, so periodic work can be checked at its
 * exact edges without waiting. Effects are read from the log, the published events and notices,
 * the station store and the announce gate in the air record. Work due once a second or once a
 * minute counts from its own last run, so the time given to one tick decides what a later tick
 * does. The last test delivers a received frame instead of ticking.
 */
#include "daemon/loop/event_loop_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "daemon/air/air_record.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/mac_route.h"
#include "daemon/air/slot_draw.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/rig/rig_files.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/support/test_temp.h"

namespace {

class LoopTick : public RxLoopTest {};

// Lines of the once-a-second "timer_tick" event (not "timer_tick_late").
size_t second_runs() {
    size_t n = 0;
    // The search matches substrings, so late-tick records come back too; comparing the last ten
    // characters keeps the records that end in the bare event name. The size check stops the
    // subtraction from wrapping on a short line. The whole log history is counted, so callers
    // compare with a count taken earlier.
    for (const std::string &line : loop_test_logged("timer_tick"))
        if (line.size() >= 10 && line.compare(line.size() - 10, 10, "timer_tick") == 0) ++n;
    return n;
}

// From 10000 to 10299 is a gap of 299 ms and logs nothing; from 10299 to 10599 is 300 ms and is
// the first one counted.
TEST_F(LoopTick, LateTicksAreThoseOver299Ms) {
    mac_tick_at(loop, 10000);
    size_t late = logged("timer_tick_late");
    mac_tick_at(loop, 10299);
    EXPECT_EQ(logged("timer_tick_late"), late);
    mac_tick_at(loop, 10599);
    EXPECT_EQ(logged("timer_tick_late gap_ms=300 total=1"), 1u);
}

TEST_F(LoopTick, FirstTickReportsCpuThenOnceAMinute) {
    size_t before = logged("rx_cpu_report why=periodic");
    mac_tick_at(loop, 5000);
    auto lines = lines_since_start("rx_cpu_report why=periodic");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("decodes=0 decode_cpu_us=0 dispatches=0 look_agains=0 look_again_cpu_us=0 "
                                "cpu_pct=-1.000 load1="),
              std::string::npos)
        << lines.back();
    // The last report was at 5000, so this tick is 59999 ms after it and stays silent; the one at
    // 65000 makes the full 60000.
    mac_tick_at(loop, 64999);
    EXPECT_EQ(logged("rx_cpu_report why=periodic"), before + 1);
    mac_tick_at(loop, 65000);
    EXPECT_EQ(logged("rx_cpu_report why=periodic"), before + 2);
}

// The report carries the receiver's counts since the last one, taken (and so reset) by it.
TEST_F(LoopTick, TheCpuReportTakesTheReceiversCounts) {
    receiver_config c{};
    c.sample_rate = 12000.0f;
    receiver *rx = receiver_create(&c);
    ASSERT_NE(rx, nullptr);
    event_loop_set_receiver(loop, rx);
    rx->dispatches += 7;
    rx->look_agains += 2;
    rx->look_again_cpu_us += 1500;
    mac_tick_at(loop, 5000);
    mac_tick_at(loop, 65000);
    // The loop must let go of the receiver before it is destroyed, or it would keep a dangling
    // pointer.
    event_loop_set_receiver(loop, nullptr);
    receiver_destroy(rx);
    // This reads the whole history, which may hold reports of earlier tests, so only the last two
    // lines are judged: the tick at 5000 took the counts 7, 2 and 1500, and the tick at 65000
    // found zeros.
    const auto lines = loop_test_logged("rx_cpu_report why=periodic");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("dispatches=7 look_agains=2 look_again_cpu_us=1500 "), std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("dispatches=0 look_agains=0 look_again_cpu_us=0 "), std::string::npos)
        << lines.back();
}

TEST_F(LoopTick, OldStationsAreCleanedUpButNotTheOwnRow) {
    station_manager_setting_set(sm, "callsign", "W1AW");
    station_manager_ensure_own(sm, "W1AW", "FN31pr");
    station_manager_update(sm, "K1OLD", "FN42", 3.0f, true);
    station_manager_update(sm, "K1NEW", "FN42", 3.0f, true);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path + "/station.db").c_str(), &db), SQLITE_OK);
    // The station manager uses the same database, so a lock it holds is waited out for up to two
    // seconds instead of failing the update at once.
    sqlite3_busy_timeout(db, 2000);
    // Two rows are set back 7200 seconds, the station's own among them, yet the tick must report a
    // single removal. K1NEW keeps its fresh time and shows that age decides.
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE stations SET last_heard = strftime('%s','now') - 7200 "
                           "WHERE callsign IN ('K1OLD','W1AW')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    size_t before = logged("stations_cleanup removed=1");
    mac_tick_at(loop, 2000);
    EXPECT_EQ(logged("stations_cleanup removed=1"), before + 1);
    EXPECT_EQ(station_manager_get(sm, "K1OLD"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K1NEW"), nullptr);
    EXPECT_NE(station_manager_get(sm, "W1AW"), nullptr);
}

// The run at 1000 sets the mark: 1999 is 999 ms later and too early, 2000 is due. Asserting a
// nonzero count first proves that second_runs recognises the line at all.
TEST_F(LoopTick, OnceASecondRunsAfter999Ms) {
    mac_tick_at(loop, 1000);
    size_t runs = second_runs();
    ASSERT_GT(runs, 0u);
    mac_tick_at(loop, 1999);
    EXPECT_EQ(second_runs(), runs);
    mac_tick_at(loop, 2000);
    EXPECT_EQ(second_runs(), runs + 1);
}

// The announce gate runs high latency while the station's own transmissions carry a lead time (a
// VOX leader on FZevra) and a station was heard here in the last ten minutes.
TEST_F(LoopTick, TheAnnounceGateRunsHighLatencyWithALeadAndStationsAbout) {
    // The second row alone has all three conditions; the others each lack one: no station heard,
    // no leader, or the other profile. The unheard row has to come first, because a station once
    // heard stays heard for the remaining rows.
    const struct {
        int32_t profile;
        int32_t vox_ms;
        bool heard;
        bool high;
    } cases[] = {{1, 600, false, false}, {1, 600, true, true}, {1, 0, true, false}, {0, 600, true, false}};
    const int32_t profile = channel_plan_profile();
    uint64_t t = 10000;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << " " << c.vox_ms << " " << c.heard);
        if (c.heard) station_manager_update(sm, "K1HRD", "FN42", 3.0f, true);  // heard from here on
        channel_plan_select(c.profile);
        tx_render_set_vox_leader_ms(c.vox_ms);
        // A step of 1000 ms makes the once-a-second work due again for each row.
        mac_tick_at(loop, t += 1000);
        EXPECT_EQ(air_record_of(loop)->gate.high_latency != 0, c.high);
    }
    // The leader and the profile are set without naming a loop, so they would outlive this one and
    // reach later tests.
    tx_render_set_vox_leader_ms(0);
    channel_plan_select(profile);
}

TEST_F(LoopTick, ReceptionWithNoSessionIsReleased) {
    el_mac_state_set(loop, MAC_STATE_RX_TRANSMISSION, "RX_BULK_OPENER", "OPEN_RX_BULK");
    // Drops whatever entering the state published, so the single mac_state event expected below is
    // the tick's own.
    cap.published.clear();
    mac_tick_at(loop, 3000);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(logged("rx_wall_orphan_released was=RX_TRANSMISSION"), 1u);
    std::vector<std::string> mac_events;  // the tick also publishes the first "freq_offset" event
    for (const auto &[stream, json] : cap.published)
        if (stream == "mac_state") mac_events.push_back(json);
    ASSERT_EQ(mac_events.size(), 1u);
    EXPECT_NE(mac_events[0].find("\"from\":\"RX_TRANSMISSION\",\"to\":\"IDLE\""), std::string::npos);
}

TEST_F(LoopTick, VoxOnARealRadioWithoutKeyingRaisesTheNotice) {
    event_loop_set_radio_audio(loop, true);
    mac_tick_at(loop, 500);
    for (const std::string &n : cap.notices) EXPECT_EQ(n.find("vox_unsupported"), std::string::npos) << n;
    EXPECT_FALSE(event_loop_vox_unsupported(loop));  // no transmitter: no keying to judge
    // A non-null transmitter is enough for the tick to judge the keying. The address belongs to a
    // local int, so it is taken out of the loop before the test returns.
    int tx_stand_in = 0;
    event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx_stand_in));
    // The ticks at 500, 1600 and 2700 lie 1100 ms apart, so the once-a-second work is due at each.
    mac_tick_at(loop, 1600);
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back().rfind("raise:vox_unsupported|VOX keying is not supported on HF", 0), 0u);
    EXPECT_TRUE(event_loop_vox_unsupported(loop));
    event_loop_set_radio_audio(loop, false);
    mac_tick_at(loop, 2700);
    EXPECT_EQ(cap.notices.back(), "clear:vox_unsupported|keyed by CAT or a keying line");
    event_loop_set_transmitter(loop, nullptr);
}

// Only a rig file of the rig-file folders is read: a path leading out of them is not found.
TEST_F(LoopTick, RigFileNamesWithPathsAreNotRead) {
    // The name reaches the log as stored, and the refusal reads like any missing file, with
    // slow_hear left false.
    station_manager_setting_set(sm, "rig_ini", "../../etc/passwd");
    mac_tick_at(loop, 1000);
    EXPECT_EQ(logged("fm_rig_class rig_ini=../../etc/passwd slow_hear=false why=rig_file_not_found"), 1u);
    EXPECT_EQ(logged("rig_file_not_found file=../../etc/passwd"), 1u);
}

// The FM facts of the rig file in a rig-file folder: the slow-hearing class and the ungated squelch.
TEST_F(LoopTick, RigFileFmFactsAreRead) {
    TestTempDir rigs{"zevra-loop-rigs"};
    // In each fact line the text after the bar is the reason that the log repeats: slow_hear|hears
    // late becomes slow_hear=true with why="hears late".
    ASSERT_TRUE(test_write_file(rigs.path + "/fm.ini",
                                ";zevra: fm_class=slow_hear|hears late\n;zevra: fm_squelch_audio=ungated|always open\n"
                                "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n"));
    const char *dirs[] = {rigs.path.c_str()};
    rig_files_set_dirs(dirs, 1);
    station_manager_setting_set(sm, "rig_ini", "fm.ini");
    mac_tick_at(loop, 1000);
    // The folder list is put back before the temporary folder goes, so later tests do not search
    // it.
    rig_files_set_dirs(nullptr, 0);
    EXPECT_EQ(logged("fm_rig_class rig_ini=fm.ini slow_hear=true why=\"hears late\" squelch_ungated=true "
                     "ungated_why=\"always open\""),
              1u);
}

}  // namespace

namespace {

TEST_F(LoopTick, AnnounceGateIsReseededWhenTheMemberSaltChanges) {
    mac_tick_at(loop, 1000);
    EXPECT_EQ(logged("announce_gate_reseeded"), 0u);
    event_loop_set_member_salt(loop, 0xBEEF);
    mac_tick_at(loop, 2000);
    // 0xBEEF is 48879 in decimal. The third tick sees the same salt, so the count stays at one.
    EXPECT_EQ(logged("announce_gate_reseeded salt=48879"), 1u);
    EXPECT_EQ(air_record_of(loop)->gate.seed, slot_draw_seed("W1AW", 0xBEEF, slot_tag("gate")));
    mac_tick_at(loop, 3000);
    EXPECT_EQ(logged("announce_gate_reseeded"), 1u);
}

// Once a second the gate learns how many stations were heard here: a new hearing counts at the
// next second, and a new heard group (an inhibit held and lifted) leaves the earlier ones out.
TEST_F(LoopTick, TheAnnounceGateCountsTheStationsHeardHere) {
    station_manager_update(sm, "K1ABC", "FN42", 3.0f, true);
    station_manager_update(sm, "K1DEF", "FN42", 3.0f, true);
    mac_tick_at(loop, 1000);
    EXPECT_EQ(air_record_of(loop)->gate.peers, 2);
    station_manager_update(sm, "K1GHI", "FN42", 3.0f, true);
    mac_tick_at(loop, 2000);
    EXPECT_EQ(air_record_of(loop)->gate.peers, 3);
    // No tick runs between hold and lift; the new group alone takes the count from 3 to 0 at the
    // next second.
    station_manager_heard_hold(sm, 1, nullptr, nullptr);
    station_manager_heard_hold(sm, 0, nullptr, nullptr);
    mac_tick_at(loop, 3000);
    EXPECT_EQ(air_record_of(loop)->gate.peers, 0);
}

// No tick runs here, so the activity time comes from the receive path.
TEST_F(LoopTick, FramesHeardMoveTheAnnounceGate) {
    rx_deliver(loop, rx_beacon("K1ABC"));
    EXPECT_NE(air_record_of(loop)->gate.activity_ms, 0u);
}

}  // namespace
