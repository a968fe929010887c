// Alert sound in the running client, on a replaced clock and the sound worker over the manual
// backend: how often the outputs are asked for, a volume drag saved once on release, the sound-off
// notice against the station's radio readiness, the alarm kept until the operator is really
// looking, the speaker choice and the test tones, and the applets' sounds on the playing speaker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/applets/libs/applet_libs.h"
#include "client/frame_pace.h"
#include "client/models/emergency_model.h"
#include "tests/client/alerts_fixture.h"

namespace alerts_run_test {

using namespace alerts_fixture;

TEST_F(AlertHooks, OutputsAskedEveryThreeSecondsOpenFiveWhenMissingElseNever) {
    EXPECT_EQ(asks_over(12, true), 4);
    text_copy(cs->alerts->sound.settings.device_name, sizeof cs->alerts->sound.settings.device_name, "Gone speaker");
    frame();
    EXPECT_EQ(cs->alerts->sound.verdict, ALERT_NOT_CONNECTED);
    EXPECT_EQ(asks_over(20, false), 4);
    ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
    EXPECT_EQ(asks_over(30, false), 0);
    ASSERT_TRUE(alerts_use_speaker(cs, nullptr));
    EXPECT_EQ(asks_over(30, false), 0);
}

TEST_F(AlertHooks, MasterDragSavesOnceOnRelease) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
    std::filesystem::remove(cfg);
    const int emerg = cs->alerts->sound.settings.emergency_pct;
    alerts_set_volumes(cs, 80, emerg);
    frame(true, false);
    ASSERT_FALSE(std::filesystem::exists(cfg)) << "unchanged volumes are not saved";
    for (int v = 80; v >= 35; v -= 5) {
        alerts_set_volumes(cs, v, emerg);
        frame(true, true);
        ASSERT_FALSE(std::filesystem::exists(cfg)) << "saved during the drag at " << v;
    }
    frame(true, false);
    ASSERT_TRUE(std::filesystem::exists(cfg));
    EXPECT_NE(read_file(cfg).find("master_pct=35"), std::string::npos) << read_file(cfg);
    std::filesystem::remove(cfg);
    for (int i = 0; i < 5; i++) frame(true, false);
    EXPECT_FALSE(std::filesystem::exists(cfg)) << "saved again without a change";
}

TEST_F(AlertHooks, SoundOffNoticeFollowsRadioReadiness) {
    struct Case {
        int first_state, later_state;
        bool shown_first, shown_later;
    } cases[] = {
        {0, 2, false, true},   // readiness not known yet: waits, then shown
        {1, 2, false, false},  // no radio yet: dropped
        {2, 2, true, false},   // a radio: shown at once, once
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
        frame();
        g_toasts.clear();
        cs->notices->radio_state = c.first_state;
        ASSERT_TRUE(alerts_use_speaker(cs, nullptr));
        frame();
        EXPECT_EQ(g_toasts.size(), c.shown_first ? 1u : 0u) << c.first_state;
        cs->notices->radio_state = c.later_state;
        frame();
        frame();
        EXPECT_EQ(g_toasts.size(), (c.shown_first ? 1u : 0u) + (c.shown_later ? 1u : 0u)) << c.first_state;
        for (const std::string &t : g_toasts) EXPECT_EQ(t.rfind("sound_off|settings:alerts|Alert sound is off.", 0), 0u) << t;
    }
}

TEST_F(AlertHooks, HeardCallOpenedWhileIdleKeepsAlarmUntilInput) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
    cs_emergency &e = *cs->emergency;
    e.incident_count = 1;
    e.incidents[0] = cs_emergency_incident{};
    e.incidents[0].seq = 7;
    e.incidents[0].crc16 = 0x1234;
    e.incidents[0].kind = 1;
    e.incidents[0].last_heard_ms = g_now;
    frame(true);
    EXPECT_TRUE(alerts_alarm_active(cs));
    frame_pace_needs needs;
    needs.focused = false;
    needs.alarm = alerts_alarm_active(cs);
    double rate = 0, cap = 30;
    frame_pace_raise(needs, &rate, &cap);
    EXPECT_EQ(rate, 2.0) << "an unfocused window keeps two frames a second while the alarm sounds";

    g_now += 11000;  // the operator has been away
    frame();
    alerts_emergency_seen(cs, true, false, 7, 0x1234);
    frame();
    EXPECT_TRUE(alerts_alarm_active(cs)) << "opened while idle";
    EXPECT_FALSE(e.incidents[0].seen);

    g_now += 100;
    frame(true);  // a mouse move
    alerts_emergency_seen(cs, false, false, 7, 0x1234);
    EXPECT_TRUE(alerts_alarm_active(cs)) << "the Emergency window has no focus";
    alerts_emergency_seen(cs, true, false, 7, 0x1234);
    frame();
    EXPECT_TRUE(e.incidents[0].seen);
    EXPECT_FALSE(alerts_alarm_active(cs));
}

