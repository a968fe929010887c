/*
 * Exercises the memory that tells a new message from one already delivered. A plain message is
 * compared by sender, body hash and check value within one minute, a time-stamped one by sender,
 * check value and stamp within sixteen. The check both answers and records, so the second of two
 * equal calls sees the first. A separate ring remembers which mail was just delivered to which
 * target.
 */
#include "daemon/air/recent_deliveries.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t K1ABC[6] = {1, 2, 3, 4, 5, 6};
const uint8_t W2XYZ[6] = {6, 5, 4, 3, 2, 1};

struct RecentDeliveries : ::testing::Test {
    rx_delivered_recent r;
    // The member has no initialiser of its own, so its contents are undefined until this call.
    void SetUp() override { rx_delivered_recent_init(&r); }
};

TEST_F(RecentDeliveries, HashIsFnv1a) {
    // With no bytes to mix in, the result is the FNV-1a starting value, and a null pointer is not
    // read.
    EXPECT_EQ(rx_delivered_recent_hash(nullptr, 0), 2166136261u);
    EXPECT_EQ(rx_delivered_recent_hash("x", 0), 2166136261u);
    EXPECT_EQ(rx_delivered_recent_hash("a", 1), 0xe40c292cu);
    EXPECT_EQ(rx_delivered_recent_hash("foobar", 6), 0xbf9cf968u);
}

TEST_F(RecentDeliveries, CopyWindowOfOneMinute) {
    struct Case {
        uint64_t gap;
        uint8_t kind;
        int second;
    } cases[] = {
        {30000, 1, RX_DELIVERED_COPY},
        {60000, 1, RX_DELIVERED_COPY},
        {60001, 1, RX_DELIVERED_NEW},
        {61000, 1, RX_DELIVERED_NEW},
        {1000, 7, RX_DELIVERED_NEW},  // mail control is never a copy
    };
    for (const Case &c : cases) {
        // Each row starts from an empty ring; otherwise the message recorded by the row before
        // would turn the first check into a copy.
        rx_delivered_recent_init(&r);
        uint32_t h = rx_delivered_recent_hash("hello", 5);
        EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, h, 0x1234, c.kind, false, 0, 100000), RX_DELIVERED_NEW);
        // The window includes its end: a gap of 60000 ms is still a copy and 60001 is new.
        EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, h, 0x1234, c.kind, false, 0, 100000 + c.gap), c.second)
            << c.gap << " kind " << int(c.kind);
    }
    // Without a ring or a sender there is nothing to compare, so the message is treated as new and
    // not dropped.
    EXPECT_EQ(rx_delivered_recent_check(nullptr, K1ABC, 1, 1, 1, false, 0, 0), RX_DELIVERED_NEW);
    EXPECT_EQ(rx_delivered_recent_check(&r, nullptr, 1, 1, 1, false, 0, 0), RX_DELIVERED_NEW);
}

TEST_F(RecentDeliveries, AbsentCheckValueMatchesAndTheEntryKeepsIts) {
    rx_delivered_recent_record(&r, K1ABC, 77, 0x1234, 1000);
    // A check value of 0 matches whatever the entry holds. The entry keeps its 0x1234 and only its
    // time moves to 2000; write_pos stays at 1 because no second entry is made.
    EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, 77, 0, 1, false, 0, 2000), RX_DELIVERED_COPY);
    EXPECT_EQ(r.ring[0].crc16, 0x1234);
    EXPECT_EQ(r.ring[0].time_ms, 2000u);
    EXPECT_EQ(r.write_pos, 1);
    // Other sender, other hash or other check value: new.
    EXPECT_FALSE(rx_delivered_recent_has(&r, W2XYZ, 77, 0x1234, 2000));
    EXPECT_FALSE(rx_delivered_recent_has(&r, K1ABC, 78, 0x1234, 2000));
    EXPECT_FALSE(rx_delivered_recent_has(&r, K1ABC, 77, 0x1235, 2000));
    // The copy above moved the time to 2000, so the minute now ends at 62000.
    EXPECT_TRUE(rx_delivered_recent_has_crc(&r, K1ABC, 0x1234, 62000));
    EXPECT_FALSE(rx_delivered_recent_has_crc(&r, K1ABC, 0x1234, 62001));
    // Here 0 is no wildcard: a search by check value alone would otherwise match any entry of the
    // sender.
    EXPECT_FALSE(rx_delivered_recent_has_crc(&r, K1ABC, 0, 2000));
    EXPECT_FALSE(rx_delivered_recent_has(&r, K1ABC, 77, 0x1234, 1999));  // after now
}

TEST_F(RecentDeliveries, TimeStampedRetryForSixteenMinutes) {
    EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, 5, 0x42, 1, true, 9, 1000), RX_DELIVERED_NEW);
    // Sixteen minutes are 960000 ms, so one millisecond less is still a retry, far beyond the
    // one-minute window for plain copies.
    EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, 5, 0x42, 1, true, 9, 1000 + 959999), RX_DELIVERED_RETRY);
    // Body and check value are the same but the stamp is 10, so this is a message sent anew and
    // not a retry.
    EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, 5, 0x42, 1, true, 10, 2000), RX_DELIVERED_NEW);
    EXPECT_EQ(rx_delivered_recent_check(&r, W2XYZ, 5, 0x42, 1, true, 9, 2000), RX_DELIVERED_NEW);
}

