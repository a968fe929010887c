// The modem chain: mode tables, burst modulation and demodulation (clean and through the
// channel), and the spectral regions with their duration estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/modem/modem_chain.h"
#include "tests/support/channel_sim.h"
#include "tests/support/test_log.h"

namespace {

// Mode numbers are checked through the whole chain: the lookup tables, the parameter setup and
// release, burst modulation with demodulation, and the spectral regions that pick a mode and
// estimate how long a frame lasts. ModemBurst gives each test an arena and a helper that sizes the
// output before modulating. Bits go in as one byte each, come out as complex samples behind a
// 1200-sample preamble, and are recovered from the bare samples or after the channel simulator.
// The region tests also read the log, so they empty it before they compare lines.
TEST(ModemChain, ModeTable) {
    struct Case {
        uint32_t mode;
        const char *name;
        int32_t bits;
        float rate;
    } cases[] = {{0, "NB8FSK", 3, 6.25f},
                 {1, "UNKNOWN", 2, 50.0f},
                 {2, "QPSK", 2, 200.0f},
                 {3, "8PSK", 3, 300.0f},
                 {4, "OFDM", 48, 50.0f},
                 {7, "UNKNOWN", 2, 50.0f},
                 {0xFFFFFFFFu, "UNKNOWN", 2, 50.0f}};
    for (const auto &c : cases) {
        EXPECT_STREQ(modem_mode_name(c.mode), c.name) << c.mode;
        EXPECT_EQ(modem_bits_per_symbol(c.mode), c.bits) << c.mode;
        EXPECT_EQ(modem_symbol_rate(c.mode), c.rate) << c.mode;
    }
}

TEST(ModemChain, ParamsByMode) {
    arena *a = arena_create(0);
    modem_params mp;
    modem_params_init(&mp, 0, a);
    EXPECT_EQ(mp.mode, 0);
    // At 12000 samples a second, 6.25 baud gives 12000 / 6.25 = 1920 samples per symbol. The 300
    // baud of mode 3 gives the 40 checked further down.
    EXPECT_EQ(mp.params.fsk.samples_per_symbol, 1920u);
    EXPECT_EQ(mp.params.fsk.fft_len, 131072u);
    modem_params_free(&mp);
    modem_params_init(&mp, 3, a);
    EXPECT_EQ(mp.mode, 3);
    EXPECT_EQ(mp.params.psk.samples_per_symbol, 40u);
    EXPECT_NE(mp.params.psk.taps, nullptr);
    modem_params_free(&mp);
    // Freeing clears the pointer in the caller's struct, so the struct can go straight into the
    // next init without keeping a stale address.
    EXPECT_EQ(mp.params.psk.taps, nullptr);
    modem_params_init(&mp, 4, a);
    EXPECT_EQ(mp.mode, 4);
    EXPECT_EQ(mp.params.ofdm.fft_len, 256u);
    EXPECT_EQ(mp.params.ofdm.cp_len, 96u);
    EXPECT_EQ(mp.params.ofdm.carrier_count, 28);
    ASSERT_NE(mp.params.ofdm.sym_in, nullptr);
    // One OFDM symbol with its cyclic prefix is 256 + 96 = 352 samples, and the preamble has that
    // same length.
    std::vector<cf32> pre(352);
    EXPECT_EQ(ofdm_preamble_generate(&mp.params.ofdm, pre.data(), pre.size()), 352u);
    modem_params_free(&mp);
    EXPECT_EQ(mp.params.ofdm.sym_in, nullptr);
    // An unknown mode keeps its number and must still be accepted by the free call, so callers can
    // pair init and free without checking the mode.
    modem_params_init(&mp, 9, a);
    EXPECT_EQ(mp.mode, 9);
    modem_params_free(&mp);
    modem_params_free(nullptr);
    arena_destroy(a);
}

std::vector<uint8_t> random_bits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &v : b) v = (uint8_t)(rng() & 1);
    return b;
}

