// The guided rig choice applied to a real zevrad (null sound, the test rig): the set_rig it sends,
// the settings edit turning "waiting" and back when the station's rig configuration shows what
// was sent, and a refused ticket going back to "not applied" with its error line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/act_connect.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/audio_model.h"
#include "client/models/levels_model.h"
#include "client/models/models.h"
#include "client/models/rig_choice.h"
#include "client/models/rig_model.h"
#include "client/models/settings_edit_model.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace rig_daemon_test {

const char *const kPassword = "rig-choice-pass";

// The rig configuration as one text the settings edit compares (the baud left out: the station
// finds it by itself).
std::string config_text(const char *kind, const char *device, const char *ini, int ptt_line, const char *ptt_device) {
    return std::string(kind) + "|" + device + "|" + ini + "|" + std::to_string(ptt_line) + "|" + ptt_device;
}

class RigDaemon : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-rigchoice"};
    ZevradChild daemon;
    TestChild socat;
    std::string pty;
    client_state *cs = nullptr;

    void SetUp() override {
        setenv("ZEVRA_DATA_DIR", (dir.path + "/client").c_str(), 1);
        const uint16_t port = test_free_udp_port();
        ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword, "--audio", "null"}));
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
        client_clock_install();
        client_seams s{};
        s.settings_ack_begin = settings_ack_begin_cs;
        s.settings_ack_answer = settings_ack_answer_slot;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        cr_reset();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        ASSERT_TRUE(client_models_register());
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = port;
        text_copy(cs->password, sizeof cs->password, kPassword);
        act_connect(cs);
        ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; })) << cs->auth_message;
    }
    void TearDown() override {
        client_models_destroy(cs);
        client_state_destroy(cs);
        client_seams_install(nullptr);
        cr_reset();
    }
    bool tick_until(const std::function<bool()> &done, int ms = test_wait_ms(30000)) {
        return client_tick_until([&] { client_state_tick(cs); }, done, ms);
    }
    // A pseudo-terminal the station can open as a serial port (its other end held by socat).
    void open_pty() {
        pty = dir.path + "/ttyRadio";
        ASSERT_TRUE(socat.start("/usr/bin/socat", {"pty,raw,echo=0,link=" + pty, "pty,raw,echo=0,link=" + dir.path + "/peer"},
                                dir.path));
        for (int i = 0; i < 500 && access(pty.c_str(), F_OK) != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(access(pty.c_str(), F_OK), 0) << socat.output();
    }
    // Asks the station for its rig and waits for the answer with its configuration.
    void refresh_rig() {
        const uint32_t before = cs->rig->config_changes;
        ASSERT_TRUE(act_get_rig(cs));
        ASSERT_TRUE(tick_until([&] { return cs->rig->config_changes != before; })) << daemon.output();
    }
    std::string stored_text() const {
        const rig_config &c = cs->rigs->config;
        return config_text(c.kind, c.device, c.ini, c.ptt_line, c.ptt_device);
    }
    uint32_t send(const rig_params &p) {
        return act_set_rig(cs, p.kind, p.device, p.ini, p.baud, p.ptt_line, p.ptt_invert, p.ptt_device, p.dtr, p.rts);
    }
};

