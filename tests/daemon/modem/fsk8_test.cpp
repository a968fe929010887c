// The 8-FSK modem: burst lengths, tone mapping, band filter and ramps, soft values and tone
// magnitudes, and hostile audio.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fsk8.h"

namespace {

// Without an arena the parameters carry no work buffers and an fft_len of 0, so the modulator has
// to manage without them.
fsk_params plain_params(float fs = 12000.0f) {
    fsk_params p;
    nb8fsk_params_init(&p, fs, nullptr, 0);
    return p;
}

std::vector<cf32> modulate(const std::vector<uint8_t> &bits, const fsk_params &p) {
    // The extra element keeps the buffer non-empty even when the bits do not fill one symbol; the
    // resize then cuts it to what was written.
    std::vector<cf32> out(fsk_modulated_len(&p, bits.size()) + 1);
    size_t n = fsk_modulate(bits.data(), bits.size(), out.data(), out.size(), &p);
    out.resize(n);
    return out;
}

// Mean instantaneous frequency over samples [a, b).
double mean_freq(const std::vector<cf32> &x, size_t a, size_t b) {
    // Multiplying a sample by the conjugate of the one before gives their phase step. The b - a -
    // 1 steps are averaged and turned into Hz at a fixed 12000 samples a second: 303.125 Hz is a
    // step of about 0.159 rad.
    double sum = 0.0;
    for (size_t i = a; i + 1 < b; i++) {
        cf32 d = cf32_mul_conj(x[i + 1], x[i]);
        sum += std::atan2(d.im, d.re);
    }
    return sum / (double)(b - a - 1) * 12000.0 / (2.0 * M_PI);
}

TEST(Fsk8, ParamsAtTwelveKilohertz) {
    fsk_params p = plain_params();
    EXPECT_EQ(p.tone_count, 8);
    EXPECT_EQ(p.samples_per_symbol, 1920u);
    EXPECT_EQ(p.fft_len, 0u);
    EXPECT_EQ(p.work_a, nullptr);
    EXPECT_EQ(fsk_bits_per_symbol(&p), 3);
    arena *a = arena_create(0);
    // 186 bits are 62 symbols or 119040 samples, 192 bits are 64 symbols or 122880; both round up
    // to the power of two 131072. A single symbol of 1920 samples needs 2048.
    for (uint64_t bits : {186u, 192u}) {
        nb8fsk_params_init(&p, 12000.0f, a, bits);
        EXPECT_EQ(p.fft_len, 131072u) << bits;
        EXPECT_NE(p.work_a, nullptr);
        EXPECT_NE(p.work_b, nullptr);
    }
    nb8fsk_params_init(&p, 12000.0f, a, 3);
    EXPECT_EQ(p.fft_len, 2048u);
    // The work buffers belong to the arena, so p must not be used for modulation after this.
    arena_destroy(a);
}

TEST(Fsk8, BurstLengths) {
    fsk_params p = plain_params();
    struct Case {
        size_t nbits, samples;
    } cases[] = {{186, 119040}, {2, 0}, {3, 1920}, {5, 1920}, {6, 3840}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bits(c.nbits, 1);
        EXPECT_EQ(fsk_modulated_len(&p, c.nbits), c.samples) << c.nbits;
        EXPECT_EQ(modulate(bits, p).size(), c.samples) << c.nbits;
    }
    // The writer refuses an output one sample short, and missing or broken arguments.
    std::vector<uint8_t> bits(6, 0);
    // Six bits need 2 x 1920 = 3840 samples.
    std::vector<cf32> out(3839);
    EXPECT_EQ(fsk_modulate(bits.data(), 6, out.data(), out.size(), &p), 0u);
    out.resize(3840);
    EXPECT_EQ(fsk_modulate(nullptr, 6, out.data(), out.size(), &p), 0u);
    EXPECT_EQ(fsk_modulate(bits.data(), 6, out.data(), out.size(), nullptr), 0u);
    fsk_params broken = p;
    broken.tone_count = 1;
    EXPECT_EQ(fsk_modulate(bits.data(), 6, out.data(), out.size(), &broken), 0u);
    broken.tone_count = 1000;
    EXPECT_EQ(fsk_modulate(bits.data(), 6, out.data(), out.size(), &broken), 0u);
}

TEST(Fsk8, FirstBitIsTheLowBitOfTheTone) {
    fsk_params p = plain_params();
    struct Case {
        std::vector<uint8_t> bits;
        double hz;
    } cases[] = {{{0, 0, 0}, 303.125}, {{1, 0, 0}, 309.375}, {{0, 0, 1}, 328.125}, {{1, 1, 1}, 346.875}};
    for (const auto &c : cases) {
        auto x = modulate(c.bits, p);
        ASSERT_EQ(x.size(), 1920u);
        // The middle of the symbol is measured, away from the ramps at its ends.
        EXPECT_NEAR(mean_freq(x, 600, 1300), c.hz, 1.0) << c.hz;  // tones lie 6.25 Hz apart
    }
}

TEST(Fsk8, PhaseIsContinuousAcrossSymbols) {
    fsk_params p = plain_params();
    // Tones 0, 7 and 5, so the first boundary is the widest step the tone set allows, from 303 to
    // 347 Hz.
    std::vector<uint8_t> bits = {0, 0, 0, 1, 1, 1, 1, 0, 1};
    auto x = modulate(bits, p);
    ASSERT_EQ(x.size(), 3u * 1920);
    // A phase jump would show as a wide spike of out-of-band energy: the step between neighbouring
    // samples stays near the tone's step everywhere away from the ends.
    for (size_t i = 300; i + 300 < x.size(); i++) {
        cf32 d = cf32_mul_conj(x[i + 1], x[i]);
        double hz = std::atan2(d.im, d.re) * 12000.0 / (2.0 * M_PI);
        ASSERT_GT(hz, 280.0) << i;
        ASSERT_LT(hz, 370.0) << i;
    }
}

TEST(Fsk8, WorkBuffersGiveTheSameBurst) {
    arena *a = arena_create(0);
    fsk_params with;
    nb8fsk_params_init(&with, 12000.0f, a, 186);
    fsk_params without = plain_params();
    std::vector<uint8_t> bits(186);
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (uint8_t)((i * 7 + i / 5) & 1);
    auto x = modulate(bits, with), y = modulate(bits, without);
    ASSERT_EQ(x.size(), 119040u);
    ASSERT_EQ(y.size(), x.size());
    for (size_t i = 0; i < x.size(); i++) {
        // Exact equality is meant: the work buffers may change where the filtering is done, but
        // not a single bit of the result.
        ASSERT_EQ(x[i].re, y[i].re) << i;
        ASSERT_EQ(x[i].im, y[i].im) << i;
    }
    arena_destroy(a);
}

TEST(Fsk8, EndsAreRampedFromFiveHundredTwelveSamples) {
    // 0.16 s symbols: 3193.75 Hz gives 511 samples a symbol, 3200 Hz gives 512.
    std::vector<uint8_t> bits = {1, 0, 1};
    fsk_params p511 = plain_params(3193.75f), p512 = plain_params(3200.0f);
    ASSERT_EQ(p511.samples_per_symbol, 511u);
    ASSERT_EQ(p512.samples_per_symbol, 512u);
    auto x = modulate(bits, p511);
    ASSERT_EQ(x.size(), 511u);
    EXPECT_GT(cf32_norm(x[0]), 0.01f);
    auto y = modulate(bits, p512);
    ASSERT_EQ(y.size(), 512u);
    // From 512 samples on, the ramp brings the first and last sample to exactly zero, while the
    // 511-sample burst above starts at a clearly non-zero level.
    EXPECT_EQ(y[0].re, 0.0f);
    EXPECT_EQ(y[0].im, 0.0f);
    EXPECT_EQ(y[511].re, 0.0f);
    EXPECT_EQ(y[511].im, 0.0f);
}

TEST(Fsk8, CleanToneGivesFullSoftValuesAndTheLargestMagnitude) {
    fsk_params p = plain_params();
    for (unsigned tone = 0; tone < 8; tone++) {
        // Three symbols of the same tone; the middle one is clear of the ramps.
        std::vector<uint8_t> bits;
        // Bit k of the tone number is sent as the k-th bit of the symbol, so tone 4 goes in as 0,
        // 0, 1.
        for (int s = 0; s < 3; s++)
            for (int k = 0; k < 3; k++) bits.push_back((uint8_t)((tone >> k) & 1));
        auto x = modulate(bits, p);
        std::vector<float> soft(9);
        size_t n = 0;
        fsk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
        ASSERT_EQ(n, 9u);
        // Indexes 3 to 5 belong to the middle symbol. A 1 bit gives the negative limit -127 and a
        // 0 bit the positive one.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(soft[3 + k], (tone >> k) & 1 ? -127.0f : 127.0f) << tone << " bit " << k;
        std::vector<float> mags(24);
        size_t nsym = 0;
        fsk_demodulate_tones(x.data(), x.size(), mags.data(), mags.size(), &nsym, &p);
        ASSERT_EQ(nsym, 3u);
        for (unsigned t = 0; t < 8; t++) {
            if (t == tone) continue;
            // Magnitudes come in rows of eight per symbol, so the middle symbol starts at index 8.
            EXPECT_GT(mags[8 + tone], 10.0f * mags[8 + t]) << tone << " vs " << t;
        }
    }
}

TEST(Fsk8, DemodulatorsRespectCountsAndCapacities) {
    fsk_params p = plain_params();
    std::vector<uint8_t> bits(9, 0);
    auto x = modulate(bits, p);
    // The 99 fill shows which elements a call wrote, and the non-zero starting counts show that a
    // refusal sets the count to 0.
    std::vector<float> out(24, 99.0f);
    size_t n = 7;
    // Shorter than one symbol, missing input, no room for one symbol: nothing.
    fsk_demodulate(x.data(), 1919, out.data(), out.size(), &n, &p);
    EXPECT_EQ(n, 0u);
    n = 7;
    fsk_demodulate(nullptr, x.size(), out.data(), out.size(), &n, &p);
    EXPECT_EQ(n, 0u);
    // One symbol yields three soft values, so room for two is room for none, and the buffer must
    // stay as it was.
    fsk_demodulate(x.data(), x.size(), out.data(), 2, &n, &p);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out[0], 99.0f);
    // Room for two symbols of three: only whole symbols are written.
    fsk_demodulate(x.data(), x.size(), out.data(), 7, &n, &p);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(out[6], 99.0f);
    size_t nsym = 9;
    // Here capacity counts magnitudes, eight a symbol, so 16 places hold two symbols.
    fsk_demodulate_tones(x.data(), x.size(), out.data(), 16, &nsym, &p);
    EXPECT_EQ(nsym, 2u);
    fsk_demodulate_tones(x.data(), 100, out.data(), out.size(), &nsym, &p);
    EXPECT_EQ(nsym, 0u);
}

