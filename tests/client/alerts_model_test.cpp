// The alert policy end to end: events from a fake daemon pass through the client core to the
// policy's tick, whose tones go through the sound worker to SDL2's "disk" audio driver, which
// writes every sample to a named pipe the test reads. Tones are found in that stream sample for
// sample. To show that a tone was not played, the test plays a marker tone of its own on the same
// worker afterwards: the worker serves requests in order, so anything the policy had asked for
// comes before the marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/models/alerts_model.h"
#include "client/models/notices_model.h"
#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/sound/sound_out.h"
#include "client/sound/synth.h"
#include "common/control_datagram.h"
#include "common/text.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace alerts_model_test {

// Where tone's samples at gain occur in stream, each copy whole.
std::vector<size_t> find_tone(const std::vector<float> &stream, int tone, float gain) {
    std::vector<float> t(static_cast<size_t>(alert_tone_frames(tone)));
    alert_tone_render(tone, gain, t.data(), static_cast<int32_t>(t.size()));
    size_t k = 0;
    while (k < t.size() && t[k] == 0) k++;
    std::vector<size_t> at;
    for (size_t i = k; i + t.size() - k <= stream.size(); i++) {
        if (stream[i] != t[k]) continue;
        if (std::memcmp(stream.data() + i - k, t.data(), t.size() * sizeof(float)) == 0) {
            at.push_back(i - k);
            i += t.size() - k - 1;
        }
    }
    return at;
}

constexpr float kMaster = 0.8f;  // master_pct 80

class AlertSound : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-alerts"};
    FakeDaemon fake;
    client_app *app = nullptr;
    AudioPipe pipe;
    sound_device speaker{};

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        ASSERT_TRUE(pipe.start(dir.path + "/out.raw"));
        pipe.route_sdl_audio(1);  // 1 ms a block: ten times faster than real time
        ASSERT_TRUE(sound_out_init());
        sound_device rows[16];
        bool listed = false;
        int n = 0;
        // The worker lists the outputs as it starts: poll for that listing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
        while (!listed && std::chrono::steady_clock::now() < deadline) {
            n = sound_out_devices(rows, 16, &listed, nullptr);
            if (!listed) std::this_thread::yield();
        }
        ASSERT_GE(n, 1);
        speaker = rows[0];
        // The operator chose the disk output, master 80 %.
        alert_settings s;
        alert_settings_defaults(&s);
        text_copy(s.device_name, sizeof s.device_name, speaker.name);
        ASSERT_TRUE(alert_settings_save(&s));

        client_clock_install();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        zevra_client_set_wake_cb(app->cs->link, client_wake_cb);
        app->cs->port = fake.port;
        act_connect(app->cs);
        pump();
        ASSERT_EQ(app->cs->link_state, ZC_CONNECTED);
        // The station runs on this computer and sends to no sound device: every speaker is safe.
        status("{\"type\":\"ok\",\"tx_audio_backend\":\"null\",\"station_host\":\"" +
               std::string(sound_out_hostname()) + "\"}");
    }
    void TearDown() override {
        sound_out_shutdown();
        pipe.finish();
        client_app_destroy(app);
    }
    // Frames answering the fake's commands until it stays silent.
    void pump(const std::string &status_answer = "{\"type\":\"ok\"}") {
        for (int quiet = 0; quiet < 3;) {
            update_model(app);
            std::string cmd;
            if (!fake.next_command(&cmd, 30)) {
                quiet++;
                continue;
            }
            quiet = 0;
            const std::string name = fake_command_name(cmd);
            fake.answer(cmd, name == "auth" ? "{\"type\":\"auth\",\"client_id\":9}"
                             : name == "get_status" ? status_answer
                                                    : "{\"type\":\"ok\"}");
        }
    }
    void status(const std::string &answer) {
        act_get_status(app->cs);
        pump(answer);
    }
    void event(const std::string &stream, const std::string &body) {
        fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"" + stream + "\"," + body + "}");
        pump();
    }
    void tick() { alerts_tick(app->cs, client_clock_now(), sound_out_sink()); }
    void step(int64_t ms) {
        client_clock_step(ms);
        tick();
    }
    // Plays the marker (the mail tone at full volume) and waits until it is in the stream; the
    // samples up to it.
    std::vector<float> until_marker() {
        const sound_sink *sink = sound_out_sink();
        sink->play(sink->ctx, ALERT_TONE_MAIL, 1.0f, &speaker);
        return until_tone(ALERT_TONE_MAIL, 1.0f, 1);
    }
    // Waits until the stream holds count copies of tone at gain; the stream up to the last one.
    std::vector<float> until_tone(int tone, float gain, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(20000));
        for (;;) {
            std::vector<float> s = pipe.copy();
            const std::vector<size_t> at = find_tone(s, tone, gain);
            if (at.size() >= count) {
                s.resize(at[count - 1]);
                return s;
            }
            std::unique_lock<std::mutex> g(pipe.m);
            const size_t seen = s.size();
            if (!pipe.grew.wait_until(g, deadline, [&] { return pipe.samples.size() != seen; })) {
                ADD_FAILURE() << "no " << count << " x " << alert_tone_name(tone) << " tone in " << s.size()
                              << " samples";
                return s;
            }
        }
    }
};

