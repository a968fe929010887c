#include "daemon/core/control_plane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/env_settings.h"
#include "daemon/control/control_log.h"
#include "daemon/control/verifiers.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/core/control_log_lines.h"

namespace {

// Puts settings into a fresh database before the control plane first opens it.
void seed(ControlStation &st, std::initializer_list<std::pair<const char *, const char *>> kv) {
    ASSERT_FALSE(st.dir.empty());
    station_manager *sm = station_manager_create(st.db.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    for (const auto &p : kv) ASSERT_TRUE(station_manager_setting_set(sm, p.first, p.second));
    station_manager_destroy(sm);
}

std::string setting(ControlStation &st, const char *key) {
    char v[256] = {};
    station_manager_setting_get(st.sm, key, v, sizeof v);
    return v;
}

class Credentials : public ::testing::Test {
protected:
    void SetUp() override { ctl_log_set_observer(ControlLogLines::cb, &log); }
    void TearDown() override { ctl_log_set_observer(nullptr, nullptr); }
    ControlLogLines log;
};

}  // namespace

TEST_F(Credentials, FreshStationStoresTheDefaultAsVerifier) {
    ControlStation st;
    ASSERT_TRUE(st.start());
    const std::string v = setting(st, "password");
    EXPECT_TRUE(auth_hash_is_encoded(v.c_str()));
    EXPECT_TRUE(auth_hash_verify(v.c_str(), control_default_password()));
    EXPECT_TRUE(log.has("Role separation: OFF (administrator password unset)"));
    ControlClient c(st.port);
    EXPECT_NE(control_sign_in(c, "zevra"), 0u);
}

TEST_F(Credentials, DefaultPasswordFromEnvironment) {
    setenv("ZEVRA_DEFAULT_PASSWORD", "envpw", 1);
    env_settings_reload();
    ControlStation st;
    ASSERT_TRUE(st.start());
    unsetenv("ZEVRA_DEFAULT_PASSWORD");
    env_settings_reload();
    ControlClient c(st.port);
    EXPECT_EQ(control_sign_in(c, "zevra"), 0u);
    EXPECT_NE(control_sign_in(c, "envpw"), 0u);
}

TEST_F(Credentials, PlaintextIsMigratedAndScrubbed) {
    ControlStation st;
    seed(st, {{"password", "Plain-Base-Secret"},
              {"password_technician", "Plain-Tech-Secret"},
              {"password_administrator", ""}});
    ASSERT_TRUE(st.start());
    EXPECT_TRUE(log.has("Migrated plaintext 'password' to a PBKDF2 verifier"));
    EXPECT_TRUE(log.has("Migrated plaintext 'password_technician' to a PBKDF2 verifier"));
    EXPECT_TRUE(log.has("Scrubbed the store after migrating plaintext credentials"));
    EXPECT_TRUE(log.has(
        "technician password has no effect until an administrator password is set (role separation is off)"));
    EXPECT_TRUE(auth_hash_verify(setting(st, "password").c_str(), "Plain-Base-Secret"));
    EXPECT_TRUE(auth_hash_verify(setting(st, "password_technician").c_str(), "Plain-Tech-Secret"));
    for (const char *suffix : {"", "-wal"}) {
        const std::string bytes = test_read_file(st.db + suffix);
        EXPECT_EQ(bytes.find("Plain-Base-Secret"), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("Plain-Tech-Secret"), std::string::npos) << suffix;
    }
    ControlClient c(st.port);
    EXPECT_NE(control_sign_in(c, "Plain-Base-Secret"), 0u);
}

TEST_F(Credentials, CommandLinePasswordReplacesStoredOne) {
    ControlStation st;
    seed(st, {{"password", "Old-Plain-Secret"}});
    ASSERT_TRUE(st.start("cli-pass"));
    EXPECT_TRUE(log.has("Scrubbed the store after migrating plaintext credentials"));
    EXPECT_EQ(test_read_file(st.db).find("Old-Plain-Secret"), std::string::npos);
    EXPECT_EQ(test_read_file(st.db + "-wal").find("Old-Plain-Secret"), std::string::npos);
    EXPECT_TRUE(auth_hash_verify(setting(st, "password").c_str(), "cli-pass"));
    EXPECT_EQ(setting(st, "cluster.set_ts.password"), "");
    EXPECT_TRUE(st.cp->password_from_cli);
    // Restart with another --password over a stored verifier: replaced, no scrub.
    st.stop();
    log.clear();
    ASSERT_TRUE(st.start("cli-pass-2"));
    EXPECT_FALSE(log.has("Scrubbed the store after migrating plaintext credentials"));
    EXPECT_TRUE(auth_hash_verify(setting(st, "password").c_str(), "cli-pass-2"));
    ControlClient c(st.port);
    EXPECT_EQ(control_sign_in(c, "cli-pass"), 0u);
    EXPECT_NE(control_sign_in(c, "cli-pass-2"), 0u);
}

TEST(Verifiers, FormatAndMalformedTexts) {
    char v[128];
    ASSERT_TRUE(auth_hash_make("pw", v, sizeof v));
    EXPECT_EQ(std::string(v).rfind("pbkdf2$100000$", 0), 0u);
    EXPECT_EQ(std::strlen(v), 7 + 6 + 1 + 24 + 1 + 44);
    EXPECT_TRUE(auth_hash_verify(v, "pw"));
    EXPECT_FALSE(auth_hash_verify(v, "pW"));
    EXPECT_FALSE(auth_hash_make("pw", v, 127));
    // Same salt and key, broken frames.
    const std::string good = v;
    const std::string salt = good.substr(14, 24), key = good.substr(39);
    const char *bad[] = {"pbkdf2$0$", "pbkdf2$100000", "pbkdf2$100000000000$", "pbkdf2$x$"};
    for (const char *b : bad)
        EXPECT_FALSE(auth_hash_verify((std::string(b) + salt + "$" + key).c_str(), "pw")) << b;
    EXPECT_FALSE(auth_hash_verify(("pbkdf2$100000$" + std::string(32, 'A') + "$" + key).c_str(), "pw"));
    EXPECT_FALSE(auth_hash_verify(("pbkdf2$100000$" + salt + "$" + key.substr(0, 40)).c_str(), "pw"));
    EXPECT_FALSE(auth_hash_verify("plain", "plain"));
    // A cheap known vector: PBKDF2-HMAC-SHA256("password", "salt", 1).
    uint8_t out[32];
    ASSERT_TRUE(auth_hash_derive("password", reinterpret_cast<const uint8_t *>("salt"), 4, 1, out));
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x0f);
    EXPECT_EQ(out[2], 0xb6);
    EXPECT_EQ(out[31], 0x7b);
    EXPECT_FALSE(auth_hash_derive("password", reinterpret_cast<const uint8_t *>("salt"), 4, 0, out));
    EXPECT_TRUE(auth_hash_ct_equal(out, out, 32));
}
