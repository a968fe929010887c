// The announce demodulator's stages one by one: start search, wide offset check, equaliser and
// tracker, and a two-path burst that only the second stage recovers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/polar.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/announce_rx_internal.h"
#include "tests/daemon/receiver/ann_frames.h"
#include "tests/support/channel_sim.h"

namespace {

// Builds announce bursts from seeded frames, disturbs them in a known way and hands them straight
// to one receiver stage, so a failure points at that stage. The start search gets real audio and
// the offset check a filtered window of it; the equaliser gets baseband, and the tracker gets
// symbols from symbols_of with no waveform at all. The last test sends bursts through a simulated
// channel into announce_rx_decode, where the stages work together. Frames, noise and channels come
// from fixed seeds, and the tests share only the constants and helpers here.
constexpr float k_carrier = 1250.0f;
constexpr double k_two_pi = 6.283185307179586;

// The analytic burst as the modem renders it, placed at `at` in a buffer of `length` samples.
std::vector<cf32> burst_analytic(const frame_t &f, float carrier_hz, size_t at, size_t length) {
    const std::vector<uint8_t> bits = coded_bits(f);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    ann_frame_generate(bits.data(), carrier_hz, mod.data(), mod.size());
    std::vector<cf32> out(length, cf32{0.0f, 0.0f});
    // Only the first ANN_BURST_SAMPLES of the modem's buffer are copied, and a burst that would
    // run past length is cut off silently, so callers pick at and length to suit.
    for (size_t i = 0; i < size_t(ANN_BURST_SAMPLES) && at + i < length; i++) out[at + i] = mod[i];
    return out;
}

// The real part of the analytic burst is the audio a receiver hears. Any frequency shift has to be
// applied before this step, while the signal is still one-sided.
std::vector<float> real_of(const std::vector<cf32> &x) {
    std::vector<float> r(x.size());
    for (size_t i = 0; i < x.size(); i++) r[i] = x[i].re;
    return r;
}

// Owns a 4 MiB work arena for one scope and frees it on every way out, including the early return
// of a failed ASSERT.
struct Arena {
    arena *a = arena_create(size_t(4) << 20);
    ~Arena() { arena_destroy(a); }
};

TEST(AnnStartSearch, FindsAStartHundredSamplesOnAndKeepsFurtherStartsApart) {
    const size_t at = 3100;
    std::vector<float> audio = real_of(burst_analytic(frame_of(1), k_carrier, at, 14000));
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.05f);
    for (float &v : audio) v += g(rng);
    Arena ar;
    int64_t starts[3];
    float q = 0.0f;
    // The range runs from 3000 to 4000 with the true start at 3100, so the answer is neither at an
    // edge nor in the middle.
    const int n = search_starts(ar.a, audio.data(), int64_t(audio.size()), at - 100, at + 900, 3, k_carrier, 0.0f,
                                starts, &q);
    // The count is asserted before the starts are read, because the array is not initialised.
    ASSERT_EQ(3, n);
    EXPECT_LE(std::llabs(starts[0] - int64_t(at)), 1);
    // Further starts must lie at least 150 samples from the best one; otherwise the three places
    // could go to neighbours of the same peak. The second and third are not compared with each
    // other.
    EXPECT_GT(std::llabs(starts[1] - starts[0]), 149);
    EXPECT_GT(std::llabs(starts[2] - starts[0]), 149);
    EXPECT_GT(q, 2.2f);
    // The stand-alone entry gives the same starts.
    int64_t again[3];
    EXPECT_EQ(3, announce_search_starts(ar.a, audio.data(), int64_t(audio.size()), at - 100, at + 900, 3, k_carrier,
                                        0.0f, again));
    EXPECT_EQ(starts[0], again[0]);
}

