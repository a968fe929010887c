// In-flight burst and long-burst tables: opening, feeding, eviction, ageing and phases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/modem/channel_plan.h"

namespace {

// Wraps the array so that a packed callsign can be returned by value.
struct key {
    uint8_t b[6];
};

// Gives each number its own valid callsign, such as K1AB for 1, so different numbers stand for
// different table entries.
key station(int i) {
    key k{};
    char text[16];
    std::snprintf(text, sizeof text, "K%dAB", i);
    EXPECT_TRUE(callsign_compress(text, k.b));
    return k;
}

// Gtest builds a new fixture object for each test, so a test starts with an empty table of eight
// entries and leaves nothing behind for the next.
struct inflight_fixture : ::testing::Test {
    inflight_table *t = inflight_table_create(8);
    ~inflight_fixture() override { inflight_table_destroy(t); }
};

// A capacity below 1 gives no table. Since creation can return null, count and destroy are checked
// to accept null as an empty table.
TEST(BurstTable, CreateRefusesBadCapacity) {
    EXPECT_EQ(nullptr, inflight_table_create(0));
    EXPECT_EQ(nullptr, longburst_table_create(-1));
    EXPECT_EQ(0, inflight_count(nullptr));
    inflight_table_destroy(nullptr);
    longburst_table_destroy(nullptr);
}

TEST_F(inflight_fixture, OpenChecksKindAndCount) {
    const key a = station(1);
    // Opening returns 1 for success and 0 for refusal, the reverse of the frame packers, where 0
    // is success. A bulk burst may have 1 to 64 frames and a short one up to 16.
    EXPECT_EQ(0, inflight_open(t, a.b, INFLIGHT_KIND_BULK, 65, 2, 0));
    EXPECT_EQ(0, inflight_open(t, a.b, INFLIGHT_KIND_SHORT, 17, 0, 0));
    EXPECT_EQ(0, inflight_open(t, a.b, INFLIGHT_KIND_BULK, 0, 2, 0));
    // A kind that is neither bulk nor short is refused even with a count that either could have.
    EXPECT_EQ(0, inflight_open(t, a.b, 2, 3, 0, 0));
    EXPECT_EQ(0, inflight_open(t, nullptr, INFLIGHT_KIND_BULK, 3, 0, 0));
    EXPECT_EQ(1, inflight_open(t, a.b, INFLIGHT_KIND_SHORT, 16, 0, 0));
    EXPECT_EQ(1, inflight_open(t, a.b, INFLIGHT_KIND_BULK, 64, 2, 0));  // replaces the short burst
    // A station has one entry at a time, so the second successful open left the count at 1.
    EXPECT_EQ(1, inflight_count(t));
    inflight_burst *b = inflight_get(t, a.b);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1012, b->slot_size);
    // All 64 bits are set. This is the edge case of the mask, because shifting a 64-bit value by
    // 64 to build it would be undefined in C++.
    EXPECT_EQ(~uint64_t(0), inflight_missing_mask(b));
}

// Counts from the air are carried as received; the planner and the table refuse what no burst
// can be.
TEST_F(inflight_fixture, OpenerCountsFromTheAirAreCheckedDownstream) {
    const key a = station(1);
    for (uint8_t count : {0, 65}) {
        // Byte 1 is the frame count and byte 2 gives rung 2. The unpacker accepts both counts, so
        // code that uses an unpacked opener cannot take the count as valid.
        uint8_t f[11] = {BURST_TYPE_BULK_OPENER, count, 0x02};
        bulk_opener o{};
        ASSERT_EQ(0, unpack_bulk_opener(f, 11, &o));
        EXPECT_EQ(count, o.frame_count);
        bulk_plan p;
        // The two refusals look different: the planner returns -1 and the table returns 0.
        EXPECT_EQ(-1, bulk_plan_rx(o.frame_count, o.top_rung, &p));
        EXPECT_EQ(0, inflight_open(t, a.b, INFLIGHT_KIND_BULK, o.frame_count, o.top_rung, 0));
    }
    EXPECT_EQ(0, inflight_count(t));
}

