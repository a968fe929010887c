// Sample rings, capture channel helpers, conversions and the playback gate.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "daemon/audio/pcm.h"
#include "daemon/audio/sample_ring.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace pcm_test {

namespace {

// Drives the ring, the capture helpers and the gate with fixed inputs whose results can be worked
// out by hand. Rings come from ring_create and are held in a Ring, so an ASSERT that leaves a test
// early still frees them through ring_free. Sample values mostly equal their position, which makes
// a lost, repeated or misplaced sample visible in a plain comparison. The gate takes the current
// time as an argument, so its tests step through holds without sleeping. The stress test is the
// one place where two threads share a ring.
struct RingDeleter {
    void operator()(sample_ring *r) const { ring_free(r); }
};
using Ring = std::unique_ptr<sample_ring, RingDeleter>;

std::vector<float> ramp(size_t n, float from = 0.0f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) v[i] = from + static_cast<float>(i);
    return v;
}

TEST(SampleRing, SizeMustBeAPowerOfTwo) {
    // Zero is listed because the usual bit test n & (n - 1) gives 0 for it as well as for real
    // powers of two, so it needs a check of its own.
    for (size_t bad : {size_t{0}, size_t{1000}, size_t{3}}) {
        // The capture has to start before the call and ends when its text is fetched, hence one
        // pair per size.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ring_create(bad), nullptr) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Ring buffer size must be power of 2\n");
    }
    // 1 is a power of two and is accepted, but with one slot kept free it holds nothing: it is
    // full and empty at once.
    Ring one(ring_create(1));
    ASSERT_TRUE(one);
    const float x = 1.0f;
    EXPECT_EQ(ring_write(one.get(), &x, 1), 0u);
    EXPECT_TRUE(ring_is_full(one.get()));
    EXPECT_TRUE(ring_is_empty(one.get()));
}

TEST(SampleRing, OneSlotStaysFreeAndReadsMakeRoom) {
    Ring r(ring_create(16384));
    const auto in = ramp(16400);
    EXPECT_EQ(ring_write(r.get(), in.data(), 16383), 16383u);
    EXPECT_EQ(ring_write(r.get(), in.data(), 1), 0u);
    std::vector<float> out(200);
    EXPECT_EQ(ring_read(r.get(), out.data(), 100), 100u);
    EXPECT_EQ(out[99], 99.0f);
    // 16383 minus the 100 read leaves 16283, so 100 of the 200 offered fit and the ring is full
    // again.
    EXPECT_EQ(ring_write(r.get(), in.data(), 200), 100u);
    EXPECT_EQ(ring_read_available(r.get()), 16383u);
}

TEST(SampleRing, PeekKeepsSkipStopsAtAvailable) {
    Ring r(ring_create(8));
    const auto in = ramp(6, 10.0f);
    // Wrap the indexes first so the copies cross the end of the buffer.
    ring_write(r.get(), in.data(), 6);
    // Six written and six skipped move both indexes to 6, so the next three samples take slots 6,
    // 7 and 0 of the 8.
    ring_skip(r.get(), 6);
    ring_write(r.get(), in.data(), 3);
    float a[3], b[3];
    EXPECT_EQ(ring_peek(r.get(), a, 3), 3u);
    EXPECT_EQ(ring_peek(r.get(), b, 3), 3u);
    // Equal copies show that the first peek did not move the read index.
    EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));
    EXPECT_EQ(a[2], 12.0f);
    // Asking for 5 with 3 stored drops the 3 and returns that count.
    EXPECT_EQ(ring_skip(r.get(), 5), 3u);
    EXPECT_TRUE(ring_is_empty(r.get()));
    EXPECT_EQ(ring_read_available(nullptr), 0u);
    EXPECT_EQ(ring_write(nullptr, a, 1), 0u);
}

