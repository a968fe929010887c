// The alert synthesiser against an independent reference renderer (synth_ref.py, run as a child
// process): every alert tone and preset equal bit for bit; then the edges of notes and tones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/sound/synth.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

// Samples from the reference renderer for SOUND ("bell", "tone:3", ...) at gain.
std::vector<float> reference(const std::string &sound, const char *gain) {
    // Runs the script and reads its standard output as raw 32-bit floats. Errors are kept on a
    // separate stream, since text mixed into the output would be taken for samples. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value; after a failure the
    // caller gets whatever was read.
    TestTempDir dir("synth-ref");
    TestChild child;
    TestChildOptions opt;
    opt.split_stderr = true;
    EXPECT_TRUE(child.start("/usr/bin/python3", {std::string(ZEVRA_SOURCE_DIR) + "/tests/client/sound/synth_ref.py", sound, gain},
                            dir.path, opt));
    EXPECT_EQ(child.wait_exit(test_wait_ms(60000)), 0) << child.errors();
    const std::string bytes = child.output();
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Compares bit patterns, not values, so 0.0 and -0.0 count as different. The size check returns
// first, which keeps the loop inside both vectors.
void expect_same_bits(const std::vector<float> &want, const std::vector<float> &got, const std::string &what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < want.size(); i++) {
        uint32_t a, b;
        std::memcpy(&a, &want[i], 4);
        std::memcpy(&b, &got[i], 4);
        // The count rises just on a difference, and the first one found also sets the frame shown
        // in the message.
        if (a != b && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << what << ": first at frame " << first << " reference " << want[first] << " ours "
                          << got[first];
}

// Shrinks the buffer to the count the renderer returns, so a render shorter than synth_frames
// promised fails the size comparison. render_tone does the same for alert tones.
std::vector<float> render_sound(const synth_sound *s, float gain) {
    std::vector<float> out(static_cast<size_t>(synth_frames(s)));
    out.resize(static_cast<size_t>(synth_render(s, gain, out.data(), static_cast<int32_t>(out.size()))));
    return out;
}

std::vector<float> render_tone(int tone, float volume) {
    std::vector<float> out(static_cast<size_t>(alert_tone_frames(tone)));
    out.resize(static_cast<size_t>(alert_tone_render(tone, volume, out.data(), static_cast<int32_t>(out.size()))));
    return out;
}

class SynthPresetGolden : public testing::TestWithParam<int> {};

TEST_P(SynthPresetGolden, EqualsReferenceBitForBit) {
    const char *name = synth_preset_name(GetParam());
    ASSERT_NE(name, nullptr);
    expect_same_bits(reference(name, "1"), render_sound(synth_preset(name), 1.0f), name);
}
// The end of the range is excluded: presets 0 to 12, of which 12 is "wind".
INSTANTIATE_TEST_SUITE_P(AllPresets, SynthPresetGolden, testing::Range(0, 13));

// One tone at one volume with its expected length. For example, volume 0.06 is compared with the
// reference at gain 0.03, and volume 2.0 with the same 0.5 as volume 1.0.
struct ToneCase {
    int tone;
    float volume;
    const char *ref_gain;  // the renderer's gain: volume limited to 0..1, halved
    int frames;
};
class AlertToneGolden : public testing::TestWithParam<ToneCase> {};

TEST_P(AlertToneGolden, EqualsReferenceBitForBit) {
    const ToneCase c = GetParam();
    const std::vector<float> ours = render_tone(c.tone, c.volume);
    EXPECT_EQ(static_cast<int>(ours.size()), c.frames);
    expect_same_bits(reference("tone:" + std::to_string(c.tone), c.ref_gain), ours, alert_tone_name(c.tone));
}
INSTANTIATE_TEST_SUITE_P(AllTones, AlertToneGolden,
                         testing::Values(ToneCase{1, 1.0f, "0.5", 84480}, ToneCase{2, 1.0f, "0.5", 28800},
                                         ToneCase{3, 1.0f, "0.5", 5280}, ToneCase{4, 1.0f, "0.5", 7680},
                                         ToneCase{5, 1.0f, "0.5", 20640},
                                         // Loudness above 1 is full loudness; the emergency at 0.06.
                                         ToneCase{3, 2.0f, "0.5", 5280}, ToneCase{1, 0.06f, "0.03", 84480}),
                         [](const testing::TestParamInfo<ToneCase> &i) {
                             // The index is part of the name because tones 1 and 3 appear twice
                             // and test names must be unique.
                             return "tone" + std::to_string(i.param.tone) + "_case" + std::to_string(i.index);
                         });

TEST(AlertTone, VolumeBelowZeroIsSilenceAndBadTonesRenderNothing) {
    for (float s : render_tone(ALERT_TONE_CHAT, -1.0f)) ASSERT_EQ(s, 0.0f);
    float buf[16];
    // Valid tones run from 1 to 5. A tone outside that range, a null buffer or no room gives 0
    // frames, not an error.
    EXPECT_EQ(alert_tone_render(0, 1, buf, 16), 0);
    EXPECT_EQ(alert_tone_render(6, 1, buf, 16), 0);
    EXPECT_EQ(alert_tone_render(1, 1, nullptr, 16), 0);
    EXPECT_EQ(alert_tone_render(1, 1, buf, 0), 0);
    EXPECT_EQ(alert_tone_frames(0), 0);
    EXPECT_EQ(alert_tone_patch(6), nullptr);
    EXPECT_STREQ(alert_tone_name(5), "station error");
    EXPECT_STREQ(alert_tone_name(9), "none");
    EXPECT_TRUE(alert_tone_is_emergency_class(2));
    EXPECT_FALSE(alert_tone_is_emergency_class(3));
    // The emergency tone: eight 220 ms notes alternating 1400 and 950 Hz.
    const synth_sound *e = alert_tone_patch(ALERT_TONE_EMERGENCY);
    // Stops the test on a wrong count, so the loop cannot read past the notes. Eight notes of 220
    // ms make 1760 ms, the 84480 frames expected above.
    ASSERT_EQ(e->count, 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(e->notes[i].hz, i % 2 ? 950.0f : 1400.0f);
        EXPECT_EQ(e->notes[i].start, 220.0f * i);
    }
}

TEST(Synth, CapacityCutsTheRender) {
    std::vector<float> full = render_tone(ALERT_TONE_EMERGENCY, 1.0f);
    std::vector<float> cut(1000);
    // The cut changes nothing before it: the 1000 frames equal the start of the full render.
    EXPECT_EQ(alert_tone_render(ALERT_TONE_EMERGENCY, 1.0f, cut.data(), 1000), 1000);
    EXPECT_EQ(0, std::memcmp(cut.data(), full.data(), sizeof(float) * 1000));
    EXPECT_EQ(synth_frames(synth_preset("chime")), 60480);
}

// A valid note at 440 Hz and full level, with the other fields zero; the tests below change one
// thing at a time from it.
synth_note sine(float start, float length) {
    synth_note n{};
    n.wave = SYNTH_SINE;
    n.hz = 440;
    n.start = start;
    n.length = length;
    n.level = 1;
    return n;
}

TEST(Synth, ThirtyThirdNoteIsIgnoredAndBadNotesAddNothing) {
    // All notes start together, so the sound lasts as long as the longest one: 10 ms is 480
    // frames. Were the note at 500 ms counted, it would be 28800.
    std::vector<synth_note> notes(33, sine(0, 10));
    notes[32] = sine(500, 100);  // the latest, yet beyond the 32 notes that count
    synth_sound s{notes.data(), 33};
    EXPECT_EQ(synth_frames(&s), 480);
    notes[5].length = 0;  // skipped
    // This note of 1000 ms decides the length as soon as it counts: 480 frames while it is
    // skipped, 48000 once it is noise.
    notes[6] = sine(0, 1000);
    notes[6].hz = 0;  // a sine without pitch is skipped...
    EXPECT_EQ(synth_frames(&s), 480);
    notes[6].wave = SYNTH_NOISE;  // ...noise without pitch is rendered
    EXPECT_EQ(synth_frames(&s), 48000);
    synth_sound none{notes.data(), 0};
    EXPECT_EQ(synth_frames(&none), 0);
    EXPECT_EQ(synth_frames(nullptr), 0);
}

TEST(Synth, SquareDutyZeroIsHalfAndLimitIsApplied) {
    synth_note n = sine(0, 100);
    n.wave = SYNTH_SQUARE;
    n.hz = 480;  // 100 frames a period
    synth_sound s{&n, 1};
    std::vector<float> out = render_sound(&s, 1.0f);
    ASSERT_EQ(out.size(), 4800u);
    // With half duty the first 50 frames of each period of 100 are high. Frame 149 is at 49 in its
    // period, 151 at 51 and 201 at 1; the edge itself, frame 150, is left out.
    EXPECT_GT(out[149], 0.0f);
    EXPECT_LT(out[151], 0.0f);
    EXPECT_GT(out[201], 0.0f);
    // Two full-level notes on top of each other are limited to 1.
    synth_note two[2] = {sine(0, 100), sine(0, 100)};
    synth_sound st{two, 2};
    out = render_sound(&st, 1.0f);
    // Each sine is about 0.99 at frame 25, so the sum of about 1.98 is cut to exactly 1.
    EXPECT_EQ(out[25], 1.0f);  // a quarter period of 440 Hz: both near 1
}

TEST(Synth, NoteProblemsInOrder) {
    // The edit is a plain function pointer, which a lambda without captures converts to. Null
    // words mean that the note must pass.
    struct Row {
        void (*edit)(synth_note *);
        const char *words;
    };
    const Row rows[] = {
        {[](synth_note *) {}, nullptr},
        {[](synth_note *n) { n->wave = 5; }, "an unknown wave"},
        {[](synth_note *n) { n->length = 0; }, "a length from 1 ms to 60 s"},
        {[](synth_note *n) { n->length = NAN; }, "a length from 1 ms to 60 s"},
        {[](synth_note *n) { n->start = 59950; }, "a start from 0 that ends within 60 s"},
        {[](synth_note *n) { n->hz = 0; }, "a pitch from 1 to 20000 Hz"},
        {[](synth_note *n) { n->to = 0.5f; }, "an end pitch from 1 to 20000 Hz"},
        {[](synth_note *n) { n->level = 1.5f; }, "a level from 0 to 1"},
        {[](synth_note *n) { n->sustain = -0.1f; }, "a sustain from 0 to 1"},
        {[](synth_note *n) { n->release = -1; }, "times of 0 or more"},
        {[](synth_note *n) { n->duty = 1; }, "a duty from 0 to below 1"},
        {[](synth_note *n) { n->cutoff_to = 30000; }, "a cutoff from 0 to 20000 Hz"},
        {[](synth_note *n) { n->vibrato_cents = 3000; }, "a vibrato of 0 to 100 Hz and 0 to 2400 cents"},
    };
    for (const Row &r : rows) {
        // A fresh valid note for each row, so one edit cannot hide or cause the problem of
        // another. The start of 59950, for example, fails because the 100 ms length takes the end
        // to 60050 ms, past the 60 s limit.
        synth_note n = sine(0, 100);
        r.edit(&n);
        const char *got = synth_note_problem(&n);
        if (!r.words)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, r.words);
    }
    EXPECT_STREQ(synth_note_problem(nullptr), "no note");
}

TEST(Synth, EnvelopeShortensAttackAndReleaseThatOverlap) {
    // 10 ms with attack 10 and release 10: 240 frames up, 240 down.
    synth_note n = sine(0, 10);
    n.wave = SYNTH_SQUARE;
    // A period is 4800 frames and its first half is high, so the 480 frames show the envelope
    // itself.
    n.hz = 10;  // +1 throughout these 480 frames
    // Attack and release ask for 20 ms together in a note of 10 ms, so each is shortened to half,
    // 240 frames. The level then peaks where they meet, at frames 239 and 240, and is back to 0 on
    // the last frame.
    n.attack = 10;
    n.release = 10;
    synth_sound s{&n, 1};
    std::vector<float> out = render_sound(&s, 1.0f);
    ASSERT_EQ(out.size(), 480u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_LT(out[120], out[239]);
    EXPECT_NEAR(out[239], 1.0f, 1e-3);
    EXPECT_NEAR(out[240], 1.0f, 1e-3);  // first frame of the release
    EXPECT_EQ(out[479], 0.0f);
    EXPECT_EQ(synth_preset("nothing"), nullptr);
    EXPECT_EQ(synth_preset_name(13), nullptr);
    EXPECT_STREQ(synth_preset_name(12), "wind");
}

}  // namespace
