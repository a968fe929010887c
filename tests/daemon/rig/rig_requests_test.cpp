// The operator's changes and the self test's requests on the test rig, through the rig thread on a
// stepped clock: calibrated frequencies, the rig file's cover, a power the radio caps, retunes by
// mode and shown late, the power minimum and its restore ordered around keying, meter turns spread
// over keyed polls, and the refusals with their texts in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/rig/freq_cal.h"
#include "daemon/rig/rig_settings.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"

namespace {

// Each test posts requests to the rig thread of a Station and then checks two sides apart: what
// reached the radio, through the rig_dummy calls, and what the thread reports, through the
// snapshot and the log. Log capture starts here, before the Station exists, so events from its
// start are caught too. Tests that build several Stations in a loop share one capture across their
// rows.
class RigRequests : public ::testing::Test {
protected:
    void SetUp() override { log_events_start(); }
};

// Posts with the thread idle and waits until it has served the post and waits again.
template <class F>
void served(Station &s, F post) {
    // Read before the post: a count taken after it could already include the wait that follows the
    // served request, and settled would then look for a further one.
    const uint64_t mark = s.clk.waits.load();
    post();
    // A failed ASSERT returns from this helper only, so the calling test goes on to its own
    // checks.
    ASSERT_TRUE(s.clk.settled(mark));
}

TEST_F(RigRequests, FrequencyIsCalibratedAndCoveredAndPowerCapped) {
    Station s;
    s.start_dummy([](rig_backend *b) {
        rig_dummy_set_freq_limit(b, 7000000, 7300000);
        rig_dummy_set_power_watts(b, true);
        rig_dummy_set_power_max(b, 50.0);
    });
    // For a dial of 7074000 Hz the 0.5 ppm part is 3.537 Hz and the constant adds 1 Hz. The sum,
    // 7074004.537, rounds up to 7074005.
    const freq_cal cal{.on = 1, .ppm = 0.5, .const_hz = 1.0, .at = 0, .points = 2, .resid = 0};
    rig_thread_set_freq_cal(s.t, &cal);
    served(s, [&] { rig_thread_post_set_freq(s.t, 7074000); });
    rig_snapshot snap = s.snap();
    EXPECT_EQ(rig_dummy_freq(s.b), 7074005u);  // 7074000 x (1 + 0.5e-6) + 1, rounded
    // The snapshot keeps the frequency that was asked for, without the calibration, while the
    // radio holds the corrected one.
    EXPECT_EQ(snap.freq_hz, 7074000u);
    EXPECT_TRUE(snap.freq_known);
    // The count tells a new outcome from an old one, since an empty text means success and two
    // successes in a row would look the same.
    EXPECT_EQ(snap.result_count, 1);
    EXPECT_STREQ(snap.result_text, "");

    served(s, [&] { rig_thread_post_set_freq(s.t, 14074000); });
    snap = s.snap();
    EXPECT_EQ(rig_dummy_freq(s.b), 7074005u) << "nothing sent outside the cover";
    // A refusal counts as an outcome as well, so the count rises although the radio got nothing.
    EXPECT_EQ(snap.result_count, 2);
    EXPECT_STREQ(snap.result_text, "Not changed: this rig file covers only other frequencies, so nothing was sent.");
    const auto lines = log_events_named("rig_operator_set");
    // Both attempts are logged, the sent one and the refused one; the second carries the cover
    // that ruled it out.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_event_text(lines[1], "covers"), "7 to 7.3 MHz");

    served(s, [&] { rig_thread_post_set_power(s.t, 100.0); });
    snap = s.snap();
    EXPECT_STREQ(snap.result_text, "The radio took 50 W, not 100 W (its own limit).");
    EXPECT_TRUE(snap.power_known);
    // The snapshot shows the 50 W the radio took, not the 100 W asked for.
    EXPECT_EQ(snap.tx_power_w, 50.0);
    served(s, [&] { rig_thread_post_set_power(s.t, 40.0); });
    EXPECT_STREQ(s.snap().result_text, "");
    // Two frequency requests and two power requests make four outcomes, whatever their result.
    EXPECT_EQ(s.snap().result_count, 4);
}

TEST_F(RigRequests, RetuneFollowsTheSidebandAndRefusesOtherModes) {
    // The offset is rounded to whole hertz and its sign follows the sideband: +30 on LSB moves the
    // dial down to 7073970, and 30.4 on DATA_USB moves it up by 30. AM is refused with status 2.
    // An offset of 0.2 rounds to no move at all, which ends in status 5.
    struct Case {
        uint32_t mode;
        float offset;
        int status;
        uint64_t dial_after;
        int64_t total;
    } cases[] = {
        {RIG_MODE_LSB, 30.0f, 0, 7073970, -30},
        {RIG_MODE_DATA_USB, 30.4f, 0, 7074030, 30},
        {RIG_MODE_USB, -12.0f, 0, 7073988, -12},
        {RIG_MODE_AM, 30.0f, 2, 7074000, 0},
        {RIG_MODE_USB, 0.2f, 5, 7074000, 0},
    };
    for (const Case &c : cases) {
        // A new Station for each row starts the running total at zero, so the expected total is
        // that of one retune.
        Station s;
        s.start_dummy();
        // The dial and the mode are set and served first, because the retune works from both.
        served(s, [&] { rig_thread_post_set_freq(s.t, 7074000); });
        served(s, [&] { rig_thread_post_set_mode(s.t, c.mode, 0); });
        uint64_t seq = 0;
        served(s, [&] { seq = rig_thread_post_retune(s.t, c.offset); });
        const rig_snapshot snap = s.snap();
        // The matching number shows that the status below belongs to this request and not to an
        // earlier one.
        EXPECT_EQ(snap.retune_seq, seq);
        EXPECT_EQ(snap.retune_status, c.status) << rig_mode_name(c.mode) << " " << c.offset;
        EXPECT_EQ(rig_dummy_freq(s.b), c.dial_after) << rig_mode_name(c.mode);
        EXPECT_EQ(snap.retune_total_hz, c.total);
        EXPECT_EQ(snap.freq_hz, c.dial_after);
    }
}

TEST_F(RigRequests, RetuneShownLateIsCountedAtTheStatusRead) {
    Station s;
    s.start_dummy();
    served(s, [&] { rig_thread_post_set_freq(s.t, 14074000); });
    // Set only after the first change was served, so that the lag falls on the retune: its read
    // still shows 14074000 while the radio is already at 14074050.
    rig_dummy_set_freq_lag(s.b, 1);
    served(s, [&] { rig_thread_post_set_mode(s.t, RIG_MODE_USB, 0); });
    served(s, [&] { rig_thread_post_retune(s.t, 50.0f); });
    rig_snapshot snap = s.snap();
    EXPECT_EQ(snap.retune_status, 5);  // the radio still showed the old frequency
    EXPECT_EQ(snap.retune_total_hz, 0);
    EXPECT_EQ(rig_dummy_freq(s.b), 14074050u);
    // Ten polls bring a status turn, whose frequency read shows the move.
    ASSERT_TRUE(s.clk.run_for(12 * 175));
    // The run was twelve polls of 175 ms, or 2100 ms of stepped time, two polls more than the
    // status turn needs.
    snap = s.snap();
    EXPECT_EQ(snap.retune_total_hz, 50);
    EXPECT_EQ(snap.freq_hz, 14074050u);
    const auto late = log_events_named("rig_retune_shown_late");
    // One event and a total of 50 show that the late move was counted once, even though several
    // polls have passed since.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(log_event_field(late[0], "dial_hz"), "50");
}

TEST_F(RigRequests, PowerMinimumChecksOrLowersAndTheRestorePutsItBack) {
    struct Case {
        double power;
        uint8_t may_lower;
        int status;
        int writes;
        double after;
    } cases[] = {
        {5.0, 0, 0, 0, 5.0},     // already at the minimum: nothing written
        {11.0, 0, 6, 0, 11.0},   // above it and may not lower: not_lowered
        {100.0, 1, 0, 1, 5.0},   // lowered, the restore owed
    };
    for (const Case &c : cases) {
        Station s;
        s.start_dummy([&](rig_backend *b) { rig_dummy_set_power(b, c.power); });
        uint64_t seq = 0;
        served(s, [&] { seq = rig_thread_post_power_min(s.t, c.may_lower); });
        rig_snapshot snap = s.snap();
        EXPECT_EQ(snap.power_min_seq, seq);
        EXPECT_EQ(snap.power_min_status, c.status) << c.power;
        EXPECT_EQ(rig_dummy_power_writes(s.b), c.writes) << c.power;
        // The power before and after is reported in every row, also where nothing was written.
        EXPECT_EQ(snap.power_before_w, c.power);
        EXPECT_EQ(snap.power_after_w, c.after);
        uint64_t rseq = 0;
        // The restore is posted whether or not one is owed; with nothing owed it must still be
        // answered and leave the power alone.
        served(s, [&] { rseq = rig_thread_post_power_restore(s.t); });
        snap = s.snap();
        EXPECT_EQ(snap.power_restore_seq, rseq);
        EXPECT_TRUE(snap.power_restored);
        // In this table the flag and an actual lowering go together, so the flag serves as the
        // expected debt. A row where the two differ would need a column of its own.
        EXPECT_EQ(snap.power_restore_was_owed, c.may_lower != 0);
        EXPECT_EQ(rig_dummy_power(s.b), c.power);
    }
}

TEST_F(RigRequests, RestoreRunsBeforeAKeyUpAndAfterAnUnkey) {
    // The thread is held inside a slow key write while the restore and the next intent arrive.
    // (An unkey is written only after a key-up of the station's: the slow unkey follows one.)
    struct Case {
        bool keyed_first;  // the station keyed the radio before the slow write starts
        bool held_value;   // the slow write
        bool next_value;   // the intent waiting with the restore
        const char *writes;
    } cases[] = {
        {true, false, true, "unkey power:100 key"},  // off the air again: a key-up waits for the restore
        {true, true, false, "key unkey power:100"},  // on the air: the unkey goes first
    };
    for (const Case &c : cases) {
        Station s;
        s.start_dummy();
        // Lowering the power first creates the debt; without it the later restore would have no
        // power:100 to write.
        served(s, [&] { rig_thread_post_power_min(s.t, 1); });
        if (c.keyed_first) s.key(true);
        // Drops the power write and any first key-up from the record, so that the text compared
        // below starts with the slow write.
        rig_dummy_writes_clear(s.b);
        rig_dummy_set_key_delay_ms(s.b, 400);
        // Taken before the post, so that the loop below can see the slow write begin.
        const int calls = rig_dummy_key_calls(s.b);
        // Posted without served, which would wait for the slow write to end and so lose the moment
        // the test needs.
        rig_thread_post_key(s.t, c.held_value);
        for (int i = 0; i < 5000 && rig_dummy_key_calls(s.b) == calls; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(rig_dummy_key_calls(s.b), calls);
        // The restore is posted before the key intent in both rows, yet the second row expects the
        // unkey first. The order therefore comes from the thread's own rule and not from the order
        // of arrival.
        rig_thread_post_power_restore(s.t);
        rig_thread_post_key(s.t, c.next_value);
        for (int i = 0; i < 10000 && s.writes() != c.writes; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(s.writes(), c.writes);
        // Key writes that may still follow while the Station goes away no longer take 400 ms each.
        rig_dummy_set_key_delay_ms(s.b, 0);
    }
}

TEST_F(RigRequests, OwedRestoreRunsAtShutdown) {
    rig_backend *b = nullptr;
    {
        // The inner scope ends the Station, and with it the rig thread, before the log is read.
        // The restore under test happens during that ending.
        Station s;
        s.start_dummy([](rig_backend *be) { rig_dummy_set_power(be, 80.0); });
        served(s, [&] { rig_thread_post_power_min(s.t, 1); });
        b = s.b;
        // Still at the minimum here, so the 80 W is owed when the scope closes.
        EXPECT_EQ(rig_dummy_power(b), 5.0);
    }
    const auto lines = log_events_named("rig_power_restored");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_field(lines[0], "wrote"), "true");
    EXPECT_EQ(log_event_field(lines[0], "ok"), "true");
}

TEST_F(RigRequests, MeterTurnIsSpreadOverKeyedPolls) {
    Station s;
    s.start_dummy();
    s.key(true);
    ASSERT_TRUE(s.clk.run_for(400));
    // The checks below count from this base, because keyed running may already have read meters.
    const int reads = rig_dummy_meter_reads(s.b);
    uint64_t seq = 0;
    served(s, [&] { seq = rig_thread_post_meter_turn(s.t); });
    EXPECT_EQ(rig_dummy_meter_reads(s.b), reads) << "the turn starts without a read";
    ASSERT_TRUE(s.clk.run_for(175));
    EXPECT_EQ(rig_dummy_meter_reads(s.b), reads + 1);  // ALC at the first keyed poll
    // The request's number appears only when both readings are in; after the ALC alone the turn is
    // still open.
    EXPECT_NE(s.snap().meter_seq, seq);
    ASSERT_TRUE(s.clk.run_for(175));
    EXPECT_EQ(rig_dummy_meter_reads(s.b), reads + 1);  // an ordinary poll between
    ASSERT_TRUE(s.clk.run_for(175));
    EXPECT_EQ(rig_dummy_meter_reads(s.b), reads + 2);  // power output
    const rig_snapshot snap = s.snap();
    EXPECT_EQ(snap.meter_seq, seq);
    EXPECT_TRUE(snap.alc_ok);
    EXPECT_TRUE(snap.po_ok);
}

TEST_F(RigRequests, OperatorChangesAreRefusedWhileBusyAndNothingIsSent) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_power_watts(b, true); });
    served(s, [&] { rig_thread_post_set_freq(s.t, 7074000); });
    s.key(true);
    served(s, [&] { rig_thread_post_set_freq(s.t, 7075000); });
    EXPECT_STREQ(s.snap().result_text, "Not changed: the radio is transmitting or about to. Try again when it is back on receive.");
    EXPECT_EQ(rig_dummy_freq(s.b), 7074000u);
    // Back on receive before the next part, so that the refusal there comes from the owed power
    // and not from the transmitter.
    s.key(false);
    served(s, [&] { rig_thread_post_power_min(s.t, 1); });
    // Taken after the lowering, whose own write must not be mistaken for one made by the refused
    // request.
    const int writes = rig_dummy_power_writes(s.b);
    served(s, [&] { rig_thread_post_set_power(s.t, 20.0); });
    EXPECT_STREQ(s.snap().result_text, "Not changed: the radio self test has not put the power back yet. Try again in a moment.");
    EXPECT_EQ(rig_dummy_power_writes(s.b), writes);
}

