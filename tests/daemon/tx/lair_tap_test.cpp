// Logical-air tap: the records kept per burst, their limits, and the tap switch.
#include "daemon/tx/lair_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LairTap : public ::testing::Test {
protected:
    lair_tap tap;
    void SetUp() override { lair_tap_enable(true); }
    void TearDown() override {
        lair_tap_end();
        lair_tap_free(&tap);
        lair_tap_enable(false);
    }
};

TEST_F(LairTap, KeepsTheFirst96Frames) {
    lair_tap_begin(&tap);
    for (uint32_t i = 0; i < 97; i++) lair_tap_add(i, 1, "X", i * 10, 10, nullptr, 0, -1);
    ASSERT_EQ(tap.count.load(), 96u);
    EXPECT_EQ(tap.entries[95].seq, 95u);
    EXPECT_EQ(tap.entries[95].start, 950u);
    lair_tap_free(&tap);
    EXPECT_EQ(tap.entries, nullptr);
    EXPECT_EQ(tap.count.load(), 0u);
}

TEST_F(LairTap, NameAndPayloadAreCut) {
    lair_tap_begin(&tap);
    const std::string name(30, 'N');
    std::vector<uint8_t> payload(2000, 0xAB);
    lair_tap_add(3, 5, name.c_str(), 7, 8, payload.data(), payload.size(), 2);
    lair_tap_add(4, 0, "EMERG", 0, 1, nullptr, 5, -1);
    ASSERT_EQ(tap.count.load(), 2u);
    const lair_tap_entry &e = tap.entries[0];
    EXPECT_EQ(std::string(e.name), name.substr(0, 23));
    EXPECT_EQ(e.payload_len, 1536);
    EXPECT_EQ(e.payload[1535], 0xAB);
    EXPECT_EQ(e.slot, 3);
    EXPECT_EQ(e.lane, 5);
    EXPECT_EQ(tap.entries[1].slot, 0);
    EXPECT_EQ(tap.entries[1].payload_len, 0);
}

TEST_F(LairTap, OffRecordsNothingAndTurningOnMidBurstChangesNothing) {
    lair_tap_enable(false);
    lair_tap_begin(&tap);  // begun while off: no current tap
    lair_tap_enable(true);
    lair_tap_add(0, 1, "A", 0, 1, nullptr, 0, -1);
    EXPECT_EQ(tap.count.load(), 0u);
    lair_tap_begin(&tap);
    lair_tap_enable(false);
    lair_tap_add(0, 1, "A", 0, 1, nullptr, 0, -1);
    EXPECT_EQ(tap.count.load(), 0u);
    lair_tap_enable(true);
    lair_tap_add_to(&tap, 0, 1, "B", 0, 1, nullptr, 0, -1);
    lair_tap_add_to(nullptr, 0, 1, "B", 0, 1, nullptr, 0, -1);
    EXPECT_EQ(tap.count.load(), 1u);
}

}  // namespace
