/*
 * Checks the receive side of the OFDM modem by modulating known bits and reading them back.
 * Helpers build a parameter record for one of three geometries and a burst of silence, preamble
 * and frame; the tests then distort that signal and look at the sync result, the soft bits and the
 * estimates the demodulator leaves in the record. A record takes its buffers from an arena, so the
 * arena has to outlive it, and one record may serve several demodulations in a row. The link tests
 * run whole frames through a simulated channel and judge both where the frame was found and
 * whether it decoded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/ofdm.h"
#include "tests/support/test_bytes.h"
#include "daemon/modem/ofdm_internal.h"
#include "tests/support/ofdm_link.h"

namespace {

// Owns the arena behind a test's parameter records. The records hold pointers into it, so the
// holder must stay in scope for as long as they are used.
struct ArenaHolder {
    arena *a = arena_create(1 << 22);
    ~ArenaHolder() { arena_destroy(a); }
};

// Sigma applies to the real and the imaginary part separately, so the noise power is 2 * sigma^2.
// With sigma 0.05 that is 0.005, about 23 dB below a signal of unit RMS. The fixed seed makes each
// run see the same samples.
std::vector<cf32> noise(size_t n, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, sigma);
    std::vector<cf32> x(n);
    for (auto &v : x) v = {g(rng), g(rng)};
    return x;
}

// The record of each geometry in use, ready to modulate a 9720-bit codeword.
enum Geometry { BULK, FZ_QPSK, FZ_8PSK };

// The interleaver must be enabled last, because its block size follows from the pilots and
// modulations set before it. Bulk carries 24 * 2 = 48 bits a symbol, FZ_QPSK 21 * 2 = 42 and
// FZ_8PSK 21 * 3 = 63, so 9720 bits need 203, 232 and 155 symbols.
ofdm_params make(Geometry g, arena *a) {
    ofdm_params p = g == BULK ? ofdm_params_init(12000, 50, 28, a)
                              : ofdm_params_init_fzevra_geom(12000, 24, 16, 1600, true, a);
    if (g != BULK) {
        ofdm_set_pilot_count(&p, 3, true);
        p.rx_flags = OFDM_RX_NOISE_WEIGHTS;
    }
    if (g == FZ_8PSK) {
        // All 24 carriers are set, not just the present data carriers: the scattered pilots move
        // with each symbol, so a carrier that is a pilot now carries data later.
        for (int k = 0; k < 24; k++) ofdm_set_carrier_modulation(&p, k, OFDM_MOD_8PSK);
    }
    ofdm_enable_bit_interleaver(&p, 9720);
    return p;
}

// Preamble then the frame of bits, complex, at an offset of lead samples of silence.
std::vector<cf32> burst(ofdm_params &p, const std::vector<uint8_t> &bits, size_t lead) {
    // In the bulk geometry this is lead + 352 + 71456 samples. The frame's first data sample
    // therefore lies at lead + fft_len + cp_len, which the tests use as the true start.
    std::vector<cf32> x(lead + p.fft_len + p.cp_len + ofdm_modulated_len(&p, bits.size()), cf32{0, 0});
    size_t n = ofdm_preamble_generate(&p, x.data() + lead, x.size() - lead);
    n += ofdm_modulate(bits.data(), bits.size(), x.data() + lead + n, x.size() - lead - n, &p);
    // Both generators return 0 when they refuse, so a refusal shows up here as a short total
    // rather than as a puzzling sync or decoding failure later.
    EXPECT_EQ(lead + n, x.size());
    return x;
}

TEST(OfdmSync, PreambleAloneDelayedAndNoise) {
    ArenaHolder h;
    ofdm_params p = make(BULK, h.a);
    std::vector<cf32> pre(352);
    ASSERT_EQ(ofdm_preamble_generate(&p, pre.data(), pre.size()), 352u);
    ofdm_sync_result r = ofdm_sync_detect(nullptr, pre.data(), pre.size(), &p);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.data_start, 352u);
    EXPECT_NEAR(r.metric, 1.0f, 0.01f);
    EXPECT_NEAR(r.freq_offset_hz, 0.0f, 0.5f);
    // Inside a longer signal the preamble is followed by its frame.
    std::vector<uint8_t> bits = test_random_bits(9720, 5);
    for (size_t d : {1u, 500u, 4321u}) {
        std::vector<cf32> x = burst(p, bits, d);
        ofdm_sync_result s{};
        ofdm_sync_detect(&s, x.data(), x.size(), &p);
        // The back-walk stops where the metric falls below 0.9 of the peak: a few samples before the
        // plateau's first sample when silence precedes, never after it; well inside the prefix.
        EXPECT_EQ(s.found, 1) << d;
        EXPECT_LE(s.data_start, d + 352) << d;
        EXPECT_GE(s.data_start + 16, d + 352) << d;
        std::vector<cf32> z = noise(x.size(), 0.05f, (unsigned)d);
        for (size_t i = 0; i < x.size(); i++) x[i] = cf32_add(x[i], z[i]);
        ofdm_sync_detect(&s, x.data(), x.size(), &p);
        EXPECT_EQ(s.found, 1) << d;
        // Noise blurs the point where the back-walk stops, so the start is expected about 6
        // samples early, give or take 8: from 14 samples early to 2 late.
        EXPECT_NEAR((double)s.data_start, (double)(d + 352) - 6, 8.0) << d;
    }
    std::vector<cf32> x = noise(20000, 1.0f, 9);
    ofdm_sync_result s = ofdm_sync_detect(nullptr, x.data(), x.size(), &p);
    EXPECT_EQ(s.found, 0);
    EXPECT_EQ(s.data_start, 0u);
    // One sample less than the 256-point transform cannot hold a preamble, and a null signal must
    // likewise give "not found" instead of being read.
    EXPECT_EQ(ofdm_sync_detect(nullptr, pre.data(), 255, &p).found, 0);
    EXPECT_EQ(ofdm_sync_detect(nullptr, nullptr, 352, &p).found, 0);
}

TEST(OfdmSync, CarrierOffsetIsMeasured) {
    ArenaHolder h;
    ofdm_params p = make(BULK, h.a);
    std::vector<cf32> clean = burst(p, test_random_bits(9720, 6), 600);
    // The preamble's equal halves lie 128 samples apart, so an offset turns the phase between them
    // by half a turn at 12000 / 256 = 46.9 Hz. These offsets stay inside that limit, beyond which
    // the phase alone would be ambiguous.
    for (float off : {-30.0f, -7.5f, 12.0f, 40.0f}) {
        std::vector<cf32> x = noise(clean.size(), 0.01f, 3);
        for (size_t i = 0; i < x.size(); i++) x[i] = cf32_add(x[i], clean[i]);
        // Shifting down by -off moves the signal up by off, which is the value the detector has to
        // report.
        ofdm_shift_down(x.data(), x.size(), -off, 12000);
        ofdm_sync_result s = ofdm_sync_detect(nullptr, x.data(), x.size(), &p);
        ASSERT_EQ(s.found, 1) << off;
        EXPECT_NEAR(s.freq_offset_hz, off, 0.5f) << off;
    }
}

TEST(OfdmDemod, CleanFrameReproducesTheCodewordInEveryGeometry) {
    for (Geometry g : {BULK, FZ_QPSK, FZ_8PSK}) {
        ArenaHolder h;
        ofdm_params p = make(g, h.a);
        std::vector<uint8_t> bits = test_random_bits(9720, 10 + g);
        std::vector<cf32> x = burst(p, bits, 200);
        const size_t start = 200 + p.fft_len + p.cp_len;
        std::vector<float> soft(p.block_bits);
        // Starts at a value that is neither zero nor the block size, so the zero expected below
        // can only have been written by the refusing call.
        size_t count = 99;
        ofdm_demodulate(x.data(), x.size(), start, soft.data(), soft.size() - 1, &count, &p);
        EXPECT_EQ(count, 0u) << g;  // no room for every bit
        ofdm_demodulate(x.data(), x.size(), start, soft.data(), soft.size(), &count, &p);
        ASSERT_EQ(count, p.block_bits) << g;
        EXPECT_EQ(p.estimates_valid, 1) << g;
        EXPECT_NEAR(p.freq_estimate_hz, 0.0f, 0.2f) << g;
        // Only the bulk geometry has its window advance switched on. With a single path it settles
        // at 10 samples, while the other geometries keep the window where the caller put it.
        EXPECT_EQ(p.window_advance, g == BULK ? 10 : 0);
        // QPSK comes back exactly. 8PSK on the top carrier, whose sidelobes the band edge cuts, may
        // land a few cells near a decision boundary: those bits are wrong but weak.
        size_t wrong = 0, weak = 0;
        // Covers the 9720 codeword bits only. The block is longer (9744 or 9765 soft bits), and
        // the padding at its end is not compared.
        for (size_t i = 0; i < bits.size(); i++) {
            // A negative soft bit means 1 and a positive one means 0; the magnitude is the
            // confidence.
            if ((soft[i] < 0) == (bits[i] == 1)) continue;
            wrong++;
            weak += std::fabs(soft[i]) < 1.0f;
        }
        EXPECT_LE(wrong, g == FZ_8PSK ? 10u : 0u) << g;
        // Equality demands that each wrong bit is also a weak one. A confident error would mislead
        // a decoder far more than one close to zero.
        EXPECT_EQ(weak, wrong) << g;
    }
}

TEST(OfdmDemod, OneSymbolTakesThePlainPathTwoTheScatteredReceiver) {
    ArenaHolder h;
    ofdm_params p = ofdm_params_init(12000, 50, 28, h.a);
    ofdm_enable_bit_interleaver(&p, 144);  // three symbols of 48 bits
    p.interleaver_on = 0;                  // soft bits in air order
    std::vector<uint8_t> bits = test_random_bits(96, 4);
    std::vector<cf32> x = burst(p, bits, 0);
    std::vector<float> soft(96);
    struct Case {
        size_t symbols;
        uint8_t scattered_path;
    } cases[] = {{1, 0}, {2, 1}};
    for (const Case &c : cases) {
        size_t count = 0;
        // The same record serves both cases, so this flag is cleared to keep the one-symbol case
        // from influencing the two-symbol case.
        p.noise_ema_valid = 0;
        // The sample count alone decides how many symbols are demodulated: 704 samples from start
        // 352 leave one symbol, 1056 leave two. The signal itself is the same in both cases.
        ofdm_demodulate(x.data(), 352 + c.symbols * 352, 352, soft.data(), soft.size(), &count, &p);
        ASSERT_EQ(count, 48 * c.symbols);
        EXPECT_EQ(p.estimates_valid, c.scattered_path) << c.symbols;
        for (size_t i = 0; i < count; i++) ASSERT_EQ(soft[i] < 0, bits[i] == 1) << i;
    }
}

TEST(OfdmDemod, UndersizedBuffersAndBadArguments) {
    ArenaHolder h;
    ofdm_params p = make(FZ_QPSK, h.a);
    // One sample more than the filter buffers were sized for (65536 in this geometry), the
    // smallest input that has to be refused for its length.
    std::vector<cf32> x(p.burst_fft_len + 1, cf32{0.1f, 0});
    // Large enough that capacity cannot be the reason for the refusal: 65537 samples hold 455
    // symbols of 144, or 455 * 42 = 19110 soft bits.
    std::vector<float> soft(20000);
    size_t count = 5;
    testing::internal::CaptureStderr();
    ofdm_demodulate(x.data(), x.size(), 0, soft.data(), soft.size(), &count, &p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(err,
              "[ofdm] ofdm_demodulate: filter buffers undersized — call "
              "ofdm_enable_bit_interleaver(params, codeword_bits) for the current codeword length before "
              "demodulating\n");
    // Set again before each call, because a refusal must overwrite the count with 0. A stale count
    // would make the caller read soft bits that were not produced.
    count = 5;
    ofdm_demodulate(x.data(), 1000, 1000, soft.data(), soft.size(), &count, &p);
    EXPECT_EQ(count, 0u);
    count = 5;
    ofdm_demodulate(x.data(), 1000, 900, soft.data(), soft.size(), &count, &p);  // under one symbol
    EXPECT_EQ(count, 0u);
    count = 5;
    ofdm_demodulate(nullptr, 1000, 0, soft.data(), soft.size(), &count, &p);
    EXPECT_EQ(count, 0u);
    ofdm_demodulate(x.data(), 1000, 0, soft.data(), soft.size(), nullptr, &p);  // nothing to report to
}

TEST(OfdmDemod, DriftBetweenHalvesIsWrappedAcrossPlusMinusPi) {
    // Correlations of the two halves just either side of +-pi: a small step, not nearly a turn.
    const double eps = 0.05;
    const cf32 c1 = {(float)std::cos(M_PI - eps), (float)std::sin(M_PI - eps)};
    const cf32 c2 = {(float)std::cos(-M_PI + eps), (float)std::sin(-M_PI + eps)};
    // The angles are pi - 0.05 and -pi + 0.05, so their plain difference is -2 pi + 0.1. Wrapped,
    // it is the true step of 0.1, and 0.1 / (101 * 7) gives about 1.4e-4. Without the wrap the
    // result would be about -8.7e-3, with the wrong sign as well. Swapping the arguments negates
    // the drift.
    EXPECT_NEAR(ofdm_pilot_drift(c1, c2, 101, 7), 2 * eps / 707.0, 1e-6);
    EXPECT_NEAR(ofdm_pilot_drift(c2, c1, 101, 7), -2 * eps / 707.0, 1e-6);
    const cf32 a = {(float)std::cos(0.3), (float)std::sin(0.3)},
               b = {(float)std::cos(0.5), (float)std::sin(0.5)};
    // Away from the wrap the result is simply the angle step over the product of the last two
    // arguments: 0.2 / 80 = 0.0025.
    EXPECT_NEAR(ofdm_pilot_drift(a, b, 10, 8), 0.2 / 80.0, 1e-6);
}

TEST(OfdmDemod, HostileAudioGivesFiniteSoftBitsAndNoSync) {
    ArenaHolder h;
    ofdm_params p = make(BULK, h.a);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        float value;
        float every_other;
    } cases[] = {
        {"nan", std::nanf(""), 0.3f}, {"inf", inf, -inf}, {"huge", 3e38f, -3e38f}, {"silence", 0.0f, 0.0f}};
    // One record goes through the cases in turn, so anything the nan case leaves in it is still
    // there for those that follow.
    for (const Case &c : cases) {
        // A preamble's length and a full block of 203 symbols, so the demodulator has to deliver
        // all 9744 soft bits, however useless the audio.
        std::vector<cf32> x(352 + 203 * 352);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = {i % 2 ? c.value : c.every_other, i % 3 ? c.value : 0.0f};
        EXPECT_EQ(ofdm_sync_detect(nullptr, x.data(), x.size(), &p).found, 0) << c.name;
        std::vector<float> soft(p.block_bits);
        size_t count = 0;
        ofdm_demodulate(x.data(), x.size(), 352, soft.data(), soft.size(), &count, &p);
        ASSERT_EQ(count, p.block_bits) << c.name;
        // A nan fails both conditions, since any comparison with it is false. The bound of 127
        // also catches soft bits that are finite but have grown out of range.
        for (float v : soft) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 127.0f) << c.name;
    }
}

// 8PSK cells take their hard decisions from the angle of a cell: audio that is not a number has none.
TEST(OfdmDemod, HostileAudioGivesFiniteSoftBitsInThe8pskGeometry) {
    ArenaHolder h;
    ofdm_params p = make(FZ_8PSK, h.a);
    const size_t sym = p.fft_len + p.cp_len;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        float value;
        float every_other;
    } cases[] = {{"nan", std::nanf(""), 0.3f}, {"inf", inf, -inf}, {"huge", 3e38f, -3e38f}};
    for (const Case &c : cases) {
        std::vector<cf32> x(sym * 4);  // two symbols or more take the scattered-pilot receiver
        for (size_t i = 0; i < x.size(); i++)
            x[i] = {i % 2 ? c.value : c.every_other, i % 3 ? c.value : 0.0f};
        std::vector<float> soft(p.block_bits * 2);
        size_t count = 0;
        // Each case starts without the noise state of the one before, so a failure belongs to the
        // case named in the message.
        p.noise_ema_valid = 0;
        ofdm_demodulate(x.data(), x.size(), sym, soft.data(), soft.size(), &count, &p);
        ASSERT_GT(count, 0u) << c.name;
        for (size_t i = 0; i < count; i++)
            ASSERT_TRUE(std::isfinite(soft[i]) && std::fabs(soft[i]) <= 127.0f) << c.name << " " << i;
    }
}

TEST(OfdmLink, BulkFramesDecodeThroughTheChannelAtEveryRate) {
    ofdm_link *link = ofdm_link_create();
    for (int rate = 0; rate < 3; rate++) {
        ofdm_link_case c;
        c.rate = rate;
        c.payload_seed = 100 + rate;
        c.channel.seed = 7 + rate;
        c.channel.snr_db = 10.0;
        c.channel.freq_offset_hz = 17.0;
        // Over the 71456 samples of a frame, 200 ppm adds up to about 14 samples of drift. A
        // window fixed at the start would slide by that much before the last symbol.
        c.channel.clock_ppm = 200.0;
        ofdm_link_result r = ofdm_link_run(link, c);
        EXPECT_TRUE(r.found) << rate;
        EXPECT_LE(std::labs(r.timing_error), 60) << rate;  // early, inside the 96-sample prefix
        EXPECT_NEAR(r.sync_hz, 17.0f, 3.0f) << rate;
        EXPECT_EQ(r.soft_count, 9744u) << rate;
        EXPECT_TRUE(r.exact) << rate;
    }
    ofdm_link_destroy(link);
}

// Near the code's threshold the sync must still put the data start on the frame's first sample: a
// start late inside the preamble's prefix, or a noise peak elsewhere, loses frames the code would save.
TEST(OfdmLink, LowSnrFramesAreFoundAtTheirStart) {
    ofdm_link *link = ofdm_link_create();
    const int frames = 24;
    int placed = 0, decoded = 0;
    for (int k = 0; k < frames; k++) {
        ofdm_link_case c;
        c.payload_seed = 500 + (uint32_t)k;
        // The lead grows by 37 samples a frame, from 2000 to 2851, so the preamble does not keep
        // falling on the same alignment. Sign of the offset, phase and noise seed vary as well.
        c.lead_samples = 2000 + (size_t)(k * 37 % 2000);
        c.channel.seed = 900 + (uint64_t)k;
        c.channel.snr_db = 0.0;
        c.channel.freq_offset_hz = k % 2 ? 10.0 : -10.0;
        c.channel.phase_rad = 0.37 * k;
        ofdm_link_result r = ofdm_link_run(link, c);
        placed += r.found && std::labs(r.timing_error) <= 8;
        decoded += r.exact;
    }
    // At 0 dB a single unlucky frame is no defect, so the test counts over the 24 frames: 23 must
    // be placed within 8 samples and 21 must decode exactly.
    EXPECT_GE(placed, frames - 1);
    EXPECT_GE(decoded, frames - 3);
    ofdm_link_destroy(link);
}

TEST(OfdmLink, InBandCarrierIsExcisedAndTheFrameStillDecodes) {
    ofdm_link *link = ofdm_link_create();
    ofdm_link_case c;
    c.channel.seed = 21;
    c.channel.snr_db = 10.0;
    c.channel.freq_offset_hz = -9.0;
    c.channel.clock_ppm = 200.0;
    c.interferer_db = 10.0f;
    ofdm_link_result r = ofdm_link_run(link, c);
    EXPECT_TRUE(r.found);
    // An exact payload alone would not show that the carrier was removed, as the code might have
    // corrected the damage by itself. Both checks are needed.
    EXPECT_GT(r.excised_hz, 0.0f);
    EXPECT_TRUE(r.exact);
    ofdm_link_destroy(link);
}

}  // namespace

namespace {

TEST(OfdmDemod, EarlyEchoMovesTheWindowInsideThePrefix) {
    // A weaker path arriving before the one the data start points at.
    // The profile's main lobe spreads a path over a few delays, so the earliest value reaching 0.2 of the
    // peak lies a little before the path itself.
    struct Case {
        // Distance in samples by which the weaker path leads the main one. With 0 the two coincide
        // and the signal is merely scaled by 1.7, which must leave the usual advance of 10.
        size_t early_by;
        int32_t advance_min, advance_max;
    } cases[] = {{40, 50, 60}, {0, 10, 10}};
    for (const Case &c : cases) {
        ArenaHolder h;
        ofdm_params p = make(BULK, h.a);
        std::vector<uint8_t> bits = test_random_bits(9720, 30);
        std::vector<cf32> x = burst(p, bits, 200);
        std::vector<cf32> y(x.size() + c.early_by, cf32{0, 0});
        for (size_t i = 0; i < x.size(); i++) {
            // The full-strength copy is delayed by early_by and the 0.7 copy stays at the front,
            // so the data start passed below points at the stronger, later path.
            y[i + c.early_by] = cf32_add(y[i + c.early_by], x[i]);
            y[i] = cf32_add(y[i], cf32{0.7f * x[i].re, 0.7f * x[i].im});
        }
        std::vector<float> soft(p.block_bits);
        size_t count = 0;
        ofdm_demodulate(y.data(), y.size(), c.early_by + 200 + 352, soft.data(), soft.size(), &count, &p);
        ASSERT_EQ(count, p.block_bits) << c.early_by;
        // With the path 40 samples early, the window has to move by those 40, the usual 10 and up
        // to 10 more for the lobe. Left in place, its end would take in 40 samples of the next
        // symbol from the early path. Even 60 stays within the 96-sample prefix.
        EXPECT_GE(p.window_advance, c.advance_min) << c.early_by;
        EXPECT_LE(p.window_advance, c.advance_max) << c.early_by;
        size_t wrong = 0;
        for (size_t i = 0; i < bits.size(); i++) wrong += (soft[i] < 0) != (bits[i] == 1);
        EXPECT_EQ(wrong, 0u) << c.early_by << " advance " << p.window_advance;
    }
}

}  // namespace
