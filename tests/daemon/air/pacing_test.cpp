/*
 * Exercises the back-off that spaces out transmissions: contention doubles it and closes the gate,
 * success halves it, and quiet time lets it decay. Its state is three numbers, the back-off, the
 * time the gate is held until and the time of the last decay step, and the clock is passed in. The
 * limits come from environment variables read once per process, so the settings tests run in child
 * processes and report through the exit code.
 */
#include "daemon/air/pacing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Pacing, ContentionDoublesUpToTheMaximum) {
    tx_pacing p;
    tx_pacing_init(&p);
    // The base of 15000 doubles each time until 480000 would become 960000, which is cut to the
    // maximum of 600000.
    const uint64_t want[] = {15000, 30000, 60000, 120000, 240000, 480000, 600000, 600000};
    for (uint64_t w : want) {
        tx_pacing_note_contention(&p, 1000);
        EXPECT_EQ(p.backoff_ms, w);
    }
    EXPECT_EQ(p.hold_until_ms, 601000u);
}

TEST(Pacing, GateClosedForTheBackoffAfterContention) {
    tx_pacing p;
    tx_pacing_init(&p);
    EXPECT_TRUE(tx_pacing_gate_open(&p, 0));
    tx_pacing_note_offer(&p, 100);  // no back-off: an offer holds nothing
    EXPECT_TRUE(tx_pacing_gate_open(&p, 100));
    tx_pacing_note_contention(&p, 5000);
    EXPECT_FALSE(tx_pacing_gate_open(&p, 19999));
    // Contention at 5000 with a back-off of 15000 holds the gate until 20000, so 1000 ms are left
    // at 19000, and at 20000 itself the gate is open.
    EXPECT_EQ(tx_pacing_hold_ms(&p, 19000), 1000u);
    EXPECT_TRUE(tx_pacing_gate_open(&p, 20000));
    EXPECT_EQ(tx_pacing_hold_ms(&p, 20000), 0u);
    // While a back-off is in force an offer closes the gate too, here until 30000 + 15000 = 45000.
    tx_pacing_note_offer(&p, 30000);
    EXPECT_FALSE(tx_pacing_gate_open(&p, 44999));
    EXPECT_TRUE(tx_pacing_gate_open(nullptr, 0));
    EXPECT_EQ(tx_pacing_hold_ms(nullptr, 0), 0u);
}

TEST(Pacing, SuccessHalvesAndOpensBelowTheBase) {
    struct Case {
        uint64_t backoff, hold_until;
        int changed;
        uint64_t want_backoff, want_hold;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {15000, 16000, 1, 0, 1000},       // half below base: the gate opens now
        {60000, 61000, 1, 30000, 31000},  // held at most now + the new back-off
        {60000, 20000, 1, 30000, 20000},
    };
    for (const Case &c : cases) {
        // The clock is 1000 in each case. 15000 halves to 7500, below the base, and so becomes 0.
        // 60000 halves to 30000, which caps the hold at 31000; a hold of 20000 is already earlier
        // and stays.
        tx_pacing p{c.backoff, c.hold_until, 0};
        EXPECT_EQ(tx_pacing_note_success(&p, 1000), c.changed);
        EXPECT_EQ(p.backoff_ms, c.want_backoff);
        EXPECT_EQ(p.hold_until_ms, c.want_hold);
    }
}

TEST(Pacing, IdleDecayPerWholePeriod) {
    tx_pacing p{60000, 500000, 10000};
    EXPECT_EQ(tx_pacing_tick(&p, 69999), 0);
    EXPECT_EQ(tx_pacing_tick(&p, 140000), 1);  // 130 s quiet: halved twice
    EXPECT_EQ(p.backoff_ms, 15000u);
    // Only the two whole periods are used up, 10000 + 120000, so the remaining 10 s count towards
    // the next step. The hold is cut to 140000 + 15000 = 155000.
    EXPECT_EQ(p.last_step_ms, 130000u);
    EXPECT_EQ(p.hold_until_ms, 155000u);
    EXPECT_EQ(tx_pacing_tick(&p, 190000), 1);  // below base: off, the loop stops
    EXPECT_EQ(p.backoff_ms, 0u);
    EXPECT_EQ(p.hold_until_ms, 155000u);
    EXPECT_EQ(tx_pacing_tick(&p, 900000), 0);
}

// The settings are read once per process, so each case runs in a child of its own.
void expect_settings(const char *base, const char *max, const char *decay, uint64_t want_base, uint64_t want_max,
                     uint64_t want_decay) {
    EXPECT_EXIT(
        {
            if (base) setenv("ZEVRA_TX_PACE_BASE_MS", base, 1);
            if (max) setenv("ZEVRA_TX_PACE_MAX_MS", max, 1);
            if (decay) setenv("ZEVRA_TX_PACE_IDLE_DECAY_MS", decay, 1);
            bool ok = tx_pacing_base_ms() == want_base && tx_pacing_max_ms() == want_max &&
                      tx_pacing_idle_decay_ms() == want_decay;
            setenv("ZEVRA_TX_PACE_BASE_MS", "7", 1);  // read once: a later change is not seen
            ok = ok && tx_pacing_base_ms() == want_base;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (base ? base : "-") << " " << (max ? max : "-") << " " << (decay ? decay : "-");
}

TEST(PacingSettings, EnvironmentOverridesAndBadValuesKeepDefaults) {
    // The threadsafe style starts the test binary afresh for the child, so settings already read
    // by earlier tests in this process are not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    expect_settings(nullptr, nullptr, nullptr, 15000, 600000, 60000);
    expect_settings("1000", "8000", "500", 1000, 8000, 500);
    expect_settings("0", "abc", "", 15000, 600000, 60000);
    // A negative number, one above 2147483647 and one with trailing characters are each refused
    // whole, and the default stays.
    expect_settings("-5", "2147483648", "12x", 15000, 600000, 60000);
    expect_settings("2147483647", "1", "5 ", 2147483647, 1, 60000);
}

TEST(PacingSettings, SmallerBaseAndMaxShapeTheBackoff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ZEVRA_TX_PACE_BASE_MS", "1000", 1);
            setenv("ZEVRA_TX_PACE_MAX_MS", "3000", 1);
            tx_pacing p;
            tx_pacing_init(&p);
            tx_pacing_note_contention(&p, 0);
            bool ok = p.backoff_ms == 1000;
            tx_pacing_note_contention(&p, 0);
            tx_pacing_note_contention(&p, 0);
            ok = ok && p.backoff_ms == 3000;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
