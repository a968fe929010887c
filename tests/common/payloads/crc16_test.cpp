// CRC-16/CCITT-FALSE: catalogue values, empty input, incremental use.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/payloads/crc16.h"

namespace {

TEST(Crc16, KnownValues) {
    // The table pairs each text with its checksum, and strlen leaves the terminating zero out of
    // the sum.
    struct Case {
        const char *text;
        uint16_t crc;
    } cases[] = {
        {"123456789", 0x29B1},
        {"abc", 0x514A},
        {"A", 0xB915},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(crc16(c.text, std::strlen(c.text)), c.crc) << c.text;
        EXPECT_TRUE(crc16_check(c.text, std::strlen(c.text), c.crc)) << c.text;
        // Flipping the lowest bit gives a near miss, such as 0x29B0 for 0x29B1, so a check that
        // accepted everything would fail here.
        EXPECT_FALSE(crc16_check(c.text, std::strlen(c.text), (uint16_t)(c.crc ^ 1))) << c.text;
    }
}

// With no bytes to read, crc16 gives 0 and not the start value 0xFFFF, while crc16_update hands
// its state back unchanged.
TEST(Crc16, EmptyAndNull) {
    const char *s = "abc";
    EXPECT_EQ(crc16(s, 0), 0);
    EXPECT_EQ(crc16(nullptr, 5), 0);
    EXPECT_TRUE(crc16_check(s, 0, 0));
    EXPECT_FALSE(crc16_check(s, 0, 0xFFFF));
    EXPECT_TRUE(crc16_check(nullptr, 3, 0));
    EXPECT_FALSE(crc16_check(nullptr, 3, 0x514A));
    EXPECT_EQ(crc16_update(0x1234, nullptr, 4), 0x1234);
    EXPECT_EQ(crc16_update(0x1234, s, 0), 0x1234);
    EXPECT_EQ(crc16_init(), 0xFFFF);
    EXPECT_EQ(crc16_final(0xBEEF), 0xBEEF);
}

TEST(Crc16, IncrementalMatchesWhole) {
    std::mt19937 rng(16);
    for (int trial = 0; trial < 100; ++trial) {
        // Lengths run from 1 to 300, so the modulo below never divides by zero. The cut may be 0,
        // which makes the first piece empty.
        std::vector<uint8_t> data(1 + rng() % 300);
        for (auto &b : data) b = (uint8_t)rng();
        size_t cut = rng() % data.size();
        uint16_t st = crc16_init();
        st = crc16_update(st, data.data(), cut);
        st = crc16_update(st, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc16_final(st), crc16(data.data(), data.size()));
        // Bitwise reference.
        uint16_t r = 0xFFFF;
        for (uint8_t b : data) {
            r ^= (uint16_t)(b << 8);
            // The cast drops the bit shifted out. For 'A', 0xFFFF becomes 0xBEFF, and one step
            // gives 0x17DFE ^ 0x1021, cut to 0x6DDF.
            for (int i = 0; i < 8; ++i) r = (uint16_t)((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        }
        EXPECT_EQ(r, crc16(data.data(), data.size()));
    }
}

}  // namespace
