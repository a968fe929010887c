/*
 * Sends announce bursts through the channel simulator, hands the audio to announce_rx_decode and
 * checks which stage of the decoder got the frame and what its report says. A Scene holds the
 * audio together with the carrier phase measured in it, so it has to be built before a Demod can
 * run on it. Demod keeps the demodulator's parameters and the scratch arena for its decodes. The
 * scenes differ in offset, noise and the start they claim, which steers the decoder into its
 * plain, wide-offset or re-search step. The last tests use hand-made values with no signal.
 */
#include "daemon/receiver/announce_rx.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/announce.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx_internal.h"
#include "tests/daemon/receiver/ann_frames.h"
#include "tests/support/channel_sim.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace announce_rx_test {

namespace {

constexpr float k_carrier = 900.0f;
constexpr size_t k_lead = 9000;  // samples before the burst (the job's pre-sync span and more)

// The burst as the transmitter's modem renders it, real audio.
std::vector<float> render(const frame_t &f, float carrier_hz) {
    const std::vector<uint8_t> bits = coded_bits(f);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    EXPECT_EQ(size_t(ANN_BURST_SAMPLES), ann_frame_generate(bits.data(), carrier_hz, mod.data(), mod.size()));
    std::vector<float> out(ANN_BURST_SAMPLES);
    // Only the real part goes on the air, so the receiving side has to rebuild the analytic signal
    // before it can measure a phase.
    for (size_t i = 0; i < out.size(); i++) out[i] = mod[i].re;
    return out;
}

struct Scene {
    std::vector<float> audio;
    float phase = 0.0f;  // carrier phase at the burst start, as the sync detection measures it
};

// The burst at k_lead through the channel simulator, with 2000 samples of noise after it.
Scene scene(const frame_t &f, const chansim_params &base, float carrier_hz = k_carrier) {
    const std::vector<float> burst = render(f, carrier_hz);
    // Works on a copy of the caller's settings: delay and tail are replaced here, while seed,
    // noise, SNR and offset stay as the test set them.
    chansim_params p = base;
    p.delay_samples = double(k_lead);
    p.tail_samples = 2000;
    Scene s;
    s.audio.resize(chansim_output_len(&p, burst.size()));
    EXPECT_GT(chansim_apply(&p, burst.data(), burst.size(), s.audio.data(), s.audio.size()), 0u);
    // The phase the detector would measure: correlation with the sync template at the start.
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES), x(PSK_SYNC_TEMPLATE_SAMPLES + 600);
    // The template stays at the nominal carrier even when the channel shifts the burst, so the
    // phase is taken with no offset correction.
    psk_sync_generate(carrier_hz, t.data(), t.size());
    // The 600 samples past the template keep the filter's far edge out of the stretch that is
    // correlated.
    for (size_t i = 0; i < x.size(); i++) x[i] = {s.audio[k_lead + i], 0.0f};
    // Passes 189 Hz either side of the carrier, 711 to 1089 Hz at 900 Hz.
    fft_filter_bandpass_analytic(x.data(), x.size(), 12000.0f, carrier_hz - 189.0f, carrier_hz + 189.0f, nullptr);
    const cf32 c = psk_sync_correlate(x.data(), t.data(), t.size(), 12000.0f, nullptr);
    s.phase = std::atan2(c.im, c.re);
    return s;
}

// Owns the arena for as long as it lives; the same arena and parameters serve each run.
struct Demod {
    arena *a = arena_create(size_t(4) << 20);
    psk_params p{};
    explicit Demod(float carrier = k_carrier) {
        psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
        p.carrier_hz = carrier;
    }
    ~Demod() { arena_destroy(a); }
    // No test here passes an offset, so the decoder starts from 0 Hz and must find a shifted
    // burst's offset itself.
    bool run(const Scene &s, int64_t start, frame_t *out, announce_rx_report *r, float offset = 0.0f) {
        return announce_rx_decode(&p, a, s.audio.data(), int64_t(s.audio.size()), start, 0, s.phase, offset,
                                  out->data(), r);
    }
};

