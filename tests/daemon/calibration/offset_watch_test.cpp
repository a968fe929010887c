// The radio's offset as the stations heard judge it, on a loop record: the alert raised and
// cleared with its notices and "freq_offset" events, the own callsign kept out, emergency
// readings that wait for their incident's callsign, the FZevra plan, and retunes through the
// test rig's thread (posted only while nothing is on the air or being received, answered ok,
// refused for the mode).
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/calibration/offset_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/modem/channel_plan.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/rig/rig_fixture.h"

namespace offset_watch_test {

// Feeds readings into the offset watch by hand, lets offset_watch_sweep judge them, and reads the
// outcome back from log lines, notices, published events and offset_watch_fields. Readings and
// sweeps take explicit times counted from T0, so minutes can pass without waiting. The
// OffsetRetune tests add a rig thread on a stepped clock: one sweep posts the retune, the thread
// serves it, and a later sweep takes up the answer, so a retune needs two sweeps before its result
// can be checked.
constexpr uint64_t T0 = 2000000;

// Events and notices pile up in cap for the whole test, so the sizes checked below are running
// totals and not counts per sweep.
class OffsetWatch : public RxLoopTest {
protected:
    // Three other stations heard at offset Hz (each a fresh reading at now).
    void hear(float hz, uint64_t now, std::vector<std::string> calls = {"K1AA", "K2BB", "K3CC"}) {
        // One call adds one reading for each callsign, all with the same time; the true marks the
        // offset as measured.
        for (const std::string &c : calls)
            offset_watch_note_frame(calibration_of(loop), c.c_str(), hz, true, now);
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto &[stream, json] : cap.published)
            if (stream == "freq_offset") out.push_back(json);
        return out;
    }
    std::vector<std::string> notices_of(const char *code) const {
        std::vector<std::string> out;
        // rfind with position 0 can only match at the start, and the bar is part of the prefix, so
        // a longer code that begins with the same words is not taken for this one.
        for (const std::string &n : cap.notices)
            if (n.rfind(std::string(code) + "|", 0) == 0) out.push_back(n);
        return out;
    }
};

TEST_F(OffsetWatch, AlertRaisedAndClearedWithNoticesAndEvents) {
    // Swept before any station is heard, so that the initial event is out of the way and the next
    // one can only come from the alert.
    offset_watch_sweep(calibration_of(loop), T0);
    ASSERT_EQ(events().size(), 1u);  // the first sweep publishes the initial fields
    EXPECT_NE(events()[0].find("\"offc_state\":\"ok\""), std::string::npos);

    hear(6.0f, T0);
    offset_watch_sweep(calibration_of(loop), T0 + 1000);
    EXPECT_EQ(lines_since_start("offset_alert_raised").size(), 1u);
    const auto raised = notices_of("radio_off_frequency");
    ASSERT_EQ(raised.size(), 1u);
    // The text gives the direction for both sidebands here; with a rig on LSB,
    // WithoutAutomaticRetuneTheAlertSuggestsIt expects just that one.
    EXPECT_EQ(raised[0],
              "radio_off_frequency|2|Your radio seems about 6 Hz off: 3 of the 3 stations heard agree. On USB turn "
              "the dial up 6 Hz; on LSB, down 6 Hz.");
    ASSERT_EQ(events().size(), 2u);
    EXPECT_NE(events()[1].find("\"offc_state\":\"alert\""), std::string::npos);
    EXPECT_NE(events()[1].find("\"offc_hz\":6.00"), std::string::npos);
    EXPECT_NE(events()[1].find("\"offc_agree\":3"), std::string::npos);
    const offc_fields f = offset_watch_fields(calibration_of(loop));
    EXPECT_STREQ(f.state, "alert");
    EXPECT_EQ(f.dial_fix_hz, 6);

    // Nothing new, or a move of 0.4 Hz, publishes nothing.
    offset_watch_sweep(calibration_of(loop), T0 + 2000);
    // Noting OC_RING readings per station pushes the 6.0 Hz ones out of the rings, so the judged
    // offset becomes 6.4 Hz and not a mix of both.
    for (int i = 0; i < OC_RING; i++) hear(6.4f, T0 + 2500);
    offset_watch_sweep(calibration_of(loop), T0 + 3000);
    EXPECT_EQ(events().size(), 2u);
    // The fields follow the new readings although no event went out, so a listener to the events
    // can be a fraction of a Hz behind them.
    EXPECT_NEAR(offset_watch_fields(calibration_of(loop)).offset_hz, 6.4f, 1e-4);

    // The same refill with zeros removes the off readings at once, so the alert can clear without
    // waiting for them to age.
    for (int i = 0; i < OC_RING; i++) hear(0.0f, T0 + 4000);
    offset_watch_sweep(calibration_of(loop), T0 + 5000);
    EXPECT_EQ(lines_since_start("offset_alert_cleared").size(), 1u);
    ASSERT_EQ(notices_of("radio_on_frequency").size(), 1u);
    EXPECT_EQ(notices_of("radio_on_frequency")[0],
              "radio_on_frequency|0|Off-frequency alert cleared: the other stations no longer agree that your radio "
              "is off.");
    // The three are the initial ok, the alert and this ok; the small move in between added none.
    ASSERT_EQ(events().size(), 3u);
    EXPECT_NE(events()[2].find("\"offc_state\":\"ok\""), std::string::npos);
    EXPECT_NE(events()[2].find("\"offc_text\":\"\""), std::string::npos);
}

