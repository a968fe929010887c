// The offset consensus: which offset the stations heard agree on, when that makes the radio
// off frequency (with hysteresis), corrections and their guard, and the far-off announce detector.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "daemon/calibration/offset_consensus.h"

namespace {

// Well above 0, because a time of 0 has a meaning of its own in the state: a free station slot, or
// no correction yet.
constexpr int64_t T0 = 1000000;

// Each station heard once at T0 with its offset.
oc_result judge(oc_state &st, const std::vector<float> &offsets, int64_t now = T0) {
    // Each offset gets its own callsign (K0, K1, ...), so equal values still count as separate
    // stations. The readings are noted at T0 whatever now is, and st must have been initialised by
    // the caller.
    int i = 0;
    for (float f : offsets) oc_note(&st, ("K" + std::to_string(i++)).c_str(), f, T0);
    oc_result r;
    oc_evaluate(&st, now, &r);
    return r;
}

TEST(OffsetConsensus, GroupsAndMajority) {
    // A verdict needs at least two stations and more than half of those heard: 3 of 4 passes, 2 of
    // 4 and 3 of 6 do not, though agree and heard are filled in anyway. The offset is the group's
    // median, so -6.0, -6.5, -7.0 and -7.5 give (-6.5 - 7.0) / 2 = -6.75.
    struct Case {
        const char *name;
        std::vector<float> offsets;
        bool valid;
        float offset;
        int agree, heard;
        bool off;
    } cases[] = {
        {"three agree, one apart", {5.8f, 6.0f, 6.2f, 0.5f}, true, 6.0f, 3, 4, true},
        {"two against two", {6.0f, 6.0f, -6.0f, -6.0f}, false, 0, 2, 4, false},
        {"three of six", {6.0f, 6.1f, 6.2f, -6.0f, -20.0f, 20.0f}, false, 0, 3, 6, false},
        {"one station cannot judge", {7.0f}, false, 0, 1, 1, false},
        {"all near zero", {0.2f, -0.4f, 0.1f}, true, 0.1f, 3, 3, false},
        {"even group takes the middle two", {-6.0f, -6.5f, -7.0f, -7.5f}, true, -6.75f, 4, 4, true},
    };
    for (const Case &c : cases) {
        oc_state st;
        oc_init(&st);
        oc_result r = judge(st, c.offsets);
        EXPECT_EQ(r.valid, c.valid) << c.name;
        EXPECT_EQ(r.agree, c.agree) << c.name;
        EXPECT_EQ(r.heard, c.heard) << c.name;
        EXPECT_EQ(r.off, c.off) << c.name;
        // The 0 in the invalid rows is only a filler: a result that is not valid can still carry
        // its largest group's offset, as the next test shows.
        if (c.valid) {
            EXPECT_NEAR(r.offset_hz, c.offset, 1e-4) << c.name;
        }
        // With no correction pending or made before, nothing but the off verdict decides whether a
        // retune is allowed.
        EXPECT_EQ(r.retune_allowed, c.off) << c.name;
    }
}

TEST(OffsetConsensus, EqualGroupsPreferTheOneNearerZero) {
    oc_state st;
    oc_init(&st);
    // Two groups of two tie here, around 8.1 and around 1.1, and 20.0 stands alone. The group at
    // 1.1 is nearer zero and wins; its spread is 1.2 - 1.0 = 0.2.
    oc_result r = judge(st, {8.0f, 8.2f, 1.0f, 1.2f, 20.0f});
    EXPECT_TRUE(r.valid == false);  // 2 of 5 is no majority
    EXPECT_NEAR(r.offset_hz, 1.1f, 1e-4);
    EXPECT_NEAR(r.spread_hz, 0.2f, 1e-4);
}

TEST(OffsetConsensus, HysteresisBetweenActAndClear) {
    oc_state st;
    oc_init(&st);
    struct Step {
        // The state carries over, so the order of steps matters. An offset of 5.0 turns the
        // verdict on and 2.0 turns it off, while values between keep what was there: 3.0 reads as
        // off frequency after 6.0 but as fine after 2.0.
        float offset;
        bool off;
    } steps[] = {{6.0f, true}, {3.0f, true}, {4.9f, true}, {2.0f, false}, {3.0f, false}, {5.0f, true}};
    int64_t now = T0;
    for (const Step &s : steps) {
        now += 1000;
        for (int k = 0; k < OC_RING; k++) {  // fill every ring so the median is the new value
            // Two stations, as one alone cannot be judged.
            oc_note(&st, "AA1A", s.offset, now);
            oc_note(&st, "BB2B", s.offset, now);
        }
        oc_result r;
        oc_evaluate(&st, now, &r);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.off, s.off) << s.offset;
    }
}

