// FZevra OFDM carriage: rung table and lengths, the rendered burst (lead-in, clip, peak), frames
// decoded back on their rung or the alternative, and every rung through the channel simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/ofdm.h"
#include "tests/support/channel_sim.h"
#include "tests/support/fzevra_ofdm_rx.h"
#include "tests/support/test_bytes.h"

namespace {

fzevra_ofdm_params defaults(float lead_ms = 0.0f) {
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, lead_ms);
    return p;
}

// Each test gets its own fixture and so its own arena. Both helpers reset that arena before use,
// so nothing allocated from it survives from one call to the next; rendered audio and decoded
// payloads live in vectors instead.
struct FzevraOfdm : ::testing::Test {
    arena *a = arena_create(1 << 22);
    ~FzevraOfdm() override { arena_destroy(a); }

    // One frame of payload at rung, rendered alone.
    std::vector<float> render_one(const std::vector<uint8_t> &payload, int32_t rung, float lead_ms = 0.0f) {
        auto p = defaults(lead_ms);
        const uint8_t *pl[] = {payload.data()};
        size_t len[] = {payload.size()};
        int32_t rungs[] = {rung};
        // Sized by the library's own length function, so the check after rendering also proves
        // that the two agree.
        std::vector<float> out(fzevra_ofdm_render_samples(rungs, 1, &p));
        arena_reset(a);
        size_t n = fzevra_ofdm_render(pl, len, rungs, 1, &p, out.data(), out.size(), a);
        // A refused render returns 0, which differs from the expected length; callers see an empty
        // vector as the sign of refusal.
        if (n != out.size()) out.clear();
        return out;
    }

    bool decode(const std::vector<cf32> &in, int32_t rung, int32_t alt, std::vector<uint8_t> *back,
                int32_t *got) {
        auto p = defaults();
        // Larger than the biggest rung capacity of 1008 bytes, so the decoder never runs short of
        // room here; the vector is then cut to the length reported, which is 0 after a refusal.
        back->assign(1100, 0);
        size_t n = 0;
        arena_reset(a);
        bool ok = fzevra_ofdm_decode_frame(in.data(), in.size(), rung, alt, &p, back->data(), back->size(), &n,
                                           got, a);
        back->resize(n);
        return ok;
    }
};

std::vector<cf32> as_complex(const std::vector<float> &x, size_t from = 0) {
    std::vector<cf32> c;
    for (size_t i = from; i < x.size(); i++) c.push_back({x[i], 0.0f});
    return c;
}

