#include <gtest/gtest.h>

#include "daemon/stationdb/heard_rule.h"

namespace {
constexpr int64_t A = 14074000, B = 7074000;
}

TEST(HeardRule, StartsInGroupOneHeld) {
    heard_rule r;
    heard_rule_init(&r, 1000, 1700000000, 1);
    EXPECT_EQ(r.current, 1u);
    EXPECT_EQ(r.hold, 1);
    EXPECT_TRUE(heard_rule_counts(&r, 1, 0));
    EXPECT_TRUE(heard_rule_counts(&r, 1, B));  // the current group counts whatever the dials
    EXPECT_FALSE(heard_rule_counts(&r, HEARD_GROUP_UNKNOWN, 0));
    EXPECT_TRUE(heard_rule_counts(nullptr, 7, 0));
    EXPECT_EQ(heard_rule_listen_from_ms(&r), 1000);
}

TEST(HeardRule, DialHintForEarlierRuns) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 1);
    EXPECT_FALSE(heard_rule_dial(&r, A, 0, 1100, 101));  // first reading: no group
    EXPECT_EQ(r.slots[1].dial_hz, A);
    EXPECT_TRUE(heard_rule_counts(&r, 0, A));
    EXPECT_FALSE(heard_rule_counts(&r, 0, B));
    EXPECT_FALSE(heard_rule_counts(&r, 0, 0));  // no hint: class of group 0 is its own
}

TEST(HeardRule, MovingAwayAndBack) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 0);
    heard_rule_dial(&r, A, 0, 1000, 100);
    ASSERT_EQ(r.current, 1u);
    EXPECT_TRUE(heard_rule_dial(&r, B, 0, 2000, 101));
    EXPECT_EQ(r.current, 2u);
    EXPECT_FALSE(heard_rule_counts(&r, 1, 0));  // heard on A, radio now on B
    EXPECT_TRUE(heard_rule_dial(&r, A, 0, 3000, 102));
    EXPECT_EQ(r.current, 3u);
    EXPECT_TRUE(heard_rule_counts(&r, 1, 0));  // back on A
    EXPECT_FALSE(heard_rule_counts(&r, 2, 0));
    EXPECT_FALSE(heard_rule_dial(&r, A, 0, 4000, 103));  // same channel again: nothing opens
}

TEST(HeardRule, OwnRetuneOpensNoGroup) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 0);
    heard_rule_dial(&r, A, 500, 1000, 100);
    EXPECT_FALSE(heard_rule_dial(&r, A + 12, 512, 1100, 101));
    EXPECT_EQ(r.current, 1u);
    EXPECT_EQ(r.slots[1].dial_alt_hz, A + 12);
    EXPECT_EQ(r.dial_seen, A + 12);
    EXPECT_EQ(r.dial_now, A);
    // A reading that moves without a retune is another channel.
    EXPECT_TRUE(heard_rule_dial(&r, A + 500, 512, 1200, 102));
}

TEST(HeardRule, LostDialComesBackToTheSameChannel) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 0);
    heard_rule_dial(&r, A, 0, 1000, 100);
    EXPECT_FALSE(heard_rule_dial(&r, 0, 0, 1100, 101));
    EXPECT_EQ(r.dial_now, 0);
    EXPECT_FALSE(heard_rule_dial(&r, A, 0, 1200, 102));
    EXPECT_EQ(r.current, 1u);
    EXPECT_EQ(r.dial_now, A);
    EXPECT_FALSE(heard_rule_dial(&r, 0, 0, 1300, 103));
    EXPECT_TRUE(heard_rule_dial(&r, B, 0, 1400, 104));  // back with another channel
    EXPECT_EQ(r.current, 2u);
}

TEST(HeardRule, HoldChangesAndJoiningWithoutDial) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 1);
    EXPECT_FALSE(heard_rule_hold(&r, 1, 1100, 101));
    EXPECT_TRUE(heard_rule_hold(&r, 0, 1200, 102));  // group 2
    EXPECT_TRUE(heard_rule_hold(&r, 1, 1300, 103));  // group 3
    EXPECT_TRUE(heard_rule_hold(&r, 0, 1400, 104));  // group 4
    EXPECT_EQ(r.current, 4u);
    EXPECT_FALSE(heard_rule_counts(&r, 2, 0));
    // A station last heard in group 2 is heard again now: group 2 joins the current class,
    // so every other station heard in group 2 counts again.
    EXPECT_EQ(heard_rule_heard(&r, 2, 2), 1);
    EXPECT_TRUE(heard_rule_counts(&r, 2, 0));
    EXPECT_FALSE(heard_rule_counts(&r, 3, 0));
    EXPECT_EQ(heard_rule_heard(&r, 2, 2), 0);  // already joined
    // While held, hearings join nothing.
    heard_rule_hold(&r, 1, 1500, 105);  // group 5
    EXPECT_EQ(heard_rule_heard(&r, 3, 0), 0);
    EXPECT_FALSE(heard_rule_counts(&r, 3, 0));
    EXPECT_FALSE(heard_rule_counts(&r, 2, 0));  // group 5 is a class of its own
}

