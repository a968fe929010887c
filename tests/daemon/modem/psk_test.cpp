#include "daemon/modem/psk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace psk_test {

namespace {

std::vector<uint8_t> random_bits(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &v : b) v = (uint8_t)(rng() & 1);
    return b;
}

std::vector<cf32> modulate(const psk_params &p, const std::vector<uint8_t> &bits) {
    std::vector<cf32> out(psk_modulated_len(&p, bits.size()));
    size_t m = psk_modulate(bits.data(), bits.size(), out.data(), out.size(), &p);
    out.resize(m);
    return out;
}

TEST(Psk, RrcPulseIsUnitEnergySymmetricAndPinned) {
    for (uint64_t sps : {60u, 240u, 40u, 10u}) {
        uint64_t len = 0;
        const float *t = generate_rrc_filter(sps, &len, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(len, 8 * sps + 1);
        double e = 0;
        for (uint64_t k = 0; k < len; k++) e += (double)t[k] * t[k];
        EXPECT_NEAR(e, 1.0, 1e-6);
        for (uint64_t k = 0; k < len / 2; k++) ASSERT_EQ(t[k], t[len - 1 - k]);
    }
    uint64_t len;
    const float *t = generate_rrc_filter(60, &len, nullptr);
    // Peak (about 1.0956 / sqrt(60)), half a symbol and one symbol away, and the ends.
    EXPECT_NEAR(t[240], 0.141466409f, 1e-8);
    EXPECT_NEAR(t[210], 0.0784747079f, 1e-8);
    EXPECT_NEAR(t[300], -0.0109350653f, 1e-8);
    EXPECT_NEAR(t[200], 0.0432850234f, 1e-8);
    EXPECT_NEAR(t[0], 0.000263789902f, 1e-9);
    // An arena-made pulse equals the shared one.
    arena *a = arena_create(0);
    const float *ta = generate_rrc_filter(60, &len, a);
    ASSERT_NE(ta, nullptr);
    for (uint64_t k = 0; k < len; k++) ASSERT_EQ(ta[k], t[k]);
    arena_destroy(a);
}

TEST(Psk, ParamsByType) {
    struct Row {
        int type;
        float rate;
        uint64_t sps;
        int bps;
    };
    for (Row r : {Row{1, 50, 240, 1}, Row{2, 200, 60, 2}, Row{3, 300, 40, 3}, Row{0, 200, 60, 2},
                  Row{4, 200, 60, 2}}) {
        psk_params p;
        psk_params_init(&p, r.type, nullptr, 0);
        EXPECT_EQ(p.symbol_rate, r.rate);
        EXPECT_EQ(p.samples_per_symbol, r.sps);
        EXPECT_EQ(p.filter_len, 8 * r.sps + 1);
        EXPECT_EQ(p.carrier_hz, 1500.0f);
        EXPECT_EQ(p.rolloff, 0.35f);
        EXPECT_EQ(p.bits_per_symbol, 0);
        EXPECT_EQ(psk_bits_per_symbol(&p), r.bps);
        EXPECT_EQ(p.work_buf1, nullptr);
    }
    arena *a = arena_create(0);
    psk_params p;
    psk_params_init(&p, 2, a, 248);
    EXPECT_EQ(p.symbol_capacity, 124u);
    EXPECT_EQ(p.sample_capacity, 8402u);
    EXPECT_NE(p.work_buf4, nullptr);
    psk_params_init(&p, 3, a, 10);
    EXPECT_EQ(p.symbol_capacity, 4u);
    sc_qpsk_params_init(&p, 1200.0f, a, 100);
    EXPECT_EQ(p.samples_per_symbol, 10u);
    EXPECT_EQ(p.symbol_capacity, 50u);
    float lo, hi;
    p.carrier_hz = 1500.0f;
    psk_band_edges(&p, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 366.0f);
    EXPECT_FLOAT_EQ(hi, 2634.0f);
    psk_params_free(&p);
    EXPECT_EQ(p.taps, nullptr);
    arena_destroy(a);
}

TEST(Psk, ModulatedLengthsAndCapacity) {
    psk_params p;
    psk_params_init(&p, 2, nullptr, 0);
    EXPECT_EQ(modulate(p, random_bits(248, 1)).size(), 8402u);
    EXPECT_EQ(modulate(p, random_bits(40, 1)).size(), 2162u);
    auto silent = modulate(p, {1});
    ASSERT_EQ(silent.size(), 962u);
    for (auto v : silent) ASSERT_EQ(v.re, 0.0f);
    std::vector<cf32> out(2161);
    auto bits = random_bits(40, 2);
    EXPECT_EQ(psk_modulate(bits.data(), 40, out.data(), out.size(), &p), 0u);  // no room
    EXPECT_EQ(psk_modulate(nullptr, 40, out.data(), out.size(), &p), 0u);
    psk_params p8;
    psk_params_init(&p8, 3, nullptr, 0);
    EXPECT_EQ(modulate(p8, random_bits(5, 3)).size(), 40u + 2 * 321);
    // Unit mean power over the whole output.
    auto x = modulate(p, random_bits(248, 4));
    double pw = 0;
    for (auto v : x) pw += cf32_norm(v);
    EXPECT_NEAR(pw / (double)x.size(), 1.0, 1e-5);
}

TEST(Psk, ConstellationsAndFirstPeak) {
    // A single symbol at baseband (carrier 0, no band limit beyond the Nyquist rate) shows the point
    // at its pulse peak, sample 4 * sps.
    struct Row {
        int type;
        std::vector<uint8_t> bits;
        double deg;
    };
    const Row rows[] = {
        {2, {0, 0}, 45},     {2, {1, 0}, 135},    {2, {1, 1}, 225},    {2, {0, 1}, 315},
        {1, {0}, 0},         {1, {1}, 180},       {3, {0, 0, 0}, 0},   {3, {1, 0, 0}, 45},
        {3, {0, 1, 0}, 135}, {3, {1, 1, 0}, 90},  {3, {0, 0, 1}, 315}, {3, {1, 0, 1}, 270},
        {3, {0, 1, 1}, 180}, {3, {1, 1, 1}, 225},
    };
    for (const Row &r : rows) {
        psk_params p;
        psk_params_init(&p, r.type, nullptr, 0);
        p.carrier_hz = 0.0f;
        p.rolloff = 20.0f;  // band edges beyond the spectrum: nothing is cut
        auto x = modulate(p, r.bits);
        size_t peak = 0;
        for (size_t i = 0; i < x.size(); i++)
            if (cf32_norm(x[i]) > cf32_norm(x[peak])) peak = i;
        EXPECT_EQ(peak, 4 * p.samples_per_symbol) << r.type;
        double deg = std::atan2(x[peak].im, x[peak].re) * 180.0 / M_PI;
        if (deg < -1) deg += 360;
        EXPECT_NEAR(deg, r.deg, 0.01) << r.type << " " << (int)r.bits[0];
    }
}

// The shared constellation table: every point on the unit circle at its angle, and Gray-mapped
// (points a step apart around the circle differ in one bit).
TEST(Psk, ConstellationTableIsGrayMappedOnTheUnitCircle) {
    struct Row {
        int bits;
        std::vector<double> deg;
    };
    const Row rows[] = {
        {1, {0, 180}},
        {2, {45, 135, 315, 225}},
        {3, {0, 45, 135, 90, 315, 270, 180, 225}},
    };
    for (const Row &r : rows) {
        const unsigned count = 1u << r.bits;
        ASSERT_EQ(r.deg.size(), count);
        for (unsigned v = 0; v < count; v++) {
            cf32 pt = psk_point(r.bits, v);
            EXPECT_NEAR(std::hypot(pt.re, pt.im), 1.0, 1e-6) << r.bits << " " << v;
            double deg = std::atan2(pt.im, pt.re) * 180.0 / M_PI;
            if (deg < -1e-3) deg += 360;
            EXPECT_NEAR(deg, r.deg[v], 1e-4) << r.bits << " " << v;
            // The value one step further around the circle differs in exactly one bit.
            const double step = 360.0 / count;
            for (unsigned w = 0; w < count; w++) {
                if (std::fabs(std::remainder(r.deg[w] - r.deg[v] - step, 360.0)) > 1e-6) continue;
                EXPECT_EQ(__builtin_popcount(v ^ w), 1) << r.bits << " " << v << " " << w;
            }
            // Only the low bits of the value count.
            cf32 high = psk_point(r.bits, v + count);
            EXPECT_EQ(high.re, pt.re);
            EXPECT_EQ(high.im, pt.im);
        }
    }
    // Any other count is QPSK.
    EXPECT_EQ(psk_point(0, 2).re, PSK_QPSK_POINTS[2].re);
    EXPECT_EQ(psk_point(5, 3).im, PSK_QPSK_POINTS[3].im);
}

TEST(Psk, SymbolGainZeroesSymbols) {
    psk_params p;
    psk_params_init(&p, 2, nullptr, 0);
    std::vector<float> gain(20, 0.0f);
    gain[10] = 1.0f;
    p.symbol_gain = gain.data();
    auto x = modulate(p, random_bits(40, 9));
    // Energy sits around symbol 10's peak only.
    double near = 0, far = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double e = cf32_norm(x[i]);
        if (i > 600 + 240 - 200 && i < 600 + 240 + 200)
            near += e;
        else
            far += e;
    }
    EXPECT_GT(near, 20 * far);
}

