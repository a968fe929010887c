// The relay engine's records and tables: send marks, the request memo, the unreached and failed
// notes with oldest-first replacement, and the lifetimes and waits with their settings (each
// setting is read once per process, so those cases run in a forked child).
#include "daemon/relay/relay_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/env_settings.h"
#include "daemon/modem/channel_plan.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

// The engine is looked up from the loop, so eng is valid only while st lives. Each case gets a new
// fixture, and with it a fresh mark counter, memo and note tables.
struct RelayState : ::testing::Test {
    RxLoop st;
    relay_engine *eng = nullptr;
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, so no case runs with eng still null.
        ASSERT_NE(st.rx(), nullptr);
        eng = relay_engine_of(st.loop);
    }
};

TEST_F(RelayState, FreshRecordsHoldNoSearchNoPlaceAndUnknownSnr) {
    EXPECT_FALSE(eng->search.active);
    EXPECT_FALSE(eng->volunteer.active);
    EXPECT_EQ(eng->search.best_snr, RELAY_SNR_UNKNOWN);
    EXPECT_EQ(eng->volunteer.snr_to_dest, RELAY_SNR_UNKNOWN);
}

TEST_F(RelayState, SendMarkSkipsZeroAfterWrapping) {
    EXPECT_EQ(relay_send_mark_next(eng), 1u);
    // Two below the wrap of a 32-bit counter: the next mark is 4294967295, and the one after would
    // be 0 but comes out as 1.
    eng->send_mark = 4294967294u;
    EXPECT_EQ(relay_send_mark_next(eng), 4294967295u);
    EXPECT_EQ(relay_send_mark_next(eng), 1u);
}

TEST_F(RelayState, VolunteerClearLogsOnlyAHeldPlace) {
    LogSince log;
    // One LogSince covers both clears, so the absence of the line has to be checked before the
    // second clear writes it.
    relay_volunteer_clear(eng, "expired");
    EXPECT_FALSE(log.has({"relay_volunteer_cleared"}));
    eng->volunteer.active = true;
    std::strcpy(eng->volunteer.requester, "A1AAA");
    eng->volunteer.offer_armed = true;
    relay_volunteer_clear(eng, "expired");
    EXPECT_TRUE(log.has({"relay_volunteer_cleared", "for=A1AAA", "why=expired"})) << log.dump();
    EXPECT_FALSE(eng->volunteer.active);
    EXPECT_FALSE(eng->volunteer.offer_armed);
}

TEST_F(RelayState, MemoCountsRepeatsAndReplacesTheOldestLowestIndexFirst) {
    relay_memo_entry *a = relay_memo_heard(eng, "A1AAA", 0x1234, 0);
    EXPECT_EQ(a->last_heard, 1u);  // a heard time of 0 never reads as a free entry
    // Requester and crc16 both match, so the same entry comes back, its repeats go from 1 to 2 and
    // its heard time moves to 500.
    EXPECT_EQ(relay_memo_heard(eng, "A1AAA", 0x1234, 500), a);
    EXPECT_EQ(a->repeats, 2);
    EXPECT_EQ(relay_memo_find(eng, "A1AAA", 0x1235), nullptr);
    // Fills indexes 1 to 7 with heard times 1001 to 1007, leaving A1AAA's 500 as the smallest.
    for (int i = 1; i < RELAY_MEMO_ENTRIES; i++)
        relay_memo_heard(eng, ("R" + std::to_string(i) + "RRR").c_str(), uint16_t(i), 1000 + uint64_t(i));
    // All eight are taken; the oldest is A1AAA's (500) at index 0.
    relay_memo_entry *n = relay_memo_heard(eng, "N1NNN", 7, 5000);
    // The entry is reused in place, so a and n now point at the same slot; its count restarts at 1
    // and the old key is no longer found.
    EXPECT_EQ(n, &eng->memo[0]);
    EXPECT_EQ(n->repeats, 1);
    EXPECT_EQ(relay_memo_find(eng, "A1AAA", 0x1234), nullptr);
    a = &eng->memo[3];
    // 65535 is the largest 16-bit value; one more repeat must leave it there instead of wrapping
    // to 0.
    a->repeats = 65535;
    relay_memo_heard(eng, a->requester, a->crc16, 6000);
    EXPECT_EQ(a->repeats, 65535);
}

TEST_F(RelayState, SeventeenthUnreachedDestinationReplacesTheOldestAndListedOnesRenew) {
    LogSince log;
    // Sixteen notes at times 100 to 115 fill the table, D0DDD being the oldest at first.
    for (int i = 0; i < RELAY_NOTE_ENTRIES; i++)
        relay_unreached_note_add(eng, ("D" + std::to_string(i) + "DDD").c_str(), 100 + i);
    // Moving D0DDD from 100 to 900 makes D1DDD, at 101, the oldest and so the one that D99DD
    // replaces.
    relay_unreached_note_add(eng, "D0DDD", 900);  // renewed, not added
    EXPECT_EQ(relay_unreached_at(eng, "D0DDD"), 900);
    relay_unreached_note_add(eng, "D99DD", 1000);
    // A lookup answers 0 for a destination that is not listed.
    EXPECT_EQ(relay_unreached_at(eng, "D1DDD"), 0);  // noted longest ago
    EXPECT_EQ(relay_unreached_at(eng, "D99DD"), 1000);
    EXPECT_EQ(relay_unreached_at(eng, "D0DDD"), 900);
    EXPECT_TRUE(log.has({"relay_unreached_noted", "dest=D99DD", "at_s=1000"})) << log.dump();
}