float peak(const std::vector<float> &s) {
    float p = 0;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
}

TEST_F(AlertSound, FirstFailedSendSoundsOneStationErrorToneAtMasterVolume) {
    tick();
    event("tx_status", "\"tx_id\":41,\"state\":\"failed\",\"error\":\"no answer\"");
    event("tx_status", "\"tx_id\":41,\"state\":\"failed\",\"error\":\"no answer\"");  // the same send again
    tick();
    until_tone(ALERT_TONE_ERROR, kMaster, 1);
    const std::vector<float> before = until_marker();
    EXPECT_EQ(find_tone(before, ALERT_TONE_ERROR, kMaster).size(), 1u);
    EXPECT_NEAR(peak(before), 0.4f, 0.001f) << "master 80 %, halved by the tone renderer";
}

TEST_F(AlertSound, ChatRequestsOfOneFrameGiveOneToneAndStationErrorsNeedThreeSecondsApart) {
    tick();
    for (int i = 0; i < 3; i++) alerts_request_tone(app->cs, "chat_friend");
    tick();
    alerts_request_tone(app->cs, "send_failed");
    tick();
    client_clock_step(2000);
    alerts_request_tone(app->cs, "send_failed");
    tick();  // 2 s after the first: dropped
    std::vector<float> s = until_marker();
    EXPECT_EQ(find_tone(s, ALERT_TONE_CHAT, kMaster).size(), 1u);
    EXPECT_EQ(find_tone(s, ALERT_TONE_ERROR, kMaster).size(), 1u);
    // The chat tone is 5280 samples long.
    const size_t at = find_tone(s, ALERT_TONE_CHAT, kMaster)[0];
    size_t end = at + 1;
    while (end < s.size() && s[end] != 0) end++;
    EXPECT_LE(end - at, 5280u);
    EXPECT_GE(end - at, 5270u);
    client_clock_step(1500);
    alerts_request_tone(app->cs, "send_failed");
    tick();  // 3.5 s after the first that played
    until_tone(ALERT_TONE_ERROR, kMaster, 2);
}

TEST_F(AlertSound, UnseenDistressCallRepeatsEveryFourSecondsUntilSeenAndADrillSoundsOnce) {
    tick();
    alert_heard_call calls[2] = {};
    calls[0] = {.seq = 7, .crc16 = 0x1234, .call_kind = 1, .seen = false, .cleared = false, .reopened = false,
                .heard_at_ms = client_clock_now()};
    calls[1] = {.seq = 8, .crc16 = 0x99, .call_kind = 2, .seen = false, .cleared = false, .reopened = false,
                .heard_at_ms = client_clock_now()};
    alerts_set_heard(app->cs, calls, 2);
    tick();  // the alarm at 0 s and the drill
    for (int i = 0; i < 9; i++) step(1000);  // 4 s and 8 s
    calls[0].seen = true;
    alerts_set_heard(app->cs, calls, 2);
    for (int i = 0; i < 8; i++) step(1000);  // seen: no more
    const float emergency_gain = kMaster;    // emergency share 100 %
    until_tone(ALERT_TONE_EMERGENCY, emergency_gain, 3);  // played before the marker is queued, so it fits
    const std::vector<float> s = until_marker();
    EXPECT_EQ(find_tone(s, ALERT_TONE_EMERGENCY, emergency_gain).size(), 3u);
    EXPECT_EQ(find_tone(s, ALERT_TONE_DRILL, emergency_gain).size(), 1u);
}

