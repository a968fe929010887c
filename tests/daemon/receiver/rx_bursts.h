// Bursts the receiver's tests feed, rendered by the transmitter's own encoders.
#pragma once
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/tx/tx_bulk_encode.h"

// One rung-0 bulk frame carrying payload_len random bytes (seeded), and the payload itself.
inline std::vector<float> rx_test_bulk_frame(size_t payload_len, uint32_t seed, std::vector<uint8_t> *payload_out) {
    std::vector<uint8_t> payload(payload_len);
    std::mt19937 rng(seed);
    for (uint8_t &b : payload) b = uint8_t(rng());
    bulk_plan plan{};
    plan.frames[plan.frame_count++] = {.rung = 0, .offset = 0, .capacity = uint32_t(payload.size())};
    plan.total = uint32_t(payload.size());
    arena *a = arena_create(size_t(4) << 20);
    std::vector<float> frame(BULK_FRAME_SAMPLES);
    bulk_encoder *enc = nullptr;
    EXPECT_EQ(0, bulk_encoder_open(&plan, payload.data(), payload.size(), a, &enc));
    EXPECT_EQ(0, bulk_encoder_frame(enc, 0, frame.data()));
    arena_destroy(a);
    if (payload_out) *payload_out = payload;
    return frame;
}