TEST_F(OffsetWatch, OwnCallsignAndUnmeasuredOffsetsNeverCount) {
    // The second spelling shows that the own callsign is matched whatever its case.
    hear(6.0f, T0, {"W1AW", "w1aw"});
    // Two separate cases: this reading has a plausible 6 Hz but is flagged as not measured, the
    // next is flagged as measured but holds no number.
    offset_watch_note_frame(calibration_of(loop), "K1AA", 6.0f, false, T0);
    offset_watch_note_frame(calibration_of(loop), "K2BB", NAN, true, T0);
    // An emergency incident named with the own callsign adds nothing either.
    offset_watch_note_emergency(calibration_of(loop), 7, 2, 6.0f, true, T0);
    // Leading blanks, lower case and the text after the comma must not hide the own callsign. The
    // reading before this was waiting for a name and the one after it finds the name known, so
    // both ways in are covered.
    offset_watch_emergency_named(calibration_of(loop), 7, 2, "  w1aw, test", T0 + 1000);
    offset_watch_note_emergency(calibration_of(loop), 7, 2, 6.0f, true, T0 + 2000);
    offset_watch_sweep(calibration_of(loop), T0 + 3000);
    EXPECT_EQ(offset_watch_fields(calibration_of(loop)).heard, 0);
}

TEST_F(OffsetWatch, EmergencyReadingsCountOnceTheirIncidentIsNamedInTime) {
    // Naming after 5 minutes still rescues the waiting readings, after 11 minutes it comes too
    // late; the limit lies between the two.
    struct Case {
        uint64_t named_after_ms;
        int heard;
    } cases[] = {{5 * 60000, 1}, {11 * 60000, 0}};
    for (const Case &c : cases) {
        // Each case starts with an empty watch, otherwise the station counted in the first would
        // carry over into the second.
        offset_watch_init(&calibration_of(loop)->offset);
        offset_watch_note_emergency(calibration_of(loop), 3, 1, 6.0f, true, T0);
        offset_watch_note_emergency(calibration_of(loop), 3, 1, 6.2f, true, T0 + 4000);
        // It has the same second number as the named incident and never gets a name itself. If
        // incidents were told apart by that number alone, K7XYZ would end up with three readings
        // instead of two.
        offset_watch_note_emergency(calibration_of(loop), 9, 1, 1.0f, true, T0);  // another incident
        // Only the first word is the callsign; the distance after it must not end up in the
        // station's name.
        offset_watch_emergency_named(calibration_of(loop), 3, 1, "K7XYZ 12 miles N", T0 + c.named_after_ms);
        offset_watch_sweep(calibration_of(loop), T0 + c.named_after_ms);
        EXPECT_EQ(offset_watch_fields(calibration_of(loop)).heard, c.heard) << c.named_after_ms;
        if (c.heard) {
            // The watch was emptied above, so the first station counted sits in slot 0.
            const oc_station &s = calibration_of(loop)->offset.consensus.stations[0];
            EXPECT_STREQ(s.call, "K7XYZ");
            ASSERT_EQ(s.count, 2u);
            // Keeping the time of hearing and not that of naming means a late name cannot make old
            // readings look fresh.
            EXPECT_EQ(s.ring[0].at, int64_t(T0));  // the times they were heard
            EXPECT_EQ(s.ring[1].at, int64_t(T0 + 4000));
        }
    }
    // A later frame of the named incident counts under its callsign at once.
    offset_watch_init(&calibration_of(loop)->offset);
    offset_watch_emergency_named(calibration_of(loop), 4, 4, "K7XYZ", T0);
    offset_watch_note_emergency(calibration_of(loop), 4, 4, 6.0f, true, T0 + 1000);
    EXPECT_EQ(calibration_of(loop)->offset.consensus.stations[0].count, 1u);
    // The age is counted from the naming at T0, so this reading comes one second past the limit
    // and the count stays at 1.
    offset_watch_note_emergency(calibration_of(loop), 4, 4, 6.0f, true, T0 + OFFSET_INCIDENT_MS + 1000);
    EXPECT_EQ(calibration_of(loop)->offset.consensus.stations[0].count, 1u);  // named too long ago
}

