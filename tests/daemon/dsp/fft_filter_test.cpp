/*
 * Runs cosine tones at 12 kHz through the FFT band filters and checks what comes out against the
 * tone that went in. The one-shot filters overwrite their buffer, so the tests keep a copy or
 * build a reference before calling them. The filter object instead reads one buffer and writes
 * another, in blocks of the length it was created for. Where a filter pads its input, comparisons
 * leave out the ends of the block, where the tone starts and stops abruptly. The last test
 * measures the energy in a band and changes no samples.
 */
#include "daemon/dsp/fft_filter.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kFs = 12000.0f;

std::vector<float> cosine(size_t n, double hz, double amp = 1.0) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) x[i] = (float)(amp * std::cos(2 * M_PI * hz * (double)i / kFs));
    return x;
}

TEST(FftFilter, SizeRuleAndResolution) {
    EXPECT_EQ(fft_filter_calc_size(500, kFs, 290.0f), 1024u);
    // 100 samples, even doubled, would fit in 256; the 290 Hz edge is what raises this to 512.
    // With no edge width given, the length alone decides, as in the next two lines.
    EXPECT_EQ(fft_filter_calc_size(100, kFs, 290.0f), 512u);
    EXPECT_EQ(fft_filter_calc_size(1, kFs, 0.0f), 2u);
    EXPECT_EQ(fft_filter_calc_size(4096, kFs, 0.0f), 8192u);
    EXPECT_FLOAT_EQ(fft_filter_freq_resolution(1024, kFs), 11.71875f);
    // A vanishing edge does not ask for an absurd transform.
    EXPECT_LE(fft_filter_calc_size(100, kFs, 1e-30f), size_t(1) << 24);
}

TEST(FftFilter, FullBandLeavesSignalUntouchedExceptAnalytic) {
    auto x = cosine(300, 1000.0);
    auto y = x;
    // A band from 0 to half the sample rate must return the samples bit for bit, hence the exact
    // comparison; a trip through the transform would leave rounding errors. The complex form below
    // gets edges outside the spectrum and must treat them the same way.
    fft_filter_bandpass_real(y.data(), y.size(), kFs, 0.0f, 6000.0f, nullptr);
    EXPECT_EQ(x, y);
    std::vector<cf32> c(300), keep;
    for (size_t i = 0; i < c.size(); i++) c[i] = {x[i], 0.0f};
    keep = c;
    fft_filter_bandpass_complex(c.data(), c.size(), kFs, -5.0f, 7000.0f, nullptr);
    for (size_t i = 0; i < c.size(); i++) ASSERT_EQ(c[i].re, keep[i].re);
    // The analytic form may not skip its work on a full band, since it still has to make the
    // imaginary part, which is zero on entry.
    fft_filter_bandpass_analytic(c.data(), c.size(), kFs, 0.0f, 6000.0f, nullptr);
    double im = 0;
    for (auto v : c) im += std::fabs(v.im);
    EXPECT_GT(im, 10.0);
}

TEST(FftFilter, RollOffGainOutsideTheBand) {
    // The no-padding form works on exactly 1024 bins of 11.71875 Hz: a tone on bin 100 with the
    // band starting 5 bins above keeps 1/(1 + 0.125) of its amplitude; 10 bins away it is gone.
    const double bin = kFs / 1024.0;
    struct Case {
        int bins_below;
        double gain;
    };
    for (Case c : {Case{0, 1.0}, Case{5, 1.0 / 1.125}, Case{10, 0.0}, Case{12, 0.0}}) {
        // 1024 samples hold exactly 100 cycles of this tone, so its energy sits in one bin and
        // does not leak. That allows a tight tolerance on every sample, ends included.
        auto x = cosine(1024, 100 * bin);
        // For 5 bins the band starts at bin 105, about 1230.5 Hz, with the tone at 1171.9 Hz.
        fft_filter_bandpass_real_nopad(x.data(), x.size(), kFs, (float)((100 + c.bins_below) * bin), 3000.0f,
                                       nullptr);
        auto ref = cosine(1024, 100 * bin, c.gain);
        for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(x[i], ref[i], 1e-4) << c.bins_below;
    }
}

TEST(FftFilter, RealAndComplexPassInBandAndStopOutside) {
    auto inband = cosine(2000, 1000.0), outband = cosine(2000, 3000.0);
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); i++) x[i] = inband[i] + outband[i];
    std::vector<cf32> c(x.size());
    for (size_t i = 0; i < x.size(); i++) c[i] = {x[i], 0.0f};
    fft_filter_bandpass_real(x.data(), x.size(), kFs, 800.0f, 1200.0f, nullptr);
    fft_filter_bandpass_complex(c.data(), c.size(), kFs, 800.0f, 1200.0f, nullptr);
    // Only the middle is compared, as the first and last 300 samples feel the edges of the block.
    // Both forms must give back the 1000 Hz tone at full amplitude with the 3000 Hz one gone.
    for (size_t i = 300; i < 1700; i++) {
        ASSERT_NEAR(x[i], inband[i], 0.02) << i;
        ASSERT_NEAR(c[i].re, inband[i], 0.02) << i;
    }
}

