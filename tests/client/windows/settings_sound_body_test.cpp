// The Sound devices, Levels and Tune and sound card levels sections drawn in a real window: the
// backend list and its apply state, the meters' readings, the sound card's own levels drawn without
// their control bytes, and the "Messages are going out" question closed by its answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/audio_model.h"
#include "client/models/first_run.h"
#include "client/models/levels_model.h"
#include "client/models/mixer_model.h"
#include "client/models/rig_settings_model.h"
#include "client/models/station_model.h"
#include "client/models/models.h"
#include "client/models/rx_verdict.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "tests/client/toolkit/vui_frames.h"

namespace {

using vui_frames::WindowFrames;

// The tests play the station's part: they write its reports straight into the models, draw the
// page and search the texts the window received. The page object stays the same through a test, so
// choices and questions opened in one frame carry on into the next. link_state is set by hand
// where a section depends on being connected; no station answers.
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
        // The place, width and time are the same in every call, so two draws differ only by what
        // the test changed in between.
        return texts([&] { ssnd_body(&page, cs, 8, 8, 600, 1.0); });
    }
};

TEST_F(SoundBody, SectionsTheirStatesAndStationTexts) {
    // Before the station answers: no sound systems, no readings, no mixer result.
    std::string t = draw();
    EXPECT_NE(t.find("Sound devices"), std::string::npos) << t;
    EXPECT_NE(t.find("The station has not listed its sound systems yet."), std::string::npos) << t;
    EXPECT_NE(t.find("Levels and Tune"), std::string::npos) << t;
    EXPECT_NE(t.find("Waiting for the daemon's levels..."), std::string::npos) << t;
    EXPECT_EQ(t.find("Band noise should read"), std::string::npos) << "nothing more before the levels\n" << t;
    EXPECT_NE(t.find("Tune"), std::string::npos) << t;
    EXPECT_NE(t.find("Sound card levels"), std::string::npos) << t;
    EXPECT_NE(t.find("Waiting for the station's answer..."), std::string::npos) << t;

    // The station's list: the current one shown and unchanged; a pick is changed and not applied.
    add_backend("alsa", false);
    add_backend("null", true);
    t = draw();
    EXPECT_NE(t.find("null"), std::string::npos) << t;
    EXPECT_NE(t.find("The station uses this sound system."), std::string::npos) << t;
    // The pick is stored in the page and the model is left alone: null stays the current backend
    // there, and the difference between the two is what reads as changed.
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
    // Split because A is a hex digit: in one literal \x01A would be read as the single byte 0x1a.
    std::snprintf(m->capture.card, sizeof m->capture.card, "USB\x01" "Audio");
    std::snprintf(m->capture.device, sizeof m->capture.device, "hw:1");
    m->capture.control_count = 1;
    hw_control &mic = m->capture.controls[0];
    std::snprintf(mic.id, sizeof mic.id, "Mic");
    std::snprintf(mic.label, sizeof mic.label, "Mic");
    mic.has_vol = mic.has_sw = true;
    // These limits and the present value make the text "Mic: 10 of 31" checked below; sent gets
    // the same value as raw_now, so the two agree.
    mic.raw_min = 0;
    mic.raw_max = 31;
    mic.raw_now = 10;
    mic.sent = 10;
    std::snprintf(m->playback.reason, sizeof m->playback.reason, "The card is held by another program.");
    std::snprintf(cs->audio->hw_levels_result, sizeof cs->audio->hw_levels_result, "Saved\x01to rigs/interfaces");
    t = draw();
    EXPECT_NE(t.find("average -23.5 dBFS"), std::string::npos) << t;
    EXPECT_NE(t.find("peak -12.0 dBFS"), std::string::npos) << t;
    EXPECT_NE(t.find("Receive, the card's input: USB Audio [hw:1]"), std::string::npos) << t;
    EXPECT_NE(t.find("Mic: 10 of 31"), std::string::npos) << t;
    EXPECT_NE(t.find("Capture on"), std::string::npos) << t;
    EXPECT_NE(t.find("The card is held by another program."), std::string::npos) << t;
    EXPECT_EQ(t.find("Use the shipped levels"), std::string::npos) << "not while disconnected\n" << t;
    // Connected for this one draw only, and set back before the checks, so that the flag does not
    // reach later steps. No link is made by it.
    cs->link_state = ZC_CONNECTED;
    t = draw();
    cs->link_state = ZC_DISCONNECTED;
    EXPECT_NE(t.find("Use the shipped levels"), std::string::npos) << t;
    EXPECT_NE(t.find("Saved to rigs/interfaces"), std::string::npos) << t;
    EXPECT_EQ(t.find('\x01'), std::string::npos);
    // Saving the levels needs a technician: an operator of a shared station is not offered it.
    struct Role {
        const char *posture, *role;
        bool offered;
    };
    // In org a technician or an administrator is offered the saving and an operator is not. An
    // operator is offered it in solo, yet not in solo_split, so the posture counts as well as the
    // role.
    const Role roles[] = {{"org", "operator", false},     {"org", "technician", true},
                          {"org", "administrator", true}, {"solo_split", "operator", false},
                          {"solo", "operator", true}};
    for (const Role &r : roles) {
        std::snprintf(cs->posture, sizeof cs->posture, "%s", r.posture);
        std::snprintf(cs->role, sizeof cs->role, "%s", r.role);
        cs->link_state = ZC_CONNECTED;
        t = draw();
        cs->link_state = ZC_DISCONNECTED;
        EXPECT_EQ(vui_frames::count_drawn("Save as my default") > 0, r.offered) << r.posture << " " << r.role << "\n" << t;
        EXPECT_EQ(vui_frames::count_drawn("Use the shipped levels") > 0, r.offered) << r.posture << " " << r.role;
    }
    // Empties both strings, so that the draws below do not run as the last row of the table.
    cs->posture[0] = cs->role[0] = 0;
    // A card with nothing to set says so and nothing more.
    m->capture.settable = false;
    std::snprintf(m->capture.no_control, sizeof m->capture.no_control, "The null sound system has no mixer.");
    std::snprintf(m->playback.no_control, sizeof m->playback.no_control, "The null sound system has no mixer.");
    std::snprintf(m->hw_backend, sizeof m->hw_backend, "null");
    // Checked before drawing, so that a failure tells a model without the line apart from a page
    // that does not draw it.
    ASSERT_NE(cs_hw_no_control_line(m), nullptr);
    t = draw();
    EXPECT_NE(t.find("The null sound system has no mixer."), std::string::npos) << t;
    // The Mic control is still in the model with control_count at 1; it has to go from the page
    // although its data remains.
    EXPECT_EQ(t.find("Mic: 10 of 31"), std::string::npos) << t;
    EXPECT_NE(t.find("TX level"), std::string::npos) << t;
    EXPECT_NE(t.find("RX gain"), std::string::npos) << t;
}

