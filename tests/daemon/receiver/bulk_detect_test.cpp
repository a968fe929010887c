// Bulk OFDM detection: floor seeding, armed-only silence, the late-arming look-back, and the
// preamble placement around echoes.
#include <random>

#include "daemon/modem/ofdm.h"
#include "daemon/modem/preamble.h"
#include "tests/daemon/receiver/rx_bursts.h"
#include "tests/daemon/receiver/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace bulk_detect_test {

namespace {

constexpr size_t k_block = 512;

// One rung-0 bulk frame as the transmitter's encoder renders it.
std::vector<float> bulk_frame() { return rx_test_bulk_frame(300, 8, nullptr); }

// Noise with the frame at `at`.
std::vector<float> scene(const std::vector<float> &frame, size_t at, size_t length) {
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 0.01f);
    std::vector<float> x(length);
    for (float &v : x) v = g(rng);
    for (size_t i = 0; i < frame.size() && at + i < length; i++) x[at + i] += 0.3f * frame[i];
    return x;
}

struct BulkDetect : RxFixture {
    bool armed_only = true;
    void remake(bool only) {
        TearDown();
        jobs.clear();
        armed_only = only;
        const receiver_config c = config(only);
        rx = receiver_create(&c);
        ASSERT_NE(rx, nullptr);
    }
    void feed(const std::vector<float> &x, size_t from, size_t to) {
        for (size_t off = from; off < to && off < x.size(); off += k_block)
            receiver_feed(rx, x.data() + off, std::min({k_block, x.size() - off, to - off}));
    }
    const decode_job *first_bulk_job() const {
        for (const decode_job *j : jobs)
            if (j->lane == RX_LANE_BULK) return j;
        return nullptr;
    }
    size_t bulk_jobs() const {
        size_t n = 0;
        for (const decode_job *j : jobs) n += j->lane == RX_LANE_BULK;
        return n;
    }
};

TEST_F(BulkDetect, FreeSearchFindsTheFrameButTheFirstSliceOnlySeedsTheFloor) {
    remake(false);
    const std::vector<float> frame = bulk_frame();
    // The preamble lies in the very first window: that slice seeds the floor and reports nothing.
    const std::vector<float> early = scene(frame, 400, 4096);
    receiver_feed(rx, early.data(), 1024);
    EXPECT_TRUE(rx->bulk_search_floor_set);
    EXPECT_FALSE(rx->lanes[RX_LANE_BULK].pending.load());

    remake(false);
    const std::vector<float> x = scene(frame, 30000, 30000 + frame.size() + 4000);
    feed(x, 0, x.size());
    ASSERT_EQ(1u, bulk_jobs());
    const decode_job *job = first_bulk_job();
    EXPECT_NEAR(30000.0, double(job->sync_abs), 8.0);
    // The span reaches 1024 samples before the sync, and past the frame's end by at least 128
    // samples (the job goes on the block that brings them) and at most 1024.
    EXPECT_EQ(1024u, job->pre);
    EXPECT_EQ(job->sync_abs - job->pre, job->start_abs);
    EXPECT_GE(job->count, job->pre + BULK_FRAME_SAMPLES + 128);
    EXPECT_LE(job->count, job->pre + BULK_FRAME_SAMPLES + 1024);
}

TEST_F(BulkDetect, ArmedOnlyWithoutAGridReportsNothing) {
    const std::vector<float> frame = bulk_frame();
    const std::vector<float> x = scene(frame, 30000, 30000 + frame.size() + 4000);
    feed(x, 0, x.size());
    EXPECT_EQ(0u, bulk_jobs());
    EXPECT_FALSE(rx->lanes[RX_LANE_BULK].pending.load());
}

TEST_F(BulkDetect, AGridArmedLateLooksBackOnceForFrameZero) {
    const std::vector<float> frame = bulk_frame();
    const size_t at = 30000;
    const std::vector<float> x = scene(frame, at, at + frame.size() + 4000);
    LogWatch w;
    feed(x, 0, at + 10000);
    // The grid's frame 0 began 10000 samples ago.
    ASSERT_EQ(0, receiver_arm_bulk(rx, at, 2, BULK_FRAME_SAMPLES, 0, 0, false));
    const uint64_t armed_at = head();
    feed(x, at + 10000, x.size());
    const auto lines = w.events("rx_bulk_frame0_lookback");
    ASSERT_EQ(1u, lines.size());
    // The look-back runs on the first block after arming: head then was one block on.
    const uint64_t late = armed_at + k_block - (at + 1752);
    EXPECT_TRUE(LogWatch::has(lines[0], "late_samples=" + std::to_string(late))) << lines[0];
    EXPECT_TRUE(LogWatch::has(lines[0], "found=true")) << lines[0];
    EXPECT_TRUE(LogWatch::has(lines[0], "skip=none")) << lines[0];
    ASSERT_GE(bulk_jobs(), 1u);
    EXPECT_NEAR(double(at), double(first_bulk_job()->sync_abs), 8.0);
    EXPECT_EQ(0, first_bulk_job()->frame_index);
}

