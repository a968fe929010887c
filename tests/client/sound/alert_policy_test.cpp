// The alert policy's decisions frame by frame, with a sink that keeps what it was asked to play:
// the speaker's verdict and its notices, picking a speaker, the age rule for drills, reopened
// drills, the own call, the volumes and the status line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/sound/alert_policy.h"

namespace alert_policy_test {

struct Played {
    int tone;
    float gain;
    std::string device;
};
std::vector<Played> g_played;

void keep_play(void *, int tone, float gain, const sound_device *dev) {
    g_played.push_back({tone, gain, dev ? dev->name : ""});
}
const sound_sink k_keep = {.play = keep_play, .ctx = nullptr};

sound_device out(const char *name, bool is_default = false) {
    sound_device d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.is_default = is_default;
    return d;
}

class AlertPolicy : public ::testing::Test {
protected:
    alert_sound st;
    alert_tx_audio tx;
    alert_inputs in;
    sound_device outs[2] = {out("Jabra EVOLVE 20"), out("USB Audio CODEC")};
    int64_t now = 1'700'000'000'000;

    void SetUp() override {
        g_played.clear();
        alert_sound_init(&st);
        tx.known = true;
        std::snprintf(tx.backend, sizeof tx.backend, "alsa");
        std::snprintf(tx.device, sizeof tx.device, "plughw:1,0");
        std::snprintf(tx.tx_name, sizeof tx.tx_name, "USB Audio CODEC");
        in.tx = &tx;
        alert_sound_set_outputs(&st, outs, 2, true);
    }
    void tick(int64_t step_ms = 0) {
        now += step_ms;
        alert_sound_tick(&st, &in, now, &k_keep);
    }
    std::string notice() {
        const char *n = alert_sound_take_notice(&st);
        return n ? n : "";
    }
};

TEST_F(AlertPolicy, VerdictsAndOneNoticePerFallToSilence) {
    tick();
    EXPECT_EQ(st.verdict, ALERT_NO_SPEAKER);
    EXPECT_STREQ(st.verdict_text,
                 "No speaker is chosen. The client never guesses one: a sound sent to the radio's sound device would "
                 "key the transmitter. Choose the speaker in Settings > Alerts.");
    EXPECT_EQ(notice().rfind("Alert sound is off. No speaker is chosen.", 0), 0u);
    tick();
    EXPECT_EQ(notice(), "") << "one notice per fall";

    char why[512];
    EXPECT_FALSE(alert_sound_pick(&st, &in, &outs[1], why, sizeof why));
    EXPECT_EQ(std::string(why).find("\"USB Audio CODEC\" is the radio's transmit device"), 0u);
    EXPECT_STREQ(st.settings.device_name, "") << "the old choice stays";
    ASSERT_TRUE(alert_sound_pick(&st, &in, &outs[0], why, sizeof why));
    tick();
    EXPECT_EQ(st.verdict, ALERT_OK);
    EXPECT_EQ(notice(), "");
    char line[600];
    alert_sound_status_line(&st, line, sizeof line);
    EXPECT_STREQ(line, "Alert sound is on: Jabra EVOLVE 20.");

    // Unplugged after a list arrived: one notice; plugged back: none.
    alert_sound_set_outputs(&st, &outs[1], 1, true);
    tick();
    EXPECT_EQ(st.verdict, ALERT_NOT_CONNECTED);
    EXPECT_EQ(notice(), "Alert sound is off. The speaker you chose (\"Jabra EVOLVE 20\") is not connected.");
    alert_sound_set_outputs(&st, outs, 2, true);
    tick();
    EXPECT_EQ(notice(), "");
    // Not reported yet: no sound and no notice.
    tx.known = false;
    tick();
    EXPECT_EQ(st.verdict, ALERT_WAIT);
    EXPECT_EQ(notice(), "");
    tx.known = true;
    // Choosing no speaker clears the told mark: the next tick words it.
    tick();
    alert_sound_pick(&st, &in, nullptr, why, sizeof why);
    tick();
    EXPECT_EQ(notice().rfind("Alert sound is off. No speaker is chosen. The client never guesses one", 0), 0u);
    // Before any list the chosen speaker is being looked for.
    alert_sound_pick(&st, &in, &outs[0], why, sizeof why);
    alert_sound_set_outputs(&st, nullptr, 0, false);
    tick();
    EXPECT_STREQ(st.verdict_text, "Looking for the speaker you chose (\"Jabra EVOLVE 20\").");
    EXPECT_EQ(notice(), "");
    EXPECT_TRUE(g_played.empty());
}

TEST_F(AlertPolicy, OldDrillsStaySilentReopenedDrillsSoundAgainAndTheOwnCallAlarms) {
    char why[512];
    ASSERT_TRUE(alert_sound_pick(&st, &in, &outs[0], why, sizeof why));
    alert_heard_call calls[2] = {};
    // A drill recorded 20 minutes ago, and a real call as old.
    calls[0] = {.seq = 1, .crc16 = 1, .call_kind = 2, .seen = false, .cleared = false, .reopened = false,
                .heard_at_ms = now - 20 * 60000};
    calls[1] = {.seq = 2, .crc16 = 2, .call_kind = 1, .seen = false, .cleared = false, .reopened = false,
                .heard_at_ms = now - 20 * 60000};
    in.heard = calls;
    in.heard_count = 2;
    tick();
    ASSERT_EQ(g_played.size(), 1u);
    EXPECT_EQ(g_played[0].tone, ALERT_TONE_EMERGENCY);
    EXPECT_EQ(g_played[0].device, "Jabra EVOLVE 20");
    calls[1].cleared = true;
    tick(100);
    calls[0].reopened = true;  // the old drill reopened: it sounds now
    tick(100);
    ASSERT_EQ(g_played.size(), 2u);
    EXPECT_EQ(g_played[1].tone, ALERT_TONE_DRILL);
    tick(5000);
    EXPECT_EQ(g_played.size(), 2u);

    in.heard_count = 0;
    in.own_call_active = true;
    in.own_call_kind = 2;  // own drill: once
    tick(100);
    tick(5000);
    ASSERT_EQ(g_played.size(), 3u);
    EXPECT_EQ(g_played[2].tone, ALERT_TONE_DRILL);
    in.own_call_kind = 1;  // own real call: the alarm until seen
    tick(100);
    tick(3999);
    tick(1);  // 4 s after the first
    in.own_call_seen = true;
    tick(4000);
    ASSERT_EQ(g_played.size(), 5u);
    EXPECT_EQ(g_played[3].tone, ALERT_TONE_EMERGENCY);
    EXPECT_EQ(g_played[4].tone, ALERT_TONE_EMERGENCY);
    EXPECT_FALSE(alert_sound_alarm_active(&st, &in));
}

TEST_F(AlertPolicy, VolumesAndTheTestTone) {
    char why[512];
    ASSERT_TRUE(alert_sound_pick(&st, &in, &outs[0], why, sizeof why));
    alert_settings_parse(&st.settings, "device_name=Jabra EVOLVE 20\nmaster_pct=10\nemergency_pct=10\n");
    EXPECT_TRUE(alert_sound_test(&st, &in, ALERT_TONE_EMERGENCY, &k_keep));
    EXPECT_TRUE(alert_sound_test(&st, &in, 0, &k_keep));
    ASSERT_EQ(g_played.size(), 2u);
    EXPECT_FLOAT_EQ(g_played[0].gain, 0.06f);
    EXPECT_FLOAT_EQ(g_played[1].gain, 0.2f) << "tone 0 plays at the master volume";
    in.mac_transmitting = true;
    EXPECT_FALSE(alert_sound_test(&st, &in, ALERT_TONE_CHAT, &k_keep));
    in.same_host = false;  // the station transmits on another computer
    EXPECT_TRUE(alert_sound_test(&st, &in, ALERT_TONE_CHAT, &k_keep));
    sound_device target;
    float volume = 0;
    EXPECT_TRUE(alert_sound_applet_target(&st, &target, &volume));
    EXPECT_STREQ(target.name, "Jabra EVOLVE 20");
    EXPECT_FLOAT_EQ(volume, 0.2f);
}

}  // namespace alert_policy_test
