// Announce frames from 11 bytes to audio and back, through the channel simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "daemon/frames/announce.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"

namespace {

// Takes one generator draw for each of the 11 bytes and keeps its low eight bits. The caller owns
// the generator, so successive calls give new frames while a fixed seed repeats the whole run.
std::vector<uint8_t> random_frame(std::mt19937 &rng) {
    std::vector<uint8_t> f(11);
    for (auto &b : f) b = (uint8_t)rng();
    return f;
}

// Lead of silence, the burst, a tail; returns the audio with the burst at sample lead.
std::vector<float> burst_audio(const std::vector<uint8_t> &frame, float carrier, size_t lead, size_t tail) {
    std::vector<float> a(lead + ANN_BURST_SAMPLES + tail, 0.0f);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function and
    // this helper returns the audio.
    EXPECT_EQ(ann_rx_render(frame.data(), carrier, a.data() + lead), 0);
    return a;
}

TEST(AnnounceRoundTrip, CleanBurstOnEveryAnnounceSlot) {
    std::mt19937 rng(1);
    const plan_slot *slots = FDM_PLAN.slots;
    for (int s = 0; s < FDM_PLAN.slot_count; s++) {
        if (slots[s].waveform != SLOT_WAVEFORM_ANNOUNCE) continue;
        auto frame = random_frame(rng);
        auto audio = burst_audio(frame, slots[s].center_hz, 0, 0);
        ann_rx_result r;
        // The burst fills the buffer exactly, so sample 0 is its true start and no search for it
        // is needed here.
        ASSERT_TRUE(ann_rx_decode_at(audio.data(), audio.size(), slots[s].center_hz, 0, &r)) << s;
        EXPECT_EQ(0, std::memcmp(r.frame, frame.data(), 11));
        EXPECT_EQ(r.recovery, 0);
        // An 11-byte frame goes on the air as a 23-byte block, one soft value for each of its 184
        // bits.
        EXPECT_EQ(r.soft_count, 184u);
        // The carrier handed to the decoder is the one rendered with, so the frequency hunt must
        // find next to no residual offset.
        EXPECT_NEAR(r.hunt_hz, 0.0f, 0.2f);
    }
}

TEST(AnnounceRoundTrip, DemodulatorGivesSoftValuesOfTheAirBlock) {
    // The soft values alone, without the decoder, carry the air block's bits.
    std::mt19937 rng(2);
    auto frame = random_frame(rng);
    uint8_t air[23];
    ASSERT_EQ(announce_air_encode(frame.data(), air), 0);
    std::vector<float> audio(ANN_BURST_SAMPLES);
    ASSERT_EQ(ann_rx_render(frame.data(), 900.0f, audio.data()), 0);
    psk_params p;
    ann_rx_params(&p, 900.0f, 0.0f);
    // 99 is far from any offset expected here, so the check after the call shows that the fit
    // really wrote its result.
    float f = 99;
    p.freq_out = &f;
    std::vector<cf32> in(audio.size());
    for (size_t i = 0; i < audio.size(); i++) in[i] = {audio[i], 0.0f};
    // More room than the 184 values needed, so the count checked below comes from the burst and
    // not from the buffer's capacity.
    std::vector<float> soft(300);
    size_t n = 0;
    psk_demodulate(in.data(), in.size(), soft.data(), soft.size(), &n, &p);
    ASSERT_EQ(n, 184u);
    EXPECT_NEAR(f, 0.0f, 0.2f);
    // A negative soft value stands for a 1 bit, and each byte goes out high bit first: i = 9 is
    // compared with bit 6 of air[1].
    for (int i = 0; i < 184; i++) ASSERT_EQ(soft[i] < 0, ((air[i / 8] >> (7 - i % 8)) & 1) == 1) << i;
    // Without a fit function the fourth-power search runs instead and leaves freq_out alone.
    p.fit_fn = nullptr;
    // The first run overwrote f, so it is set back to 99; the exact comparison after the second
    // run then proves that nothing wrote to it.
    f = 99;
    psk_demodulate(in.data(), in.size(), soft.data(), soft.size(), &n, &p);
    ASSERT_EQ(n, 184u);
    EXPECT_EQ(f, 99.0f);
    for (int i = 0; i < 184; i++) ASSERT_EQ(soft[i] < 0, ((air[i / 8] >> (7 - i % 8)) & 1) == 1) << i;
}

TEST(AnnounceRoundTrip, NoiselessChannelEveryFrameComesBack) {
    std::mt19937 rng(3);
    for (int i = 0; i < 4; i++) {
        auto frame = random_frame(rng);
        // Slots 1, 2, 3 and then 1 again, that is 550, 900, 1250 and 550 Hz.
        float carrier = FDM_SLOTS[1 + i % 3].center_hz;
        auto audio = burst_audio(frame, carrier, 0, 0);
        chansim_params p;
        p.noise = false;
        p.delay_samples = 1000 + 377 * i;
        p.tail_samples = 2000;
        // The output length depends on the delay and the tail, so both must be set before this
        // call.
        std::vector<float> rx(chansim_output_len(&p, audio.size()));
        ASSERT_GT(chansim_apply(&p, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
        ann_rx_result r;
        ASSERT_TRUE(ann_rx_decode(rx.data(), rx.size(), carrier, &r)) << i;
        EXPECT_EQ(0, std::memcmp(r.frame, frame.data(), 11));
        // The receiver is not told the delay; its search has to find the start to within 4
        // samples.
        EXPECT_NEAR((double)r.start, p.delay_samples, 4.0);
    }
}

TEST(AnnounceRoundTrip, HighSnrWithRandomOffsetAndPhase) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> off(-20.0, 20.0), ph(0.0, 2 * M_PI);
    for (int i = 0; i < 6; i++) {
        auto frame = random_frame(rng);
        float carrier = FDM_SLOTS[1 + i % 3].center_hz;
        auto audio = burst_audio(frame, carrier, 0, 0);
        chansim_params p;
        p.seed = 1000 + i;
        p.snr_db = 10.0;
        // Offset and phase come from the same generator as the frame bytes, so adding or
        // reordering draws changes each later trial.
        p.freq_offset_hz = off(rng);
        p.phase_rad = ph(rng);
        p.delay_samples = 1500.0 + 13.25 * i;
        // Runs through -20, 0 and +20 ppm, so a slow, an exact and a fast clock are each tried
        // twice.
        p.clock_ppm = 20.0 * (i % 3 - 1);
        p.tail_samples = 1500;
        std::vector<float> rx(chansim_output_len(&p, audio.size()));
        ASSERT_GT(chansim_apply(&p, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
        ann_rx_result r;
        ASSERT_TRUE(ann_rx_decode(rx.data(), rx.size(), carrier, &r)) << i << " offset " << p.freq_offset_hz;
        EXPECT_EQ(0, std::memcmp(r.frame, frame.data(), 11));
        // The sync search gives a coarse offset, allowed 1.5 Hz of error; the hunt refines it and
        // must land within 0.5 Hz.
        EXPECT_NEAR(r.sync_hz, p.freq_offset_hz, 1.5) << i;
        EXPECT_NEAR(r.hunt_hz, p.freq_offset_hz, 0.5) << i;
    }
}

TEST(AnnounceRoundTrip, NoiseAloneDecodesNothing) {
    std::vector<float> silence(12000, 0.0f);
    silence[5000] = 1e-3f;  // the simulator measures power over non-zero input
    chansim_params p;
    p.seed = 9;
    p.snr_db = -10;
    std::vector<float> rx(chansim_output_len(&p, silence.size()));
    ASSERT_GT(chansim_apply(&p, silence.data(), silence.size(), rx.data(), rx.size()), 0u);
    ann_rx_result r;
    EXPECT_FALSE(ann_rx_decode(rx.data(), rx.size(), 900.0f, &r));
}

}  // namespace

namespace {

// Audio from the air can be anything: huge, tiny, infinite or not a number. The announce
// demodulator (hunt included) gives finite soft values and the decoder refuses cleanly.
TEST(AnnounceRoundTrip, HostileAudioGivesFiniteSoftValues) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float scales[] = {1e30f, 1e-38f, 1.0f};
    for (int mode = 0; mode < 5; mode++) {
        std::vector<float> audio(ANN_BURST_SAMPLES + 100);
        // Modes 0 to 2 use the three scales as they are. Modes 3 and 4 wrap round to 1e30 and
        // 1e-38 and get their non-finite samples below. At 1e-38 the products lie under the
        // smallest normal float, so they are subnormal or zero.
        for (auto &v : audio) v = u(rng) * scales[mode % 3];
        if (mode == 3) audio[2000] = INFINITY;
        if (mode == 4) audio[3000] = NAN, audio[3001] = -INFINITY;
        uint8_t flags[ANN_HUNT_SYMBOLS];
        cf32 pilots[ANN_HUNT_SYMBOLS];
        ann_known_layout(flags, pilots);
        psk_params p;
        psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
        p.carrier_hz = 550.0f;
        p.skip_samples = ANN_SYNC_SKIP_SAMPLES;
        p.hunt_symbols = ANN_HUNT_SYMBOLS;
        p.known_flags = flags;
        p.known_count = ANN_HUNT_SYMBOLS;
        p.known_symbols = pilots;
        p.fit_fn = ann_rx_fit;
        // The fit function gets the flags through its context pointer, so the array has to outlive
        // the demodulate call.
        p.fit_ctx = flags;
        std::vector<cf32> in(audio.size());
        for (size_t i = 0; i < audio.size(); i++) in[i] = {audio[i], 0.0f};
        std::vector<float> soft(400);
        size_t n = 0;
        psk_demodulate(in.data(), in.size(), soft.data(), soft.size(), &n, &p);
        // The soft decoder below is handed a bare pointer without a count, so a whole air block of
        // 184 values must be there first.
        ASSERT_GE(n, 184u) << mode;
        for (size_t i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(soft[i])) << mode << " " << i;
        uint8_t frame[11];
        (void)announce_air_decode_soft(soft.data(), frame, nullptr);  // must simply return
        ann_rx_result r;
        // The same audio through the full receiver, search included, must not come back as a
        // frame.
        EXPECT_FALSE(ann_rx_decode(audio.data(), audio.size(), 550.0f, &r)) << mode;
    }
}

}  // namespace

namespace {

// A start that is off by some samples is put right by the timing hunt (+-12) and its retries (+-16).
TEST(AnnounceRoundTrip, TimingHuntCorrectsAnOffStart) {
    std::mt19937 rng(21);
    auto frame = random_frame(rng);
    // 600 samples of silence on either side keep the shifted windows inside the buffer, from 580
    // for the earliest start to 622 for the latest.
    auto audio = burst_audio(frame, 900.0f, 600, 600);
    // -9, -4, 5 and 11 lie within the hunt's own reach. -20 and 22 do not: a retry moved by 16
    // leaves -4 and 6, which the hunt can then correct.
    for (long off : {-20L, -9L, -4L, 5L, 11L, 22L}) {
        ann_rx_result r;
        ASSERT_TRUE(ann_rx_decode_at(audio.data(), audio.size(), 900.0f, 600 + off, &r)) << off;
        EXPECT_EQ(0, std::memcmp(r.frame, frame.data(), 11)) << off;
    }
}

}  // namespace