// One producer, one consumer, odd chunk sizes: every sample arrives once and in order.
TEST(SampleRing, TwoThreadStressKeepsOrderAndChecksum) {
    Ring r(ring_create(1024));
    constexpr uint64_t kTotal = 2'000'000;
    std::thread producer([&] {
        float chunk[97];
        uint64_t next = 0;
        while (next < kTotal) {
            size_t n = 0;
            while (n < 97 && next + n < kTotal) {
                // Whole numbers below 65536 are exact in a float, so the consumer can compare with
                // != and needs no tolerance.
                chunk[n] = static_cast<float>((next + n) % 65536);
                n++;
            }
            // Advances by what the ring took, not by n. After a partial write the next round
            // rebuilds the chunk from the first refused sample; on a full ring it spins with 0.
            next += ring_write(r.get(), chunk, n);
        }
    });
    uint64_t got = 0, sum = 0, disorder = 0;
    float chunk[61];
    while (got < kTotal) {
        const size_t n = ring_read(r.get(), chunk, 61);
        for (size_t i = 0; i < n; i++) {
            // got moves on after the chunk is done, so got + i is the sample's position in the
            // whole stream.
            if (chunk[i] != static_cast<float>((got + i) % 65536)) disorder++;
            sum += static_cast<uint64_t>(chunk[i]);
        }
        got += n;
    }
    // The loop above ends once all samples are read, so the producer has nothing left to wait for.
    // A std::thread still joinable at its destruction would end the program.
    producer.join();
    uint64_t want = 0;
    for (uint64_t i = 0; i < kTotal; i++) want += i % 65536;
    EXPECT_EQ(disorder, 0u);
    EXPECT_EQ(sum, want);
}

TEST(Pcm, CaptureLayoutAskKeep) {
    struct Row {
        int wish, channels, mix;
        bool strict;
        int layout, keep_out, ask, keep;
        bool applied;
    };
    const Row rows[] = {
        {0, 1, 2, true, 1, -1, 1, 0, false}, {1, 1, 2, true, 2, 0, 2, 0, false},
        {2, 2, 2, true, 2, 1, 2, 1, true},   {2, 2, 4, true, 2, 1, 2, 1, true},
        {1, 4, 4, false, 2, 0, 2, 0, true},  {3, 2, 2, true, 2, -1, 2, 0, false},
    };
    for (const Row &w : rows) {
        // 99 appears nowhere in the table, so a call that leaves keep unwritten fails the next
        // check.
        int keep = 99;
        EXPECT_EQ(pcm_capture_layout(w.wish, w.channels, &keep), w.layout);
        EXPECT_EQ(keep, w.keep_out);
        // Starts as the opposite of the expected value, so the call has to write it to pass.
        bool applied = !w.applied;
        EXPECT_EQ(pcm_capture_keep(w.wish, w.channels, &applied), w.keep);
        EXPECT_EQ(applied, w.applied);
    }
    // With the other three arguments equal, the last one alone turns the answer from 1 to 2.
    EXPECT_EQ(pcm_capture_ask(1, 1, 4, true), 1);
    EXPECT_EQ(pcm_capture_ask(1, 1, 4, false), 2);
    EXPECT_EQ(pcm_capture_ask(2, 1, 2, true), 2);
    EXPECT_EQ(pcm_capture_ask(0, 1, 2, false), 1);
}

TEST(Pcm, CaptureSwitch) {
    std::atomic<int> keep{0}, side{1};
    // Channels come before the wish here. Wish 2 of 2 channels stores the channel index 1 in keep
    // and the wish itself in side.
    EXPECT_EQ(pcm_capture_switch(&keep, &side, 2, 2), 0);
    EXPECT_EQ(keep.load(), 1);
    EXPECT_EQ(side.load(), 2);
    std::atomic<int> none{0};
    EXPECT_EQ(pcm_capture_switch(&keep, &none, 2, 1), -1);  // opened without a side
    EXPECT_EQ(pcm_capture_switch(&keep, &side, 1, 1), -1);  // mono
    EXPECT_EQ(pcm_capture_switch(&keep, &side, 2, 3), -1);
    // A null side is accepted and just keep is stored, unlike a side that holds 0, which is
    // refused above.
    std::atomic<int> plain{0};
    EXPECT_EQ(pcm_capture_switch(&plain, nullptr, 2, 2), 0);
    EXPECT_EQ(plain.load(), 1);
}