TEST_F(OffsetWatch, NothingIsRaisedOnTheFzevraPlan) {
    // The plan is chosen without reference to the loop, so it outlives this fixture; the plan in
    // force before is remembered to be put back.
    const channel_plan *before = channel_plan_select(1);
    hear(6.0f, T0);
    // The same three frames raise the wide alert in FarOffAnnounceFramesRaiseTheWideAlert, so the
    // empty notices below are due to the plan alone.
    for (int i = 0; i < 3; i++) offset_watch_note_wide(calibration_of(loop), 40.0f, T0 + uint64_t(i) * 4000);
    offset_watch_sweep(calibration_of(loop), T0 + 9000);
    // Selecting takes an index but returns a pointer, hence the mapping back to 1 or 0. It runs
    // before the checks, so a failing one cannot leave the plan changed for other tests.
    channel_plan_select(before == &FZEVRA_PLAN ? 1 : 0);
    EXPECT_STREQ(offset_watch_fields(calibration_of(loop)).state, "ok");
    // The stations are still counted and found to agree; the plan holds back the alert, not the
    // measuring.
    EXPECT_EQ(offset_watch_fields(calibration_of(loop)).agree, 3);
    EXPECT_TRUE(notices_of("radio_off_frequency").empty());
    EXPECT_TRUE(notices_of("frames_off_frequency").empty());
}

TEST_F(OffsetWatch, FarOffAnnounceFramesRaiseTheWideAlert) {
    // The frames fall at 0, 4 and 8 s and carry no callsign, so this alert rests on the number of
    // frames and not on stations.
    for (int i = 0; i < 3; i++) offset_watch_note_wide(calibration_of(loop), 40.0f, T0 + uint64_t(i) * 4000);
    offset_watch_sweep(calibration_of(loop), T0 + 9000);
    ASSERT_EQ(notices_of("frames_off_frequency").size(), 1u);
    EXPECT_EQ(lines_since_start("offset_wide_raised").size(), 1u);
    const offc_fields f = offset_watch_fields(calibration_of(loop));
    EXPECT_TRUE(f.wide_up);
    EXPECT_NEAR(f.wide_hz, 40.0f, 1e-4);
    EXPECT_EQ(f.wide_heard, 3);
    EXPECT_EQ(std::string(f.wide_text).rfind("Announce frames are arriving about 40 Hz above", 0), 0u);
}

// The test rig behind its own thread on a stepped clock; the loop asks it to retune.
class OffsetRetune : public OffsetWatch {
protected:
    // The base goes first because the loop and the settings are used right after it. Automatic
    // retune is on for these tests unless one sets it to 0 itself.
    void SetUp() override {
        OffsetWatch::SetUp();
        rig.start_dummy();
        event_loop_set_rig(loop, rig.t);
        station_manager_setting_set(sm, "rig_auto_retune", "1");
    }
    // The loop lets go of the rig thread before the base takes the loop down and before the rig
    // member is destroyed.
    void TearDown() override {
        event_loop_set_rig(loop, nullptr);
        OffsetWatch::TearDown();
    }
    // Each post is waited for before the next. The wait counter is read before posting, so a
    // thread that finishes quickly is not missed. A failed ASSERT_TRUE here leaves only this
    // helper, not the test that called it.
    void tune(uint32_t mode) {
        uint64_t seen = rig.clk.waits.load();
        rig_thread_post_set_freq(rig.t, 7074000);
        ASSERT_TRUE(rig.clk.settled(seen));
        seen = rig.clk.waits.load();
        rig_thread_post_set_mode(rig.t, mode, 0);
        ASSERT_TRUE(rig.clk.settled(seen));
    }
    // A sweep, then waits until the rig thread has served what the sweep posted.
    void sweep(uint64_t now) {
        const uint64_t seen = rig.clk.waits.load();
        offset_watch_sweep(calibration_of(loop), now);
        // With no request outstanding the rig thread has nothing to serve, and waiting for it to
        // settle would wait for nothing.
        if (calibration_of(loop)->offset.retune_req) {
            ASSERT_TRUE(rig.clk.settled(seen));
        }
    }
    Station rig;
};

