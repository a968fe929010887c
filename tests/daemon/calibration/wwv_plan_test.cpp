// The WWV check's rules: carriers and dials, band verdicts, decode choice, the hourly schedule
// and its spacing, start and offer decisions, the away record's text and the resume decision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "daemon/calibration/wwv_plan.h"

namespace {

// Checks the WWV planning rules as plain functions: each call gets its times, flags and texts as
// arguments and the result is compared directly, so no radio, thread or real clock takes part. The
// larger decisions are tables of rows, many of which put the last value before a limit beside the
// limit itself, so a threshold moved by one unit fails a row. The schedule tests work in
// milliseconds, with H as one hour, while the band verdicts take seconds. The away record is
// formatted and parsed back first, then a similar record is judged against probes of the station
// after a restart.
constexpr uint64_t H = 3600000;

TEST(WwvPlan, CarriersAndDials) {
    EXPECT_EQ(wwv_plan_carrier_hz(0), 10e6);
    EXPECT_EQ(wwv_plan_carrier_hz(1), 5e6);
    // An index outside the list gives 0.0 on either side, so a caller can walk the list until it
    // meets a zero. Index 0 is 10 MHz and index 1 is 5 MHz: the order is not by frequency.
    EXPECT_EQ(wwv_plan_carrier_hz(2), 0.0);
    EXPECT_EQ(wwv_plan_carrier_hz(-1), 0.0);
    // The calibration list is longer than the listening list: index 2 is 15 MHz here but already
    // past the end above.
    EXPECT_EQ(wwv_plan_cal_carrier_hz(2), 15e6);
    EXPECT_EQ(wwv_plan_cal_carrier_hz(3), 0.0);
    // The dial sits 1000 Hz below the carrier, so in upper sideband the carrier is heard as a 1000
    // Hz tone.
    EXPECT_EQ(wwv_plan_dial_hz(10e6), 9999000u);
    // The dial is rounded to whole hertz: 2500.5 - 1000 = 1500.5, which becomes 1501.
    EXPECT_EQ(wwv_plan_dial_hz(2500.5), 1501u);
    // A carrier that leaves nothing above zero, or is not a number, gives dial 0, which stands for
    // no dial.
    EXPECT_EQ(wwv_plan_dial_hz(1000.0), 0u);
    EXPECT_EQ(wwv_plan_dial_hz(NAN), 0u);
    // An empty or unknown mode does not ask for a switch, so a radio that reports no mode is left
    // as it is.
    for (const char *m : {"", "unknown", "usb", "data-usb"}) EXPECT_FALSE(wwv_plan_mode_needs_usb(m)) << m;
    EXPECT_FALSE(wwv_plan_mode_needs_usb(nullptr));
    EXPECT_TRUE(wwv_plan_mode_needs_usb("lsb"));
    // The comparison is case-sensitive: "USB" in capitals is not taken as the known "usb" and asks
    // for a switch.
    EXPECT_TRUE(wwv_plan_mode_needs_usb("USB"));
}

// The time allowed on a band depends on what is heard. A confirmed band is done at 20 s and not
// before. Otherwise the check moves on after 90 s with ticks and carrier, 40 s with a carrier
// alone, and 20 s with neither.
TEST(WwvPlan, BandVerdicts) {
    struct Case {
        double s;
        bool ticks, carrier, confirmed;
        int verdict;
    } cases[] = {
        {19.9, true, true, true, WWV_BAND_LISTEN},  {20.0, true, true, true, WWV_BAND_DONE},
        {89.0, true, true, false, WWV_BAND_LISTEN}, {90.0, true, true, false, WWV_BAND_NEXT},
        {39.0, false, true, false, WWV_BAND_LISTEN}, {40.0, false, true, false, WWV_BAND_NEXT},
        {19.0, false, false, false, WWV_BAND_LISTEN}, {20.0, false, false, false, WWV_BAND_NEXT},
    };
    // Each limit is tested from both sides, and the limit itself already counts as reached: 89.0 s
    // still listens, 90.0 s moves on.
    for (const Case &c : cases)
        EXPECT_EQ(wwv_plan_band_verdict(c.s, c.ticks, c.carrier, c.confirmed), c.verdict) << c.s << " " << c.ticks;
}

TEST(WwvPlan, DecodeChoiceYearsAndErrors) {
    const int64_t build = 1797000000;
    // A true first argument wins at once with 1, even though neither candidate holds a time.
    EXPECT_EQ(wwv_plan_pick(true, {false, 0}, {false, 0}, build), 1);
    // The first candidate may lie up to one day (86400 s) before the build time and still be
    // picked, giving 2.
    EXPECT_EQ(wwv_plan_pick(false, {true, build - 86400}, {true, build}, build), 2);
    // One second older and the first candidate is refused, so the choice falls to the second one,
    // giving 3.
    EXPECT_EQ(wwv_plan_pick(false, {true, build - 86401}, {true, build}, build), 3);
    // The flag counts as well as the time: the second candidate's time would pass, but it is not
    // marked as present, and the first is far older than the build. Nothing is left, so the result
    // is 0.
    EXPECT_EQ(wwv_plan_pick(false, {true, 0}, {false, build}, build), 0);
    EXPECT_EQ(wwv_plan_year_of(1797225420), 2026);
    // One second before the epoch belongs to 1969, so negative times must round down, not towards
    // zero.
    EXPECT_EQ(wwv_plan_year_of(-1), 1969);
    // The years are compared only when the first argument is true; with false, 2031 against 2026
    // still applies.
    EXPECT_TRUE(wwv_plan_time_applies(false, 2031, 2026));
    EXPECT_FALSE(wwv_plan_time_applies(true, 2031, 2026));
    EXPECT_TRUE(wwv_plan_time_applies(true, 2026, 2026));
    // With the last argument true the error grows by 20.0 / 1000.0 = 0.02, from 0.5 to 0.52. With
    // false it is returned unchanged, which is why the next line can compare exactly.
    EXPECT_NEAR(wwv_plan_err_hz(0.5, 20.0, 1000.0, true), 0.52, 1e-12);
    EXPECT_EQ(wwv_plan_err_hz(0.5, 20.0, 1000.0, false), 0.5);
}

TEST(WwvPlan, HourlySchedule) {
    // The offset depends on the call sign alone, so a station keeps its own place in the hour
    // while others get different ones. It stays within five minutes either way.
    const int64_t s = wwv_plan_stagger_ms("N0CALL");
    EXPECT_EQ(s, wwv_plan_stagger_ms("N0CALL"));
    EXPECT_GE(s, -300000);
    EXPECT_LE(s, 300000);
    EXPECT_NE(s, wwv_plan_stagger_ms("K1ABC"));
    EXPECT_EQ(wwv_plan_stagger_ms(""), -167349);
    // A null call sign is treated like an empty one.
    EXPECT_EQ(wwv_plan_stagger_ms(nullptr), -167349);

    // The first check comes one hour after the start, shifted by the offset: 1000 + 3600000 -
    // 200000 = 3401000.
    EXPECT_EQ(wwv_plan_first_due(1000, -200000), 1000 + H - 200000);
    // An offset of minus a whole hour would make the check due at 1000, the very moment of the
    // start. The result is a full hour later instead.
    EXPECT_EQ(wwv_plan_first_due(1000, -int64_t(H)), 1000 + H);

    // A due time of 0 stays 0 however late it is, and is not moved into the future.
    EXPECT_EQ(wwv_plan_next_due(0, 50 * H, H), 0u);
    // Far in the past: whole hours forward, keeping the minute, to at least now + 30 min.
    const uint64_t now = 100 * H + 10 * 60000;
    // In hours and minutes, now is 100:10 and the old due time 3:07. The earliest allowed time is
    // 100:40, so the first hour that keeps minute 07 gives 101:07.
    const uint64_t next = wwv_plan_next_due(3 * H + 7 * 60000, now, H);
    EXPECT_EQ(next % H, 7 * 60000u);
    EXPECT_GE(next, now + H / 2);
    EXPECT_LT(next, now + H / 2 + H);
    // The least distance is the interval less half an hour: 30 minutes for a one-hour interval,
    // 3.5 hours for a four-hour one.
    EXPECT_GE(wwv_plan_next_due(next, now, 4 * H), now + 4 * H - H / 2);

    // Pulled in: within now + 30 min .. now + 90 min; otherwise unchanged.
    const uint64_t pulled = wwv_plan_pull_in(now + 5 * H + 123, now);
    EXPECT_GE(pulled, now + H / 2);
    EXPECT_LE(pulled, now + 5399999);
    EXPECT_EQ(pulled % H, (now + 123) % H);
    // One millisecond under 90 minutes is still inside the window and is left alone.
    EXPECT_EQ(wwv_plan_pull_in(now + 5399999, now), now + 5399999);
    EXPECT_EQ(wwv_plan_pull_in(H - 1, 0), H - 1);

    // Steps 0, 1 and 2 mean 1, 2 and 4 hours. A step out of range is brought to the nearest end,
    // so a bad stored value still gives a usable interval.
    EXPECT_EQ(wwv_plan_step_interval_ms(-3), H);
    EXPECT_EQ(wwv_plan_step_interval_ms(1), 2 * H);
    EXPECT_EQ(wwv_plan_step_interval_ms(9), 4 * H);
}

// An hourly check that saved a one-point result agreeing with the previous calibration widens the
// spacing by one step, up to step 2. Agreement from two points, or from a check that was not
// hourly, keeps the step. A first calibration, a failed save or a disagreement returns it to 0.
TEST(WwvPlan, SpacingSteps) {
    struct Case {
        const char *name;
        int step;
        wwv_step_facts f;
        int next;
    } cases[] = {
        {"nothing measured keeps it", 2, {.hourly = 1, .has_points = 0}, 2},
        {"one-point hourly agreement widens", 0,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = 0.05}, 1},
        {"and widens to 4 h", 1,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = 0.05}, 2},
        {"no further than 4 h", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = 0.0}, 2},
        {"two-point hourly agreement stays", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 2, .moved_ppm = 0.01}, 2},
        {"an operator's check that agreed stays", 1,
         {.hourly = 0, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = 0.01}, 1},
        {"a first calibration goes back to hourly", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 0, .points = 1, .moved_ppm = 0.0}, 0},
        {"a disagreement goes back to hourly", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = 0.1}, 0},
        {"not a number disagrees", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 1, .prev_on = 1, .points = 1, .moved_ppm = NAN}, 0},
        {"a failed save goes back to hourly", 2,
         {.hourly = 1, .has_points = 1, .cal_saved = 0, .prev_on = 1, .points = 1, .moved_ppm = 0.0}, 0},
    };
    // A move of 0.05 ppm agrees and 0.1 ppm does not. NAN must land with the disagreements, and
    // since each ordered comparison with NAN is false, the rule has to ask whether the move is
    // small, not whether it is large.
    for (const Case &c : cases) EXPECT_EQ(wwv_plan_step(c.step, c.f), c.next) << c.name;
}