TEST(OffsetConsensus, OldReadingsDropOutAndStationsAreForgotten) {
    oc_state st;
    oc_init(&st);
    oc_note(&st, "AA1A", 6.0f, T0);
    oc_note(&st, "BB2B", 6.0f, T0);
    oc_note(&st, "BB2B", 9.0f, T0 + OC_READING_MAX_AGE_MS);  // B's fresher reading only
    oc_result r;
    oc_evaluate(&st, T0 + OC_READING_MAX_AGE_MS, &r);  // exactly 15 minutes still counts
    EXPECT_EQ(r.heard, 2);
    // One millisecond later both T0 readings are too old. A has nothing left, and B is judged by
    // its 9.0 alone instead of the median of 6.0 and 9.0.
    oc_evaluate(&st, T0 + OC_READING_MAX_AGE_MS + 1, &r);
    EXPECT_EQ(r.heard, 1);
    EXPECT_NEAR(r.offset_hz, 9.0f, 1e-4);
    EXPECT_EQ(st.stations[0].last_heard, 0);  // A's slot was freed
    // B's last reading is now twice the allowed age, so nobody is left and the result goes back to
    // zero.
    oc_evaluate(&st, T0 + 3 * OC_READING_MAX_AGE_MS, &r);
    EXPECT_EQ(r.heard, 0);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.offset_hz, 0.0f);
}

TEST(OffsetConsensus, IgnoresBadReadingsAndReusesTheOldestSlot) {
    oc_state st;
    oc_init(&st);
    oc_note(&st, "", 6.0f, T0);
    oc_note(&st, nullptr, 6.0f, T0);
    // Readings that are not finite are dropped on entry; a NaN kept in a ring would spoil the
    // ordering a median needs.
    oc_note(&st, "AA1A", NAN, T0);
    oc_note(&st, "AA1A", INFINITY, T0);
    oc_result r;
    oc_evaluate(&st, T0, &r);
    EXPECT_EQ(r.heard, 0);
    // The times differ by 1 ms each, so S0 is clearly the station heard longest ago and S1 the
    // next.
    for (int i = 0; i < OC_STATIONS; i++) oc_note(&st, ("S" + std::to_string(i)).c_str(), 1.0f, T0 + i);
    oc_note(&st, "NEW1", 1.0f, T0 + 100);  // takes S0's slot, heard longest ago
    EXPECT_STREQ(st.stations[0].call, "NEW1");
    // The slot starts over for its new station; had S0's reading been kept, the count would be 2.
    EXPECT_EQ(st.stations[0].count, 1u);
    // A callsign longer than 11 characters is kept to 11.
    oc_note(&st, "ABCDEFGHIJKLMN", 1.0f, T0 + 200);
    EXPECT_STREQ(st.stations[1].call, "ABCDEFGHIJK");
}

TEST(OffsetConsensus, RetuneWaitsForPendingAndTheInterval) {
    oc_state st;
    oc_init(&st);
    oc_result r = judge(st, {6.0f, 6.0f, 6.0f});
    ASSERT_TRUE(r.retune_allowed);
    oc_correction_posted(&st, T0);
    // While a correction is pending the radio still counts as off, but no second retune may be
    // started.
    oc_evaluate(&st, T0, &r);
    EXPECT_TRUE(r.off);
    EXPECT_FALSE(r.retune_allowed);
    EXPECT_FALSE(oc_pending_expired(&st, T0 + OC_PENDING_TIMEOUT_MS - 1));
    // This call is more than a question: on expiry it clears pending and records the present time
    // as the last correction. The minimum interval tested below thus runs from the expiry, not
    // from the posting.
    EXPECT_TRUE(oc_pending_expired(&st, T0 + OC_PENDING_TIMEOUT_MS));
    EXPECT_FALSE(st.pending);
    EXPECT_EQ(st.last_correction, T0 + OC_PENDING_TIMEOUT_MS);
    oc_evaluate(&st, T0 + OC_PENDING_TIMEOUT_MS + OC_MIN_INTERVAL_MS - 1, &r);
    EXPECT_FALSE(r.retune_allowed);
    oc_evaluate(&st, T0 + OC_PENDING_TIMEOUT_MS + OC_MIN_INTERVAL_MS, &r);
    EXPECT_TRUE(r.retune_allowed);
    oc_correction_failed(&st, 0);
    EXPECT_EQ(st.last_correction, 1);  // 0 would read as "never"
}

