// Transmit shaping and the drive modes: peak normalisation, the envelope clip and filter at each
// shaping index, measuring windows, the drive texts and the report line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "daemon/tx/tx_drive.h"
#include "daemon/tx/tx_shape.h"

namespace {

// Test signals are built from cosines, passed through the shaping and drive functions, and then
// measured by the helpers here instead of relying on the returned figures alone. The functions
// under test rewrite the buffer in place, so a test that needs the input again copies it or
// measures it first. Sample peaks, envelope crest factor and out-of-band energy are three separate
// measures: a signal can pass one and fail another. Signal generation and measurement share this
// sample rate.
constexpr double kRate = 12000.0;

// Noise-like multitone in [lo, hi] Hz: a high peak-to-average signal like an OFDM frame.
std::vector<float> multitone(size_t n, double lo, double hi, uint32_t seed, float gain = 0.3f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ph(0.0, 2.0 * M_PI);
    std::vector<float> x(n, 0.0f);
    // Tones sit 50 Hz apart, so 1500 to 2900 Hz gives 29 of them, and each draws its own phase
    // from the seeded generator. The same seed therefore gives the same signal on every run.
    for (double f = lo; f <= hi; f += 50.0) {
        double p = ph(rng);
        for (size_t i = 0; i < n; i++) x[i] += gain * (float)std::cos(2.0 * M_PI * f * (double)i / kRate + p);
    }
    return x;
}

// Magnitude of the analytic signal. Unlike the sample peak, it does not depend on where the
// samples fall within a carrier cycle. A failed conversion is recorded as a test failure but does
// not stop the caller.
std::vector<float> envelope(const std::vector<float> &x) {
    std::vector<cf32> a(x.size());
    EXPECT_EQ(tx_drive_analytic_from_real(x.data(), x.size(), a.data()), 0);
    std::vector<float> e(x.size());
    for (size_t i = 0; i < x.size(); i++) e[i] = std::sqrt(cf32_norm(a[i]));
    return e;
}

// The default upper bound is cut to the buffer's length, and an empty range gives 0.
float peak(const std::vector<float> &x, size_t lo = 0, size_t hi = SIZE_MAX) {
    float p = 0;
    for (size_t i = lo; i < x.size() && i < hi; i++) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Fraction of the energy outside [lo, hi] Hz, measured over the middle of the buffer.
double out_of_band_fraction(const std::vector<float> &x, double lo, double hi) {
    double in = 0, out = 0;
    // The 4096 samples are centred in the buffer, which must hold at least that many because the
    // subtraction is unsigned. For 7920 samples the start is 3960 - 2048 = 1912.
    const size_t n = 4096, start = x.size() / 2 - n / 2;
    // A direct Fourier sum about every 2.93 Hz, stopping short of the 6000 Hz Nyquist limit.
    for (double f = 100; f < 5900; f += 12000.0 / n) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; i++) {
            // The Hann window keeps strong in-band tones from leaking across the spectrum and
            // being counted as out-of-band energy. The 30 Hz margin on each band edge below takes
            // up the width that remains.
            double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / n);
            re += w * x[start + i] * std::cos(2 * M_PI * f * (double)i / kRate);
            im += w * x[start + i] * std::sin(2 * M_PI * f * (double)i / kRate);
        }
        (f >= lo - 30 && f <= hi + 30 ? in : out) += re * re + im * im;
    }
    // Needs some energy in the buffer, since silence would divide zero by zero.
    return out / (in + out);
}

TEST(TxShape, LimitTableAndBulkModes) {
    const float limits[] = {0.0f, TX_SHAPE_CREST_DB, TX_SHAPE_CREST_DB, TX_SHAPE_CREST_DB, TX_SHAPE_CREST_DB};
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(tx_shape_limit_db(i), limits[i]) << i;
    // Indices outside the table get the same 0 as index 0, which is why shaping with 5 or -3 is
    // later expected to do plain peak normalisation.
    EXPECT_EQ(tx_shape_limit_db(-1), 0.0f);
    EXPECT_EQ(tx_shape_limit_db(5), 0.0f);
    // Modes 3 and -1 have no bulk counterpart and fall back to 0.
    const int modes[][2] = {{0, 2}, {1, 3}, {2, 4}, {3, 0}, {-1, 0}};
    for (auto &m : modes) EXPECT_EQ(tx_shape_bulk_mode(m[0]), m[1]) << m[0];
}

