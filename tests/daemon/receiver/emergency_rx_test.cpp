// The emergency receiver and its soft helpers: the edge cases as tables, clean
// frames across the search range, noise and hostile audio, counted decodes through the channel
// simulator near the operating point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "daemon/receiver/emergency_rx.h"
#include "tests/support/channel_sim.h"

namespace {

// Checks the receiver from the bit level upwards: the soft helpers get hand-made tone magnitudes
// or LLRs with known answers, then whole rendered frames go through the search and decode. The
// audio tests share one payload, k_data, and build their signals with render, either directly or
// through centred, which adds margins and a frequency shift. Times are tied to frequency
// throughout: unless a search is pinned, a frame f Hz high is expected f * 230.4 samples late, so
// audio made for an unpinned search has to move both together. Each receiver test owns a fresh
// receiver, which keeps the decode and failure counts of one test out of the next.
constexpr size_t k_frame = 119040;

const uint8_t k_data[11] = {0x12, 0x05, 0xa1, 0x33, 0x04, 0x55, 0x66, 0x07, 0x18, 0x29, 0x3a};

// One frame's audio at offset_hz from the nominal tones, placed at start in a buffer of total
// samples (real part of the modulator's output).
std::vector<float> render(const uint8_t *data, float offset_hz, size_t start, size_t total, float amp = 1.0f) {
    // EXPECT is used in these helpers because a fatal ASSERT expands to a bare return, which does
    // not compile in a function that returns a value.
    uint8_t bits[EMERG_BITS];
    emsoft_encode_polar(data, bits);
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    p.centre_hz += offset_hz;
    std::vector<cf32> body(k_frame);
    EXPECT_EQ(fsk_modulate(bits, EMERG_BITS, body.data(), body.size(), &p), k_frame);
    std::vector<float> out(total, 0.0f);
    // The bound on start + i cuts a frame that runs past the end. A negative start converted to
    // size_t is huge, so the loop stops at once and the buffer stays silent; callers must keep the
    // start at zero or above.
    for (size_t i = 0; i < k_frame && start + i < total; i++) out[start + i] = amp * body[i].re;
    return out;
}

// A frame centred in a buffer with 0.5 s of margin either side, moved offset_hz by the channel
// simulator (without noise) and shift samples later.
constexpr size_t k_margin = 6000;
std::vector<float> centred(const uint8_t *data, float offset_hz, long shift = 0) {
    // The shift may be negative but must not go below -k_margin. The largest used is -24 Hz *
    // 230.4 = -5530 samples, which leaves the start at 470.
    std::vector<float> a = render(data, 0.0f, size_t(long(k_margin) + shift), k_frame + 2 * k_margin);
    // At zero offset the rendered samples are returned as they are, so that case does not depend
    // on the simulator.
    if (offset_hz == 0.0f) return a;
    chansim_params p;
    p.noise = false;
    p.freq_offset_hz = offset_hz;
    p.tail_samples = 0;
    std::vector<float> out(chansim_output_len(&p, a.size()));
    EXPECT_EQ(chansim_apply(&p, a.data(), a.size(), out.data(), out.size()), out.size());
    // Back to the input's length, so the margins stay 6000 samples either side; time offsets are
    // measured from the centred position.
    out.resize(a.size());
    return out;
}

// Owns one receiver and frees it when the test leaves by any path, including a failed ASSERT. Do
// not copy it: both copies would destroy the same receiver.
struct rx_holder {
    emergency_rx *rx = emergency_rx_create(12000.0f);
    ~rx_holder() { emergency_rx_destroy(rx); }
};

// Fixes the sign and bit order: a negative LLR means 1, and bit 0 is the lowest bit of the tone
// number. Tone 5 is binary 101, so bits 0 and 2 come out negative and bit 1 positive. The other
// tones hold no energy, so the ratio has no finite value and the result must sit on the limit of
// 127.
TEST(EmergencySoft, RatioLlrOfAToneFiveSymbol) {
    float mags[EMERG_METRICS] = {};
    for (int s = 0; s < EMERG_SYMBOLS; s++) mags[s * 8 + 5] = 100.0f;
    float llr[EMERG_BITS];
    emsoft_llr_today(mags, llr);
    const float want[3] = {-127.0f, 127.0f, -127.0f};
    for (int s = 0; s < EMERG_SYMBOLS; s++)
        for (int b = 0; b < 3; b++) EXPECT_EQ(llr[s * 3 + b], want[b]) << "symbol " << s << " bit " << b;
}

TEST(EmergencySoft, RatioLlrScalesAndClamps) {
    struct row {
        float even, odd;  // energy share of tones 0,2,4,6 and of 1,3,5,7 (as magnitudes of tones 0 and 1)
        float b0;
    };
    // The expected value is 30 * ln(even energy / odd energy), limited to 127 either way. Energy
    // is the magnitude squared, hence the square roots: sqrt(e) gives energy e, ln 1 and LLR 30,
    // while exp(4.3) would give 129 and is cut to 127.
    const row rows[] = {
        {1.0f, 1.0f, 0.0f},
        {std::sqrt(std::exp(1.0f)), 1.0f, 30.0f},
        {std::sqrt(std::exp(4.3f)), 1.0f, 127.0f},
        {1.0f, std::sqrt(std::exp(4.3f)), -127.0f},
    };
    for (const row &r : rows) {
        float mags[EMERG_METRICS] = {};
        for (int s = 0; s < EMERG_SYMBOLS; s++) mags[s * 8 + 0] = r.even, mags[s * 8 + 1] = r.odd;
        float llr[EMERG_BITS];
        emsoft_llr_today(mags, llr);
        EXPECT_NEAR(llr[0], r.b0, 1e-3f);
    }
}

TEST(EmergencySoft, LogI0) {
    struct row {
        double x, want;
    };
    // The value for 50 is the leading large-argument form x - 0.5 ln(2 pi x), about 47.125. The
    // next term, 1 / (8x) = 0.0025, is left out and fits in the tolerance, which grows with the
    // value to about 0.0094 there.
    const row rows[] = {{0.0, 0.0}, {1.0, std::log(1.2660658777520082)}, {3.75, std::log(9.118945860844)},
                        {10.0, std::log(2815.716628466254)}, {50.0, 50.0 - 0.5 * std::log(2 * M_PI * 50.0)}};
    EXPECT_EQ(emsoft_log_i0(0.0), 0.0);
    for (const row &r : rows) EXPECT_NEAR(emsoft_log_i0(r.x), r.want, 2e-4 * std::max(1.0, r.want)) << r.x;
    // 3.75 itself takes the small-argument polynomial (t = 1).
    const double t1 = std::log(1.0 + 3.5156229 + 3.0899424 + 1.2067492 + 0.2659732 + 0.0360768 + 0.0045813);
    EXPECT_DOUBLE_EQ(emsoft_log_i0(3.75), t1);
}

TEST(EmergencySoft, MetricsLlrsFavourTheStrongTone) {
    float mags[EMERG_METRICS];
    for (int i = 0; i < EMERG_METRICS; i++) mags[i] = 1.0f;
    // The strong tone cycles through 0 to 7 with the symbol number, so each of the three bits is
    // tested both set and clear.
    for (int s = 0; s < EMERG_SYMBOLS; s++) mags[s * 8 + (s % 8)] = 6.0f;
    float metrics[EMERG_METRICS], llr[EMERG_BITS];
    float snr = 0.0f;
    emsoft_metrics(mags, metrics, &snr);
    EXPECT_GT(snr, 10.0f);
    emsoft_llr_from_metrics(metrics, llr);
    for (int s = 0; s < EMERG_SYMBOLS; s++)
        for (int b = 0; b < 3; b++) EXPECT_EQ(llr[s * 3 + b] < 0.0f, bool((s % 8) >> b & 1)) << s << " " << b;
    // Adding a frame's metrics or LLRs to themselves must double them, which shows that combining
    // copies is a plain sum with no rescaling or limit at these levels.
    float twice[EMERG_METRICS];
    std::memcpy(twice, metrics, sizeof twice);
    emsoft_metrics_add(twice, metrics);
    EXPECT_FLOAT_EQ(twice[7], 2.0f * metrics[7]);
    float l2[EMERG_BITS];
    std::memcpy(l2, llr, sizeof l2);
    emsoft_llr_add(l2, llr);
    EXPECT_NEAR(emsoft_mean_abs(l2), 2.0f * emsoft_mean_abs(llr), 1e-3f);
}

TEST(EmergencySoft, EncodersAndDecodersAgree) {
    uint8_t bits[EMERG_BITS];
    float llr[EMERG_BITS];
    uint8_t out[11];
    emsoft_encode_polar(k_data, bits);
    EXPECT_EQ(bits[184], 0);
    EXPECT_EQ(bits[185], 0);
    // Same sign rule as the LLR helpers: a 0 bit is positive, a 1 bit negative.
    for (int i = 0; i < EMERG_BITS; i++) llr[i] = bits[i] ? -8.0f : 8.0f;
    ASSERT_TRUE(emsoft_decode_polar(llr, out));
    EXPECT_EQ(0, std::memcmp(out, k_data, 11));
    // The same array now holds the other code's bits, so the LLRs must be rebuilt before the hard
    // and chase decoders, which read this code and not the polar one.
    emsoft_encode_rs(k_data, bits);
    for (int i = 0; i < EMERG_BITS; i++) llr[i] = bits[i] ? -8.0f : 8.0f;
    for (int i : {3, 40, 77}) llr[i] = -llr[i];  // three wrong bits in three bytes
    // Cleared before each further decode, since the bytes left by the previous one would already
    // match k_data.
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(emsoft_decode_hard(llr, out));
    EXPECT_EQ(0, std::memcmp(out, k_data, 11));
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(emsoft_decode_chase(llr, 4, out));
    EXPECT_EQ(0, std::memcmp(out, k_data, 11));
}

// The coarse grid steps 0.5 Hz either side of the hint: 1 Hz gives -1, -0.5, 0, 0.5 and 1, five
// trials, and 24 Hz gives 2 * 48 + 1 = 97. A width of 0.2 Hz is below one step and leaves the hint
// alone. Zero or a negative width selects the full 24 Hz.
TEST(EmergencyRx, CoarseTrialsFollowTheHalfWidth) {
    EXPECT_EQ(emergency_rx_coarse_trials(-1.0f), 97);
    EXPECT_EQ(emergency_rx_coarse_trials(0.0f), 97);
    EXPECT_EQ(emergency_rx_coarse_trials(24.0f), 97);
    EXPECT_EQ(emergency_rx_coarse_trials(0.2f), 1);
    EXPECT_EQ(emergency_rx_coarse_trials(1.0f), 5);
}

TEST(EmergencyRx, CleanFramesAcrossTheSearchRangeDecodeWithoutBitErrors) {
    rx_holder h;
    for (float off : {-24.0f, -17.3f, -6.0f, 0.0f, 0.25f, 5.5f, 12.0f, 19.75f, 24.0f}) {
        // The frame is placed where the unpinned search expects its frequency: 12 Hz high is 2765
        // samples late. Without this shift the offset and the time would disagree.
        const std::vector<float> a = centred(k_data, off, std::lround(off * 230.4));
        uint8_t out[11];
        size_t len = 0;
        emergency_rx_report rep;
        ASSERT_EQ(emergency_rx_decode_ex(h.rx, a.data(), a.size(), 0.0f, -1.0f, false, out, &len, &rep), 1) << off;
        EXPECT_EQ(len, 11u);
        EXPECT_EQ(0, std::memcmp(out, k_data, 11)) << off;
        EXPECT_EQ(rep.bit_errors, 0u) << off;
        EXPECT_NEAR(rep.offset_hz, off, 0.3f) << off;
        EXPECT_NEAR(rep.time_offset, off * 230.4f, 40.0f) << off;
        EXPECT_GT(rep.llr_mean, 60.0f) << off;
    }
    // One receiver served all nine offsets, so its counters must hold the whole loop.
    uint64_t decoded = 0, failures = 0;
    emergency_rx_get_stats(h.rx, &decoded, &failures);
    EXPECT_EQ(decoded, 9u);
    EXPECT_EQ(failures, 0u);
}

TEST(EmergencyRx, PinnedSearchKeepsTheStartAndFindsAShift) {
    rx_holder h;
    // Pinned: a frame 1 Hz above the hint does not move; a 40-sample late start is found by R.
    const std::vector<float> a = centred(k_data, 1.0f, 40);
    uint8_t out[11];
    size_t len = 0;
    emergency_rx_report rep;
    emergency_soft_frame soft{};
    ASSERT_EQ(emergency_rx_decode_soft(h.rx, a.data(), a.size(), 0.0f, 3.0f, true, out, &len, &rep, &soft), 1);
    EXPECT_EQ(rep.bit_errors, 0u);
    EXPECT_NEAR(rep.time_offset, 40, 20);  // the fine search steps R by 8 and trades it against v
    EXPECT_TRUE(soft.valid);
    EXPECT_GT(soft.snr, 10.0f);
    // Not pinned: the same offset expects the frame 230 samples later.
    const std::vector<float> b = centred(k_data, 1.0f, 230);
    ASSERT_EQ(emergency_rx_decode_ex(h.rx, b.data(), b.size(), 0.0f, 3.0f, false, out, &len, &rep), 1);
    EXPECT_NEAR(rep.time_offset, 230, 12);
}

TEST(EmergencyRx, ExactlyOneFrameStartsAtZero) {
    rx_holder h;
    // No margin at all: a start tried even one sample early or late reaches past an end of the
    // buffer, and the search has to cope with that and still settle near zero.
    const std::vector<float> a = render(k_data, 0.0f, 0, k_frame);
    uint8_t out[11];
    size_t len = 0;
    emergency_rx_report rep;
    ASSERT_EQ(emergency_rx_decode_ex(h.rx, a.data(), a.size(), 0.0f, 2.0f, true, out, &len, &rep), 1);
    EXPECT_EQ(0, std::memcmp(out, k_data, 11));
    EXPECT_LE(std::abs(rep.time_offset), 96);
}

TEST(EmergencyRx, ArgumentsAndShortBuffers) {
    rx_holder h;
    uint8_t out[11];
    // A value no decode here writes, so the check below can tell an untouched length from one set
    // to zero.
    size_t len = 99;
    float one = 0.0f;
    EXPECT_EQ(emergency_rx_decode(nullptr, &one, 1, out, &len), 0);
    EXPECT_EQ(emergency_rx_decode(h.rx, nullptr, 1, out, &len), 0);
    EXPECT_EQ(emergency_rx_decode(h.rx, &one, 0, out, &len), 0);
    EXPECT_EQ(len, 99u);  // not counted, not touched
    // One sample less than a frame. Unlike the bad arguments above, this counts as a failed decode
    // and sets the length to 0.
    std::vector<float> short_buf(k_frame - 1, 0.0f);
    EXPECT_EQ(emergency_rx_decode(h.rx, short_buf.data(), short_buf.size(), out, &len), 0);
    EXPECT_EQ(len, 0u);
    // Both start at values other than the expected ones, so the test fails unless the call writes
    // them.
    uint64_t decoded = 9, failures = 0;
    emergency_rx_get_stats(h.rx, &decoded, &failures);
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(failures, 1u);
}

TEST(EmergencyRx, NoiseAndHostileAudioDecodeNothingAndStayFinite) {
    rx_holder h;
    std::mt19937 rng(7);
    // The generator's sequence is fixed by the standard but the distribution's is not, so another
    // standard library may give different noise from the same seed.
    std::normal_distribution<float> g(0.0f, 1.0f);
    const size_t n = k_frame + 2 * k_margin;
    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 6; k++) {
        std::vector<float> noise(n);
        for (float &x : noise) x = g(rng);
        inputs.push_back(noise);
    }
    inputs.push_back(std::vector<float>(n, 0.0f));                              // silence
    // Squared, 1e30 overflows a float, as do the 1e20 spikes below, while the 1e-30 noise squares
    // to zero. These inputs probe energies and ratios for infinities and division by zero.
    inputs.push_back(std::vector<float>(n, 1e30f));                             // DC at a huge level
    std::vector<float> tone(n), clip(n), tiny(n), spikes(n, 0.0f), nan_in(n, 0.0f);
    for (size_t i = 0; i < n; i++) {
        tone[i] = std::sin(2.0 * M_PI * 325.0 * double(i) / 12000.0);
        // A full-scale square wave that changes sign each 37 samples, about 162 Hz with strong
        // harmonics.
        clip[i] = (i / 37) % 2 ? 32767.0f : -32768.0f;
        tiny[i] = 1e-30f * g(rng);
    }
    for (size_t i = 0; i < n; i += 1000) spikes[i] = 1e20f;
    for (size_t i = 0; i < n; i += 777) nan_in[i] = std::numeric_limits<float>::quiet_NaN();
    for (auto *v : {&tone, &clip, &tiny, &spikes, &nan_in}) inputs.push_back(*v);
    int decoded = 0;
    for (const std::vector<float> &a : inputs) {
        uint8_t out[11];
        size_t len = 0;
        emergency_rx_report rep;
        emergency_soft_frame soft{};
        decoded += emergency_rx_decode_soft(h.rx, a.data(), a.size(), 0.0f, -1.0f, false, out, &len, &rep, &soft);
        // A buffer long enough for a frame reports 11 bytes even when nothing decodes, so the
        // length alone does not tell success; the return value does.
        EXPECT_EQ(len, 11u);
        EXPECT_TRUE(std::isfinite(rep.llr_mean));
        EXPECT_TRUE(std::isfinite(rep.offset_hz));
        // Metrics are checked only when the receiver marks them valid; a hostile input may leave
        // them unset.
        if (soft.valid) {
            for (float m : soft.metrics) ASSERT_TRUE(std::isfinite(m));
        }
    }
    EXPECT_EQ(decoded, 0);
}