TEST_F(RecentDeliveries, RingHoldsThirtyTwo) {
    // Hashes 100 to 132 make 33 entries, and the last one overwrites hash 100. All are less than a
    // second old at 2000, so age plays no part.
    for (uint32_t i = 0; i < 33; ++i) rx_delivered_recent_record(&r, K1ABC, 100 + i, 0, 1000 + i);
    EXPECT_FALSE(rx_delivered_recent_has(&r, K1ABC, 100, 0, 2000));
    EXPECT_TRUE(rx_delivered_recent_has(&r, K1ABC, 101, 0, 2000));
    EXPECT_TRUE(rx_delivered_recent_has(&r, K1ABC, 132, 0, 2000));
}

TEST_F(RecentDeliveries, SeedPlacesStoredMessagesInTheSeenRing) {
    const int64_t wall = 1'700'000'000'000;
    // Stored messages carry wall-clock times while the ring uses the loop's clock, so only the age
    // is carried over: 600000 ms before 5000000 gives 4400000, and the sixteen minutes run from
    // there.
    rx_delivered_recent_seed(&r, K1ABC, 0x11, 3, wall - 600000, wall, 5'000'000);    // 10 min ago
    rx_delivered_recent_seed(&r, K1ABC, 0x22, 4, wall - 1'200'000, wall, 5'000'000);  // 20 min ago
    rx_delivered_recent_seed(&r, K1ABC, 0x33, 5, wall + 5000, wall, 5'000'000);       // in the future: age 0
    EXPECT_TRUE(msg_seen_is_retry(&r.seen, K1ABC, 0x11, 3, 5'000'000));
    EXPECT_TRUE(msg_seen_is_retry(&r.seen, K1ABC, 0x11, 3, 4'400'000 + 959999));
    EXPECT_FALSE(msg_seen_is_retry(&r.seen, K1ABC, 0x11, 3, 4'400'000 + 960000));
    // An age of 1200000 ms is already past the window of 960000.
    EXPECT_FALSE(msg_seen_is_retry(&r.seen, K1ABC, 0x22, 4, 5'000'000));
    EXPECT_TRUE(msg_seen_is_retry(&r.seen, K1ABC, 0x33, 5, 5'000'000));
}

TEST_F(RecentDeliveries, ForgottenDeliveryIsTakenAgainOthersStay) {
    // A delivery that could not be stored is forgotten: its retry (plain or time-stamped) is new,
    // while the same sender's other message and another sender's are still copies.
    for (bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        rx_delivered_recent_init(&r);
        const uint32_t h = rx_delivered_recent_hash("hello", 5), g = rx_delivered_recent_hash("other", 5);
        rx_delivered_recent_check(&r, K1ABC, h, 0x1234, 1, ticked, 7, 1000);
        rx_delivered_recent_check(&r, K1ABC, g, 0x4321, 1, ticked, 7, 1000);
        rx_delivered_recent_check(&r, W2XYZ, h, 0x1234, 1, ticked, 7, 1000);
        // Forgetting goes by sender and check value. The loop runs it for both forms because plain
        // and time-stamped messages are recognised in different ways, and neither may still know
        // the message.
        rx_delivered_recent_forget(&r, K1ABC, 0x1234);
        EXPECT_FALSE(rx_delivered_recent_has_crc(&r, K1ABC, 0x1234, 2000));
        EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, h, 0x1234, 1, ticked, 7, 2000), RX_DELIVERED_NEW);
        const int again = ticked ? RX_DELIVERED_RETRY : RX_DELIVERED_COPY;
        EXPECT_EQ(rx_delivered_recent_check(&r, K1ABC, g, 0x4321, 1, ticked, 7, 2000), again);
        EXPECT_EQ(rx_delivered_recent_check(&r, W2XYZ, h, 0x1234, 1, ticked, 7, 2000), again);
    }
}

TEST(MailJustDelivered, FiveMinuteWindowPerTarget) {
    mail_just_delivered m;
    mail_just_delivered_init(&m);
    mail_just_delivered_note(&m, "K1ABC", 42, 1000);
    mail_just_delivered_note(&m, "", 43, 1000);
    mail_just_delivered_note(&m, nullptr, 43, 1000);
    // The empty and the null target were ignored, so only the first note took a place.
    EXPECT_EQ(m.write_pos, 1);
    EXPECT_TRUE(mail_just_delivered_has(&m, "K1ABC", 42, 1000 + 299999));
    // This window leaves out its end: at exactly 300000 ms the delivery is no longer recent.
    EXPECT_FALSE(mail_just_delivered_has(&m, "K1ABC", 42, 1000 + 300000));
    EXPECT_FALSE(mail_just_delivered_has(&m, "W2XYZ", 42, 1000));
    EXPECT_FALSE(mail_just_delivered_has(&m, "K1ABC", 41, 1000));
    mail_just_delivered_note(&m, "K1ABC", 42, 2000);  // refreshes the same entry
    EXPECT_EQ(m.write_pos, 1);
    EXPECT_TRUE(mail_just_delivered_has(&m, "K1ABC", 42, 2000 + 299999));
    // Long targets are kept cut to 10 characters and still found.
    mail_just_delivered_note(&m, "ABCDEFGHIJKLMN", 7, 3000);
    EXPECT_TRUE(mail_just_delivered_has(&m, "ABCDEFGHIJKLMN", 7, 3000));
    for (uint64_t i = 0; i < 8; ++i) mail_just_delivered_note(&m, "W2XYZ", 100 + i, 4000);
    // The note refreshed at 2000 is well inside five minutes, so it is missing only because the
    // newer ones overwrote it.
    EXPECT_FALSE(mail_just_delivered_has(&m, "K1ABC", 42, 4000));
}

}  // namespace
