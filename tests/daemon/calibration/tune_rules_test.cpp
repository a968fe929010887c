// The shared rules of tune, key test, rig tuner and self test: the refusal order, the outbox
// hold, the run's state machine through its ends, and the meter-read timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/calibration/tune_rules.h"

namespace {

// Starts every flag at zero, then sets the two fields whose zero value is itself a refusal:
// without a valid callsign or a running radio, a condition meant to be clear would be refused.
// Tests change only what they study, so any other refusal comes from the flags they set.
tune_cond clear_cond() {
    tune_cond c{};
    c.callsign_valid = 1;
    c.radio_running = 1;
    return c;
}

// Most rows that set several flags at once are about precedence: the expected reason names the one
// that must win. The stuck radio row raises five obstacles and expects only
// TUNE_REFUSAL_PTT_STUCK. The rows with a hold show that it matters too: an inhibit is overlooked
// under TUNE_HOLD_INHIBITED but still refuses under TUNE_HOLD_HOLDING, while a sending outbox is
// overlooked under TUNE_HOLD_HOLDING.
TEST(TuneRules, RefusalOrder) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; each edits the
        // condition it is handed in place.
        void (*set)(tune_cond &);
        int32_t reason;
    } cases[] = {
        {"nothing", [](tune_cond &) {}, TUNE_REFUSAL_NONE},
        {"no keying wins over vox", [](tune_cond &c) { c.no_keying = c.vox_keying = 1; }, TUNE_REFUSAL_NO_KEYING},
        {"own emergency first", [](tune_cond &c) { c.emergency_ours = c.emergency_heard = c.no_audio = 1; },
         TUNE_REFUSAL_EMERGENCY_OURS},
        {"inhibit", [](tune_cond &c) { c.tx_inhibited = 1; }, TUNE_REFUSAL_TX_INHIBIT},
        {"a stuck radio before the sound device and the inhibit",
         [](tune_cond &c) { c.ptt_stuck = c.tx_not_ours = c.no_audio = c.tx_inhibited = c.outbox_sending = 1; },
         TUNE_REFUSAL_PTT_STUCK},
        {"a radio keyed at the radio after a lost link",
         [](tune_cond &c) { c.tx_not_ours = c.keying_lost = c.no_audio = 1; }, TUNE_REFUSAL_KEYING_LOST},
        {"a radio keyed at the radio", [](tune_cond &c) { c.tx_not_ours = c.listen_only = 1; },
         TUNE_REFUSAL_TX_NOT_OURS},
        {"a radio keyed at the radio before the key mark", [](tune_cond &c) { c.tx_not_ours = c.no_key_mark = 1; },
         TUNE_REFUSAL_TX_NOT_OURS},
        {"the key mark that cannot be written before the sound device and listen only",
         [](tune_cond &c) { c.no_key_mark = c.no_audio = c.listen_only = c.outbox_sending = 1; }, TUNE_REFUSAL_KEY_MARK},
        {"the tune's own inhibit", [](tune_cond &c) { c.tx_inhibited = 1; c.hold = TUNE_HOLD_INHIBITED; },
         TUNE_REFUSAL_NONE},
        {"inhibit while holding", [](tune_cond &c) { c.tx_inhibited = 1; c.hold = TUNE_HOLD_HOLDING; },
         TUNE_REFUSAL_TX_INHIBIT},
        {"listen only before the net", [](tune_cond &c) { c.listen_only = c.net_cycle = 1; },
         TUNE_REFUSAL_LISTEN_ONLY},
        {"outbox", [](tune_cond &c) { c.outbox_sending = 1; }, TUNE_REFUSAL_OUTBOX_BUSY},
        {"outbox already held", [](tune_cond &c) { c.outbox_sending = 1; c.hold = TUNE_HOLD_HOLDING; },
         TUNE_REFUSAL_NONE},
        {"callsign", [](tune_cond &c) { c.callsign_valid = 0; c.radio_running = 0; }, TUNE_REFUSAL_CALLSIGN},
        {"radio", [](tune_cond &c) { c.radio_running = 0; }, TUNE_REFUSAL_NO_RADIO},
    };
    for (const Case &c : cases) {
        // Built anew for each row, so flags set by one row cannot leak into the next and change
        // which refusal wins.
        tune_cond cond = clear_cond();
        c.set(cond);
        EXPECT_EQ(tune_refusal(&cond), c.reason) << c.what;
    }
    // A null condition must give a refusal, never TUNE_REFUSAL_NONE, so a caller with no data is
    // not told it may transmit.
    EXPECT_EQ(tune_refusal(nullptr), TUNE_REFUSAL_NO_RADIO);
    EXPECT_STREQ(tune_refusal_name(TUNE_REFUSAL_NO_KEYING), "no_keying");
    EXPECT_STREQ(tune_refusal_text(TUNE_REFUSAL_NO_KEYING),
                 "nothing keys the radio yet: set up its keying (CAT control or a keying line) in Settings > Radio");
    EXPECT_STREQ(tune_refusal_name(TUNE_REFUSAL_PTT_STUCK), "ptt_stuck");
    EXPECT_STREQ(tune_refusal_name(TUNE_REFUSAL_TX_NOT_OURS), "transmit_not_ours");
    EXPECT_STREQ(tune_refusal_name(TUNE_REFUSAL_KEY_MARK), "key_mark_failed");
    EXPECT_STREQ(tune_refusal_name(TUNE_REFUSAL_NONE), "none");
    EXPECT_STREQ(tune_refusal_text(TUNE_REFUSAL_NONE), "");
    // Codes outside the known set still give printable strings, and the name and the text have
    // different fallbacks.
    EXPECT_STREQ(tune_refusal_name(99), "unknown");
    EXPECT_STREQ(tune_refusal_text(99), "refused");
    // Only the five reasons listed may end a tone already on the air. The rest, such as listen
    // only or a busy outbox, count before airing. The loop stops at TUNE_REFUSAL_NO_RADIO, so a
    // reason numbered above it would need the bound moved to be covered.
    for (int32_t r = 0; r <= TUNE_REFUSAL_NO_RADIO; r++)
        EXPECT_EQ(tune_refusal_cuts_air(r), r == TUNE_REFUSAL_EMERGENCY_OURS || r == TUNE_REFUSAL_EMERGENCY_HEARD ||
                                                r == TUNE_REFUSAL_KEYING_LOST || r == TUNE_REFUSAL_NO_AUDIO ||
                                                r == TUNE_REFUSAL_TX_INHIBIT)
            << r;
}