TEST_F(RelayState, FailedNoteIsClearedByADeliveredResultThroughTheSameRelay) {
    LogSince log;
    // Notes are keyed by relay and destination together, so the two relays to D1DDD hold separate
    // notes.
    relay_failed_note_add(eng, "V1VVV", "D1DDD", 50);
    relay_failed_note_add(eng, "V2VVV", "D1DDD", 60);
    relay_failed_note_clear(eng, "V1VVV", "D2DDD");  // other destination: kept
    EXPECT_EQ(relay_failed_at(eng, "V1VVV", "D1DDD"), 50);
    relay_failed_note_clear(eng, "V1VVV", "D1DDD");
    EXPECT_EQ(relay_failed_at(eng, "V1VVV", "D1DDD"), 0);
    EXPECT_EQ(relay_failed_at(eng, "V2VVV", "D1DDD"), 60);
    // Two clears were called but only one matched a note; a clear that finds nothing logs nothing.
    EXPECT_EQ(log.count({"relay_failed_cleared"}), 1) << log.dump();
    EXPECT_TRUE(log.has({"relay_failed_noted", "relay=V2VVV", "dest=D1DDD", "at_s=60"}));
}

TEST(RelayPolicy, NamesAsLogged) {
    EXPECT_STREQ(relay_policy_name(RELAY_POLICY_LISTEN_ONLY), "listen_only");
    EXPECT_STREQ(relay_policy_name(RELAY_POLICY_OFF), "relay_off");
    EXPECT_STREQ(relay_policy_name(RELAY_POLICY_ANNOUNCE_ONLY), "announce_only");
    EXPECT_STREQ(relay_policy_name(RELAY_POLICY_ALLOW_BULK), "allow_bulk");
}

// Runs check in a child with the variable set (null: unset) and the settings read afresh; the
// child exits 0 when it holds.
template <typename F>
void in_child(const char *name, const char *value, F check) {
    // The variable and the reloaded settings change only in the child, so the parent and later
    // cases keep theirs. The check's result travels back as the exit code, and a failure prints
    // the setting that caused it.
    EXPECT_EXIT(
        {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
            env_settings_reload();
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << name << "=" << (value ? value : "(unset)");
}

TEST(RelayTimesDeathTest, BadLifetimeKeepsDefaultAndDropsTheHorizonFloor) {
    // Zero, text that is no number, and a value above 2147483647 are all refused.
    for (const char *bad : {"0", "abc", "3000000000"})
        in_child("ZEVRA_MSG_LIFETIME_MS", bad, [] {
            // The refused value gives the default of 900000, yet the variable still counts as set:
            // a horizon of 2000 s no longer raises the deferred lifetime to 2000000.
            return message_lifetime_ms(0) == 900000 && deferred_lifetime_ms(2000, 0) == 900000;
        });
    // Unset, the larger of default and horizon wins: 2000 s gives 2000000 ms, while 100 s gives
    // 100000, below 900000, so the default stays.
    in_child("ZEVRA_MSG_LIFETIME_MS", nullptr, [] {
        return deferred_lifetime_ms(2000, 0) == 2000000 && deferred_lifetime_ms(100, 0) == 900000;
    });
    // The setting reaches only calls with a second argument of 0; with 1 the lifetime stays at
    // 14400000 ms, four hours.
    in_child("ZEVRA_MSG_LIFETIME_MS", "5000", [] {
        return message_lifetime_ms(0) == 5000 && deferred_lifetime_ms(2000, 0) == 5000 &&
               message_lifetime_ms(1) == 14400000 && deferred_lifetime_ms(2000, 1) == 14400000;
    });
}

TEST(RelayTimesDeathTest, WaitsTakeTheirSettingOrDefault) {
    // Only the handoff variable is unset here; any settings the other three waits have come from
    // the environment the test runs in.
    in_child("ZEVRA_RELAY_HANDOFF_WAIT_MS", nullptr, [] {
        return relay_handoff_timeout_ms() == 90000 && relay_select_stash_ttl_ms() == 20000 &&
               relay_seek_cooldown_period_ms() == 60000 && relay_airing_watchdog_ms() == 300000;
    });
    in_child("ZEVRA_RELAY_HANDOFF_WAIT_MS", "1500", [] { return relay_handoff_timeout_ms() == 1500; });
    // 600 is raised to 1800, while 9000 is already above that and passes unchanged.
    EXPECT_EQ(relay_helper_heard_window_s(600), 1800u);
    EXPECT_EQ(relay_helper_heard_window_s(9000), 9000u);
}

TEST(RelayTimesDeathTest, OpenerWaitOnTheFdmPlanHasAFloorUnlessTheResultWaitIsSet) {
    in_child("ZEVRA_RELAY_RESULT_WAIT_MS", nullptr, [] {
        // Chosen before the loop is built, and inside the child, so the plan does not carry over
        // to other cases.
        channel_plan_select(0);
        RxLoop st;
        // With 0 the opener waits the plain 60000. With 10 the sum is 2 * (150 + 59840) + 16000 =
        // 135980, which is longer and wins.
        return relay_result_timeout_ms() == 60000 && relay_result_wait_opener_ms(st.loop, 0) == 60000 &&
               relay_result_wait_opener_ms(st.loop, 10) == 2 * (150 + 10 * 5984) + 16000;
    });
    // An explicit wait is used as given: 7000 is not raised, even with the 10 that lengthened the
    // default.
    in_child("ZEVRA_RELAY_RESULT_WAIT_MS", "7000", [] {
        RxLoop st;
        return relay_result_wait_opener_ms(st.loop, 10) == 7000;
    });
}

}  // namespace
