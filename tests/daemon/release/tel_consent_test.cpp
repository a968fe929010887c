// Telemetry consent, identity and build kinds, on a real station database in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/platform.h"
#include "common/secret_box.h"
#include "common/version.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/tel_internal.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tel_consent_test {

namespace {

struct Station {
    TestTempDir dir{"zevra-tel-consent"};
    zevrad_daemon *d = nullptr;
    Station() {
        secret_box_set_key_path((dir.path + "/user.key").c_str());
        d = zevrad_record_bare_create(nullptr);
        snprintf(d->config.db_path, sizeof d->config.db_path, "%s/zevra.db", dir.path.c_str());
        d->store = station_manager_create(d->config.db_path, 86400);
    }
    ~Station() {
        telemetry_destroy(d->telemetry);
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
    void set(const char *key, const char *value) { station_manager_setting_set(d->store, key, value); }
    std::string get(const char *key) {
        char buf[128] = "";
        if (!station_manager_setting_get(d->store, key, buf, sizeof buf)) return "<absent>";
        return buf;
    }
    telemetry_state *create(int option = -1, bool accept = false) {
        telemetry_destroy(d->telemetry);
        d->telemetry = telemetry_create(d, option, accept);
        return d->telemetry;
    }
};

// Sets the build channel and the simulated-air variable for one case, and puts them back.
struct BuildKind {
    BuildKind(const char *channel, bool sim_air) {
        setenv("ZEVRA_TEST_CHANNEL", channel, 1);
        zevra_build_take_test_env();
        if (sim_air) setenv("MULTI_LOOPBACK_ADDR", "127.0.0.1", 1);
    }
    ~BuildKind() {
        unsetenv("MULTI_LOOPBACK_ADDR");
        setenv("ZEVRA_TEST_CHANNEL", "", 1);
        zevra_build_take_test_env();
    }
};

TEST(TelConsent, BuildKindsAndTheSimulatedAir) {
    struct Case {
        const char *channel;
        bool sim;
        bool exempt, dev, local_only;
        const char *reason;
    } cases[] = {
        {"", false, false, true, false, ""},
        {"", true, true, false, false, "development build"},
        {"prerelease", false, false, false, false, ""},
        {"prerelease", true, false, false, true, ""},
    };
    for (const Case &c : cases) {
        Station s;
        BuildKind kind(c.channel, c.sim);
        telemetry_state *t = s.create();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->exempt, c.exempt) << c.channel << c.sim;
        EXPECT_EQ(t->dev, c.dev);
        EXPECT_EQ(t->local_only, c.local_only);
        EXPECT_STREQ(t->exempt_reason, c.reason);
        // The banner speaks only for a station that may upload.
        char *text = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&text, &len);
        telemetry_print_banner(t, out);
        fclose(out);
        EXPECT_EQ(len == 0, c.exempt || c.local_only) << text;
        free(text);
    }
}

TEST(TelConsent, StoredChoicesAndIdentity) {
    Station s;
    s.set("telemetry.enabled", "1");
    s.set("telemetry.install_id", std::string(31, 'a').c_str());
    s.set("telemetry.audio_ring_seconds", "500");
    telemetry_state *t = s.create(0, true);
    EXPECT_FALSE(t->enabled);
    EXPECT_TRUE(t->acknowledged);
    EXPECT_EQ(s.get("telemetry.enabled"), "0");
    EXPECT_EQ(s.get("telemetry.acknowledged"), "1");
    EXPECT_EQ(t->audio_ring_seconds, 180);
    ASSERT_EQ(strlen(t->install_id), 32u);
    EXPECT_EQ(s.get("telemetry.install_id"), t->install_id);
    ASSERT_EQ(strlen(t->upload_secret), 64u);
    // Sealed at rest, read back unchanged by the next run.
    EXPECT_EQ(s.get("telemetry.upload_secret").find(t->upload_secret), std::string::npos);
    const std::string id = t->install_id, secret = t->upload_secret;
    s.set("telemetry.audio_ring_seconds", "-5");
    t = s.create();
    EXPECT_EQ(t->install_id, id);
    EXPECT_EQ(t->upload_secret, secret);
    EXPECT_EQ(t->audio_ring_seconds, 0);
    EXPECT_GT(t->since_ms, 0);
    EXPECT_EQ(s.get("telemetry.since_ms"), std::to_string(t->since_ms));
    char real[PATH_MAX];
    ASSERT_NE(realpath(s.dir.path.c_str(), real), nullptr);
    EXPECT_EQ(t->dir, std::string(real) + "/telemetry");
}

