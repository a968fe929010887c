// The reconnect controller driven by the frame loop's model step on the replaced clock: against a
// real zevrad that is stopped and started again on the same port, the sign-in attempts come 1 s
// after the loss and then 2, 3, 4, 5, 5 s apart, and the restarted daemon signs the client in with
// "Connected to the station again."; the restarted daemon's "unauthorized" for the forgotten
// session is a reason to reconnect; after Disconnect or an "account_revoked" refusal (fake
// daemon) nothing is tried.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace reconnect_test {

constexpr const char *kPassword = "s3cret-pass";
std::vector<std::string> g_toasts;

void on_notify(client_state *, const char *, int, const char *, const char *text) { g_toasts.push_back(text ? text : ""); }
void on_toast(client_state *cs, int level, const char *tag, const char *text) { on_notify(cs, "", level, tag, text); }

int toasts_of(const char *text) {
    int n = 0;
    for (const std::string &t : g_toasts) n += t == text;
    return n;
}

class Reconnect : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-reconnect"};
    client_app *app = nullptr;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        client_clock_install();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        g_toasts.clear();
        zevra_client_set_wake_cb(app->cs->link, client_wake_cb);
    }
    void TearDown() override {
        client_app_destroy(app);
        client_seams_install(nullptr);
    }
    // Frames without moving the clock until done() holds (the link's answers arrive meanwhile).
    bool frames_until(const std::function<bool()> &done, int ms = test_wait_ms(20000)) {
        return client_tick_until([&] { update_model(app); }, done, ms);
    }
    // One 100 ms frame; true when it started a sign-in attempt, which is then let run to its end.
    bool frame_step() {
        const int before = app->cs->reconnect.attempts;
        client_clock_step(100);
        update_model(app);
        if (app->cs->reconnect.attempts == before) return false;
        EXPECT_TRUE(frames_until([&] { return app->cs->link_state != ZC_AUTHENTICATING; }));
        return true;
    }
    // Steps until the link leaves "connected" (the session could not be resumed); the clock then.
    int64_t step_until_lost() {
        for (int i = 0; i < 1000 && app->cs->link_state == ZC_CONNECTED; i++) {
            client_clock_step(100);
            update_model(app);
        }
        EXPECT_NE(app->cs->link_state, ZC_CONNECTED);
        return client_clock_now();
    }
};

TEST_F(Reconnect, AttemptsBackOffWhileTheDaemonIsDownAndTheRestartedOneSignsIn) {
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    app->cs->port = port;
    text_copy(app->cs->password, sizeof app->cs->password, kPassword);
    act_connect(app->cs);
    ASSERT_TRUE(frames_until([&] { return app->cs->link_state == ZC_CONNECTED; })) << daemon.output();
    update_model(app);
    ASSERT_TRUE(app->cs->reconnect.armed);

    ASSERT_EQ(daemon.stop(), 0);
    const int64_t lost = step_until_lost();
    std::vector<int64_t> at;
    while (at.size() < 6 && client_clock_now() - lost < 60000)
        if (frame_step()) at.push_back(client_clock_now());
    ASSERT_EQ(at.size(), 6u);
    const int64_t gaps[6] = {1000, 2000, 3000, 4000, 5000, 5000};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(at[i] - (i ? at[i - 1] : lost), gaps[i]) << "attempt " << i + 1;
    EXPECT_EQ(toasts_of("Connected to the station again."), 0);

    // The station comes back on the same port: the next attempt, 5 s later, signs in.
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    int64_t next = 0;
    for (int i = 0; i < 100 && !next; i++)
        if (frame_step()) next = client_clock_now();
    EXPECT_EQ(next - at[5], 5000);
    ASSERT_EQ(app->cs->link_state, ZC_CONNECTED) << app->cs->auth_message;
    update_model(app);
    EXPECT_EQ(toasts_of("Connected to the station again."), 1);
    EXPECT_FALSE(app->cs->reconnect.reconnecting);
}

