// Alert sound end to end against a real zevrad on 127.0.0.1 (its null sound system, so every
// speaker of this computer is safe): the sound worker plays through SDL2's "disk" driver into a
// pipe the test reads. "Use this speaker" writes alerts.cfg and "Test chat" puts one chat tone in
// the stream; while the station transmits a test answers "Not now" and plays nothing (a marker
// tone played afterwards comes first); with no speaker the tests answer "No sound".
#include <gtest/gtest.h>

#include <chrono>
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
#include "client/sound/synth.h"
#include "client/windows/alerts_page.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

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

}  // namespace alerts_road_test