class ModemBurst : public ::testing::Test {
protected:
    void SetUp() override { a = arena_create(0); }
    void TearDown() override { arena_destroy(a); }
    std::vector<cf32> modulate(const modem_burst &b) {
        // The buffer has exactly the announced length, so the modulator and modulate_burst_len
        // must agree to the sample; a length that came out too small would make the modulation
        // fail.
        std::vector<cf32> out(modulate_burst_len(&b));
        size_t n = modulate_burst(&b, out.data(), out.size(), a);
        EXPECT_EQ(n, out.size());
        out.resize(n);
        return out;
    }
    arena *a = nullptr;
};

TEST_F(ModemBurst, SegmentLengthsBehindThePreamble) {
    auto bits = random_bits(192, 1);
    struct Case {
        int32_t mode;
        size_t samples;
    } cases[] = {{0, 1200 + 64 * 1920},
                 {2, 1200 + 96 * 60 + 2 * 481},
                 {3, 1200 + 64 * 40 + 2 * 321},
                 {1, 1200},
                 {4, 1200},  // a mode-4-only burst is its preamble
                 {11, 1200}};
    for (const auto &c : cases) {
        modem_burst b{};
        b.segment_count = 1;
        b.modes[0] = c.mode;
        b.bits[0] = bits.data();
        b.nbits[0] = bits.size();
        EXPECT_EQ(modulate_burst_len(&b), c.samples) << c.mode;
        auto x = modulate(b);
        ASSERT_EQ(x.size(), c.samples) << c.mode;
        // The factor 0.0005235988 is 2 * pi / 12000. Sample 600, the middle of the preamble, falls
        // on 75 whole turns of 1500 Hz, so the expected value is 1 in every mode.
        EXPECT_NEAR(x[600].re, std::cos(0.0005235988f * 1500.0f * 600.0f), 1e-3) << c.mode;
    }
    modem_burst b{};
    // Too many segments fail even though the buffer would hold a preamble. Zero segments are valid
    // and give the preamble alone, which is why 1199 samples are too few and 2000 are enough.
    b.segment_count = 17;
    std::vector<cf32> out(2000);
    EXPECT_EQ(modulate_burst(&b, out.data(), out.size(), a), 0u);
    b.segment_count = 0;
    EXPECT_EQ(modulate_burst(&b, out.data(), 1199, a), 0u);
    EXPECT_EQ(modulate_burst(&b, out.data(), out.size(), nullptr), 0u);
    EXPECT_EQ(modulate_burst(&b, out.data(), out.size(), a), 1200u);
}

TEST_F(ModemBurst, EightFskBurstComesBack) {
    auto bits = random_bits(192, 2);
    // Value initialization sets modes[0] to 0, which selects 8FSK, so the mode needs no
    // assignment.
    modem_burst b{};
    b.segment_count = 1;
    b.bits[0] = bits.data();
    b.nbits[0] = bits.size();
    auto x = modulate(b);
    // Clean, with a lead of silence.
    std::vector<cf32> in(700, cf32{0.0f, 0.0f});
    in.insert(in.end(), x.begin(), x.end());
    modem_burst r;
    ASSERT_EQ(demodulate_burst(in.data(), in.size(), &r, a), 1);
    ASSERT_EQ(r.segment_count, 1u);
    EXPECT_EQ(r.modes[0], 0);
    ASSERT_EQ(r.nbits[0], 192u);
    EXPECT_EQ(0, std::memcmp(r.bits[0], bits.data(), 192));

    // Real audio through the channel: noise, leading noise, a carrier offset and clock error.
    std::vector<float> audio(x.size());
    // The simulator works on real audio, so only the real part is sent. After the channel the
    // samples become complex again with a zero imaginary part, as sound card input would be.
    for (size_t i = 0; i < x.size(); i++) audio[i] = x[i].re;
    chansim_params cp;
    cp.seed = 5;
    cp.snr_db = 12.0;
    cp.delay_samples = 900.0;
    cp.freq_offset_hz = 1.5;
    // Over the 124080 samples, 50 ppm adds up to about 6 samples, a small part of a 1920-sample
    // symbol.
    cp.clock_ppm = 50.0;
    std::vector<float> rx(chansim_output_len(&cp, audio.size()));
    ASSERT_EQ(chansim_apply(&cp, audio.data(), audio.size(), rx.data(), rx.size()), rx.size());
    std::vector<cf32> rxc(rx.size());
    for (size_t i = 0; i < rx.size(); i++) rxc[i] = {rx[i], 0.0f};
    ASSERT_EQ(demodulate_burst(rxc.data(), rxc.size(), &r, a), 1);
    // The channel's output can be longer than the burst, and what follows the data may be read as
    // further symbols. More than 192 bits are therefore allowed, and only the first 192 are
    // compared.
    ASSERT_GE(r.nbits[0], 192u);
    int errors = 0;
    for (size_t i = 0; i < 192; i++) errors += r.bits[0][i] != bits[i];
    EXPECT_EQ(errors, 0);
}