TEST(WwvPlan, HourlyStartAndOfferDecisions) {
    struct Hourly {
        bool enabled, cat, refused, quiet;
        // An overdue_since of 0 means the wait for quiet has not begun. In the last row now is
        // 900301, so counting from zero would wrongly skip the check; the other rows count from
        // 300.
        uint64_t now, due, overdue_since;
        int d;
    } hourly[] = {
        {true, true, false, true, 100, 200, 0, WWV_HOURLY_WAIT},      // not due
        {false, true, false, true, 300, 200, 0, WWV_HOURLY_WAIT},     // off
        {true, true, true, true, 300, 200, 0, WWV_HOURLY_WAIT},       // refused
        {true, false, false, true, 300, 200, 0, WWV_HOURLY_SKIP},     // no CAT
        {true, true, false, true, 300, 200, 0, WWV_HOURLY_START},
        {true, true, false, false, 900299, 200, 300, WWV_HOURLY_WAIT},  // overdue just under 900 s
        {true, true, false, false, 900300, 200, 300, WWV_HOURLY_SKIP},  // 900 s: never quiet
        {true, true, false, false, 900301, 200, 0, WWV_HOURLY_WAIT},
    };
    for (const Hourly &c : hourly)
        EXPECT_EQ(wwv_plan_hourly(c.enabled, c.cat, c.refused, c.quiet, c.now, c.due, c.overdue_since), c.d)
            << c.now << " " << c.overdue_since;

    struct Start {
        bool wanted, reliable, cat, refused;
        // Time since the start, with two limits: nothing starts before 90000 ms, and a check still
        // without CAT is given up at 150000 ms. A refusal only makes it wait, while a reliable
        // clock ends the matter.
        uint64_t since;
        int d;
    } start[] = {
        {false, false, true, false, 200000, WWV_START_DONE},   {true, false, true, false, 89999, WWV_START_WAIT},
        {true, true, true, false, 90000, WWV_START_DONE},      {true, false, true, true, 90000, WWV_START_WAIT},
        {true, false, true, false, 90000, WWV_START_NOW},      {true, false, false, false, 149999, WWV_START_WAIT},
        {true, false, false, false, 150000, WWV_START_GIVE_UP},
    };
    for (const Start &c : start)
        EXPECT_EQ(wwv_plan_start(c.wanted, c.reliable, c.cat, c.refused, c.since), c.d) << c.since;

    // The offer comes at 600000 ms, ten minutes, and not a millisecond earlier. Each later line
    // changes one argument of this call, so each condition is shown to block the offer by itself.
    EXPECT_TRUE(wwv_plan_offer(true, false, false, false, 600000));
    EXPECT_FALSE(wwv_plan_offer(true, false, false, false, 599999));
    EXPECT_FALSE(wwv_plan_offer(true, true, false, false, 600000));
    EXPECT_FALSE(wwv_plan_offer(true, false, true, false, 600000));
    EXPECT_FALSE(wwv_plan_offer(true, false, false, true, 600000));
    EXPECT_FALSE(wwv_plan_offer(false, false, false, false, 600000));
}

