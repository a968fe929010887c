// The SNR read from a decoded announce burst: how closely it follows the SNR the burst was sent at,
// and which air before the burst it reads its noise from.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/receiver_internal.h"
#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"

namespace announce_snr_test {

namespace {

constexpr int64_t k_lead = 7920 + 400;  // a frame's length of air before the burst, and some

// One burst on ANNOUNCE_1 at snr dB (2500 Hz), with k_lead samples of the same noise before it.
std::vector<float> burst_on_air(double snr, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::array<uint8_t, 11> frame{};
    for (uint8_t &b : frame) b = uint8_t(rng());
    std::vector<float> burst(ANN_BURST_SAMPLES);
    ann_rx_render(frame.data(), channel_plan_center_hz(RX_LANE_ANNOUNCE_1), burst.data());
    chansim_params p;
    p.seed = rng();
    p.snr_db = snr;
    p.delay_samples = double(k_lead);
    p.tail_samples = 400;
    std::vector<float> out(chansim_output_len(&p, burst.size()));
    chansim_apply(&p, burst.data(), burst.size(), out.data(), out.size());
    return out;
}

struct Scratch {
    arena *a = arena_create(size_t(1) << 20);
    ~Scratch() { arena_destroy(a); }
};

const int32_t k_det = rx_ann_detector(RX_LANE_ANNOUNCE_1);

// The reading of a burst at k_lead, reading air from air_from on.
float read_at(arena *a, const std::vector<float> &x, int64_t air_from) {
    return rx_announce_snr_db(a, x.data(), int64_t(x.size()), k_lead, k_det, air_from);
}

}  // namespace

// Near the floor of a message of several bulk frames a station's answer rests on a reading or two:
// one that scatters half a dB lets a link under the floor through now and then.
TEST(AnnounceSnr, ReadingsWithTheAirBeforeTheBurstScatterLessAboutTheSentSnr) {
    Scratch s;
    for (double snr : {-0.5, 1.0, -6.0}) {
        std::vector<double> alone, with_before;
        for (uint64_t seed = 1; seed <= 200; seed++) {
            const std::vector<float> x = burst_on_air(snr, seed * 7919 + uint64_t(snr * 10 + 100));
            alone.push_back(read_at(s.a, x, k_lead) - snr);
            with_before.push_back(read_at(s.a, x, 0) - snr);
        }
        const curve_spread a = curve_mean_sd(alone), b = curve_mean_sd(with_before);
        EXPECT_LT(std::fabs(b.mean), 0.1) << snr;
        EXPECT_LT(b.sd, (snr > -2 ? 0.40 : 0.62)) << snr << " alone " << a.sd;
        EXPECT_LT(b.sd, a.sd * 0.85) << snr;
    }
}

// Air before the burst that is not the burst's own noise: our own transmission, a muted receiver,
// another signal in the gaps between the lanes, or a noise level that has since changed.
TEST(AnnounceSnr, AirBeforeTheBurstThatIsNotItsNoiseIsNotRead) {
    Scratch s;
    struct Row {
        const char *name;
        int64_t air_from;  // in the burst's samples
        float before_gain;  // the noise before the burst scaled by this (amplitude)
        float tone;         // amplitude of a tone at 725 Hz (a gap) before the burst
        bool read;          // the air before is read
        int64_t muted = 0;  // samples of it muted (zero), from the start of the frame's length before
    };
    const Row rows[] = {
        {"the same noise", 0, 1.0f, 0.0f, true},
        {"our own transmission until the burst", k_lead, 1.0f, 0.0f, false},
        {"our own transmission until a little before it", k_lead - 2000, 1.0f, 0.0f, false},
        {"a muted receiver", 0, 0.0f, 0.0f, false},
        {"noise 3 dB lower", 0, 0.708f, 0.0f, false},
        {"noise 3 dB higher", 0, 1.413f, 0.0f, false},
        {"a loud tone in a gap", 0, 1.0f, 0.3f, false},
        {"a receiver muted for a moment", 0, 1.0f, 0.0f, false, 600},
    };
    for (const Row &r : rows) {
        std::vector<float> x = burst_on_air(-0.5, 41);
        const float alone = read_at(s.a, x, k_lead);
        for (int64_t i = 0; i < k_lead; i++) {
            x[size_t(i)] *= r.before_gain;
            x[size_t(i)] += r.tone * float(std::sin(2 * M_PI * 725.0 * double(i) / 12000.0));
            if (i >= k_lead - 7920 && i < k_lead - 7920 + r.muted) x[size_t(i)] = 0.0f;
        }
        const float got = read_at(s.a, x, r.air_from);
        ASSERT_TRUE(std::isfinite(got)) << r.name;
        if (r.read)
            EXPECT_NE(alone, got) << r.name;
        else
            EXPECT_EQ(alone, got) << r.name;
        EXPECT_NEAR(-0.5, got, 1.5) << r.name;
    }
}

using AnnounceSnrJob = RxFixture;

// The decoder reads the air before a burst only from where our own transmission ended.
TEST_F(AnnounceSnrJob, AJobKnowsWhereOurOwnTransmissionEnded) {
    feed_noise(24000, 0.01f, 3);
    std::vector<float> own(6000, 0.2f);
    for (size_t off = 0; off < own.size(); off += 500) receiver_feed_gap(rx, own.data() + off, 500);
    const uint64_t gap_end = head();
    const std::vector<float> x = burst_on_air(6.0, 5);
    for (size_t off = 0; off < x.size(); off += 512) receiver_feed(rx, x.data() + off, std::min<size_t>(512, x.size() - off));
    feed_noise(24000, 0.01f, 4);
    decode_job *ann = nullptr;
    for (decode_job *j : jobs)
        if (j->lane == RX_LANE_ANNOUNCE_1) ann = j;
    ASSERT_NE(nullptr, ann);
    EXPECT_EQ(gap_end, ann->own_tx_end);
}

}  // namespace announce_snr_test
