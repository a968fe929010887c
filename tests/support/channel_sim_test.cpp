/*
 * Sends synthetic sine bursts through the channel simulator and measures delay, noise level,
 * repeatability, tone frequency, fading power and the refusal of bad parameters. Each test starts
 * from a default chansim_params and changes a few fields; most then go through run, which sizes
 * the buffer with chansim_output_len before calling chansim_apply. The tests share no state. Seeds
 * are fixed, so the statistical checks give the same result on each run.
 */
#include "tests/support/channel_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The silence around the tone lets the default burst search find its ends. A sine of amplitude amp
// has mean power amp * amp / 2, so 1.0 gives 0.5.
std::vector<float> tone_burst(size_t lead, size_t len, size_t tail, double hz, double amp) {
    std::vector<float> x(lead + len + tail, 0.0f);
    for (size_t i = 0; i < len; i++)
        x[lead + i] = (float)(amp * std::sin(2 * M_PI * hz * (double)i / 12000.0));
    return x;
}

std::vector<float> run(const chansim_params &p, const std::vector<float> &x) {
    // Unusable parameters give length 0, so the caller gets an empty vector back.
    std::vector<float> out(chansim_output_len(&p, x.size()));
    size_t m = chansim_apply(&p, x.data(), x.size(), out.data(), out.size());
    out.resize(m);
    return out;
}

// Frequency of the strongest tone by phase progression of its analytic form over a span.
double tone_hz(const std::vector<float> &y, size_t from, size_t to, double guess) {
    double best = 0, best_f = guess;
    // Correlates the span with a complex tone at each candidate within 30 Hz of guess and keeps
    // the strongest. Summing the squares of re and im makes the result independent of the tone's
    // phase. A silent span never exceeds 0 and returns guess.
    for (double f = guess - 30; f <= guess + 30; f += 0.05) {
        double re = 0, im = 0;
        for (size_t i = from; i < to; i++) {
            double a = -2 * M_PI * f * (double)i / 12000.0;
            re += y[i] * std::cos(a);
            im += y[i] * std::sin(a);
        }
        double m = re * re + im * im;
        if (m > best) best = m, best_f = f;
    }
    return best_f;
}

TEST(ChannelSim, CleanChannelDelaysOnly) {
    auto x = tone_burst(100, 2000, 100, 1000.0, 0.5);
    chansim_params p;
    p.noise = false;
    p.delay_samples = 37;
    auto y = run(p, x);
    ASSERT_EQ(y.size(), x.size() + 37 + p.tail_samples);
    for (size_t i = 0; i < 37; i++) ASSERT_NEAR(y[i], 0.0f, 1e-4);
    // The tone fills samples 100 to 2099 of x; comparing 300 to 1899 stays 200 samples clear of
    // its edges.
    for (size_t i = 300; i < 1900; i++) ASSERT_NEAR(y[i + 37], x[i], 2e-3) << i;
    // Ten samples are fewer than the 2477 needed (2200 + 37 + 240), so the call must return 0.
    std::vector<float> small(10);
    EXPECT_EQ(chansim_apply(&p, x.data(), x.size(), small.data(), small.size()), 0u);
    p.delay_samples = -1;
    EXPECT_EQ(run(p, x).size(), 0u);
}

TEST(ChannelSim, NoisePowerFollowsSnrInReferenceBandwidth) {
    auto x = tone_burst(0, 24000, 0, 1000.0, 1.0);  // power 0.5 over the burst
    for (double snr : {0.0, -10.0}) {
        chansim_params p;
        p.seed = 5;
        p.snr_db = snr;
        auto clean = x;
        auto y = run(p, x);
        double nv = 0;
        // With no delay, offset or fading the output is input plus noise, so the difference is the
        // noise. Its variance should be 0.5 * 6000 / 2500 = 1.2 at 0 dB and 12 at -10 dB.
        for (size_t i = 0; i < x.size(); i++) nv += (double)(y[i] - x[i]) * (y[i] - x[i]);
        nv /= (double)x.size();
        // Noise in 2500 Hz = variance * 2500 / 6000.
        double measured = 10 * std::log10(0.5 / (nv * 2500.0 / 6000.0));
        EXPECT_NEAR(measured, snr, 0.1);
    }
    // Silent input with the signal power given: noise alone at the level the tone would have had.
    std::vector<float> silence(24000, 0.0f);
    chansim_params p;
    p.seed = 6;
    p.snr_db = -10.0;
    EXPECT_EQ(run(p, silence)[100], 0.0f);  // no signal power to set a level from
    p.signal_power = 0.5;
    auto y = run(p, silence);
    ASSERT_EQ(y.size(), silence.size() + p.tail_samples);
    double nv = 0;
    // The tail carries noise too, so the whole output goes into the mean.
    for (float v : y) nv += (double)v * v;
    nv /= (double)y.size();
    EXPECT_NEAR(10 * std::log10(0.5 / (nv * 2500.0 / 6000.0)), -10.0, 0.1);
}

TEST(ChannelSim, SeededAndRepeatable) {
    auto x = tone_burst(50, 3000, 50, 800.0, 0.3);
    chansim_params p;
    p.seed = 42;
    p.snr_db = 3;
    p.fading = CHANSIM_POOR;
    p.freq_offset_hz = 7;
    p.delay_samples = 12.5;
    p.clock_ppm = 50;
    auto a = run(p, x), b = run(p, x);
    ASSERT_EQ(a, b);
    // Only the seed changes, so a difference must come from the random parts.
    p.seed = 43;
    auto c = run(p, x);
    EXPECT_NE(a, c);
}