TEST(Pcm, PickIntoRingStopsAtFirstPartialChunk) {
    Ring r(ring_create(2048));
    std::vector<float> stereo(6000);
    for (size_t i = 0; i < 3000; i++) {
        // Channel 0 counts the frames and channel 1 is -1 throughout, so picking the wrong channel
        // shows at once.
        stereo[2 * i] = static_cast<float>(i);
        stereo[2 * i + 1] = -1.0f;
    }
    std::vector<float> fill(547, 0.0f);
    ring_write(r.get(), fill.data(), fill.size());  // room for 1500
    // Both the length and the result count frames: 2047 usable slots less 547 leave room for 1500
    // of the 3000.
    EXPECT_EQ(pcm_pick_f32_to_ring(r.get(), stereo.data(), 3000, 2, 0, false), 1500u);
    ring_skip(r.get(), 547);
    float last = 0;
    ring_skip(r.get(), 1499);
    ring_read(r.get(), &last, 1);
    EXPECT_EQ(last, 1499.0f);
    EXPECT_EQ(pcm_pick_f32_to_ring(r.get(), nullptr, 10, 2, 0, true), 10u);
    // The ring has ample room by now, so these zeros come from the arguments: channel 2 of a
    // two-channel buffer, then null samples without the flag that allows them.
    EXPECT_EQ(pcm_pick_f32_to_ring(r.get(), stereo.data(), 10, 2, 2, false), 0u);
    EXPECT_EQ(pcm_pick_f32_to_ring(r.get(), nullptr, 10, 2, 0, false), 0u);
}

TEST(Pcm, S16TakeLeavesPartialFrame) {
    uint8_t bytes[10] = {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x80, 0xAA, 0xBB};
    size_t count = sizeof bytes;
    float out[4] = {};
    EXPECT_EQ(pcm_s16_take(bytes, &count, 2, 1, out), 2u);
    // A frame is two 16-bit samples, 4 bytes, so 10 bytes give two frames and 2 left over. Those
    // move to the front and count becomes their number, ready for the next bytes to be appended.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[1], 0xBB);
    EXPECT_FLOAT_EQ(out[0], -0.5f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
}

TEST(Pcm, Conversions) {
    const float in[] = {1.5f, -2.0f, NAN, 0.5f, -0.5f};
    int16_t out[5];
    // The result counts the samples that had to be altered: two beyond full scale and the NaN,
    // which becomes 0. Scaling is by 32767 with the fraction cut off, so 0.5 gives 16383.5 and
    // then 16383.
    EXPECT_EQ(pcm_f32_to_s16(in, out, 5), 3u);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{32767, -32767, 0, 16383, -16383}));
    const int16_t s[] = {-32768, 32767};
    float f[2];
    pcm_s16_to_f32(s, f, 2);
    EXPECT_EQ(f[0], -1.0f);
    // The way back divides by 32768, so the lowest input is exactly -1 while the highest stays
    // just below 1.
    EXPECT_FLOAT_EQ(f[1], 32767.0f / 32768.0f);
}

TEST(PlaybackGate, StartsAfterHoldStopsAfterDrainNeverWhileKeyed) {
    playback_gate g;
    playback_gate_init(&g, 1024, 86);
    EXPECT_EQ(playback_gate_step(&g, 600, false, false, 0), PLAYBACK_GATE_KEEP);
    EXPECT_EQ(playback_gate_step(&g, 600, false, false, 85), PLAYBACK_GATE_KEEP);
    // 600 is under the threshold of 1024, so the start comes from the hold: it began at 0 and is
    // complete at 86, not at 85.
    EXPECT_EQ(playback_gate_step(&g, 600, false, false, 86), PLAYBACK_GATE_START);
    EXPECT_EQ(playback_gate_step(&g, 0, false, true, 100), PLAYBACK_GATE_KEEP);  // idle from 100
    EXPECT_EQ(playback_gate_step(&g, 0, false, true, 185), PLAYBACK_GATE_KEEP);
    EXPECT_EQ(playback_gate_step(&g, 0, false, true, 186), PLAYBACK_GATE_STOP);

    playback_gate_init(&g, 0, 10);
    EXPECT_EQ(playback_gate_step(&g, 0, false, true, 5), PLAYBACK_GATE_KEEP);  // nothing queued
    EXPECT_EQ(playback_gate_step(&g, 1, true, true, 6), PLAYBACK_GATE_START);  // threshold 0 means 1
    EXPECT_EQ(playback_gate_step(&g, 0, true, true, 7), PLAYBACK_GATE_KEEP);
    EXPECT_EQ(playback_gate_step(&g, 0, true, true, 1000), PLAYBACK_GATE_KEEP);    // keyed
    EXPECT_EQ(playback_gate_step(&g, 0, false, false, 1000), PLAYBACK_GATE_KEEP);  // not drained
    // Stops at once because the idle time has run since 7; had the keyed or undrained step
    // restarted it, a further 10 would be needed.
    EXPECT_EQ(playback_gate_step(&g, 0, false, true, 1000), PLAYBACK_GATE_STOP);
}

}  // namespace

}  // namespace pcm_test