// Noise is off until a test switches it on and sets an SNR.
chansim_params clean(uint64_t seed = 1) {
    chansim_params p;
    p.seed = seed;
    p.noise = false;
    return p;
}

TEST(AnnounceRx, CleanBurstDecodesPlainWithTheMeanSoftMagnitude) {
    const frame_t f = frame_of(1);
    const Scene s = scene(f, clean());
    Demod d;
    frame_t got{};
    announce_rx_report r;
    ASSERT_TRUE(d.run(s, int64_t(k_lead), &got, &r));
    EXPECT_EQ(f, got);
    EXPECT_EQ(ANN_RX_PLAIN, r.outcome);
    EXPECT_EQ(int64_t(k_lead), r.start);
    EXPECT_TRUE(std::isfinite(r.offset_hz));
    // No equalizer try may be counted when the plain step already decodes.
    EXPECT_EQ(0, r.eq_tries);
    // The parameters go in by pointer, so the caller's carrier has to be the same after the call,
    // also when other offsets were tried.
    EXPECT_EQ(k_carrier, d.p.carrier_hz);

    // The mean |soft| over the 184 values the demodulator gives for the same samples.
    psk_params q;
    // A separate parameter set, so nothing the decode left in d.p can affect the reference values.
    psk_params_init(&q, PSK_TYPE_QPSK, nullptr, 0);
    q.carrier_hz = k_carrier;
    q.phase0 = s.phase;
    announce_rx_setup(&q);
    const size_t n = s.audio.size() - k_lead;
    std::vector<cf32> in(n);
    for (size_t i = 0; i < n; i++) in[i] = {s.audio[k_lead + i], 0.0f};
    // Room for two soft values per 60 samples and 8 spare: 5520 samples would give 184 + 8 = 192.
    std::vector<float> soft(2 * n / 60 + 8);
    size_t count = 0;
    psk_demodulate(in.data(), n, soft.data(), soft.size(), &count, &q);
    ASSERT_GE(count, 184u);
    double sum = 0;
    // The input runs on into the noise-free tail, so there may be more than 184 values; only the
    // first 184 belong in the mean.
    for (int i = 0; i < 184; i++) sum += std::fabs(soft[size_t(i)]);
    EXPECT_NEAR(sum / 184.0, r.llr_mean, 1e-3 * r.llr_mean);
}

TEST(AnnounceRx, FortyHertzOffDecodesThroughTheWideOffsetRetry) {
    const frame_t f = frame_of(2);
    chansim_params c = clean();
    c.noise = true;
    c.snr_db = 10.0;
    c.freq_offset_hz = 40.0;
    const Scene s = scene(f, c);
    Demod d;
    frame_t got{};
    announce_rx_report r;
    ASSERT_TRUE(d.run(s, int64_t(k_lead), &got, &r));
    EXPECT_EQ(f, got);
    EXPECT_EQ(ANN_RX_WIDE_OFFSET, r.outcome);
    EXPECT_NEAR(40.0, r.offset_hz, 1.5);
    EXPECT_NEAR(40.0, r.wide_offset_hz, 1.0);
    // 16 and 2.2 are the lowest ratio and quality that still give a notice in the helper test at
    // the end.
    EXPECT_GE(r.line_ratio, 16.0f);
    EXPECT_GE(r.start_quality, 2.2f);
    EXPECT_EQ(1, r.wide_tries);
    EXPECT_NEAR(40.0, announce_rx_notice_hz(&r), 1.0);
    EXPECT_EQ(k_carrier, d.p.carrier_hz);
}