TEST(ChannelSim, CarrierOffsetAndClockError) {
    auto x = tone_burst(0, 12000, 0, 1000.0, 0.5);
    chansim_params p;
    p.noise = false;
    p.freq_offset_hz = 17.5;
    auto y = run(p, x);
    // 1017.5 lies on the search grid, and the tolerance is two of its 0.05 Hz steps.
    EXPECT_NEAR(tone_hz(y, 1000, 11000, 1017), 1017.5, 0.1);
    // The offset is cleared so that the clock error alone moves the tone: 2000 ppm of 1000 Hz is 2
    // Hz.
    p.freq_offset_hz = 0;
    p.clock_ppm = 2000;  // receiver clock fast: the tone reads 0.2% high
    y = run(p, x);
    EXPECT_NEAR(tone_hz(y, 1000, 11000, 1002), 1002.0, 0.1);
}

TEST(ChannelSim, FadingProfilesAndMeanPower) {
    double d, s;
    ASSERT_TRUE(chansim_fading_profile(CHANSIM_GOOD, &d, &s));
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(s, 0.1);
    ASSERT_TRUE(chansim_fading_profile(CHANSIM_MODERATE, &d, &s));
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(s, 0.5);
    ASSERT_TRUE(chansim_fading_profile(CHANSIM_POOR, &d, &s));
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(s, 1.0);
    EXPECT_FALSE(chansim_fading_profile(CHANSIM_FLAT, &d, &s));
    // Averaged over many seeds the fading keeps the mean power; single runs vary widely.
    auto x = tone_burst(0, 6000, 0, 1000.0, 1.0);
    double sum = 0, lo = 1e9, hi = 0;
    const int runs = 60;
    for (int r = 0; r < runs; r++) {
        chansim_params p;
        p.noise = false;
        p.seed = 100 + r;
        p.fading = CHANSIM_MODERATE;
        auto y = run(p, x);
        double pw = 0;
        // Skips 100 samples at each end, well over the 12 samples (1 ms) by which the second path
        // lags.
        for (size_t i = 100; i < 5900; i++) pw += (double)y[i] * y[i];
        pw /= 5800.0;
        sum += pw, lo = std::min(lo, pw), hi = std::max(hi, pw);
    }
    EXPECT_NEAR(sum / runs, 0.5, 0.12);
    // A channel that did not fade would give 0.5 in each run and pass the mean check, so the
    // extremes must spread as well.
    EXPECT_LT(lo, 0.2);
    EXPECT_GT(hi, 0.8);
}

}  // namespace

// Parameters that would give an absurd or undefined output length are refused, not obeyed.
TEST(ChannelSim, UnusableParametersAreRefused) {
    // 4000 samples exceed the 1240 that default parameters need, so a refusal below is not caused
    // by capacity.
    std::vector<float> x(1000, 0.5f), y(4000);
    struct Case {
        const char *what;
        void (*set)(chansim_params &);
    };
    const Case cases[] = {
        {"negative delay", [](chansim_params &p) { p.delay_samples = -1; }},
        {"NaN delay", [](chansim_params &p) { p.delay_samples = NAN; }},
        {"infinite delay", [](chansim_params &p) { p.delay_samples = INFINITY; }},
        {"huge delay", [](chansim_params &p) { p.delay_samples = 1e30; }},
        {"huge clock error", [](chansim_params &p) { p.clock_ppm = 1e30; }},
        {"NaN clock error", [](chansim_params &p) { p.clock_ppm = NAN; }},
        {"huge tail", [](chansim_params &p) { p.tail_samples = SIZE_MAX; }},
        {"zero sample rate", [](chansim_params &p) { p.sample_rate = 0; }},
        {"infinite sample rate", [](chansim_params &p) { p.sample_rate = INFINITY; }},
        {"huge custom path delay",
         [](chansim_params &p) { p.fading = CHANSIM_CUSTOM, p.path_delay_ms = 1e30; }},
        {"NaN custom spread",
         [](chansim_params &p) { p.fading = CHANSIM_CUSTOM, p.doppler_spread_hz = NAN; }},
        {"negative signal power", [](chansim_params &p) { p.signal_power = -1; }},
        {"NaN signal power", [](chansim_params &p) { p.signal_power = NAN; }},
        {"infinite signal power", [](chansim_params &p) { p.signal_power = INFINITY; }},
    };
    for (const Case &c : cases) {
        chansim_params p;
        // The signal power cases must be refused even though no noise level is needed here.
        p.noise = false;
        c.set(p);
        EXPECT_EQ(chansim_apply(&p, x.data(), x.size(), y.data(), y.size()), 0u) << c.what;
    }
    chansim_params p;
    p.delay_samples = 1e30;
    EXPECT_EQ(chansim_output_len(&p, x.size()), 0u);
    p.delay_samples = 2.5;
    // The fractional delay of 2.5 counts as 3 whole samples.
    EXPECT_EQ(chansim_output_len(&p, x.size()), 1000u + 3 + 240);
}