TEST_F(AlertSound, NothingPlaysWhileThisStationTransmitsAndWaitingTonesPlayAfter) {
    tick();
    event("mac_state", "\"from\":\"IDLE\",\"to\":\"TX_TRANSMISSION\"");
    alerts_request_tone(app->cs, "chat_friend");
    for (int i = 0; i < 5; i++) step(500);
    std::vector<float> s = until_marker();
    EXPECT_TRUE(find_tone(s, ALERT_TONE_CHAT, kMaster).empty()) << "a tone while transmitting";
    event("mac_state", "\"from\":\"TX_TRANSMISSION\",\"to\":\"IDLE\"");
    step(100);
    until_tone(ALERT_TONE_CHAT, kMaster, 1);
}

TEST_F(AlertSound, RequestsBeforeTheFirstTickAreNeverPlayed) {
    alerts_request_tone(app->cs, "chat_friend");
    event("tx_status", "\"tx_id\":5,\"state\":\"failed\"");
    tick();
    step(100);
    std::vector<float> s = until_marker();
    EXPECT_TRUE(find_tone(s, ALERT_TONE_CHAT, kMaster).empty());
    EXPECT_TRUE(find_tone(s, ALERT_TONE_ERROR, kMaster).empty());
    alerts_request_tone(app->cs, "chat_friend");
    step(100);
    until_tone(ALERT_TONE_CHAT, kMaster, 1);
}

// The model's rows as the core routes them: the transmit device and host from status answers (a
// changed device forgets its resolved name), the MAC state, and one tone per failed send.
TEST(AlertsModel, StatusAnswersAndStreamsFillTheFacts) {
    TestTempDir dir("zevra-alerts-model");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    client_state *cs = app->cs;
    cs_alerts &m = *cs->alerts;
    EXPECT_FALSE(m.tx.known);
    ASSERT_TRUE(cr_answer(cs, "cs_radio_on_get_status_resp", "{\"mac_state\":\"IDLE\"}", nullptr));
    EXPECT_FALSE(m.tx.known) << "an answer without the transmit backend changes nothing";
    cr_answer(cs, "cs_radio_on_get_status_resp",
              "{\"tx_audio_backend\":\"alsa\",\"tx_audio_device\":\"plughw:1,0\",\"station_host\":\"shack\"}",
              nullptr);
    EXPECT_TRUE(m.tx.known);
    EXPECT_STREQ(m.tx.device, "plughw:1,0");
    EXPECT_STREQ(m.station_host, "shack");
    text_copy(m.tx.tx_name, sizeof m.tx.tx_name, "USB Audio CODEC");
    cr_answer(cs, "cs_radio_on_get_status_resp", "{\"tx_audio_backend\":\"alsa\",\"tx_audio_device\":\"plughw:1,0\"}",
              nullptr);
    EXPECT_STREQ(m.tx.tx_name, "USB Audio CODEC") << "the same device keeps its name";
    cr_answer(cs, "cs_radio_on_get_status_resp", "{\"tx_audio_backend\":\"alsa\"}", nullptr);
    EXPECT_STREQ(m.tx.device, "");
    EXPECT_STREQ(m.tx.tx_name, "") << "another device forgets the name";

    cr_event(cs, "mac_state", "{\"to\":\"TX_TRANSMISSION\"}");
    EXPECT_TRUE(m.mac_transmitting);
    cr_event(cs, "mac_state", "{\"from\":\"IDLE\"}");
    EXPECT_TRUE(m.mac_transmitting) << "an event without \"to\" changes nothing";
    cr_event(cs, "mac_state", "{\"to\":\"IDLE\"}");
    EXPECT_FALSE(m.mac_transmitting);

    cr_event(cs, "tx_status", "{\"tx_id\":3,\"state\":\"sent\"}");
    cr_event(cs, "tx_status", "{\"tx_id\":3,\"state\":\"failed\"}");
    cr_event(cs, "tx_status", "{\"tx_id\":3,\"state\":\"failed\"}");
    cr_event(cs, "tx_status", "{\"tx_id\":4,\"state\":\"failed\"}");
    const int *tones = cs->notices->alert_tone_counts;  // per tone 1..5
    EXPECT_EQ(tones[ALERT_TONE_ERROR - 1], 2);
    alerts_request_tone(cs, "message_status");  // a kind without a tone
    alerts_request_tone(cs, "chat_friend");
    EXPECT_EQ(tones[ALERT_TONE_CHAT - 1], 1);
    client_app_destroy(app);
}

}  // namespace alerts_model_test
