#include <cmath>
#include <complex>
#include <random>

#include "daemon/modem/psk_sync.h"
#include "tests/daemon/receiver/rx_fixture.h"

namespace {

using AnnDetect = RxFixture;

// A burst of random bits on carrier_hz as real audio, and where its sync template fits best.
std::vector<float> burst_on(float carrier_hz, uint32_t seed, size_t *sync_at) {
    std::mt19937 rng(seed);
    uint8_t bits[ANN_DATA_BITS];
    for (uint8_t &b : bits) b = uint8_t(rng() & 1);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    EXPECT_EQ(ann_frame_generate(bits, carrier_hz, mod.data(), mod.size()), size_t(ANN_BURST_SAMPLES));
    std::vector<float> out(ANN_BURST_SAMPLES);
    for (size_t i = 0; i < out.size(); i++) out[i] = mod[i].re;
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES);
    psk_sync_generate(carrier_hz, t.data(), t.size());
    double best = -1.0;
    for (size_t lag = 0; lag < 600; lag++) {
        std::complex<double> s = 0.0;
        for (size_t i = 0; i < t.size(); i++)
            s += std::complex<double>(mod[lag + i].re, mod[lag + i].im) * std::conj(std::complex<double>(t[i].re, t[i].im));
        if (std::abs(s) > best) {
            best = std::abs(s);
            *sync_at = lag;
        }
    }
    return out;
}

// Noise at rms, a burst scaled to peak amplitude amp at position at, fed in 512-sample blocks.
std::vector<float> scene(size_t length, float rms, const std::vector<float> &burst, size_t at, float amp,
                         uint32_t seed = 3) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, rms);
    std::vector<float> x(length);
    for (float &v : x) v = g(rng);
    for (size_t i = 0; i < burst.size() && at + i < length; i++) x[at + i] += amp * burst[i];
    return x;
}

void feed_blocks(receiver *rx, const std::vector<float> &x) {
    for (size_t off = 0; off < x.size(); off += 512)
        receiver_feed(rx, x.data() + off, std::min<size_t>(512, x.size() - off));
}

TEST_F(AnnDetect, BurstsOnEachLaneAreFoundNearTheTrueStartAndOnTheirHypothesis) {
    struct Case {
        int32_t lane;
        float offset_hz;
    };
    const Case cases[] = {{RX_LANE_ANNOUNCE_0, 0.0f}, {RX_LANE_ANNOUNCE_1, 16.0f}, {RX_LANE_ANNOUNCE_2, -16.0f},
                          {RX_LANE_BULK_ANN, 0.0f}};
    for (const Case &c : cases) {
        TearDown();
        jobs.clear();
        SetUp();
        size_t sync_at = 0;
        const auto burst = burst_on(channel_plan_center_hz(c.lane) + c.offset_hz, 11, &sync_at);
        const size_t at = 30000;
        feed_blocks(rx, scene(at + burst.size() + 12000, 0.01f, burst, at, 0.1f));
        // The pending detection has been dispatched by now: the job carries the sync.
        bool found = false;
        for (decode_job *j : jobs) {
            if (j->lane != c.lane) continue;
            found = true;
            EXPECT_NEAR(double(j->sync_abs), double(at + sync_at), 4.0) << rx_lane_name(c.lane);
            EXPECT_NEAR(j->offset_hz, c.offset_hz, 3.0) << rx_lane_name(c.lane);
        }
        EXPECT_TRUE(found) << rx_lane_name(c.lane);
        for (const decode_job *j : jobs) EXPECT_EQ(j->lane, c.lane) << "no other lane reports";
    }
}

TEST_F(AnnDetect, TheFoldedCoarseCorrelationIsEverySixteenthLagOfTheFullOne) {
    size_t sync_at = 0;
    const auto burst = burst_on(channel_plan_center_hz(RX_LANE_ANNOUNCE_1), 5, &sync_at);
    feed_blocks(rx, scene(8192, 0.01f, burst, 5000, 0.1f));
    run_announce_sync_detection(rx);  // leaves the last window's spectrum and folded correlation
    const int32_t k = rx_ann_detector(RX_LANE_ANNOUNCE_1);
    ann_coarse_correlate(rx, k);
    ann_lane_correlate(rx, k);
    double peak = 0.0;
    for (size_t i = 0; i < 6 * RX_FFT; i++) peak = std::max(peak, double(std::sqrt(cf32_norm(rx->corr[i]))));
    ASSERT_GT(peak, 0.0);
    for (size_t hp = 0; hp < 6; hp++) {
        for (size_t v = 0; v < RX_ANN_DEC; v++) {
            const cf32 full = rx->corr[hp * RX_FFT + 16 * v];
            ASSERT_NEAR(rx->ann_dec[hp][v].re, full.re, 1e-4 * peak) << hp << " " << v;
            ASSERT_NEAR(rx->ann_dec[hp][v].im, full.im, 1e-4 * peak) << hp << " " << v;
        }
    }
}

