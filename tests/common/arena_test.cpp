/*
 * Exercises an arena that hands out memory from a chain of blocks, through its addresses and its
 * byte counts. Sizes are rounded up to multiples of 8, and a reset or a rewind to a mark keeps the
 * blocks for reuse in the same order. Comparing pointers before and after a reset is what proves
 * the reuse. Reserving adds capacity ahead of use, and sealing makes later growth countable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/arena.h"

TEST(Arena, DefaultBlockAndRounding) {
    arena *a = arena_create(0);
    ASSERT_NE(a, nullptr);
    void *p = arena_alloc(a, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(arena_used(a), 8u);
    EXPECT_EQ(arena_allocated(a), 65536u);
    EXPECT_EQ(arena_alloc(a, 0), nullptr);
    EXPECT_EQ(arena_alloc(nullptr, 8), nullptr);
    // Starting from 1 shows that the call wrote both zeros even without an arena.
    uint64_t alloc = 1, used = 1;
    arena_stats(nullptr, &alloc, &used);
    EXPECT_EQ(alloc + used, 0u);
    arena_destroy(a);
    arena_destroy(nullptr);
}

TEST(Arena, ResetReusesBlocksInOrder) {
    arena *a = arena_create(64);
    void *p1 = arena_alloc(a, 40);
    // 40 + 40 does not fit in 64, so a second block is added and the total becomes 128.
    void *p2 = arena_alloc(a, 40);
    EXPECT_EQ(arena_allocated(a), 128u);
    arena_reset(a);
    EXPECT_EQ(arena_used(a), 0u);
    EXPECT_EQ(arena_peak(a), 80u);
    EXPECT_EQ(arena_alloc(a, 40), p1);
    EXPECT_EQ(arena_alloc(a, 40), p2);
    EXPECT_EQ(arena_allocated(a), 128u);
    arena_destroy(a);
}

TEST(Arena, LargeRequestInsertsBlockAfterCurrent) {
    arena *a = arena_create(64);
    void *first = arena_alloc(a, 40);
    void *second = arena_alloc(a, 40);
    arena_reset(a);
    EXPECT_EQ(arena_alloc(a, 40), first);
    // 100 is rounded to 104, too big for a 64-byte block, so a block of exactly 104 goes in after
    // the current one.
    void *big = arena_alloc(a, 100);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena_allocated(a), 128u + 104u);
    // The old second block still follows the new one and is used next.
    arena_reset(a);
    arena_alloc(a, 40);
    EXPECT_EQ(arena_alloc(a, 100), big);
    EXPECT_EQ(arena_alloc(a, 40), second);
    arena_destroy(a);
}

TEST(Arena, MarkAndRewindNest) {
    arena *a = arena_create(0);
    arena_alloc(a, 16);
    arena_position outer = arena_mark(a);
    void *after = arena_alloc(a, 32);
    arena_position inner = arena_mark(a);
    arena_alloc(a, 64);
    arena_reset_to(a, inner);
    EXPECT_EQ(arena_used(a), 48u);
    arena_reset_to(a, outer);
    EXPECT_EQ(arena_used(a), 16u);
    EXPECT_EQ(arena_alloc(a, 8), after);
    arena_destroy(a);

    // A mark taken before any block exists has a null block. Rewinding to it returns to the start
    // of the first block, which is kept.
    arena *empty = arena_create(64);
    arena_position none = arena_mark(empty);
    EXPECT_EQ(none.block, nullptr);
    void *p = arena_alloc(empty, 8);
    arena_reset_to(empty, none);
    EXPECT_EQ(arena_used(empty), 0u);
    EXPECT_EQ(arena_alloc(empty, 8), p);
    arena_destroy(empty);
}

TEST(Arena, ReserveAndSeal) {
    arena *a = arena_create(0);
    EXPECT_TRUE(arena_reserve(a, 4u << 20));
    EXPECT_EQ(arena_allocated(a), 4u << 20);
    // A refused reservation leaves the total as it was; the 1000 bytes after it fit in what is
    // already there.
    EXPECT_FALSE(arena_reserve(a, 8u << 20));
    EXPECT_EQ(arena_allocated(a), 4u << 20);
    EXPECT_TRUE(arena_reserve(a, 1000));
    arena_destroy(a);

    arena *s = arena_create(1024);
    EXPECT_TRUE(arena_reserve(s, 1024));
    arena_seal(s);
    EXPECT_NE(arena_alloc(s, 500), nullptr);
    EXPECT_EQ(arena_grown_after_seal(s), 0u);
    // Sealing does not forbid growth: 2000 bytes exceed the 1024 reserved, so the request succeeds
    // and is counted.
    EXPECT_NE(arena_alloc(s, 2000), nullptr);
    EXPECT_EQ(arena_grown_after_seal(s), 1u);
    arena_destroy(s);
}

TEST(Arena, CallocZeroesAndRefusesOverflow) {
    arena *a = arena_create(128);
    auto *p = static_cast<unsigned char *>(arena_alloc(a, 64));
    // Dirty the memory first; the same address coming back then proves that calloc cleared it.
    memset(p, 0xAB, 64);
    arena_reset(a);
    auto *z = static_cast<unsigned char *>(arena_calloc(a, 8, 8));
    ASSERT_EQ(z, p);
    for (int i = 0; i < 64; i++) EXPECT_EQ(z[i], 0);
    // The product does not fit in size_t, and rounding SIZE_MAX up to a multiple of 8 would wrap
    // to 0. Both must fail rather than return a small block.
    EXPECT_EQ(arena_calloc(a, SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(arena_alloc(a, SIZE_MAX), nullptr);
    arena_destroy(a);
}
