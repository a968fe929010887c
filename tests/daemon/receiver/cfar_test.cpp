/*
 * Feeds known values to a cfar_estimator and checks when its threshold takes over from the
 * fallback, what gets stored and how a full ring wraps. The ring is a vector owned by the test, so
 * stored values can be read from it directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "daemon/receiver/cfar.h"

namespace {

// effective_min is the number of the push that first returns a threshold: 64 where min_count is 0,
// min_count itself where that is 512.
struct Kind {
    const char *name;
    uint64_t capacity;
    float sigmas, floor_factor, deviation;
    uint64_t min_count, effective_min;
};

// The announce and emergency instances as the receiver makes them.
const Kind kinds[] = {{"announce", 4096, 4.0f, 42.0f, 0.7979f, 0, 64}, {"emergency", 1024, 5.0f, 14.0f, 1.2533f, 512, 512}};

TEST(Cfar, FallbackUntilTheMinimumThenTheThreshold) {
    for (const Kind &k : kinds) {
        std::vector<float> ring(k.capacity);
        cfar_estimator e;
        cfar_init(&e, ring.data(), k.capacity, k.sigmas, k.floor_factor, k.deviation, k.min_count);
        for (uint64_t i = 1; i < k.effective_min; i++) ASSERT_EQ(cfar_push(&e, 2.0f, -1.0f), -1.0f) << k.name << i;
        // With equal values of 2, the announce threshold is 4 * 0.7979 * 2 = 6.3832.
        EXPECT_FLOAT_EQ(cfar_push(&e, 2.0f, -1.0f), k.sigmas * k.deviation * 2.0f) << k.name;
        EXPECT_FLOAT_EQ(cfar_threshold(&e, -1.0f), k.sigmas * k.deviation * 2.0f) << k.name;
    }
}

TEST(Cfar, TinyValuesAreNotStoredAndStrongOnesAreClippedAfter32) {
    std::vector<float> ring(4096);
    cfar_estimator e;
    cfar_init(&e, ring.data(), ring.size(), 4.0f, 42.0f, 0.7979f, 0);
    cfar_push(&e, 0.0f, 1.0f);
    cfar_push(&e, 1e-6f, 1.0f);
    EXPECT_EQ(e.count, 0u);
    for (int i = 0; i < 32; i++) cfar_push(&e, 1.0f, 0.0f);
    cfar_push(&e, 100.0f, 0.0f);  // 32 held: stored as it is
    EXPECT_FLOAT_EQ(ring[32], 100.0f);
    // (32 + 100) / 33 = 4, taken before the next push changes the sum; that push of 400 is stored
    // as 4 * 5 = 20.
    const double mean = e.sum / double(e.count);  // 33 held now
    cfar_push(&e, float(100.0 * mean), 0.0f);
    EXPECT_FLOAT_EQ(ring[33], float(mean) * 5.0f);
}

TEST(Cfar, AFullRingForgetsTheOldestValue) {
    std::vector<float> ring(64);
    cfar_estimator e;
    cfar_init(&e, ring.data(), ring.size(), 1.0f, 0.0f, 1.0f, 0);
    for (int i = 0; i < 64; i++) cfar_push(&e, 1.0f, 0.0f);
    // Replaces the 1 in slot 0, so the sum is 64 - 1 + 3 = 66.
    cfar_push(&e, 3.0f, 0.0f);
    EXPECT_EQ(e.count, 64u);
    EXPECT_DOUBLE_EQ(e.sum, 66.0);
    EXPECT_EQ(e.next, 1u);
}

}  // namespace