TEST_F(RigDaemon, GuidedChoicesReachTheStationAndSettle) {
    open_pty();
    refresh_rig();
    ASSERT_TRUE(cs->rigs->config.valid) << "the station's rig configuration";
    se_field rig;
    rig.kind = SE_EXACT;
    se_sync(&rig, stored_text().c_str());

    // A line-only choice on the pseudo-terminal.
    rig_guided g{};
    text_copy(g.radio, sizeof g.radio, "line-only");
    text_copy(g.port, sizeof g.port, pty.c_str());
    g.ptt = 1;
    rig_params p;
    ASSERT_EQ(rig_guided_to_params(&g, nullptr, &cs->rigs->config, &p), nullptr);
    EXPECT_STREQ(p.kind, "ptt-serial");
    se_set(&rig, config_text(p.kind, p.device, p.ini, p.ptt_line, p.ptt_device).c_str());
    ASSERT_EQ(se_state(&rig), SE_NOT_APPLIED);
    const uint32_t t = send(p);
    ASSERT_NE(t, 0u);
    se_sent(&rig, static_cast<int32_t>(t));
    EXPECT_EQ(se_state(&rig), SE_WAITING);
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)) != 0; })) << daemon.output();
    EXPECT_EQ(se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)), 1) << daemon.output();
    // The station's own configuration shows what was sent (the baud it found is not compared).
    refresh_rig();
    EXPECT_STREQ(cs->rigs->config.kind, "ptt-serial");
    EXPECT_STREQ(cs->rigs->config.device, pty.c_str());
    EXPECT_EQ(cs->rigs->config.ptt_line, 1);
    se_sync(&rig, stored_text().c_str());
    EXPECT_EQ(se_state(&rig), SE_UNCHANGED);
    rig_guided back;
    rig_guided_from_config(&cs->rigs->config, &back);
    EXPECT_STREQ(back.radio, "line-only");
    EXPECT_TRUE(rig_guided_is_stored(&g, nullptr, 0, &cs->rigs->config));

    // "none" stops rig control.
    rig_guided none{};
    text_copy(none.radio, sizeof none.radio, "none");
    ASSERT_EQ(rig_guided_to_params(&none, nullptr, &cs->rigs->config, &p), nullptr);
    se_set(&rig, config_text(p.kind, p.device, p.ini, p.ptt_line, p.ptt_device).c_str());
    const uint32_t t2 = send(p);
    se_sent(&rig, static_cast<int32_t>(t2));
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, static_cast<int32_t>(t2)) != 0; }));
    EXPECT_TRUE(se_settle(&rig, &cs->settings->ring));
    refresh_rig();
    EXPECT_STREQ(cs->rigs->config.kind, "none");
}

TEST_F(RigDaemon, TheRigControlPageAppliesAndSettlesOnTheStationsConfiguration) {
    open_pty();
    srig_page page;
    // The visit's entry requests fill the page from the station.
    srig_visit(&page, cs, 10.0, false);
    EXPECT_TRUE(page.entered);
    ASSERT_TRUE(tick_until([&] { return cs->rigs->config.valid; })) << daemon.output();
    srig_follow(&page, cs);
    EXPECT_EQ(srig_edit_state(&page, cs), 0);

    srig_pick_radio(&page, cs, "line-only");
    text_copy(page.g.port, sizeof page.g.port, pty.c_str());
    page.g.ptt = 1;
    ASSERT_EQ(srig_check(&page, cs), nullptr);
    srig_apply(&page, cs);
    ASSERT_TRUE(page.sent_valid);
    EXPECT_EQ(srig_edit_state(&page, cs), 2);
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, page.sent_ticket) != 0; })) << daemon.output();
    EXPECT_EQ(se_ack_result(&cs->settings->ring, page.sent_ticket), 1);
    refresh_rig();
    srig_follow(&page, cs);
    EXPECT_EQ(srig_edit_state(&page, cs), 0) << cs->rigs->config.kind << " " << cs->rigs->config.device;
    EXPECT_STREQ(page.g.radio, "line-only");

    // A port the station cannot open is refused: the page is changed again, the choice kept.
    const std::string gone = dir.path + "/no-such-port";
    text_copy(page.g.port, sizeof page.g.port, gone.c_str());
    page.dirty = true;
    testing::internal::CaptureStderr();
    srig_apply(&page, cs);
    ASSERT_TRUE(page.sent_valid);
    const int32_t t = page.sent_ticket;
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, t) != 0; }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(srig_edit_state(&page, cs), 1);
    EXPECT_STREQ(page.g.port, gone.c_str());
}

