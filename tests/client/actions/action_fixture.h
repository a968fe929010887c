// A client state with its models signed in to the scripted daemon, with the seams recording every
// toast and rows registered for the model steps the actions name, recording each, for the tests
// of the operator actions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/nav_asks.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_env.h"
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

// The model steps the actions hand over by name, each recorded by a row of its own.
inline constexpr const char *kStepNames[] = {
    "cs_emergency_inhibit_on_asked_for", "cs_emergency_inhibit_on_asked_for_hard", "cs_emergency_send_replied",
    "cs_emergency_inhibit_refused", "cs_emergency_send_refused", "cs_emergency_send_refused_real_armed",
    "cs_emergency_hold_refused_all_clear", "cs_emergency_hold_refused_ack", "cs_emergency_inhibit_lift_failed",
    "cs_emergency_inhibit_lifted", "sp_parse", "sp_begin", "alert_tx_resolve_from_devices",
    "cs_inet_sources_apply_list", "cs_release_on_set_telemetry",
    "cs_release_on_fb_preview", "cs_release_on_fb_saved", "cs_tune_on_refused", "cs_key_test_note_keyed",
    "cs_key_test_note_unkeyed", "cs_audio_take_capture_channel", "cs_audio_levels_on_resp", "cs_hw_levels_on_resp",
    "cs_rig_files_parse", "cs_rig_info_parse", "cs_serial_ports_parse", "cs_rig_settings_parse", "cs_catprofile_parse",
    "cs_selftest_parse", "cs_wwv_parse", "cs_compose_on_estimate", "cs_mail_on_list_resp", "cs_mail_on_carried_resp",
    "cs_mail_on_get_resp", "cs_emergency_on_codes_resp", "cs_overlay_on_list_resp", "cs_release_on_notice",
    "cs_release_on_health", "cs_inet_source_data_apply", "cs_inet_queries_apply_list", "cs_radio_on_get_fzevra_resp",
    "cs_radio_on_get_keying_resp", "cs_audio_on_get_backends_resp", "cs_audio_on_get_devices_resp",
    "cs_crypto_on_status_resp", "cs_map_objects_apply", "cs_beacons_apply", "cs_friends_apply", "cs_qsos_apply",
    "cs_map_object_undo_forget"};

template <size_t I>
void record_step(client_state *, const char *answer, const char *err) {
    g_seen_steps.push_back({kStepNames[I], answer ? answer : "", err ? err : ""});
}

template <size_t... I>
std::array<cr_row, sizeof...(I)> step_rows(std::index_sequence<I...>) {
    return {cr_row{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = kStepNames[I],
                   .on_answer = record_step<I>}...};
}
inline const std::array<cr_row, std::size(kStepNames)> kStepRows =
    step_rows(std::make_index_sequence<std::size(kStepNames)>{});

class ActionTest : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-act"};
    FakeDaemon fake;
    std::optional<TestEnv> env;
    client_state *cs = nullptr;

    static void on_notify(client_state *, const char *kind, int level, const char *tag, const char *text) {
        g_seen_toasts.push_back({kind ? kind : "", tag ? tag : "", text ? text : "", level});
    }
    static void on_toast(client_state *c, int level, const char *tag, const char *text) { on_notify(c, "", level, tag, text); }

    void SetUp() override {
        // This case's folders, the settings read again (and put back when it ends).
        const std::string data = dir.path + "/data", config = dir.path + "/config";
        env.emplace(std::initializer_list<std::pair<const char *, const char *>>{
            {"ZEVRA_DATA_DIR", data.c_str()}, {"XDG_CONFIG_HOME", config.c_str()}});
        client_clock_install();
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        cr_reset();
        ASSERT_TRUE(cr_register("step recorder", kStepRows.data(), kStepRows.size()));
        g_seen_toasts.clear();
        g_seen_steps.clear();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        ASSERT_TRUE(client_sign_in(cs, fake, 5));
    }
    void TearDown() override {
        client_models_destroy(cs);
        client_state_destroy(cs);
        client_seams_install(nullptr);
        cr_reset();
        env.reset();
    }

public:
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { client_state_tick(cs); }, done, test_wait_ms(10000));
    }
    // The next command the daemon receives (ticking the link meanwhile); "" on silence.
    std::string next(int ms = 3000) { return client_next_command(fake, [&] { client_state_tick(cs); }, ms); }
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
        client_reply(fake, [&] { client_state_tick(cs); }, cmd, answer);
    }
    int steps_named(const std::string &name) const {
        int n = 0;
        for (const SeenStep &s : g_seen_steps) n += s.step == name;
        return n;
    }
};

// The arguments of a command as sent (the object's own members).
inline std::string sent_args(const std::string &cmd) { return fake_command_args(cmd); }

// A command's Base64 member as sent, decoded; "" when it is missing or does not decode.
inline std::string decode_member(const std::string &cmd, const char *key) {
    char *b64 = json_get_string(cmd.c_str(), key);
    if (!b64) return "";
    std::string text(std::strlen(b64), '\0');
    const int64_t len = base64_decode(b64, std::strlen(b64), text.data(), text.size());
    std::free(b64);
    text.resize(len > 0 ? size_t(len) : 0);
    return text;
}