TEST(AnnounceRx, LargeOffsetsAreTriedUpToAHundredHertzAndOnlyNoticedBeyond) {
    struct Case {
        float offset_hz;
        int wide_tries;  // start lists accepted for trying
    };
    const Case cases[] = {{95.0f, 1}, {120.0f, 0}, {-120.0f, 0}};
    for (const Case &c : cases) {
        chansim_params ch = clean(11);
        ch.noise = true;
        ch.snr_db = 10.0;
        ch.freq_offset_hz = c.offset_hz;
        const Scene s = scene(frame_of(4), ch);
        Demod d;
        frame_t got{};
        announce_rx_report r;
        d.run(s, int64_t(k_lead), &got, &r);
        EXPECT_NEAR(c.offset_hz, r.wide_offset_hz, 1.0) << c.offset_hz;
        EXPECT_GE(r.line_ratio, 16.0f) << c.offset_hz;
        EXPECT_GE(r.start_quality, 2.2f) << c.offset_hz;
        EXPECT_EQ(c.wide_tries, r.wide_tries) << c.offset_hz;
        // Trying and noticing have different limits: 95 Hz is tried and decodes, yet its notice is
        // already infinite. The sign is lost too, as -120 Hz also gives plus infinity.
        EXPECT_EQ(INFINITY, announce_rx_notice_hz(&r)) << c.offset_hz;
        if (c.wide_tries == 1) {
            EXPECT_EQ(ANN_RX_WIDE_OFFSET, r.outcome);
            EXPECT_EQ(frame_of(4), got);
        } else {
            // Beyond the limit only the wide-offset outcome is ruled out; whether another step
            // decodes is left open.
            EXPECT_NE(ANN_RX_WIDE_OFFSET, r.outcome) << c.offset_hz;
        }
    }
}

TEST(AnnounceRx, SmallWideOffsetIsRecordedWithoutARetry) {
    // A start given 500 samples late makes the plain step fail; the wide check still sees the
    // burst 10 Hz off, records it and starts no retry (the re-search then finds the burst).
    chansim_params ch = clean(12);
    ch.noise = true;
    ch.snr_db = 10.0;
    ch.freq_offset_hz = 10.0;
    const Scene s = scene(frame_of(5), ch);
    Demod d;
    frame_t got{};
    announce_rx_report r;
    d.run(s, int64_t(k_lead) + 500, &got, &r);
    // NaN stands for an offset that was not measured, so a finite value shows that the wide check
    // saw the burst.
    ASSERT_TRUE(std::isfinite(r.wide_offset_hz)) << r.line_ratio;
    EXPECT_NEAR(10.0f, r.wide_offset_hz, 1.0f);
    EXPECT_GE(r.line_ratio, 10.0f);
    EXPECT_EQ(0, r.wide_tries);
    // With no retry the start quality stays 0, under the 2.2 a notice needs, so the notice is NaN
    // although an offset was recorded.
    EXPECT_EQ(0.0f, r.start_quality);
    EXPECT_TRUE(std::isnan(announce_rx_notice_hz(&r)));
    EXPECT_NE(ANN_RX_WIDE_OFFSET, r.outcome);
}

TEST(AnnounceRx, LateStartIsFoundAgainByTheReSearch) {
    const frame_t f = frame_of(3);
    chansim_params c = clean();
    c.noise = true;
    c.snr_db = 12.0;
    const Scene s = scene(f, c);
    Demod d;
    frame_t got{};
    announce_rx_report r;
    const int64_t given = int64_t(k_lead) + 200;
    ASSERT_TRUE(d.run(s, given, &got, &r));
    EXPECT_EQ(f, got);
    EXPECT_EQ(ANN_RX_START_SEARCH, r.outcome);
    EXPECT_LE(std::llabs(r.start - int64_t(k_lead)), 2);
    EXPECT_EQ(1, r.search_tries);
    // The frame's sync position moves with the start that was found: a start of 9000 against the
    // given 9200 turns 1,000,000 into 999,800.
    EXPECT_EQ(int64_t(1'000'000) + r.start - given, announce_rx_frame_sync(1'000'000, r.start, given));
}

