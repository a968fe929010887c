// Alert sound end to end against a real zevrad on 127.0.0.1 (its null sound system, so every
// speaker of this computer is safe): the sound worker plays through SDL2's "disk" driver into a
// pipe the test reads. "Use this speaker" writes alerts.cfg and "Test chat" puts one chat tone in
// the stream; while the station transmits a test answers "Not now" and plays nothing (a marker
// tone played afterwards comes first); with no speaker the tests answer "No sound".
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/alerts_model.h"
#include "client/sound/alert_settings.h"
#include "client/sound/synth.h"
#include "client/models/alerts_run.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"
#include "tests/client/client_road.h"

namespace alerts_road_test {

// Whole copies of tone at gain in the stream.
size_t tone_copies(const std::vector<float> &stream, int tone, float gain) {
    std::vector<float> t(static_cast<size_t>(alert_tone_frames(tone)));
    alert_tone_render(tone, gain, t.data(), static_cast<int32_t>(t.size()));
    size_t k = 0;
    while (k < t.size() && t[k] == 0) k++;
    size_t n = 0;
    for (size_t i = k; i + t.size() - k <= stream.size(); i++) {
        if (stream[i] != t[k]) continue;
        if (std::memcmp(stream.data() + i - k, t.data(), t.size() * sizeof(float)) == 0) {
            n++;
            i += t.size() - k - 1;
        }
    }
    return n;
}

// Waits until the stream read so far satisfies ok.
template <typename F> bool wait_stream(AudioPipe &pipe, F ok, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::vector<float> s = pipe.copy();
        if (ok(s)) return true;
        std::unique_lock<std::mutex> g(pipe.m);
        const size_t seen = s.size();
        if (!pipe.grew.wait_until(g, deadline, [&] { return pipe.samples.size() != seen; })) return false;
    }
}

TEST(AlertsRoad, SpeakerChoiceTestToneAndTheStationTransmitting) {
    TestTempDir dir("zevra-alerts-road");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    AudioPipe pipe;
    ASSERT_TRUE(pipe.start(dir.path + "/out.raw"));
    pipe.route_sdl_audio(1);
    ZevradChild daemon;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw-alerts"}));
    {
        ControlClient hello(port);
        ASSERT_FALSE(control_wait_for_help(hello).empty()) << daemon.output();
    }
    client_clock_install();
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    client_state *cs = app->cs;
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = port;
    text_copy(cs->password, sizeof cs->password, "pw-alerts");
    act_connect(cs);
    auto tick = [&] { update_model(app); };
    ASSERT_TRUE(client_tick_until(tick, [&] { return cs->link_state == ZC_CONNECTED; }, test_wait_ms(30000)));
    act_get_status(cs);
    ASSERT_TRUE(client_tick_until(tick, [&] { return cs->alerts->tx.known; }, test_wait_ms(30000)))
        << daemon.output();
    EXPECT_STREQ(cs->alerts->tx.backend, "null");

    ASSERT_TRUE(alerts_init(false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
    sound_device rows[16];
    bool listed = false;
    int n = 0;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        n = sound_out_devices(rows, 16, &listed, nullptr);
        if (!listed) std::this_thread::yield();
    }
    ASSERT_GE(n, 1);
    alerts_frame_end(cs, false);

    ASSERT_TRUE(alerts_use_speaker(cs, rows[0].name)) << alerts_page_message();
    EXPECT_EQ(std::string(alerts_page_message()), std::string("Alerts will play on \"") + rows[0].name + "\".");
    EXPECT_NE(test_read_file(dir.path + "/config/zevra/alerts.cfg").find(rows[0].name), std::string::npos);

    const float chat_gain = alert_gain(&cs->alerts->sound.settings, ALERT_TONE_CHAT);
    ASSERT_TRUE(alerts_test_tone(cs, ALERT_TONE_CHAT)) << alerts_page_test_message();
    ASSERT_TRUE(wait_stream(
        pipe, [&](const std::vector<float> &s) { return tone_copies(s, ALERT_TONE_CHAT, chat_gain) == 1; },
        test_wait_ms(20000)));

    // The station transmits: nothing plays; the marker that follows is the next tone.
    cs->alerts->mac_transmitting = true;
    EXPECT_FALSE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "Not now: the station is transmitting.");
    const sound_sink *sink = sound_out_sink();
    sink->play(sink->ctx, ALERT_TONE_MAIL, 1.0f, &rows[0]);
    ASSERT_TRUE(wait_stream(
        pipe, [&](const std::vector<float> &s) { return tone_copies(s, ALERT_TONE_MAIL, 1.0f) == 1; },
        test_wait_ms(20000)));
    EXPECT_EQ(tone_copies(pipe.copy(), ALERT_TONE_CHAT, chat_gain), 1u);
    cs->alerts->mac_transmitting = false;

    ASSERT_TRUE(alerts_use_speaker(cs, nullptr));
    EXPECT_STREQ(alerts_page_message(), "No speaker: alerts show on screen only.");
    EXPECT_FALSE(alerts_test_tone(cs, ALERT_TONE_CHAT));
    EXPECT_STREQ(alerts_page_test_message(), "No sound: see the line at the top.");

    alerts_shutdown(cs);
    pipe.finish();
    client_app_destroy(app);
}