TEST(FzevraOfdmTable, RungsAndLengths) {
    const struct {
        int32_t rung;
        const char *name;
        int32_t rate;
        bool psk8;
        size_t capacity, symbols, stride;
    } rows[] = {
        {0, "qpsk_1_2", 0, false, 603, 232, 33552},
        {1, "qpsk_5_6", 2, false, 1008, 232, 33552},
        {2, "8psk_5_6", 2, true, 1008, 155, 22464},
        {3, "?", 2, false, 0, 0, 0},
        {-1, "?", 2, false, 0, 0, 0},
    };
    auto p = defaults();
    for (const auto &r : rows) {
        EXPECT_EQ(fzevra_ofdm_rung_valid(r.rung), r.capacity > 0) << r.rung;
        EXPECT_STREQ(fzevra_ofdm_rung_name(r.rung), r.name);
        EXPECT_EQ(fzevra_ofdm_rung_code_rate(r.rung), r.rate) << r.rung;
        EXPECT_EQ(fzevra_ofdm_rung_is_8psk(r.rung), r.psk8) << r.rung;
        EXPECT_EQ(fzevra_ofdm_rung_capacity(r.rung), r.capacity) << r.rung;
        EXPECT_EQ(fzevra_ofdm_payload_symbols_rung(&p, r.rung), r.symbols) << r.rung;
        EXPECT_EQ(fzevra_ofdm_frame_stride_rung(&p, r.rung), r.stride) << r.rung;
    }
    EXPECT_EQ(fzevra_ofdm_rung_code_rate(0), 0);
    EXPECT_EQ(fzevra_ofdm_preamble_samples(&p), 144u);
    EXPECT_EQ(fzevra_ofdm_frame_stride(&p), 33552u);
    const int32_t r0[] = {0}, r2[] = {2}, r021[] = {0, 2, 1}, r3[] = {0, 3};
    EXPECT_EQ(fzevra_ofdm_render_samples(r0, 1, &p), 33552u);
    EXPECT_EQ(fzevra_ofdm_render_samples(r2, 1, &p), 22464u);
    // Mixed rungs add up frame by frame: 33552 + 22464 + 33552 = 89568.
    EXPECT_EQ(fzevra_ofdm_render_samples(r021, 3, &p), 89568u);
    // Without a rung list each frame counts at the default stride of 33552.
    EXPECT_EQ(fzevra_ofdm_render_samples(nullptr, 2, &p), 2u * 33552);
    // One invalid rung makes the whole length 0, not just that frame's share.
    EXPECT_EQ(fzevra_ofdm_render_samples(r3, 2, &p), 0u);
    EXPECT_EQ(fzevra_ofdm_render_samples(nullptr, 0, &p), 0u);
    // 65 frames are past the limit for one burst, so the length is 0 as it is for no frames.
    EXPECT_EQ(fzevra_ofdm_render_samples(nullptr, 65, &p), 0u);
    EXPECT_NEAR(fzevra_ofdm_air_ms(r0, 1, &p), 2796.0f, 0.01f);
    auto lead = defaults(250.0f);
    // 250 ms of lead-in at 12 kHz are 3000 samples.
    EXPECT_EQ(fzevra_ofdm_render_samples(r0, 1, &lead), 33552u + 3000);
    auto long_lead = defaults(5000.0f);
    // 5000 ms would be 60000 samples; the lead-in is capped at 24000, which is two seconds.
    EXPECT_EQ(fzevra_ofdm_render_samples(r0, 1, &long_lead), 33552u + 24000);
    auto cp0 = p;
    cp0.cp_len = 0;  // 0 reads as the default prefix
    EXPECT_EQ(fzevra_ofdm_frame_stride_rung(&cp0, 2), 22464u);
    auto bad = p;
    bad.sample_rate = 0.0f;
    EXPECT_EQ(fzevra_ofdm_preamble_samples(&bad), 0u);
    EXPECT_EQ(fzevra_ofdm_render_samples(r0, 1, &bad), 0u);
    EXPECT_EQ(fzevra_ofdm_frame_stride(nullptr), 0u);
}

TEST_F(FzevraOfdm, CapacityOfRungs) {
    EXPECT_TRUE(render_one(test_random_bytes(603, 1), 0).size() == 33552);
    // One byte over the capacity of rung 0 is refused, not truncated.
    EXPECT_TRUE(render_one(test_random_bytes(604, 1), 0).empty());
    EXPECT_FALSE(render_one(test_random_bytes(1008, 2), 1).empty());
    EXPECT_FALSE(render_one(test_random_bytes(1008, 2), 2).empty());
    EXPECT_TRUE(render_one(test_random_bytes(1009, 2), 2).empty());
    // data() of an empty vector may be null, so a zero length has to be accepted along with such a
    // pointer.
    EXPECT_FALSE(render_one({}, 0).empty());  // an empty frame is a padded codeword
}

TEST_F(FzevraOfdm, BurstShapeLeadInAndPeak) {
    auto p = defaults(250.0f);
    auto b1 = test_random_bytes(500, 3), b2 = test_random_bytes(900, 4), b3 = test_random_bytes(1000, 5);
    const uint8_t *pl[] = {b1.data(), b2.data(), b3.data()};
    size_t len[] = {b1.size(), b2.size(), b3.size()};
    int32_t rungs[] = {0, 2, 1};
    // The ten samples beyond the burst hold 9.0, a value the burst cannot reach, so that an
    // overrun shows.
    std::vector<float> out(89568 + 3000 + 10, 9.0f);
    ASSERT_EQ(fzevra_ofdm_render(pl, len, rungs, 3, &p, out.data(), out.size(), a), 89568u + 3000);
    EXPECT_EQ(out[0], 0.0f);
    // The lead-in fades in over its first 60 samples, 5 ms, starting from exactly zero.
    for (size_t i = 1; i < 60; i++) EXPECT_LT(std::fabs(out[i]), 1.0f) << i;
    // After the fade it is a full-scale 1600 Hz cosine whose phase counts from sample 0 of the
    // output, not from the end of the fade.
    for (size_t i = 60; i < 3000; i++) {
        ASSERT_NEAR(out[i], std::cos(2 * M_PI * 1600.0 * (double)i / 12000.0), 1e-4) << i;
    }
    float peak = 0;
    for (size_t i = 3000; i < 89568 + 3000; i++) peak = std::max(peak, std::fabs(out[i]));
    // The peak is taken over the three frames together, after the lead-in, and must come out at
    // exactly full scale.
    EXPECT_EQ(peak, 1.0f);
    EXPECT_EQ(out[89568 + 3000], 9.0f);  // nothing past the burst

    // Short room, a bad rung, missing arguments: nothing rendered.
    EXPECT_EQ(fzevra_ofdm_render(pl, len, rungs, 3, &p, out.data(), 89568 + 2999, a), 0u);
    // Only the middle frame has an invalid rung, yet the valid ones around it are not rendered
    // either.
    int32_t bad[] = {0, 3, 1};
    EXPECT_EQ(fzevra_ofdm_render(pl, len, bad, 3, &p, out.data(), out.size(), a), 0u);
    EXPECT_EQ(fzevra_ofdm_render(pl, len, rungs, 3, &p, out.data(), out.size(), nullptr), 0u);
    EXPECT_EQ(fzevra_ofdm_render(pl, len, rungs, 0, &p, out.data(), out.size(), a), 0u);
}