TEST(TxShape, SilenceStaysSilent) {
    std::vector<float> z(1000, 0.0f);
    float scale = 0;
    ASSERT_EQ(tx_shape_frame(0, 0, 0, z.data(), z.size(), &scale), 0);
    // Silence has no peak to take a reciprocal of, so the scale must stay 1.
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(peak(z), 0.0f);
    ASSERT_EQ(tx_shape_frame(2, 1450, 2950, z.data(), z.size(), &scale), 0);
    EXPECT_EQ(peak(z), 0.0f);
    // The peak check alone would miss a NaN: std::max keeps its first argument when the comparison
    // with NaN is false, so peak would still return 0.
    for (float v : z) ASSERT_TRUE(std::isfinite(v));
}

TEST(TxShape, PeakNormalisationForIndexZeroAndOutOfRange) {
    for (int index : {0, 5, -3}) {
        auto x = multitone(6000, 1500, 2900, 7);
        // Taken now because shaping overwrites x; the reported scale must be its reciprocal, so a
        // peak of 4 would give 0.25.
        const float before = peak(x);
        float scale = 0;
        ASSERT_EQ(tx_shape_frame(index, 0, 0, x.data(), x.size(), &scale), 0);
        EXPECT_FLOAT_EQ(peak(x), 1.0f) << index;
        EXPECT_NEAR(scale, 1.0f / before, 1e-6f) << index;
    }
}

// Envelope peak over envelope RMS in dB, away from the buffer's edges.
double crest_db(const std::vector<float> &x) {
    const auto env = envelope(x);
    double e = 0, pk = 0;
    // Adding 100 to the index, instead of subtracting it from the size, keeps the unsigned
    // arithmetic from wrapping on a short buffer.
    for (size_t i = 100; i + 100 < env.size(); i++) {
        e += (double)env[i] * env[i];
        pk = std::max(pk, (double)env[i] * env[i]);
    }
    // Both figures are squared magnitudes, hence 10 and not 20 times the logarithm. The mean is
    // taken over size - 200 samples, matching the loop, so the buffer must be longer than 200.
    return 10.0 * std::log10(pk * (double)(env.size() - 200) / e);
}

TEST(TxShape, BulkIndexClipsAndFiltersToTheCrestFactor) {
    // One clip and filter pass leaves a wideband signal's regrown peaks well over the limit; the
    // shaping repeats until the crest factor is reached, and the drive mode counts its clipping.
    auto x = multitone(20000, 1500, 2900, 3);
    // Guards the premise: if the input were already near the limit, the checks below would pass
    // without any shaping.
    ASSERT_GT(crest_db(x), TX_SHAPE_CREST_DB + 1.5);
    tx_drive_params once{};
    ASSERT_EQ(tx_drive_parse("eclipf:3.5", &once, nullptr, 0), 0);
    once.band_lo_hz = 1450;
    once.band_hi_hz = 2950;
    auto y = x;
    ASSERT_EQ(tx_drive_apply(&once, y.data(), y.size(), nullptr), 0);
    EXPECT_GT(crest_db(y), TX_SHAPE_CREST_DB + 0.5);

    // The words listed in the parser's error text include none for the crest mode, so its
    // parameters are filled in by hand.
    tx_drive_params p{};
    p.mode = TX_DRIVE_CREST;
    p.limit_db = TX_SHAPE_CREST_DB;
    p.band_lo_hz = 1450;
    p.band_hi_hz = 2950;
    tx_drive_stats st{};
    auto z = x;
    ASSERT_EQ(tx_drive_apply(&p, z.data(), z.size(), &st), 0);
    EXPECT_GT(st.clipped, 100.0);

    float scale = 0;
    for (int index = 1; index < TX_SHAPE_INDEX_COUNT; index++) {
        // Each index starts from a fresh copy of the input and must match the direct crest drive
        // in z, sample by sample.
        auto w = x;
        ASSERT_EQ(tx_shape_frame(index, 1450, 2950, w.data(), w.size(), &scale), 0);
        for (size_t i = 0; i < w.size(); i++) ASSERT_NEAR(w[i], z[i], 1e-6f) << index << " " << i;
    }
    EXPECT_LE(crest_db(z), TX_SHAPE_CREST_DB + 0.05);
    // The lower bound catches clipping that goes further than the limit asks for.
    EXPECT_GT(crest_db(z), TX_SHAPE_CREST_DB - 0.6);
    const auto env_out = envelope(z);
    float ep = 0;
    for (size_t i = 100; i + 100 < env_out.size(); i++) ep = std::max(ep, env_out[i]);
    // Full scale applies to the envelope here, so the samples, which cannot exceed it, may peak
    // slightly lower.
    EXPECT_NEAR(ep, 1.0f, 0.02f);
    EXPECT_GT(scale, 0.0f);
    EXPECT_LT(out_of_band_fraction(z, 1450, 2950), 1e-3);
    tx_drive_stats_free(&st);
}

