// The air folder's record: made on first use in the loop's air slot, one per loop, reached by every
// accessor of the folder, and freed with the loop.
#include "daemon/air/air_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

event_loop *make_loop(const char *call) {
    event_loop_config cfg{.callsign = call, .grid = "FN42", .main_queue_capacity = 0, .decoder_queue_capacity = 0};
    return event_loop_create(&cfg);
}

void destroy_record(void *) {}

TEST(AirRecord, MadeOnFirstUseInTheLoopsSlotAndReachedByEveryAccessor) {
    loop_test_log_init();
    event_loop *loop = make_loop("K1ABC");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(event_loop_record(loop, EL_RECORD_AIR), nullptr);
    air_record *air = air_record_of(loop);
    ASSERT_NE(air, nullptr);
    EXPECT_EQ(event_loop_record(loop, EL_RECORD_AIR), air);
    EXPECT_EQ(air_record_of(loop), air);
    EXPECT_EQ(air_delivered_recent(loop), &air->delivered_recent);
    EXPECT_EQ(air_mail_delivered(loop), &air->mail_delivered);
    EXPECT_EQ(air_kept_bulk(loop), air->kept_bulk);
    EXPECT_EQ(air_kept_sb(loop), air->kept_sb);
    // The slot is taken: another record is refused and stays the caller's.
    int other = 0;
    EXPECT_FALSE(event_loop_keep_record(loop, EL_RECORD_AIR, &other, destroy_record));
    EXPECT_EQ(loop_test_logged("loop_record_taken record=air").size(), 1u);
    EXPECT_EQ(air_record_of(loop), air);
    // A kept partial's buffer is freed with the loop (checked by the sanitizer build).
    air->kept_bulk[0].state = 1;
    air->kept_bulk[0].data = static_cast<uint8_t *>(std::calloc(1, 64));
    event_loop_destroy(loop);
    EXPECT_EQ(air_record_of(nullptr), nullptr);
    EXPECT_EQ(air_kept_bulk(nullptr), nullptr);
}

// The inhibit's record starts from the hold the loop was made with (the launch hold), whichever
// part makes the air record first.
TEST(AirRecord, TheInhibitStartsFromTheLaunchHold) {
    loop_test_log_init();
    event_loop *loop = make_loop("K1ABC");
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(event_loop_record(loop, EL_RECORD_AIR), nullptr);
    EXPECT_TRUE(air_inhibited(loop));
    EXPECT_FALSE(air_inhibit_soft(loop));
    const air_inhibit_state *st = air_inhibit(loop);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->source, 1);
    EXPECT_EQ(st->setter, 1);
    EXPECT_EQ(st->set_ms, event_loop_created_ms(loop));
    EXPECT_TRUE(air_inhibited(nullptr));
    EXPECT_FALSE(air_inhibit_soft(nullptr));
    event_loop_destroy(loop);
}

TEST(AirRecord, EachLoopHasItsOwnHolds) {
    event_loop *a = make_loop("K1ABC");
    event_loop *b = make_loop("W2XYZ");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(air_record_of(a), air_record_of(b));
    const uint8_t sender[6] = {1, 2, 3, 4, 5, 6};
    rx_delivered_recent_record(air_delivered_recent(a), sender, 0x1234u, 0x55aa, 1000);
    EXPECT_TRUE(rx_delivered_recent_has_crc(air_delivered_recent(a), sender, 0x55aa, 2000));
    EXPECT_FALSE(rx_delivered_recent_has_crc(air_delivered_recent(b), sender, 0x55aa, 2000));
    mail_just_delivered_note(air_mail_delivered(b), "N3QRS", 7, 1000);
    EXPECT_TRUE(mail_just_delivered_has(air_mail_delivered(b), "N3QRS", 7, 2000));
    EXPECT_FALSE(mail_just_delivered_has(air_mail_delivered(a), "N3QRS", 7, 2000));
    event_loop_destroy(a);
    event_loop_destroy(b);
}

}  // namespace
