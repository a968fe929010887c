// Diagnostic sample ring: 16-bit storage, resizing, the newest window, copies that refuse
// overwritten samples, and the wall-clock anchors of continuous and bursty rings.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "daemon/audio/audio_diag_ring.h"

namespace {

// Lets unique_ptr release a ring through adr_destroy, so a failed ASSERT that returns early from a
// test still frees it.
struct RingDeleter {
    void operator()(audio_diag_ring *r) const { adr_destroy(r); }
};
using Ring = std::unique_ptr<audio_diag_ring, RingDeleter>;

// Samples per second, so 12 samples last one millisecond and a 600-sample block 50 ms. The
// expected anchor times below rest on this.
constexpr int32_t kRate = 12000;

// Offers room for 64 anchors, then cuts the vector to the number adr_anchors reports, so size() in
// the tests is the anchor count. Windows must need at most 64, because a larger count would make
// resize append zeroed anchors.
std::vector<audio_diag_anchor> anchors_of(audio_diag_ring *r, uint64_t start, uint64_t count) {
    std::vector<audio_diag_anchor> a(64);
    a.resize(adr_anchors(r, start, count, a.data(), a.size()));
    return a;
}

// Pushes blocks of n samples whose values count up by one 16-bit step per sample.
void push_counting(audio_diag_ring *r, uint64_t blocks, size_t n, int64_t wall0, int64_t wall_step,
                   uint64_t *next = nullptr) {
    // Carrying the counter in next across calls keeps the sample at absolute index i equal to i &
    // 0x3fff, provided the ring started empty and is filled through here alone.
    uint64_t v = next ? *next : 0;
    std::vector<float> block(n);
    for (uint64_t b = 0; b < blocks; b++) {
        // The mask keeps values between 0 and 16383, and dividing by 32768 is exact in float, so
        // the ring must store the very same integer. Index 16384 starts again at 0.
        for (float &x : block) x = static_cast<float>(static_cast<int16_t>(v++ & 0x3fff)) / 32768.0f;
        // Block b is dated wall0 + b * wall_step, and the dates start over at wall0 on the next
        // call even when next continues the values.
        adr_push(r, block.data(), n, wall0 + static_cast<int64_t>(b) * wall_step);
    }
    if (next) *next = v;
}

// Storage scales by 32768, rounds to the nearest step and clamps. 1.0 would be 32768 and becomes
// 32767; 1.4e-5 is 0.46 of a step and gives 0, while 1.6e-5 is 0.52 and gives 1.
TEST(DiagRing, SamplesAreStoredAs16Bits) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},    {1.5f, 32767},   {32767.0f / 32768.0f, 32767}, {-1.0f, -32768},
                 {-3.0f, -32768},  {0.5f, 16384},   {-0.5f, -16384},              {0.0f, 0},
                 {1.4e-5f, 0},     {1.6e-5f, 1},    {-1.6e-5f, -1},               {0.25f, 8192}};
    Ring r(adr_create(64, kRate, false));
    ASSERT_TRUE(r);
    // One push per sample puts cases[i] at absolute index i, and the 64-sample ring is large
    // enough that none is overwritten before the copy.
    for (const Case &c : cases) adr_push(r.get(), &c.in, 1, 1000);
    std::vector<int16_t> out(std::size(cases));
    ASSERT_TRUE(adr_copy(r.get(), 0, out.size(), out.data()));
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
}

TEST(DiagRing, CreationAndResizing) {
    EXPECT_EQ(adr_create(100, 0, false), nullptr);
    EXPECT_EQ(adr_create(100, -5, true), nullptr);
    Ring r(adr_create(0, kRate, false));
    ASSERT_TRUE(r);
    const float x[10] = {};
    adr_push(r.get(), x, 10, 5);  // a ring without storage only counts
    EXPECT_EQ(adr_total(r.get()), 10u);
    EXPECT_EQ(adr_memory(r.get()), 0u);
    // The copy has to be refused before anything is written, since the output pointer is null.
    EXPECT_FALSE(adr_copy(r.get(), 0, 1, nullptr));

    ASSERT_TRUE(adr_resize(r.get(), 10));
    EXPECT_EQ(adr_capacity(r.get()), 64u);
    // Two bytes per sample, plus 16 bytes for each of 16 slots and for one more slot per full
    // second of capacity. 64 samples are less than a second, so this is 256 + 128 = 384 bytes.
    EXPECT_EQ(adr_memory(r.get()), 16u * 16 + 64 * 2);
    // The total survived the resize, so these samples take indices 10 to 19. That is why the copy
    // from 0 fails and the one from 10 succeeds.
    adr_push(r.get(), x, 10, 6);
    int16_t out[10];
    EXPECT_FALSE(adr_copy(r.get(), 0, 10, out)) << "samples before a resize cannot be read";
    EXPECT_TRUE(adr_copy(r.get(), 10, 10, out));

    ASSERT_TRUE(adr_resize(r.get(), 180 * kRate));
    EXPECT_EQ(adr_memory(r.get()), (180u + 16) * 16 + 180u * kRate * 2);
    // Dropping the storage again does not reset the count: three pushes of 10 leave a total of 30.
    ASSERT_TRUE(adr_resize(r.get(), 0));
    adr_push(r.get(), x, 10, 7);
    EXPECT_EQ(adr_total(r.get()), 30u);
    EXPECT_EQ(adr_capacity(r.get()), 0u);
}

