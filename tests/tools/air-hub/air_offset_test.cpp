// A radio off frequency on the hub's audio air, driven by two hand-made nodes over UDP: node 1
// sends a steady tone, and the pitch node 2 hears moves up by node 1's offset and down by its own;
// the level stays, an offset switched while the hub runs holds from then on, and the option's text
// is checked.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/audio/null_audio.h"
#include "tests/support/air_peer.h"
#include "tools/air-hub/air_hub.h"
#include "tools/air-hub/air_hub_shift.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace air_offset_test {

namespace {

constexpr int kBlocks = 30;
constexpr double kToneHz = 1500.0;
constexpr float kAmplitude = 0.5f;
constexpr double kRate = 12000.0;

std::vector<uint8_t> tx_audio(uint32_t node, uint32_t seq, const std::vector<float> &samples) {
    std::vector<uint8_t> dg(LB_HEAD_BYTES + 4 * samples.size());
    lb_put_head(dg.data(), LB_TX_AUDIO, node, seq, uint32_t(samples.size()));
    lb_put_f32s(dg.data() + LB_HEAD_BYTES, samples.data(), samples.size());
    return dg;
}

// What node 2 heard while node 1 sent the tone; at switch_tick the offset command is sent.
std::vector<float> heard_by_node2(const std::vector<air_hub_offset> &offsets, int switch_tick = -1,
                                  const air_hub_offset &switched = {}) {
    air_hub_config config;
    config.nodes = {1, 2};
    config.free_pacing = true;
    config.offsets = offsets;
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
    AirPeer control;  // sends the switch from a port of its own, as a test or an operator would
    control.node = nodes[0].node;
    control.node_known = true;
    std::vector<float> heard;
    const std::vector<float> silence(LB_MAX_BLOCK, 0.0f);
    std::vector<float> block(LB_MAX_BLOCK);
    size_t sent = 0;
    for (int tick = 0; tick < kBlocks; tick++) {
        if (tick == switch_tick) {
            const std::string text =
                "offset " + std::to_string(switched.node) + ":" + std::to_string(switched.hz);
            std::vector<uint8_t> dg(text.begin(), text.end());
            control.send(dg);
            const std::vector<uint8_t> answer = control.receive(5000);
            EXPECT_EQ(std::string(answer.begin(), answer.end()), "offset ok");
        }
        for (uint32_t n = 0; n < 2; n++) {
            const std::vector<uint8_t> dg = nodes[n].receive_type(LB_AIR_AUDIO, 5000);
            EXPECT_EQ(dg.size(), LB_AUDIO_RX_BYTES) << "tick " << tick;
            if (dg.size() != LB_AUDIO_RX_BYTES) break;
            if (n == 1) {
                const size_t at = heard.size();
                heard.resize(at + LB_MAX_BLOCK);
                lb_get_f32s(heard.data() + at, dg.data() + LB_HEAD_BYTES, LB_MAX_BLOCK);
            }
            if (n == 0)
                for (float &v : block)
                    v = kAmplitude * float(std::sin(2.0 * M_PI * kToneHz * double(sent++) / kRate));
            nodes[n].send(tx_audio(n + 1, uint32_t(tick + 1), n == 0 ? block : silence));
        }
    }
    stop.store(true);
    runner.join();
    air_hub_destroy(hub);
    return heard;
}

// The pitch of x[from, to) near the tone, from the phase turned between 128-sample pieces.
double pitch_hz(const std::vector<float> &x, size_t from, size_t to) {
    constexpr size_t kPiece = 128;
    std::complex<double> prev{}, turn{};
    for (size_t at = from; at + kPiece <= to; at += kPiece) {
        std::complex<double> z{};
        for (size_t i = at; i < at + kPiece; i++)
            z += double(x[i]) * std::polar(1.0, -2.0 * M_PI * kToneHz * double(i) / kRate);
        if (at > from) turn += z * std::conj(prev);
        prev = z;
    }
    return kToneHz + std::arg(turn) / (2.0 * M_PI * double(kPiece) / kRate);
}

double power(const std::vector<float> &x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; i++) sum += double(x[i]) * x[i];
    return sum / double(to - from);
}

}  // namespace