// A real sound system shows its capture and playback choices from the station's list, the null
// one says it has none; the receive channel's notes follow what the station reports of it.
TEST_F(SoundBody, DeviceChoicesAndTheReceiveChannelsNotes) {
    add_backend("alsa", true);
    cs_audio *au = cs->audio;
    audio_device_row &d = au->devices[au->device_count++];
    d = audio_device_row{};
    std::snprintf(d.name, sizeof d.name, "USB Audio CODEC\x01");
    std::snprintf(d.id, sizeof d.id, "plughw:1,0");
    std::snprintf(d.direction, sizeof d.direction, "both");
    // The station names the device in use by its id; the page has to find the row with that id and
    // show its name.
    std::snprintf(au->capture_device, sizeof au->capture_device, "plughw:1,0");
    std::string t = draw();
    EXPECT_NE(t.find("Capture (RX):"), std::string::npos) << t;
    EXPECT_NE(t.find("Playback (TX):"), std::string::npos) << t;
    EXPECT_NE(t.find("USB Audio CODEC "), std::string::npos) << "the device in use, its control byte blanked: " << t;
    EXPECT_EQ(t.find("The null backend has no devices"), std::string::npos) << t;
    EXPECT_EQ(t.find("Receive channel"), std::string::npos) << "no channel row before the station's facts: " << t;

    // asked fills capture_channel itself, while asked_now fills capture_channel_asked; the other
    // strings go to the fields of like name.
    struct Case {
        const char *name;
        const char *asked, *rig, *card, *open, *effective, *asked_now;
        bool supported, device_open;
        const char *shown;
    };
    // The third and fourth rows differ in one field only. Both have left chosen and effective with
    // the device open as mix. With right as the channel asked of the device, the change still
    // waits for a new opening; with left asked and mix received, the card is known to give one
    // channel.
    const Case cases[] = {
        {"one channel refused", "left", "", "", "", "", "", false, true,
         "This sound system cannot keep one channel: the station hears both, mixed."},
        {"the radio's file is about another card", "auto", "left", "other_card", "", "", "", true, true,
         "FTX-1's file is about its own sound card, not this one: both channels, mixed."},
        {"not in use yet", "left", "", "", "mix", "left", "right", true, true,
         "Not in use yet: the station hears both channels, mixed until its sound device opens again with it."},
        {"one channel given", "left", "", "", "mix", "left", "left", true, true,
         "This sound card gave Zevra one channel only, so it is heard as it comes."},
        {"no device open", "right", "", "", "", "", "", true, false,
         "No sound device is open: the channel is used when one opens."},
    };
    for (const Case &c : cases) {
        capture_channel_view &v = au->capture;
        v = capture_channel_view{};
        v.known = true;
        std::snprintf(v.capture_channel, sizeof v.capture_channel, "%s", c.asked);
        std::snprintf(v.capture_channel_rig, sizeof v.capture_channel_rig, "%s", c.rig);
        std::snprintf(v.capture_channel_rig_source, sizeof v.capture_channel_rig_source, "FTX-1");
        std::snprintf(v.capture_channel_card, sizeof v.capture_channel_card, "%s", c.card);
        std::snprintf(v.capture_channel_open, sizeof v.capture_channel_open, "%s", c.open);
        std::snprintf(v.capture_channel_effective, sizeof v.capture_channel_effective, "%s", c.effective);
        std::snprintf(v.capture_channel_asked, sizeof v.capture_channel_asked, "%s", c.asked_now);
        v.capture_channel_supported = c.supported;
        v.capture_channel_device_open = c.device_open;
        t = draw();
        EXPECT_NE(t.find("Receive channel"), std::string::npos) << c.name << ": " << t;
        std::string flat;
        for (char ch : t) flat += ch == '\n' ? ' ' : ch;
        // Wrapped lines join with a blank, as one note.
        std::string want = c.shown, got;
        // Skips a blank when another follows, so of each run only the last is kept.
        for (size_t i = 0; i < flat.size(); i++)
            if (!(flat[i] == ' ' && i + 1 < flat.size() && flat[i + 1] == ' ')) got += flat[i];
        EXPECT_NE(got.find(want), std::string::npos) << c.name << ": " << t;
    }
}