// The window leaves out the oldest second of a full ring, or half the capacity when the ring is
// too short for that. With 70 s pushed into 60 s, samples from 10 s on are stored but the window
// starts at 11 s, so a writer can add a second before it touches the window.
TEST(DiagRing, NewestWindowKeepsASecondBack) {
    struct Case {
        uint64_t capacity, pushed, max;
        uint64_t count;
    } cases[] = {
        {.capacity = 60 * kRate, .pushed = 70 * kRate, .max = 1000 * kRate, .count = 59 * kRate},
        {.capacity = 60 * kRate, .pushed = 10 * kRate, .max = 1000 * kRate, .count = 10 * kRate},
        {.capacity = 60 * kRate, .pushed = 70 * kRate, .max = 5000, .count = 5000},
        {.capacity = kRate, .pushed = 3 * kRate, .max = 1000 * kRate, .count = kRate / 2},
        {.capacity = 1000, .pushed = 300, .max = 1000, .count = 300},
    };
    for (const Case &c : cases) {
        Ring r(adr_create(c.capacity, kRate, false));
        std::vector<float> x(c.pushed, 0.1f);
        // The whole amount goes in as one push, so a single block longer than the ring must also
        // leave the newest samples in place.
        adr_push(r.get(), x.data(), x.size(), 1);
        uint64_t start = 0, count = 0;
        adr_newest(r.get(), c.max, &start, &count);
        EXPECT_EQ(count, c.count) << c.capacity << " " << c.pushed;
        // The window ends at the newest sample: 840000 pushed less 708000 counted starts it at
        // index 132000.
        EXPECT_EQ(start, c.pushed - c.count);
    }
}

TEST(DiagRing, CopiesRefuseOverwrittenOrUnwrittenSamples) {
    Ring r(adr_create(1000, kRate, false));
    uint64_t next = 0;
    push_counting(r.get(), 5, 300, 1000, 25, &next);  // 1500 pushed: 500 overwritten
    std::vector<int16_t> out(1000);
    ASSERT_TRUE(adr_copy(r.get(), 500, 1000, out.data()));
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], static_cast<int16_t>((500 + i) & 0x3fff)) << i;
    EXPECT_FALSE(adr_copy(r.get(), 499, 10, out.data())) << "first sample overwritten";
    // 1400 + 101 is 1501, one more than was pushed; the copy of 100 below ends exactly at the
    // total and is allowed.
    EXPECT_FALSE(adr_copy(r.get(), 1400, 101, out.data())) << "reaches beyond total";
    EXPECT_TRUE(adr_copy(r.get(), 1400, 100, out.data()));
}

TEST(DiagRing, ContinuousRingAnchorsAboutOnceASecond) {
    Ring r(adr_create(60 * kRate, kRate, false));
    push_counting(r.get(), 36, 1000, 10000, 83);
    const auto a = anchors_of(r.get(), 0, adr_total(r.get()));
    // The first block, then every 12 blocks (12000 samples), then the synthetic newest anchor.
    ASSERT_EQ(a.size(), 4u);
    // An anchor's index is one past the last sample of its block, and its time is that block's
    // push time. The first block covers 0 to 999 and gives 1000.
    EXPECT_EQ(a[0].index, 1000u);
    EXPECT_EQ(a[0].wall_ms, 10000);
    EXPECT_EQ(a[1].index, 13000u);
    EXPECT_EQ(a[2].index, 25000u);
    EXPECT_EQ(a[2].wall_ms, 10000 + 24 * 83);
    EXPECT_EQ(a[3].index, 36000u) << "the synthetic anchor dates the newest push";
    EXPECT_EQ(a[3].wall_ms, 10000 + 35 * 83);
    // A window in the middle keeps the latest anchor before it, first.
    const auto mid = anchors_of(r.get(), 14000, 2000);
    // The window covers 14000 to 15999. It gets the anchor at 13000 from before it and the one at
    // 25000 that times its samples backwards; the later anchor at 36000 is left out.
    ASSERT_EQ(mid.size(), 2u);
    EXPECT_EQ(mid[0].index, 13000u);
    EXPECT_EQ(mid[1].index, 25000u);
    // Samples are timed backwards from the anchor after them.
    EXPECT_EQ(adr_wall_of(mid.data(), mid.size(), 13000, kRate), mid[0].wall_ms);
    const audio_diag_anchor list[] = {{.index = 12000, .wall_ms = 3000}, {.index = 24000, .wall_ms = 5000}};
    EXPECT_EQ(adr_wall_of(list, 2, 12000, kRate), 3000);
    // Index 12001 lies 11999 samples before 24000, which is 999.9 ms, truncated to 999, and 5000 -
    // 999 = 4001. Index 12000 has its own anchor and so reads 3000.
    EXPECT_EQ(adr_wall_of(list, 2, 12001, kRate), 4001) << "timed backwards from the anchor after it, truncated";
    EXPECT_EQ(adr_wall_of(list, 2, 0, kRate), 2000);
    EXPECT_EQ(adr_wall_of(list, 2, 24600, kRate), 5050) << "after the newest anchor, timed forwards";
    // Without anchors or with a rate of 0 there is nothing to compute from, and the answer is -1.
    EXPECT_EQ(adr_wall_of(mid.data(), 0, 13000, kRate), -1);
    EXPECT_EQ(adr_wall_of(mid.data(), mid.size(), 13000, 0), -1);
}