TEST_F(FzevraOfdm, CleanFramesDecodeOnTheirRung) {
    for (int32_t rung = 0; rung < 3; rung++) {
        // Full capacity for each rung, so the frames carry no padding that could hide lost bytes.
        auto payload = test_random_bytes(rung == 0 ? 603 : 1008, 10 + rung);
        auto audio = render_one(payload, rung);
        ASSERT_FALSE(audio.empty());
        std::vector<uint8_t> back;
        int32_t got = 9;
        // An alternative of -1 means that only the given rung is tried.
        ASSERT_TRUE(decode(as_complex(audio), rung, -1, &back, &got)) << rung;
        EXPECT_EQ(back, payload) << rung;
        EXPECT_EQ(got, rung);
    }
}

TEST_F(FzevraOfdm, AlternativeRung) {
    // 800 bytes exceed rung 0's capacity of 603, so a correct result can only have come from rung
    // 1.
    auto payload = test_random_bytes(800, 20);
    auto in = as_complex(render_one(payload, 1));
    std::vector<uint8_t> back;
    int32_t got = 9;
    ASSERT_TRUE(decode(in, 0, 1, &back, &got));
    // The rung reported is the one that decoded, not the one asked for first.
    EXPECT_EQ(got, 1);
    EXPECT_EQ(back, payload);
    EXPECT_FALSE(decode(in, 0, 2, &back, &got));  // 8PSK is no alternative to QPSK
    // A failure resets both outputs: the rung goes to -1 and the length to 0, in spite of the
    // success just before.
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(decode(in, 0, -1, &back, &got));
    // Too short for a frame, a bad rung: refused.
    std::vector<cf32> short_in(in.begin(), in.begin() + 33551);
    EXPECT_FALSE(decode(short_in, 1, -1, &back, &got));
    EXPECT_FALSE(decode(in, 3, -1, &back, &got));
}

TEST_F(FzevraOfdm, PreambleTemplate) {
    auto p = defaults();
    std::vector<cf32> t(200);
    ASSERT_EQ(fzevra_ofdm_preamble_generate(&p, t.data(), t.size(), a), 144u);
    double e = 0;
    // The template is scaled to unit mean power over its 144 samples, and the buffer beyond them
    // is not part of it.
    for (size_t i = 0; i < 144; i++) e += cf32_norm(t[i]);
    EXPECT_NEAR(e / 144.0, 1.0, 1e-3);
    EXPECT_EQ(fzevra_ofdm_preamble_generate(&p, t.data(), 143, a), 0u);
    EXPECT_EQ(fzevra_ofdm_preamble_generate(&p, t.data(), t.size(), nullptr), 0u);
}