// Follows the hold through its life: taken at the press, turned into an inhibit when the radio
// keys, and settled at the end. A press takes the hold only if the caller allows it and the busy
// outbox is the sole obstacle, in which case the reason becomes TUNE_REFUSAL_NONE.
TEST(TuneRules, OutboxHoldOnPressKeyedAndEnd) {
    struct Case {
        const char *what;
        bool outbox, allow, radio, callsign;
        int32_t hold, reason;
    } cases[] = {
        {"busy, hold allowed", true, true, true, true, TUNE_HOLD_HOLDING, TUNE_REFUSAL_NONE},
        {"busy, no hold allowed", true, false, true, true, TUNE_HOLD_NONE, TUNE_REFUSAL_OUTBOX_BUSY},
        {"busy, radio not running", true, true, false, true, TUNE_HOLD_NONE, TUNE_REFUSAL_NO_RADIO},
        {"busy, no callsign", true, true, false, false, TUNE_HOLD_NONE, TUNE_REFUSAL_CALLSIGN},
        {"idle", false, true, true, true, TUNE_HOLD_NONE, TUNE_REFUSAL_NONE},
    };
    for (const Case &c : cases) {
        tune_cond cond = clear_cond();
        cond.outbox_sending = c.outbox;
        cond.radio_running = c.radio;
        cond.callsign_valid = c.callsign;
        // Starts at a value no row expects, so a call that forgot to store a reason would fail,
        // even where the right answer is TUNE_REFUSAL_NONE.
        int32_t reason = -1;
        EXPECT_EQ(tune_hold_on_press(&cond, c.allow, &reason), c.hold) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    tune_cond busy = clear_cond();
    // Holding the outbox would clear one obstacle and leave listen only standing, so no hold is
    // taken and the reason names what remains, although the hold was allowed.
    busy.outbox_sending = busy.listen_only = 1;
    int32_t reason = -1;
    EXPECT_EQ(tune_hold_on_press(&busy, true, &reason), TUNE_HOLD_NONE);  // not the only obstacle
    EXPECT_EQ(reason, TUNE_REFUSAL_LISTEN_ONLY);
    EXPECT_EQ(tune_hold_on_press(nullptr, true, &reason), TUNE_HOLD_NONE);
    EXPECT_EQ(reason, TUNE_REFUSAL_NO_RADIO);
    // Keying converts a hold that exists but never creates one: TUNE_HOLD_NONE passes through
    // unchanged.
    EXPECT_EQ(tune_hold_on_keyed(TUNE_HOLD_HOLDING), TUNE_HOLD_INHIBITED);
    EXPECT_EQ(tune_hold_on_keyed(TUNE_HOLD_NONE), TUNE_HOLD_NONE);
    // With false, as for a run that never aired, a plain hold is dropped at once; with true it
    // outlives the run. TUNE_HOLD_INHIBITED is kept even with false, so ending the run does not by
    // itself lift the inhibit.
    EXPECT_EQ(tune_hold_on_end(TUNE_HOLD_HOLDING, false), TUNE_HOLD_NONE);
    EXPECT_EQ(tune_hold_on_end(TUNE_HOLD_HOLDING, true), TUNE_HOLD_HOLDING);
    EXPECT_EQ(tune_hold_on_end(TUNE_HOLD_INHIBITED, false), TUNE_HOLD_INHIBITED);
    EXPECT_STREQ(tune_hold_name(TUNE_HOLD_INHIBITED), "inhibited");
    EXPECT_STREQ(tune_hold_name(7), "unknown");
}

// Zero and negative lengths must be caught before the conversion to unsigned: -5 converted first
// would be a huge number and come out as the maximum 30 instead of the default 20.
TEST(TuneRules, LengthIsClamped) {
    struct Case {
        int32_t in;
        uint32_t out;
    } cases[] = {{0, 20}, {-5, 20}, {1, 1}, {30, 30}, {31, 30}, {600, 30}};
    for (const Case &c : cases) EXPECT_EQ(tune_clamp_s(c.in), c.out) << c.in;
}

// The run through a list of events: each event's step result and the state after it.
struct Step {
    tune_sm_event ev;
    // What the step asks of its caller: 1 where a free tick lets a waiting run be submitted, 2
    // where a submitted run has to be stopped, 0 where there is nothing to do.
    int32_t result;
    // A submitted request that has not keyed still reads "waiting", so the submission shows only
    // in the result, not here.
    const char *state;
};

// Fields left out of these designated initialisers are zero, so each helper raises only the
// signals it names.
tune_sm_event start(int32_t secs, int32_t refusal = 0) { return {.kind = TUNE_EV_START, .secs = secs, .refusal = refusal}; }
tune_sm_event stop() { return {.kind = TUNE_EV_STOP}; }
tune_sm_event emergency() { return {.kind = TUNE_EV_EMERGENCY}; }
tune_sm_event tick(int32_t refusal = 0) { return {.kind = TUNE_EV_TICK, .refusal = refusal}; }
// The only helper that sets free, the signal on which a waiting run is submitted.
tune_sm_event free_tick() { return {.kind = TUNE_EV_TICK, .free = 1}; }
tune_sm_event airing(int32_t refusal = 0) { return {.kind = TUNE_EV_TICK, .refusal = refusal, .airing = 1}; }
// Reports the submitted request as over. With aired set the run finishes; with neither flag it
// goes back to waiting for another try; with not_aired it ends instead of trying again.
tune_sm_event done(bool aired, bool not_aired = false) {
    return {.kind = TUNE_EV_TICK, .airing = uint8_t(aired), .done = 1, .not_aired = uint8_t(not_aired)};
}

// Replays the events on a fresh machine and hands it back so the caller can check how it ended. A
// mismatch is recorded and the replay goes on, so failures at later steps may merely follow from
// the first one.
tune_sm run(const std::vector<Step> &steps, const char *what) {
    tune_sm sm;
    tune_sm_init(&sm);
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(tune_sm_step(&sm, &s.ev), s.result) << what << " step " << i;
        EXPECT_STREQ(tune_state_name(&sm), s.state) << what << " step " << i;
        i++;
    }
    return sm;
}