TEST_F(AnnDetect, NoWindowReachingBackAcrossAnOwnTransmissionReports) {
    size_t sync_at = 0;
    const auto burst = burst_on(channel_plan_center_hz(RX_LANE_ANNOUNCE_0), 9, &sync_at);
    std::vector<float> own(20000, 0.0f);
    receiver_feed_gap(rx, own.data(), own.size());
    // A burst right after the gap: every window holding its sync reaches back into the gap.
    const auto x = scene(3000, 0.01f, burst, 0, 0.1f);
    receiver_feed(rx, x.data(), 1500);
    receiver_feed(rx, x.data() + 1500, 1500);
    EXPECT_FALSE(rx->lanes[RX_LANE_ANNOUNCE_0].pending.load());
    // Later bursts are heard once the windows lie after the gap.
    feed_blocks(rx, scene(30000 + burst.size(), 0.01f, burst, 20000, 0.1f));
    bool heard = rx->lanes[RX_LANE_ANNOUNCE_0].pending.load();
    for (decode_job *j : jobs) heard = heard || j->lane == RX_LANE_ANNOUNCE_0;
    EXPECT_TRUE(heard);
}

TEST_F(AnnDetect, TheFzevraPlanRunsNoAnnounceDetection) {
    channel_plan_select(1);
    size_t sync_at = 0;
    const auto burst = burst_on(channel_plan_by_profile(0)->slots[RX_LANE_ANNOUNCE_1].center_hz, 5, &sync_at);
    feed_blocks(rx, scene(30000, 0.01f, burst, 10000, 0.1f));
    channel_plan_select(0);
    EXPECT_FALSE(rx->ann_floor_set);
    for (const decode_job *j : jobs) EXPECT_FALSE(rx_is_announce_lane(j->lane));
}

TEST_F(AnnDetect, NoiseAloneRaisesNoDetectionAndSetsTheFloors) {
    feed_blocks(rx, scene(12000 * 10, 0.01f, {}, 0, 0.0f));
    for (const decode_job *j : jobs) EXPECT_FALSE(rx_is_announce_lane(j->lane));
    EXPECT_TRUE(rx->ann_floor_set);
    EXPECT_TRUE(rx->guard_amp_set);
    EXPECT_GE(rx->lane_power_count[0], 16u);
    EXPECT_GE(rx->free_power_count, 16u);
}

}  // namespace

// On noise with nothing followed, the announce detector takes every other block of audio and the
// emergency detector (with its longer window) every fourth, yet a frame is found at its true sync
// wherever it falls against the blocks (fed in the largest blocks, 1024 samples, so a skipped block
// leaves the most audio unscanned).
class AnnDetectIdle : public RxFixture {};

TEST_F(AnnDetectIdle, OnNoiseTheWideDetectorsRestAndFramesAreStillFoundAtEveryPhase) {
    const auto noise = scene(RX_BLOCK_MAX * 60, 0.01f, {}, 0, 0.0f);
    for (size_t off = 0; off < noise.size(); off += RX_BLOCK_MAX)
        receiver_feed(rx, noise.data() + off, std::min<size_t>(RX_BLOCK_MAX, noise.size() - off));
    EXPECT_EQ(rx->quiet_blocks, 0u);
    EXPECT_NEAR(double(rx->detector_rested[1]), 30.0, 1.0);  // announce
    EXPECT_NEAR(double(rx->detector_rested[0]), 45.0, 1.0);  // emergency
    EXPECT_EQ(rx->detector_rested[2], 0u);                   // bulk: every block
    EXPECT_TRUE(jobs.empty());

    for (int32_t lane : {RX_LANE_ANNOUNCE_0, RX_LANE_BULK_ANN}) {
        for (size_t phase = 0; phase < 2 * RX_BLOCK_MAX; phase += 293) {
            TearDown();
            jobs.clear();
            SetUp();
            size_t sync_at = 0;
            const auto burst = burst_on(channel_plan_center_hz(lane), 21, &sync_at);
            const size_t at = 30000 + phase;
            const auto x = scene(at + burst.size() + 12000, 0.01f, burst, at, 0.05f);
            for (size_t off = 0; off < x.size(); off += RX_BLOCK_MAX)
                receiver_feed(rx, x.data() + off, std::min<size_t>(RX_BLOCK_MAX, x.size() - off));
            bool found = false;
            for (decode_job *j : jobs)
                if (j->lane == lane) {
                    found = true;
                    EXPECT_NEAR(double(j->sync_abs), double(at + sync_at), 4.0) << rx_lane_name(lane) << " " << phase;
                }
            EXPECT_TRUE(found) << rx_lane_name(lane) << " phase " << phase;
            EXPECT_GT(rx->detector_rested[1], 0u);
        }
    }
}