TEST(OffsetConsensus, CorrectionShiftsOldReadingsAndGuardsNewOnes) {
    oc_state st;
    oc_init(&st);
    const int64_t T = T0 + 60000;
    oc_note(&st, "AA1A", 6.1f, T - 5000);
    oc_note(&st, "AA1A", 6.1f, T + 10000);
    oc_note(&st, "AA1A", 0.2f, T + 20000);
    oc_note(&st, "BB2B", 6.0f, T + 10000);  // only a reading inside the guard: forgotten
    oc_correction_posted(&st, T - 1000);
    // Readings are split at T, when the correction took effect. The one from before is shifted by
    // the 6.0 Hz corrected (6.1 becomes 0.1), those at T + 10000 fall inside the guard and are
    // dropped, and the one at T + 20000 is kept unchanged.
    oc_correction_done(&st, 6.0f, T, T + 21000);
    EXPECT_FALSE(st.pending);
    EXPECT_FALSE(st.off_latched);
    const oc_station &a = st.stations[0];
    ASSERT_EQ(a.count, 2u);
    EXPECT_NEAR(a.ring[0].offset_hz, 0.1f, 1e-4);
    EXPECT_EQ(a.ring[0].at, T - 5000);
    EXPECT_NEAR(a.ring[1].offset_hz, 0.2f, 1e-4);
    // The two kept readings were moved together to the front of the ring, so the next one goes to
    // position 2, not 3 as before.
    EXPECT_EQ(a.index, 2u);
    EXPECT_EQ(a.last_heard, T + 20000);
    EXPECT_EQ(st.stations[1].last_heard, 0);
    // New readings inside the guard window are ignored, after it they count.
    oc_note(&st, "CC3C", 6.0f, T + OC_GUARD_MS - 1);
    EXPECT_EQ(st.stations[1].last_heard, 0);
    // The guard's end is exclusive: a reading exactly OC_GUARD_MS after T counts, and it takes the
    // slot BB2B left free.
    oc_note(&st, "CC3C", 0.0f, T + OC_GUARD_MS);
    EXPECT_STREQ(st.stations[1].call, "CC3C");
}

TEST(OffsetConsensus, DialFixAndOperatorText) {
    // Halves round away from zero, so 5.5 gives 6 and -2.5 gives -3. On LSB (-1) the direction
    // turns round, and with the sideband unknown (0) the result is 0 because no direction can be
    // named.
    EXPECT_EQ(oc_dial_fix_hz(5.5f, 1), 6);
    EXPECT_EQ(oc_dial_fix_hz(5.5f, -1), -6);
    EXPECT_EQ(oc_dial_fix_hz(-2.5f, 1), -3);
    EXPECT_EQ(oc_dial_fix_hz(6.0f, 0), 0);
    // A null and an empty failure both leave out the closing sentence. An offset of -0.3 would
    // round to 0 but is told as 1 Hz, and with the sideband unknown the text gives both
    // directions.
    struct Case {
        float offset;
        int sideband;
        const char *failure;
        const char *text;
    } cases[] = {
        {6.0f, 1, nullptr,
         "Your radio seems about 6 Hz low: 3 of the 4 stations heard agree. Turn the dial up 6 Hz (USB)."},
        {6.0f, -1, "",
         "Your radio seems about 6 Hz high: 3 of the 4 stations heard agree. Turn the dial down 6 Hz (LSB)."},
        {-0.3f, 0, nullptr,
         "Your radio seems about 1 Hz off: 3 of the 4 stations heard agree. On USB turn the dial down 1 Hz; on "
         "LSB, up 1 Hz."},
        {6.4f, 1, "it is not on USB or LSB",
         "Your radio seems about 6 Hz low: 3 of the 4 stations heard agree. Turn the dial up 6 Hz (USB). Zevra "
         "could not retune the radio: it is not on USB or LSB."},
    };
    for (const Case &c : cases) {
        oc_result r;
        r.offset_hz = c.offset;
        r.agree = 3;
        r.heard = 4;
        char buf[320];
        oc_operator_text(buf, sizeof buf, &r, c.sideband, c.failure);
        EXPECT_STREQ(buf, c.text);
    }
    char small[16];
    oc_result r;
    r.offset_hz = 6.0f;
    oc_operator_text(small, sizeof small, &r, 1, "x");
    // The text is cut to 15 characters plus the terminator, not written past the buffer.
    EXPECT_EQ(std::string(small), "Your radio seem");
}

TEST(OffsetConsensusWide, NotesNeedThreeSecondsAndSize) {
    oc_wide w{};
    oc_wide_note(&w, 10.0f, T0);       // not wide
    oc_wide_note(&w, NAN, T0);
    oc_wide_note(&w, 30.0f, T0);
    oc_wide_note(&w, 30.0f, T0 + 2000);  // 2 s later: not stored
    // Exactly 3 s after the last stored note is late enough. The infinity is stored without its
    // sign, as the check below shows.
    oc_wide_note(&w, -INFINITY, T0 + 3000);
    EXPECT_EQ(w.note_index, 2u);
    EXPECT_TRUE(std::isinf(w.note_hz[1]) && w.note_hz[1] > 0);
}

