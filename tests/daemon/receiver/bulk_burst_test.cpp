// Bulk bursts of mixed code rates, rendered by the transmitter exactly as a station keys them
// (identity, opener, lead, frames at 1/2, 3/4, 5/6), in white noise 6 dB below the frames, fed to a
// real zevrad's receiver over a hand-driven simulated air: the opener arms the bulk lane as the
// station does, every frame of every burst decodes at its own rate and every message is delivered.
// And bursts under poor two-path fading (2 ms, 1 Hz) at +20 dB mean SNR over a fixed floor: after
// each decoded opener the bulk lane finds the burst's frames, and the announce detector in the middle
// of the bulk band does not take the OFDM frames for announce frames (no "wide offset" announce
// decodes, no saturated lane, no off-frequency notice).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/audio/null_audio.h"
#include "daemon/frames/callsign.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_render.h"
#include "tests/support/air_peer.h"
#include "tests/support/channel_sim.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

constexpr size_t kGap = 36000;  // 3 s of noise between bursts: the opener of the next is heard afresh

// Lines of the daemon's output holding every one of the parts.
size_t lines_with(const std::string &out, const std::vector<std::string> &parts) {
    size_t n = 0;
    for (size_t at = 0; at < out.size();) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        bool all = true;
        for (const std::string &p : parts) all = all && line.find(p) != std::string::npos;
        n += all ? 1 : 0;
        at = end + 1;
    }
    return n;
}

// One message from N0AAA to N0BBB as the begin step builds it (the CRC over the text) and as the
// transmitter renders it on ANNOUNCE_0; its frame count and the mean power of its bulk frames.
struct rendered {
    std::vector<float> samples;
    uint32_t frames = 0;
    double bulk_power = 0.0;
};

rendered render_message(const std::string &text) {
    rendered r;
    uint8_t *env = nullptr;
    size_t env_len = 0;
    EXPECT_EQ(ota_envelope_wrap_for_tx(PAYLOAD_KIND_TEXT, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                       nullptr, &env, &env_len),
              0);
    uint8_t from[6], to[6];
    callsign_compress("N0AAA", from);
    callsign_compress("N0BBB", to);
    const uint16_t crc = msg_integrity_crc(from, msg_integrity_addressee(false, to),
                                           reinterpret_cast<const uint8_t *>(text.data()), text.size());
    const tx_sender me{.callsign = "N0AAA", .token = "FN31", .operator_present = 1};
    tx_transmission tx{};
    EXPECT_EQ(tx_transmission_build_bulk(&tx, &me, "N0BBB", env, uint32_t(env_len), BULK_TOP_RUNG, &crc, nullptr), 0);
    std::free(env);
    arena *a = arena_create(size_t(16) << 20);
    float *out = nullptr;
    size_t count = 0;
    EXPECT_EQ(tx_render_transmission(&tx, RX_LANE_ANNOUNCE_0, a, &out, &count), 0);
    r.frames = tx.plan.frame_count;
    r.samples.assign(out, out + count);
    const size_t bulk_start = TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES + TX_ANN_FRAME_SAMPLES + TX_BULK_LEAD_SAMPLES;
    for (size_t i = bulk_start; i < count; i++) r.bulk_power += double(out[i]) * out[i];
    r.bulk_power /= double(count > bulk_start ? count - bulk_start : 1);
    std::free(out);
    arena_destroy(a);
    tx_transmission_free(&tx);
    return r;
}

// Text of letters and digits from a seed, which the envelope cannot shrink to one frame.
std::string letters(size_t n, uint32_t seed) {
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 rng(seed);
    std::string s(n, 'a');
    for (char &c : s) c = k_chars[rng() % (sizeof k_chars - 1)];
    return s;
}

// Twenty bursts of each length, ten to a test so the halves run side by side.
struct BurstCase {
    const char *name;
    size_t chars;     // text length: its envelope sets the frames and their rates
    uint32_t frames;  // frames the transmitter makes of it
    int first;        // the first of this test's ten bursts (0 or 10 of the twenty)
};

class BulkBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BulkBurst, EveryFrameOfTenMixedRateBurstsDecodesAtPlus6Db) {
    const BurstCase &c = GetParam();
    constexpr int kBursts = 10;
    channel_plan_select(0);