// Levels and Tune says what the noise should read (FM's hiss with FM mode on), which devices the
// levels are for, and the radio's own how-to lines from its file, drawn as text only.
TEST_F(SoundBody, LevelsAndTuneTellTheNoiseTargetAndTheRadiosHowTo) {
    cs_levels *lv = cs->levels;
    lv->known = true;
    std::snprintf(lv->level_backend, sizeof lv->level_backend, "alsa");
    std::snprintf(lv->rx_device, sizeof lv->rx_device, "plughw:1,0");
    std::snprintf(lv->tx_device, sizeof lv->tx_device, "plughw:1,0");
    lv->audio_open = false;
    rig_settings_model &m = cs->rig_settings->model;
    // Each row gives step, text and source. The first text has a control byte before its blank,
    // and the expected line has a single blank there; the second has no source, so no "Power line
    // from" may follow.
    const char *steps[][3] = {{"alc", "Meter key until ALC\x02 shows", "FT-991A manual p.54"},
                              {"power", "Hold METER for PO", ""}};
    for (const auto &h : steps) {
        rig_howto &r = m.howto[m.howto_count++];
        r = rig_howto{};
        std::snprintf(r.step, sizeof r.step, "%s", h[0]);
        std::snprintf(r.text, sizeof r.text, "%s", h[1]);
        std::snprintf(r.source, sizeof r.source, "%s", h[2]);
    }
    std::string t = draw();
    EXPECT_NE(t.find("Devices (alsa): receive plughw:1,0, transmit plughw:1,0 -- NOT OPEN"), std::string::npos) << t;
    EXPECT_NE(t.find("Band noise should read about -30 to -20 dBFS"), std::string::npos) << t;
    EXPECT_NE(t.find("While Tune plays, raise the radio's drive"), std::string::npos) << t;
    // The step's name picks the label, alc giving "ALC:" and power giving "Power:"; no drive step
    // was added, so "Drive:" has to be missing.
    EXPECT_NE(t.find("ALC: Meter key until ALC shows"), std::string::npos) << t;
    EXPECT_NE(t.find("While the tone is on the air you can also read the radio's power and SWR:"), std::string::npos) << t;
    EXPECT_NE(t.find("Power: Hold METER for PO"), std::string::npos) << t;
    EXPECT_NE(t.find("ALC line from: FT-991A manual p.54"), std::string::npos) << t;
    EXPECT_EQ(t.find("Power line from"), std::string::npos) << "no source, no line: " << t;
    EXPECT_EQ(t.find("Drive:"), std::string::npos) << t;
    EXPECT_NE(t.find("0 dB is Zevra's full level."), std::string::npos) << t;
    EXPECT_EQ(t.find('\x02'), std::string::npos);
    // The same levels are drawn again with only this flag changed, so the hiss text has to replace
    // the band noise text, not join it.
    cs->station->fzevra_enabled = true;
    t = draw();
    EXPECT_NE(t.find("With the squelch at 0 and no signal, the hiss should read"), std::string::npos) << t;
    EXPECT_EQ(t.find("Band noise should read"), std::string::npos) << t;
}