// Noise over a frame's preamble only, so that its peak's normalised correlation drops to about
// 0.55 (0.553 with this seed and level) while the rest of the frame stays clean.
constexpr float k_blur_rms = 0.72f;
void blur_preamble(std::vector<float> &x, size_t at, float rms = k_blur_rms) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, rms);
    for (size_t i = at; i < at + RX_BULK_PRE && i < x.size(); i++) x[i] += g(rng);
}

TEST_F(BulkDetect, ACoherenceOf055IsRefusedBeforeFrameZeroAndPassesAfter) {
    const std::vector<float> frame = bulk_frame();
    const size_t at = 30000;
    const size_t two = 2 * frame.size();
    // Frame 0 blurred: the armed search finds nothing and frame 0 stays missing.
    std::vector<float> x = scene(frame, at, at + two + 4000);
    blur_preamble(x, at);
    feed(x, 0, at - 6000);
    ASSERT_EQ(0, receiver_arm_bulk(rx, at, 1, BULK_FRAME_SAMPLES, 0, 0, false));
    feed(x, at - 6000, x.size());
    EXPECT_EQ(0u, bulk_jobs());
    EXPECT_FALSE(rx->frame0_found);

    // Frame 0 clean and frame 1 blurred the same way: once frame 0 is found, frame 1 passes.
    remake(true);
    std::vector<float> y = scene(frame, at, at + two + 4000);
    for (size_t i = 0; i < frame.size(); i++) y[at + frame.size() + i] += 0.3f * frame[i];
    blur_preamble(y, at + frame.size());
    feed(y, 0, at - 6000);
    ASSERT_EQ(0, receiver_arm_bulk(rx, at, 2, BULK_FRAME_SAMPLES, 0, 0, false));
    feed(y, at - 6000, y.size());
    ASSERT_EQ(2u, bulk_jobs());
    std::vector<const decode_job *> bulk;
    for (const decode_job *j : jobs)
        if (j->lane == RX_LANE_BULK) bulk.push_back(j);
    EXPECT_EQ(0, bulk[0]->frame_index);
    EXPECT_GT(bulk[0]->coh, 0.9f);
    EXPECT_EQ(1, bulk[1]->frame_index);
    // The noise moves the placed peak a little, within the cyclic prefix.
    EXPECT_NEAR(double(at + frame.size()), double(bulk[1]->sync_abs), 32.0);
    EXPECT_NEAR(0.55, bulk[1]->coh, 0.01);
}

TEST(BulkEchoPlace, StrongerLaterCopyAndSharpEarlierPath) {
    // The preamble template alone, then signals built from it.
    std::vector<cf32> t(RX_BULK_PRE);
    ASSERT_EQ(size_t(RX_BULK_PRE), preamble_generate_complete(RX_LANE_BULK, t.data(), t.size()));
    const auto corr = [&](const std::vector<cf32> &y, size_t k) {
        float re = 0, im = 0;
        for (size_t i = 0; i < t.size(); i++) {
            const cf32 c = cf32_mul_conj(y[k + i], t[i]);
            re += c.re;
            im += c.im;
        }
        return std::sqrt(re * re + im * im);
    };
    // An echo 40 samples after a direct path of equal strength: the peak found at the echo moves
    // to the direct path in front of it.
    std::vector<cf32> y(4096, cf32{0.0f, 0.0f});
    for (size_t i = 0; i < t.size(); i++) {
        y[1000 + i] = cf32_add(y[1000 + i], t[i]);
        y[1040 + i] = cf32_add(y[1040 + i], cf32{0.9f * t[i].re, 0.9f * t[i].im});
    }
    const float c_echo = corr(y, 1040);
    EXPECT_EQ(1000u, bulk_echo_place(y.data(), y.size(), t.data(), t.size(), 1040, c_echo, 0.0f, 96, 0));
    // A lone peak stays where it is.
    std::vector<cf32> z(4096, cf32{0.0f, 0.0f});
    for (size_t i = 0; i < t.size(); i++) z[1000 + i] = t[i];
    EXPECT_EQ(1000u, bulk_echo_place(z.data(), z.size(), t.data(), t.size(), 1000, corr(z, 1000), 0.0f, 96, 0));
}

}  // namespace

}  // namespace bulk_detect_test