TEST(TelConsent, RecordingStartsAtOnceWhenOnAndAccepted) {
    Station s;
    telemetry_state *t = s.create(0, false);
    telemetry_start(t);
    EXPECT_FALSE(t->started);
    EXPECT_EQ(access(t->dir.c_str(), F_OK), -1);
    EXPECT_EQ(telemetry_report_route_now(t), TEL_ROUTE_ONLY_THIS);
    // On without the notice accepted: nothing is recorded yet, a report goes alone.
    EXPECT_TRUE(telemetry_set(t, 1, -1));
    EXPECT_FALSE(t->started);
    EXPECT_EQ(s.get("telemetry.enabled"), "1");
    EXPECT_EQ(access(t->dir.c_str(), F_OK), -1);
    EXPECT_EQ(g_tel_sink.load(), nullptr);
    EXPECT_EQ(telemetry_report_route_now(t), TEL_ROUTE_ONLY_THIS);
    // Accepted: recording starts at once, its window from now.
    const int64_t before = platform_wall_ms();
    telemetry_set(t, -1, 1);
    EXPECT_TRUE(t->started);
    EXPECT_GE(t->since_ms, before);
    EXPECT_EQ(access(tel_snapshot_path(t, 0).c_str(), F_OK), 0);
    EXPECT_EQ(g_tel_sink.load(), t);
    EXPECT_EQ(telemetry_report_route_now(t), TEL_ROUTE_WITH_WAITING);
    // Consent taken back: journal lines are no longer kept; given again, they are.
    telemetry_set(t, -1, 0);
    EXPECT_EQ(g_tel_sink.load(), nullptr);
    telemetry_set(t, -1, 1);
    EXPECT_EQ(g_tel_sink.load(), t);
    // Off again: journal lines are no longer kept.
    telemetry_set(t, 0, -1);
    EXPECT_EQ(g_tel_sink.load(), nullptr);
    telemetry_shutdown(t);
}

// A later start with the notice accepted records from then on, not from the earlier runs.
TEST(TelConsent, ConsentOnTheCommandLineStartsTheWindowThen) {
    Station s;
    telemetry_state *t = s.create(1, false);
    const int64_t first = t->since_ms;
    EXPECT_EQ(s.create(-1, false)->since_ms, first);
    const int64_t before = platform_wall_ms();
    t = s.create(-1, true);
    EXPECT_GE(t->since_ms, before);
    EXPECT_EQ(s.get("telemetry.since_ms"), std::to_string(t->since_ms));
    // Already accepted: the window goes on (read before the next start frees this one).
    const int64_t accepted = t->since_ms;
    EXPECT_EQ(s.create(-1, true)->since_ms, accepted);
}

TEST(TelConsent, StatusMembers) {
    json_builder b;
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    telemetry_status_json(nullptr, &b);
    json_builder_object_end(&b);
    std::string text = json_builder_finish(&b);
    json_builder_free(&b);
    EXPECT_NE(text.find("\"telemetry_state\":\"exempt\",\"exempt_reason\":\"\"}"), std::string::npos);
    Station s;
    telemetry_state *t = s.create(1, false);
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    telemetry_status_json(t, &b);
    json_builder_object_end(&b);
    text = json_builder_finish(&b);
    json_builder_free(&b);
    EXPECT_NE(text.find("\"telemetry_state\":\"on\",\"notice_acknowledged\":false"), std::string::npos);
    EXPECT_NE(text.find(std::string("\"install_id\":\"") + t->install_id), std::string::npos);
    EXPECT_EQ(text.find(t->upload_secret), std::string::npos);
}

}  // namespace

}  // namespace tel_consent_test
