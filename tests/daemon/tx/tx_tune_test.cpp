// Tune tones and sweeps: layouts and narration on both profiles, the tone's frequency and phase,
// sweep checks and sizes, ramps, and the fade-out of a tone stopped early.
#include "daemon/tx/tx_tune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_render_kin.h"
#include "tests/support/log_events.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_tune_test {

namespace {

// Renders tune tones and sweeps into sample buffers and checks them against independently computed
// cosines. A rendered burst is a lead frame, 256 silent samples and then the tone or sweep, and
// the returned layout says where each part lies. The fixture sets the channel plan, render hooks
// and tap that rendering uses, and resets them afterwards. Sweep checks, size arithmetic and the
// ramp run without it.
struct burst {
    float *samples = nullptr;
    size_t count = 0;
    // The samples are released with free, which does nothing for the null pointer left after a
    // refused render.
    ~burst() { std::free(samples); }
};

double tone_at(size_t j, double hz) {
    // The phase is counted in cycles and only its fraction is kept, so late samples lose no
    // precision in the cosine. Sample 1000 at 2200 Hz is 183.333 cycles, which leaves a third of a
    // turn and gives -0.5.
    long double c = (long double)j * hz / 12000.0L;
    return std::cos(2.0 * M_PI * (double)(c - std::floor(c)));
}

tx_tune_sweep sweep_of(uint32_t n, uint32_t tone_ms, uint32_t gap_ms, float hz = 1000.0f) {
    tx_tune_sweep s{};
    s.tone_count = n;
    // Fills the whole table whatever n is, so a count of 17 can be tested without writing past the
    // array.
    for (uint32_t i = 0; i < TX_TUNE_MAX_TONES; i++) s.tone_hz[i] = hz + 100.0f * (float)i;
    s.tone_ms = tone_ms;
    s.gap_ms = gap_ms;
    return s;
}

class TxTune : public ::testing::Test {
protected:
    arena *a = nullptr;
    lair_tap tap;
    uint8_t frame[TX_AIR_LEN] = {0x00, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                 12,   13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

    void SetUp() override {
        log_events_start();
        channel_plan_select(0);
        tx_render_kin k;
        tx_render_set_kin(tx_render_kin_fill(&k));
        a = arena_create(4 << 20);
        lair_tap_enable(true);
        lair_tap_begin(&tap);
    }
    void TearDown() override {
        // Capture ends before the tap's memory is freed.
        lair_tap_end();
        lair_tap_free(&tap);
        lair_tap_enable(false);
        tx_render_set_kin(nullptr);
        // A test may have selected another profile, and later tests in the same process must not
        // inherit it.
        channel_plan_select(0);
        arena_destroy(a);
    }
};

TEST_F(TxTune, ToneIsCutAtThirtySecondsAndNarrated) {
    burst b;
    tx_tune_layout lay{};
    // Asks for 45 seconds but gets 30, which is 360000 samples at 12000 per second. The lead's
    // 7920 samples and the 256 silent ones put the tone's start at 8176.
    ASSERT_EQ(tx_render_tune(frame, RX_LANE_ANNOUNCE_1, 45, a, &b.samples, &b.count, &lay), 0);
    EXPECT_EQ(lay.lead_end, 7920u);
    EXPECT_EQ(lay.tone_start, 8176u);
    EXPECT_EQ(lay.tone_samples, 360000u);
    ASSERT_EQ(b.count, 8176u + 360000);
    EXPECT_EQ(b.samples[0], 0.0f);
    EXPECT_EQ(b.samples[b.count - 1], 0.0f);
    for (size_t i = 7920; i < 8176; i++) ASSERT_EQ(b.samples[i], 0.0f);
    EXPECT_EQ(tx_render_tune_tone_hz(), 2200.0f);
    // These positions count from the tone's start and avoid both ramps. The late ones would show a
    // phase that drifts over the tone's length.
    for (size_t j : {240ul, 1000ul, 123457ul, 359000ul})
        EXPECT_NEAR(b.samples[8176 + j], tone_at(j, 2200.0), 1e-5) << j;
    EXPECT_EQ(b.samples[8176], 0.0f);  // the tone's start ramp

    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(log_event_text(ev[0], "frame"), "PRESENCE/BEACON");
    EXPECT_EQ(log_event_int(ev[0], "n"), 2);
    EXPECT_EQ(log_event_text(ev[0], "ch"), "ANNOUNCE_1");
    EXPECT_EQ(log_event_int(ev[1], "seq"), 1);
    EXPECT_EQ(log_event_text(ev[1], "frame"), "TUNE");
    EXPECT_EQ(log_event_text(ev[1], "ch"), "BULK");
    EXPECT_EQ(log_event_int(ev[1], "off"), 8176);
    EXPECT_EQ(log_event_int(ev[1], "len"), 360000);
    ASSERT_EQ(tap.count.load(), 2u);
    EXPECT_EQ(tap.entries[0].payload_len, TX_AIR_LEN);
    EXPECT_EQ(tap.entries[1].lane, RX_LANE_BULK);
    EXPECT_STREQ(tap.entries[1].name, "TUNE");
    // The tone carries no frame, so its tap entry has an empty payload.
    EXPECT_EQ(tap.entries[1].payload_len, 0u);
}

TEST_F(TxTune, RefusalsClearOutputs) {
    burst b;
    // Starts with nonzero fields so that clearing by the refused call can be seen.
    tx_tune_layout lay{1, 2, 3};
    EXPECT_EQ(tx_render_tune(frame, RX_LANE_ANNOUNCE_0, 0, a, &b.samples, &b.count, &lay), -1);
    EXPECT_EQ(lay.tone_samples, 0u);
    for (int32_t lane : {0, 4, 6, -1})
        EXPECT_EQ(tx_render_tune(frame, lane, 5, a, &b.samples, &b.count, &lay), -1);
    EXPECT_EQ(tx_render_tune(nullptr, 1, 5, a, &b.samples, &b.count, &lay), -1);
    EXPECT_EQ(tx_render_tune(frame, 1, 5, nullptr, &b.samples, &b.count, &lay), -1);
    auto bad = sweep_of(3, 199, 0);
    EXPECT_EQ(tx_render_tune_sweep(frame, 1, &bad, a, &b.samples, &b.count, &lay), -1);
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(b.count, 0u);
}

TEST(TxTuneSweep, ValidityAndSizes) {
    EXPECT_FALSE(tx_tune_sweep_valid(nullptr));
    // Most rows sit on either side of one limit. The total includes the gaps between tones: 16
    // tones and 15 gaps of a second make 31 s, while 15 tones and 14 gaps make 29 s. The 17-tone
    // row lasts only 3.4 s, so it is the count that refuses it.
    const struct {
        tx_tune_sweep s;
        bool valid;
    } rows[] = {
        {sweep_of(16, 1000, 1000), false},  // 31 s
        {sweep_of(15, 1000, 1000), true},   // 29 s
        {sweep_of(3, 199, 0), false},           {sweep_of(3, 200, 0), true},
        {sweep_of(3, 5000, 5000), true},        {sweep_of(3, 5001, 0), false},
        {sweep_of(3, 1000, 5001), false},       {sweep_of(0, 1000, 0), false},
        {sweep_of(17, 200, 0), false},          {sweep_of(1, 5000, 0, 3500.0f), true},
        {sweep_of(1, 5000, 0, 3501.0f), false},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        EXPECT_EQ(tx_tune_sweep_valid(&rows[i].s), rows[i].valid) << i;
    auto third = sweep_of(5, 1000, 0);
    // Only the third tone is out of range, so checking just the first would not be enough.
    third.tone_hz[2] = 40.0f;
    EXPECT_FALSE(tx_tune_sweep_valid(&third));
    third.tone_hz[2] = 50.0f;
    EXPECT_TRUE(tx_tune_sweep_valid(&third));
    // NaN compares false with everything, so a check that only refuses values below or above the
    // range would let it through.
    third.tone_hz[4] = NAN;
    EXPECT_FALSE(tx_tune_sweep_valid(&third));

    auto one = sweep_of(1, 700, 900);
    EXPECT_EQ(tx_tune_sweep_samples(&one), 8400u);  // no gap after the only tone
    auto s = sweep_of(3, 1000, 500);
    EXPECT_EQ(tx_tune_sweep_tone_samples(&s), 12000u);
    // A step is a tone plus its gap, 18000 samples, but the last tone has no gap, so the sweep is
    // 48000 samples and not 54000.
    EXPECT_EQ(tx_tune_sweep_step_samples(&s), 18000u);
    EXPECT_EQ(tx_tune_sweep_samples(&s), 3u * 12000 + 2 * 6000);
    EXPECT_EQ(tx_tune_sweep_samples(nullptr), 0u);
    EXPECT_EQ(tx_tune_sweep_step_samples(nullptr), 0u);
    // With no tones, counting one gap fewer than tones would wrap below zero in unsigned
    // arithmetic.
    auto none = sweep_of(0, 1000, 500);
    EXPECT_EQ(tx_tune_sweep_samples(&none), 0u);
}

TEST_F(TxTune, SweepTonesRampedAtTheirStepsWithSilentGaps) {
    auto s = sweep_of(3, 300, 200, 700.0f);  // 3600-sample tones, 2400-sample gaps
    burst b;
    tx_tune_layout lay{};
    ASSERT_EQ(tx_render_tune_sweep(frame, RX_LANE_BULK_ANN, &s, a, &b.samples, &b.count, &lay), 0);
    ASSERT_EQ(lay.tone_samples, 3u * 3600 + 2 * 2400);
    const float *t = b.samples + lay.tone_start;
    for (uint32_t i = 0; i < 3; i++) {
        const float *tone = t + i * 6000;
        EXPECT_EQ(tone[0], 0.0f) << i;
        EXPECT_EQ(tone[3599], 0.0f) << i;
        EXPECT_LT(std::fabs(tone[3599 - 120]), 0.8f) << i;  // inside the end ramp
        // Skips 240 samples at each end for the ramps. The index restarts with each tone, so every
        // tone must begin at phase zero instead of carrying on from the one before.
        for (size_t j = 240; j < 3360; j += 97)
            ASSERT_NEAR(tone[j], tone_at(j, s.tone_hz[i]), 1e-5) << i << " " << j;
        // The buffer ends with the third tone at 12000 + 3600 = 15600 samples, so there is no gap
        // after it to read.
        if (i < 2) {
            for (size_t j = 3600; j < 6000; j++) ASSERT_EQ(tone[j], 0.0f) << i << " " << j;
        }
    }
}

TEST_F(TxTune, FzevraLeadsWithACarriageFrame) {
    channel_plan_select(1);
    burst b;
    tx_tune_layout lay{};
    ASSERT_EQ(tx_render_tune(frame, RX_LANE_ANNOUNCE_0, 2, a, &b.samples, &b.count, &lay), 0);
    fzevra_render_params p;
    tx_render_fzevra_params_for(&p, false);
    // The expected lead length is computed from the renderer's own parameters, so this test holds
    // if those change.
    const size_t lead = fzevra_carriage_render_samples(1, &p);
    EXPECT_EQ(lay.lead_end, lead);
    EXPECT_EQ(lay.tone_start, lead + 256);
    EXPECT_EQ(b.count, lead + 256 + 24000);
    // The tone follows the selected profile: 1600 Hz here, 2200 Hz on profile 0.
    EXPECT_EQ(tx_render_tune_tone_hz(), 1600.0f);
    EXPECT_EQ(b.samples[lay.tone_start], 0.0f);
    EXPECT_EQ(b.samples[b.count - 1], 0.0f);  // both ends of the tone ramped
    EXPECT_NEAR(b.samples[lay.tone_start + 5000], tone_at(5000, 1600.0), 1e-5);
    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(log_event_int(ev[0], "n"), 1);  // the carriage narrates its own frame
    EXPECT_EQ(log_event_text(ev[1], "frame"), "TUNE");
    EXPECT_EQ(log_event_int(ev[1], "off"), (int64_t)(lead + 256));
}

TEST(TxTuneRamp, RampDownEndsAtZero) {
    std::vector<float> x(100, 1.0f);
    tx_render_tune_ramp_down(x.data(), x.size());
    EXPECT_NEAR(x[0], 1.0f, 1e-3f);
    EXPECT_EQ(x[99], 0.0f);
    // On constant input each output sample shows the ramp's own gain, which must never rise.
    for (size_t i = 1; i < x.size(); i++) EXPECT_LE(x[i], x[i - 1]);
    // A null buffer with a nonzero count must return without being read.
    tx_render_tune_ramp_down(nullptr, 5);
}

}  // namespace

}  // namespace tx_tune_test