TEST(HeardRule, JoiningTakesTheWholeClass) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 0);
    heard_rule_hold(&r, 1, 1100, 101);         // 2
    heard_rule_hold(&r, 0, 1200, 102);         // 3
    EXPECT_EQ(heard_rule_heard(&r, 1, 0), 2);  // group 1 and the earlier-run pseudo-group
    EXPECT_TRUE(heard_rule_counts(&r, 0, 0));
    heard_rule_hold(&r, 1, 1300, 103);  // 4
    heard_rule_hold(&r, 0, 1400, 104);  // 5
    EXPECT_FALSE(heard_rule_counts(&r, 1, 0));
    EXPECT_EQ(heard_rule_heard(&r, 3, 3), 3);  // 3 brings 1 and 0 along
    EXPECT_TRUE(heard_rule_counts(&r, 1, 0));
    EXPECT_TRUE(heard_rule_counts(&r, 0, 0));
    EXPECT_FALSE(heard_rule_counts(&r, 2, 0));
    EXPECT_FALSE(heard_rule_counts(&r, 4, 0));
}

TEST(HeardRule, ForgottenGroupsAndTimes) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 1);
    heard_rule_dial(&r, A, 0, 1000, 100);
    // Group 2 opens on B at t=2000, then 64 more groups on hold changes.
    heard_rule_dial(&r, B, 0, 2000, 200);
    for (int i = 0; i < 64; ++i) heard_rule_hold(&r, (uint8_t)(i % 2 == 0 ? 0 : 1), 3000 + i * 100, 300 + i);
    EXPECT_EQ(r.current, 66u);
    EXPECT_EQ(heard_rule_group_at_ms(&r, 2500), HEARD_GROUP_UNKNOWN);  // group 2 is forgotten
    EXPECT_EQ(heard_rule_group_at_ms(&r, 500), 0u);                    // before the start
    EXPECT_EQ(heard_rule_group_at_ms(&r, 3000 + 63 * 100), 66u);
    EXPECT_EQ(heard_rule_group_at_ms(&r, 3000 + 62 * 100 + 50), 65u);
    EXPECT_EQ(heard_rule_group_at_wall_s(&r, 50), 0u);
    EXPECT_EQ(heard_rule_group_at_wall_s(&r, 363), 66u);
    // A forgotten group counts only by the hint.
    EXPECT_FALSE(heard_rule_counts(&r, 2, 0));
    EXPECT_TRUE(heard_rule_counts(&r, 2, B));
    EXPECT_FALSE(heard_rule_counts(&r, 2, A));
}

TEST(HeardRule, ListeningWindow) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 1);
    heard_rule_dial(&r, A, 0, 1000, 100);
    EXPECT_EQ(heard_rule_listen_from_ms(&r), 1000);
    heard_rule_hold(&r, 0, 2000, 200);  // group 2 on A: group 1 had dial A too and counts
    EXPECT_EQ(heard_rule_listen_from_ms(&r), 1000);
    heard_rule_dial(&r, B, 0, 3000, 300);  // group 3 on B: group 2 does not count
    EXPECT_EQ(heard_rule_listen_from_ms(&r), 3000);
}

TEST(HeardRule, NumbersWrapToOne) {
    heard_rule r;
    heard_rule_init(&r, 1000, 100, 0);
    r.current = HEARD_GROUP_LAST;
    r.slots[HEARD_GROUP_LAST % HEARD_RULE_SLOTS] = {true, HEARD_GROUP_LAST, HEARD_GROUP_LAST, 1500, 150, 0,
                                                    0};
    EXPECT_TRUE(heard_rule_hold(&r, 1, 2000, 200));
    EXPECT_EQ(r.current, 1u);
    EXPECT_EQ(r.slots[1].start_ms, 2000);
}