TEST(TxShape, AnnounceShapingKeepsItsChannel) {
    auto x = multitone(7920, 1400, 1600, 11);
    ASSERT_EQ(tx_shape_announce(1500.0f, x.data(), x.size()), 0);
    EXPECT_LE(peak(x), 1.05f);
    EXPECT_GT(peak(x), 0.7f);
    // The permitted channel is 135 Hz either side of the 1500 Hz centre, and less than a
    // thousandth of the energy may fall outside it.
    EXPECT_LT(out_of_band_fraction(x, 1365, 1635), 1e-3);
}

TEST(TxShape, WindowMeasuresOnlyInside) {
    // A loud stretch outside the window: the RMS, the crest factor and the peak are taken inside,
    // so the window itself reaches full scale at the crest factor.
    auto x = multitone(12000, 1500, 2900, 5, 0.05f);
    // Raises the per-tone gain from 0.05 to 2 in samples 0 to 999, well ahead of the window at
    // 2000. Had these samples counted towards the RMS or the peak, the window would end far below
    // the 0.8 checked later.
    for (size_t i = 0; i < 1000; i++) x[i] *= 40.0f;
    float scale = 0;
    ASSERT_EQ(tx_shape_frame_window(2, 1450, 2950, x.data(), x.size(), 2000, 12000, &scale), 0);
    EXPECT_LE(peak(x, 2000), 1.0f + 1e-5f);
    EXPECT_GT(peak(x, 2000), 0.8f);
    const std::vector<float> inside(x.begin() + 2000, x.end());
    EXPECT_LE(crest_db(inside), TX_SHAPE_CREST_DB + 0.3);
}