TEST_F(RigDaemon, ARefusedChoiceIsNotAppliedAndItsErrorIsWritten) {
    refresh_rig();
    se_field rig;
    rig.kind = SE_EXACT;
    se_sync(&rig, stored_text().c_str());
    rig_params p{};
    text_copy(p.kind, sizeof p.kind, "ptt-serial");
    text_copy(p.device, sizeof p.device, (dir.path + "/no-such-port").c_str());
    p.ptt_line = 7;
    se_set(&rig, config_text(p.kind, p.device, p.ini, p.ptt_line, p.ptt_device).c_str());
    testing::internal::CaptureStderr();
    const uint32_t t = send(p);
    ASSERT_NE(t, 0u);
    se_sent(&rig, static_cast<int32_t>(t));
    ASSERT_TRUE(tick_until([&] { return se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)) != 0; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(se_ack_result(&cs->settings->ring, static_cast<int32_t>(t)), -1);
    EXPECT_FALSE(se_settle(&rig, &cs->settings->ring));
    EXPECT_EQ(se_state(&rig), SE_NOT_APPLIED);
    EXPECT_NE(err.find("[action] error: "), std::string::npos) << err;
}

TEST_F(RigDaemon, TheSoundSetUpOfTheStationFillsTheAudioModels) {
    act_get_audio_backends(cs);
    ASSERT_TRUE(tick_until([&] { return cs->audio->backend_count > 0; })) << daemon.output();
    int current = -1;
    for (int i = 0; i < cs->audio->backend_count; i++)
        if (cs->audio->backends[i].is_current) current = i;
    ASSERT_GE(current, 0);
    EXPECT_STREQ(cs->audio->backends[current].name, "null");
    // Starting a daemon of the client's own passes the same list on.
    ASSERT_EQ(cs->audio_backend_count, cs->audio->backend_count);
    EXPECT_TRUE(cs->audio_backends[current].is_current);
    act_get_audio_levels(cs, false);
    ASSERT_TRUE(tick_until([&] { return cs->levels->known; })) << daemon.output();
    EXPECT_STREQ(cs->levels->tune_state, "off");
    EXPECT_TRUE(cs_tune_press_starts(cs->levels));
}

// The sound sections' commands against the station on its null sound system: a sound system it
// does not have is refused and the section is back to not applied with the pick kept; the receive
// channel goes out at once and the station takes it; the meters' frames fill the levels.
TEST_F(RigDaemon, TheSoundSectionsAgainstTheStationsNullSoundSystem) {
    ssnd_page page;
    act_get_audio_backends(cs);
    ASSERT_TRUE(tick_until([&] { return cs->audio->backend_count > 0; })) << daemon.output();
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0);

    ssnd_pick_backend(&page, "no-such-system");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    ASSERT_TRUE(ssnd_apply_backend(&page, cs));
    EXPECT_EQ(ssnd_backend_state(&page, cs), 2);
    ASSERT_TRUE(tick_until([&] { return ssnd_backend_state(&page, cs) != 2; })) << daemon.output();
    EXPECT_EQ(ssnd_backend_state(&page, cs), 1);
    EXPECT_STREQ(page.backend, "no-such-system");
    // Picking the system in use again: nothing left to apply.
    ssnd_pick_backend(&page, "null");
    EXPECT_EQ(ssnd_backend_state(&page, cs), 0);

    ASSERT_TRUE(ssnd_capture_channel(cs, "left"));
    EXPECT_TRUE(tick_until([&] { return daemon.output().find("audio_capture_channel_chosen") != std::string::npos; }))
        << daemon.output();

    double now = 100;
    EXPECT_FALSE(cs->levels->known);
    EXPECT_TRUE(tick_until([&] {
        ssnd_levels_frame(&page, cs, now += 0.05);
        return cs->levels->known;
    })) << daemon.output();
}

}  // namespace rig_daemon_test
