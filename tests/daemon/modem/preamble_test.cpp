// Preambles: the emergency chirp and its search, the slot preambles, the tone preamble with its
// detector and frequency correction; and an emergency frame behind the chirp through the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/ofdm.h"
#include "daemon/modem/preamble.h"
#include "daemon/modem/psk_sync.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace preamble_test {

namespace {

constexpr size_t kSync = EMERGENCY_SYNC_SAMPLES;

std::vector<float> sync_template(float shift = 0.0f) {
    std::vector<float> t(kSync);
    EXPECT_EQ(emergency_sync_generate_shifted(t.data(), t.size(), 12000.0f, shift), kSync);
    return t;
}

// Fraction of the template's energy inside [lo, hi] Hz.
double band_fraction(const std::vector<float> &x, double lo, double hi) {
    double in = 0.0, all = 0.0;
    for (int f = 200; f <= 460; f++) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < x.size(); i++) {
            double ph = 2.0 * M_PI * f * (double)i / 12000.0;
            re += x[i] * std::cos(ph), im += x[i] * std::sin(ph);
        }
        double e = re * re + im * im;
        all += e;
        if (f >= lo && f <= hi) in += e;
    }
    return in / all;
}

TEST(EmergencySync, LengthCapacityAndEnds) {
    std::vector<float> t(kSync);
    EXPECT_EQ(emergency_sync_generate(t.data(), kSync - 1, 12000.0f), 0u);
    EXPECT_EQ(emergency_sync_generate(nullptr, kSync, 12000.0f), 0u);
    ASSERT_EQ(emergency_sync_generate(t.data(), kSync, 12000.0f), kSync);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[kSync - 1], 0.0f);
    double energy = 0.0;
    for (float v : t) energy += v * v;
    EXPECT_GT(energy / kSync, 0.3);  // a near-unit sine between the ramps
}

TEST(EmergencySync, ShiftMovesTheSweepAndTheBand) {
    struct Case {
        float shift;
        double lo, hi;
    } cases[] = {{0.0f, 298, 352}, {12.0f, 310, 364}, {-24.0f, 274, 328}};
    for (const auto &c : cases) {
        auto t = sync_template(c.shift);
        EXPECT_GT(band_fraction(t, c.lo, c.hi), 0.95) << c.shift;
        // The first second half sits low, the second half high: an up-chirp.
        std::vector<float> first(t.begin(), t.begin() + kSync / 2), second(t.begin() + kSync / 2, t.end());
        EXPECT_GT(band_fraction(first, c.lo, c.lo + 27), 0.8) << c.shift;
        EXPECT_GT(band_fraction(second, c.hi - 27, c.hi), 0.8) << c.shift;
    }
}

TEST(EmergencySync, SearchFindsTheChirpAndRejectsBadArguments) {
    auto t = sync_template();
    std::vector<float> x(30000, 0.0f);
    for (size_t i = 0; i < kSync; i++) x[4000 + i] = 0.5f * t[i];
    // A chirp of amplitude a correlates to a * norm^2: the bar threshold * scale * norm sits just
    // under it with threshold 0.9 and scale a * norm, just over with 1.1.
    double e = 0.0;
    for (float v : t) e += (double)v * v;
    float scale = 0.5f * (float)std::sqrt(e);
    float ms = -1.0f;
    ASSERT_EQ(emergency_sync_detect(x.data(), x.size(), 12000.0f, t.data(), kSync, 0.9f, scale, 4, &ms), 1);
    EXPECT_NEAR(ms, 4000.0f / 12.0f, 0.01f);
    EXPECT_EQ(emergency_sync_detect(x.data(), x.size(), 12000.0f, t.data(), kSync, 1.1f, scale, 4, &ms), 0);
    struct Case {
        const char *name;
        const float *samples;
        size_t count;
        const float *tmpl;
        size_t len;
        float threshold;
        size_t step;
    } bad[] = {{"step 0", x.data(), x.size(), t.data(), kSync, 0.3f, 0},
               {"no samples", nullptr, x.size(), t.data(), kSync, 0.3f, 1},
               {"no template", x.data(), x.size(), nullptr, kSync, 0.3f, 1},
               {"template longer", x.data(), kSync - 1, t.data(), kSync, 0.3f, 1},
               {"threshold 0", x.data(), x.size(), t.data(), kSync, 0.0f, 1}};
    for (const auto &c : bad)
        EXPECT_EQ(emergency_sync_detect(c.samples, c.count, 12000.0f, c.tmpl, c.len, c.threshold, 0.5f,
                                        c.step, &ms),
                  0)
            << c.name;
    std::vector<float> flat(kSync, 0.0f);
    EXPECT_EQ(emergency_sync_detect(x.data(), x.size(), 12000.0f, flat.data(), kSync, 0.3f, 0.5f, 4, &ms), 0);
}