// Each state of the station and of the other sections adds its own line to Levels and Tune, drawn
// as text only; none of them shows while its state is off.
TEST_F(SoundBody, LevelsAndTuneNoticesFollowTheirStates) {
    cs_levels *lv = cs->levels;
    lv->known = true;
    lv->audio_open = true;
    std::snprintf(lv->level_backend, sizeof lv->level_backend, "alsa");
    // This page belongs to the rig section and lives outside the fixture, so it is reset at the
    // end of each case and of the test; otherwise a pending radio could show up in other tests.
    srig_page *rig = srig_page_shared();
    rig_settings_model &rs = cs->rig_settings->model;
    struct Case {
        const char *name;
        void (*on)(client_state *cs, srig_page *rig);
        // text has to be drawn with the state on, absent_text has to be missing with it off. Two
        // rows cover a notice that comes with a button, one for each text.
        const char *text, *absent_text;
    };
    const Case cases[] = {
        {"zero notice",
         [](client_state *c, srig_page *) {
             c->levels->rx_zero_flag = true;
             // 5000 milliseconds are drawn as 5 s.
             c->levels->rx_zero_ms = 5000;
         },
         "The sound card has sent only exact digital zeros for 5 s", "Show the card's levels"},
        {"zero notice button", [](client_state *c, srig_page *) { c->levels->rx_zero_flag = true; },
         "Show the card's levels", "Show the card's levels"},
        {"radio settings cost",
         [](client_state *c, srig_page *) {
             rig_settings_model &m = c->rig_settings->model;
             m.valid = m.pending = true;
             m.row_count = 1;
             m.rows[0] = rig_setting_row{};
             // Split before B, a hex digit, which \x01 would otherwise take in as 0x1b.
             std::snprintf(m.rows[0].setting, sizeof m.rows[0].setting, "TX\x01" "BPF");
             std::snprintf(m.rows[0].status, sizeof m.rows[0].status, "proposed");
         },
         "Not applied yet: TX BPF. The radio keeps its own values", "Review radio settings"},
        {"radio settings button",
         [](client_state *c, srig_page *) {
             rig_settings_model &m = c->rig_settings->model;
             m.valid = m.pending = true;
             m.row_count = 1;
             std::snprintf(m.rows[0].status, sizeof m.rows[0].status, "proposed");
         },
         "Review radio settings", "Review radio settings"},
        {"pending radio",
         [](client_state *, srig_page *r) {
             // dirty with a radio in the form stands for a choice not applied yet, which the sound
             // section warns about.
             r->dirty = true;
             std::snprintf(r->g.radio, sizeof r->g.radio, "line-only");
         },
         "is chosen under Rig control", "Tune keys the radio in use"},
        {"verdict clipping", [](client_state *c, srig_page *) { c->levels->rx_verdict = RXV_CLIPPING; },
         "Clipping: turn the radio's volume (or the input level) down.", "Clipping:"},
        {"verdict good",
         [](client_state *c, srig_page *) {
             // The verdict is set directly, so these rows check its wording and not how the levels
             // lead to it.
             c->levels->rx_verdict = RXV_GOOD;
             c->levels->rx_verdict_level = -24.0f;
         },
         "Good (-24.0 dBFS).", "Good ("},
        {"isolation warning",
         [](client_state *c, srig_page *) {
             std::snprintf(c->levels->audio_iso_warning, sizeof c->levels->audio_iso_warning,
                           "Another program\x02 shares the sound card.");
         },
         "shares the sound card.", "shares the sound card"},
        {"isolation settings",
         [](client_state *c, srig_page *) {
             std::snprintf(c->levels->audio_iso_settings, sizeof c->levels->audio_iso_settings,
                           "Turn off the system sounds for this card.");
         },
         "Turn off the system sounds for this card.", "system sounds"},
    };
    // Each case is drawn first with its state off, which also shows that the reset at the end of
    // the turn before took effect, then switched on and drawn again.
    for (const Case &k : cases) {
        std::string t = draw();
        EXPECT_EQ(t.find(k.absent_text), std::string::npos) << k.name << " off\n" << t;
        k.on(cs, rig);
        t = draw();
        EXPECT_NE(t.find(k.text), std::string::npos) << k.name << "\n" << t;
        EXPECT_EQ(t.find('\x01'), std::string::npos) << k.name;
        EXPECT_EQ(t.find('\x02'), std::string::npos) << k.name;
        // Back to off for the next case.
        lv->rx_zero_flag = false;
        lv->rx_verdict = RXV_NONE;
        // A first byte of zero makes a text empty. rx_zero_ms is not reset: the next case starts
        // with 5000 still in it and must find no button while the flag is off.
        lv->audio_iso_warning[0] = lv->audio_iso_settings[0] = 0;
        rs = rig_settings_model{};
        *rig = srig_page{};
    }
    // Before the first levels only the waiting line follows the notices of the other sections.
    rig->dirty = true;
    std::snprintf(rig->g.radio, sizeof rig->g.radio, "line-only");
    // The backend name is still alsa and the device open, so the Devices line can be missing only
    // because known is false.
    lv->known = false;
    const std::string t = draw();
    *rig = srig_page{};
    EXPECT_NE(t.find("is chosen under Rig control"), std::string::npos) << t;
    EXPECT_NE(t.find("Waiting for the daemon's levels..."), std::string::npos) << t;
    EXPECT_EQ(t.find("Devices (alsa)"), std::string::npos) << t;
}

