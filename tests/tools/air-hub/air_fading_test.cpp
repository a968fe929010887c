// The hub's Watterson fading: one fader's path gains (unit mean power, Rayleigh-distributed
// amplitude, and a correlation over time that follows each kind's Doppler spread), and a whole hub
// with two hand-made nodes over UDP, where a steady tone from node 1 reaches node 2 faded at its
// mean level, the same way again for the same seed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "daemon/audio/null_audio.h"
#include "tests/support/air_peer.h"
#include "tools/air-hub/air_hub.h"
#include "tools/air-hub/air_hub_fading.h"
#include "tools/air-hub/air_hub_shift.h"

namespace air_fading_test {

namespace {

using cd = std::complex<double>;

// Gains of both paths every 10 ms over seconds of a fader fed silence.
void gains_over(int kind, uint64_t seed, double seconds, std::vector<cd> *g1, std::vector<cd> *g2) {
    air_hub_fader f;
    air_hub_fader_init(&f, kind, seed);
    const std::vector<float> zero(120, 0.0f);
    std::vector<float> out(120, 0.0f);
    for (int i = 0; i < int(seconds * 100); i++) {
        cd a, b;
        air_hub_fader_gains(&f, &a, &b);
        g1->push_back(a);
        g2->push_back(b);
        air_hub_fader_mix(&f, zero.data(), zero.data(), zero.size(), 1.0f, out.data());
    }
}

// The normalised correlation of g with itself lag samples later.
double correlation(const std::vector<cd> &g, size_t lag) {
    cd sum = 0.0;
    double power = 0.0;
    for (size_t i = 0; i + lag < g.size(); i++) {
        sum += g[i + lag] * std::conj(g[i]);
        power += std::norm(g[i]);
    }
    return std::abs(sum) / power;
}

TEST(AirHubFading, OptionTextAndProfiles) {
    const struct {
        const char *text;
        bool ok;
        int kind;
        double delay_ms, spread_hz;
    } cases[] = {{"none", true, AIR_HUB_FADING_NONE, 0, 0},      {"good", true, AIR_HUB_FADING_GOOD, 0.5, 0.1},
                 {"moderate", true, AIR_HUB_FADING_MODERATE, 1, 0.5}, {"poor", true, AIR_HUB_FADING_POOR, 2, 1},
                 {"Poor", false, 0, 0, 0},                        {"", false, 0, 0, 0},
                 {"flat", false, 0, 0, 0}};
    for (const auto &c : cases) {
        int kind = -1;
        EXPECT_EQ(air_hub_parse_fading(c.text, &kind), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.text;
        const air_hub_fading_profile *p = air_hub_fading_profile_of(kind);
        if (kind == AIR_HUB_FADING_NONE) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.text;
        EXPECT_EQ(p->delay_ms, c.delay_ms) << c.text;
        EXPECT_EQ(p->spread_hz, c.spread_hz) << c.text;
    }
    EXPECT_EQ(air_hub_fading_profile_of(9), nullptr);
}

TEST(AirHubFading, PathGainsAreRayleighWithTheKindsDopplerSpread) {
    // A Gaussian Doppler spectrum of standard deviation s = spread / 2 correlates over a lag t as
    // exp(-2 (pi s t)^2): at half a second 0.99 for good, 0.73 for moderate and 0.29 for poor.
    const struct {
        int kind;
        double seconds;
    } cases[] = {{AIR_HUB_FADING_GOOD, 1200}, {AIR_HUB_FADING_MODERATE, 600}, {AIR_HUB_FADING_POOR, 600}};
    for (const auto &c : cases) {
        const air_hub_fading_profile *p = air_hub_fading_profile_of(c.kind);
        ASSERT_NE(p, nullptr);
        std::vector<cd> g1, g2;
        gains_over(c.kind, 5, c.seconds, &g1, &g2);
        for (const std::vector<cd> *g : {&g1, &g2}) {
            double power = 0.0;
            size_t deep = 0;
            for (const cd &v : *g) {
                power += std::norm(v);
                deep += std::norm(v) < 0.1;
            }
            power /= double(g->size());
            EXPECT_NEAR(power, 1.0, c.kind == AIR_HUB_FADING_GOOD ? 0.3 : 0.2) << p->name;
            // A Rayleigh amplitude lies 10 dB under its mean power 1 - exp(-0.1) = 9.5 % of the time.
            if (c.kind != AIR_HUB_FADING_GOOD) {
                EXPECT_NEAR(double(deep) / double(g->size()), 0.095, 0.04) << p->name;
            }
            const double s = p->spread_hz / 2.0;
            const double want = std::exp(-2.0 * std::pow(M_PI * s * 0.5, 2.0));
            EXPECT_NEAR(correlation(*g, 50), want, 0.1) << p->name;
        }
        // The two paths fade apart.
        cd cross = 0.0;
        for (size_t i = 0; i < g1.size(); i++) cross += g1[i] * std::conj(g2[i]);
        EXPECT_LT(std::abs(cross) / double(g1.size()), 0.3) << p->name;
    }
}

TEST(AirHubFading, SameSeedSameGainsAndNoneIsAPlainPath) {
    std::vector<cd> a1, a2, b1, b2, c1, c2;
    gains_over(AIR_HUB_FADING_MODERATE, 3, 20, &a1, &a2);
    gains_over(AIR_HUB_FADING_MODERATE, 3, 20, &b1, &b2);
    gains_over(AIR_HUB_FADING_MODERATE, 4, 20, &c1, &c2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_NE(a1, c1);
    // Without fading the signal passes at its gain, unchanged.
    air_hub_fader f;
    air_hub_fader_init(&f, AIR_HUB_FADING_NONE, 3);
    const std::vector<float> in = {0.5f, -0.25f, 1.0f}, quad = {0.1f, 0.2f, 0.3f};
    std::vector<float> out(3, 0.0f);
    air_hub_fader_mix(&f, in.data(), quad.data(), in.size(), 2.0f, out.data());
    EXPECT_EQ(out, (std::vector<float>{1.0f, -0.5f, 2.0f}));
}

// What node 2 heard, block by block, while node 1 sent a steady 1500 Hz tone of amplitude 0.5 in
// its first tone_blocks blocks (all when negative), then silence.
std::vector<float> faded_tone(int kind, uint32_t seed, int blocks, int tone_blocks = -1, FILE *timeline = nullptr) {
    air_hub_config config;
    config.nodes = {1, 2};
    config.free_pacing = true;
    config.fading = kind;
    config.fading_seed = seed;
    config.timeline = timeline;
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
    std::vector<float> tone(LB_MAX_BLOCK), silence(LB_MAX_BLOCK, 0.0f), heard;
    for (size_t i = 0; i < tone.size(); i++) tone[i] = 0.5f * std::sin(float(2.0 * M_PI * 1500.0 / 12000.0) * float(i % 8));
    for (int tick = 0; tick < blocks; tick++) {
        for (uint32_t n = 0; n < 2; n++) {
            const std::vector<uint8_t> dg = nodes[n].receive_type(LB_AIR_AUDIO, 5000);
            EXPECT_EQ(dg.size(), LB_AUDIO_RX_BYTES) << "tick " << tick;
            if (dg.size() != LB_AUDIO_RX_BYTES) break;
            if (n == 1) {
                const size_t at = heard.size();
                heard.resize(at + LB_MAX_BLOCK);
                lb_get_f32s(heard.data() + at, dg.data() + LB_HEAD_BYTES, LB_MAX_BLOCK);
            }
            const std::vector<float> &send = n == 0 && (tone_blocks < 0 || tick < tone_blocks) ? tone : silence;
            std::vector<uint8_t> out(LB_HEAD_BYTES + 4 * LB_MAX_BLOCK);
            lb_put_head(out.data(), LB_TX_AUDIO, n + 1, uint32_t(tick + 1), LB_MAX_BLOCK);
            lb_put_f32s(out.data() + LB_HEAD_BYTES, send.data(), LB_MAX_BLOCK);
            nodes[n].send(out);
        }
    }
    stop.store(true);
    runner.join();
    air_hub_destroy(hub);
    return heard;
}

TEST(AirHubFading, AToneFadesOnTheHubAtItsMeanLevel) {
    constexpr int kBlocks = 2400;  // 102 s of air
    const std::vector<float> a = faded_tone(AIR_HUB_FADING_POOR, 9, kBlocks);
    ASSERT_EQ(a.size(), size_t(kBlocks) * LB_MAX_BLOCK);
    // Power per block, after the first blocks (the tone arrives a tick and the filter's lag later).
    std::vector<double> power;
    double mean = 0.0;
    for (size_t b = 2; b < size_t(kBlocks); b++) {
        double sum = 0.0;
        for (size_t i = 0; i < LB_MAX_BLOCK; i++) sum += double(a[b * LB_MAX_BLOCK + i]) * a[b * LB_MAX_BLOCK + i];
        power.push_back(sum / LB_MAX_BLOCK);
        mean += power.back();
    }
    mean /= double(power.size());
    EXPECT_NEAR(10.0 * std::log10(mean / 0.125), 0.0, 1.5);  // the tone's power, 0.125, on average
    std::sort(power.begin(), power.end());
    // Deep fades and peaks: the weakest tenth of the blocks lies 5 dB or more under the strongest tenth.
    EXPECT_GT(10.0 * std::log10(power[power.size() * 9 / 10] / power[power.size() / 10]), 5.0);
    // The same seed fades the same way; another seed another way.
    EXPECT_EQ(faded_tone(AIR_HUB_FADING_POOR, 9, 200), std::vector<float>(a.begin(), a.begin() + 200 * LB_MAX_BLOCK));
    EXPECT_NE(faded_tone(AIR_HUB_FADING_POOR, 10, 200), std::vector<float>(a.begin(), a.begin() + 200 * LB_MAX_BLOCK));
}

// The end of a transmission on the timeline carries its mean power under a full-scale sine, as sent
// (faded or not): the tone of amplitude 0.5 lies 6.02 dB under full scale.
TEST(AirHubFading, TransmissionEndGivesItsLevelUnderFullScale) {
    for (int kind : {AIR_HUB_FADING_NONE, AIR_HUB_FADING_POOR}) {
        FILE *timeline = std::tmpfile();
        ASSERT_NE(timeline, nullptr);
        faded_tone(kind, 1, 40, 20, timeline);
        std::rewind(timeline);
        char line[512];
        int ends = 0;
        while (std::fgets(line, sizeof line, timeline)) {
            const char *at = std::strstr(line, "\"power_db\":");
            if (!std::strstr(line, "\"air_audio_off\"") || !at) continue;
            ends++;
            EXPECT_NEAR(std::strtod(at + 11, nullptr), 10.0 * std::log10(0.125 / 0.5), 0.01) << line;
        }
        EXPECT_EQ(ends, 1) << kind;
        std::fclose(timeline);
    }
}

}  // namespace

}  // namespace air_fading_test