TEST_F(OffsetRetune, PostedOnlyWhileQuietThenAnsweredOk) {
    tune(RIG_MODE_USB);
    hear(6.0f, T0);
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);  // receiving: no retune now
    offset_watch_sweep(calibration_of(loop), T0 + 1000);
    EXPECT_TRUE(lines_since_start("offset_retune_posted").empty());
    EXPECT_STREQ(offset_watch_fields(calibration_of(loop)).state, "ok");  // it may correct itself: no alert
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    // No new frames are needed: the readings from T0 still count, so the first sweep while idle
    // posts the retune.
    sweep(T0 + 2000);
    ASSERT_EQ(lines_since_start("offset_retune_posted").size(), 1u);
    EXPECT_STREQ(offset_watch_fields(calibration_of(loop)).state, "retuning");
    EXPECT_STREQ(offset_watch_fields(calibration_of(loop)).sideband, "usb");
    // The rig has already answered, but the notice, the shifted readings and the return to ok come
    // only with this sweep.
    offset_watch_sweep(calibration_of(loop), T0 + 3000);
    // 7,074,000 Hz from tune plus the 6 Hz correction.
    EXPECT_EQ(rig_dummy_freq(rig.b), 7074006u);
    ASSERT_EQ(notices_of("radio_retuned").size(), 1u);
    EXPECT_EQ(notices_of("radio_retuned")[0],
              "radio_retuned|1|Zevra retuned the radio 6 Hz up: the other stations agreed it was off.");
    const offc_fields f = offset_watch_fields(calibration_of(loop));
    EXPECT_STREQ(f.state, "ok");
    EXPECT_EQ(f.last_retune_hz, 6);
    EXPECT_GT(f.last_retune_ms, 0);
    // 6 Hz less the 6 Hz correction leaves 0; unshifted, the same readings would ask for another
    // retune.
    EXPECT_NEAR(f.offset_hz, 0.0f, 1e-4);  // the old readings were moved by the correction
    EXPECT_TRUE(notices_of("radio_off_frequency").empty());
}

TEST_F(OffsetRetune, ModeRefusalRaisesTheAlertWithItsReason) {
    tune(RIG_MODE_AM);
    hear(6.0f, T0);
    sweep(T0 + 1000);
    // The retune is posted even on AM: the mode is refused in the rig's answer, not checked before
    // posting.
    ASSERT_EQ(lines_since_start("offset_retune_posted").size(), 1u);
    offset_watch_sweep(calibration_of(loop), T0 + 2000);
    ASSERT_EQ(lines_since_start("offset_retune_result").size(), 1u);
    const auto raised = notices_of("radio_off_frequency");
    ASSERT_EQ(raised.size(), 1u);
    // Only the end is compared, as the reason is appended to the usual alert text.
    const std::string tail = " Zevra could not retune the radio: it is not on USB or LSB.";
    EXPECT_EQ(raised[0].compare(raised[0].size() - tail.size(), tail.size(), tail), 0) << raised[0];
    EXPECT_STREQ(offset_watch_fields(calibration_of(loop)).state, "alert");
    // The failure waits ten minutes before the next try.
    offset_watch_sweep(calibration_of(loop), T0 + 3000);
    EXPECT_EQ(lines_since_start("offset_retune_posted").size(), 1u);
}

TEST_F(OffsetRetune, WithoutAutomaticRetuneTheAlertSuggestsIt) {
    station_manager_setting_set(sm, "rig_auto_retune", "0");
    tune(RIG_MODE_LSB);
    hear(-6.0f, T0);
    offset_watch_sweep(calibration_of(loop), T0 + 1000);
    EXPECT_TRUE(lines_since_start("offset_retune_posted").empty());
    const offc_fields f = offset_watch_fields(calibration_of(loop));
    EXPECT_STREQ(f.state, "alert");
    EXPECT_STREQ(f.sideband, "lsb");
    // On LSB the sign turns round: an offset of -6 Hz asks for the dial to go up 6, where on USB
    // +6 Hz does.
    EXPECT_EQ(f.dial_fix_hz, 6);
    EXPECT_STREQ(f.text,
                 "Your radio seems about 6 Hz low: 3 of the 3 stations heard agree. Turn the dial up 6 Hz (LSB). Or "
                 "let Zevra correct it: turn on automatic correction in Settings > Radio.");
}

}  // namespace offset_watch_test