TEST(AnnStartSearch, AnOffsetSearchFindsABurstSentThatFarOff) {
    const size_t at = 2000;
    std::vector<cf32> x = burst_analytic(frame_of(2), k_carrier, at, 12000);
    std::vector<float> audio(x.size());
    // Phase step per sample for 35 Hz at 12000 samples a second: about 0.0183 radians, one full
    // turn in roughly 343 samples.
    const double w = k_two_pi * 35.0 / 12000.0;
    // Multiplying the analytic signal by a phasor moves the whole burst up by 35 Hz. Multiplying
    // real audio by a cosine would instead leave copies both above and below the carrier.
    for (size_t i = 0; i < x.size(); i++) audio[i] = cf32_mul(x[i], cf32{float(std::cos(w * i)), float(std::sin(w * i))}).re;
    Arena ar;
    int64_t s = -1;
    float q_off = 0.0f;
    ASSERT_EQ(1, search_starts(ar.a, audio.data(), int64_t(audio.size()), 0, 2500, 1, k_carrier, 35.0f, &s, &q_off));
    EXPECT_LE(std::llabs(s - int64_t(at)), 1);
    const std::vector<float> centred = real_of(burst_analytic(frame_of(2), k_carrier, at, 12000));
    float q_on = 0.0f;
    ASSERT_EQ(1, search_starts(ar.a, centred.data(), int64_t(centred.size()), 0, 2500, 1, k_carrier, 0.0f, &s, &q_on));
    // With the offset given, the quality must come within a tenth of that of the same frame sent
    // on the carrier.
    EXPECT_NEAR(q_on, q_off, 0.1f * q_on);
}

TEST(AnnStartSearch, EmptyRangesAndSilenceGiveNothing) {
    std::vector<float> zeros(12000, 0.0f);
    Arena ar;
    int64_t s[3];
    // Starts at a value no empty search should leave behind, so the later check for 0 shows that q
    // was really written.
    float q = 5.0f;
    // In turn: a range whose end lies before its beginning, one that begins where the audio ends,
    // and a valid range over silence. A null arena, tried last, must also give no starts.
    EXPECT_EQ(0, search_starts(ar.a, zeros.data(), 12000, 500, 400, 3, k_carrier, 0.0f, s, &q));
    EXPECT_EQ(0, search_starts(ar.a, zeros.data(), 12000, 12000, 13000, 3, k_carrier, 0.0f, s, &q));
    EXPECT_EQ(0, search_starts(ar.a, zeros.data(), 12000, 0, 1000, 3, k_carrier, 0.0f, s, &q));
    EXPECT_EQ(0.0f, q);
    EXPECT_EQ(0, search_starts(nullptr, zeros.data(), 12000, 0, 1000, 3, k_carrier, 0.0f, s, &q));
}

// Analytic band-passed window around the carrier, as the decoder hands it to the check.
std::vector<cf32> wide_window(const std::vector<float> &audio) {
    // The window holds at most 8192 samples; longer audio is cut at the end.
    std::vector<cf32> x(std::min<size_t>(audio.size(), 8192));
    for (size_t i = 0; i < x.size(); i++) x[i] = {audio[i], 0.0f};
    fft_filter_bandpass_analytic(x.data(), x.size(), 12000.0f, k_carrier - 261.0f, k_carrier + 261.0f, nullptr);
    return x;
}

TEST(AnnWideOffset, MeasuresQpskOffsetsAndRefusesTonesAndSilence) {
    struct Case {
        const char *name;
        float shift_hz;
        bool tone;  // an unmodulated carrier instead of the burst
        bool want;
    };
    // The tone has the same +40 Hz shift as the first burst, so only the missing modulation can
    // explain why it is refused.
    const Case cases[] = {
        {"qpsk +40", 40.0f, false, true},
        {"qpsk -60", -60.0f, false, true},
        {"qpsk +120", 120.0f, false, true},
        {"tone +40", 40.0f, true, false},
    };
    Arena ar;
    for (const Case &c : cases) {
        std::vector<cf32> x = burst_analytic(frame_of(4), k_carrier, 100, 8192);
        std::vector<float> audio(x.size());
        // This step is for the tone alone and includes the carrier: +40 gives a cosine at 1290 Hz.
        // The burst is already on the carrier, so below it is turned by the shift only.
        const double w = k_two_pi * double(k_carrier + c.shift_hz) / 12000.0;
        std::mt19937 rng(9);
        std::normal_distribution<float> g(0.0f, 0.1f);
        for (size_t i = 0; i < x.size(); i++) {
            const cf32 shifted = cf32_mul(x[i], cf32{float(std::cos(k_two_pi * c.shift_hz * i / 12000.0)),
                                                     float(std::sin(k_two_pi * c.shift_hz * i / 12000.0))});
            audio[i] = (c.tone ? float(std::cos(w * double(i))) : shifted.re) + g(rng);
        }
        const std::vector<cf32> win = wide_window(audio);
        float hz = 0.0f, ratio = 0.0f;
        ASSERT_EQ(c.want, wide_offset(ar.a, win.data(), win.size(), k_carrier, &hz, &ratio)) << c.name;
        if (c.want) {
            EXPECT_NEAR(c.shift_hz, hz, 0.5f) << c.name;
            EXPECT_GT(ratio, 16.0f) << c.name;
        }
    }
    const std::vector<cf32> zeros(8192, cf32{0.0f, 0.0f});
    float hz = 0.0f, ratio = 0.0f;
    EXPECT_FALSE(wide_offset(ar.a, zeros.data(), zeros.size(), k_carrier, &hz, &ratio));
}