TEST(EmergencyRx, FailedDecodeReportsAllBitsAndZeroBytes) {
    rx_holder h;
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> a(k_frame + 2 * k_margin);
    for (float &x : a) x = g(rng);
    uint8_t out[11];
    // Filled with a non-zero pattern so that the zeros checked below must have been written by the
    // failed decode.
    std::memset(out, 0xee, sizeof out);
    size_t len = 0;
    emergency_rx_report rep;
    // A 0.2 Hz width keeps this to a single coarse trial.
    EXPECT_EQ(emergency_rx_decode_ex(h.rx, a.data(), a.size(), 0.0f, 0.2f, false, out, &len, &rep), 0);
    EXPECT_EQ(rep.bit_errors, 184u);
    EXPECT_EQ(len, 11u);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// Counted outcome near the operating point: frames through the channel simulator at -17 dB in
// 2500 Hz with offsets within +-24 Hz; a single copy decodes in most trials.
// The coherent reading follows the tones wherever the measured offset puts them, not only where
// the phase advances exactly half a turn a symbol.
TEST(EmergencyRx, CoherentReadingHoldsAtAnyOffset) {
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    uint8_t bits[EMERG_BITS];
    emsoft_encode_polar(k_data, bits);
    for (float f : {0.0f, 1.0f, 2.3f, 3.125f, -4.7f, 17.9f, -23.1f}) {
        SCOPED_TRACE(f);
        // The offset goes in at the modulator and the frame starts at sample 0, so the reading
        // below is given the exact place and frequency and no search takes part.
        const std::vector<float> clean = render(k_data, f, 0, k_frame);
        chansim_params c;
        c.seed = 3;
        c.snr_db = -12.0;
        c.tail_samples = 0;
        std::vector<float> noisy(chansim_output_len(&c, clean.size()));
        ASSERT_GT(chansim_apply(&c, clean.data(), clean.size(), noisy.data(), noisy.size()), 0u);
        fsk_params at = p;
        at.centre_hz += f;
        float llr[EMERG_BITS];
        ASSERT_TRUE(fsk8_coherent_llrs(noisy.data(), k_frame, &at, EMERG_SYMBOLS, llr));
        int wrong = 0;
        // Counts hard decisions against the sent bits, over the coded bits only. Up to 40 may be
        // wrong, yet the polar decode below must still recover the payload from the soft values.
        for (int i = 0; i < EMERG_CODED_BITS; i++) wrong += (llr[i] < 0.0f) != (bits[i] != 0);
        EXPECT_LE(wrong, 40);
        EXPECT_GT(emsoft_mean_abs(llr), 10.0f);
        uint8_t out[11];
        EXPECT_TRUE(emsoft_decode_polar(llr, out) && std::memcmp(out, k_data, 11) == 0);
    }
}

TEST(EmergencyRx, CountedDecodesThroughTheChannelSimulator) {
    rx_holder h;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> off(-24.0f, 24.0f);
    int ok = 0;
    const int trials = 20;
    for (int t = 0; t < trials; t++) {
        const float f = off(rng);
        // The frame is rendered at zero offset and only delayed here; the simulator adds the
        // frequency. For f = 10 Hz the start is 6000 + 2304 = 8304, where the unpinned search
        // looks. Applying f in both places would double the offset.
        const std::vector<float> clean = render(k_data, 0.0f, size_t(long(k_margin) + std::lround(f * 230.4)),
                                                k_frame + 2 * k_margin);
        chansim_params p;
        // A different seed for each trial gives independent noise, yet a failing count can be
        // repeated.
        p.seed = 100 + uint64_t(t);
        p.snr_db = -17.0;
        p.freq_offset_hz = f;
        p.tail_samples = 0;
        std::vector<float> noisy(chansim_output_len(&p, clean.size()));
        ASSERT_GT(chansim_apply(&p, clean.data(), clean.size(), noisy.data(), noisy.size()), 0u);
        noisy.resize(clean.size());
        uint8_t out[11];
        size_t len = 0;
        if (emergency_rx_decode_hint(h.rx, noisy.data(), noisy.size(), 0.0f, out, &len, nullptr) == 1) {
            // A decode that returns wrong bytes fails the test outright, whereas a miss only
            // lowers the count.
            EXPECT_EQ(0, std::memcmp(out, k_data, 11));
            ok++;
        }
    }
    EXPECT_GE(ok, 17) << ok << " of " << trials;
}

}  // namespace