TEST(WwvPlan, AwayRecordText) {
    // The hand flag is not set below, yet the text must show hand=0, so the record's own defaults
    // are tested too.
    wwv_away_record r;
    r.back_hz = 7074000;
    std::strcpy(r.mode, "data-usb");
    r.at = 1797225420123;
    r.up = 86400000;
    std::strcpy(r.boot, "3f1c2a9e-5b1d-4c8e-9f00-aa11bb22cc33");
    r.trusted = 1;
    r.cat = 1;
    r.mode_set = 1;
    char text[256];
    wwv_plan_away_format(r, text, sizeof text);
    // The whole text is compared, so key order and spacing are fixed as well as the values.
    EXPECT_STREQ(text,
                 "back_hz=7074000 mode=data-usb at=1797225420123 up=86400000 "
                 "boot=3f1c2a9e-5b1d-4c8e-9f00-aa11bb22cc33 trusted=1 cat=1 hand=0 mode_set=1");
    wwv_away_record back;
    ASSERT_EQ(wwv_plan_away_parse(text, &back), 1);
    EXPECT_EQ(back.back_hz, 7074000u);
    EXPECT_STREQ(back.mode, "data-usb");
    EXPECT_EQ(back.at, 1797225420123);
    EXPECT_EQ(back.up, 86400000u);
    EXPECT_STREQ(back.boot, r.boot);
    // Three flags were set and hand was not, so the sum is 3.
    EXPECT_EQ(back.trusted + back.cat + back.hand + back.mode_set, 3);

    char small[8] = "xxxxxxx";
    // With size 0 nothing may be written, not even the terminator, so the filling stays whole.
    wwv_plan_away_format(r, small, 0);
    EXPECT_STREQ(small, "xxxxxxx");
    // Eight bytes hold seven characters and the terminator: the text is cut, but remains a valid
    // string.
    wwv_plan_away_format(r, small, sizeof small);
    EXPECT_STREQ(small, "back_hz");

    // Only back_hz is required. An unknown key, a word without "=" or a value too long for its
    // field rejects the whole text, so a shortened mode or boot id is never taken as real.
    struct Case {
        const char *text;
        int result;
    } cases[] = {
        {"  back_hz=1 mode= at=-5   cat=1  ", 1},
        {"mode=usb at=5 cat=1", 0},                // no back_hz
        {"back_hz=1 mode=abcdefghijkl", 0},        // 12 characters
        {"back_hz=1 mode=abcdefghijk", 1},         // 11
        {"back_hz=1 cat", 0},                      // no "="
        {"back_hz=1 colour=red", 0},               // unknown key
        {"back_hz=1 boot=0123456789012345678901234567890123456789", 0},  // 40
        {"back_hz=x", 1},                          // no digits: 0
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(wwv_plan_away_parse(c.text, &back), c.result) << c.text;
    EXPECT_EQ(wwv_plan_away_parse(nullptr, &back), 0);
    // The rows above reuse the same record and the last ones fail, so a good text is parsed again
    // before its fields are read.
    wwv_plan_away_parse("  back_hz=1 mode= at=-5   cat=1  ", &back);
    EXPECT_EQ(back.at, -5);
    EXPECT_EQ(back.cat, 1);
    EXPECT_STREQ(back.mode, "");
}

TEST(WwvPlan, DialStateAndResume) {
    EXPECT_EQ(wwv_plan_dial_is(false, 9999000, 7074000), WWV_DIAL_UNKNOWN);
    // A reading of 0 Hz counts as no reading, even when the dial is marked as known.
    EXPECT_EQ(wwv_plan_dial_is(true, 0, 7074000), WWV_DIAL_UNKNOWN);
    // Up to 50 Hz from the old frequency counts as back; 51 Hz does not.
    EXPECT_EQ(wwv_plan_dial_is(true, 7074050, 7074000), WWV_DIAL_BACK);
    EXPECT_EQ(wwv_plan_dial_is(true, 7074051, 7074000), WWV_DIAL_ELSEWHERE);
    // The same 50 Hz applies around a WWV dial: 15 MHz gives 14999000, and 14999050 is still on
    // it. The next line tests the lower side at 5 MHz.
    EXPECT_EQ(wwv_plan_dial_is(true, 14999050, 7074000), WWV_DIAL_ON_WWV);
    EXPECT_EQ(wwv_plan_dial_is(true, 4998950, 1), WWV_DIAL_ON_WWV);

    wwv_away_record rec;
    rec.back_hz = 7074000;
    rec.cat = 1;
    rec.trusted = 1;
    rec.up = 1000000;
    rec.at = 1797225420000;
    // Builds the station's state after a restart. The wait defaults to 0 because only the rows
    // about an untrusted clock depend on it.
    auto probe = [](bool same, uint64_t up_now, int64_t wall_now, bool trusted, bool cat, int dial,
                    uint64_t waited = 0) {
        wwv_resume_probe p;
        p.same_boot = same;
        p.up_now = up_now;
        p.wall_now = wall_now;
        p.trusted_now = trusted;
        p.cat_ready = cat;
        p.dial = dial;
        p.waited_ms = waited;
        return p;
    };
    struct Case {
        const char *name;
        wwv_resume_probe p;
        int d;
    } cases[] = {
        {"same boot, 11 minutes ago", probe(true, 1000000 + 660000, 0, true, true, WWV_DIAL_ON_WWV), WWV_RESUME_OPERATOR},
        {"same boot, 2 minutes, on WWV, CAT", probe(true, 1120000, 0, true, true, WWV_DIAL_ON_WWV), WWV_RESUME_CAT},
        {"same boot, 2 minutes, on WWV, no CAT", probe(true, 1120000, 0, true, false, WWV_DIAL_ON_WWV), WWV_RESUME_WAIT},
        {"same boot, already back", probe(true, 1120000, 0, true, true, WWV_DIAL_BACK), WWV_RESUME_ALREADY_BACK},
        {"same boot, elsewhere", probe(true, 1120000, 0, true, true, WWV_DIAL_ELSEWHERE), WWV_RESUME_OPERATOR},
        {"same boot, dial unknown", probe(true, 1120000, 0, true, true, WWV_DIAL_UNKNOWN), WWV_RESUME_WAIT},
        {"same boot, uptime went back", probe(true, 999999, 0, true, true, WWV_DIAL_ON_WWV), WWV_RESUME_OPERATOR},
        {"new boot, clock trusted, 5 min", probe(false, 5000, rec.at + 300000, true, true, WWV_DIAL_ON_WWV), WWV_RESUME_CAT},
        {"new boot, clock went back", probe(false, 5000, rec.at - 1, true, true, WWV_DIAL_ON_WWV), WWV_RESUME_OPERATOR},
        {"new boot, clock not yet trusted", probe(false, 5000, 0, false, true, WWV_DIAL_ON_WWV, 599999), WWV_RESUME_WAIT},
        {"new boot, waited too long", probe(false, 5000, 0, false, true, WWV_DIAL_ON_WWV, 600000), WWV_RESUME_OPERATOR},
    };
    // Within one boot the age comes from uptime: 1120000 - 1000000 is 2 minutes, and the wall time
    // of 0 is ignored. After a new boot it comes from the wall clock, once trusted. Five minutes
    // is recent enough for CAT, eleven is left to the operator, and so is a clock that ran
    // backwards.
    for (const Case &c : cases) EXPECT_EQ(wwv_plan_resume(rec, c.p), c.d) << c.name;

    // Each of these three copies changes one field of a record that would otherwise be put back by
    // CAT.
    wwv_away_record by_hand = rec;
    by_hand.cat = 0;
    EXPECT_EQ(wwv_plan_resume(by_hand, probe(true, 1120000, 0, true, true, WWV_DIAL_ON_WWV)), WWV_RESUME_OPERATOR);
    wwv_away_record handed = rec;
    handed.hand = 1;
    EXPECT_EQ(wwv_plan_resume(handed, probe(true, 1120000, 0, true, true, WWV_DIAL_ON_WWV)), WWV_RESUME_OPERATOR);
    // After a new boot the recorded time must have been trusted too; a trusted clock now is not
    // enough.
    wwv_away_record untrusted = rec;
    untrusted.trusted = 0;
    EXPECT_EQ(wwv_plan_resume(untrusted, probe(false, 5000, rec.at + 1000, true, true, WWV_DIAL_ON_WWV)),
              WWV_RESUME_OPERATOR);

    int64_t ms = 0;
    EXPECT_TRUE(wwv_plan_away_elapsed(rec, probe(true, 1120000, 0, true, true, 0), &ms));
    EXPECT_EQ(ms, 120000);
    // Uptime below the recorded value cannot belong to the same boot, so there is no elapsed time
    // to give.
    EXPECT_FALSE(wwv_plan_away_elapsed(rec, probe(true, 100, 0, true, true, 0), &ms));
    // A wall clock that went back still gives an answer, a negative one, so the caller can tell
    // this from having no usable clock.
    EXPECT_TRUE(wwv_plan_away_elapsed(rec, probe(false, 100, rec.at - 5000, true, true, 0), &ms));
    EXPECT_EQ(ms, -5000);
    EXPECT_FALSE(wwv_plan_away_elapsed(rec, probe(false, 100, rec.at, false, true, 0), &ms));
}

}  // namespace
