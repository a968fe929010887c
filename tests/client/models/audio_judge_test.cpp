// The receive level verdict, the sound device filter and the audio set-up notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/models/audio_device_filter.h"
#include "client/models/audio_notice.h"
#include "client/models/rx_verdict.h"

namespace audio_judge_test {

// Feeds rms levels one per 0.5 s (peak 10 dB above, no gain) and judges at the last one.
int judge_levels(const std::vector<float> &rms, int previous, float *level) {
    // Builds a fresh state for one table row, so no samples carry over. Five levels land at 100.0
    // to 102.0 s, and the state is judged at the time of the last of them.
    rx_verdict_state s;
    cs_rxv_reset(&s);
    double t = 100;
    // Numbering starts at 1 because the feed refuses sequence number 0, as the clip counter test
    // shows.
    int64_t seq = 1;
    for (float r : rms) {
        EXPECT_TRUE(cs_rxv_feed(&s, t, seq++, r, r + 10, 0, 0, -1));
        // After the loop t is one step past the last sample, which is why the judge gets t - 0.5.
        // With an empty list that is 99.5, and the verdict is then simply the previous one.
        t += 0.5;
    }
    return cs_rxv_judge(&s, t - 0.5, previous, false, level);
}

// Covers how the previous verdict decides the borderline levels. The lower quartile of -40, -31,
// -31, -25, -25 is -31, which keeps "too quiet" if that was the verdict but does not take "good"
// away. At -19 the loud side behaves the same way, while -10 and -50 are far enough out to change
// a good verdict.
TEST(RxVerdict, QuartileWithHysteresis) {
    struct Case {
        std::vector<float> rms;
        int previous, want;
    } cases[] = {
        {{-40, -31, -31, -25, -25}, RXV_TOO_QUIET, RXV_TOO_QUIET},
        {{-40, -31, -31, -25, -25}, RXV_GOOD, RXV_GOOD},
        {{-40, -31, -31, -25, -25}, RXV_NONE, RXV_GOOD},
        {{-19, -19, -19, -19, -19}, RXV_TOO_LOUD, RXV_TOO_LOUD},
        {{-19, -19, -19, -19, -19}, RXV_GOOD, RXV_GOOD},
        {{-10, -10, -10, -10, -10}, RXV_GOOD, RXV_TOO_LOUD},
        {{-50, -50, -50, -50, -50}, RXV_GOOD, RXV_TOO_QUIET},
        {{-110, -110, -110, -110, -110}, RXV_GOOD, RXV_SILENT},
        {{-25, -25, -25, -25}, RXV_GOOD, RXV_GOOD},
        {{-25}, RXV_NONE, RXV_MEASURING},
        {{}, RXV_NONE, RXV_NONE},
        {{}, RXV_MEASURING, RXV_MEASURING},
    };
    // The short lists pin the start-up rule: four samples keep an earlier good verdict, one sample
    // with no earlier verdict gives "measuring", and no samples hand back whatever came before.
    // The -10 row also has a peak of 0 dB and still comes out as too loud, not as clipping.
    for (const Case &c : cases) {
        float level = 0;
        EXPECT_EQ(judge_levels(c.rms, c.previous, &level), c.want) << c.rms.size() << " samples, previous " << c.previous;
    }
    // The level reported is the quartile itself: an average of these five would be -30.4 and the
    // single lowest is -40.
    float level = 0;
    judge_levels({-40, -31, -31, -25, -25}, RXV_NONE, &level);
    EXPECT_FLOAT_EQ(level, -31);
}

// The last feed argument is a running clip counter, so each sample stores the increase since the
// sample before it. Sequence numbers, not times, tell a new measurement from a repeat.
TEST(RxVerdict, ClipCounterAndRepeatsAndZeros) {
    rx_verdict_state s;
    cs_rxv_reset(&s);
    EXPECT_TRUE(cs_rxv_feed(&s, 10.0, 1, -25, -15, 0, 0, 120));
    EXPECT_FALSE(cs_rxv_feed(&s, 10.1, 1, -25, -15, 0, 0, 120)) << "the same measurement again";
    EXPECT_FALSE(cs_rxv_feed(&s, 10.1, 0, -25, -15, 0, 0, 120));
    // One accepted sample is too few to judge. The counter already stood at 120 on that first
    // sample, yet the verdict is not "clipping": the first reading is a starting point, not 120
    // new clips.
    EXPECT_EQ(cs_rxv_judge(&s, 10.2, RXV_NONE, false, nullptr), RXV_MEASURING);
    // The station's counter went from 120 down to 3: it started again, so 3 clips.
    EXPECT_TRUE(cs_rxv_feed(&s, 10.5, 2, -25, -15, 0, 0, 3));
    EXPECT_EQ(s.samples[1].clips, 3);
    // Clipping needs no five samples: two are held here, and the 3 new clips are enough to replace
    // "good".
    EXPECT_EQ(cs_rxv_judge(&s, 10.6, RXV_GOOD, false, nullptr), RXV_CLIPPING);
    EXPECT_TRUE(cs_rxv_feed(&s, 11.0, 3, -25, -15, 0, 0, 10));
    // The counter rose from 3 to 10, so 7 clips belong to this sample.
    EXPECT_EQ(s.samples[2].clips, 7);
    // Three seconds later the clips are out of the window.
    EXPECT_EQ(cs_rxv_judge(&s, 14.2, RXV_CLIPPING, false, nullptr), RXV_CLIPPING) << "fewer than 5: the verdict stays";
    // The zeros flag outranks the rest: at 11.0 s the samples with 3 and 7 clips are still recent,
    // and the verdict is "zeros" anyway.
    EXPECT_EQ(cs_rxv_judge(&s, 11.0, RXV_GOOD, true, nullptr), RXV_ZEROS);
    // Levels are judged before the receive gain.
    cs_rxv_reset(&s);
    // The fifth argument is the gain in dB, which is taken off again: -20 with a gain of 10 is
    // stored as -30.
    cs_rxv_feed(&s, 1.0, 5, -20, -10, 10, 0, -1);
    EXPECT_FLOAT_EQ(s.samples[0].rms_before_gain, -30);
    cs_rxv_feed(&s, 1.5, 6, -200, -200, 10, 0, -1);
    // Taking off the gain would give -210, so the stored level stops at a floor of -120.
    EXPECT_FLOAT_EQ(s.samples[1].rms_before_gain, -120);
}

// The same buffer serves all three calls, so the last check also proves that a verdict without
// words writes an empty string and does not leave the earlier sentence standing.
TEST(RxVerdict, Words) {
    char buf[200];
    // A gain other than 0 adds "before the RX gain", and the level is rounded to one decimal. With
    // gain 0 in the next call those words are gone.
    cs_rxv_text(RXV_GOOD, -24.04f, 6, false, buf, sizeof buf);
    EXPECT_STREQ(buf, "Good (-24.0 dBFS before the RX gain).");
    cs_rxv_text(RXV_TOO_QUIET, -40, 0, true, buf, sizeof buf);
    EXPECT_STREQ(buf, "Too quiet (-40.0 dBFS): with the squelch at 0, turn the radio's volume (or the input level) up.");
    cs_rxv_text(RXV_ZEROS, -40, 0, true, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

// Fills a row from a zeroed struct, so fields not given here are 0. snprintf cuts a text that is
// too long and still terminates it.
audio_device_row dev(const char *name, const char *id, const char *dir = "both") {
    audio_device_row d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    snprintf(d.id, sizeof d.id, "%s", id);
    snprintf(d.direction, sizeof d.direction, "%s", dir);
    return d;
}

TEST(DeviceFilter, InterfaceRulesByBackend) {
    // Row 0 is refused since row 1 has the same name behind plughw:, while the bare hw: of row 2
    // has no such twin and is accepted.
    const audio_device_row alsa[] = {dev("USB codec", "hw:1,0"),  dev("USB codec", "plughw:1,0"), dev("Other", "hw:2,0"),
                                     dev("HDMI 0", "plughw:0,3"), dev("Default", "default"),      dev("Pulse", "pulse")};
    struct Case {
        const char *backend;
        int index;
        bool want;
    } cases[] = {
        {"alsa", 0, false}, {"alsa", 1, true}, {"alsa", 2, true}, {"alsa", 3, false},
        {"alsa", 4, false}, {"alsa", 5, false}, {"wasapi", 5, true}, {nullptr, 2, true}, {"alsa", 6, false},
    };
    // Row 5 is refused for alsa but accepted for wasapi, so the alsa rules stay with that backend.
    // A null backend accepts row 2, and index 6 is past the end of six rows and refused.
    for (const Case &c : cases)
        EXPECT_EQ(adf_is_interface(c.backend, alsa, 6, c.index), c.want) << (c.backend ? c.backend : "-") << " " << c.index;
    // For the sound servers the evidence is an id starting with alsa_ or a name marked (alsa) or
    // (bluez). A monitor is refused even though its id starts with alsa_.
    const audio_device_row pw[] = {dev("x", "alsa_input.usb-codec"), dev("Short", "s1"), dev("USB PnP (alsa)", "n1"),
                                   dev("Headset (bluez)", "n2"), dev("Built-in Audio Analog Stereo.monitor", "alsa_output.pci.monitor")};
    EXPECT_TRUE(adf_is_interface("pipewire", pw, 5, 0));
    EXPECT_FALSE(adf_is_interface("pulse", pw, 5, 1));
    EXPECT_TRUE(adf_is_interface("pulseaudio", pw, 5, 2));
    EXPECT_TRUE(adf_is_interface("pulse", pw, 5, 3));
    EXPECT_FALSE(adf_is_interface("pipewire", pw, 5, 4));
}

TEST(DeviceFilter, RowsHideAndKeepTheChoice) {
    audio_device_row list[] = {dev("USB codec", "hw:1,0"), dev("USB codec", "plughw:1,0", "capture"),
                               dev("HDMI out", "plughw:0,3", "playback"), dev("HDMI in", "plughw:0,7")};
    const char *names[8], *values[8];
    int hidden = 0;
    // The result counts the system default entry, which takes row 0. The playback row has the
    // wrong direction and is not counted as hidden either.
    int n = adf_rows("alsa", list, 4, "capture", false, "", "", names, values, 8, &hidden);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0], "(System default)");
    EXPECT_STREQ(values[1], "plughw:1,0");
    EXPECT_EQ(hidden, 2) << "the bare hw: twin and the HDMI input";
    n = adf_rows("alsa", list, 4, "capture", false, "plughw:0,7", "", names, values, 8, &hidden);
    EXPECT_EQ(n, 3) << "HDMI in use is listed";
    // Showing everything brings back the hw: twin and the HDMI input, but the direction still
    // applies: default plus three rows, without the playback one.
    n = adf_rows("alsa", list, 4, "capture", true, "", "", names, values, 8, &hidden);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(hidden, 0);
    // With room for no rows the answer is 0, without even the default entry.
    EXPECT_EQ(adf_rows("alsa", list, 4, "capture", true, "", "", names, values, 0, &hidden), 0);

    // The chosen device keeps its row across a refresh that adds one before it.
    device_pick pick;
    const char *before[] = {"", "plughw:1,0", "plughw:2,0"};
    EXPECT_EQ(adf_pick_sync(&pick, before, 3, 0, "", false), 0);
    EXPECT_EQ(adf_pick_sync(&pick, before, 3, 2, "", false), 2) << "picked in the same list";
    const char *after[] = {"", "plughw:0,0", "plughw:1,0", "plughw:2,0"};
    // The index passed in is still 2, which is plughw:1,0 in the new list. The pick goes by the
    // remembered id and moves to 3.
    EXPECT_EQ(adf_pick_sync(&pick, after, 4, 2, "", false), 3);
    EXPECT_STREQ(pick.chosen, "plughw:2,0");
    const char *gone[] = {"", "plughw:0,0"};
    // When the chosen id is gone the pick falls back to the default row and forgets the id, so it
    // would not jump back if the device returned.
    EXPECT_EQ(adf_pick_sync(&pick, gone, 2, 3, "", false), 0);
    EXPECT_STREQ(pick.chosen, "");
    // With the last flag set, the saved id passed in wins over the index 0.
    EXPECT_EQ(adf_pick_sync(&pick, after, 4, 0, "plughw:1,0", true), 2);
}

TEST(AudioNotice, RaisedUpdatedAndRaisedAgain) {
    audio_notice n;
    const char *ab[] = {"A", "B"};
    const char *abc[] = {"A", "B", "C"};
    const char *abcd[] = {"A", "B", "C", "D"};
    EXPECT_EQ(an_on_verdicts(&n, ab, 2, 0), AN_RAISE);
    EXPECT_EQ(an_on_verdicts(&n, ab, 2, 60), AN_NOTHING);
    EXPECT_EQ(an_on_verdicts(&n, abc, 3, 600), AN_UPDATE) << "ten minutes later: a new code, count changed";
    EXPECT_EQ(n.seen_count, 3);
    // Both 31 minute cases start from a copy of the same state, because each call may change what
    // the notice remembers.
    audio_notice later = n;
    EXPECT_EQ(an_on_verdicts(&later, abcd, 4, 1860), AN_RAISE) << "31 minutes after the first, a further new code";
    later = n;
    // Time alone does not raise the notice again: at the same 1860 s, codes already seen give
    // nothing.
    EXPECT_EQ(an_on_verdicts(&later, abc, 3, 1860), AN_NOTHING);
    EXPECT_EQ(an_on_verdicts(&later, nullptr, 0, 1900), AN_NOTHING);
    // Empty codes do not count as problems, so two of them leave a fresh notice unraised.
    const char *empty[] = {"", ""};
    audio_notice fresh;
    EXPECT_EQ(an_on_verdicts(&fresh, empty, 2, 0), AN_NOTHING);
    char buf[160];
    an_text(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "Zevra has detected possible audio system setup problems (3). Click this notification for more information.");
}

}  // namespace audio_judge_test
