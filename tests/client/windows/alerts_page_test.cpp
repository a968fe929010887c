// Alert sound in the running client, on a replaced clock and the sound worker over the manual
// backend: which computer the station runs on, how often the outputs are asked for, a volume drag
// saved once on release, the sound-off notice against the station's radio readiness, the alarm
// kept until the operator is really looking, and the Alerts page's speaker and test buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/applets/libs/applet_libs.h"
#include "client/client_app.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/frame_pace.h"
#include "client/models/alerts_model.h"
#include "client/models/emergency_model.h"
#include "client/models/nav_model.h"
#include "client/desktop/vdesktop.h"
#include "client/models/notices_model.h"
#include "client/sound/sound_manual.h"
#include "client/windows/alerts_page.h"
#include "client/windows/emergency_window.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace alerts_page_test {

TEST(AlertsSameHost, Table) {
    struct Case {
        const char *daemon, *here, *station;
        bool same;
    } cases[] = {
        {"127.0.0.2", "shack", "radio-room", true},  // loopback, whatever the names say
        {"localhost", "shack", "radio-room", true},
        {"::1", "shack", "radio-room", true},
        {"", "shack", "radio-room", true},
        {"192.0.2.7", "shack", "", true},  // the station did not say its name
        {"192.0.2.7", "", "ops", true},
        {"192.0.2.7", "ops.example.org", "OPS", true},
        {"192.0.2.7", "OPS", "ops.example.org", true},
        {"192.0.2.7", "ops", "ops1", false},
        {"192.0.2.7", "ops1.example.org", "ops", false},
        {"192.0.2.7", "shack", "radio-room", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(alerts_same_host(c.daemon, c.here, c.station), c.same)
            << c.daemon << " / " << c.here << " / " << c.station;
}

int64_t g_now = 1'700'000'000'000;
int64_t test_clock() { return g_now; }

std::vector<std::string> g_toasts;
void keep_toast(client_state *, const char *kind, int, const char *tag, const char *text) {
    g_toasts.push_back(std::string(kind) + "|" + tag + "|" + text);
}

sound_device out(const char *name, bool is_default = false) {
    sound_device d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.is_default = is_default;
    return d;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class AlertHooks : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-alerts-page"};
    client_app *app = nullptr;
    client_state *cs = nullptr;
    sound_device outs[3] = {out("Speakers", true), out("USB Audio CODEC"), out("Headset")};
    std::string cfg;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        cfg = dir.path + "/config/zevra/alerts.cfg";
        g_toasts.clear();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        cs = app->cs;
        client_seams s = client_seams_get();
        s.notify_toast = keep_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        // The station runs here and transmits on the USB sound card.
        cs_alerts &m = *cs->alerts;
        m.tx.known = true;
        text_copy(m.tx.backend, sizeof m.tx.backend, "alsa");
        text_copy(m.tx.device, sizeof m.tx.device, "plughw:1,0");
        text_copy(m.tx.tx_name, sizeof m.tx.tx_name, "USB Audio CODEC");
        text_copy(m.tx.lookup_key, sizeof m.tx.lookup_key, "alsa|plughw:1,0");
        cs->notices->radio_state = 2;
        sound_manual_reset(outs, 3);
        alerts_clock_set(test_clock);
        sound_out_options opt;
        opt.backend = sound_backend_manual();
        ASSERT_TRUE(alerts_init(false, &opt));
        // The worker lists the outputs as it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
        bool listed = false;
        while (!listed && std::chrono::steady_clock::now() < deadline) {
            sound_device rows[16];
            sound_out_devices(rows, 16, &listed, nullptr);
            if (!listed) std::this_thread::yield();
        }
        ASSERT_TRUE(listed);
        frame();
    }
    void TearDown() override {
        alerts_shutdown(cs);
        alerts_clock_set(nullptr);
        client_seams_install(nullptr);
        client_app_destroy(app);
    }
    void frame(bool input = false, bool held = false) {
        alerts_frame_begin(cs, input, true);
        alerts_frame_end(cs, held);
    }
    // Frames a second apart for the given seconds, the page on screen or not; the asks counted.
    int asks_over(int seconds, bool page) {
        const int before = alerts_output_asks();
        for (int i = 0; i < seconds; i++) {
            g_now += 1000;
            if (page) alerts_page_seen();
            frame();
        }
        return alerts_output_asks() - before;
    }
};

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
    ui_emergency_seen(cs, true, false, 7, 0x1234);
    frame();
    EXPECT_TRUE(alerts_alarm_active(cs)) << "opened while idle";
    EXPECT_FALSE(e.incidents[0].seen);

    g_now += 100;
    frame(true);  // a mouse move
    ui_emergency_seen(cs, false, false, 7, 0x1234);
    EXPECT_TRUE(alerts_alarm_active(cs)) << "the Emergency window has no focus";
    ui_emergency_seen(cs, true, false, 7, 0x1234);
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

// The page drawn in a test window of its own: the outputs as rows with their marks, the status
// line, and the two sliders filled in proportion to the volumes.
class AlertsPageDrawn : public AlertHooks {
protected:
    Xvfb x;
    static constexpr int kW = 640, kH = 1000, kLeft = 10, kWidth = 600;
    void SetUp() override {
        AlertHooks::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(x.start(dir.path, "800x1100x24")) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(kW, kH, "alerts page");
        ASSERT_TRUE(IsWindowReady());
        vs_scissor_reset();
    }
    void TearDown() override {
        if (IsWindowReady()) CloseWindow();
        AlertHooks::TearDown();
    }
    // Draws the page; the text drawn, and the lengths of the select-coloured runs narrower than
    // the page (the slider fills), top to bottom, one per band.
    std::string draw(std::vector<int> *fills) {
        static char drawn[32768];
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->face));
        vs_text_capture_begin(drawn, sizeof drawn);
        alert_settings_body(cs, kLeft, 10, kWidth);
        vs_text_capture_end();
        rlDrawRenderBatchActive();
        Image img = LoadImageFromScreen();
        // A fill is a band 4 rows tall that starts right of the page's edge (the selected row's
        // band starts at the edge).
        const Color sel = vs_rgb(vs_theme_cur()->select);
        int band_start = -1, band_len = -1, band_rows = 0;
        for (int py = 0; py <= img.height; py++) {
            int start = -1, len = 0;
            for (int px = 0; py < img.height && px < img.width; px++) {
                const Color c = GetImageColor(img, px, py);
                if (c.r == sel.r && c.g == sel.g && c.b == sel.b) {
                    if (start < 0) start = px;
                    len++;
                } else if (start >= 0) {
                    break;
                }
            }
            if (start == band_start && len == band_len) {
                band_rows++;
                continue;
            }
            if (band_rows == 4 && band_start > kLeft + 4) fills->push_back(band_len);
            band_start = start;
            band_len = len;
            band_rows = 1;
        }
        if (const char *keep = std::getenv("ALERTS_PAGE_SHOT")) ExportImage(img, keep);
        UnloadImage(img);
        EndDrawing();
        return drawn;
    }
};