TEST_F(inflight_fixture, FeedStoresFramesUntilComplete) {
    const key a = station(1);
    // One byte more than a 1012-byte slot holds, so the same buffer serves for the oversized feed
    // and the exact fit.
    std::vector<uint8_t> frame(1013, 0x5A);
    ASSERT_EQ(1, inflight_open(t, a.b, INFLIGHT_KIND_BULK, 3, 1, 100));
    // The three refusals are a frame longer than its slot, index 3 in a burst of three (0 to 2),
    // and an empty frame.
    EXPECT_EQ(BURST_FEED_REFUSED, inflight_feed(t, a.b, 0, frame.data(), 1013, 200));
    EXPECT_EQ(BURST_FEED_REFUSED, inflight_feed(t, a.b, 3, frame.data(), 10, 200));
    EXPECT_EQ(BURST_FEED_REFUSED, inflight_feed(t, a.b, 0, frame.data(), 0, 200));
    const key other = station(2);
    EXPECT_EQ(BURST_FEED_NO_ENTRY, inflight_feed(t, other.b, 0, frame.data(), 10, 200));
    // Frames may come in any order; the last one is stored first here.
    EXPECT_EQ(BURST_FEED_STORED, inflight_feed(t, a.b, 2, frame.data(), 1012, 200));
    // The repeat claims 5 bytes. The stored length must stay at 1012, or a late duplicate could
    // shorten a frame that has already arrived.
    EXPECT_EQ(BURST_FEED_REPEAT, inflight_feed(t, a.b, 2, frame.data(), 5, 300));
    inflight_burst *b = inflight_get(t, a.b);
    EXPECT_EQ(200u, b->last_frame_ms);  // the repeat changed no time
    EXPECT_EQ(1012, b->lengths[2]);
    // Bit i stands for frame i: frame 2 is in, so bits 0 and 1 remain.
    EXPECT_EQ(0b011u, inflight_missing_mask(b));
    // Marks the first byte of the next two frames, so the checks below can see where each one was
    // put.
    frame[0] = 7;
    EXPECT_EQ(BURST_FEED_STORED, inflight_feed(t, a.b, 0, frame.data(), 600, 400));
    EXPECT_EQ(BURST_FEED_COMPLETE, inflight_feed(t, a.b, 1, frame.data(), 3, 500));
    EXPECT_TRUE(b->complete);
    EXPECT_EQ(7, b->data[0]);
    // Frame 1 starts at 1012 although frame 0 had only 600 bytes. Frames sit at index times slot
    // size, so a reader needs the lengths array to join them without gaps.
    EXPECT_EQ(7, b->data[1012]);
    // Offset 3035, the last byte of the third slot, which frame 2 filled completely.
    EXPECT_EQ(0x5A, b->data[2 * 1012 + 1011]);
    EXPECT_EQ(100u, b->opened_ms);
    inflight_close(t, a.b);
    EXPECT_EQ(nullptr, inflight_get(t, a.b));
    // Closing a station that has no entry does nothing, so callers may close twice.
    inflight_close(t, a.b);
}

TEST_F(inflight_fixture, FullTableEvictsIdleIncompleteFirst) {
    const uint8_t byte = 1;
    for (int i = 0; i < 8; i++) {
        const key k = station(i);
        // The opening times rise from 1000 to 1007, which makes station 0 the oldest entry and the
        // obvious but wrong one to evict.
        ASSERT_EQ(1, inflight_open(t, k.b, INFLIGHT_KIND_SHORT, 2, 0, 1000 + i));
    }
    // Station 0 completes (its time 3000); station 5 got a frame late. Station 1 is the incomplete
    // entry idle the longest.
    const key s0 = station(0), s5 = station(5);
    inflight_feed(t, s0.b, 0, &byte, 1, 3000);
    inflight_feed(t, s0.b, 1, &byte, 1, 3000);
    inflight_feed(t, s5.b, 0, &byte, 1, 4000);
    const key ninth = station(8);
    // Idle time counts from the last frame, or from the opening if none came. Station 0 is spared
    // as complete, which leaves station 1, idle since 1001, as the one to go.
    ASSERT_EQ(1, inflight_open(t, ninth.b, INFLIGHT_KIND_BULK, 4, 0, 5000));
    EXPECT_EQ(8, inflight_count(t));
    EXPECT_EQ(nullptr, inflight_get(t, station(1).b));
    EXPECT_NE(nullptr, inflight_get(t, s0.b));
    // With every entry complete, the one idle the longest of all goes.
    inflight_table *u = inflight_table_create(2);
    const key x = station(20), y = station(21), z = station(22);
    // Bursts of one frame are complete after a single feed.
    inflight_open(u, x.b, INFLIGHT_KIND_SHORT, 1, 0, 0);
    inflight_open(u, y.b, INFLIGHT_KIND_SHORT, 1, 0, 0);
    // The second entry is fed first, so it is idle since 50 and the other since 60. The last feed
    // decides here and not the order of opening.
    inflight_feed(u, y.b, 0, &byte, 1, 50);
    inflight_feed(u, x.b, 0, &byte, 1, 60);
    ASSERT_EQ(1, inflight_open(u, z.b, INFLIGHT_KIND_SHORT, 1, 0, 70));
    EXPECT_EQ(nullptr, inflight_get(u, y.b));
    EXPECT_NE(nullptr, inflight_get(u, x.b));
    inflight_table_destroy(u);
}

