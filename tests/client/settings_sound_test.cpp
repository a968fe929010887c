// The sound sections against the scripted daemon: the backend applied and its refusal, the receive
// channel sent at once, the meters asked every 0.2 s, the sliders sent at most every 0.15 s with the
// last value, and the tune question's two answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/actions/act_setup.h"
#include "client/models/levels_model.h"
#include "client/models/mixer_model.h"
#include "client/models/settings_edit_model.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class SoundPage : public ActionTest {
protected:
    ssnd_page page;

    void SetUp() override {
        ActionTest::SetUp();
        if (HasFatalFailure()) return;
        client_seams s = client_seams_get();
        s.settings_ack_begin = settings_ack_begin_cs;
        s.settings_ack_answer = settings_ack_answer_slot;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
    }
    void TearDown() override {
        ActionTest::TearDown();
    }
    // The commands that arrive until the daemon falls silent, each answered with answer.
    std::vector<std::string> drain(const std::string &answer = "{\"type\":\"ok\"}") {
        std::vector<std::string> cmds;
        for (std::string cmd = next(150); !cmd.empty(); cmd = next(150)) {
            cmds.push_back(cmd);
            reply(cmd, answer);
        }
        return cmds;
    }
    static std::vector<std::string> names(const std::vector<std::string> &cmds) {
        std::vector<std::string> n;
        for (const std::string &c : cmds) n.push_back(fake_command_name(c));
        return n;
    }
};

TEST_F(SoundPage, BackendApplyThenAskBackendsAndARefusalKeepsThePick) {
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0);
    ssnd_pick_backend(&page, "null");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    ASSERT_TRUE(ssnd_apply_backend(&page, cs));
    EXPECT_EQ(ssnd_backend_state(&page, cs), 2);
    const std::string set = next_named("set_audio_backend");
    ASSERT_FALSE(set.empty());
    reply(set, "{\"type\":\"error\",\"error\":\"no such backend\"}");
    const std::string backends = next();
    EXPECT_EQ(fake_command_name(backends), "get_audio_backends");
    reply(backends, "{\"type\":\"ok\"}");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    EXPECT_STREQ(page.backend, "null");

    ASSERT_TRUE(ssnd_apply_backend(&page, cs));
    const std::string again = next_named("set_audio_backend");
    ASSERT_FALSE(again.empty());
    reply(again, "{\"type\":\"ok\"}");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0);
}

// The devices of the picked sound system are asked from the station (never for "null"), again
// after 4 s or when the list is marked stale; a picked device marks the section changed, Apply
// sends it with its backend, and picking back the devices in use leaves it unchanged.
TEST_F(SoundPage, DevicesAreAskedAndAPickedDeviceIsAppliedWithItsBackend) {
    audio_backend_row &b = cs->audio->backends[cs->audio->backend_count++];
    std::snprintf(b.name, sizeof b.name, "alsa");
    b.is_current = true;
    std::snprintf(cs->audio->capture_device, sizeof cs->audio->capture_device, "plughw:1,0");
    std::snprintf(cs->audio->playback_device, sizeof cs->audio->playback_device, "plughw:1,0");
    struct Ask {
        const char *backend;
        double at;
        bool stale;
        bool asked;
    };
    const Ask asks[] = {{"alsa", 10.0, false, true},  {"alsa", 12.0, false, false}, {"alsa", 14.0, false, true},
                        {"alsa", 14.5, true, true},   {"pulse", 14.6, false, true}, {"null", 30.0, false, false}};
    for (const Ask &a : asks) {
        cs->audio->devices_stale = a.stale;
        EXPECT_EQ(ssnd_devices_frame(&page, cs, a.backend, a.at), a.asked) << a.backend << " at " << a.at;
        const std::vector<std::string> cmds = drain();
        if (!a.asked) {
            EXPECT_TRUE(cmds.empty()) << a.backend << " at " << a.at;
            continue;
        }
        ASSERT_EQ(cmds.size(), 1u) << a.backend << " at " << a.at;
        EXPECT_EQ(fake_command_name(cmds[0]), "get_audio_devices");
        EXPECT_EQ(sent_args(cmds[0]), std::string("{\"backend\":\"") + a.backend + "\"}");
    }

    ssnd_pick_device(&page, cs, true, "plughw:2,0");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    ssnd_pick_device(&page, cs, true, "plughw:1,0");
    ssnd_pick_device(&page, cs, false, "plughw:1,0");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0) << "the devices in use picked back";
    ssnd_pick_device(&page, cs, false, "");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    ASSERT_TRUE(ssnd_apply_backend(&page, cs));
    const std::string set = next_named("set_audio_backend");
    ASSERT_FALSE(set.empty());
    EXPECT_NE(sent_args(set).find("\"backend\":\"alsa\""), std::string::npos) << set;
    EXPECT_NE(sent_args(set).find("\"capture_device\":\"plughw:1,0\""), std::string::npos) << set;
    EXPECT_NE(sent_args(set).find("\"playback_device\":\"\""), std::string::npos) << set;
    EXPECT_EQ(ssnd_backend_state(&page, cs), 2);
    reply(set, "{\"type\":\"ok\"}");
    drain();
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0);
}