TEST(TxDrive, ParseTexts) {
    // Without xK a clip mode makes one pass, while a written K must be 2 to 8, so x1 is refused.
    // Trailing text is refused too, as is 0x1p2, which C number parsing would read as 4. For
    // refused rows the columns after rc are not compared.
    const struct {
        const char *text;
        int rc;
        uint32_t mode;
        float limit;
        int passes;
    } rows[] = {
        {"rms", 0, TX_DRIVE_RMS, 0, 0},
        {"dac", 0, TX_DRIVE_DAC, 0, 0},
        {"peak", 0, TX_DRIVE_PEAK, 0, 0},
        {"clip:3", 0, TX_DRIVE_CLIP, 3, 1},
        {"eclip:2.5", 0, TX_DRIVE_ECLIP, 2.5f, 1},
        {"eclipf:3x2", 0, TX_DRIVE_ECLIPF, 3, 2},
        {"eclipf:6", 0, TX_DRIVE_ECLIPF, 6, 1},
        {"eclipf:3x8", 0, TX_DRIVE_ECLIPF, 3, 8},
        {"eclipf:3x9", -1, 0, 0, 0},
        {"eclipf:3x1", -1, 0, 0, 0},
        {"eclipf:3x", -1, 0, 0, 0},
        {"clip:0", -1, 0, 0, 0},
        {"clip:30", -1, 0, 0, 0},
        {"clip:3dB", -1, 0, 0, 0},
        {"clip:3x2", -1, 0, 0, 0},
        {"pk", -1, 0, 0, 0},
        {"clip:", -1, 0, 0, 0},
        {"clip:0x1p2", -1, 0, 0, 0},
        {"rms ", -1, 0, 0, 0},
        {"", -1, 0, 0, 0},
    };
    for (const auto &r : rows) {
        tx_drive_params p;
        // Fills the struct with junk so that a field the parser leaves unset shows up, such as
        // passes for a mode without clipping.
        std::memset(&p, 0x5A, sizeof p);
        char err[160] = "";
        ASSERT_EQ(tx_drive_parse(r.text, &p, err, sizeof err), r.rc) << r.text;
        if (r.rc == 0) {
            EXPECT_EQ(p.mode, r.mode) << r.text;
            EXPECT_FLOAT_EQ(p.limit_db, r.limit) << r.text;
            EXPECT_EQ(p.passes, r.passes) << r.text;
            EXPECT_STREQ(p.name, r.text);
            EXPECT_EQ(err[0], '\0');
        } else {
            // The message must quote the text exactly, including a trailing space or nothing at
            // all.
            EXPECT_EQ(std::string(err), std::string("bad drive '") + r.text +
                                            "' (rms|dac|peak|clip:R|eclip:R|eclipf:R[xK], R dB > 0, K 2..8)");
        }
    }
    tx_drive_params p{};
    EXPECT_EQ(tx_drive_parse(nullptr, &p, nullptr, 0), -1);
    EXPECT_EQ(tx_drive_parse("rms", nullptr, nullptr, 0), -1);
}

TEST(TxDrive, SimpleModes) {
    tx_drive_params p{};
    ASSERT_EQ(tx_drive_parse("rms", &p, nullptr, 0), 0);
    auto x = multitone(4000, 500, 900, 2);
    auto y = x;
    float scale = 0;
    ASSERT_EQ(tx_drive_apply_scaled(&p, y.data(), y.size(), nullptr, &scale), 0);
    EXPECT_EQ(y, x);
    EXPECT_EQ(scale, 1.0f);

    ASSERT_EQ(tx_drive_parse("dac", &p, nullptr, 0), 0);
    std::vector<float> d = {0.5f, 1.5f, -2.0f, 1.0f};
    tx_drive_stats st{};
    ASSERT_EQ(tx_drive_apply(&p, d.data(), d.size(), &st), 0);
    EXPECT_EQ(d, (std::vector<float>{0.5f, 1.0f, -1.0f, 1.0f}));
    // Only 1.5 and -2.0 count as clipped; a sample exactly at 1.0 does not.
    EXPECT_EQ(st.clipped, 2.0);
    EXPECT_EQ(st.total, 4.0);

    // clip:R limits at R dB over the RMS and maps that limit to 1.
    ASSERT_EQ(tx_drive_parse("clip:3", &p, nullptr, 0), 0);
    y = x;
    ASSERT_EQ(tx_drive_apply_scaled(&p, y.data(), y.size(), nullptr, &scale), 0);
    double e = 0;
    for (float v : x) e += (double)v * v;
    // 3 dB is a factor of 10^(3/20) = 10^0.15, about 1.413. An RMS of 0.5 would put the limit at
    // 0.706 and the scale at about 1.416.
    const double h = std::pow(10.0, 0.15) * std::sqrt(e / (double)x.size());
    EXPECT_NEAR(scale, 1.0 / h, 1e-5);
    EXPECT_FLOAT_EQ(peak(y), 1.0f);

    // Silence in the clip modes stays silence, with no division by zero.
    for (const char *mode : {"clip:3", "eclip:3"}) {
        ASSERT_EQ(tx_drive_parse(mode, &p, nullptr, 0), 0);
        std::vector<float> z(100, 0.0f);
        ASSERT_EQ(tx_drive_apply(&p, z.data(), z.size(), nullptr), 0);
        for (float v : z) ASSERT_EQ(v, 0.0f) << mode;
    }
    // Nothing to do is not a failure.
    EXPECT_EQ(tx_drive_apply(&p, nullptr, 5, nullptr), 0);
    EXPECT_EQ(tx_drive_apply(nullptr, y.data(), y.size(), nullptr), 0);
    // Freeing also clears the count and the series pointer, so no stale pointer remains.
    tx_drive_stats_free(&st);
    EXPECT_EQ(st.count, 0u);
    EXPECT_EQ(st.papr_real_db, nullptr);
}