namespace {

using client_road::log_has;

template <typename F> bool wait_until(F ok, int ms) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

// The page's buttons found in its picture: a button's top row is white over its grey face, or
// dark grey while it shows itself pressed (just after a click on it).
constexpr uint32_t kWhite = 0xFFFFFF, kSunken = 0x808080, kFace = 0xC0C0C0;
bool bevel_edge(uint32_t px) { return px == kWhite || px == kSunken; }
// The tops of the buttons down column px, from y on.
std::vector<int> button_tops(const XwdShot &s, int px, int from) {
    std::vector<int> tops;
    for (int y = from; y + 1 < s.h; y++)
        if (bevel_edge(s.at(px, y)) && !bevel_edge(s.at(px, y - 1)) && s.at(px, y + 1) == kFace) tops.push_back(y);
    return tops;
}
// The left edges of the buttons along row py, from x on.
std::vector<int> button_lefts(const XwdShot &s, int py, int from) {
    std::vector<int> lefts;
    for (int x = from; x + 1 < s.w; x++)
        if (bevel_edge(s.at(x, py)) && !bevel_edge(s.at(x - 1, py)) && s.at(x + 1, py) == kFace) lefts.push_back(x);
    return lefts;
}

// Whether the page's first line, above the list of outputs (its chosen row filled in navy), is
// drawn in the warning colour: alert sound is off.
constexpr uint32_t kNavy = 0x000080, kWarning = 0x8B0000;
bool first_line_warns(const XwdShot &s) {
    int list_top = 100;
    while (list_top < s.h && s.at(1000, list_top) != kNavy) list_top++;
    for (int y = 100; y < list_top; y++)
        for (int x = 400; x < 1250; x++)
            if (s.at(x, y) == kWarning) return true;
    return false;
}

}  // namespace