TEST_F(AlertsPageDrawn, RowsStatusAndSliders) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Headset"));
    alerts_set_volumes(cs, 80, 30);
    frame();
    std::vector<int> fills;
    const std::string text = draw(&fills);
    EXPECT_NE(text.find("Alert sound is on: Headset."), std::string::npos) << text;
    EXPECT_NE(text.find("Headset   [chosen]"), std::string::npos) << text;
    EXPECT_NE(text.find("USB Audio CODEC   [radio - not allowed]"), std::string::npos) << text;
    EXPECT_NE(text.find("Master volume: 80 %"), std::string::npos) << text;
    EXPECT_NE(text.find("Emergency and drill: 30 % of master"), std::string::npos) << text;
    // Master at 80 of 20..100 fills three quarters of its track up to the thumb; emergency at its
    // lowest shows no fill, the thumb at the track's start covers it.
    ASSERT_EQ(fills.size(), 1u) << "one slider fill: " << ::testing::PrintToString(fills);
    const int master75 = fills[0];
    EXPECT_GT(master75, kWidth / 2);
    EXPECT_LT(master75, kWidth - 100);

    alerts_set_volumes(cs, 60, 65);
    frame();
    fills.clear();
    const std::string again = draw(&fills);
    EXPECT_NE(again.find("Master volume: 60 %"), std::string::npos) << again;
    ASSERT_EQ(fills.size(), 2u) << ::testing::PrintToString(fills);
    // 60 is half way of 20..100 and 65 half way of 30..100: both fills two thirds of the three
    // quarters one (each ends 2 px short of where the thumb starts).
    const double half = double(master75 + 2) * 2.0 / 3.0 - 2.0;
    EXPECT_NEAR(fills[0], half, 2.0);
    EXPECT_NEAR(fills[1], half, 2.0);
}

// The Emergency window showing a heard call marks it seen, which stops the alarm, only while it
// has the focus and the operator is at the client.
TEST_F(AlertsPageDrawn, EmergencyWindowMarksACallSeenOnlyWhileFocused) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
    cs_emergency &e = *cs->emergency;
    e.incident_count = 1;
    e.incidents[0] = cs_emergency_incident{};
    e.incidents[0].seq = 7;
    e.incidents[0].crc16 = 0x1234;
    e.incidents[0].kind = 1;
    e.incidents[0].last_heard_ms = g_now;
    frame(true);
    ASSERT_TRUE(alerts_alarm_active(cs));
    // Asked to show that call: the Heard tab with it selected.
    text_copy(cs->nav->focus.window, sizeof cs->nav->focus.window, "emergency");
    cs->nav->focus.incident[0] = 7;
    cs->nav->focus.incident[1] = 0x1234;
    const struct {
        bool focused, seen;
    } steps[] = {{false, false}, {true, true}};
    for (const auto &st : steps) {
        vd_window win{};
        win.focused = st.focused;
        BeginDrawing();
        emergency_window_draw(&win, cs, Rectangle{0, 0, float(kW), 600});
        EndDrawing();
        frame();
        EXPECT_EQ(e.incidents[0].seen, st.seen) << "focused " << st.focused;
        EXPECT_EQ(alerts_alarm_active(cs), !st.seen) << "focused " << st.focused;
    }
}

}  // namespace alerts_page_test
