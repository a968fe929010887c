// The audio levels model: peak hold, the lamps, the bars, the sliders' pacing, the tune question
// (answered against the fake daemon) and the key test's lines from the rig's own reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/actions/act_rig.h"
#include "client/models/levels_model.h"
#include "client/models/rig_model.h"
#include "tests/client/actions/action_fixture.h"

namespace levels_model_test {

// Lets the unique_ptr free the model through its own destroy function, also when an ASSERT leaves
// a test early.
struct LevelsDeleter {
    void operator()(cs_levels *m) const { levels_model_destroy(m); }
};
using LevelsPtr = std::unique_ptr<cs_levels, LevelsDeleter>;

// Builds a receive-only report. std::to_string writes a double with six decimals, so -10 goes out
// as -10.000000. The tx members are left out, and seq tells one measurement from the next.
std::string rx(int64_t seq, double peak, double rms, int clips = 0) {
    return "{\"audio_open\":true,\"level_backend\":\"alsa\",\"rx_seq\":" + std::to_string(seq) +
           ",\"rx_peak_dbfs\":" + std::to_string(peak) + ",\"rx_rms_dbfs\":" + std::to_string(rms) +
           ",\"rx_clips\":" + std::to_string(clips) + "}";
}

TEST(LevelsModel, PeakHoldFallsAfterHoldingAndIsReplaced) {
    LevelsPtr m(levels_model_create());
    cs_audio_levels_apply(m.get(), rx(1, -10, -30).c_str(), 100.0);
    EXPECT_FLOAT_EQ(cs_level_peak_hold(m.get(), 101.5), -10);
    cs_audio_levels_apply(m.get(), rx(2, -40, -50).c_str(), 102.5);
    EXPECT_FLOAT_EQ(cs_level_peak_hold(m.get(), 102.5), -30) << "-40 does not replace a hold showing -30";
    // The same -40 that lost a second earlier is taken now that the old hold has fallen further,
    // and the holding time starts again from 103.5.
    cs_audio_levels_apply(m.get(), rx(3, -40, -50).c_str(), 103.5);
    EXPECT_FLOAT_EQ(m->peak_value, -40);
    EXPECT_DOUBLE_EQ(m->peak_at, 103.5);
    // Long after, the hold rests at -120 and falls no lower.
    EXPECT_FLOAT_EQ(cs_level_peak_hold(m.get(), 200), -120);
}

TEST(LevelsModel, ClipLampOnlyOnANewMeasurementAndBars) {
    LevelsPtr m(levels_model_create());
    cs_audio_levels_apply(m.get(), rx(1, -3, -30, 3).c_str(), 10.0);
    EXPECT_DOUBLE_EQ(m->clip_until, 12.0);
    // Had this repeat counted as a new measurement, the lamp would stay lit until 13.5, two
    // seconds after 11.5.
    cs_audio_levels_apply(m.get(), rx(1, -3, -30, 3).c_str(), 11.5);
    EXPECT_DOUBLE_EQ(m->clip_until, 12.0) << "the same rx_seq does not extend the lamp";
    EXPECT_TRUE(cs_level_lamp_lit(m->clip_until, 11.9));
    // The end is exclusive: at exactly clip_until the lamp is out.
    EXPECT_FALSE(cs_level_lamp_lit(m->clip_until, 12.0));
    EXPECT_EQ(m->rx_verdict, RXV_CLIPPING);

    // The bar runs linearly from -60 to 0 dBFS: -30 gives (-30 + 60) / 60 = 0.5. Values outside
    // are clamped, so -80 gives 0 and 5 gives 1.
    struct Case {
        double rms;
        float bar;
    } cases[] = {{-60, 0.0f}, {-30, 0.5f}, {-80, 0.0f}, {0, 1.0f}, {5, 1.0f}};
    for (const Case &c : cases) {
        // Every pass sends rx_seq 5, so the bar must follow the level even when the measurement
        // number has not changed, unlike the clip lamp.
        cs_audio_levels_apply(m.get(), rx(5, -20, c.rms).c_str(), 20.0);
        level_bars b;
        cs_level_bars(m.get(), 20.0, &b);
        EXPECT_TRUE(b.shown);
        EXPECT_FLOAT_EQ(b.rx, c.bar) << c.rms;
        EXPECT_FALSE(b.transmitting);
    }
    // 12 dBFS would make a bar of 1.2 and is clamped to 1, while the tip below still gives the
    // number as reported. The report has no receive members, and the tip shows receive at -120,
    // not the level from the report before.
    cs_audio_levels_apply(m.get(), "{\"audio_open\":true,\"tx_active\":true,\"tx_rms_dbfs\":12,\"tx_seq\":4,\"tx_over\":1}", 30.0);
    level_bars b;
    cs_level_bars(m.get(), 30.0, &b);
    EXPECT_FLOAT_EQ(b.tx, 1.0f);
    EXPECT_TRUE(b.over);
    char tip[200];
    cs_level_bars_text(m.get(), 30.0, tip, sizeof tip);
    EXPECT_STREQ(tip, "Receive -120 dBFS; transmit 12 dBFS, OVER. Click for Settings > Radio > Levels and Tune.");
    // Closed audio hides the bars and clears the verdict.
    cs_audio_levels_apply(m.get(), "{\"audio_open\":false}", 31.0);
    cs_level_bars(m.get(), 31.0, &b);
    EXPECT_FALSE(b.shown);
    EXPECT_EQ(m->rx_verdict, RXV_NONE);
}

TEST(LevelsModel, SlidersSnapAndArePaced) {
    // Values snap to steps of 0.5 dB within the limits: -7.26 is nearer to -7.5 than to -7, and
    // -61 is held at -60. NaN comes out as 0.
    struct Case {
        float in, want;
    } snaps[] = {{-7.26f, -7.5f}, {-61, -60}, {3, 0}, {-0.1f, 0}, {NAN, 0}};
    for (const Case &c : snaps) EXPECT_FLOAT_EQ(cs_level_snap(c.in, -60, 0), c.want) << c.in;
    // Rounding -0.1 can give negative zero, which compares equal to 0 and so passes the check
    // above; only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(cs_level_snap(-0.1f, -60, 0)));

    level_slider s;
    // An untouched slider takes the daemon's value at once.
    cs_level_slider_sync(&s, -10, 0.0);
    EXPECT_FLOAT_EQ(s.value, -10);
    cs_level_slider_moved(&s, -7.26f, -60, 0, 1.0);
    float v = 0;
    ASSERT_TRUE(cs_level_slider_take_send(&s, 1.0, &v));
    EXPECT_FLOAT_EQ(v, -7.5f);
    cs_level_slider_moved(&s, -5, -60, 0, 1.05);
    // Only 0.125 s have passed since the send at 1.0. The move is kept, not dropped, and goes out
    // at 1.25.
    EXPECT_FALSE(cs_level_slider_take_send(&s, 1.125, &v)) << "no sooner than 0.15 s after the last send";
    ASSERT_TRUE(cs_level_slider_take_send(&s, 1.25, &v));
    EXPECT_FLOAT_EQ(v, -5);
    // A move back to the value sent does not set pending; the daemon's value waits 0.5 s.
    cs_level_slider_moved(&s, -5, -60, 0, 1.25);
    EXPECT_FALSE(s.pending);
    cs_level_slider_sync(&s, -20, 1.5);
    EXPECT_FLOAT_EQ(s.value, -5);
    // At 1.5 the last move was 0.25 s ago and the slider kept the operator's -5. At 1.75 exactly
    // 0.5 s have passed, which is enough for the daemon's -20 to be taken.
    cs_level_slider_sync(&s, -20, 1.75);
    EXPECT_FLOAT_EQ(s.value, -20);
}

TEST(LevelsModel, TuneLinesAndQuestion) {
    LevelsPtr m(levels_model_create());
    cs_audio_levels_apply(m.get(), "{\"tune_state\":\"\"}", 1.0);
    EXPECT_TRUE(cs_tune_press_starts(m.get()));
    EXPECT_STREQ(cs_tune_button_label(m.get()), "Tune");
    char line[400];
    // The return value tells a problem from ordinary text: false here, true for the blocked tune
    // further down.
    EXPECT_FALSE(cs_tune_line(m.get(), line, sizeof line));
    EXPECT_STREQ(line, "Tune sends your identification, then a steady tone for 20 s (at most 30) at Zevra's full level.");
    // The time left is rounded up to whole seconds, so 4001 ms reads as 5 s.
    cs_audio_levels_apply(m.get(), "{\"tune_state\":\"on_air\",\"tune_left_ms\":4001}", 2.0);
    EXPECT_STREQ(cs_tune_button_label(m.get()), "Stop tune");
    cs_tune_line(m.get(), line, sizeof line);
    EXPECT_STREQ(line, "Tuning: steady tone, 5 s left. TX level changes apply to the tone now. Press again to stop.");
    // This report has no tune_state, and the line no longer speaks of the tone: the on_air from
    // the report before is not carried over.
    cs_audio_levels_apply(m.get(), "{\"tune_block\":\"no radio\"}", 3.0);
    EXPECT_TRUE(cs_tune_line(m.get(), line, sizeof line));
    EXPECT_STREQ(line, "Tune not available: no radio.");

    // The code decides that the page asks, not the message. outbox_sending gives the "one message
    // is going out now" of the question and outbox_queued its "2 more".
    EXPECT_EQ(cs_tune_on_refused(m.get(), "{\"code\":\"outbox_busy\",\"outbox_queued\":2,\"outbox_sending\":true}",
                                 "busy", line, sizeof line),
              TUNE_REFUSED_ASK);
    EXPECT_TRUE(m->tune_question);
    char ask[1000];
    cs_tune_ask_text(m.get(), ask, sizeof ask);
    // rfind with position 0 looks only at the start, so this means "begins with".
    EXPECT_EQ(std::string(ask).rfind("Zevra is sending messages: one message is going out now and 2 more are waiting. ", 0), 0u) << ask;
    EXPECT_NE(std::string(ask).find("\n\nHold my outgoing messages and tune: no new message starts"), std::string::npos);
    EXPECT_EQ(cs_tune_on_refused(m.get(), "{\"code\":\"radio_off\"}", "The radio is off", line, sizeof line), TUNE_REFUSED_OTHER);
    EXPECT_STREQ(line, "The radio is off");
    // With neither a body nor a message, a fixed text is shown so that the line is not empty.
    EXPECT_EQ(cs_tune_on_refused(m.get(), nullptr, "", line, sizeof line), TUNE_REFUSED_OTHER);
    EXPECT_STREQ(line, "Tune refused");
}

// The models' rows against the fake daemon.
class LevelsAnswerTest : public ActionTest {
protected:
    // The base SetUp runs first, and the models are registered after cr_reset. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        ASSERT_TRUE(levels_model_register());
        ASSERT_TRUE(rig_model_register());
    }
};