// A stop or cutting refusal after submission does not end the run at once: the step returns 2,
// repeats return 0, and the state turns "off" only when the request is reported done. The end
// reason is remembered meanwhile, and an emergency overrides an earlier stop and asks for the stop
// again.
TEST(TuneRules, RunsEndAsTheyShould) {
    struct Case {
        const char *what;
        std::vector<Step> steps;
        // The refusal is kept only for TUNE_END_REFUSED. An emergency heard while waiting arrives
        // as a refusal but ends as TUNE_END_EMERGENCY with refusal 0.
        int32_t end, refusal;
    } cases[] = {
        {"finished",
         {{start(0), 0, "waiting"}, {free_tick(), 1, "waiting"}, {airing(), 0, "on_air"}, {done(true), 0, "off"}},
         TUNE_END_FINISHED, 0},
        {"refused at start", {{start(10, TUNE_REFUSAL_NO_AUDIO), 0, "off"}}, TUNE_END_REFUSED, TUNE_REFUSAL_NO_AUDIO},
        {"stopped while waiting", {{start(10), 0, "waiting"}, {stop(), 0, "off"}}, TUNE_END_STOPPED, 0},
        {"listen only ends a waiting run",
         {{start(10), 0, "waiting"}, {tick(TUNE_REFUSAL_LISTEN_ONLY), 0, "off"}}, TUNE_END_REFUSED,
         TUNE_REFUSAL_LISTEN_ONLY},
        {"emergency heard ends a waiting run",
         {{start(10), 0, "waiting"}, {tick(TUNE_REFUSAL_EMERGENCY_HEARD), 0, "off"}}, TUNE_END_EMERGENCY, 0},
        {"listen only is ignored on the air",
         {{start(10), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(), 0, "on_air"},
          {airing(TUNE_REFUSAL_LISTEN_ONLY), 0, "on_air"},
          {done(true), 0, "off"}},
         TUNE_END_FINISHED, 0},
        {"inhibit cuts the air",
         {{start(10), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(TUNE_REFUSAL_TX_INHIBIT), 2, "on_air"},
          {airing(TUNE_REFUSAL_TX_INHIBIT), 0, "on_air"},
          {done(true), 0, "off"}},
         TUNE_END_REFUSED, TUNE_REFUSAL_TX_INHIBIT},
        {"stop then emergency while submitted",
         {{start(10), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(), 0, "on_air"},
          {stop(), 2, "on_air"},
          {stop(), 0, "on_air"},
          {emergency(), 2, "on_air"},
          {done(true), 0, "off"}},
         TUNE_END_EMERGENCY, 0},
        {"unaired request waits again",
         {{start(10), 0, "waiting"}, {free_tick(), 1, "waiting"}, {done(false), 0, "waiting"}}, TUNE_END_NONE, 0},
        {"unaired rig tuner ends not aired",
         {{start(15), 0, "waiting"}, {free_tick(), 1, "waiting"}, {done(false, true), 0, "off"}}, TUNE_END_NOT_AIRED,
         0},
        {"cut part-way ends cut short",
         {{start(10), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(), 0, "on_air"},
          {{.kind = TUNE_EV_TICK, .done = 1, .cut = 1}, 0, "off"}},
         TUNE_END_CUT_SHORT, 0},
        {"cut before anything played ends not aired though keyed",
         {{start(1), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(), 0, "on_air"},
          {{.kind = TUNE_EV_TICK, .done = 1, .cut = 2}, 0, "off"}},
         TUNE_END_NOT_AIRED, 0},
        {"a stop asked wins over the cut",
         {{start(10), 0, "waiting"},
          {free_tick(), 1, "waiting"},
          {airing(), 0, "on_air"},
          {stop(), 2, "on_air"},
          {{.kind = TUNE_EV_TICK, .done = 1, .cut = 1}, 0, "off"}},
         TUNE_END_STOPPED, 0},
        {"submit failed waits again",
         {{start(10), 0, "waiting"}, {free_tick(), 1, "waiting"}, {{.kind = TUNE_EV_SUBMIT_FAILED}, 0, "waiting"}},
         TUNE_END_NONE, 0},
        {"a start while running changes nothing",
         {{start(10), 0, "waiting"}, {start(5), 0, "waiting"}, {free_tick(), 1, "waiting"}, {start(5), 0, "waiting"}},
         TUNE_END_NONE, 0},
    };
    for (const Case &c : cases) {
        tune_sm sm = run(c.steps, c.what);
        EXPECT_EQ(sm.end_reason, c.end) << c.what;
        EXPECT_EQ(sm.end_refusal, c.refusal) << c.what;
    }
    // The machine clamps the length itself: a start of 31 is stored as 30.
    tune_sm sm = run({{start(31), 0, "waiting"}}, "length");
    EXPECT_EQ(sm.secs, 30u);
}