TEST(FzevraOfdmClip, RefusalsAndSilence) {
    std::vector<float> x(100, 0.0f);
    // Refused in turn: no samples, a length of zero, a sample rate of zero and a target peak of
    // zero.
    EXPECT_FALSE(fzevra_ofdm_modem_clip(nullptr, 100, 12000, 6, 1));
    EXPECT_FALSE(fzevra_ofdm_modem_clip(x.data(), 0, 12000, 6, 1));
    EXPECT_FALSE(fzevra_ofdm_modem_clip(x.data(), 100, 0, 6, 1));
    EXPECT_FALSE(fzevra_ofdm_modem_clip(x.data(), 100, 12000, 6, 0));
    // Silence has no peak to scale from, so it must succeed and stay zero instead of turning into
    // NaN through a division by zero.
    EXPECT_TRUE(fzevra_ofdm_modem_clip(x.data(), 100, 12000, 6, 1));
    for (float v : x) EXPECT_EQ(v, 0.0f);
    // Without a clip depth only the low-pass and the scaling apply: a 1 kHz tone keeps its shape.
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.3f * (float)std::sin(2 * M_PI * 1000.0 * (double)i / 12000.0);
    ASSERT_TRUE(fzevra_ofdm_modem_clip(x.data(), x.size(), 12000, 0, 0.5f));
    // The tone goes in at 0.3 and comes out at the requested peak of 0.5. The first and last 30
    // samples are left out because the low-pass runs off the data there.
    for (size_t i = 30; i < 70; i++) EXPECT_NEAR(x[i], 0.5 * std::sin(2 * M_PI * 1000.0 * (double)i / 12000.0), 0.02);
}

TEST_F(FzevraOfdm, HostileAudioNeverDecodes) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {0.0f, nan, inf, 1e30f}) {
        // A full frame length, so the decoder cannot refuse on size and has to deal with the
        // values themselves.
        std::vector<cf32> in(33552, cf32{v, 0.0f});
        std::vector<uint8_t> back;
        int32_t got = 0;
        EXPECT_FALSE(decode(in, 0, 1, &back, &got)) << v;
        EXPECT_EQ(got, -1);
    }
}

// Every rung through the channel simulator: found by the two-halves search, mixed down by the
// offset it measured, decoded.
TEST_F(FzevraOfdm, EveryRungThroughTheSimulator) {
    for (int32_t rung = 0; rung < 3; rung++) {
        auto payload = test_random_bytes(rung == 0 ? 600 : 1000, 30 + rung);
        auto audio = render_one(payload, rung);
        ASSERT_FALSE(audio.empty());
        chansim_params ch;
        ch.seed = 5 + rung;
        ch.snr_db = 20.0;
        ch.freq_offset_hz = 2.5;
        // 100 ppm shifts the timing by about 3.4 samples over a frame of 33552, on top of the
        // offset and the delay.
        ch.clock_ppm = 100.0;
        ch.delay_samples = 1777;
        std::vector<float> rx(chansim_output_len(&ch, audio.size()));
        ASSERT_GT(chansim_apply(&ch, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
        // Neither the delay nor the frequency offset is passed on, so the receiver has to measure
        // both.
        auto r = fzevra_ofdm_rx_frame(rx.data(), rx.size(), rung, -1, a);
        ASSERT_TRUE(r.found) << rung;
        EXPECT_NEAR((double)r.preamble_at, 1777.0, 8) << rung;
        EXPECT_NEAR(r.freq_hz, 2.5, 2.0) << rung;  // one short preamble measures coarsely
        ASSERT_TRUE(r.decoded) << rung;
        EXPECT_EQ(r.payload, payload) << rung;
        EXPECT_EQ(r.rung, rung);
    }
}

// Near the top of the waterfall: rung 0 at +8 dB in AWGN with offset and clock error, counted.
TEST_F(FzevraOfdm, RungZeroAtEightDecibels) {
    int good = 0;
    const int frames = 20;
    for (int i = 0; i < frames; i++) {
        auto payload = test_random_bytes(600, 100 + i);
        auto audio = render_one(payload, 0);
        chansim_params ch;
        ch.seed = 1000 + i;
        ch.snr_db = 8.0;
        ch.freq_offset_hz = -3.0;
        ch.clock_ppm = 200.0;
        // The delays run from 900 to 1603 samples, so the search does not meet the same alignment
        // twice.
        ch.delay_samples = 900 + 37 * i;
        std::vector<float> rx(chansim_output_len(&ch, audio.size()));
        ASSERT_GT(chansim_apply(&ch, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
        auto r = fzevra_ofdm_rx_frame(rx.data(), rx.size(), 0, 1, a);
        // A frame counts only if its payload matches as well; a missed preamble lowers the count
        // without ending the test.
        good += r.decoded && r.payload == payload;
    }
    // Two misses in twenty are allowed, because the noise at this level may cost a frame now and
    // then.
    EXPECT_GE(good, 18) << good << " of " << frames;
}

}  // namespace