TEST(FftFilter, AnalyticToneHasConstantMagnitude) {
    auto x = cosine(3000, 1500.0, 0.7);
    std::vector<cf32> c(x.size());
    for (size_t i = 0; i < x.size(); i++) c[i] = {x[i], 0.0f};
    fft_filter_bandpass_analytic(c.data(), c.size(), kFs, 1300.0f, 1700.0f, nullptr);
    // A real tone of 0.7 is two halves of 0.35 at plus and minus 1500 Hz. A steady magnitude of
    // 0.7 means the negative half is gone, or it would ripple, and the positive one is doubled.
    for (size_t i = 500; i < 2500; i++) ASSERT_NEAR(std::hypot(c[i].re, c[i].im), 0.7, 0.01) << i;
}

TEST(FftFilter, TypedConfigsAndObject) {
    auto x = cosine(512, 3000.0);
    auto keep = x;
    fft_filter_config stop = {FFT_FILTER_BANDSTOP, kFs, 100.0f, 200.0f, 0.0f};
    log_init(0);
    log_set_stdout_suppressed(true);
    fft_filter_apply_real(x.data(), x.size(), &stop, nullptr);
    EXPECT_EQ(x, keep);
    log_record rec[4];
    size_t nrec = log_get_history(rec, 4, LOG_WARN);
    ASSERT_GE(nrec, 1u);
    EXPECT_STREQ(rec[nrec - 1].text, "FFT bandstop filter not yet implemented");
    EXPECT_EQ(rec[nrec - 1].level, LOG_WARN);
    // Low and high pass read their cutoff from the last field; the two before it are band edges,
    // used by the band types.
    fft_filter_config lp = {FFT_FILTER_LOWPASS, kFs, 0.0f, 0.0f, 1000.0f};
    fft_filter_apply_real(x.data(), x.size(), &lp, nullptr);
    for (size_t i = 100; i < 400; i++) ASSERT_NEAR(x[i], 0.0f, 0.01);
    fft_filter_config hp = {FFT_FILTER_HIGHPASS, kFs, 0.0f, 0.0f, 0.0f};  // nothing to do
    // The low pass has just wiped the tone from x, so it is restored before the next in-place
    // call.
    x = keep;
    fft_filter_apply_real(x.data(), x.size(), &hp, nullptr);
    EXPECT_EQ(x, keep);

    fft_filter_config bp = {FFT_FILTER_BANDPASS, kFs, 2800.0f, 3200.0f, 0.0f};
    fft_filter *f = fft_filter_create(&bp, 512, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fft_size, 1024u);
    EXPECT_EQ(f->overlap_len, 512u);
    // A value the filter would not produce here, so an untouched output can be told from a written
    // one.
    std::vector<float> out(512, 9.0f);
    fft_filter_process_real(f, keep.data(), out.data(), 511);  // wrong length: nothing
    EXPECT_EQ(out[0], 9.0f);
    fft_filter_process_real(f, keep.data(), out.data(), 512);
    // The very first block already lines up with its input, so the object adds no delay of a
    // block.
    for (size_t i = 100; i < 400; i++) ASSERT_NEAR(out[i], keep[i], 0.02);
    fft_filter_reset(f);
    fft_filter_destroy(f);
    EXPECT_EQ(fft_filter_create(nullptr, 512, nullptr), nullptr);
    EXPECT_EQ(fft_filter_create(&bp, 0, nullptr), nullptr);
}

TEST(FftFilter, BandEnergy) {
    const float ninf = -std::numeric_limits<float>::infinity();
    std::vector<float> silence(1000, 0.0f);
    // Silence in a valid band reads as a floor of -120 dB, while an empty band, no samples or a
    // NaN edge gives minus infinity, so a caller can tell quiet from not measurable.
    EXPECT_EQ(fft_measure_band_energy_real(silence.data(), silence.size(), kFs, 100, 200), -120.0f);
    EXPECT_EQ(fft_measure_band_energy_real(silence.data(), silence.size(), kFs, 200, 200), ninf);
    EXPECT_EQ(fft_measure_band_energy_real(nullptr, 10, kFs, 100, 200), ninf);
    EXPECT_EQ(fft_measure_band_energy_real(silence.data(), 0, kFs, 100, 200), ninf);
    EXPECT_EQ(fft_measure_band_energy_real(silence.data(), 10, kFs, NAN, 200), ninf);
    // One sample is taken with a window of 1: |1|^2 / (2^2 * 2) = 0.125, about -9.03 dB.
    cf32 one = {1.0f, 0.0f};
    EXPECT_NEAR(fft_measure_band_energy_complex(&one, 1, kFs, 0.0f, 6000.0f), -9.0309, 1e-3);
    // A tone is far stronger in its own band than in another one; edges beyond the spectrum are safe.
    auto x = cosine(4000, 1000.0);
    float in = fft_measure_band_energy_real(x.data(), x.size(), kFs, 900, 1100);
    float out = fft_measure_band_energy_real(x.data(), x.size(), kFs, 2900, 3100);
    EXPECT_GT(in, out + 40);
    EXPECT_TRUE(std::isfinite(fft_measure_band_energy_real(x.data(), x.size(), kFs, -500, 1e9f)));
}

}  // namespace
