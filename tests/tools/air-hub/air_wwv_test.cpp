// The hub's WWV on the audio air, driven by a hand-made node over UDP: the node's test radio tells
// the hub its dial through mirrored log events; on a WWV dial the node hears WWV whose time and
// carrier the station's own decoder reads back (UTC of the first sample, the radio's modelled
// error), and off it the other nodes again. The option's parser and the dials it counts as WWV.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/audio/null_audio.h"
#include "daemon/calibration/wwv_carrier.h"
#include "daemon/calibration/wwv_time.h"
#include "tests/support/air_peer.h"
#include "tests/support/test_time.h"
#include "tools/air-hub/air_hub.h"

namespace {

TEST(AirHubWwv, OptionParsing) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t node;
        int64_t wall_ms, delta_ms;
        double ppm, snr;
    } cases[] = {
        {"1:1797225420000:2500:0.5", true, 1, 1797225420000, 2500, 0.5, 40.0},
        {"2:1797225420000:-700:-1.25:20", true, 2, 1797225420000, -700, -1.25, 20.0},
        {"1:1797225420000:0:0", true, 1, 1797225420000, 0, 0.0, 40.0},
        {"0:1797225420000:0:0", false, 0, 0, 0, 0, 0},
        {"-1:1797225420000:0:0", false, 0, 0, 0, 0, 0},
        {"1:0:0:0", false, 0, 0, 0, 0, 0},
        {"1:1797225420000:0", false, 0, 0, 0, 0, 0},
        {"1:1797225420000:0:0:20:1", false, 0, 0, 0, 0, 0},
        {"1:1797225420000::0", false, 0, 0, 0, 0, 0},
        {"1:1797225420000:0:x", false, 0, 0, 0, 0, 0},
        {"1:1797225420000:0:2000", false, 0, 0, 0, 0, 0},
        {"1:1797225420000:0:nan", false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        air_hub_wwv w;
        ASSERT_EQ(air_hub_parse_wwv(c.text, &w), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(w.node, c.node) << c.text;
        EXPECT_EQ(w.wall_ms, c.wall_ms) << c.text;
        EXPECT_EQ(w.delta_ms, c.delta_ms) << c.text;
        EXPECT_DOUBLE_EQ(w.radio_ppm, c.ppm) << c.text;
        EXPECT_DOUBLE_EQ(w.snr_db, c.snr) << c.text;
    }
}

TEST(AirHubWwv, WwvDials) {
    struct Case {
        uint64_t dial;
        double carrier;
    } cases[] = {
        {9999000, 10e6},  {9999005, 10e6},  {9997000, 10e6},  {9996999, 0.0}, {10000000, 0.0}, {4999000, 5e6},
        {14999000, 15e6}, {2499000, 2.5e6}, {24999000, 25e6}, {7074000, 0.0}, {0, 0.0},
    };
    for (const Case &c : cases) EXPECT_EQ(air_hub_wwv_carrier_of(c.dial), c.carrier) << c.dial;
}

// One hand-made node on a hub that plays WWV into it.
struct WwvNode {
    air_hub *hub = nullptr;
    std::atomic<bool> stop{false};
    std::thread runner;
    AirPeer node;
    uint32_t seq = 0;

    explicit WwvNode(const air_hub_config &config) {
        hub = air_hub_create(config);
        if (hub) runner = std::thread([this] { air_hub_run(hub, stop); });
    }
    ~WwvNode() {
        stop.store(true);
        if (runner.joinable()) runner.join();
        air_hub_destroy(hub);
    }
    // What the node's test radio logs when its dial is set (the first datagram also joins it).
    void dial(uint64_t hz) {
        const std::string event =
            "{\"type\":\"log\",\"event\":\"rig_dummy_set_freq\",\"hz\":" + std::to_string(hz) + "}";
        std::vector<uint8_t> dg(LB_HEAD_BYTES + event.size());
        lb_put_head(dg.data(), LB_LOG_EVENT, 1, 0, uint32_t(event.size()));
        std::copy(event.begin(), event.end(), dg.begin() + LB_HEAD_BYTES);
        node.send(dg);
    }
    // The next blocks of air, answering each with a silent transmitted block.
    bool hear(size_t blocks, std::vector<float> *into) {
        const std::vector<float> sent(LB_MAX_BLOCK, 0.0f);
        for (size_t b = 0; b < blocks; b++) {
            const std::vector<uint8_t> dg = node.receive_type(LB_AIR_AUDIO, test_wait_ms(5000));
            if (dg.size() != LB_AUDIO_RX_BYTES) return false;
            const size_t at = into->size();
            into->resize(at + LB_MAX_BLOCK);
            lb_get_f32s(into->data() + at, dg.data() + LB_HEAD_BYTES, LB_MAX_BLOCK);
            std::vector<uint8_t> tx(LB_HEAD_BYTES + 4 * LB_MAX_BLOCK);
            lb_put_head(tx.data(), LB_TX_AUDIO, 1, ++seq, LB_MAX_BLOCK);
            lb_put_f32s(tx.data() + LB_HEAD_BYTES, sent.data(), LB_MAX_BLOCK);
            node.send(tx);
        }
        return true;
    }
};

double power_of(const std::vector<float> &v, size_t from, size_t to) {
    double p = 0.0;
    for (size_t i = from; i < to; i++) p += double(v[i]) * v[i];
    return p / double(to - from);
}

TEST(AirHubWwv, ANodeOnAWwvDialHearsWwvAtItsOwnClockPlusDelta) {
    // 2026-12-14 05:16:47.250 UTC as the node's wall clock; WWV runs 2.5 s ahead of it.
    constexpr int64_t WALL_MS = 1797225407250, DELTA_MS = 2500;
    constexpr double PPM = 0.5;
    air_hub_config config;
    config.nodes = {1};
    config.free_pacing = true;
    config.wwv.push_back({1, WALL_MS, DELTA_MS, PPM, 40.0});
    WwvNode n(config);
    ASSERT_NE(n.hub, nullptr);
    n.node.node.sin_family = AF_INET;
    n.node.node.sin_port = htons(air_hub_port(n.hub));
    n.node.node.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n.node.node_known = true;
    n.dial(9999000);  // before the first tick: heard from block 0 on

    std::vector<float> audio;
    const size_t blocks = size_t(72.0 * 12000.0 / LB_MAX_BLOCK);
    ASSERT_TRUE(n.hear(blocks, &audio));
    size_t count = 0;
    std::unique_ptr<wwv_iq[]> bb(wwv_down_all(audio.data(), audio.size(), &count));
    ASSERT_NE(bb, nullptr);
    wwv_carrier_result c{};
    ASSERT_TRUE(wwv_carrier_measure(bb.get(), count, 1000.0, 40.0, 10e6, &c));
    // The dial reads 0.5 ppm high: the radio sits 5 Hz below 9,999 kHz and hears the carrier 5 Hz up.
    EXPECT_NEAR(c.err_hz, 10e6 * PPM * 1e-6, 0.02);
    wwv_time_result r{};
    ASSERT_TRUE(wwv_time_decode(bb.get(), count, c.tone_hz, 0, nullptr, &r));
    EXPECT_TRUE(r.confident) << r.margin;
    EXPECT_EQ(r.station, WWV_STATION_WWV);
    EXPECT_NEAR(r.utc_first_sample, double(WALL_MS + DELTA_MS) / 1000.0, 0.002);
    EXPECT_NEAR(r.clock_ppm, 0.0, 1.0);

    // Back on the station's frequency the node hears the others again (here: nobody).
    n.dial(7074000);
    std::vector<float> after;
    bool quiet = false;
    for (int i = 0; i < 400 && !quiet; i++) {
        after.clear();
        ASSERT_TRUE(n.hear(1, &after));
        quiet = power_of(after, 0, after.size()) == 0.0;
    }
    EXPECT_TRUE(quiet) << "still WWV after the dial moved away";
}

}  // namespace
