// Our repair ask for a broadcast that ended incomplete: armed after the broadcast's reply slots,
// ceded to another station's ask that covers it, dropped without a kept partial.
#include <gtest/gtest.h>

#include "common/json.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "tests/daemon/rxsessions/rx_test_util.h"
#include "tests/support/log_events.h"

namespace {

class BcastAskTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_events_start();
        // Asks arm under policy 3; the listen-only test overrides it with 0 and nothing arms.
        event_loop_set_relay_policy(st.loop, 3);
        air_inhibit_hold_at_once(st.loop, false);
        air_inhibit_set_phase(st.loop, 0);
    }
    const bcast_ask_record &ask() { return st.rx()->bcast_ask; }
    RxLoop st;
    packed_cs sender{"A1AAA"};
};

TEST_F(BcastAskTest, AskWaitsForTheReplySlotsAndADrawnSlot) {
    const uint64_t now = 50000;
    bcast_ask_arm(st.loop, sender, true, 1, 0b100, 8, 0x1234, 3, now);
    ASSERT_TRUE(ask().armed);
    // Three reply slots (3600 ms) and 1000 ms, then one of 4 slots of 2250 ms.
    EXPECT_GE(ask().due, now + 3600 + 1000);
    // The slot is drawn, so the test can pin a range but no exact time: with now at 50000, due
    // lies from 54600 up to, but not including, 63600.
    EXPECT_LT(ask().due, now + 3600 + 1000 + 4 * 2250);
    EXPECT_EQ(log_events_named("bcast_ask_armed").size(), 1u);
    // Arming again while an ask is armed replaces it: the missing mask goes from 0b100 to 0b110,
    // and the change is logged as superseded.
    bcast_ask_arm(st.loop, sender, true, 1, 0b110, 8, 0x1234, 3, now + 10);
    EXPECT_EQ(log_events_named("bcast_ask_superseded").size(), 1u);
    EXPECT_EQ(ask().missing, 0b110u);
}

TEST_F(BcastAskTest, AskIsCededOnlyToOneThatCoversIt) {
    const struct {
        const char *what;
        bool bulk;
        uint64_t theirs;
        int32_t lane;
        // Ceding needs the same kind, the same lane and every bit of ours in theirs: 0b10100 holds
        // our 0b100, 0b10000 does not.
        bool ceded;
    } rows[] = {{"theirs {4} leaves our {2}", true, 0b10000, 1, false},
                {"another lane", true, 0b10100, 2, false},
                {"the other kind", false, 0b10100, 1, false},
                {"theirs {2, 4} covers our {2}", true, 0b10100, 1, true}};
    // Armed once for all the rows, so the row that cedes must stay last; after it no ask is left
    // to test.
    bcast_ask_arm(st.loop, sender, true, 1, 0b100, 8, 0x1234, 0, 1000);
    for (const auto &r : rows) {
        EXPECT_EQ(bcast_ask_overheard_cede(st.loop, r.bulk, r.theirs, r.lane), r.ceded) << r.what;
        EXPECT_EQ(ask().armed, !r.ceded) << r.what;
    }
    EXPECT_EQ(log_events_named("bcast_ask_ceded").size(), 1u);
}

TEST_F(BcastAskTest, WithoutAKeptPartialTheAskIsDropped) {
    bcast_ask_arm(st.loop, sender, false, 0, 0b1, 0, 0x4321, 0, 1000);
    ASSERT_TRUE(ask().armed);
    bcast_ask_sweep(st.loop, 1000);  // not due yet
    EXPECT_TRUE(ask().armed);
    // The record's own due time is used because the drawn slot makes it differ between runs. No
    // partial was stored in this loop, so the due ask is dropped.
    bcast_ask_sweep(st.loop, ask().due);
    EXPECT_FALSE(ask().armed);
    EXPECT_EQ(log_events_named("bcast_ask_dropped_no_partial").size(), 1u);
}

TEST_F(BcastAskTest, ListenOnlyAsksNothing) {
    event_loop_set_relay_policy(st.loop, 0);
    bcast_ask_arm(st.loop, sender, true, 1, 0b100, 8, 0x1234, 0, 1000);
    EXPECT_FALSE(ask().armed);
}

}  // namespace
