// The down-converter (timing, scale, saturation) and the carrier estimator on clean tones, at the
// edges of its range and on synthesised WWV with noise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "daemon/calibration/wwv_carrier.h"
#include "tests/support/wwv_synth.h"

namespace {

std::vector<float> audio_tone(double hz, double amp, double seconds) {
    std::vector<float> a(size_t(seconds * 12000));
    for (size_t n = 0; n < a.size(); n++) a[n] = float(amp * std::cos(2.0 * M_PI * hz * double(n) / 12000.0));
    return a;
}

// Baseband of a complex tone at audio hz, made directly (2400 Hz, 0 Hz = 1700 Hz audio).
std::vector<wwv_iq> baseband_tone(double hz, double amp, size_t count) {
    std::vector<wwv_iq> v(count);
    for (size_t n = 0; n < count; n++) {
        const double ph = 2.0 * M_PI * (hz - 1700.0) * double(n) / 2400.0;
        v[n] = {int16_t(std::lround(amp * 16384 * std::cos(ph))), int16_t(std::lround(amp * 16384 * std::sin(ph)))};
    }
    return v;
}

TEST(WwvDown, FirstOutputAfter55InputsThenEveryFifth) {
    wwv_down d;
    wwv_down_init(&d);
    std::vector<float> zeros(55, 0.0f);
    wwv_iq out[64];
    EXPECT_EQ(wwv_down_push(&d, zeros.data(), zeros.size(), out, 64), 0u);
    EXPECT_EQ(wwv_down_push(&d, zeros.data(), 1, out, 64), 1u);   // input 55
    EXPECT_EQ(wwv_down_push(&d, zeros.data(), 4, out, 64), 0u);   // 56..59
    EXPECT_EQ(wwv_down_push(&d, zeros.data(), 11, out, 64), 3u);  // 60, 65, 70
    EXPECT_EQ(wwv_down_push(&d, zeros.data(), 10, out, 1), 1u);   // beyond the room: dropped
    EXPECT_EQ(d.n_out, 6u);
}

TEST(WwvDown, InputFiveKStandsForOutputK) {
    // A 1700 Hz tone switched on at input 5k: output k is the first past half its final size.
    const size_t k = 400;
    std::vector<float> a = audio_tone(1700.0, 1.0, 1.0);
    for (size_t n = 0; n < 5 * k; n++) a[n] = 0.0f;
    size_t count = 0;
    wwv_iq *bb = wwv_down_all(a.data(), a.size(), &count);
    ASSERT_NE(bb, nullptr);
    ASSERT_EQ(count, (a.size() - 55 + 4) / 5);  // outputs at inputs 55, 60, ...
    auto mag = [&](size_t j) { return std::hypot(double(bb[j].i), double(bb[j].q)); };
    EXPECT_NEAR(mag(k + 100), 8192.0, 20.0);  // settled: 0.5 of full scale
    // The step's middle falls between outputs k - 1 and k; k + 1 is nearly there.
    EXPECT_LT(mag(k - 1), 4096.0);
    EXPECT_GT(mag(k), 4096.0);
    EXPECT_LT(mag(k), 6144.0);
    EXPECT_GT(mag(k + 1), 6144.0);
    delete[] bb;
}

TEST(WwvDown, OverloadSaturatesInsteadOfWrapping) {
    std::vector<float> a = audio_tone(1700.0, 5.0, 0.1);
    size_t count = 0;
    wwv_iq *bb = wwv_down_all(a.data(), a.size(), &count);
    ASSERT_NE(bb, nullptr);
    for (size_t j = 40; j < count - 40; j++) ASSERT_EQ(bb[j].i, 32767) << j;
    delete[] bb;
}

TEST(WwvCarrier, TooShortAndShortestRecordings) {
    const std::vector<wwv_iq> tone = baseband_tone(1000.5, 0.3, 7200);
    wwv_carrier_result r;
    EXPECT_FALSE(wwv_carrier_measure(tone.data(), 7199, 1000.0, 45.0, 10e6, &r));
    EXPECT_EQ(r.windows, 0);
    ASSERT_TRUE(wwv_carrier_measure(tone.data(), 7200, 1000.0, 45.0, 10e6, &r));
    EXPECT_EQ(r.windows, 1);
    EXPECT_NEAR(r.err_hz, 0.5, 0.01);
}

TEST(WwvCarrier, CleanTonesAndTheEdgeOfTheRange) {
    struct Case {
        double hz;
        bool found;
        double err;
    } cases[] = {
        {1000.030, true, 0.030},
        {999.250, true, -0.750},
        {1044.0, true, 44.0},
        {1045.0, false, 0.0},   // on the end bin: rejected
    };
    for (const Case &c : cases) {
        const std::vector<wwv_iq> tone = baseband_tone(c.hz, 0.3, 2400 * 30);
        wwv_carrier_result r;
        EXPECT_EQ(wwv_carrier_measure(tone.data(), tone.size(), 1000.0, 45.0, 10e6, &r), c.found) << c.hz;
        if (!c.found) {
            EXPECT_EQ(r.accepted, 0) << c.hz;
            EXPECT_EQ(r.windows, 5) << c.hz;
            continue;
        }
        EXPECT_NEAR(r.err_hz, c.err, 0.002) << c.hz;
        EXPECT_NEAR(r.ppm, c.err / 10.0, 0.0002) << c.hz;
        EXPECT_EQ(r.accepted, 5) << c.hz;
        EXPECT_LT(r.sigma_hz, 0.002) << c.hz;
        EXPECT_NEAR(r.drift_hz_per_min, 0.0, 0.01) << c.hz;
        EXPECT_GT(r.snr_db, 40.0) << c.hz;
    }
}

TEST(WwvCarrier, SynthesisedWwvWithNoise) {
    wwv_synth_config cfg;
    cfg.utc_start = 1797225400.25;
    cfg.seconds = 60;
    cfg.radio_ppm = 0.35;  // 3.5 Hz at 10 MHz
    cfg.snr_db = 10;
    cfg.seed = 5;
    const std::vector<float> audio = wwv_synth(cfg);
    size_t count = 0;
    wwv_iq *bb = wwv_down_all(audio.data(), audio.size(), &count);
    ASSERT_NE(bb, nullptr);
    wwv_carrier_result r;
    ASSERT_TRUE(wwv_carrier_measure(bb, count, 1000.0, 45.0, 10e6, &r));
    EXPECT_NEAR(r.err_hz, 3.5, 0.05);
    EXPECT_NEAR(r.ppm, 0.35, 0.005);
    EXPECT_EQ(r.accepted, r.windows);

    delete[] bb;

    // Noise alone: nothing found.
    const std::vector<float> noise = wwv_synth_noise(cfg);
    bb = wwv_down_all(noise.data(), noise.size(), &count);
    ASSERT_NE(bb, nullptr);
    EXPECT_FALSE(wwv_carrier_measure(bb, count, 1000.0, 45.0, 10e6, &r));
    EXPECT_EQ(r.found, 0);
    EXPECT_GT(r.windows, 0);
    delete[] bb;
}

}  // namespace