TEST_F(ModemBurst, NoPreambleOrHostileAudioIsNoBurst) {
    modem_burst r;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(9);
    std::normal_distribution<float> n(0.0f, 1.0f);
    // With 8000 samples there is ample room for a 1200-sample preamble, so the noise is refused
    // for what it contains and not for its length.
    std::vector<cf32> noise(8000);
    for (auto &v : noise) v = {n(rng), n(rng)};
    EXPECT_EQ(demodulate_burst(noise.data(), noise.size(), &r, a), 0);
    for (cf32 v : {cf32{nan, nan}, cf32{inf, -inf}, cf32{1e30f, 0.0f}, cf32{0.0f, 0.0f}}) {
        std::vector<cf32> x(6000, v);
        EXPECT_EQ(demodulate_burst(x.data(), x.size(), &r, a), 0) << v.re;
    }
    EXPECT_EQ(demodulate_burst(nullptr, 10, &r, a), 0);
    // A preamble with nothing after it has no data to read.
    modem_burst b{};
    auto x = modulate(b);
    // The input is now 1201 samples, the full preamble and a single sample after it, far less than
    // one 1920-sample symbol.
    x.push_back({0.0f, 0.0f});
    EXPECT_EQ(demodulate_burst(x.data(), x.size(), &r, a), 0);
}

TEST(SpectralRegion, SelectAndName) {
    spectral_region r;
    struct Case {
        int32_t region;
        bool override;
        int32_t want;
        const char *line;
    } cases[] = {{0, false, SPECTRAL_EMERGENCY, ""},
                 {1, false, SPECTRAL_ANNOUNCE, "Selected ANNOUNCE region (QPSK)"},
                 {2, false, SPECTRAL_BULK, "Selected BULK region (OFDM)"},
                 {7, false, SPECTRAL_ANNOUNCE, "Selected ANNOUNCE region (QPSK)"},
                 {-1, false, SPECTRAL_ANNOUNCE, "Selected ANNOUNCE region (QPSK)"},
                 {2, true, SPECTRAL_EMERGENCY, "Selected EMERGENCY region (override)"}};
    // Earlier debug lines are taken out first, since the first row expects an empty log. Each
    // later take then returns just the line of its own selection.
    test_log_take(LOG_DEBUG);
    for (const auto &c : cases) {
        // Numbers outside 0 to 2 fall back to ANNOUNCE, while the override leads to EMERGENCY
        // whatever region was asked for. Plain EMERGENCY logs nothing; only the override does.
        spectral_region_select(&r, c.region, c.override);
        EXPECT_EQ(r.region, c.want) << c.region;
        EXPECT_EQ(test_log_take(LOG_DEBUG), c.line) << c.region;
    }
    spectral_region_select(&r, 2, false);
    EXPECT_EQ(r.center_hz, 2200.0f);
    // rate_or_carriers holds a carrier count for the OFDM region and a symbol rate for the others,
    // so the mode decides which member may be read. The band reaches 700 Hz either side of 2200
    // Hz, from 1500 to 2900.
    EXPECT_EQ(r.rate_or_carriers.count, 28);
    EXPECT_EQ(spectral_region_bandwidth(&r), 1400.0f);
    EXPECT_EQ(spectral_region_bandwidth(nullptr), 0.0f);
    spectral_region_select(&r, 0, false);
    EXPECT_EQ(r.rate_or_carriers.rate_hz, 6.25f);
    EXPECT_STREQ(spectral_region_name(0), "EMERGENCY");
    EXPECT_STREQ(spectral_region_name(1), "ANNOUNCE");
    EXPECT_STREQ(spectral_region_name(2), "BULK");
    EXPECT_STREQ(spectral_region_name(3), "UNKNOWN");
}