TEST_F(Reconnect, TheRestartedDaemonsUnauthorizedStartsASignInAtOnce) {
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    app->cs->port = port;
    text_copy(app->cs->password, sizeof app->cs->password, kPassword);
    act_connect(app->cs);
    ASSERT_TRUE(frames_until([&] { return app->cs->link_state == ZC_CONNECTED; })) << daemon.output();
    update_model(app);

    // Stopped and started again before the client noticed: the new daemon forgot the session.
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    {
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    // The first keepalive after the restart is refused as unauthorized; the controller signs in
    // again in the same frame, without the back-off.
    int64_t refused_at = -1, again_at = -1;
    for (int i = 0; i < 600 && refused_at < 0; i++) {
        client_clock_step(100);
        frames_until([&] { return app->cs->reconnect.reconnecting; }, 100);
        if (app->cs->reconnect.reconnecting) refused_at = client_clock_now();
    }
    ASSERT_GE(refused_at, 0) << "the controller never took over";
    if (frames_until([&] { return toasts_of("Connected to the station again.") > 0; })) again_at = client_clock_now();
    ASSERT_GE(again_at, 0) << app->cs->auth_code;
    EXPECT_EQ(again_at, refused_at) << "signed in again without waiting";
    EXPECT_EQ(app->cs->link_state, ZC_CONNECTED);
    EXPECT_FALSE(app->cs->reconnect.reconnecting);
    EXPECT_EQ(toasts_of("Connected to the station again."), 1);
}

class ReconnectFake : public Reconnect {
protected:
    FakeDaemon fake;
    int auths = 0;
    std::string revoke_next;  // answer the next non-auth command with this error code

    void SetUp() override {
        Reconnect::SetUp();
        app->cs->port = fake.port;
    }
    // Frames answering the fake's commands, for steps frames of step_ms each.
    void run(int steps, int step_ms) {
        for (int i = 0; i < steps; i++) {
            client_clock_step(step_ms);
            update_model(app);
            answer_pending();
        }
    }
    // Frames answering the fake's commands without moving the clock, until the link is signed in
    // (a loaded machine may take longer than a few frames to carry the sign-in both ways).
    bool connect_and_wait() {
        act_connect(app->cs);
        return client_tick_until([&] { update_model(app); answer_pending(); },
                                 [&] { return app->cs->link_state == ZC_CONNECTED; }, test_wait_ms(20000));
    }
    void answer_pending() {
        std::string cmd;
        while (fake.next_command(&cmd, 5)) {
            const std::string name = fake_command_name(cmd);
            if (name == "auth") {
                auths++;
                fake.answer(cmd, "{\"type\":\"auth\",\"client_id\":9}");
            } else if (!revoke_next.empty()) {
                fake.answer(cmd, "{\"type\":\"error\",\"code\":\"" + revoke_next + "\",\"error\":\"account disabled\"}");
                revoke_next.clear();
            } else {
                fake.answer(cmd, "{\"type\":\"ok\"}");
            }
            update_model(app);
        }
    }
};

TEST_F(ReconnectFake, NoAttemptAfterDisconnectOrARevokedAccount) {
    ASSERT_TRUE(connect_and_wait());
    ASSERT_EQ(auths, 1);

    act_disconnect(app->cs);
    run(150, 100);  // 15 s
    EXPECT_EQ(auths, 1) << "no sign-in after Disconnect";
    EXPECT_EQ(app->cs->reconnect.attempts, 0);

    ASSERT_TRUE(connect_and_wait());
    ASSERT_EQ(auths, 2);
    revoke_next = "account_revoked";
    run(100, 100);  // the next keepalive is refused with account_revoked
    EXPECT_EQ(app->cs->link_state, ZC_AUTH_FAILED);
    EXPECT_STREQ(app->cs->auth_code, "account_revoked");
    run(150, 100);
    EXPECT_EQ(auths, 2) << "no sign-in after the account was revoked";
    EXPECT_FALSE(app->cs->reconnect.armed);
}


// A dropped link makes the emergency model wait for the station's configuration again, so a call
// still held by the inhibit is asked about once more on the new link.
TEST_F(ReconnectFake, ADroppedLinkForgetsTheConfigurationSeen) {
    ASSERT_TRUE(connect_and_wait());
    cs_emergency *m = app->cs->emergency;
    ASSERT_NE(m, nullptr);
    m->own_active = true;
    cs_emergency_config_seen(m, true, true);
    ASSERT_TRUE(m->config_seen);
    ASSERT_TRUE(cs_emergency_inhibit_asking(m));
    m->question_state = 0;

    act_disconnect(app->cs);
    run(3, 100);
    ASSERT_NE(app->cs->link_state, ZC_CONNECTED);
    EXPECT_FALSE(m->config_seen);
    cs_emergency_config_seen(m, true, true);
    EXPECT_TRUE(cs_emergency_inhibit_asking(m));
}

}  // namespace reconnect_test
