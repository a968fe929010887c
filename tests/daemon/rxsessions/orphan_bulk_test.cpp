// Orphan bulk frames collected on the frame grid by their receiver position, and dropped or handed
// to the orphan delivery once the air has been quiet.
#include <gtest/gtest.h>

#include "common/json.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/stationdb/stations.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/test_temp.h"
#include "tests/support/log_events.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace orphan_bulk_test {

namespace {

constexpr uint64_t kStride = 71808;
constexpr uint64_t kQuiet = 11968;


class OrphanBulkTest : public ::testing::Test {
protected:
    void SetUp() override { log_events_start(); }
    const orphan_bulk &c() { return st.rx()->orphan; }
    void note(double strides, uint8_t fill, uint64_t now) {
        const uint8_t frame[40] = {fill};
        orphan_bulk_note_frame(st.loop, base + uint64_t(strides * double(kStride)), frame, sizeof frame, now);
    }
    RxLoop st;
    uint64_t base = 5000000;
};

TEST_F(OrphanBulkTest, FramesFindTheirIndexOnTheGridOrStartAnotherCollection) {
    ASSERT_EQ(orphan_bulk_stride(st.loop), kStride);
    ASSERT_EQ(orphan_bulk_quiet_ms(st.loop), kQuiet);
    note(0, 1, 1000);
    note(2.2, 2, 1100);
    EXPECT_EQ(c().filled, 0b101u);
    EXPECT_EQ(c().highest, 2);
    note(2.0, 9, 1150);  // a slot keeps its first frame
    EXPECT_EQ(c().frames[2][0], 2);
    // 2.4 strides is more than a quarter stride from any index: the collection closes, a new one starts.
    note(2.4, 3, 1200);
    EXPECT_EQ(log_events_named("rx_orphan_bulk_incomplete").size(), 1u);
    EXPECT_EQ(c().base, base + uint64_t(2.4 * double(kStride)));
    EXPECT_EQ(c().filled, 1u);
    // Frames before the base or past 64 also start afresh.
    orphan_bulk_note_frame(st.loop, base, reinterpret_cast<const uint8_t *>("x"), 1, 1300);
    EXPECT_EQ(c().base, base);
    orphan_bulk_clear(st.loop);
    EXPECT_FALSE(c().active);
    // Empty or oversized frames are not taken.
    orphan_bulk_note_frame(st.loop, base, reinterpret_cast<const uint8_t *>("x"), 0, 1400);
    EXPECT_FALSE(c().active);
}

TEST_F(OrphanBulkTest, GapInTheRunIsDroppedAfterTheQuietTime) {
    note(0, 1, 10000);
    note(1, 2, 10100);
    note(3, 4, 10200);
    orphan_bulk_sweep(st.loop, 10200 + kQuiet - 1);
    EXPECT_TRUE(c().active);
    orphan_bulk_sweep(st.loop, 10200 + kQuiet);
    const auto dropped = log_events_named("rx_orphan_bulk_incomplete");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(log_event_field(dropped[0], "frames"), "4");
    EXPECT_EQ(log_event_field(dropped[0], "got"), "0xb");
    EXPECT_FALSE(c().active);
}

TEST(OrphanBulkRecovery, CompleteRunIsRebuiltAndDelivered) {
    TestTempDir dir{"zevra-orphan"};
    station_manager *sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    {
        RxLoop st;
        event_loop_set_station_manager(st.loop, sm);
        station_manager_update(sm, "A1AAA", nullptr, 0.0f, false);  // the one candidate sender
        const bytes c = RxStation::container("A1AAA", "0CQCQCQ", PAYLOAD_KIND_TEXT, noise(900, 7));
        const size_t per = (c.size() + 2) / 3;
        const uint64_t base = 9000000;
        // Frame 1 decodes late: each lands in its own slot.
        for (int i : {0, 2, 1}) {
            const size_t off = size_t(i) * per, n = std::min(per, c.size() - off);
            orphan_bulk_note_frame(st.loop, base + uint64_t(i) * kStride, c.data() + off, n, 30000 + uint64_t(i));
        }
        LogSince log;
        orphan_bulk_sweep(st.loop, 30002 + kQuiet);
        EXPECT_FALSE(log.has({"rx_orphan_bulk_incomplete"}));
        EXPECT_TRUE(log.has({"rx_orphan_bulk_recovered", "from=A1AAA", "frames=3"})) << log.dump();
        EXPECT_FALSE(st.rx()->orphan.active);
        event_loop_set_station_manager(st.loop, nullptr);
    }
    station_manager_destroy(sm);
}

}  // namespace

}  // namespace orphan_bulk_test
