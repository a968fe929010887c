/*
 * Checks the announcement burst and the sync word in front of it, from symbol layout up to
 * detection in noisy audio. The layout tests pin which stream positions carry sync, data or
 * midamble symbols; the frame test then feeds that same layout to the plain demodulator and
 * expects every data bit back. The sync tests build one template per carrier and use it both as
 * the transmitted signal and as the reference to correlate against. Random inputs have fixed
 * seeds, so each run sees the same bits and noise.
 */
#include "daemon/modem/psk_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "daemon/modem/psk.h"

namespace {

// Wraps atan2's range to 0..360, so a point at -45 degrees compares as 315.
double deg_of(cf32 v) {
    double d = std::atan2(v.im, v.re) * 180.0 / M_PI;
    return d < 0 ? d + 360.0 : d;
}

TEST(AnnStream, KindsAndIndices) {
    struct Row {
        int pos, kind, idx;
    };
    // Kind 0 is sync, 1 data, 2 midamble. Midamble indices continue after the 20 sync symbols, so
    // position 43 gives 20; data indices run on across each midamble, so 42 gives 22 and 47 gives
    // 23. Positions outside 0..123 read as data index 0.
    const Row rows[] = {{0, 0, 0},    {19, 0, 19},  {20, 1, 0},  {42, 1, 22}, {43, 2, 20}, {46, 2, 23},
                        {47, 1, 23},  {69, 1, 45},  {70, 2, 24}, {74, 1, 46}, {97, 2, 28}, {100, 2, 31},
                        {101, 1, 69}, {123, 1, 91}, {124, 1, 0}, {-1, 1, 0}};
    for (const Row &r : rows) {
        // A value no row expects, so an index left unwritten fails the test.
        int32_t idx = -7;
        EXPECT_EQ(ann_stream_kind(r.pos, &idx), r.kind) << r.pos;
        EXPECT_EQ(idx, r.idx) << r.pos;
    }
    EXPECT_EQ(ann_stream_kind(5, nullptr), 0);
}

TEST(AnnStream, KnownSymbolsFollowTheSyncAndMidambleWords) {
    const double sync_deg[20] = {135, 225, 315, 45,  45,  45,  315, 45,  315, 135,
                                 45,  45,  315, 225, 135, 225, 315, 135, 225, 135};
    const double mid_deg[12] = {225, 225, 315, 315, 225, 225, 135, 225, 315, 135, 45, 225};
    for (int n = 0; n < 20; n++) EXPECT_NEAR(deg_of(ann_known_symbol(n)), sync_deg[n], 1e-3) << n;
    for (int n = 0; n < 12; n++) EXPECT_NEAR(deg_of(ann_known_symbol(20 + n)), mid_deg[n], 1e-3) << n;
    // Outside the 32 known symbols the answer is a plain 1, not an out-of-range read.
    for (int n : {32, 100, -1, -1000}) {
        cf32 v = ann_known_symbol(n);
        EXPECT_EQ(v.re, 1.0f);
        EXPECT_EQ(v.im, 0.0f);
    }
    uint8_t flags[ANN_HUNT_SYMBOLS];
    cf32 sym[ANN_HUNT_SYMBOLS];
    ann_known_layout(flags, sym);
    int count = 0;
    for (int k = 0; k < ANN_HUNT_SYMBOLS; k++) count += flags[k];
    EXPECT_EQ(count, 12);
    // The hunt layout starts after the 20 sync symbols: stream positions 43..46 become 23..26.
    for (int k : {23, 26, 50, 53, 77, 80}) EXPECT_EQ(flags[k], 1) << k;
    for (int k : {22, 27, 49, 54, 76, 81}) EXPECT_EQ(flags[k], 0) << k;
    EXPECT_NEAR(deg_of(sym[23]), 225, 1e-3);
    EXPECT_NEAR(deg_of(sym[79]), 45, 1e-3);
}

TEST(AnnFrame, GeneratorLengthsAndLevel) {
    std::vector<uint8_t> bits(184);
    std::mt19937 rng(4);
    for (auto &b : bits) b = rng() & 1;
    // Room for all 124 symbols is required, 124 * 60 + 962 = 8402 samples, although the burst
    // returned is only 7920 long.
    std::vector<cf32> out(8402);
    EXPECT_EQ(ann_frame_generate(bits.data(), 900.0f, out.data(), 8401), 0u);
    EXPECT_EQ(ann_frame_generate(nullptr, 900.0f, out.data(), 8402), 0u);
    ASSERT_EQ(ann_frame_generate(bits.data(), 900.0f, out.data(), 8402), 7920u);
    double ms = 0;
    for (int i = 0; i < 7920; i++) ms += (double)out[i].re * out[i].re;
    EXPECT_NEAR(ms / 7920.0, 0.5692528735632184, 1e-6);
    // Each data bit shows on its symbol: demodulate plainly at the symbol instants.
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
    p.carrier_hz = 900.0f;
    p.skip_samples = ANN_SYNC_SKIP_SAMPLES;
    uint8_t flags[ANN_HUNT_SYMBOLS];
    ann_known_layout(flags, nullptr);
    p.known_flags = flags;
    p.known_count = ANN_HUNT_SYMBOLS;
    std::vector<float> soft(400);
    size_t n = 0;
    psk_demodulate(out.data(), 7920, soft.data(), soft.size(), &n, &p);
    // Known symbols give no soft values: 92 data symbols of two bits leave 184.
    ASSERT_EQ(n, 184u);
    for (int i = 0; i < 184; i++) ASSERT_EQ(soft[i] < 0, bits[i] == 1) << i;
    // A longer input yields more soft values (the tail beyond the burst).
    psk_demodulate(out.data(), 8402, soft.data(), soft.size(), &n, &p);
    EXPECT_GT(n, 184u);
}

TEST(PskSync, TemplateAndSplit) {
    std::vector<cf32> t(1680);
    EXPECT_EQ(psk_sync_generate(550.0f, t.data(), 1679), 0u);
    EXPECT_EQ(psk_sync_generate(550.0f, nullptr, 1680), 0u);
    ASSERT_EQ(psk_sync_generate(550.0f, t.data(), 1680), 1680u);
    // The template is the start of the modulated sync word.
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
    p.carrier_hz = 550.0f;
    std::vector<cf32> full(2162);
    ASSERT_EQ(psk_modulate(PSK_SYNC_BITS, 40, full.data(), full.size(), &p), 2162u);
    for (int i = 0; i < 1680; i++) ASSERT_EQ(t[i].re, full[i].re);
    // The split falls near the middle, 840; without any energy it is half the count, 9 / 2 = 4.
    size_t s = psk_sync_split(t.data(), t.size());
    EXPECT_GT(s, 700u);
    EXPECT_LT(s, 920u);
    std::vector<cf32> zero(9, cf32{0, 0});
    EXPECT_EQ(psk_sync_split(zero.data(), 9), 4u);
    EXPECT_EQ(psk_sync_split(zero.data(), 0), 0u);
}

TEST(PskSync, CorrelationFindsFrequencyOffset) {
    std::vector<cf32> t(1680);
    ASSERT_EQ(psk_sync_generate(900.0f, t.data(), t.size()), 1680u);
    double energy = 0;
    for (auto v : t) energy += cf32_norm(v);
    float f = 99.0f;
    // Three samples are too few: the result is zero and the stale 99 is overwritten.
    cf32 c = psk_sync_correlate(t.data(), t.data(), 3, 12000.0f, &f);
    EXPECT_EQ(c.re, 0.0f);
    EXPECT_EQ(c.im, 0.0f);
    EXPECT_EQ(f, 0.0f);
    for (double off : {10.0, -17.3, 0.0, 25.0}) {
        std::vector<cf32> rx(t.size());
        for (size_t m = 0; m < t.size(); m++) {
            // The constant 0.4 rad must disturb neither the frequency estimate nor the magnitude.
            double a = 2 * M_PI * off * (double)m / 12000.0 + 0.4;
            rx[m] = cf32_mul(t[m], cf32{(float)std::cos(a), (float)std::sin(a)});
        }
        c = psk_sync_correlate(rx.data(), t.data(), t.size(), 12000.0f, &f);
        EXPECT_NEAR(f, off, 0.3) << off;
        // Near-full energy shows the offset is removed before summing: 25 Hz turns 3.5 times over
        // the 0.14 s template and would otherwise nearly cancel.
        EXPECT_NEAR(std::hypot(c.re, c.im), energy, 0.02 * energy) << off;
    }
}

TEST(PskSync, DetectionInRealAudio) {
    std::vector<cf32> t(1680);
    ASSERT_EQ(psk_sync_generate(1250.0f, t.data(), t.size()), 1680u);
    std::vector<float> audio(12000, 0.0f);
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 0.05f);
    for (auto &v : audio) v = g(rng);
    for (int i = 0; i < 1680; i++) audio[3000 + i] += t[i].re;
    float ms = -1, ph = -1;
    ASSERT_EQ(
        psk_sync_detect(audio.data(), audio.size(), 1250.0f, 12000.0f, t.data(), 1680, 0.3f, 1.0f, &ms, &ph),
        1);
    // Sample 3000 at 12 samples per millisecond; the tolerance is about an eighth of a sample.
    EXPECT_NEAR(ms, 250.0f, 0.01f);
    EXPECT_NEAR(ph, 0.0f, 1e-6);
    EXPECT_EQ(
        psk_sync_detect(audio.data(), audio.size(), 1250.0f, 12000.0f, t.data(), 1680, 30.0f, 1.0f, &ms, &ph),
        0);
    // 1000 samples cannot hold the 1680-sample template.
    EXPECT_EQ(
        psk_sync_detect(audio.data(), 1000, 1250.0f, 12000.0f, t.data(), 1680, 0.3f, 1.0f, nullptr, nullptr),
        0);
}

}  // namespace