TEST(AnnounceRx, NoiseDecodesNothingAndRunsEveryStage) {
    chansim_params c = clean(7);
    c.noise = true;
    c.signal_power = 0.1;
    std::vector<float> silent(ANN_BURST_SAMPLES, 0.0f);
    // Filled by hand because there is no burst to measure a phase on; the phase stays 0.
    Scene s;
    c.delay_samples = double(k_lead);
    c.tail_samples = 2000;
    s.audio.resize(chansim_output_len(&c, silent.size()));
    ASSERT_GT(chansim_apply(&c, silent.data(), silent.size(), s.audio.data(), s.audio.size()), 0u);
    Demod d;
    frame_t got{};
    announce_rx_report r;
    EXPECT_FALSE(d.run(s, int64_t(k_lead), &got, &r));
    EXPECT_EQ(ANN_RX_NONE, r.outcome);
    EXPECT_EQ(1, r.search_tries);
    EXPECT_GE(r.eq_tries, 1);
    // Equalizer and tracking tries must come out equal in number.
    EXPECT_EQ(r.eq_tries, r.track_tries);
    EXPECT_EQ(k_carrier, d.p.carrier_hz);
}

TEST(AnnounceRx, StartPastTheEndFailsAtOnceWithTheInitialReport) {
    std::vector<float> audio(100, 0.0f);
    Demod d;
    frame_t got{};
    announce_rx_report r;
    // A stale value the decoder must overwrite even when it refuses the start, here 101 in 100
    // samples.
    r.outcome = 9;
    EXPECT_FALSE(announce_rx_decode(&d.p, d.a, audio.data(), 100, 101, 0, 0.0f, 0.0f, got.data(), &r));
    EXPECT_EQ(0, r.outcome);
    EXPECT_TRUE(std::isnan(r.offset_hz));
    EXPECT_TRUE(std::isnan(r.wide_offset_hz));
    EXPECT_EQ(0, r.eq_tries);
}

TEST(AnnounceRx, NoticeAndFrameSyncHelpers) {
    struct Case {
        float wide_hz, ratio, quality, want;  // want: NaN for none
    };
    const float inf = INFINITY, nan = NAN;
    // The second row sits exactly on both limits and passes; 15.9 and 2.1 fall just short. A NaN
    // quality or offset must give no notice either.
    const Case cases[] = {
        {40.0f, 20.0f, 3.0f, 40.0f}, {-40.0f, 16.0f, 2.2f, -40.0f}, {95.0f, 20.0f, 3.0f, inf},
        {-120.0f, 20.0f, 3.0f, inf}, {10.0f, 20.0f, 0.0f, nan},     {40.0f, 15.9f, 3.0f, nan},
        {40.0f, 20.0f, 2.1f, nan},   {40.0f, 20.0f, nan, nan},      {nan, 20.0f, 3.0f, nan},
    };
    for (const Case &c : cases) {
        announce_rx_report r{};
        r.wide_offset_hz = c.wide_hz;
        r.line_ratio = c.ratio;
        r.start_quality = c.quality;
        const float got = announce_rx_notice_hz(&r);
        // NaN compares unequal to itself, so rows that want none need their own check.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.wide_hz << " " << c.ratio << " " << c.quality;
        else
            EXPECT_EQ(c.want, got) << c.wide_hz;
    }
    EXPECT_TRUE(std::isnan(announce_rx_notice_hz(nullptr)));
    // 100 + 5 - 500 would be -395, below zero, and the sync comes back unchanged. The next two
    // shift normally, by -5 and +60.
    EXPECT_EQ(100, announce_rx_frame_sync(100, 5, 500));
    EXPECT_EQ(95, announce_rx_frame_sync(100, 495, 500));
    EXPECT_EQ(160, announce_rx_frame_sync(100, 560, 500));
}

}  // namespace

}  // namespace announce_rx_test