// Line breaks and runs of blanks as one blank: a note wraps at blanks, a row's texts join with two.
std::string one_blank(const std::string &t) {
    std::string out;
    for (char c : t) {
        // Done before the test for a run, so that a break beside a blank merges with it: "full", a
        // blank, a break and "scale" give "full scale".
        if (c == '\n') c = ' ';
        // Keeps the first blank of a run. A run at the start also leaves one, as out is then
        // empty.
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    }
    return out;
}

// Each text found after the one before it: the rows drawn top to bottom in this order.
std::string out_of_order(const std::string &t, const std::vector<std::string> &in_order) {
    size_t at = 0;
    for (const std::string &want : in_order) {
        // want is brought to single blanks here, but t has to come in that form already, or texts
        // with three blanks between readings would not match.
        const size_t found = t.find(one_blank(want), at);
        if (found == std::string::npos) return want;
        // Goes past the whole match, so a text listed twice has to be drawn twice: "Volume low."
        // is looked for the second time only after "Not connected to the station."
        at = found + one_blank(want).size();
    }
    // Empty means all were found in order; otherwise the text that broke the order is returned and
    // appears in the failure message.
    return "";
}

// Levels and Tune draws its meters, sliders and rows in one order: the receive side, then the
// transmit side, the phone's volume, then Tune and the radio's how-to; the two sliders read in dB.
TEST_F(SoundBody, LevelsAndTuneRowsComeInTheirOrder) {
    cs_levels *lv = cs->levels;
    lv->known = true;
    lv->audio_open = true;
    std::snprintf(lv->level_backend, sizeof lv->level_backend, "alsa");
    lv->rx_rms_dbfs = -23.5f;
    lv->rx_peak_dbfs = -12.0f;
    // The sliders show a sign and one decimal: 2.5 reads +2.5 dB and -3.0 reads -3.0 dB.
    lv->rx_gain_db = 2.5f;
    lv->tx_level_db = -3.0f;
    lv->phone_volume_pct = 80;
    std::snprintf(lv->phone_volume_note, sizeof lv->phone_volume_note, "Volume\x01low.");
    rig_settings_model &m = cs->rig_settings->model;
    rig_howto &h = m.howto[m.howto_count++];
    h = rig_howto{};
    std::snprintf(h.step, sizeof h.step, "alc");
    std::snprintf(h.text, sizeof h.text, "Meter key until ALC shows");
    // Draws this section alone, so that the same words in the other sections cannot fill a place
    // in the order.
    const std::string t = texts([&] { ssnd_levels_body(&page, cs, 8, 8, 600, 1.0); });
    const std::vector<std::string> order = {"Devices (alsa)",
                                            "RX gain",
                                            "+2.5 dB",
                                            "Receive level",
                                            "CLIP",
                                            "average -23.5 dBFS   peak -12.0 dBFS",
                                            "Band noise should read",
                                            "Set it with the radio's audio output",
                                            "TX level",
                                            "-3.0 dB",
                                            "Transmit level",
                                            "OVER",
                                            "no transmission since the daemon started",
                                            "Phone media volume: 80%",
                                            "Volume low.",
                                            "Set phone volume to full",
                                            "Keep the phone's media volume at full while the station runs",
                                            "The phone's volume keys change this.",
                                            "Not connected to the station.",
                                            "Volume low.",
                                            "Tune",
                                            "While Tune plays, raise the radio's drive",
                                            "ALC: Meter key until ALC shows",
                                            "0 dB is Zevra's full level."};
    EXPECT_EQ(out_of_order(one_blank(t), order), "") << t;
    EXPECT_EQ(t.find('\x01'), std::string::npos);
}