TEST_F(LevelsAnswerTest, BusyOutboxAsksAndTheHoldAnswerTunes) {
    // Without the hold, the command carries only the seconds; hold_outbox is left out, not sent as
    // false.
    act_tune(cs, 20, false);
    const std::string first = next_named("tune");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(sent_args(first), "{\"seconds\":20}");
    reply(first, "{\"type\":\"error\",\"error\":\"messages are going out\",\"code\":\"outbox_busy\",\"outbox_queued\":1}");
    ASSERT_TRUE(tick_until([&] { return cs->levels->tune_question; }));
    EXPECT_TRUE(g_seen_toasts.empty()) << "the page asks; no toast";
    EXPECT_EQ(cs->levels->tune_question_queued, 1);
    // The hold answer.
    act_tune(cs, 0, true);
    const std::string held = next_named("tune");
    // The 0 passed with the hold answer goes out as 20, the length asked for at first.
    EXPECT_EQ(sent_args(held), "{\"seconds\":20,\"hold_outbox\":true}");
}

TEST_F(LevelsAnswerTest, KeyTestWhoseRadioNeverReportsTransmittingEndsWithTheFault) {
    act_key_test(cs);
    reply(next_named("key_test"), "{\"type\":\"ok\"}");
    // The test counts as running only through the levels the client asks for after the key_test
    // command is accepted.
    reply(next_named("get_audio_levels"), "{\"type\":\"ok\",\"tune_kind\":\"key_test\",\"tune_state\":\"waiting\"}");
    ASSERT_TRUE(tick_until([&] { return cs_key_test_running(cs->levels); }));
    EXPECT_STREQ(cs_key_test_button_label(cs->levels), "Stop the key test");
    cr_event(cs, "audio_levels", "{\"tune_kind\":\"key_test\",\"tune_state\":\"on_air\"}");
    // The rig's report has to come while the key test is on the air, since the verdict at the end
    // rests on what the radio said during it.
    act_apply_rig_state(cs, "{\"ptt_read\":true,\"keyed\":false}");
    char line[300];
    cs_key_test_line(cs->levels, true, false, line, sizeof line);
    EXPECT_STREQ(line, "Keyed now, with no audio. The radio reports: not transmitting.");
    cr_event(cs, "audio_levels", "{\"tune_kind\":\"key_test\",\"tune_state\":\"off\",\"tune_end_why\":\"finished\"}");
    // The test ended as "finished", yet true is returned: what counts is that keyed was never
    // reported true.
    EXPECT_TRUE(cs_key_test_line(cs->levels, true, false, line, sizeof line));
    EXPECT_STREQ(line, "Last key test: the radio never reported transmitting. Check the keying above (the port, CAT or the RTS / DTR line).");

    // A new key test clears the fault; this time the radio reports transmitting.
    cr_event(cs, "audio_levels", "{\"tune_kind\":\"key_test\",\"tune_state\":\"on_air\"}");
    EXPECT_FALSE(cs_key_test_line(cs->levels, true, true, line, sizeof line));
    act_apply_rig_state(cs, "{\"ptt_read\":true,\"keyed\":true}");
    // One report of keyed during the run is enough for the good verdict once the state goes to
    // off.
    cr_event(cs, "audio_levels", "{\"tune_kind\":\"key_test\",\"tune_state\":\"off\"}");
    EXPECT_FALSE(cs_key_test_line(cs->levels, true, false, line, sizeof line));
    EXPECT_STREQ(line, "Last key test: the radio keyed and reported transmitting. The keying works.");
}

}  // namespace levels_model_test