TEST_F(SoundPage, TheReceiveChannelGoesOutAtOnce) {
    ASSERT_TRUE(ssnd_capture_channel(cs, "left"));
    const std::string cmd = next();
    EXPECT_EQ(fake_command_name(cmd), "set_audio_capture_channel");
    EXPECT_EQ(sent_args(cmd), "{\"channel\":\"left\"}");
}

TEST_F(SoundPage, MetersEveryFifthOfASecondAndSlidersAtMostEveryPointOneFive) {
    // Frames every 0.05 s over one second: the meters go out at 0, 0.2, 0.4, 0.6, 0.8 and 1.0.
    int asked = 0;
    for (int i = 0; i <= 20; i++) {
        ssnd_levels_frame(&page, cs, 10.0 + i * 0.05);
        for (const std::string &n : names(drain())) asked += n == "get_audio_levels";
    }
    EXPECT_EQ(asked, 6);

    // A drag over 0.3 s: the transmit slider moves every frame; at most one send every 0.15 s, and
    // the last value always goes out.
    std::vector<std::string> sets;
    std::vector<double> sent_at;
    double t = 20.0;
    auto take = [&] {
        for (const std::string &c : drain())
            if (fake_command_name(c) == "set_audio_levels") {
                sets.push_back(sent_args(c));
                sent_at.push_back(t);
            }
    };
    for (int i = 0; i <= 6; i++, t += 0.05) {
        cs_level_slider_moved(&page.tx, -20.0f + float(i), -40, 0, t);
        ssnd_levels_frame(&page, cs, t);
        take();
    }
    for (int i = 0; i < 6; i++, t += 0.05) {
        ssnd_levels_frame(&page, cs, t);
        take();
    }
    ASSERT_GE(sets.size(), 2u);
    EXPECT_LE(sets.size(), 4u);
    for (size_t i = 1; i < sent_at.size(); i++)
        EXPECT_GE(sent_at[i] - sent_at[i - 1], 0.15 - 1e-6) << "send " << i << " came too soon after the one before";
    EXPECT_EQ(sets.front(), "{\"tx_level_db\":-20.00}");
    EXPECT_EQ(sets.back(), "{\"tx_level_db\":-14.00}");
}

// A tune the station refuses because messages are going out opens the question once; holding the
// outbox then tunes for 20 s with the hold flag.
TEST_F(SoundPage, ATuneRefusedForBusyOutboxAsksAndHoldingTunes) {
    cs->levels->known = true;
    EXPECT_FALSE(ssnd_take_tune_question(&page, cs));
    ASSERT_TRUE(ssnd_tune_press(&page, cs, 10));
    const std::string tune = next_named("tune");
    ASSERT_FALSE(tune.empty());
    reply(tune, "{\"type\":\"error\",\"error\":\"messages are going out\",\"code\":\"outbox_busy\","
                "\"outbox_queued\":2,\"outbox_sending\":true}");
    // The refusal reaches the levels model's step, which raises its flag.
    const SeenStep *step = nullptr;
    ASSERT_TRUE(tick_until([&] {
        for (const SeenStep &st : g_seen_steps)
            if (st.step == "cs_tune_on_refused") step = &st;
        return step != nullptr;
    }));
    EXPECT_EQ(cs_tune_on_refused(cs->levels, step->answer.c_str(), step->err.c_str(), nullptr, 0), TUNE_REFUSED_ASK);
    ASSERT_TRUE(cs->levels->tune_question);
    EXPECT_TRUE(ssnd_take_tune_question(&page, cs));
    EXPECT_FALSE(cs->levels->tune_question) << "taken once";
    ssnd_tune_answer(&page, cs, true);
    EXPECT_FALSE(ssnd_take_tune_question(&page, cs));
    const std::string held = next_named("tune");
    EXPECT_NE(sent_args(held).find("\"hold_outbox\":true"), std::string::npos) << held;
    EXPECT_NE(sent_args(held).find("\"seconds\":20"), std::string::npos) << held;
}

