// Biquads, gain control, symbol timing and the sample-rate converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "daemon/dsp/agc.h"
#include "daemon/dsp/biquad.h"
#include "daemon/dsp/resampler.h"

namespace {

constexpr float FS = 12000.0f;

// The phase starts at zero, so a buffer holding whole cycles can be fed repeatedly without a jump
// where it joins itself.
std::vector<float> tone(float hz, float rate, size_t n, float amplitude = 1.0f) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * (float)i / rate);
    return x;
}

// Peak amplitude of a filter's output on a tone, measured after the transient.
float gain_at(const biquad_coeffs &c, float hz) {
    biquad f;
    biquad_init(&f, &c);
    std::vector<float> x = tone(hz, FS, 6000), y(x.size());
    biquad_process_buffer(&f, x.data(), y.data(), x.size());
    float peak = 0.0f;
    // Half the run, 0.25 s at 12 kHz, is skipped as transient. The peak is taken over samples, not
    // the continuous wave: at 1 kHz samples lie 30 degrees apart, so a crest midway between two
    // reads cos 15 = 0.966. New rows need limits that allow for this.
    for (size_t i = 3000; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
    return peak;
}

TEST(Biquad, DesignsPassAndStopWhereTheyShould) {
    biquad_coeffs c;
    // Each row copies the designed coefficients before the next row's call overwrites c, which
    // works because braced initialisers are evaluated in order. The limits low and high are linear
    // amplitude ratios, not decibels.
    const struct {
        const char *name;
        biquad_coeffs coeffs;
        float hz, low, high;
    } rows[] = {
        {"SSB low-pass passes 1 kHz", *filter_design_ssb_lpf(&c, FS), 1000, 0.97f, 1.03f},
        {"SSB low-pass stops 5 kHz", *filter_design_ssb_lpf(&c, FS), 5000, 0.0f, 0.15f},
        {"DC blocker passes 1 kHz", *filter_design_dc_blocker(&c, FS), 1000, 0.99f, 1.01f},
        {"notch removes its frequency", *biquad_design(&c, BIQUAD_NOTCH, 1000, FS, 5), 1000, 0.0f, 0.01f},
        {"notch passes 3 kHz", *biquad_design(&c, BIQUAD_NOTCH, 1000, FS, 5), 3000, 0.95f, 1.01f},
        {"band-pass peaks at 0 dB", *biquad_design(&c, BIQUAD_BANDPASS, 1500, FS, 4), 1500, 0.99f, 1.01f},
        {"band-pass stops 300 Hz", *biquad_design(&c, BIQUAD_BANDPASS, 1500, FS, 4), 300, 0.0f, 0.1f},
        {"high-pass stops 100 Hz", *biquad_design(&c, BIQUAD_HIGHPASS, 1000, FS, 0.707f), 100, 0.0f, 0.02f},
        {"low-pass passes 100 Hz", *biquad_design(&c, BIQUAD_LOWPASS, 1000, FS, 0.707f), 100, 0.99f, 1.01f},
        {"band-pass by bandwidth", *biquad_design_bpf_bw(&c, 1500, 300, FS), 1500, 0.99f, 1.01f},
        {"isolator peaks at 0 dB", *filter_design_channel_isolator(&c, 1500, 300, FS), 1500, 0.99f, 1.01f},
    };
    for (const auto &r : rows) {
        float g = gain_at(r.coeffs, r.hz);
        EXPECT_GE(g, r.low) << r.name;
        EXPECT_LE(g, r.high) << r.name;
    }
    // The isolator is wider than the band-pass of the same bandwidth.
    biquad_coeffs narrow, wide;
    biquad_design_bpf_bw(&narrow, 1500, 300, FS);
    filter_design_channel_isolator(&wide, 1500, 300, FS);
    // Both filters have gain 1 at their centre, so the widths are compared on the skirt, 300 Hz
    // above it, where the wider one must pass at least a tenth more.
    EXPECT_GT(gain_at(wide, 1800), gain_at(narrow, 1800) * 1.1f);
}

TEST(Biquad, UnknownTypeIsSilentAndStateCanBeCleared) {
    biquad_coeffs c;
    biquad_design(&c, 7, 1000, FS, 1);
    biquad f;
    biquad_init(&f, &c);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    // Random input with an exact zero expected rules out an unknown type that falls back to
    // passing the signal through.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(biquad_process(&f, u(rng)), 0.0f);
    EXPECT_EQ(biquad_design(nullptr, 0, 1000, FS, 1), nullptr);

    biquad_design(&c, BIQUAD_LOWPASS, 1000, FS, 0.707f);
    biquad_init(&f, &c);
    float first = biquad_process(&f, 1.0f);
    // This second sample leaves history in the filter; the reset must then clear it but keep the
    // coefficients, or the next output would differ from the first one.
    biquad_process(&f, 1.0f);
    biquad_reset(&f);
    EXPECT_EQ(biquad_process(&f, 1.0f), first);
    biquad_reset(nullptr);
    biquad_init(nullptr, &c);
}

TEST(Biquad, ComplexFilterRunsTheRealFilterOnEachPart) {
    biquad_coeffs c;
    biquad_design(&c, BIQUAD_BANDPASS, 1200, FS, 2);
    biquad re, im;
    biquad_complex z;
    biquad_init(&re, &c);
    biquad_init(&im, &c);
    biquad_init_complex(&z, &c);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cf32> in(200), out(200);
    for (auto &s : in) s = {u(rng), u(rng)};
    // The first 100 samples go through the buffer call and the rest one at a time on the same
    // state. If the buffer call did not leave its delay values in z, the comparison would break
    // from sample 100.
    biquad_process_buffer_complex(&z, in.data(), out.data(), 100);
    for (size_t i = 100; i < 200; ++i) out[i] = biquad_process_complex(&z, in[i]);
    for (size_t i = 0; i < 200; ++i) {
        // The two real filters carry state, so each must be stepped exactly once per sample and in
        // order.
        ASSERT_FLOAT_EQ(out[i].re, biquad_process(&re, in[i].re)) << i;
        ASSERT_FLOAT_EQ(out[i].im, biquad_process(&im, in[i].im)) << i;
    }
    biquad_reset_complex(&z);
    EXPECT_EQ(z.y1.re, 0.0f);
}

TEST(Agc, SilenceRaisesTheGainToItsLimitThenHoldsIt) {
    agc g;
    agc_init(&g, 0.5f);
    EXPECT_EQ(g.gain, 1.0f);
    EXPECT_EQ(g.rate, 0.001f);
    std::vector<cf32> silence(60000, cf32{0, 0});
    agc_process(&g, silence.data(), silence.size());
    // Without a limit, silence would ask for an endless rise, since no gain brings zero up to the
    // target; 100 is the ceiling.
    EXPECT_FLOAT_EQ(g.gain, 100.0f);
    // Once the power estimate is at or below 1e-12 the gain stays where it is.
    agc quiet{.gain = 3.0f, .target = 0.5f, .rate = 0.001f, .power = 1e-13f};
    agc_process(&quiet, silence.data(), 1000);
    EXPECT_EQ(quiet.gain, 3.0f);
}

TEST(Agc, StrongSignalsNeverPushTheGainBelowItsFloorAndSteadyOnesReachTheTarget) {
    agc g;
    agc_init(&g, 0.5f);
    // Amplitude 1e4 would need a gain of 0.5 / 1e4 = 5e-5 to reach the target, far below the floor
    // of 0.01, so the result must sit on the floor.
    std::vector<cf32> loud(20000, cf32{1e4f, 0});
    agc_process(&g, loud.data(), loud.size());
    EXPECT_FLOAT_EQ(g.gain, 0.01f);
    agc_init(&g, 0.5f);
    // The samples turn around a circle of radius 0.1, so their power is constant and the gain can
    // settle near 0.5 / 0.1 = 5, inside both limits. Processing is in place, which is why the last
    // element is read as output.
    std::vector<cf32> steady(30000);
    for (size_t i = 0; i < steady.size(); ++i)
        steady[i] = {0.1f * std::cos(0.3f * i), 0.1f * std::sin(0.3f * i)};
    agc_process(&g, steady.data(), steady.size());
    EXPECT_NEAR(std::sqrt(cf32_norm(steady.back())), 0.5f, 0.01f);
    agc_process(nullptr, steady.data(), 1);
}

TEST(SymbolTiming, GardnerErrorAndLinearInterpolation) {
    EXPECT_FLOAT_EQ(timing_error_gardner({1, 0}, {0, 2}, {0, 3}), (3.0f - 1.0f) * 2.0f);
    // The error uses magnitudes rather than separate parts. Here they are 5, 1 and 1, giving (1 -
    // 5) * 1 = -4, whereas a part-by-part product would give (0 - 3) * 1 + (1 - 4) * 0 = -3.
    EXPECT_FLOAT_EQ(timing_error_gardner({3, 4}, {1, 0}, {0, 1}), -4.0f);
    const cf32 in[4] = {{0, 0}, {2, 4}, {4, 0}, {6, -2}};
    cf32 out[4];
    // Each output needs a right-hand neighbour, so four inputs give three outputs, even at offset
    // 0 where the last sample could have been copied.
    ASSERT_EQ(timing_resample(in, 4, out, 0.5f), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(out[i].re, (in[i].re + in[i + 1].re) / 2);
        EXPECT_FLOAT_EQ(out[i].im, (in[i].im + in[i + 1].im) / 2);
    }
    EXPECT_EQ(timing_resample(in, 4, out, 0.0f), 3u);
    // Position 2.25 lies between the inputs 4 and 6, giving 4 + 0.25 * 2 = 4.5; the next position,
    // 3.25, would need a fifth input.
    EXPECT_EQ(timing_resample(in, 4, out, 2.25f), 1u);
    EXPECT_FLOAT_EQ(out[0].re, 4.5f);
    EXPECT_EQ(timing_resample(in, 0, out, 0.0f), 0u);
    EXPECT_EQ(timing_resample(nullptr, 4, out, 0.0f), 0u);
}

// Frequency of a real tone from its zero crossings over the steady part.
float frequency(const std::vector<float> &y, float rate) {
    size_t first = 0, last = 0, crossings = 0;
    // Writing the bound as i + 1 < size also covers an empty signal, where size - 1 would wrap
    // around to a huge number.
    for (size_t i = y.size() / 4; i + 1 < y.size(); ++i) {
        if (y[i] <= 0.0f && y[i + 1] > 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // Upward crossings come once per cycle, so N of them span N - 1 cycles. Positions are whole
    // samples, an error of about 0.04 Hz for 1 kHz over 24000 samples at 8 kHz. Fewer than two
    // crossings give 0 instead of a division by zero.
    return crossings > 1 ? (float)(crossings - 1) * rate / (float)(last - first) : 0.0f;
}

TEST(Resampler, ToneKeepsItsFrequencyDownAndUpAcrossBlocks) {
    const size_t block = 480;
    resampler *down = resampler_create(12000, 8000, block);
    resampler *up = resampler_create(8000, 12000, block);
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    std::vector<float> x = tone(1000, 12000, 48000), mid, back;
    // Twice the block leaves room for the upward conversion, where 480 inputs become about 720
    // outputs.
    float buf[2 * block];
    for (size_t at = 0; at < x.size(); at += block) {
        size_t n = resampler_process(down, x.data() + at, block, buf, 2 * block);
        mid.insert(mid.end(), buf, buf + n);
    }
    EXPECT_NEAR((double)mid.size(), 32000.0, 40.0);
    EXPECT_NEAR(frequency(mid, 8000), 1000.0f, 1.0f);
    // The downsampled length need not be a multiple of the block, so a last partial block is
    // dropped rather than read past the end of mid.
    for (size_t at = 0; at + block <= mid.size(); at += block) {
        size_t n = resampler_process(up, mid.data() + at, block, buf, 2 * block);
        back.insert(back.end(), buf, buf + n);
    }
    EXPECT_NEAR(frequency(back, 12000), 1000.0f, 1.0f);
    // Blocks join without gaps or steps: the power stays that of the tone.
    double power = 0;
    for (size_t i = back.size() / 4; i < back.size(); ++i) power += back[i] * back[i];
    // A sine of amplitude 1 has mean power 0.5; the first quarter is skipped as filter start-up.
    EXPECT_NEAR(power / (double)(back.size() - back.size() / 4), 0.5, 0.03);
    resampler_free(down);
    resampler_free(up);
}

TEST(Resampler, UpsamplingIsFilteredToo) {
    // 8000 -> 16000: the low-pass sits at 0.45 of the lower rate (3600 Hz), so 1 kHz passes and
    // 3.9 kHz is held back.
    auto level = [](float hz) {
        resampler *up = resampler_create(8000, 16000, 800);
        // 800 samples at 8 kHz hold whole cycles of both tones, 100 at 1 kHz and 390 at 3.9 kHz,
        // so sending the same block six times makes one continuous tone.
        std::vector<float> x = tone(hz, 8000, 800), y(2000);
        double power = 0;
        size_t count = 0;
        for (int i = 0; i < 6; ++i) {
            size_t n = resampler_process(up, x.data(), 800, y.data(), y.size());
            // The first two blocks still pass through the converter to settle its filter, but do
            // not count towards the mean.
            if (i < 2) continue;
            for (size_t j = 0; j < n; ++j) power += y[j] * y[j];
            count += n;
        }
        resampler_free(up);
        return power / (double)count;
    };
    EXPECT_GT(level(1000), 0.4);
    EXPECT_LT(level(3900), 0.05);
}

TEST(Resampler, NearlyEqualRatesCopyAndLimitsAreKept) {
    resampler *rs = resampler_create(12000, 12050, 100);
    ASSERT_NE(rs, nullptr);
    // The filler 9 lies outside the range of a sine, so any sample left unwritten would show up in
    // the comparison.
    std::vector<float> x = tone(700, 12000, 100), y(100, 9.0f);
    EXPECT_EQ(resampler_process(rs, x.data(), 100, y.data(), 100), 100u);
    EXPECT_EQ(y, x);
    EXPECT_EQ(resampler_process(rs, x.data(), 100, y.data(), 40), 40u);
    resampler_free(rs);

    rs = resampler_create(12000, 6000, 100);
    std::vector<float> big(101, 1.0f);
    EXPECT_EQ(resampler_process(rs, big.data(), 101, y.data(), 100), 0u);  // above the block size
    EXPECT_EQ(resampler_process(rs, big.data(), 0, y.data(), 100), 0u);
    EXPECT_EQ(resampler_process(rs, big.data(), -5, y.data(), 100), 0u);
    EXPECT_EQ(resampler_process(rs, nullptr, 10, y.data(), 100), 0u);
    // A small output buffer drops outputs but never reads outside the kept samples.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(resampler_process(rs, big.data(), 100, y.data(), 3), 3u);
    resampler_free(rs);
    resampler_free(nullptr);
    const struct {
        float in, out;
        uint64_t block;
    } refused[] = {{0, 8000, 10}, {8000, -1, 10}, {8000, 8000, 0}, {NAN, 8000, 10}};
    // NaN has its own row because every ordered comparison with it is false, so a test such as
    // rate <= 0 alone would let it through.
    for (const auto &r : refused) EXPECT_EQ(resampler_create(r.in, r.out, r.block), nullptr);
}

}  // namespace
