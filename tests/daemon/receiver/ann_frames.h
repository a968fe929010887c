// Announce frames the demodulator's tests send: random 11-byte frames (seeded) and their coded
// bits in air order.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "daemon/frames/announce.h"
#include "daemon/receiver/announce_rx_internal.h"

using frame_t = std::array<uint8_t, 11>;

inline frame_t frame_of(uint32_t seed) {
    std::mt19937 rng(seed);
    frame_t f;
    for (uint8_t &b : f) b = uint8_t(rng());
    return f;
}

// The coded bits of a frame, in air order.
inline std::vector<uint8_t> coded_bits(const frame_t &f) {
    uint8_t air[ANNOUNCE_AIR_LEN] = {};
    EXPECT_EQ(0, announce_air_encode(f.data(), air));
    std::vector<uint8_t> bits(ANN_DATA_BITS);
    for (int i = 0; i < ANN_DATA_BITS; i++) bits[size_t(i)] = uint8_t((air[i / 8] >> (7 - i % 8)) & 1);
    return bits;
}