TEST_F(SoundPage, TheCardsMixerIsAskedOnceASecondAndItsSliderSent) {
    // Frames every 0.1 s over two seconds: asked at 0, 1 and 2 s.
    int asked = 0;
    for (int i = 0; i <= 20; i++) {
        ssnd_card_frame(&page, cs, 10.0 + i * 0.1);
        for (const std::string &n : names(drain())) asked += n == "get_audio_hw_levels";
    }
    EXPECT_EQ(asked, 3);
    // A moved mixer slider goes out with its side, id and raw level; a switch with its state.
    cs_mixer *m = cs->mixer;
    m->known = true;
    m->capture.settable = true;
    m->capture.control_count = 1;
    hw_control &mic = m->capture.controls[0];
    std::snprintf(mic.id, sizeof mic.id, "Mic");
    mic.has_vol = true;
    mic.raw_max = 31;
    cs_hw_slider_moved(&mic, 12, 20.0);
    ssnd_card_frame(&page, cs, 20.0);
    std::vector<std::string> sets;
    for (const std::string &c : drain())
        if (fake_command_name(c) == "set_audio_hw_level") sets.push_back(sent_args(c));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets[0].find("\"side\":\"capture\""), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("\"raw\":12"), std::string::npos) << sets[0];
    ASSERT_TRUE(ssnd_card_switch(cs, true, "Mic", true));
    EXPECT_TRUE(mic.sw_on);
    const std::string sw = next_named("set_audio_hw_level");
    EXPECT_NE(sent_args(sw).find("\"on\":true"), std::string::npos) << sw;
    reply(sw, "{\"type\":\"ok\"}");
}

TEST_F(SoundPage, TheTuneQuestionHoldsTheOutboxOrDoesNothing) {
    ssnd_tune_refused(&page, 10);
    ssnd_tune_answer(&page, cs, false);
    EXPECT_FALSE(page.tune_asking);
    EXPECT_TRUE(drain().empty());
    ssnd_tune_refused(&page, 10);
    ssnd_tune_answer(&page, cs, true);
    const std::string cmd = next();
    EXPECT_EQ(fake_command_name(cmd), "tune");
    EXPECT_NE(sent_args(cmd).find("\"hold_outbox\":true"), std::string::npos) << cmd;
}

// The window keeps drawing while a section that asks the station shows, and stops once it is
// left: the meters five times a second, the card's mixer once, Rig control twice (its visit starts
// over after 1 s without a frame); nothing while disconnected.
TEST_F(SoundPage, SectionsThatAskTheStationSetTheWindowsIdleRate) {
    struct Case {
        const char *name;
        double levels_ago, card_ago, rig_ago;
        bool online;
        float sound, rig;
    };
    constexpr double kNever = 1e9;
    const Case cases[] = {
        {"nothing shown", kNever, kNever, kNever, true, 0, 0},
        {"levels shown", 0, kNever, kNever, true, 5, 0},
        {"levels left 0.6 s ago", 0.6, kNever, kNever, true, 0, 0},
        {"card shown", kNever, 1.0, kNever, true, 1, 0},
        {"card left 2 s ago", kNever, 2.0, kNever, true, 0, 0},
        {"levels and card shown", 0.1, 0.1, kNever, true, 5, 0},
        {"rig control shown", kNever, kNever, 0.5, true, 0, 2},
        {"rig control left 1.5 s ago", kNever, kNever, 1.5, true, 0, 0},
        {"all shown, disconnected", 0, 0, 0, false, 0, 0},
    };
    const int online = cs->link_state;
    const double now = 500.0;
    for (const Case &c : cases) {
        ssnd_page p;
        p.levels_seen = now - c.levels_ago;
        p.card_seen = now - c.card_ago;
        srig_page r;
        r.seen = now - c.rig_ago;
        cs->link_state = c.online ? online : ZC_DISCONNECTED;
        EXPECT_EQ(ssnd_idle_hz(&p, cs, now), c.sound) << c.name;
        EXPECT_EQ(srig_idle_hz(&r, cs, now), c.rig) << c.name;
    }
    cs->link_state = online;
    EXPECT_EQ(ssnd_idle_hz(nullptr, cs, now), 0);
    EXPECT_EQ(srig_idle_hz(nullptr, cs, now), 0);

    // The sections' own frames mark them shown, connected or not.
    ssnd_page p;
    ssnd_levels_frame(&p, cs, now);
    EXPECT_EQ(ssnd_idle_hz(&p, cs, now + 0.3), 5);
    ssnd_page q;
    cs->link_state = ZC_DISCONNECTED;
    ssnd_card_frame(&q, cs, now);
    cs->link_state = online;
    EXPECT_EQ(ssnd_idle_hz(&q, cs, now + 1.0), 1);
}

}  // namespace
