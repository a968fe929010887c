// Narrowband excision: regions around carriers, merging, line-restricted triggering, mirror bins,
// line search and excision in real audio.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "daemon/dsp/nb_excise.h"

namespace {

// A flat spectrum (every bin power 1, random phase) with carriers of the given powers.
std::vector<cf32> flat_spectrum(size_t n, std::vector<std::pair<size_t, float>> carriers, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    std::vector<cf32> s(n);
    for (auto &b : s) {
        float p = phase(rng);
        b = {std::cos(p), std::sin(p)};
    }
    for (auto [bin, power] : carriers) s[bin] = {std::sqrt(power), 0.0f};
    return s;
}

bool zero(cf32 b) { return b.re == 0.0f && b.im == 0.0f; }

TEST(NbExcise, StrongCarrierIsCutWithItsMirrorBins) {
    const size_t fft = 4096, first = 200, last = 1199, c = 700;
    std::vector<cf32> s = flat_spectrum(fft, {{c, 1e4f}});
    std::vector<float> work(2 * (last - first + 1));
    const float bin_hz = 1.0f;  // smoothing half-width w = 1 bin
    float cut = nb_excise(s.data(), first, last, bin_hz, work.data(), fft, nullptr, 0);
    // Bins c-1 .. c+1 trigger; the region is widened by w on each side.
    EXPECT_FLOAT_EQ(cut, 5.0f);
    for (size_t b = first; b <= last; ++b) {
        bool inside = b >= c - 2 && b <= c + 2;
        ASSERT_EQ(zero(s[b]), inside) << b;
        ASSERT_EQ(zero(s[fft - b]), inside) << "mirror of " << b;
    }
    // Half-hertz bins: w = 3, bins c-3 .. c+3 trigger, 13 bins go. Without an FFT size no mirror
    // bin is touched.
    std::vector<cf32> t = flat_spectrum(fft, {{c, 1e4f}});
    EXPECT_FLOAT_EQ(nb_excise(t.data(), first, last, 0.5f, work.data(), 0, nullptr, 0), 6.5f);
    for (size_t b = fft - last; b <= fft - first; ++b) ASSERT_FALSE(zero(t[b])) << b;
}

TEST(NbExcise, TouchingRegionsMergeAndSeparateOnesDoNot) {
    const size_t n = 1000;
    std::vector<float> power(n, 1.0f), smoothed(n);
    nb_region regions[NB_MAX_REGIONS];
    power[500] = power[505] = 1e4f;  // regions 498..502 and 503..507 touch
    ASSERT_EQ(
        find_regions(power.data(), n, 1.0f, smoothed.data(), nullptr, 0, false, regions, NB_MAX_REGIONS), 1u);
    EXPECT_EQ(regions[0].first, 498u);
    EXPECT_EQ(regions[0].last, 507u);
    power[505] = 1.0f;
    power[506] = 1e4f;  // 504..508 leaves bin 503 between them
    ASSERT_EQ(
        find_regions(power.data(), n, 1.0f, smoothed.data(), nullptr, 0, false, regions, NB_MAX_REGIONS), 2u);
    EXPECT_EQ(regions[1].first, 504u);
    // Capacity and the edges of the range.
    power[2] = 1e4f;
    power[998] = 1e4f;
    ASSERT_EQ(find_regions(power.data(), n, 1.0f, smoothed.data(), nullptr, 0, false, regions, 1), 1u);
    EXPECT_EQ(regions[0].first, 0u);
    ASSERT_EQ(
        find_regions(power.data(), n, 1.0f, smoothed.data(), nullptr, 0, false, regions, NB_MAX_REGIONS), 4u);
    EXPECT_EQ(regions[3].last, n - 1);
}

TEST(NbExcise, WeakToneIsCutOnlyInsideAGivenLine) {
    const size_t fft = 4096, first = 200, last = 1199, c = 700;
    std::vector<float> work(2 * (last - first + 1));
    // Smoothed over three bins the tone stands 5 dB over the floor: above 3 dB, below 10 dB.
    const float p = 3.0f * std::pow(10.0f, 0.5f) - 2.0f;
    std::vector<cf32> s = flat_spectrum(fft, {{c, p}});
    EXPECT_EQ(nb_excise(s.data(), first, last, 1.0f, work.data(), fft, nullptr, 0), 0.0f);
    const nb_line elsewhere{.low_hz = 300.0f, .high_hz = 320.0f};
    EXPECT_EQ(nb_excise(s.data(), first, last, 1.0f, work.data(), fft, &elsewhere, 1), 0.0f);
    const nb_line outside{.low_hz = 1500.0f, .high_hz = 1600.0f};
    EXPECT_EQ(nb_excise(s.data(), first, last, 1.0f, work.data(), fft, &outside, 1), 0.0f);
    const nb_line around[2] = {outside, {.low_hz = 695.0f, .high_hz = 705.0f}};
    EXPECT_FLOAT_EQ(nb_excise(s.data(), first, last, 1.0f, work.data(), fft, around, 2), 5.0f);
    EXPECT_TRUE(zero(s[c]));
}

TEST(NbExcise, UnusableArgumentsDoNothing) {
    std::vector<cf32> s = flat_spectrum(4096, {{700, 1e4f}});
    std::vector<float> work(8192);
    const nb_line line{.low_hz = 690, .high_hz = 710};
    const struct {
        const char *name;
        cf32 *spectrum;
        float *work;
        uint64_t first, last;
        float bin_hz;
        const nb_line *lines;
        size_t count;
    } rows[] = {
        {"no spectrum", nullptr, work.data(), 200, 1199, 1.0f, nullptr, 0},
        {"no work", s.data(), nullptr, 200, 1199, 1.0f, nullptr, 0},
        {"range of 8 bins", s.data(), work.data(), 696, 704, 1.0f, nullptr, 0},
        {"zero bin width", s.data(), work.data(), 200, 1199, 0.0f, nullptr, 0},
        {"NaN bin width", s.data(), work.data(), 200, 1199, NAN, nullptr, 0},
        {"lines without count", s.data(), work.data(), 200, 1199, 1.0f, &line, 0},
        {"bins of 26 Hz", s.data(), work.data(), 20, 100, 26.0f, nullptr, 0},
        {"more than 64 segments", s.data(), work.data(), 0, 4000, 1.6f, nullptr, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(nb_excise(r.spectrum, r.first, r.last, r.bin_hz, r.work, 4096, r.lines, r.count), 0.0f)
            << r.name;
    }
    EXPECT_FALSE(zero(s[700]));
    // 8 Hz bins: w 1, segments of 12 bins, a 100-bin range in 9 segments still finds the carrier.
    EXPECT_GT(nb_excise(s.data(), 650, 749, 8.0f, work.data(), 4096, nullptr, 0), 0.0f);
}

TEST(NbExcise, LineSearchReportsOnlyNarrowLines) {
    const size_t n = 2000;
    std::vector<float> power(n, 1.0f), smoothed(n);
    power[400] = 1e4f;                                     // narrow
    for (size_t b = 1000; b < 1100; ++b) power[b] = 1e3f;  // 100 Hz wide: not a line
    power[1500] = 1e4f;
    nb_line lines[8];
    size_t count = nb_find_lines(power.data(), 100, 1899, 1.0f, smoothed.data(), lines, 8);
    ASSERT_EQ(count, 2u);
    EXPECT_FLOAT_EQ(lines[0].low_hz, 398.0f);
    EXPECT_FLOAT_EQ(lines[0].high_hz, 402.0f);
    EXPECT_FLOAT_EQ(lines[1].low_hz, 1498.0f);
    EXPECT_FLOAT_EQ(smoothed[50], 1.0f);  // relative to the range start
    EXPECT_GT(smoothed[300], 1000.0f);
    EXPECT_EQ(nb_find_lines(power.data(), 100, 1899, 1.0f, smoothed.data(), lines, 1), 1u);
    EXPECT_EQ(nb_find_lines(power.data(), 100, 108, 1.0f, smoothed.data(), lines, 8), 0u);
}

TEST(NbExcise, RealAudioLosesItsCarrierAndKeepsTheRest) {
    const size_t count = 12000;
    const float rate = 12000.0f;
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(count), noise_only(count);
    for (size_t i = 0; i < count; ++i) {
        noise_only[i] = noise(rng);
        x[i] = noise_only[i] + std::sin(2.0f * std::numbers::pi_v<float> * 1500.0f * (float)i / rate);
    }
    auto tone_power = [&](const std::vector<float> &v) {
        double re = 0, im = 0;
        for (size_t i = 0; i < count; ++i) {
            re += v[i] * std::cos(2.0 * std::numbers::pi * 1500.0 * (double)i / rate);
            im += v[i] * std::sin(2.0 * std::numbers::pi * 1500.0 * (double)i / rate);
        }
        return (re * re + im * im) / ((double)count * count);
    };
    const double before = tone_power(x);
    float cut = nb_excise_real(x.data(), count, rate, 300.0f, 3000.0f, nullptr, 0);
    EXPECT_GT(cut, 0.0f);
    EXPECT_LT(cut, 300.0f);  // the notch is rectangular: the tone's leakage goes with it
    EXPECT_LT(tone_power(x), before * 1e-3);
    // Away from the carrier the audio is the noise it was.
    double diff = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        diff += (x[i] - noise_only[i]) * (x[i] - noise_only[i]);
        energy += noise_only[i] * noise_only[i];
    }
    EXPECT_LT(diff / energy, 0.15);

    std::vector<float> short_signal(63, 0.5f), copy = short_signal;
    EXPECT_EQ(nb_excise_real(short_signal.data(), 63, rate, 300.0f, 3000.0f, nullptr, 0), 0.0f);
    EXPECT_EQ(short_signal, copy);
    EXPECT_EQ(nb_excise_real(x.data(), count, 0.0f, 300.0f, 3000.0f, nullptr, 0), 0.0f);
    EXPECT_EQ(nb_excise_real(x.data(), count, rate, 3000.0f, 300.0f, nullptr, 0), 0.0f);
    // A band far beyond any bin (a garbled setting) is refused, not cast out of range.
    EXPECT_EQ(nb_excise_real(x.data(), count, rate, 1e30f, 2e30f, nullptr, 0), 0.0f);
}

}  // namespace