TEST(AnnEqualiser, CleanBurstDecisionsEqualTheSentSymbols) {
    const frame_t f = frame_of(5);
    const size_t start = 800;
    std::vector<cf32> x = burst_analytic(f, k_carrier, start, 9882);
    const double w = -k_two_pi * double(k_carrier) / 12000.0;
    for (size_t i = 0; i < x.size(); i++) {
        // The phase is counted from the burst's first sample, so the mixer stands at zero at
        // sample 800 and the symbols reach the equaliser unrotated.
        const double th = w * (double(i) - double(start));
        x[i] = cf32_mul(x[i], cf32{float(std::cos(th)), float(std::sin(th))});
    }
    Arena ar;
    float soft[ANN_RX_SOFT];
    eq_on_bb(ar.a, x.data(), x.size(), int64_t(start), soft);
    const std::vector<uint8_t> bits = coded_bits(f);
    // A positive soft value means bit 0 and a negative one bit 1, the same sense in which
    // symbols_of maps bits to points.
    for (int i = 0; i < ANN_RX_SOFT; i++) EXPECT_EQ(bits[size_t(i)] == 0, soft[i] > 0.0f) << i;

    // A baseband cut short before the last symbols still gives 184 values, the early ones right.
    eq_on_bb(ar.a, x.data(), start + 6000, int64_t(start), soft);
    // The cut leaves 6000 samples of burst. Only the first 120 values, two for each of 60 data
    // symbols, are held to the sent bits.
    for (int i = 0; i < 2 * 60; i++) EXPECT_EQ(bits[size_t(i)] == 0, soft[i] > 0.0f) << i;
}

// The matched-filter outputs of a burst: each symbol's point times a channel phasor.
std::vector<cf32> symbols_of(const frame_t &f) {
    const std::vector<uint8_t> bits = coded_bits(f);
    announce_layout lay;
    announce_layout_build(&lay);
    std::vector<cf32> y(ANN_RX_SYMBOLS);
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        if (lay.kind[i] != ANN_KIND_DATA) {
            // Known symbols come from the layout and carry no frame bits, so they take nothing
            // from the coded bits.
            y[size_t(i)] = lay.known[i];
            continue;
        }
        const int b = lay.data_index[i];
        // The even bit sets the real part and the odd bit the imaginary part, 0 being positive:
        // bits 1,0 give (-0.707, 0.707), of length one. The channel is left at 1 here; a test
        // multiplies in its own.
        y[size_t(i)] = {bits[size_t(2 * b)] ? -0.70710678f : 0.70710678f,
                        bits[size_t(2 * b + 1)] ? -0.70710678f : 0.70710678f};
    }
    return y;
}