TEST(SpectralRegion, DurationEstimate) {
    spectral_region r;
    spectral_region_select(&r, SPECTRAL_ANNOUNCE, false);
    test_log_take(LOG_DEBUG);
    // 23 bytes are 184 bits or 92 QPSK symbols, which take 460 ms at 200 baud. The coding overhead
    // doubles that to 920 ms, and the 177 ms preamble makes 1097.
    EXPECT_NEAR(spectral_region_estimate_duration(&r, 23), 1097.0f, 0.01f);
    EXPECT_EQ(test_log_take(LOG_DEBUG),
              "Estimated frame duration: 1097.0 ms (preamble=177.0, payload=920.0, FEC overhead=2.00x)");
    spectral_region_select(&r, SPECTRAL_BULK, false);
    EXPECT_NEAR(spectral_region_estimate_duration(&r, 100), 652.0f, 0.5f);
    spectral_region_select(&r, SPECTRAL_EMERGENCY, false);
    // 88 bits at 6.25 baud, three bits a symbol, rate 1/2: 9386.7 ms.
    EXPECT_NEAR(spectral_region_estimate_duration(&r, 11), 177.0f + 88 * 333.33334f / 6.25f * 2.0f, 0.1f);
    EXPECT_EQ(spectral_region_estimate_duration(nullptr, 10), 0.0f);
    spectral_region odd = r;
    odd.mode = 9;
    // An unknown mode contributes no payload time, so the preamble's 177 ms remain and a warning
    // is logged. A null region gives 0 instead.
    EXPECT_EQ(spectral_region_estimate_duration(&odd, 10), 177.0f);
    EXPECT_EQ(test_log_take(LOG_WARN), "Unknown modem mode 9 in duration estimate");
    // A hand-made record without a rate does not divide by zero.
    odd = r;
    odd.rate_or_carriers.rate_hz = 0.0f;
    EXPECT_EQ(spectral_region_estimate_duration(&odd, 10), 177.0f);
    odd.mode = MODEM_MODE_OFDM;
    odd.rate_or_carriers.count = 0;
    EXPECT_EQ(spectral_region_estimate_duration(&odd, 10), 177.0f);
}

TEST(SpectralRegion, ContainsFrequency) {
    struct Case {
        float hz;
        bool emergency, announce, bulk;
    } cases[] = {{350.0f, true, true, false},  {1500.0f, false, true, true},  {2900.5f, false, false, false},
                 {300.0f, true, false, false}, {299.9f, false, false, false}, {2900.0f, false, false, true}};
    for (const auto &c : cases) {
        EXPECT_EQ(spectral_region_contains_freq(0, c.hz), c.emergency) << c.hz;
        EXPECT_EQ(spectral_region_contains_freq(1, c.hz), c.announce) << c.hz;
        EXPECT_EQ(spectral_region_contains_freq(2, c.hz), c.bulk) << c.hz;
        EXPECT_FALSE(spectral_region_contains_freq(3, c.hz));
    }
}

}  // namespace