TEST(TxDrive, AnalyticSignalOfATone) {
    const size_t n = 3000;
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) x[i] = 0.5f * (float)std::cos(2 * M_PI * 1000.0 * (double)i / kRate);
    std::vector<cf32> a(n);
    ASSERT_EQ(tx_drive_analytic_from_real(x.data(), n, a.data()), 0);
    // Leaves out 200 samples at each end, where the transform lacks neighbours on one side.
    for (size_t i = 200; i < n - 200; i++) {
        // The real part must be the input bit for bit; only the imaginary part is computed, and
        // for a cosine it is the sine.
        ASSERT_EQ(a[i].re, x[i]);
        ASSERT_NEAR(a[i].im, 0.5 * std::sin(2 * M_PI * 1000.0 * (double)i / kRate), 0.01) << i;
    }
    EXPECT_EQ(tx_drive_analytic_from_real(nullptr, n, a.data()), -1);
}

TEST(TxDrive, ReportLineOverFrames) {
    tx_drive_params p{};
    ASSERT_EQ(tx_drive_parse("eclipf:3x2", &p, nullptr, 0), 0);
    p.band_lo_hz = 1450;
    p.band_hi_hz = 2950;
    p.split = 1000;
    tx_drive_stats st{};
    for (uint32_t seed = 1; seed <= 300; seed++) {  // past the first 256 entries: the series grow
        // Seven different signals take turns, since seed % 7 + 1 runs from 1 to 7.
        auto x = multitone(4000, 1500, 2900, seed % 7 + 1);
        ASSERT_EQ(tx_drive_apply(&p, x.data(), x.size(), &st), 0);
    }
    ASSERT_EQ(st.count, 300u);
    EXPECT_GE(st.capacity, 300u);
    char *buf = nullptr;
    size_t len = 0;
    // The stream allocates the buffer itself; buf and len are reliable only after the close, and
    // the caller frees the buffer.
    FILE *f = open_memstream(&buf, &len);
    tx_drive_report(&p, &st, f);
    std::fclose(f);
    std::string line(buf, len);
    std::free(buf);
    EXPECT_EQ(line.rfind("drive arm=eclipf:3x2 frames=300 | papr_real_db med=", 0), 0u) << line;
    EXPECT_NE(line.find("| sdr_inband_db med="), std::string::npos) << line;
    EXPECT_NE(line.find("| split=1000 pre_papr_env_db med="), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find("nan"), std::string::npos) << line;

    // No frames: NaN figures, pfs mean minus infinity, no optional parts.
    tx_drive_stats empty{};
    f = open_memstream(&buf, &len);
    tx_drive_report(&p, &empty, f);
    std::fclose(f);
    line.assign(buf, len);
    std::free(buf);
    EXPECT_NE(line.find("frames=0 | papr_real_db med=nan"), std::string::npos) << line;
    EXPECT_NE(line.find("pfs_db mean=-inf"), std::string::npos) << line;
    EXPECT_EQ(line.find("split="), std::string::npos) << line;
    tx_drive_stats_free(&st);
}

}  // namespace