TEST(AirHubOffset, Parse) {
    const struct {
        const char *text;
        bool ok;
        uint32_t node;
        float hz;
    } rows[] = {
        {"1:6", true, 1, 6.0f},     {"3:-6.5", true, 3, -6.5f}, {"2:0", true, 2, 0.0f},
        {"2:500", true, 2, 500.0f}, {"2:500.5", false, 0, 0},   {"0:6", false, 0, 0},
        {"-1:6", false, 0, 0},      {"1:", false, 0, 0},        {"1:6x", false, 0, 0},
        {"1", false, 0, 0},         {":6", false, 0, 0},        {"1:nan", false, 0, 0},
        {"1:inf", false, 0, 0},     {"", false, 0, 0},
    };
    for (const auto &r : rows) {
        air_hub_offset o{};
        EXPECT_EQ(air_hub_parse_offset(r.text, &o), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(o.node, r.node) << r.text;
        EXPECT_FLOAT_EQ(o.hz, r.hz) << r.text;
    }
    EXPECT_FALSE(air_hub_parse_offset(nullptr, nullptr));
}

// The heard pitch moves by the sender's offset up and the hearer's down; the level stays.
TEST(AirHubOffset, HeardPitchFollowsBothRadios) {
    const struct {
        const char *name;
        std::vector<air_hub_offset> offsets;
        double heard_hz;
    } rows[] = {
        {"on frequency", {}, kToneHz},
        {"the sender's radio 6 Hz high", {{1, 6.0f}}, kToneHz + 6.0},
        {"the hearer's radio 6 Hz high", {{2, 6.0f}}, kToneHz - 6.0},
        {"both 6 Hz high", {{1, 6.0f}, {2, 6.0f}}, kToneHz},
        {"the sender 15 Hz low, the hearer 2.5 Hz high", {{1, -15.0f}, {2, 2.5f}}, kToneHz - 17.5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<float> h = heard_by_node2(r.offsets);
        ASSERT_EQ(h.size(), size_t(kBlocks) * LB_MAX_BLOCK);
        // From the third block on the tone (a block late, and the shifters' delay) fills every sample.
        const size_t from = 3 * LB_MAX_BLOCK;
        EXPECT_NEAR(pitch_hz(h, from, h.size()), r.heard_hz, 0.05);
        EXPECT_NEAR(power(h, from, h.size()), kAmplitude * kAmplitude / 2.0, 0.01);
    }
}

// An offset switched while the hub runs moves the pitch from the next block on; 0 puts it back.
TEST(AirHubOffset, SwitchedWhileTheHubRuns) {
    const std::vector<float> on = heard_by_node2({}, 12, {1, 6.0f});
    ASSERT_EQ(on.size(), size_t(kBlocks) * LB_MAX_BLOCK);
    EXPECT_NEAR(pitch_hz(on, 3 * LB_MAX_BLOCK, 11 * LB_MAX_BLOCK), kToneHz, 0.05);
    EXPECT_NEAR(pitch_hz(on, 16 * LB_MAX_BLOCK, on.size()), kToneHz + 6.0, 0.05);
    const std::vector<float> off = heard_by_node2({{1, 6.0f}}, 12, {1, 0.0f});
    ASSERT_EQ(off.size(), size_t(kBlocks) * LB_MAX_BLOCK);
    EXPECT_NEAR(pitch_hz(off, 3 * LB_MAX_BLOCK, 11 * LB_MAX_BLOCK), kToneHz + 6.0, 0.05);
    EXPECT_NEAR(pitch_hz(off, 16 * LB_MAX_BLOCK, off.size()), kToneHz, 0.05);
}

// The shifter alone: a tone across the band comes out moved by the shift at its own level, the
// stream kept whole from block to block.
TEST(AirHubOffset, ShifterKeepsLevelAcrossTheBand) {
    for (double hz : {300.0, 1000.0, 2900.0}) {
        SCOPED_TRACE(hz);
        air_hub_shifter s;
        air_hub_shift_init(&s, 10.0);
        std::vector<float> x(24 * 512);
        for (size_t i = 0; i < x.size(); i++) x[i] = float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
        for (size_t at = 0; at < x.size(); at += 512) air_hub_shift_block(&s, x.data() + at, 512);
        const size_t from = 2 * 512;
        EXPECT_NEAR(power(x, from, x.size()), 0.5, 0.02);
        // The pitch near the shifted tone, by the same phase turn as above.
        std::complex<double> prev{}, turn{};
        for (size_t at = from; at + 128 <= x.size(); at += 128) {
            std::complex<double> z{};
            for (size_t i = at; i < at + 128; i++)
                z += double(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * double(i) / kRate);
            if (at > from) turn += z * std::conj(prev);
            prev = z;
        }
        EXPECT_NEAR(std::arg(turn) / (2.0 * M_PI * 128.0 / kRate), 10.0, 0.05);
    }
}

}  // namespace air_offset_test
