// The hub's white noise on the audio air, driven by two hand-made nodes over UDP: on the fixed floor
// its level under a full-scale sine whatever a node hears (a weaker link only lowers the signal), in
// the follow mode its level against the heard signal, and the same noise again for the same seed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "daemon/audio/null_audio.h"
#include "tests/support/air_peer.h"
#include "tools/air-hub/air_hub.h"

namespace {

constexpr int kBlocks = 40;
constexpr float kAmplitude = 0.5f;  // a 1500 Hz tone: 64 whole periods a block, power 0.125

float tone(size_t i) { return kAmplitude * std::sin(float(2.0 * M_PI * 1500.0 / 12000.0) * float(i % 8)); }

std::vector<uint8_t> tx_audio(uint32_t node, uint32_t seq, const std::vector<float> &samples) {
    std::vector<uint8_t> dg(LB_HEAD_BYTES + 4 * samples.size());
    lb_put_head(dg.data(), LB_TX_AUDIO, node, seq, uint32_t(samples.size()));
    lb_put_f32s(dg.data() + LB_HEAD_BYTES, samples.data(), samples.size());
    return dg;
}

// What each node heard, block after block, while node 1 sends the tone and node 2 silence.
struct Heard {
    std::vector<float> node1, node2;
};

Heard run_noisy_air(float snr_db, uint32_t seed, int mode = AIR_HUB_NOISE_FLOOR, float link_db = 0.0f) {
    air_hub_config config;
    config.nodes = {1, 2};
    config.free_pacing = true;
    config.noise = true;
    config.noise_snr_db = snr_db;
    config.noise_seed = seed;
    config.noise_mode = mode;
    config.links = {{1, 2, true, link_db}};
    air_hub *hub = air_hub_create(config);
    EXPECT_NE(hub, nullptr);
    if (!hub) return {};
    std::atomic<bool> stop{false};
    std::thread runner([&] { air_hub_run(hub, stop); });

    AirPeer nodes[2];
    for (uint32_t n = 0; n < 2; n++) {
        nodes[n].node.sin_family = AF_INET;
        nodes[n].node.sin_port = htons(air_hub_port(hub));
        nodes[n].node.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        nodes[n].node_known = true;
        std::vector<uint8_t> hello(LB_HEAD_BYTES);
        lb_put_head(hello.data(), LB_HELLO, n + 1, 0, 0);
        nodes[n].send(hello);
    }
    Heard heard;
    const std::vector<float> silence(LB_MAX_BLOCK, 0.0f);
    std::vector<float> block(LB_MAX_BLOCK);
    for (size_t i = 0; i < block.size(); i++) block[i] = tone(i);
    for (uint32_t tick = 0; tick < kBlocks; tick++) {
        for (uint32_t n = 0; n < 2; n++) {
            const std::vector<uint8_t> dg = nodes[n].receive_type(LB_AIR_AUDIO, 5000);
            EXPECT_EQ(dg.size(), LB_AUDIO_RX_BYTES) << "tick " << tick;
            if (dg.size() != LB_AUDIO_RX_BYTES) break;
            std::vector<float> &into = n == 0 ? heard.node1 : heard.node2;
            const size_t at = into.size();
            into.resize(at + LB_MAX_BLOCK);
            lb_get_f32s(into.data() + at, dg.data() + LB_HEAD_BYTES, LB_MAX_BLOCK);
            nodes[n].send(tx_audio(n + 1, tick + 1, n == 0 ? block : silence));
        }
    }
    stop.store(true);
    runner.join();
    air_hub_destroy(hub);
    return heard;
}

// The variance of heard[from, to) less the tone node 1 sent a block earlier, scaled by tone_gain.
double noise_variance(const std::vector<float> &heard, size_t from, size_t to, bool with_tone,
                      double tone_gain = 1.0) {
    double sum = 0.0;
    for (size_t i = from; i < to; i++) {
        const double v = heard[i] - (with_tone ? tone_gain * tone(i) : 0.0);
        sum += v * v;
    }
    return sum / double(to - from);
}

TEST(AirHubNoise, VarianceFollowsTheBand) {
    // 10 dB in 2500 Hz of a 6000 Hz band: the whole band holds 2.4 times the band's share.
    EXPECT_NEAR(air_hub_noise_variance(1.0, 10.0f), 0.24, 1e-9);
    EXPECT_NEAR(air_hub_noise_variance(0.125, 3.0f), 0.125 / std::pow(10.0, 0.3) * 2.4, 1e-9);
    EXPECT_NEAR(air_hub_noise_variance(0.5, -6.0f), 0.5 * std::pow(10.0, 0.6) * 2.4, 1e-9);
}

TEST(AirHubNoise, FixedFloorSitsAtTheSetSnrBelowFullScaleWhateverANodeHears) {
    // The tone's peak is half of full scale and the link may weaken it further: the noise stays.
    const struct {
        float snr, link_db;
    } cases[] = {{3.0f, 0.0f}, {12.0f, 0.0f}, {3.0f, -10.0f}, {-6.0f, 6.0f}};
    for (const auto &c : cases) {
        const Heard h = run_noisy_air(c.snr, 7, AIR_HUB_NOISE_FLOOR, c.link_db);
        ASSERT_EQ(h.node2.size(), size_t(kBlocks) * LB_MAX_BLOCK) << c.snr;
        const double want = air_hub_noise_variance(AIR_HUB_FULL_SCALE_POWER, c.snr);
        const double gain = std::pow(10.0, c.link_db / 20.0);
        EXPECT_NEAR(noise_variance(h.node2, LB_MAX_BLOCK, h.node2.size(), true, gain), want, want * 0.06)
            << c.snr << " " << c.link_db;
        // Node 1 hears no signal at all, and the same floor.
        EXPECT_NEAR(noise_variance(h.node1, 0, h.node1.size(), false), want, want * 0.06) << c.snr;
    }
}

TEST(AirHubNoise, FollowModeSitsAtTheSetSnrBelowTheHeardSignal) {
    for (float snr : {3.0f, 12.0f}) {
        const Heard h = run_noisy_air(snr, 7, AIR_HUB_NOISE_FOLLOW);
        ASSERT_EQ(h.node2.size(), size_t(kBlocks) * LB_MAX_BLOCK) << snr;
        // Node 2 hears the tone from its second block on; its noise follows the tone's power.
        const double want = air_hub_noise_variance(kAmplitude * kAmplitude / 2.0, snr);
        EXPECT_NEAR(noise_variance(h.node2, LB_MAX_BLOCK, h.node2.size(), true), want, want * 0.06) << snr;
        // Node 1 hears only noise, at the level it starts with before any signal.
        const double quiet = air_hub_noise_variance(0.01, snr);
        EXPECT_NEAR(noise_variance(h.node1, 0, h.node1.size(), false), quiet, quiet * 0.06) << snr;
    }
}

TEST(AirHubNoise, NoiseModeOptionText) {
    const struct {
        const char *text;
        bool ok;
        int mode;
    } cases[] = {{"floor", true, AIR_HUB_NOISE_FLOOR}, {"follow", true, AIR_HUB_NOISE_FOLLOW},
                 {"Floor", false, 0}, {"", false, 0}, {"fixed", false, 0}};
    for (const auto &c : cases) {
        int mode = -1;
        EXPECT_EQ(air_hub_parse_noise_mode(c.text, &mode), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(mode, c.mode) << c.text;
        }
    }
    EXPECT_FALSE(air_hub_parse_noise_mode(nullptr, nullptr));
}

TEST(AirHubNoise, SameSeedSameNoise) {
    const Heard a = run_noisy_air(3.0f, 11), b = run_noisy_air(3.0f, 11), c = run_noisy_air(3.0f, 12);
    ASSERT_FALSE(a.node2.empty());
    EXPECT_EQ(a.node2, b.node2);
    EXPECT_EQ(a.node1, b.node1);
    EXPECT_NE(a.node2, c.node2);
    // Each node has noise of its own: both hear silence in the first block.
    EXPECT_NE(std::vector<float>(a.node1.begin(), a.node1.begin() + LB_MAX_BLOCK),
              std::vector<float>(a.node2.begin(), a.node2.begin() + LB_MAX_BLOCK));
}

}  // namespace