// Most rows also set the fact that ranks next, so a row passes only if its own reason is tested
// first. For example, "lost" sets transmitting too, and "tx" sets tune_or_selftest. A new reason
// needs a row of its own and a place in its neighbour's facts.
TEST(RigRefusal, FirstMatchingReasonWins) {
    // The least that lets a change through: both facts have to be true, and those not named here
    // are false. With no facts set at all, the "no mode" row shows that the refusal falls to the
    // text about the mode.
    const rig_refusal_facts ok{.can_do = true, .freq_covered = true};
    struct Case {
        const char *name;
        rig_refusal_facts f;
        const char *text;
    } cases[] = {
        {"fine", ok, nullptr},
        {"no freq", {.freq_change = true, .port_lost = true}, "This radio's rig file cannot set the frequency: turn the dial on the radio."},
        {"no power", {.power_change = true}, "This radio's rig file cannot set the power in watts: set it on the radio."},
        {"no mode", {}, "This radio's rig file cannot set the mode: set it on the radio."},
        {"no controls", {.control_change = true}, "This radio's rig file has no controls: use the radio itself."},
        {"no such", {.control_change = true, .no_such_control = true, .can_do = true, .port_lost = true, .freq_covered = true},
         "Not changed: this radio's rig file has no such control or value."},
        {"unwatched", {.control_change = true, .control_transmits = true, .cannot_watch = true, .can_do = true, .freq_covered = true},
         "Not done: this radio's rig file cannot read whether the radio transmits or unkey it, so Zevra could not "
         "watch it. Use the radio's own button."},
        {"tune on", {.control_change = true, .control_transmits = true, .tune_running = true, .can_do = true, .freq_covered = true},
         "Not done: this radio's tune is already running."},
        {"lost", {.can_do = true, .port_lost = true, .transmitting = true, .freq_covered = true},
         "Not changed: the radio is not connected (its port is lost); Zevra reconnects when it is back."},
        {"tx", {.can_do = true, .transmitting = true, .tune_or_selftest = true, .freq_covered = true},
         "Not changed: the radio is transmitting or about to. Try again when it is back on receive."},
        {"tune", {.can_do = true, .tune_or_selftest = true, .profile_running = true, .freq_covered = true},
         "Not changed: Tune or the radio self test is running. Try again when it has finished."},
        {"profile", {.can_do = true, .profile_running = true, .settings_busy = true, .freq_covered = true},
         "Not changed: the CAT profile is running. Try again when it has finished."},
        {"settings", {.can_do = true, .settings_busy = true, .power_not_back = true, .freq_covered = true},
         "Not changed: Zevra is setting the radio settings you agreed to. Try again in a moment."},
        {"power", {.can_do = true, .power_not_back = true, .read_only = true, .freq_covered = true},
         "Not changed: the radio self test has not put the power back yet. Try again in a moment."},
        {"never", {.can_do = true, .read_only = true}, "Not changed: you said never to this radio's setup, so Zevra sends it nothing but keying."},
        {"cover", {.freq_change = true, .can_do = true}, "Not changed: this rig file covers only other frequencies, so nothing was sent."},
    };
    for (const Case &c : cases) {
        const char *got = rig_operator_set_refusal(&c.f);
        // A null text in the table means that no refusal is expected, so the pointer itself is
        // compared.
        if (!c.text)
            EXPECT_EQ(got, nullptr) << c.name;
        else
            EXPECT_STREQ(got ? got : "(none)", c.text) << c.name;
    }
}

}  // namespace