// The same road as the operator walks it: zevra-client under an X server of the test's own, its
// alert sound through SDL2's "disk" driver into the pipe, the Settings window opened on the Alerts
// page. A click on the one output and "Use this speaker" chooses it and writes alerts.cfg; "Test
// chat" plays one chat tone; "No speaker" turns alert sound off and the tests then play nothing.
TEST(AlertsRoad, TheOperatorChoosesTheSpeakerAndTestsATone) {
    TestTempDir dir("zevra-alerts-window");
    AudioPipe pipe;
    ASSERT_TRUE(pipe.start(dir.path + "/out.raw"));
    ZevradChild daemon;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw-alerts"}));
    {
        ControlClient hello(port);
        ASSERT_FALSE(control_wait_for_help(hello).empty()) << daemon.output();
    }
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    std::ofstream(dir.path + "/config/zevra/notifications.cfg") << "sound_off.popup=0\n";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + pipe.path, "SDL_DISKAUDIODELAY=1"};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw-alerts",
                              "--open", "settings", "--nav", "settings:alerts", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_until([&] { return log_has(log, "Test chat") && log_has(log, "Alert sound is off."); }, 30000))
        << test_read_file(log) << client.errors();
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto click = [&](int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    };
    // The page's buttons down the column just right of its left margin: "Use this speaker" first
    // (the one output listed above it), the volume sliders' "-", "Choose which events sound",
    // then the row of tests; "Test chat" is that row's third.
    XwdShot shot;
    std::vector<int> tops;
    auto find_buttons = [&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
               (tops = button_tops(shot, 420, 100)).size() >= 5;
    };
    ASSERT_TRUE(wait_until(find_buttons, 30000));
    // A click on the one output (the line over the first button) selects it, and the check's
    // verdict on it shows under the list: once the station said it transmits on no sound device,
    // every output is safe (a click lost while the window takes the focus is tried again).
    bool safe = false;
    for (int attempt = 0; attempt < 3 && !safe; attempt++) {
        ASSERT_TRUE(find_buttons());
        ASSERT_TRUE(click(500, tops[0] - 22));
        safe = wait_until([&] { return log_has(log, "\" is safe."); }, 10000);
    }
    ASSERT_TRUE(safe) << test_read_file(log);
    // A press on a button of the page as it stands now (its lines above the buttons change with
    // each choice): the button row counted down the page, the button counted along the row.
    auto press = [&](size_t row, size_t col) {
        if (!find_buttons() || tops.size() <= row) return false;
        const std::vector<int> lefts = button_lefts(shot, tops[row] + 4, 395);
        return lefts.size() > col && click(lefts[col] + 20, tops[row] + 10);
    };
    // Presses until done() holds (a click lost while the window takes the focus is tried again).
    auto press_until = [&](size_t row, size_t col, auto done) {
        for (int attempt = 0; attempt < 3; attempt++)
            if (press(row, col) && wait_until(done, 5000)) return true;
        return false;
    };
    ASSERT_TRUE(press_until(0, 0, [&] { return log_has(log, "Alerts will play on \""); })) << test_read_file(log);
    const std::string text = test_read_file(log);
    const size_t at = text.find("Alerts will play on \"");
    const std::string name = text.substr(at + 21, text.find("\".", at + 21) - at - 21);
    ASSERT_FALSE(name.empty()) << text;
    EXPECT_NE(test_read_file(dir.path + "/config/zevra/alerts.cfg").find("device_name=" + name + "\n"),
              std::string::npos)
        << test_read_file(dir.path + "/config/zevra/alerts.cfg");

    // "Test chat": one chat tone at the default volumes, whole, in the stream. It is pressed once
    // the page's first line, drawn, says the choice holds: the line shrinks then, and the buttons
    // move up.
    ASSERT_TRUE(wait_until(
        [&] { return log_has(log, "Alert sound is on: " + name + ".") && find_buttons() && !first_line_warns(shot); },
        30000))
        << test_read_file(log);
    alert_settings defaults;
    alert_settings_defaults(&defaults);
    const float chat_gain = alert_gain(&defaults, ALERT_TONE_CHAT);
    ASSERT_TRUE(press(4, 2));
    ASSERT_TRUE(wait_stream(
        pipe, [&](const std::vector<float> &s) { return tone_copies(s, ALERT_TONE_CHAT, chat_gain) == 1; },
        test_wait_ms(20000)))
        << pipe.copy().size() << " samples\n" << test_read_file(log) << client.errors();

    // "No speaker": alert sound off; a test then answers so and plays nothing (pressed once the
    // page's first line says so, as the buttons move down again).
    const std::string none = "No speaker: alerts show on screen only.";
    ASSERT_TRUE(press_until(0, 1, [&] { return log_has(log, none); })) << test_read_file(log);
    ASSERT_TRUE(wait_until([&] { return find_buttons() && first_line_warns(shot); }, 30000)) << test_read_file(log);
    const size_t before = pipe.copy().size();
    ASSERT_TRUE(press_until(4, 2, [&] { return log_has(log, "No sound: see the line at the top."); }))
        << test_read_file(log);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    pipe.finish();
    EXPECT_EQ(pipe.copy().size(), before) << "nothing played after No speaker";
    EXPECT_EQ(tone_copies(pipe.copy(), ALERT_TONE_CHAT, chat_gain), 1u);
}

}  // namespace alerts_road_test
