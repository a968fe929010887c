// The Sound devices, Levels and Tune and sound card levels sections drawn in a real window: the
// backend list and its apply state, the meters' readings, the sound card's own levels drawn without
// their control bytes, and the "Messages are going out" question closed by its answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/audio_model.h"
#include "client/models/levels_model.h"
#include "client/models/mixer_model.h"
#include "client/models/models.h"
#include "client/windows/settings_sound.h"
#include "tests/client/toolkit/vui_frames.h"

namespace {

using vui_frames::WindowFrames;

class SoundBody : public WindowFrames {
protected:
    client_state *cs = nullptr;
    ssnd_page page;

    void SetUp() override {
        open(640, 560);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        WindowFrames::TearDown();
    }
    void add_backend(const char *name, bool current) {
        audio_backend_row &b = cs->audio->backends[cs->audio->backend_count++];
        b = audio_backend_row{};
        std::snprintf(b.name, sizeof b.name, "%s", name);
        b.is_current = current;
    }
    std::string draw() {
        return texts([&] { ssnd_body(&page, cs, 8, 8, 600, 1.0); });
    }
};

TEST_F(SoundBody, SectionsTheirStatesAndStationTexts) {
    // Before the station answers: no sound systems, no readings, no mixer result.
    std::string t = draw();
    EXPECT_NE(t.find("Sound devices"), std::string::npos) << t;
    EXPECT_NE(t.find("The station has not listed its sound systems yet."), std::string::npos) << t;
    EXPECT_NE(t.find("Levels and Tune"), std::string::npos) << t;
    EXPECT_NE(t.find("no reading"), std::string::npos) << t;
    EXPECT_NE(t.find("Tune"), std::string::npos) << t;
    EXPECT_NE(t.find("Sound card levels"), std::string::npos) << t;
    EXPECT_NE(t.find("Waiting for the station's answer..."), std::string::npos) << t;

    // The station's list: the current one shown and unchanged; a pick is changed and not applied.
    add_backend("alsa", false);
    add_backend("null", true);
    t = draw();
    EXPECT_NE(t.find("null"), std::string::npos) << t;
    EXPECT_NE(t.find("The station uses this sound system."), std::string::npos) << t;
    ssnd_pick_backend(&page, "alsa");
    t = draw();
    EXPECT_NE(t.find("alsa"), std::string::npos) << t;
    EXPECT_NE(t.find("Changed, not applied."), std::string::npos) << t;

    // Readings, and the card's mixer: a capture side with a volume and its switch, a playback side
    // the station cannot reach; the card's name and the outcome of the last save drawn as text
    // only (control bytes as blanks), the outcome while connected.
    cs->levels->known = true;
    cs->levels->rx_rms_dbfs = -23.5f;
    cs->levels->rx_peak_dbfs = -12.0f;
    cs_mixer *m = cs->mixer;
    m->known = true;
    m->capture.settable = true;
    std::snprintf(m->capture.card, sizeof m->capture.card, "USB\x01" "Audio");
    std::snprintf(m->capture.device, sizeof m->capture.device, "hw:1");
    m->capture.control_count = 1;
    hw_control &mic = m->capture.controls[0];
    std::snprintf(mic.id, sizeof mic.id, "Mic");
    std::snprintf(mic.label, sizeof mic.label, "Mic");
    mic.has_vol = mic.has_sw = true;
    mic.raw_min = 0;
    mic.raw_max = 31;
    mic.raw_now = 10;
    mic.sent = 10;
    std::snprintf(m->playback.reason, sizeof m->playback.reason, "The card is held by another program.");
    std::snprintf(cs->audio->hw_levels_result, sizeof cs->audio->hw_levels_result, "Saved\x01to rigs/interfaces");
    t = draw();
    EXPECT_NE(t.find("-23.5 dBFS (peak -12.0)"), std::string::npos) << t;
    EXPECT_NE(t.find("Receive, the card's input: USB Audio [hw:1]"), std::string::npos) << t;
    EXPECT_NE(t.find("Mic: 10 of 31"), std::string::npos) << t;
    EXPECT_NE(t.find("Capture on"), std::string::npos) << t;
    EXPECT_NE(t.find("The card is held by another program."), std::string::npos) << t;
    EXPECT_EQ(t.find("Use the shipped levels"), std::string::npos) << "not while disconnected\n" << t;
    cs->link_state = ZC_CONNECTED;
    t = draw();
    cs->link_state = ZC_DISCONNECTED;
    EXPECT_NE(t.find("Use the shipped levels"), std::string::npos) << t;
    EXPECT_NE(t.find("Saved to rigs/interfaces"), std::string::npos) << t;
    EXPECT_EQ(t.find('\x01'), std::string::npos);
    // A card with nothing to set says so and nothing more.
    m->capture.settable = false;
    std::snprintf(m->capture.no_control, sizeof m->capture.no_control, "The null sound system has no mixer.");
    std::snprintf(m->playback.no_control, sizeof m->playback.no_control, "The null sound system has no mixer.");
    std::snprintf(m->hw_backend, sizeof m->hw_backend, "null");
    ASSERT_NE(cs_hw_no_control_line(m), nullptr);
    t = draw();
    EXPECT_NE(t.find("The null sound system has no mixer."), std::string::npos) << t;
    EXPECT_EQ(t.find("Mic: 10 of 31"), std::string::npos) << t;
    EXPECT_NE(t.find("Transmit level (dB)"), std::string::npos) << t;
    EXPECT_NE(t.find("Receive gain (dB)"), std::string::npos) << t;
}

TEST_F(SoundBody, TheTuneQuestionClosesOnDontTuneNow) {
    ssnd_tune_refused(&page, 10);
    auto draw_all = [&] {
        ssnd_body(&page, cs, 8, 8, 600, 1.0);
        ssnd_dialog(&page, cs);
    };
    const std::string t = texts(draw_all);
    EXPECT_NE(t.find("Messages are going out"), std::string::npos) << t;
    EXPECT_NE(t.find(k_tune_ask_hold), std::string::npos) << t;
    const vui_frames::Drawn *d = vui_frames::find_drawn(k_tune_ask_not_now);
    ASSERT_NE(d, nullptr) << t;
    const int cx = d->x + 10, cy = d->y + 4;
    vui_events::move_to(cx, cy);
    frame(draw_all);
    vui_events::press(cx, cy);
    frame(draw_all);
    vui_events::release(cx, cy);
    frame(draw_all);
    EXPECT_FALSE(page.tune_asking);
    const std::string after = texts(draw_all);
    EXPECT_EQ(after.find("Messages are going out"), std::string::npos) << after;
}

}  // namespace
