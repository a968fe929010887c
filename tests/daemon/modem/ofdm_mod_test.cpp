/*
 * Checks the transmit side of the OFDM modem against a small independent receiver. The helpers mix
 * a symbol down, transform it and hand back its carrier cells, or measure a signal's RMS and the
 * share of its energy outside the band. The tests use them to verify frame length and level,
 * constellation points, bit order, the preamble's structure and the band filters. Several switch
 * off the transmit filter or the scattered pilots first, so that a cell can be compared with its
 * exact value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/ofdm.h"
#include "tests/support/test_bytes.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace ofdm_mod_test {

namespace {

// Asks for an arena of size 0, and the tests still take their full-size buffers from it. It must
// outlive the records built on it.
struct ArenaHolder {
    arena *a = arena_create(0);
    ~ArenaHolder() { arena_destroy(a); }
};

// Frequency of transform bin 0, one spacing below carrier 0. In the bulk geometry it is 2200 -
// 14.5 * 46.875 = 1520.3 Hz, which puts carriers 0 to 27 at 1567.2 to 2832.8 Hz, evenly about the
// centre.
double f0_of(const ofdm_params &p) {
    return p.centre_hz - (p.carrier_count + 1) / 2.0 * p.sample_rate / (double)p.fft_len;
}

// Cells of symbol t of a burst (carrier k at index k), mixed down and transformed without noise.
std::vector<cf32> cells(const ofdm_params &p, const std::vector<cf32> &sig, size_t t) {
    const size_t n = p.fft_len, cp = p.cp_len, start = t * (n + cp);
    std::vector<cf32> win(n), spec(n);
    for (size_t i = 0; i < n; i++) {
        // The phase runs from the first sample of the signal, not of the symbol. Restarting it for
        // each symbol would rotate the cells of later symbols. The index also skips the prefix, so
        // the window covers exactly one transform length.
        double a = -2 * M_PI * f0_of(p) * (double)(start + cp + i) / p.sample_rate;
        cf32 x = sig[start + cp + i];
        win[i] = cf32_mul(x, cf32{(float)std::cos(a), (float)std::sin(a)});
    }
    fft_radix2(win.data(), spec.data(), n, false);
    // Carrier k sits in bin k + 1, as bin 0 carries nothing.
    return std::vector<cf32>(spec.begin() + 1, spec.begin() + 1 + p.carrier_count);
}

// Takes the mean of the squared magnitudes, so a complex tone of amplitude 1 has RMS 1. The input
// must not be empty, since the sum is divided by its length.
double rms(const std::vector<cf32> &x) {
    double e = 0;
    for (cf32 v : x) e += cf32_norm(v);
    return std::sqrt(e / (double)x.size());
}

double out_of_band_fraction(const std::vector<cf32> &x) {
    // The signal is padded with zeros to a power of two. It must not exceed 131072 samples, or the
    // copy would run past the buffer; the bulk frame has 71456.
    std::vector<cf32> spec(131072), pad(131072, cf32{0, 0});
    std::copy(x.begin(), x.end(), pad.begin());
    fft_radix2(pad.data(), spec.data(), pad.size(), false);
    double in_band = 0, out_band = 0;
    for (size_t i = 0; i < spec.size(); i++) {
        // Bins above the middle stand for negative frequencies. The test below takes the absolute
        // value, so -2900 .. -1500 Hz counts as in band too.
        double f =
            (i <= spec.size() / 2 ? (double)i : (double)i - (double)spec.size()) * 12000.0 / spec.size();
        (std::fabs(f) >= 1500 && std::fabs(f) <= 2900 ? in_band : out_band) += cf32_norm(spec[i]);
    }
    return out_band / (in_band + out_band);
}

TEST(OfdmMod, BulkBlockIsWholeSymbolsAtUnitRms) {
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    ofdm_enable_bit_interleaver(&p, 9720);
    std::vector<uint8_t> bits = test_random_bits(9720, 1);
    // 9720 bits at 48 a symbol are 202.5 symbols, rounded up to 203, and 203 * 352 = 71456.
    ASSERT_EQ(ofdm_modulated_len(&p, bits.size()), 71456u);
    std::vector<cf32> out(71456);
    ASSERT_EQ(ofdm_modulate(bits.data(), bits.size(), out.data(), out.size() - 1, &p), 0u);  // no room
    ASSERT_EQ(ofdm_modulate(bits.data(), bits.size(), out.data(), out.size(), &p), 71456u);
    EXPECT_NEAR(rms(out), 1.0, 1e-4);
    // Band-limited: the energy outside 1500 .. 2900 Hz falls well below the unfiltered render's.
    double filtered = out_of_band_fraction(out);
    p.tx_filter_off = 1;
    ASSERT_EQ(ofdm_modulate(bits.data(), bits.size(), out.data(), out.size(), &p), 71456u);
    EXPECT_NEAR(rms(out), 1.0, 1e-4);
    double raw = out_of_band_fraction(out);
    // The first bound is absolute. The second, relative to the unfiltered render, shows that the
    // filter is what brings the energy down.
    EXPECT_LT(filtered, 1e-4);
    EXPECT_LT(filtered * 20, raw);
}

TEST(OfdmMod, WithoutInterleaverCallTheMessageAndARawSignal) {
    ofdm_params p = ofdm_params_init(12000, 50, 28, nullptr);
    std::vector<cf32> sym(512);
    // A record made without an arena has no symbol buffers, so the test lends it two of 256 cells,
    // one transform length each.
    p.sym_in = sym.data();
    p.sym_out = sym.data() + 256;
    std::vector<uint8_t> bits = test_random_bits(9720, 2);
    std::vector<cf32> out(71456);
    testing::internal::CaptureStderr();
    size_t n = ofdm_modulate(bits.data(), bits.size(), out.data(), out.size(), &p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 71456u);
    EXPECT_EQ(err, "[ofdm] ofdm_modulate: call ofdm_enable_bit_interleaver before modulating\n");
    // Not normalised: the inverse transform's 1/N scale is still there.
    EXPECT_LT(rms(out), 0.1);
    // Unfiltered, uninterleaved: the first data carrier of symbol 0 carries bits 0 and 1 directly.
    std::vector<cf32> c = cells(p, out, 0);
    EXPECT_EQ(c[0].re > 0, bits[0] == 0);
    EXPECT_EQ(c[0].im > 0, bits[1] == 1);
}

TEST(OfdmMod, ConstellationPointsAgainstThePilot) {
    struct Case {
        uint32_t code;
        std::vector<uint8_t> bits;
        float re, im;
    } cases[] = {
        {OFDM_MOD_QPSK, {0, 0}, 0.70710678f, -0.70710678f},
        {OFDM_MOD_QPSK, {1, 1}, -0.70710678f, 0.70710678f},
        {OFDM_MOD_8PSK, {0, 1, 1}, (float)std::cos(112.5 * M_PI / 180), (float)std::sin(112.5 * M_PI / 180)},
        {OFDM_MOD_8PSK, {1, 0, 0}, (float)std::cos(7.5 * M_PI / 4), (float)std::sin(7.5 * M_PI / 4)},
        {OFDM_MOD_16QAM, {0, 0, 1, 0}, -3 * 0.31622776f, 3 * 0.31622776f},
        {OFDM_MOD_16QAM, {1, 1, 0, 1}, 1 * 0.31622776f, -1 * 0.31622776f},
    };
    for (const Case &c : cases) {
        ArenaHolder h;
        ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
        // With fixed pilots, carrier 3 is a pilot and carrier 0 carries the first bits, which is
        // what the indices below rely on.
        p.scattered = 0;
        p.tx_filter_off = 1;
        ofdm_set_uniform_data_modulation(&p, c.code);
        std::vector<cf32> out(352);
        ASSERT_EQ(ofdm_modulate(c.bits.data(), c.bits.size(), out.data(), out.size(), &p), 352u);
        std::vector<cf32> cl = cells(p, out, 0);
        cf32 pilot = cl[3];  // sent as 1 + 0j
        // Multiplying by the pilot's conjugate and dividing by its squared magnitude is a complex
        // division by the pilot. It cancels the frame's gain and phase, leaving the point as it
        // was mapped.
        cf32 v = cf32_mul_conj(cl[0], pilot);
        float g = cf32_norm(pilot);
        EXPECT_NEAR(v.re / g, c.re, 1e-4) << c.code;
        EXPECT_NEAR(v.im / g, c.im, 1e-4) << c.code;
    }
}

TEST(OfdmMod, InterleavedBlockComesBackThroughTheLayout) {
    // Noise-free hard reading of every data cell in air order, de-interleaved, gives the codeword.
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    p.tx_filter_off = 1;
    ofdm_enable_bit_interleaver(&p, 9720);
    std::vector<uint8_t> bits = test_random_bits(9720, 3);
    std::vector<cf32> out(ofdm_modulated_len(&p, bits.size()));
    ASSERT_EQ(ofdm_modulate(bits.data(), bits.size(), out.data(), out.size(), &p), out.size());
    std::vector<float> air;
    for (int t = 0; t < p.symbols_per_block; t++) {
        std::vector<cf32> cl = cells(p, out, t);
        int32_t pil[8], dat[64], np, nd;
        ofdm_symbol_layout(&p, t, pil, &np, dat, &nd);
        for (int k = 0; k < np; k++) ASSERT_GT(cl[pil[k]].re, 0) << t;
        for (int k = 0; k < nd; k++) {
            air.push_back(cl[dat[k]].re);
            // The imaginary part is negated because a second bit of 1 maps to a positive one,
            // whereas a soft bit of 1 has to be negative.
            air.push_back(-cl[dat[k]].im);
        }
    }
    ASSERT_EQ(air.size(), p.block_bits);
    std::vector<float> cw(p.block_bits);
    ofdm_deinterleave_llrs(&p, air.data(), cw.data());
    // The 24 positions after the codeword (9720 to 9743) are padding and must read as 0.
    for (size_t i = 0; i < cw.size(); i++) ASSERT_EQ(cw[i] < 0, i < bits.size() && bits[i] == 1) << i;
}

TEST(OfdmMod, RefusesMissingArgumentsAndEmptyLayouts) {
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    ofdm_enable_bit_interleaver(&p, 9720);
    std::vector<uint8_t> bits(100, 1);
    // Roomier than a full frame of 71456 samples, so none of the refusals below can come from a
    // lack of space.
    std::vector<cf32> out(80000);
    EXPECT_EQ(ofdm_modulate(nullptr, 100, out.data(), out.size(), &p), 0u);
    EXPECT_EQ(ofdm_modulate(bits.data(), 0, out.data(), out.size(), &p), 0u);
    EXPECT_EQ(ofdm_modulate(bits.data(), 100, nullptr, out.size(), &p), 0u);
    EXPECT_EQ(ofdm_modulate(bits.data(), 100, out.data(), out.size(), nullptr), 0u);
    // 65 carriers exceed the 64-entry tables, which makes this an empty record.
    ofdm_params empty = ofdm_params_init(12000, 50, 65, h.a);
    EXPECT_EQ(ofdm_modulate(bits.data(), 100, out.data(), out.size(), &empty), 0u);
    EXPECT_EQ(ofdm_preamble_generate(&empty, out.data(), out.size()), 0u);
    // Four carriers, all pilots: nothing can carry data.
    ofdm_params pilots_only = ofdm_params_init(12000, 50, 4, h.a);
    ASSERT_EQ(pilots_only.data_count, 0);
    EXPECT_EQ(ofdm_modulate(bits.data(), 100, out.data(), out.size(), &pilots_only), 0u);
}

TEST(OfdmMod, PreambleHasTwoEqualHalves) {
    struct Case {
        ofdm_params p;
        size_t len;
    };
    ArenaHolder h;
    Case cases[] = {{ofdm_params_init(12000, 50, 28, h.a), 352},
                    {ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, h.a), 144}};
    for (Case &c : cases) {
        std::vector<cf32> pre(c.len);
        EXPECT_EQ(ofdm_preamble_generate(&c.p, pre.data(), c.len - 1), 0u);
        ASSERT_EQ(ofdm_preamble_generate(&c.p, pre.data(), c.len), c.len);
        EXPECT_NEAR(rms(pre), 1.0, 1e-4);
        // The halves match only at baseband. In the bulk geometry bin 0 lies at 1520.3 Hz and
        // makes about 16.2 turns in 128 samples, so at the carrier frequency the second half is
        // rotated against the first.
        ofdm_shift_down(pre.data(), pre.size(), (float)f0_of(c.p), 12000);
        const size_t n = c.p.fft_len, cp = c.p.cp_len;
        for (size_t i = 0; i < n / 2; i++) {
            ASSERT_NEAR(pre[cp + i].re, pre[cp + n / 2 + i].re, 2e-3) << i;
            ASSERT_NEAR(pre[cp + i].im, pre[cp + n / 2 + i].im, 2e-3) << i;
        }
        // The prefix repeats the symbol's end.
        for (size_t i = 0; i < cp; i++) ASSERT_NEAR(pre[i].re, pre[n + i].re, 2e-3);
    }
}

TEST(OfdmMod, TxBandFilterKeepsTheBandAndRefusesWideMargins) {
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    ofdm_enable_bit_interleaver(&p, 9720);
    const size_t n = 100000;
    std::vector<float> in(n), out(n, 7.0f);
    for (size_t i = 0; i < n; i++) {
        in[i] = (float)(std::sin(2 * M_PI * 2200.0 * i / 12000) + std::sin(2 * M_PI * 900.0 * i / 12000));
    }
    // Each block loses a margin at both ends, so a margin of half the transform length leaves no
    // usable samples.
    ofdm_tx_band_filter(in.data(), n, 0, n, p.burst_fft_len / 2, out.data(), &p);
    EXPECT_EQ(out[0], 7.0f);  // 2 * margin == L: nothing written
    ofdm_tx_band_filter(in.data(), n, 1000, n, 2048, out.data(), &p);
    // Output index 0 belongs to input index 1000, hence the shift. The loop keeps clear of both
    // ends, where the filter sees the signal cut off. The 900 Hz tone must be gone and the 2200 Hz
    // tone unchanged in level and phase.
    for (size_t i = 2000; i < n - 3000; i += 97) {
        ASSERT_NEAR(out[i - 1000], std::sin(2 * M_PI * 2200.0 * i / 12000), 1e-3) << i;
    }
    EXPECT_EQ(out[n - 1000], 7.0f);  // writes end - start samples only
}

TEST(OfdmMod, ShiftDownAndAnalyticFilter) {
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    ofdm_enable_bit_interleaver(&p, 9720);
    const size_t n = 4096;
    std::vector<cf32> x(n);
    for (size_t i = 0; i < n; i++) {
        double a = 2 * M_PI * 2000.0 * i / 12000;
        x[i] = {(float)std::cos(a), (float)std::sin(a)};
    }
    std::vector<cf32> y = x;
    ofdm_shift_down(y.data(), n, 0.0f, 12000);
    EXPECT_EQ(y[5].re, x[5].re);
    ofdm_shift_down(y.data(), n, 2000.0f, 12000);
    // A tone moved to 0 Hz is constant, so its real part stays at 1.
    for (size_t i = 0; i < n; i += 101) ASSERT_NEAR(y[i].re, 1.0f, 1e-3);
    // A real 2000 Hz cosine becomes its analytic tone; a real 500 Hz one vanishes.
    std::vector<cf32> r(n);
    for (size_t i = 0; i < n; i++) {
        r[i] = {(float)(std::cos(2 * M_PI * 2000.0 * i / 12000) + std::cos(2 * M_PI * 500.0 * i / 12000)), 0};
    }
    ofdm_analytic_filter(r.data(), n, &p);
    // The ends are skipped because the filter sees the tone cut off there. A 2000 Hz tone repeats
    // every 6 samples, and a step of 37 moves through all six phases.
    for (size_t i = 500; i < n - 500; i += 37) {
        ASSERT_NEAR(r[i].re, x[i].re, 0.05) << i;
        ASSERT_NEAR(r[i].im, x[i].im, 0.05) << i;
    }
}

}  // namespace

}  // namespace ofdm_mod_test
