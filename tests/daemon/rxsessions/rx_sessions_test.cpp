// The receive session tables: opening in place, eviction of the oldest opener, sizing a short
// burst, finding the bulk session of a decoded frame, long-burst slots and closing per sender.
#include "daemon/rxsessions/rx_sessions.h"

#include <gtest/gtest.h>

#include "daemon/frames/burst_table.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rules/mac_input.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace rx_sessions_test {

namespace {

// Opening returns a slot and leaves the rest to the caller. The sender and the active flag set
// here are what later lookups, evictions and closings go by, so a slot has to be filled before the
// next open.
void fill_bulk(rx_bulk_session *s, const char *from, uint64_t opener_sample, uint16_t frames) {
    s->active = 1;
    packed_cs p(from);
    std::memcpy(s->sender, p.b, 6);
    std::strncpy(s->sender_text, from, 10);
    s->opener_sample = opener_sample;
    s->frame_count = frames;
    s->top_rung = 0;
    s->grid_base = 0;
}

struct RxTables : ::testing::Test {
    RxLoop st;
    void SetUp() override {
        channel_plan_select(0);
        ASSERT_NE(st.rx(), nullptr);
    }
};

TEST_F(RxTables, SecondOpenerOfSameSenderReusesItsSlotAndClearsRelayFor) {
    LogSince log;
    rx_bulk_session *a = rx_bulk_open(st.loop, packed_cs("A1AAA"));
    fill_bulk(a, "A1AAA", 100, 3);
    a->link.present = 1;
    rx_bulk_session *b = rx_bulk_open(st.loop, packed_cs("A1AAA"));
    // One sender has one slot, so the second opener replaces the first in place. The old relay
    // details must go, or the new message would be credited to the earlier origin.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->link.present, 0);
    EXPECT_FALSE(log.has({"rx_session_evicted_table_full"}));
}

TEST_F(RxTables, NinthBulkSenderEvictsSmallestOpenerSampleAndClosesItsEntry) {
    // Two slots tie for the smallest sample, 2 and 4, and the lower one has to be chosen.
    const uint64_t samples[8] = {500, 300, 0, 700, 0, 900, 100, 200};  // slot 2 holds the first 0
    for (int i = 0; i < 8; i++) {
        std::string cs = "A" + std::to_string(i) + "AAA";
        rx_bulk_session *s = rx_bulk_open(st.loop, packed_cs(cs.c_str()));
        fill_bulk(s, cs.c_str(), samples[i], 2);
        ASSERT_TRUE(inflight_open(st.rx()->inflight, s->sender, INFLIGHT_KIND_BULK, 2, 0, 1));
    }
    LogSince log;
    rx_bulk_session *s = rx_bulk_open(st.loop, packed_cs("A9AAA"));
    EXPECT_EQ(s, &st.rx()->bulk[2]);
    EXPECT_TRUE(log.has({"rx_session_evicted_table_full", "mode=bulk", "from=A2AAA"})) << log.dump();
    // The evicted sender's in-flight entry goes along with its session, while A4AAA, the other one
    // with sample 0, keeps both.
    EXPECT_EQ(inflight_get(st.rx()->inflight, packed_cs("A2AAA")), nullptr);
    EXPECT_NE(inflight_get(st.rx()->inflight, packed_cs("A4AAA")), nullptr);
}

TEST_F(RxTables, ShortBurstEvictionTakesLowerSlotOnEqualTimesAndSkipsUnsizedEntry) {
    for (int i = 0; i < 8; i++) {
        std::string cs = "S" + std::to_string(i) + "SSS";
        rx_sb_session *s = rx_sb_open(st.loop, packed_cs(cs.c_str()));
        s->active = 1;
        std::memcpy(s->sender, packed_cs(cs.c_str()).b, 6);
        std::strncpy(s->sender_text, cs.c_str(), 10);
        // Slots 3 and 5 share the oldest time, 10, and the others lie between 1000 and 1007. On
        // the tie slot 3 is taken.
        s->opener_ms = (i == 3 || i == 5) ? 10 : 1000 + i;
        // No segments means no in-flight entry was opened for these sessions, so the eviction has
        // to manage without one.
        s->segment_count = 0;
    }
    LogSince log;
    EXPECT_EQ(rx_sb_open(st.loop, packed_cs("S9SSS")), &st.rx()->sb[3]);
    EXPECT_TRUE(log.has({"rx_session_evicted_table_full", "mode=sb", "from=S3SSS"}));
}

TEST_F(RxTables, ShortBurstSizingSetsBurstEndByPlan) {
    struct Case {
        int profile;
        uint32_t size;
        uint16_t segments;
        // The end is the opener time of 1000 plus 500, and on profile 0 also 681 per segment: 50
        // bytes make 5 segments and 3405 ms, so 4905, and 1 byte makes one segment and 2181. On
        // profile 1 the segments add nothing.
        uint64_t due;
    } cases[] = {{0, 50, 5, 1000 + 500 + 3405}, {1, 50, 5, 1000 + 500}, {0, 1, 1, 1000 + 500 + 681}};
    for (const Case &c : cases) {
        channel_plan_select(c.profile);
        // The same sender gets the same slot in each round, so it is wiped next to keep one case's
        // sizes out of the following case.
        rx_sb_session *s = rx_sb_open(st.loop, packed_cs("A1AAA"));
        *s = rx_sb_session{};
        s->active = 1;
        std::memcpy(s->sender, packed_cs("A1AAA").b, 6);
        s->opener_ms = 1000;
        mac_input in{};
        std::memcpy(in.sender, s->sender, 6);
        in.cap = c.size;
        in.msg_crc = 0x1234;
        LogSince log;
        ASSERT_TRUE(sb_size_at_opener(st.loop, s, &in));
        EXPECT_EQ(s->segment_count, c.segments);
        EXPECT_EQ(s->burst_end_ms, c.due) << "profile " << c.profile;
        EXPECT_EQ(s->msg_crc16, 0x1234);
        EXPECT_TRUE(log.has({"rx_sb_open", "broadcast=false"}));
        // The session is sized by now, so this finds it ready and has nothing left to open.
        EXPECT_TRUE(sb_ensure_open(st.loop, &in));
    }
    // The chosen profile is not part of the fixture, so it is put back after the loop has changed
    // it.
    channel_plan_select(0);
}

TEST_F(RxTables, ShortBurstOfRefusedSizeStaysUnsized) {
    rx_sb_session *s = rx_sb_open(st.loop, packed_cs("A1AAA"));
    s->active = 1;
    std::memcpy(s->sender, packed_cs("A1AAA").b, 6);
    mac_input in{};
    std::memcpy(in.sender, s->sender, 6);
    // A size of 161 bytes is refused. The count stays 0, and the later ensure call fails as well
    // instead of opening the burst with a size already turned down.
    in.cap = 161;
    EXPECT_FALSE(sb_size_at_opener(st.loop, s, &in));
    EXPECT_EQ(s->segment_count, 0);
    EXPECT_FALSE(sb_ensure_open(st.loop, &in));
}

TEST_F(RxTables, BulkFrameFindsItsSessionOnTheGrid) {
    rx_bulk_session *s = rx_bulk_open(st.loop, packed_cs("A1AAA"));
    fill_bulk(s, "A1AAA", 1000000, 4);
    // Frame i is expected at the opener sample + 1800 + i * 71808. Being 16000 samples off still
    // finds frame 2, while 16385 too early finds nothing, nor does 35000 late, which is about
    // halfway to the next frame.
    struct Case {
        int64_t pos;
        int32_t index;  // -1: no session
    } cases[] = {
        {1000000 + 1800, 0},
        {1000000 + 1800 + 71808 * 2 + 16000, 2},
        {1000000 + 1800 - 16385, -1},
        {1000000 + 1800 + 71808 + 35000, -1},
        {1000000 + 1800 + 71808 * 3, 3},
    };
    for (const Case &c : cases) {
        // A value the lookup cannot return as an index, so an index that was not written would
        // show.
        int32_t idx = -7;
        rx_bulk_session *got = rx_bulk_for_frame(st.loop, uint64_t(c.pos), &idx);
        if (c.index < 0) {
            EXPECT_EQ(got, nullptr) << c.pos;
        } else {
            EXPECT_EQ(got, s) << c.pos;
            EXPECT_EQ(idx, c.index);
        }
    }
    s->grid_base = 2;  // re-anchored by a segment opener at a new sample
    s->opener_sample = 2000000;
    int32_t idx = -1;
    // One grid step after the new opener is position 1, and the base of 2 makes it frame 3 of the
    // whole burst.
    EXPECT_EQ(rx_bulk_for_frame(st.loop, 2000000 + 1800 + 71808, &idx), s);
    EXPECT_EQ(idx, 3);
}

TEST_F(RxTables, LongBurstSlotsEvictExpiredSeriesElseSlotZero) {
    for (int i = 0; i < 4; i++) {
        std::string cs = "L" + std::to_string(i) + "LLL";
        rx_lb_session *s = rx_lb_open(st.loop, packed_cs(cs.c_str()));
        s->active = 1;
        s->receiving = 1;
        std::memcpy(s->sender, packed_cs(cs.c_str()).b, 6);
        std::strncpy(s->sender_text, cs.c_str(), 10);
        ASSERT_TRUE(longburst_open(st.rx()->longburst, s->sender, 300, 0x55, 2, 1));
    }
    LogSince log;
    rx_lb_session *s0 = rx_lb_open(st.loop, packed_cs("L8LLL"));
    // All four slots have a live series, so there is no natural choice and slot 0 gives way, along
    // with the series of its sender.
    EXPECT_EQ(s0, &st.rx()->lb[0]);
    EXPECT_TRUE(log.has({"mode=longburst", "from=L0LLL"}));
    EXPECT_EQ(longburst_get(st.rx()->longburst, packed_cs("L0LLL")), nullptr);
    std::memcpy(s0->sender, packed_cs("L8LLL").b, 6);
    // Gives slot 0 a live series again. After the close below, slot 2 is the one without a series,
    // and the next open must pick it rather than slot 0.
    ASSERT_TRUE(longburst_open(st.rx()->longburst, s0->sender, 300, 0x55, 2, 1));
    longburst_close(st.rx()->longburst, packed_cs("L2LLL"));
    EXPECT_EQ(rx_lb_open(st.loop, packed_cs("L9LLL")), &st.rx()->lb[2]);
    // Slot 3 is still receiving, so the answer stays true. After the loop below no slot receives,
    // and it turns false although active flags are still set: receiving is what counts.
    st.rx()->lb[1].receiving = 0;
    EXPECT_TRUE(rx_lb_any_active(st.loop));
    for (rx_lb_session &s : st.rx()->lb) s.receiving = 0;
    EXPECT_FALSE(rx_lb_any_active(st.loop));
}

TEST_F(RxTables, ChunksRemainingAndSuperseded) {
    rx_lb_session *s = rx_lb_open(st.loop, packed_cs("A1AAA"));
    s->active = s->receiving = 1;
    std::memcpy(s->sender, packed_cs("A1AAA").b, 6);
    ASSERT_TRUE(longburst_open(st.rx()->longburst, s->sender, 300, 0x55, 2, 1));
    EXPECT_EQ(rx_lb_chunks_remaining(st.loop, s->sender), 2u);
    LogSince log;
    // Ends the session and its series together. Both announced chunks were still due, and
    // afterwards the count is 0, the same as for a sender with no series.
    rx_lb_superseded(st.loop, s->sender, "A1AAA");
    EXPECT_TRUE(log.has({"rx_longburst_superseded", "from=A1AAA", "received=0", "chunk_count=2"}));
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(rx_lb_chunks_remaining(st.loop, s->sender), 0u);
}

// Three sessions of one sender are open at once, and the short burst is the one marked as
// overheard. The last argument limits the closing to such sessions.
TEST_F(RxTables, CloseOverheardOnlyLeavesOwnReceptionAndLongBursts) {
    const packed_cs a("A1AAA");
    rx_bulk_session *b = rx_bulk_open(st.loop, a);
    fill_bulk(b, "A1AAA", 5, 2);
    rx_sb_session *sb = rx_sb_open(st.loop, a);
    sb->active = 1;
    sb->overheard = 1;
    std::memcpy(sb->sender, a.b, 6);
    rx_lb_session *lb = rx_lb_open(st.loop, a);
    lb->active = 1;
    std::memcpy(lb->sender, a.b, 6);
    // True because something was closed. The full close below takes the other two, and a third
    // call finds nothing and returns false.
    EXPECT_TRUE(rx_close_sessions_for_sender(st.loop, a, true));
    EXPECT_EQ(b->active, 1);
    EXPECT_EQ(sb->active, 0);
    EXPECT_EQ(lb->active, 1);
    EXPECT_TRUE(rx_bulk_any_active(st.loop));
    EXPECT_TRUE(rx_close_sessions_for_sender(st.loop, a, false));
    EXPECT_EQ(b->active, 0);
    EXPECT_EQ(lb->active, 0);
    EXPECT_FALSE(rx_close_sessions_for_sender(st.loop, a, false));
}

}  // namespace

}  // namespace rx_sessions_test
