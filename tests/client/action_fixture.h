// A client state signed in to the scripted daemon, with the seams recording every toast and
// every model step, for the tests of the operator actions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

struct SeenToast {
    std::string kind, tag, text;
    int level;
};
struct SeenStep {
    std::string step, answer, err;
};
inline std::vector<SeenToast> g_seen_toasts;
inline std::vector<SeenStep> g_seen_steps;

class ActionTest : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-act"};
    FakeDaemon fake;
    client_state *cs = nullptr;

    static void on_notify(client_state *, const char *kind, int level, const char *tag, const char *text) {
        g_seen_toasts.push_back({kind ? kind : "", tag ? tag : "", text ? text : "", level});
    }
    static void on_toast(client_state *c, int level, const char *tag, const char *text) { on_notify(c, "", level, tag, text); }
    static void on_step(client_state *, const char *step, const char *answer, const char *err) {
        g_seen_steps.push_back({step, answer ? answer : "", err ? err : ""});
    }

    void SetUp() override {
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        client_clock_install();
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        s.model_answer = on_step;
        client_seams_install(&s);
        g_seen_toasts.clear();
        g_seen_steps.clear();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = fake.port;
        act_connect(cs);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":5}");
        ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; }));
    }
    void TearDown() override {
        client_state_destroy(cs);
        client_seams_install(nullptr);
    }

public:
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { client_state_tick(cs); }, done, test_wait_ms(10000));
    }
    // The next command the daemon receives (ticking the link meanwhile); "" on silence.
    std::string next(int ms = 3000) {
        std::string cmd;
        const int rounds = test_wait_ms(ms) / 20;
        for (int i = 0; i < rounds; i++) {
            client_state_tick(cs);
            if (fake.next_command(&cmd, 20)) return cmd;
        }
        return "";
    }
    // The next command of that name; others before it are answered {"type":"ok"}.
    std::string next_named(const std::string &name, int ms = 3000) {
        for (int i = 0; i < 50; i++) {
            const std::string cmd = next(ms);
            if (cmd.empty() || fake_command_name(cmd) == name) return cmd;
            reply(cmd, "{\"type\":\"ok\"}");
        }
        return "";
    }
    // Answers a command and lets the client take the answer in.
    void reply(const std::string &cmd, const std::string &answer) {
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, answer);
        tick_until([&] { return client_wake_count() > wakes; });
        for (int i = 0; i < 3; i++) client_state_tick(cs);
    }
    int steps_named(const std::string &name) const {
        int n = 0;
        for (const SeenStep &s : g_seen_steps) n += s.step == name;
        return n;
    }
};

// The arguments of a command as sent: the text after "req_id":N, (the object's own members).
inline std::string sent_args(const std::string &cmd) {
    const size_t at = cmd.find("\"req_id\":");
    if (at == std::string::npos) return cmd;
    const size_t comma = cmd.find_first_of(",}", at);
    return cmd[comma] == '}' ? "{}" : "{" + cmd.substr(comma + 1);
}