// Plain coherent demodulation of a clean signal gives back every bit, positive for 0.
TEST(Psk, PlainDemodulationRecoversBits) {
    for (int type : {1, 2, 3}) {
        psk_params p;
        psk_params_init(&p, type, nullptr, 0);
        p.carrier_hz = 1000.0f;
        p.phase0 = 0.3f;
        auto bits = random_bits(type == 1 ? 40 : 120, 5 + type);
        auto x = modulate(p, bits);
        std::vector<float> soft(bits.size() + 10);
        size_t n = 0;
        psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
        ASSERT_EQ(n, bits.size()) << type;
        for (size_t i = 0; i < n; i++) ASSERT_EQ(soft[i] < 0, bits[i] == 1) << type << " bit " << i;
        // The output capacity is honoured.
        std::vector<float> small(7, 99.0f);
        psk_demodulate(x.data(), x.size(), small.data(), 5, &n, &p);
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(small[5], 99.0f);
    }
}

TEST(Psk, DemodulatorEdgeCounts) {
    psk_params p;
    psk_params_init(&p, 2, nullptr, 0);
    std::vector<cf32> x(2000, cf32{0.1f, 0.0f});
    std::vector<float> soft(100);
    size_t n = 77;
    p.skip_samples = 2000;
    psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
    EXPECT_EQ(n, 0u);
    p.skip_samples = 0;
    psk_demodulate(x.data(), 961, soft.data(), soft.size(), &n, &p);  // shorter than 2L
    EXPECT_EQ(n, 0u);
    n = 77;
    psk_demodulate(nullptr, 100, soft.data(), soft.size(), &n, &p);
    EXPECT_EQ(n, 0u);
    psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), nullptr, &p);  // nothing happens
}