TEST(AnnTracker, RepairsAQuarterTurnJumpAtAFadeInTheLastRun) {
    const frame_t f = frame_of(6);
    std::vector<cf32> y = symbols_of(f);
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.12f);
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        // A deep fade around symbol 112, across which the phase turns by a quarter.
        const float amp = 1.0f - 0.97f * std::exp(-0.5f * float((i - 112) * (i - 112)) / 2.0f);
        cf32 h = {amp, 0.0f};
        // A quarter turn puts each data point on another valid one: bits 0,0 at (0.707, 0.707)
        // land on (-0.707, 0.707) and read as 1,0. The symbols after the jump thus look sound on
        // their own, and only the known symbols or the code can show the turn. The amplitude falls
        // to 0.03 at symbol 112 and about 0.24 beside it, against noise of 0.12 on each axis.
        if (i >= 112) h = cf32_mul(h, cf32{0.0f, 1.0f});
        y[size_t(i)] = cf32_add(cf32_mul(y[size_t(i)], h), cf32{g(rng), g(rng)});
    }
    // Without the repair the jump ruins the tail: the code does not decode.
    std::vector<float> naive(ANN_RX_SOFT);
    announce_layout lay;
    announce_layout_build(&lay);
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        if (lay.kind[i] != ANN_KIND_DATA) continue;
        // data_index takes a symbol's place on the air to its place among the data symbols, so the
        // soft values line up with the coded bits. Known symbols are skipped.
        naive[size_t(2 * lay.data_index[i])] = 4.0f * y[size_t(i)].re;
        naive[size_t(2 * lay.data_index[i] + 1)] = 4.0f * y[size_t(i)].im;
    }
    frame_t got{};
    EXPECT_FALSE(polar_short_decode(polar_short_announce(), naive.data(), 4, got.data()));
    ASSERT_TRUE(track_decode(y.data(), got.data()));
    EXPECT_EQ(f, got);
}

// The tracker's base case, with no fade, turn or noise: if this fails too, the jump repair is not
// the place to look.
TEST(AnnTracker, CleanSymbolsDecode) {
    const frame_t f = frame_of(7);
    const std::vector<cf32> y = symbols_of(f);
    frame_t got{};
    ASSERT_TRUE(track_decode(y.data(), got.data()));
    EXPECT_EQ(f, got);
}

TEST(AnnSecondStage, TwoPathBurstsThePlainStepMissesDecodeThroughTheEqualiserOrTracker) {
    // Two paths 2.5 ms apart with little Doppler: a notch in the band that the plain step's
    // matched filter cannot undo.
    int second = 0, plain = 0, lost = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        const frame_t f = frame_of(uint32_t(100 + seed));
        const std::vector<float> clean = real_of(burst_analytic(f, k_carrier, 0, ANN_BURST_SAMPLES));
        chansim_params p;
        p.seed = seed;
        p.snr_db = 14.0;
        p.fading = CHANSIM_CUSTOM;
        p.path_delay_ms = 2.5;
        p.doppler_spread_hz = 0.05;
        // The channel puts 9000 samples ahead of the burst. The same 9000 is used below to cut out
        // the sync and as the decoder's sync position, so the three must change together.
        p.delay_samples = 9000.0;
        p.tail_samples = 2000;
        std::vector<float> audio(chansim_output_len(&p, clean.size()));
        ASSERT_GT(chansim_apply(&p, clean.data(), clean.size(), audio.data(), audio.size()), 0u);
        psk_params pp;
        psk_params_init(&pp, PSK_TYPE_QPSK, nullptr, 0);
        pp.carrier_hz = k_carrier;
        Arena ar;
        frame_t got{};
        announce_rx_report r;
        // Phase from the sync as the detector measures it.
        std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES), x(PSK_SYNC_TEMPLATE_SAMPLES + 600);
        psk_sync_generate(k_carrier, t.data(), t.size());
        for (size_t i = 0; i < x.size(); i++) x[i] = {audio[9000 + i], 0.0f};
        fft_filter_bandpass_analytic(x.data(), x.size(), 12000.0f, k_carrier - 189.0f, k_carrier + 189.0f, nullptr);
        // Correlates at the known sync position only, without a search; the angle of the result is
        // the carrier phase passed to the decoder.
        const cf32 c = psk_sync_correlate(x.data(), t.data(), t.size(), 12000.0f, nullptr);
        const bool ok = announce_rx_decode(&pp, ar.a, audio.data(), int64_t(audio.size()), 9000, 0,
                                           std::atan2(c.im, c.re), 0.0f, got.data(), &r);
        // A lost burst is counted and not failed, since some channels may be too poor. A burst
        // reported as decoded must still match its frame exactly.
        if (!ok) {
            lost++;
            continue;
        }
        EXPECT_EQ(f, got) << seed;
        if (r.outcome == ANN_RX_EQUALIZER || r.outcome == ANN_RX_TRACKER) second++;
        if (r.outcome == ANN_RX_PLAIN) plain++;
    }
    // One rescue by the second stage among the twelve seeds is enough. The other counts are
    // printed to tell a channel that was too mild from one that was too harsh.
    EXPECT_GE(second, 1) << "plain " << plain << ", lost " << lost;
}

}  // namespace
