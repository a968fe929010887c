/*
 * Checks how wall-clock milliseconds become seconds since the station epoch, then 4-second ticks,
 * then the single tick byte a message carries, and how a receiver rebuilds the full time from that
 * byte and the arrival time. The last test covers the sending side, where a tick is taken once per
 * outbox row through a table of callbacks, backed here by an in-memory database. Its calls build
 * on each other: rows and the last tick used carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include <map>

#include "daemon/frames/msg_time.h"

namespace {

constexpr int64_t E = ZEVRA_EPOCH_UNIX_MS;

}  // namespace

TEST(MsgTime, EpochConversions) {
    // Part seconds are cut off, and both ends saturate: anything before the epoch gives 0,
    // anything past 32 bits gives the maximum. E + 0x100000000 seconds would become 0 if it were
    // merely truncated. At INT64_MIN a plain subtraction of a positive epoch would overflow.
    struct {
        int64_t ms;
        uint32_t s;
    } cases[] = {
        {E, 0},
        {E + 999, 0},
        {E + 1999, 1},
        {E - 1, 0},
        {0, 0},
        {INT64_MIN, 0},
        {E + 0xFFFFFFFFLL * 1000, 0xFFFFFFFFu},
        {E + 0x100000000LL * 1000, 0xFFFFFFFFu},
        {INT64_MAX, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) EXPECT_EQ(unix_ms_to_zevra_epoch_s(c.ms), c.s) << c.ms;
    EXPECT_EQ(zevra_epoch_s_to_unix_ms(0), E);
    EXPECT_EQ(zevra_epoch_s_to_unix_ms(0xFFFFFFFFu), E + 0xFFFFFFFFLL * 1000);
    EXPECT_EQ(zevra_epoch_s_of_written(-5), 0u);
    EXPECT_EQ(zevra_epoch_s_of_written(E / 1000 + 77), 77u);
    EXPECT_EQ(zevra_epoch_s_of_written(E / 1000 + 0x1FFFFFFFFLL), 0xFFFFFFFFu);
    // Mail dates: none while the clock is before the build time.
    EXPECT_EQ(send_mail_date_s(E + 10000, E / 1000 + 11), 0u);
    EXPECT_EQ(send_mail_date_s(E + 11000, E / 1000 + 11), 11u);
}

TEST(MsgTime, TickNext) {
    const uint32_t now = 1000;
    // The next tick is the clock's, unless the last one used lies 0 to 7 ticks ahead of it; then
    // it is last + 1. With now = 1000, last 1007 gives 1008, but 1008 is taken as a clock that has
    // jumped and gives 1000. So a tick runs at most 8 ahead, which is as far ahead as a receiver
    // reads it in the test below.
    struct {
        bool have;
        uint32_t last;
        uint32_t want;
    } cases[] = {
        {false, 0, now},      {true, now, now + 1}, {true, now + 7, now + 8},
        {true, now + 8, now}, {true, now - 1, now}, {true, 0xFFFFFFFFu, now},
    };
    for (const auto &c : cases) EXPECT_EQ(msg_tick_next(now, c.have, c.last), c.want) << c.last;
    EXPECT_EQ(msg_tick_from_epoch_s(7), 1u);
    EXPECT_EQ(msg_tick_from_unix_ms(E + 8000), 2u);
}

TEST(MsgTime, WrittenTimeFromTickByte) {
    // Arrival 2 s into tick 100000.
    const uint32_t at = 100000;
    const int64_t arrival = E + int64_t(at) * 4000 + 2000;
    // The byte stands for the one tick in the 256 from at - 247 to at + 8 that ends in it. Tick
    // 100000 has byte 160, so byte 168 is 100008, while 169 falls back to 99753.
    struct {
        uint8_t byte;
        int64_t tick;
    } cases[] = {
        {uint8_t(at), at},                // same tick byte: the arrival's tick
        {uint8_t(at + 8), at + 8},        // sender 32 s ahead
        {uint8_t(at + 9), at + 9 - 256},  // one more is read as 247 ticks earlier
        {uint8_t(at - 1), at - 1},
    };
    for (const auto &c : cases) {
        int64_t w = 0;
        ASSERT_TRUE(msg_written_unix_ms(c.byte, arrival, &w));
        EXPECT_EQ(w, E + c.tick * 4000) << int(c.byte);
    }
    int64_t w = 0;
    EXPECT_FALSE(msg_written_unix_ms(0, E - 1, &w));
    uint32_t full = 0;
    EXPECT_FALSE(msg_tick_written(200, 0, &full));  // would fall below tick 0
    EXPECT_TRUE(msg_tick_written(8, 0, &full));
    EXPECT_EQ(full, 8u);
    // Order: the writing time only for an agreeing clock.
    EXPECT_EQ(msg_order_ms(uint8_t(at - 1), arrival, true), E + int64_t(at - 1) * 4000);
    EXPECT_EQ(msg_order_ms(uint8_t(at - 1), arrival, false), arrival);
    // An arrival before the epoch gives no writing time, so the arrival itself is used even with
    // an agreeing clock.
    EXPECT_EQ(msg_order_ms(0, E - 5, true), E - 5);
}

TEST(MsgTime, TickOffset) {
    const uint32_t ref = 400001;  // 1 s into tick 100000
    EXPECT_EQ(msg_tick_offset_s(uint8_t(100000), ref), -1);
    for (uint32_t s = 0; s < 4; s++) EXPECT_EQ(msg_tick_offset_s(uint8_t(100000), 400000 + s), -int32_t(s));
    // Here the byte is read as the nearest tick, -128 to +127 from the reference, and the seconds
    // already spent in the reference tick are taken off: 4 * 127 - 3 = 505.
    EXPECT_EQ(msg_tick_offset_s(uint8_t(100000 + 127), 400003), 4 * 127 - 3);
    EXPECT_EQ(msg_tick_offset_s(uint8_t(100000 - 128), 400003), -4 * 128 - 3);  // -515
    EXPECT_EQ(msg_tick_offset_s(uint8_t(100000 + 127), 400000), 508);
}

TEST(MsgTime, PlaceWrittenBoundary) {
    const uint32_t wt = 5000;
    const int64_t written = E + int64_t(wt) * 4000;
    int64_t out = 0;
    // A message keeps its arrival place until it is a full 30 s old, and with the flag false it
    // keeps it at any age.
    EXPECT_FALSE(msg_place_written(uint8_t(wt), written + 29999, true, &out));
    EXPECT_TRUE(msg_place_written(uint8_t(wt), written + 30000, true, &out));
    EXPECT_EQ(out, written);
    EXPECT_FALSE(msg_place_written(uint8_t(wt), written + 30000, false, &out));
}

namespace {

// The outbox rows and "msg_tick_last" of a station database, in memory.
struct fake_db {
    std::map<int64_t, int> rows;  // row id -> stored tick, -1 for none
    bool have_last = false;
    uint64_t last = 0;
    int writes = 0;
    bool fail_set = false;
};

send_tick_store store_of(fake_db &db) {
    send_tick_store s{};
    // The callbacks capture nothing and reach the database through ctx, so db must outlive the
    // store.
    s.ctx = &db;
    s.outbox_tick_get = [](void *c, int64_t row) {
        auto &d = *static_cast<fake_db *>(c);
        auto it = d.rows.find(row);
        return it == d.rows.end() ? -1 : it->second;
    };
    s.outbox_tick_put = [](void *c, int64_t row, int tick) {
        auto &d = *static_cast<fake_db *>(c);
        if (!d.rows.count(row)) return false;
        d.writes++;
        d.rows[row] = tick;
        return true;
    };
    s.tick_last_get = [](void *c, uint64_t *out) {
        auto &d = *static_cast<fake_db *>(c);
        if (d.have_last) *out = d.last;
        return d.have_last;
    };
    s.tick_set = [](void *c, int64_t row, uint32_t full) {
        auto &d = *static_cast<fake_db *>(c);
        // A failed set changes neither the row nor the last tick, so the two never disagree.
        if (d.fail_set) return false;
        d.writes++;
        d.have_last = true;
        d.last = full;
        if (row > 0) d.rows[row] = int(full & 0xFF);
        return true;
    };
    return s;
}

}  // namespace

TEST(MsgTime, SendTickTakeKeepsAndAdvances) {
    fake_db db;
    db.rows = {{1, -1}, {2, -1}, {3, 256}, {4, 17}, {5, -1}};
    send_tick_store st = store_of(db);
    const int64_t floor_s = E / 1000 + 100;
    const int64_t wall = E + 1000 * 4000;  // tick 1000

    EXPECT_EQ(send_tick_take(&st, 3, wall, floor_s), -1);  // 256: no tick, nothing written
    EXPECT_EQ(send_tick_take(&st, 4, wall, floor_s), 17);  // kept from the first send
    EXPECT_EQ(db.writes, 0);

    EXPECT_EQ(send_tick_take(&st, 1, wall, floor_s), 1000 & 0xFF);
    EXPECT_EQ(db.last, 1000u);
    // Same wall time as row 1, so the stored last tick 1000 pushes this one to 1001, byte 233.
    EXPECT_EQ(send_tick_take(&st, 2, wall, floor_s), 1001 & 0xFF);  // one per message
    // A resend much later still gets 232, the byte stored at the first send.
    EXPECT_EQ(send_tick_take(&st, 1, wall + 99999, floor_s), 1000 & 0xFF);

    // A clock before the build time: the row goes out without a tick for good.
    EXPECT_EQ(send_tick_take(&st, 5, E, floor_s), -1);
    EXPECT_EQ(db.rows[5], 256);

    db.rows[6] = -1;
    db.fail_set = true;
    EXPECT_EQ(send_tick_take(&st, 6, wall, floor_s), -1);
    EXPECT_EQ(send_tick_take(nullptr, 6, wall, floor_s), -1);

    // fail_set is still on, so this success shows that inheriting writes the row alone and takes
    // no new tick.
    EXPECT_TRUE(send_tick_inherit(&st, 4, 6));
    EXPECT_EQ(db.rows[6], 17);
    EXPECT_FALSE(send_tick_inherit(&st, 0, 6));
    EXPECT_FALSE(send_tick_inherit(&st, 99, 6));
}
