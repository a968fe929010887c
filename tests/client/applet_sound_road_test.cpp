// Applet sounds as the operator meets them: zevra-client under the test's own X server, signed in
// to a scripted station on this computer that sends to no sound device (so every speaker is
// safe), with SDL2's "disk" audio driver as the speaker chosen in Settings > Alerts, writing every
// sample to a named pipe the test reads. An applet's sfx.play of a held 440 Hz note comes out as
// a burst whose zero crossings give its pitch; with no speaker chosen nothing plays and the
// applet's log says why once.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/sound/alert_settings.h"
#include "client/sound/sound_out.h"
#include "common/text.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applet_sound_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

// The frequency of the loudest burst of the stream from its rising zero crossings (0 for none).
double burst_hz(const std::vector<float> &s, int *crossings_out) {
    size_t first_loud = s.size(), last_loud = 0;
    for (size_t i = 0; i < s.size(); i++)
        if (std::fabs(s[i]) > 0.05f) {
            if (first_loud == s.size()) first_loud = i;
            last_loud = i;
        }
    *crossings_out = 0;
    if (first_loud >= last_loud) return 0;
    // The steady middle of the burst: its envelope's attack and release left out.
    const size_t from = first_loud + (last_loud - first_loud) / 10, to = last_loud - (last_loud - first_loud) / 10;
    long first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            crossings++;
        }
    *crossings_out = crossings;
    return crossings > 1 ? double(crossings - 1) * double(SOUND_OUT_RATE) / double(last - first) : 0;
}

// Sets variables of this process for the test and puts back what was there before (the other
// tests of this program run in the same process).
struct env_for_test {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> absent;
    void set(const char *name, const std::string &value) {
        if (const char *old = getenv(name)) saved.emplace_back(name, old);
        else absent.push_back(name);
        setenv(name, value.c_str(), 1);
    }
    ~env_for_test() {
        for (const auto &[name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        for (const std::string &name : absent) unsetenv(name.c_str());
    }
};

}  // namespace

TEST(AppletSoundRoad, ANoteFromAnAppletPlaysAtItsPitchOnTheAlertSpeaker) {
    TestTempDir dir("zevra-applet-sound");
    AudioPipe pipe;
    ASSERT_TRUE(pipe.start(dir.path + "/out.raw"));
    // The disk output's name as the sound worker lists it, chosen as the alert speaker.
    env_for_test env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", pipe.path);
    env.set("SDL_DISKAUDIODELAY", "1");
    env.set("XDG_CONFIG_HOME", dir.path + "/config");
    ASSERT_TRUE(sound_out_init());
    sound_device rows[16];
    bool listed = false;
    int n = 0;
    ASSERT_TRUE(wait_for([&] {
        n = sound_out_devices(rows, 16, &listed, nullptr);
        return listed;
    }));
    ASSERT_GE(n, 1);
    const std::string host = sound_out_hostname();
    sound_out_shutdown();
    alert_settings s;
    alert_settings_defaults(&s);
    text_copy(s.device_name, sizeof s.device_name, rows[0].name);
    s.master_pct = 100;
    ASSERT_TRUE(alert_settings_save(&s));

    const std::string own = dir.path + "/data/client_data/applets";
    put_file(own + "/beep/main.lua",
             "applet.title = 'Beep'\n"
             "applet.fps = 10\n"
             "local played = false\n"
             "function applet.draw(w, h)\n"
             "  if not played and rl.IsAudioDeviceReady() then sfx.play({hz = 440, length = 0.2, sustain = 1}) played = true end\n"
             "  ui.label(8, 8, played and 'note played' or 'waiting for the speaker')\n"
             "end\n");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    ScriptedStation st;
    st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"administrator\"}";
    st.answers["get_status"] = "{\"type\":\"ok\",\"tx_audio_backend\":\"null\",\"station_host\":\"" + host + "\"}";
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.env.push_back("SDL_AUDIODRIVER=disk");
    o.env.push_back("SDL_DISKAUDIOFILE=" + pipe.path);
    o.env.push_back("SDL_DISKAUDIODELAY=1");
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--open",
                              "lua-beep", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "note played"); }, 60000)) << test_read_file(log) << client.errors();
    // The whole note (9,600 samples) and the silence after it.
    std::vector<float> got;
    ASSERT_TRUE(wait_for([&] {
        got = pipe.copy();
        int c = 0;
        return burst_hz(got, &c) > 0 && got.size() > 48000;
    })) << got.size() << " samples\n" << client.errors();
    int crossings = 0;
    const double hz = burst_hz(got, &crossings);
    EXPECT_GT(crossings, 40);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.02);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();

    // No speaker chosen: an applet playing every frame makes no sound, and its log says why once.
    text_copy(s.device_name, sizeof s.device_name, "");
    ASSERT_TRUE(alert_settings_save(&s));
    put_file(own + "/beep/main.lua",
             "applet.title = 'Beep'\n"
             "applet.fps = 10\n"
             "local plays = 0\n"
             "function applet.draw(w, h)\n"
             "  if plays < 5 then sfx.play({hz = 440, length = 0.05}) plays = plays + 1 end\n"
             "  ui.label(8, 8, plays .. ' notes asked')\n"
             "end\n");
    const size_t heard_before = pipe.copy().size();
    TestChild second;
    ASSERT_TRUE(second.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--open",
                              "lua-beep", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "5 notes asked"); }, 60000)) << test_read_file(log) << second.errors();
    const std::string line = "no sound: Alert sound is off: no speaker is chosen in Settings > Alerts.";
    ASSERT_TRUE(wait_for([&] { return second.errors().find(line) != std::string::npos; })) << second.errors();
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(test_wait_ms(30000)), 0) << second.errors();
    const std::string errors = second.errors();
    EXPECT_EQ(errors.find(line, errors.find(line) + 1), std::string::npos) << errors;
    EXPECT_EQ(pipe.copy().size(), heard_before);
    pipe.finish();
}

}  // namespace applet_sound_road_test