// The notes under the meters and the phone's rows follow the station's report.
TEST_F(SoundBody, LevelsAndTuneNotesFollowTheReport) {
    cs_levels *lv = cs->levels;
    lv->known = true;
    lv->audio_open = true;
    struct Case {
        const char *name;
        void (*set)(cs_levels *lv);
        std::vector<std::string> shown, absent;
    };
    // 0 is a real reading and is shown as 0%, while the untouched default of phone_volume_pct
    // stands for a station that reports no volume. The two must stay apart.
    const Case cases[] = {
        {"transmitting",
         [](cs_levels *l) {
             // While a transmission runs, the receive readings are marked as held, so both sets of
             // readings are given here.
             l->tx_active = true;
             l->tx_rms_dbfs = -9.5f;
             l->tx_peak_dbfs = 1.5f;
             l->rx_rms_dbfs = -31.0f;
             l->rx_peak_dbfs = -20.0f;
         },
         {"transmitting: average -9.5 dBFS   peak +1.5 dBFS",
          "average -31.0 dBFS   peak -20.0 dBFS   (held while transmitting)"},
         {"no transmission since", "last transmission"}},
        {"a burst measured",
         [](cs_levels *l) {
             l->tx_burst_seq = 3;
             l->tx_burst_rms_dbfs = -12.0f;
             l->tx_burst_peak_dbfs = -0.5f;
             l->tx_burst_over = 7;
         },
         {"last transmission: average -12.0 dBFS, peak -0.5 dBFS, 7 samples over full scale"},
         {"no transmission since", "transmitting:", "(held while transmitting)"}},
        {"no burst yet", [](cs_levels *) {}, {"no transmission since the daemon started"},
         {"last transmission", "transmitting:"}},
        {"a computer reports no phone volume", [](cs_levels *) {}, {}, {"Phone media volume", "Set phone volume"}},
        {"the phone at full",
         [](cs_levels *l) { l->phone_volume_pct = 100; },
         {"Phone media volume: 100%", "Keep the phone's media volume at full"},
         {"Set phone volume to full"}},
        {"a phone with a fixed volume",
         [](cs_levels *l) {
             // 40 is below full, yet the button must not be offered, because a fixed volume cannot
             // be set.
             l->phone_volume_pct = 40;
             l->phone_volume_fixed = true;
         },
         {"Phone media volume: 40%"},
         {"Set phone volume to full"}},
        {"the phone turned down", [](cs_levels *l) { l->phone_volume_pct = 0; },
         {"Phone media volume: 0%", "Set phone volume to full"}, {}},
    };
    for (const Case &c : cases) {
        *lv = cs_levels{};
        // The reset above clears these too, and without known only the waiting line would be
        // drawn.
        lv->known = true;
        lv->audio_open = true;
        c.set(lv);
        const std::string t = one_blank(texts([&] { ssnd_levels_body(&page, cs, 8, 8, 600, 1.0); }));
        for (const std::string &s : c.shown) EXPECT_NE(t.find(one_blank(s)), std::string::npos) << c.name << ": " << s << "\n" << t;
        // Searched as written, so these texts must hold single blanks; the shown ones are reduced
        // first.
        for (const std::string &s : c.absent) EXPECT_EQ(t.find(s), std::string::npos) << c.name << ": " << s << "\n" << t;
    }
}