TEST(Fsk8, HostileAudioGivesFiniteValues) {
    fsk_params p = plain_params();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        cf32 value;
        bool every_sample;
    } cases[] = {{"nan", {nan, nan}, true},
                 {"inf", {inf, -inf}, true},
                 {"one nan", {nan, 0.0f}, false},
                 {"huge", {3e38f, -3e38f}, true},
                 {"silence", {0.0f, 0.0f}, true}};
    for (const auto &c : cases) {
        std::vector<cf32> x(4 * 1920);
        // Where a case spoils one sample, it is number 2000, inside the second symbol (1920 to
        // 3839); the rest is a tone of 0.17 rad a sample, about 325 Hz, within the band.
        for (size_t i = 0; i < x.size(); i++)
            x[i] = c.every_sample || i == 2000 ? c.value : cf32{std::cos(0.17f * i), std::sin(0.17f * i)};
        std::vector<float> soft(12), mags(32);
        size_t n = 0, nsym = 0;
        fsk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
        fsk_demodulate_tones(x.data(), x.size(), mags.data(), mags.size(), &nsym, &p);
        // Bad samples must not shorten the output: four symbols still give 12 soft values and 4
        // rows of magnitudes.
        ASSERT_EQ(n, 12u) << c.name;
        ASSERT_EQ(nsym, 4u) << c.name;
        for (float v : soft) {
            EXPECT_TRUE(std::isfinite(v)) << c.name;
            EXPECT_LE(std::fabs(v), 127.0f) << c.name;
        }
        // The comparison with zero also rules out negative magnitudes, which isfinite alone would
        // let through.
        for (float v : mags) EXPECT_TRUE(std::isfinite(v) && v >= 0.0f) << c.name;
    }
}

}  // namespace