TEST(TuneRules, WithdrawOnceWhenBehindBeforeAiring) {
    // The free tick matters: it leaves the request submitted but not keyed, the one stage here at
    // which a withdrawal is asked for.
    tune_sm sm = run({{start(10), 0, "waiting"}, {free_tick(), 1, "waiting"}}, "withdraw");
    tune_sm_event behind{.kind = TUNE_EV_TICK, .behind = 1};
    EXPECT_EQ(tune_sm_step(&sm, &behind), TUNE_DO_WITHDRAW);
    EXPECT_EQ(tune_sm_step(&sm, &behind), TUNE_DO_NOTHING);
    tune_sm_event back = done(false);
    tune_sm_step(&sm, &back);  // returned to waiting: may withdraw again after the next submit
    EXPECT_EQ(sm.withdraw_asked, 0);
    EXPECT_EQ(tune_sm_step(&sm, &behind), TUNE_DO_NOTHING);  // waiting: no withdraw
}

TEST(TuneRules, EndNamesAndTexts) {
    tune_sm sm{};
    sm.end_reason = TUNE_END_REFUSED;
    sm.end_refusal = TUNE_REFUSAL_LISTEN_ONLY;
    EXPECT_STREQ(tune_end_text(&sm), "the station is set to listen only");
    // A refused end takes its text from end_refusal, so an unknown code falls back to the general
    // refusal text.
    sm.end_refusal = 77;
    EXPECT_STREQ(tune_end_text(&sm), "refused");
    // end_refusal still holds 77 here, which shows that the other ends ignore it.
    sm.end_reason = TUNE_END_NOT_AIRED;
    EXPECT_STREQ(tune_end_text(&sm), "the radio did not transmit");
    EXPECT_STREQ(tune_end_name(TUNE_END_NOT_AIRED), "not_aired");
    sm.end_reason = TUNE_END_CUT_SHORT;
    EXPECT_STREQ(tune_end_text(&sm), "the radio stopped transmitting before the end");
    EXPECT_STREQ(tune_end_name(TUNE_END_CUT_SHORT), "cut_short");
    EXPECT_STREQ(tune_end_name(7), "unknown");
    EXPECT_STREQ(tune_state_name(nullptr), "off");
}