TEST(EmergencySync, HostileAudioIsNotASync) {
    auto t = sync_template();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float v : {nan, inf, -inf, 0.0f}) {
        std::vector<float> x(20000, v);
        float ms = -1.0f;
        EXPECT_EQ(emergency_sync_detect(x.data(), x.size(), 12000.0f, t.data(), kSync, 0.3f, 0.5f, 16, &ms),
                  0)
            << v;
    }
}

// Slot 4 is the bulk OFDM preamble: the same samples as the bulk record's own, and the sync finds it.
TEST(SlotPreamble, BulkSlotIsTheOfdmPreamble) {
    arena *a = arena_create(0);
    ofdm_params p = ofdm_params_init(12000.0f, 50.0f, 28, a);
    std::vector<cf32> ref(352), out(2000, cf32{7.0f, 7.0f});
    ASSERT_EQ(ofdm_preamble_generate(&p, ref.data(), ref.size()), 352u);
    ASSERT_EQ(preamble_generate_complete(4, out.data(), out.size()), 352u);
    EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), ref.size() * sizeof(cf32)));
    EXPECT_EQ(out[352].re, 7.0f);  // nothing written past the preamble
    EXPECT_EQ(preamble_generate_complete(4, out.data(), 351), 0u);
    // Placed 700 samples into a longer signal, the OFDM sync reports the data right behind it (never
    // late, at most a few samples into the preamble's prefix).
    std::vector<cf32> x(3000, cf32{0.0f, 0.0f});
    std::copy(ref.begin(), ref.end(), x.begin() + 700);
    ofdm_sync_result r{};
    ofdm_sync_detect(&r, x.data(), x.size(), &p);
    ASSERT_EQ(r.found, 1);
    EXPECT_LE(r.data_start, 700u + 352u);
    EXPECT_GE(r.data_start + 16, 700u + 352u);
    arena_destroy(a);
}

TEST(SlotPreamble, EverySlot) {
    std::vector<cf32> out(20000);
    ASSERT_EQ(preamble_generate_complete(0, out.data(), out.size()), kSync);
    auto t = sync_template();
    for (size_t i = 0; i < kSync; i++) {
        ASSERT_EQ(out[i].re, t[i]) << i;
        ASSERT_EQ(out[i].im, 0.0f) << i;
    }
    EXPECT_EQ(preamble_generate_complete(0, out.data(), kSync - 1), 0u);
    std::vector<cf32> ref(PSK_SYNC_TEMPLATE_SAMPLES);
    for (uint32_t slot : {1u, 2u, 3u, 5u}) {
        ASSERT_EQ(preamble_generate_complete(slot, out.data(), out.size()), (size_t)PSK_SYNC_TEMPLATE_SAMPLES)
            << slot;
        ASSERT_EQ(psk_sync_generate(channel_plan_center_hz((int32_t)slot), ref.data(), ref.size()),
                  (size_t)PSK_SYNC_TEMPLATE_SAMPLES);
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), ref.size() * sizeof(cf32))) << slot;
    }
    EXPECT_EQ(preamble_generate_complete(1, out.data(), PSK_SYNC_TEMPLATE_SAMPLES - 1), 0u);
    EXPECT_EQ(preamble_generate_complete(6, out.data(), out.size()), 0u);
    EXPECT_EQ(preamble_generate_complete(0, nullptr, out.size()), 0u);
}