TEST(Psk, NonFiniteInputGivesFiniteSoftValues) {
    psk_params p;
    psk_params_init(&p, 2, nullptr, 0);
    auto x = modulate(p, random_bits(120, 3));
    x[700].re = NAN;
    x[900].re = INFINITY;
    std::vector<float> soft(200);
    size_t n = 0;
    psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
    EXPECT_EQ(n, 120u);
    for (size_t i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(soft[i]));
    p.hunt_symbols = 40;  // the hunt (fourth-power search) also keeps them finite
    psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
    for (size_t i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(soft[i]));
}

TEST(Psk, LeaveOneOutAverages) {
    std::vector<cf32> v = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    std::vector<cf32> pre(6), out(5);
    track_loo_avg(v.data(), 5, 1, cf32{0, 0}, 0.0f, pre.data(), out.data());
    EXPECT_FLOAT_EQ(out[0].re, 2.0f);  // neighbours {2}
    EXPECT_FLOAT_EQ(out[2].re, 3.0f);  // {2, 4}
    EXPECT_FLOAT_EQ(out[4].re, 4.0f);  // {4}
    track_loo_avg(v.data(), 5, 2, cf32{8, 0}, 4.0f, pre.data(), out.data());
    EXPECT_FLOAT_EQ(out[0].re, (2 + 3 + 8) / 6.0f);  // clipped start takes the prior
    EXPECT_FLOAT_EQ(out[2].re, (1 + 2 + 4 + 5) / 4.0f);
    std::vector<cf32> one = {{7, 0}};
    track_loo_avg(one.data(), 1, 4, cf32{0, 0}, 0.0f, pre.data(), out.data());
    EXPECT_FLOAT_EQ(out[0].re, 0.0f);  // no other member
}

}  // namespace