// While the station still needs something before a tune, that need is said above the button and
// a press starts nothing; once nothing is needed the press starts a tune.
TEST_F(SoundBody, TuneWaitsForWhatTheStationNeeds) {
    // Counts the tune requests queued on the link, so a press is seen without a station to take
    // it.
    auto tunes = [&] { return zevra_client_queued_args(cs->link, "tune").size(); };
    cs_levels *lv = cs->levels;
    lv->known = true;
    lv->audio_open = false;
    cs->link_state = ZC_CONNECTED;
    // Starting at -200 moves the section up, to bring its lower part with the Tune button into the
    // 560 pixel window.
    auto draw_levels = [&] { ssnd_levels_body(&page, cs, 8, -200, 600, 1.0); };
    auto press_tune = [&] {
        std::string t = texts(draw_levels);
        // The loop keeps the last text equal to Tune, not the first as find_drawn would.
        const vui_frames::Drawn *tune = nullptr;
        for (const vui_frames::Drawn &d : vui_frames::drawn())
            if (d.text == "Tune") tune = &d;
        // Without the button nothing is pressed, and the count after the second call would then
        // stay at 0 and fail.
        if (!tune) return t;
        const int cx = tune->x + 6, cy = tune->y + 4;
        vui_events::move_to(cx, cy);
        frame(draw_levels);
        vui_events::press(cx, cy);
        frame(draw_levels);
        vui_events::release(cx, cy);
        frame(draw_levels);
        return t;
    };
    std::string t = press_tune();
    // Copied, because the same words are looked for again once the need is gone. std::string
    // cannot be made from a null pointer, so a need must exist here: the sound device is closed.
    const std::string needs = fr_test_needs(cs, true, nullptr);
    // Only the first 40 characters are looked for, as a longer text may be wrapped and hold a line
    // break further on.
    EXPECT_NE(t.find(needs.substr(0, 40)), std::string::npos) << t;
    EXPECT_EQ(tunes(), 0u) << "a tune pressed while the station needs something";
    lv->audio_open = true;
    // An assertion that stops the test: with a need left, the press below could not be expected to
    // start a tune.
    ASSERT_EQ(fr_test_needs(cs, true, nullptr), nullptr);
    t = press_tune();
    EXPECT_EQ(t.find(needs.substr(0, 40)), std::string::npos) << t;
    // The count covers the whole test, so 1 also says that the first press added nothing.
    EXPECT_EQ(tunes(), 1u) << t;
    cs->link_state = ZC_DISCONNECTED;
}

TEST_F(SoundBody, TheTuneQuestionClosesOnDontTuneNow) {
    // Opens the question directly, with no link and no press of Tune needed.
    ssnd_tune_refused(&page, 10);
    // Body and dialog are drawn in the same order in every frame, the dialog last so that it lies
    // over the body; the click frames need both for the press to reach the dialog's button.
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