    // The air: silence to start, then each burst and a gap, all in noise 6 dB below the frames.
    std::vector<float> clean(24000, 0.0f);
    double power = 0.0;
    for (int k = 0; k < kBursts; k++) {
        const rendered r = render_message(letters(c.chars, 100 + uint32_t(c.first + k)));
        ASSERT_EQ(r.frames, c.frames);
        clean.insert(clean.end(), r.samples.begin(), r.samples.end());
        clean.insert(clean.end(), kGap, 0.0f);
        power += r.bulk_power / kBursts;
    }
    chansim_params p;
    p.seed = 41 + uint32_t(c.first);
    p.snr_db = 6.0;
    p.signal_power = power;
    p.tail_samples = 0;
    std::vector<float> air(chansim_output_len(&p, clean.size()));
    ASSERT_EQ(chansim_apply(&p, clean.data(), clean.size(), air.data(), air.size()), air.size());

    // B: a real zevrad on a hand-driven air, listening only (it keys no beacon or reply meanwhile).
    TestTempDir tmp{"zevra-bulk-burst"};
    AirPeer hub;
    ZevradChild b;
    TestChildOptions opt;
    opt.env = {"MULTI_LOOPBACK_AIR=audio", "ZEVRA_SAMPLE_CLOCK=1"};
    const std::string zevrad = ZEVRA_BIN_DIR "/zevrad";
    ASSERT_TRUE(b.start_with(zevrad, tmp.path + "/data",
                             {"--ws", "0", "--local-only", "--no-log-file", "--port", std::to_string(test_free_udp_port()),
                              "--callsign", "N0BBB", "--grid", "FN31", "--audio", "null", "--loopback", hub.address(),
                              "--node", "2"},
                             opt));
    ASSERT_FALSE(hub.receive_type(LB_HELLO, 30000).empty()) << b.output();
    // One air block at a time, each after B has taken the one before (it answers with its own block).
    uint32_t seq = 1;
    for (size_t at = 0; at < air.size(); at += LB_MAX_BLOCK) {
        const size_t n = std::min<size_t>(LB_MAX_BLOCK, air.size() - at);
        hub.send(AirPeer::air_audio(seq++, LB_MAX_BLOCK,
                                    std::vector<float>(air.begin() + std::ptrdiff_t(at),
                                                       air.begin() + std::ptrdiff_t(at + n))));
        ASSERT_FALSE(hub.receive_type(LB_TX_AUDIO, 30000).empty()) << "B stopped taking the air at " << at;
    }
    // Quiet air until the last lane has ended (at most a minute of it).
    for (int i = 0; i < 1400 && lines_with(b.output(), {"rx_message_delivered"}) < size_t(kBursts); i++) {
        hub.send(AirPeer::air_audio(seq++, LB_MAX_BLOCK));
        hub.receive_type(LB_TX_AUDIO, 30000);
    }
    EXPECT_EQ(b.stop(), 0);
    const std::string out = b.output();
    // Counted outcomes: every opener, every frame at its rate, every message once.
    const std::string frames = "frames=" + std::to_string(c.frames);
    EXPECT_EQ(lines_with(out, {"rx_opener from=N0AAA to=N0BBB", frames, "cap=2"}), size_t(kBursts))
        << out;
    EXPECT_EQ(lines_with(out, {"rx_frame_decoded", " ch=BULK len="}), size_t(kBursts) * c.frames) << out;
    EXPECT_EQ(lines_with(out, {"rx_message_delivered", "from=N0AAA"}), size_t(kBursts)) << out;
}

INSTANTIATE_TEST_SUITE_P(Rates, BulkBurst,
                         ::testing::Values(BurstCase{"half_then_three_quarters", 1200, 2, 0},
                                           BurstCase{"half_then_three_quarters_more", 1200, 2, 10},
                                           BurstCase{"half_three_quarters_five_sixths", 2400, 3, 0},
                                           BurstCase{"half_three_quarters_five_sixths_more", 2400, 3, 10}),
                         [](const ::testing::TestParamInfo<BurstCase> &p) { return p.param.name; });

struct FadingCase {
    const char *name;
    uint64_t seed;
};

class BulkFading : public ::testing::TestWithParam<FadingCase> {};