TEST(TuneRules, Meters) {
    EXPECT_EQ(tune_meter_mode(false, false, -1), TUNE_METER_NONE);
    EXPECT_EQ(tune_meter_mode(true, false, -1), TUNE_METER_READS);
    EXPECT_EQ(tune_meter_mode(false, true, 0), TUNE_METER_QUIET);
    EXPECT_STREQ(tune_meter_mode_name(9), "none");
    // The gap between reads never drops below 300 ms, whatever poll interval is set; longer
    // intervals such as 450 pass unchanged.
    EXPECT_EQ(tune_meter_gap_ms(-4), 300);
    EXPECT_EQ(tune_meter_gap_ms(450), 450);
    // A poll of 175 adds 300 to the 1900 base, the same as the minimum gap, while zero and
    // negative polls add nothing.
    EXPECT_EQ(tune_meter_ack_wait_ms(175), 2200);
    EXPECT_EQ(tune_meter_ack_wait_ms(0), 1900);
    EXPECT_EQ(tune_meter_ack_wait_ms(-3), 1900);
    // A read is due only in TUNE_METER_READS mode, on the air, not ending and with no read
    // outstanding, once the gap has passed. With a poll of 175 that is at 300 ms and not at 299;
    // with 500, 499 is still too early. The blocked rows use 1000 ms, so time cannot be what holds
    // them back.
    struct Case {
        int32_t mode;
        bool on_air, ending, outstanding;
        int64_t since;
        int32_t poll;
        bool due;
    } cases[] = {
        {TUNE_METER_READS, true, false, false, 300, 175, true},
        {TUNE_METER_READS, true, false, false, 299, 175, false},
        {TUNE_METER_READS, true, false, false, 499, 500, false},
        {TUNE_METER_READS, true, false, false, 300, -50, true},
        {TUNE_METER_QUIET, true, false, false, 1000, 175, false},
        {TUNE_METER_READS, false, false, false, 1000, 175, false},
        {TUNE_METER_READS, true, true, false, 1000, 175, false},
        {TUNE_METER_READS, true, false, true, 1000, 175, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tune_meter_read_due(c.mode, c.on_air, c.ending, c.outstanding, c.since, c.poll), c.due)
            << c.mode << " " << c.since << " " << c.poll;
}

}  // namespace