// Entry a has been idle since 0 and c since 1, so one tick at the limit separates them. Entry b is
// complete and has to outlive them both.
TEST_F(inflight_fixture, TickDropsOnlyIdleIncompleteEntries) {
    const uint8_t byte = 1;
    const key a = station(1), b = station(2), c = station(3);
    inflight_open(t, a.b, INFLIGHT_KIND_SHORT, 2, 0, 0);
    inflight_open(t, b.b, INFLIGHT_KIND_SHORT, 1, 0, 0);
    inflight_feed(t, b.b, 0, &byte, 1, 0);  // complete
    inflight_open(t, c.b, INFLIGHT_KIND_SHORT, 2, 0, 1);
    inflight_tick(t, INFLIGHT_IDLE_MS - 1, INFLIGHT_IDLE_MS);
    EXPECT_EQ(3, inflight_count(t));
    // The limit itself counts as idle: a has reached it and goes, while c is one millisecond
    // short.
    inflight_tick(t, INFLIGHT_IDLE_MS, INFLIGHT_IDLE_MS);
    EXPECT_EQ(nullptr, inflight_get(t, a.b));
    EXPECT_NE(nullptr, inflight_get(t, c.b));
    // However long it waits, a complete burst is not aged out; it leaves by a close, a replacement
    // or an eviction.
    inflight_tick(t, 100 * INFLIGHT_IDLE_MS, INFLIGHT_IDLE_MS);
    EXPECT_EQ(1, inflight_count(t));
    EXPECT_NE(nullptr, inflight_get(t, b.b));
}

struct longburst_fixture : ::testing::Test {
    longburst_table *t = longburst_table_create(4);
    // The channel plan is chosen without a handle and outlives the fixture, so it is set to 0 both
    // before and after a test. Otherwise a test that ends on plan 1 would change the chunk size
    // for the ones after it.
    longburst_fixture() { channel_plan_select(0); }
    ~longburst_fixture() override {
        longburst_table_destroy(t);
        channel_plan_select(0);
    }
};

TEST_F(longburst_fixture, OpenFollowsChunkSize) {
    const key a = station(1);
    EXPECT_EQ(0, longburst_open(t, a.b, 160, 1, 1, 0));  // one short burst holds it
    // Four chunks are the most a series can have: 4 x 160 = 640, so 641 is refused even with the
    // matching count of 5.
    EXPECT_EQ(0, longburst_open(t, a.b, 641, 1, 5, 0));
    EXPECT_EQ(0, longburst_open(t, a.b, 300, 1, 3, 0));  // 300 is two 160-byte chunks
    EXPECT_EQ(1, longburst_open(t, a.b, 300, 0xBEEF, 2, 0));
    EXPECT_EQ(1, longburst_open(t, a.b, 640, 0xBEEF, 4, 0));
    channel_plan_select(1);
    EXPECT_EQ(0, longburst_open(t, a.b, 300, 1, 2, 0));  // 120-byte chunks need 3
    EXPECT_EQ(1, longburst_open(t, a.b, 300, 1, 3, 0));
    // Under this plan the ceiling is 4 x 120 = 480, so a message that plan 0 would take is refused
    // here.
    EXPECT_EQ(0, longburst_open(t, a.b, 481, 1, 5, 0));
    // The five opens that were refused added nothing, and the successful ones replaced each other.
    EXPECT_EQ(1, longburst_count(t));
}

TEST_F(longburst_fixture, ChunksInOrderWithRepeats) {
    const key a = station(1);
    std::vector<uint8_t> msg(300);
    // The pattern starts the second chunk at 160 * 7 mod 256 = 96 and the first at 0, so chunks
    // that were swapped or stored twice would show.
    for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 7);
    ASSERT_EQ(1, longburst_open(t, a.b, 300, 0xBEEF, 2, 10));
    // A chunk before the last must be full, 160 bytes here.
    EXPECT_EQ(BURST_FEED_REFUSED, longburst_feed_chunk(t, a.b, msg.data(), 150, 20));
    EXPECT_EQ(BURST_FEED_STORED, longburst_feed_chunk(t, a.b, msg.data(), 160, 20));
    // The feed takes no chunk number, and a repeat returns STORED, not REPEAT as in the in-flight
    // table. The caller has to look at chunks_in to see whether the series moved on.
    EXPECT_EQ(BURST_FEED_STORED, longburst_feed_chunk(t, a.b, msg.data(), 160, 30));  // repeat
    longburst_series *s = longburst_get(t, a.b);
    EXPECT_EQ(1, s->chunks_in);
    // The repeat moves only the time the station was last seen. The time of the last chunk stays,
    // so repeats do not count as progress.
    EXPECT_EQ(20u, s->last_chunk_ms);
    EXPECT_EQ(30u, s->last_seen_ms);
    // The last chunk is what remains, 300 - 160 = 140, and it completes the series.
    EXPECT_EQ(BURST_FEED_COMPLETE, longburst_feed_chunk(t, a.b, msg.data() + 160, 140, 40));
    // Once complete, a series refuses further chunks, including a repeat of its last one.
    EXPECT_EQ(BURST_FEED_REFUSED, longburst_feed_chunk(t, a.b, msg.data() + 160, 140, 50));
    EXPECT_TRUE(s->complete);
    EXPECT_EQ(0, std::memcmp(s->data, msg.data(), 300));
    EXPECT_EQ(0xBEEF, s->check);
    EXPECT_EQ(BURST_FEED_NO_ENTRY, longburst_feed_chunk(t, station(2).b, msg.data(), 160, 50));
    longburst_close(t, a.b);
    EXPECT_EQ(0, longburst_count(t));
}