TEST_F(AlertHooks, SpeakerChoiceAndTests) {
    // The radio's transmit device is refused and nothing plays on it.
    EXPECT_FALSE(alerts_use_speaker(cs, "USB Audio CODEC"));
    EXPECT_EQ(std::string(alerts_page_message()).rfind("Not allowed: ", 0), 0u) << alerts_page_message();
    EXPECT_STREQ(cs->alerts->sound.settings.device_name, "");
    EXPECT_FALSE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "No sound: see the line at the top.");

    ASSERT_TRUE(alerts_use_speaker(cs, "Headset"));
    EXPECT_STREQ(alerts_page_message(), "Alerts will play on \"Headset\".");
    EXPECT_NE(read_file(cfg).find("Headset"), std::string::npos);

    cs->alerts->mac_transmitting = true;
    EXPECT_FALSE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "Not now: the station is transmitting.");
    EXPECT_EQ(sound_manual_opens(), 0);

    cs->alerts->mac_transmitting = false;
    EXPECT_TRUE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "");

    ASSERT_TRUE(alerts_use_speaker(cs, nullptr));
    EXPECT_STREQ(alerts_page_message(), "No speaker: alerts show on screen only.");
    EXPECT_FALSE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "No sound: see the line at the top.");
    EXPECT_EQ(read_file(cfg).find("Headset"), std::string::npos);
}

// Applet sounds follow the same speaker rule: refused with the reason while no speaker plays,
// played as one voice on the chosen speaker at the master volume once one does.
TEST_F(AlertHooks, AppletSoundsPlayOnlyOnThePlayingSpeaker) {
    char why[600] = "";
    sound_device dev{};
    float volume = -1;
    EXPECT_FALSE(alerts_applet_target(cs, &dev, &volume, why, sizeof why));
    EXPECT_STRNE(why, "");
    EXPECT_FALSE(alerts_play_preset(cs, "bell", 1.0f));
    char line[700];
    alerts_status_line(cs, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("Alert sound is off. ", 0), 0u) << line;

    ASSERT_TRUE(alerts_use_speaker(cs, "Headset"));
    alerts_set_volumes(cs, 40, cs->alerts->sound.settings.emergency_pct);
    frame();
    ASSERT_TRUE(alerts_applet_target(cs, &dev, &volume, why, sizeof why));
    EXPECT_STREQ(dev.name, "Headset");
    EXPECT_FLOAT_EQ(volume, 0.4f);
    // The applets ask through the table the program installs: the same speaker and volume.
    applet_zevra_set_station(cs);
    sound_device via{};
    float via_volume = -1;
    ASSERT_TRUE(applet_sound_target(&via, &via_volume, why, sizeof why)) << why;
    EXPECT_STREQ(via.name, "Headset");
    EXPECT_FLOAT_EQ(via_volume, 0.4f);
    ASSERT_TRUE(alerts_use_speaker(cs, nullptr));
    frame();
    EXPECT_FALSE(applet_sound_target(&via, &via_volume, why, sizeof why));
    EXPECT_EQ(std::string(why).rfind("No speaker is chosen.", 0), 0u) << why;
    ASSERT_TRUE(alerts_use_speaker(cs, "Headset"));
    frame();
    applet_zevra_set_station(nullptr);
    alerts_status_line(cs, line, sizeof line);
    EXPECT_STREQ(line, "Alert sound is on: Headset.");

    EXPECT_FALSE(alerts_play_patch(cs, nullptr, 1.0f));
    EXPECT_FALSE(alerts_play_preset(cs, "no-such-sound", 1.0f));
    EXPECT_EQ(sound_manual_opens(), 0);
    ASSERT_TRUE(alerts_play_preset(cs, "bell", 0.5f));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
    while (sound_manual_opens() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(sound_manual_opens(), 1) << "the voice opens the chosen speaker";
}

// Before alert sound is started there is no speaker to play on.
TEST(AlertsOff, StatusAndAppletTargetBeforeStart) {
    char line[200], why[200] = "";
    alerts_status_line(nullptr, line, sizeof line);
    EXPECT_STREQ(line, "Alert sound is off.");
    EXPECT_FALSE(alerts_applet_target(nullptr, nullptr, nullptr, why, sizeof why));
    EXPECT_STREQ(why, "Alert sound is off: no speaker is chosen in Settings > Alerts.");
    EXPECT_FALSE(alerts_play_preset(nullptr, "bell", 1.0f));
}

}  // namespace alerts_run_test