class TonePreamble : public ::testing::Test {
protected:
    void SetUp() override {
        a = arena_create(0);
        preamble_create(&pre, 100, 1500.0f, a);
    }
    void TearDown() override { arena_destroy(a); }
    // A longer signal with the preamble at offset, received offset_hz high, in weak noise.
    std::vector<cf32> embed(size_t offset, float offset_hz) {
        std::vector<cf32> x(offset + pre.length + 700);
        std::mt19937 rng(7);
        std::normal_distribution<float> n(0.0f, 0.01f);
        for (auto &v : x) v = {n(rng), n(rng)};
        for (size_t j = 0; j < pre.length; j++) x[offset + j] = cf32_add(x[offset + j], pre.samples[j]);
        float w = 2.0f * (float)M_PI * offset_hz / 12000.0f;
        for (size_t i = 0; i < x.size(); i++) x[i] = cf32_mul(x[i], {std::cos(w * i), std::sin(w * i)});
        return x;
    }
    arena *a = nullptr;
    preamble pre{};
};

TEST_F(TonePreamble, LengthAndArenaFailure) {
    EXPECT_EQ(pre.length, 1200u);
    EXPECT_NEAR(pre.samples[100].re, std::cos(2.0 * M_PI * 1500.0 * 100 / 12000.0), 1e-3);
    preamble none;
    preamble_create(&none, 100, 1500.0f, nullptr);
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.samples, nullptr);
    auto x = embed(500, 0.0f);
    preamble_detection r;
    detect_preamble(&r, x.data(), x.size(), &none);
    EXPECT_EQ(r.found, 0);
}

TEST_F(TonePreamble, FoundAtItsOffsetAndOffsetCorrected) {
    auto x = embed(500, 0.0f);
    preamble_detection r;
    detect_preamble(&r, x.data(), x.size(), &pre);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.position, 500.0f);
    EXPECT_NEAR(r.peak, 1.0f, 0.01f);
    EXPECT_NEAR(r.freq_offset_hz, 0.0f, 0.1f);

    auto y = embed(500, 2.0f);
    detect_preamble(&r, y.data(), y.size(), &pre);
    ASSERT_EQ(r.found, 1);
    EXPECT_NEAR(r.freq_offset_hz, 2.0f, 0.1f);
    correct_frequency_offset(y.data(), y.size(), r.freq_offset_hz);
    detect_preamble(&r, y.data(), y.size(), &pre);
    ASSERT_EQ(r.found, 1);
    EXPECT_NEAR(r.freq_offset_hz, 0.0f, 0.1f);
    EXPECT_NEAR(r.position, 500.0f, 1.0f);
}

TEST_F(TonePreamble, ShortSignalsNoiseAndHostileAudioAreNotFound) {
    preamble_detection r;
    std::vector<cf32> same(pre.samples, pre.samples + pre.length);
    detect_preamble(&r, same.data(), same.size(), &pre);
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.peak, 0.0f);
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<cf32> noise(6000);
    for (auto &v : noise) v = {n(rng), n(rng)};
    detect_preamble(&r, noise.data(), noise.size(), &pre);
    EXPECT_EQ(r.found, 0);
    EXPECT_LT(r.peak, 0.2f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (cf32 v : {cf32{nan, nan}, cf32{inf, -inf}, cf32{0.0f, 0.0f}}) {
        std::vector<cf32> x(4000, v);
        detect_preamble(&r, x.data(), x.size(), &pre);
        EXPECT_EQ(r.found, 0);
        EXPECT_TRUE(std::isfinite(r.peak));
    }
}

// Huge but finite samples (a broken capture) after the preamble: still found where it is, and
// every figure reported stays finite.
TEST_F(TonePreamble, HugeSamplesElsewhereLeaveTheFiguresFinite) {
    for (float big : {1e19f, 1e30f, std::numeric_limits<float>::max()}) {
        auto x = embed(500, 0.0f);
        x[x.size() - 3] = {big, -big};
        x[x.size() - 2] = {big, big};
        preamble_detection r;
        detect_preamble(&r, x.data(), x.size(), &pre);
        ASSERT_EQ(r.found, 1) << big;
        EXPECT_EQ(r.position, 500.0f) << big;
        EXPECT_NEAR(r.freq_offset_hz, 0.0f, 0.1f) << big;
        EXPECT_TRUE(std::isfinite(r.snr_db)) << big;
        EXPECT_TRUE(std::isfinite(r.peak)) << big;
    }
}

// A random distress frame (into frame[11]) rendered behind the chirp and passed through the channel.
std::vector<float> emergency_audio(std::mt19937 &rng, uint8_t *frame, const chansim_params &cp) {
    for (int i = 0; i < 11; i++) frame[i] = (uint8_t)rng();
    std::vector<float> burst(EMERG_RX_BURST_SAMPLES);
    EXPECT_EQ(emerg_rx_render(frame, burst.data(), burst.size()), burst.size());
    std::vector<float> audio(chansim_output_len(&cp, burst.size()));
    EXPECT_EQ(chansim_apply(&cp, burst.data(), burst.size(), audio.data(), audio.size()), audio.size());
    return audio;
}