TEST(DiagRing, BurstyRingDatesEachStretch) {
    Ring r(adr_create(60 * kRate, kRate, true));
    std::vector<float> block(600, 0.2f);  // 50 ms blocks
    adr_push(r.get(), block.data(), block.size(), 5000);
    auto a = anchors_of(r.get(), 0, 600);
    ASSERT_EQ(a.size(), 1u) << "the first block of a burst dates its start";
    EXPECT_EQ(a[0].index, 600u);
    EXPECT_EQ(a[0].wall_ms, 5000);
    adr_push(r.get(), block.data(), block.size(), 5050);
    adr_push(r.get(), block.data(), block.size(), 5100);
    // 50 ms of block plus 150 ms margin: 5300 is still the same stretch, 5301 is not.
    adr_push(r.get(), block.data(), block.size(), 5300);
    EXPECT_EQ(anchors_of(r.get(), 0, 2400).size(), 2u) << "first anchor plus the synthetic newest one";
    adr_push(r.get(), block.data(), block.size(), 5501);
    a = anchors_of(r.get(), 0, adr_total(r.get()));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].index, 2400u) << "the end of the previous stretch";
    // The old stretch needs its own end date. Timed from the anchor at 3000 instead, its last
    // sample would read about 5451, some 150 ms late.
    EXPECT_EQ(a[1].wall_ms, 5300);
    EXPECT_EQ(a[2].index, 3000u);
    EXPECT_EQ(a[2].wall_ms, 5501);
    // The second stretch starts at index 2400; its first sample was heard 50 ms before 5501.
    EXPECT_EQ(adr_first_after_wall(r.get(), 0, 3000, 5400), 2400u);
    // A time later than the newest sample gives the end of the range, start + count, and time 0
    // gives its start.
    EXPECT_EQ(adr_first_after_wall(r.get(), 0, 3000, 9999), 3000u);
    EXPECT_EQ(adr_first_after_wall(r.get(), 0, 3000, 0), 0u);
}

TEST(DiagRing, ReaderAndWriterOnTwoThreads) {
    // The writer keeps pushing until the reader has checked a number of copies taken while it
    // wrote, so a loaded machine that starts the reader late cannot leave the race untested.
    Ring r(adr_create(4096, kRate, false));
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    constexpr int kCopiesWanted = 50;
    std::thread writer([&] {
        uint64_t next = 0;
        // The round limit ends the writer even if the reader never completes a copy.
        for (int round = 0; round < 100000 && copies.load() < kCopiesWanted; round++)
            push_counting(r.get(), 30, 256, 1, 21, &next);
        done = true;
    });
    std::vector<int16_t> out(2048);
    uint64_t torn_at = UINT64_MAX;
    int checked = 0;
    while (!done && torn_at == UINT64_MAX) {
        uint64_t start = 0, count = 0;
        adr_newest(r.get(), out.size(), &start, &count);
        if (!adr_copy(r.get(), start, count, out.data())) continue;  // overwritten meanwhile
        // Neighbouring laps of the 4096-sample ring differ by 4096 in value, so a sample
        // overwritten during the copy shows up as a mismatch. Only a shift by a multiple of 16384,
        // four laps, would look alike.
        for (uint64_t i = 0; i < count && torn_at == UINT64_MAX; i++)
            if (out[i] != static_cast<int16_t>((start + i) & 0x3fff)) torn_at = start + i;
        // Windows taken before the first push are empty and must not count, or the wanted number
        // could be reached without testing anything.
        if (count > 0) copies = ++checked;
    }
    copies = kCopiesWanted;  // stops the writer early when a torn copy ended the reading
    writer.join();
    EXPECT_EQ(torn_at, UINT64_MAX) << "a copy held a sample the writer had overwritten";
    EXPECT_GE(checked, kCopiesWanted);
}

}  // namespace