namespace {

// A fit that reads back the frequency it was given (symbols all 1 before de-rotation) and scores
// it by closeness to a target, recording every call.
struct grid_probe {
    double target_hz;
    float rate;
    std::vector<std::pair<int, double>> calls;  // mode, Hz
};

float probe_fit(const cf32 *w, size_t n, int mode, float, void *ctx) {
    auto *g = static_cast<grid_probe *>(ctx);
    cf32 step = cf32_mul_conj(w[1], w[0]);
    double hz = -std::atan2(step.im, step.re) / (2 * M_PI) * g->rate;
    g->calls.push_back({mode, hz});
    (void)n;
    return (float)-std::fabs(hz - g->target_hz);
}

TEST(Psk, FrequencyHuntGrids) {
    std::vector<cf32> y(50, cf32{1.0f, 0.0f}), work(50);
    grid_probe g{7.3, 200.0f, {}};
    double best = 0;
    float f = track_hunt_freq(y.data(), y.size(), 10.5f, 200.0f, probe_fit, &g, work.data(), &best);
    EXPECT_NEAR(f * 200.0f, 7.3f, 1e-3);
    EXPECT_NEAR(best, 0.0, 1e-3);
    ASSERT_EQ(g.calls.size(), 193u + 193u + 10u);
    // Coarse pass: -24 .. +24 Hz in 0.25 Hz steps, quick mode, in grid order.
    for (int j = 0; j < 193; j++) {
        EXPECT_EQ(g.calls[j].first, 1);
        EXPECT_NEAR(g.calls[j].second, -24.0 + 0.25 * j, 1e-3) << j;
    }
    // Full pass in order of the coarse scores: the nearest first.
    EXPECT_EQ(g.calls[193].first, 0);
    EXPECT_NEAR(g.calls[193].second, 7.25, 1e-3);
    // Fine pass: +-0.125 Hz in 0.025 Hz steps around the coarse best.
    const double fine[10] = {-5, -4, -3, -2, -1, 1, 2, 3, 4, 5};
    for (int e = 0; e < 10; e++) {
        EXPECT_EQ(g.calls[386 + e].first, 0);
        EXPECT_NEAR(g.calls[386 + e].second, 7.25 + 0.025 * fine[e], 1e-3) << e;
    }
}

}  // namespace

namespace {

// The FZevra carriage variant: QPSK at 1200 Bd in 300 .. 2700 Hz, demodulated coherently.
TEST(Psk, FzevraVariantRoundTrip) {
    arena *a = arena_create(0);
    auto bits = random_bits(400, 31);
    psk_params p;
    sc_qpsk_params_init(&p, 1200.0f, a, bits.size());
    p.carrier_hz = 1500.0f;
    p.phase0 = -0.7f;
    ASSERT_NE(p.work_buf1, nullptr);
    std::vector<cf32> x(psk_modulated_len(&p, bits.size()));
    ASSERT_EQ(x.size(), 200u * 10 + 2 * 81);
    ASSERT_EQ(psk_modulate(bits.data(), bits.size(), x.data(), x.size(), &p), x.size());
    std::vector<float> soft(bits.size());
    size_t n = 0;
    psk_demodulate(x.data(), x.size(), soft.data(), soft.size(), &n, &p);
    ASSERT_EQ(n, bits.size());
    for (size_t i = 0; i < n; i++) ASSERT_EQ(soft[i] < 0, bits[i] == 1) << i;
    arena_destroy(a);
}

}  // namespace

}  // namespace psk_test