TEST_P(BulkFading, FramesAfterEachOpenerAreFoundAndNotTakenForAnnounces) {
    const FadingCase &c = GetParam();
    constexpr int kBursts = 6;
    constexpr uint32_t kFrames = 2;
    channel_plan_select(0);

    std::vector<float> clean(24000, 0.0f);
    double power = 0.0;
    for (int k = 0; k < kBursts; k++) {
        const rendered r = render_message(letters(1200, 300 + uint32_t(k)));
        ASSERT_EQ(r.frames, kFrames);
        clean.insert(clean.end(), r.samples.begin(), r.samples.end());
        clean.insert(clean.end(), kGap, 0.0f);
        power += r.bulk_power / kBursts;
    }
    chansim_params p;
    p.seed = c.seed;
    p.snr_db = 20.0;
    p.signal_power = power;  // the floor stays put while the fading swings the signal
    p.fading = CHANSIM_POOR;
    p.tail_samples = 0;
    std::vector<float> air(chansim_output_len(&p, clean.size()));
    ASSERT_EQ(chansim_apply(&p, clean.data(), clean.size(), air.data(), air.size()), air.size());

    TestTempDir tmp{"zevra-bulk-fading"};
    AirPeer hub;
    ZevradChild b;
    TestChildOptions opt;
    opt.env = {"MULTI_LOOPBACK_AIR=audio", "ZEVRA_SAMPLE_CLOCK=1"};
    const std::string zevrad = ZEVRA_BIN_DIR "/zevrad";
    ASSERT_TRUE(b.start_with(zevrad, tmp.path + "/data",
                             {"--ws", "0", "--local-only", "--no-log-file", "--port", std::to_string(test_free_udp_port()),
                              "--callsign", "N0BBB", "--grid", "FN31", "--audio", "null", "--loopback", hub.address(),
                              "--node", "2"},
                             opt));
    ASSERT_FALSE(hub.receive_type(LB_HELLO, 30000).empty()) << b.output();
    uint32_t seq = 1;
    for (size_t at = 0; at < air.size(); at += LB_MAX_BLOCK) {
        const size_t n = std::min<size_t>(LB_MAX_BLOCK, air.size() - at);
        hub.send(AirPeer::air_audio(seq++, LB_MAX_BLOCK,
                                    std::vector<float>(air.begin() + std::ptrdiff_t(at),
                                                       air.begin() + std::ptrdiff_t(at + n))));
        ASSERT_FALSE(hub.receive_type(LB_TX_AUDIO, 30000).empty()) << "B stopped taking the air at " << at;
    }
    const size_t openers_heard = lines_with(b.output(), {"rx_opener from=N0AAA to=N0BBB"});
    for (int i = 0; i < 1400 && lines_with(b.output(), {"rx_frame_decoded", " ch=BULK len="}) < openers_heard * kFrames;
         i++) {
        hub.send(AirPeer::air_audio(seq++, LB_MAX_BLOCK));
        hub.receive_type(LB_TX_AUDIO, 30000);
    }
    EXPECT_EQ(b.stop(), 0);
    const std::string out = b.output();
    const size_t openers = lines_with(out, {"rx_opener from=N0AAA to=N0BBB"});
    const size_t frames = lines_with(out, {"rx_frame_decoded", " ch=BULK len="});
    std::printf("%zu openers of %d, %zu bulk frames of %zu\n", openers, kBursts, frames, openers * kFrames);
    ASSERT_GE(openers, size_t(kBursts - 2)) << out;
    // Every burst whose opener was heard has its frames found and decoded, bar one deep fade.
    EXPECT_GE(frames + 1, openers * kFrames) << out;
    EXPECT_EQ(lines_with(out, {"rx_announce_wide_offset"}), 0u) << out;
    EXPECT_EQ(lines_with(out, {"rx_lane_saturated"}), 0u) << out;
    EXPECT_EQ(lines_with(out, {"frames_off_frequency"}), 0u) << out;
}

INSTANTIATE_TEST_SUITE_P(Poor, BulkFading,
                         ::testing::Values(FadingCase{"seed_a", 5}, FadingCase{"seed_b", 6}, FadingCase{"seed_c", 7}),
                         [](const ::testing::TestParamInfo<FadingCase> &p) { return p.param.name; });

}  // namespace