TEST(EmergencyFrame, ThroughTheChannelAtMinusFifteenDecibels) {
    std::mt19937 rng(26);
    int found = 0, decoded = 0;
    const int frames = 4;
    for (int i = 0; i < frames; i++) {
        chansim_params cp;
        cp.seed = 100 + (uint64_t)i;
        cp.snr_db = -15.0;
        cp.delay_samples = 3000.0 + 997.0 * i;  // leading noise
        cp.freq_offset_hz = 0.3;
        cp.clock_ppm = 20.0;
        uint8_t frame[11];
        std::vector<float> audio = emergency_audio(rng, frame, cp);
        emerg_rx_result r;
        emerg_rx_receive(audio.data(), audio.size(), 18000, EMERG_RX_DEFAULT_BAR, &r);
        if (!r.synced) continue;
        found++;
        EXPECT_NEAR(r.sync_ms * 12.0f, cp.delay_samples, 200.0) << i;
        if (r.decoded && std::memcmp(r.frame, frame, 11) == 0) decoded++;
    }
    EXPECT_EQ(found, frames);
    EXPECT_EQ(decoded, frames);
}

// Near the code's threshold the decoder must read the tones coherently (the phase advances half a turn
// a symbol whatever the data): at -20.5 dB the magnitudes alone lose most frames. Timing is given, with
// the skew a carrier offset puts on the chirp's peak.
TEST(EmergencyFrame, CoherentReadingHoldsNearTheThreshold) {
    std::mt19937 rng(44);
    const int frames = 12;
    int coherent = 0, magnitudes = 0;
    for (int i = 0; i < frames; i++) {
        chansim_params cp;
        cp.seed = 700 + (uint64_t)i;
        cp.snr_db = -20.5;
        cp.delay_samples = 3000.0;
        cp.freq_offset_hz = i % 2 ? 0.4 : -0.4;
        cp.phase_rad = 0.7 * i;
        cp.clock_ppm = 20.0;
        uint8_t frame[11];
        std::vector<float> audio = emergency_audio(rng, frame, cp);
        const size_t start = 3000 + EMERGENCY_SYNC_SAMPLES + (i % 3 == 0 ? 90 : 0);  // some late by 90
        uint8_t out[11];
        coherent += emerg_rx_decode_at(audio.data(), audio.size(), start, out, EMERG_RX_SOFT_COHERENT) &&
                    std::memcmp(out, frame, 11) == 0;
        magnitudes += emerg_rx_decode_at(audio.data(), audio.size(), start, out, EMERG_RX_SOFT_BITS) &&
                      std::memcmp(out, frame, 11) == 0;
    }
    EXPECT_GE(coherent, frames - 2);
    EXPECT_LT(magnitudes, coherent);
    // Hostile audio reads as no frame.
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f}) {
        std::vector<float> x(EMERG_RX_FRAME_SAMPLES + 100, v);
        uint8_t out[11];
        EXPECT_FALSE(emerg_rx_decode_at(x.data(), x.size(), 0, out, EMERG_RX_SOFT_COHERENT)) << v;
    }
}

TEST(EmergencyFrame, NoiseAloneIsNeitherSyncNorFrame) {
    std::vector<float> silence(EMERG_RX_BURST_SAMPLES + 3000, 0.0f);
    int synced = 0;
    for (uint64_t seed = 1; seed <= 4; seed++) {
        chansim_params cp;
        cp.seed = seed;
        cp.snr_db = -15.0;
        cp.signal_power = 0.5;  // the level of a unit-amplitude sine
        std::vector<float> audio(chansim_output_len(&cp, silence.size()));
        ASSERT_GT(chansim_apply(&cp, silence.data(), silence.size(), audio.data(), audio.size()), 0u);
        emerg_rx_result r;
        emerg_rx_receive(audio.data(), audio.size(), 18000, EMERG_RX_DEFAULT_BAR, &r);
        synced += r.synced;
        EXPECT_FALSE(r.decoded);
    }
    EXPECT_EQ(synced, 0);
}

}  // namespace

}  // namespace preamble_test