TEST_F(longburst_fixture, SeriesKeepsItsChunkSizeAcrossAPlanSwitch) {
    // Opened on FZevra with 120-byte chunks; the plan switches to FDM (160) mid-series. The
    // series still takes 120 + 120 + 60 and writes nothing past its 300 bytes.
    channel_plan_select(1);
    const key a = station(1);
    std::vector<uint8_t> msg(300);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i);
    ASSERT_EQ(1, longburst_open(t, a.b, 300, 1, 3, 0));
    EXPECT_EQ(BURST_FEED_STORED, longburst_feed_chunk(t, a.b, msg.data(), 120, 1));
    channel_plan_select(0);
    // 160 is the chunk size of the plan now selected, yet it is refused because the series goes by
    // the size it was opened with.
    EXPECT_EQ(BURST_FEED_REFUSED, longburst_feed_chunk(t, a.b, msg.data(), 160, 2));
    // The repeat must still be recognised after the switch. Stored as new data, it would put the
    // first 120 bytes where the second chunk belongs.
    EXPECT_EQ(BURST_FEED_STORED, longburst_feed_chunk(t, a.b, msg.data(), 120, 2));  // repeat
    EXPECT_EQ(BURST_FEED_STORED, longburst_feed_chunk(t, a.b, msg.data() + 120, 120, 3));
    EXPECT_EQ(BURST_FEED_COMPLETE, longburst_feed_chunk(t, a.b, msg.data() + 240, 60, 4));
    EXPECT_EQ(0, std::memcmp(longburst_get(t, a.b)->data, msg.data(), 300));
}

TEST_F(longburst_fixture, EvictionTickAndPhases) {
    for (int i = 0; i < 4; i++) ASSERT_EQ(1, longburst_open(t, station(i).b, 200, 0, 2, 100 + i));
    const std::vector<uint8_t> chunk(160, 1);
    // Station 0 was opened first, but this chunk makes it the most recent, so station 1, opened at
    // 101, is next to go.
    longburst_feed_chunk(t, station(0).b, chunk.data(), 160, 500);
    ASSERT_EQ(1, longburst_open(t, station(9).b, 200, 0, 2, 600));
    EXPECT_EQ(nullptr, longburst_get(t, station(1).b));  // idle the longest, by last chunk
    EXPECT_EQ(4, longburst_count(t));
    // Station 2 was opened at 102 and has had no chunk. It stays one millisecond below the limit
    // and goes when it reaches it; station 3, opened at 103, is then still one short.
    longburst_tick(t, 102 + LONGBURST_IDLE_MS - 1, LONGBURST_IDLE_MS);
    EXPECT_EQ(4, longburst_count(t));
    longburst_tick(t, 102 + LONGBURST_IDLE_MS, LONGBURST_IDLE_MS);
    EXPECT_EQ(nullptr, longburst_get(t, station(2).b));
    EXPECT_NE(nullptr, longburst_get(t, station(3).b));

    // The clock reads 1000 and the last chunk is stamped 5000. A time in the future counts as
    // young; a plain unsigned difference would wrap to a huge age and give phase 2.
    EXPECT_EQ(0, longburst_phase(1000, 5000, LONGBURST_YOUNG_MS, LONGBURST_IDLE_MS));
    EXPECT_EQ(0, longburst_phase(59999, 0, LONGBURST_YOUNG_MS, LONGBURST_IDLE_MS));
    // Each limit belongs to the later phase: an age of exactly 60000 is already phase 1, and
    // 180000 is phase 2.
    EXPECT_EQ(1, longburst_phase(60000, 0, LONGBURST_YOUNG_MS, LONGBURST_IDLE_MS));
    EXPECT_EQ(1, longburst_phase(179999, 0, LONGBURST_YOUNG_MS, LONGBURST_IDLE_MS));
    EXPECT_EQ(2, longburst_phase(180000, 0, LONGBURST_YOUNG_MS, LONGBURST_IDLE_MS));
}

}  // namespace