TEST(OffsetConsensusWide, RaisesOnThreeAgreeingAndClears) {
    oc_wide w{};
    float off = 0;
    int32_t n = 0;
    oc_wide_note(&w, 30.0f, T0);
    oc_wide_note(&w, 32.0f, T0 + 5000);
    // Two agreeing notes are not enough; the third at T0 + 10000 makes the alert possible.
    EXPECT_EQ(oc_wide_step(&w, T0 + 5000, false, &off, &n), OC_WIDE_NOTHING);
    oc_wide_note(&w, 34.0f, T0 + 10000);
    // Suppressing only delays the alert: the notes stay, and the same step without it raises at
    // once, with the median 32.0 of 30, 32 and 34.
    EXPECT_EQ(oc_wide_step(&w, T0 + 10000, true, &off, &n), OC_WIDE_NOTHING);  // suppressed
    EXPECT_EQ(oc_wide_step(&w, T0 + 10000, false, &off, &n), OC_WIDE_RAISED);
    EXPECT_NEAR(off, 32.0f, 1e-4);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(oc_wide_step(&w, T0 + 11000, false, &off, &n), OC_WIDE_NOTHING);  // already up
    // Without further notes the alert ends by itself, already at exactly OC_WIDE_CLEAR_MS.
    EXPECT_EQ(oc_wide_step(&w, T0 + 10000 + OC_WIDE_CLEAR_MS, false, &off, &n), OC_WIDE_CLEARED);
    EXPECT_FALSE(w.alert);
}

TEST(OffsetConsensusWide, StationsHeardInRangeAgainClearIt) {
    oc_wide w{};
    // Only stations once noted far off can later show that things are back in range, so both are
    // entered with wide offsets first.
    oc_wide_station(&w, "AA1A", 30.0f, T0);
    oc_wide_station(&w, "BB2B", 31.0f, T0);
    // Spaced 4 s apart, because notes less than 3 s after the last stored one are not kept.
    for (int i = 0; i < 3; i++) oc_wide_note(&w, 30.0f, T0 + i * 4000);
    ASSERT_EQ(oc_wide_step(&w, T0 + 8000, false, nullptr, nullptr), OC_WIDE_RAISED);
    oc_wide_station(&w, "CC3C", 1.0f, T0 + 9000);  // never seen far off
    oc_wide_station(&w, "AA1A", 1.0f, T0 + 9000);
    // One formerly far station back in range does not end the alert, and CC3C does not count as a
    // second; BB2B does.
    EXPECT_EQ(oc_wide_step(&w, T0 + 9000, false, nullptr, nullptr), OC_WIDE_NOTHING);
    oc_wide_station(&w, "BB2B", 0.5f, T0 + 9500);
    int32_t n = 0;
    EXPECT_EQ(oc_wide_step(&w, T0 + 10000, false, nullptr, &n), OC_WIDE_BACK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(oc_wide_step(&w, T0 + 11000, false, nullptr, nullptr), OC_WIDE_NOTHING);  // notes cleared
}

TEST(OffsetConsensusWide, Texts) {
    char buf[400];
    // The figure is rounded to whole hertz and its sign goes into the words: -30.4 becomes 30 Hz
    // below, with the dial turned down on USB.
    oc_wide_text(buf, sizeof buf, -30.4f, 3, 1);
    EXPECT_STREQ(buf,
                 "Announce frames are arriving about 30 Hz below of where Zevra listens, past the 24 Hz its "
                 "decoder searches (3 heard in 30 minutes). One of the radios is off frequency, yours or the "
                 "sender's; Zevra cannot tell which from this. If it is yours, turn the dial down 30 Hz.");
    oc_wide_text(buf, sizeof buf, 30.0f, 4, 0);
    EXPECT_NE(std::string(buf).find("If it is yours, on USB turn the dial up 30 Hz; on LSB, down 30 Hz."),
              std::string::npos);
    oc_wide_text(buf, sizeof buf, INFINITY, 5, 1);
    EXPECT_NE(std::string(buf).find("too far for Zevra to say how far (5 heard in 30 minutes)"), std::string::npos);
    // Two infinite offsets have to agree although their difference is NaN, which no limit check
    // would accept. Finite ones agree up to and including 6 Hz apart.
    EXPECT_TRUE(wide_agree(INFINITY, INFINITY));
    EXPECT_FALSE(wide_agree(INFINITY, 30.0f));
    EXPECT_TRUE(wide_agree(30.0f, 36.0f));
    EXPECT_FALSE(wide_agree(30.0f, 36.5f));
}

}  // namespace
