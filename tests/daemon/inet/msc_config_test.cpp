// The mail-server configuration: loading from a real station database, sealed secrets (and plain
// ones from before sealing), the key pair, and the small tests of the gateway roles as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "daemon/inet/msc_config.h"
#include "daemon/inet/msv_auth.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_temp.h"

namespace {

// Writes settings into a fresh database, runs the configuration functions on it, and reads both
// the decoded result and the text actually stored. The fixture tests need the key path set before
// a secret is sealed, since sealing and opening depend on that key file. The tests after them use
// no database: they feed tables of inputs to functions that decide from their arguments, and the
// last one also checks the outcome kept per thread. b64 produces the plain stored form that the
// other tests compare with or search for.
std::string b64(const uint8_t *bytes, size_t n) {
    std::vector<char> out(base64_encoded_size(n));
    base64_encode(bytes, n, out.data(), out.size());
    return out.data();
}

class MscConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
    void SetUp() override {
        // The path applies to the whole process, so it is set before the database is used and put
        // back in TearDown.
        secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override {
        station_manager_destroy(sm);
        secret_box_set_key_path(nullptr);
    }
    void set(const char *k, const char *v) { ASSERT_TRUE(station_manager_setting_set(sm, k, v)); }
    // Reads the text as stored, without opening it, so a sealed secret shows up here in its sealed
    // form.
    std::string raw(const char *k) {
        std::string v;
        station_manager_setting_get_text(sm, k, &v);
        return v;
    }
    TestTempDir dir{"zevra-msc"};
    station_manager *sm = nullptr;
};

TEST_F(MscConfigTest, LoadsRolesKeyAndMailbox) {
    std::vector<uint8_t> key = test_random_bytes(32, 1);
    set("mailserver.url", "https://mail.example.org");
    set("mailserver.enabled", "1");
    set("mailserver.deposit_overheard", "0");
    set("mailserver.relay_check", "true");
    set("mailserver.key_id", "4711");
    set("mailserver.mailbox", "K1ABC");
    // The key goes in as bytes and is sealed on the way, while the other settings are stored as
    // plain text.
    ASSERT_TRUE(msc_secret_set(sm, "mailserver.mailkey", key.data(), key.size()));
    msc_config cfg;
    // The stored mailbox is K1ABC and the callsign K1ABC/P. Both lead to the same mailbox, so the
    // key is kept, and the callsign is still reported as given.
    msc_config_load(sm, "K1ABC/P", &cfg);
    EXPECT_STREQ(cfg.url, "https://mail.example.org");
    EXPECT_FALSE(cfg.deposit_overheard) << "its own setting decides";
    // serve_heard has no setting of its own here, so it takes the 1 of mailserver.enabled, while
    // deposit_overheard has a 0 that wins over it.
    EXPECT_TRUE(cfg.serve_heard) << "enabled stands in";
    EXPECT_TRUE(cfg.relay_check);
    EXPECT_TRUE(cfg.registered);
    EXPECT_EQ(test_hex(cfg.mailkey, 32), test_hex(key.data(), 32));
    EXPECT_EQ(cfg.key_id, 4711u);
    EXPECT_STREQ(cfg.callsign, "K1ABC/P");
    EXPECT_FALSE(cfg.key_other_mailbox);

    // The callsign now maps to another mailbox: the key is dropped.
    msc_config_load(sm, "DL1XYZ", &cfg);
    EXPECT_FALSE(cfg.registered);
    EXPECT_TRUE(cfg.key_other_mailbox);
    // cfg is reused and still held the key from the first load, so 64 zero digits show that it was
    // wiped and not merely marked unregistered.
    EXPECT_EQ(test_hex(cfg.mailkey, 32), std::string(64, '0'));

    // Without a manager there is nothing to read: the callsign is filled in and the values of the
    // earlier loads are cleared.
    msc_config_load(nullptr, "K1ABC", &cfg);
    EXPECT_STREQ(cfg.callsign, "K1ABC");
    EXPECT_FALSE(cfg.registered);
    EXPECT_STREQ(cfg.url, "");
}

TEST_F(MscConfigTest, SecretsAreSealedBoundToTheirNameAndPlainOnesStillLoad) {
    std::vector<uint8_t> key = test_random_bytes(32, 2);
    std::string plain = b64(key.data(), key.size());
    set("mailserver.mailkey", plain.c_str());
    std::vector<uint8_t> got;
    // A value without the sealed: prefix is read as plain Base64, which keeps keys stored that way
    // usable.
    ASSERT_TRUE(msc_secret_get(sm, "mailserver.mailkey", &got));
    EXPECT_EQ(got, key);

    ASSERT_TRUE(msc_secret_set(sm, "mailserver.mailkey", key.data(), key.size()));
    std::string stored = raw("mailserver.mailkey");
    EXPECT_EQ(stored.find(plain), std::string::npos);
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u);
    ASSERT_TRUE(msc_secret_get(sm, "mailserver.mailkey", &got));
    EXPECT_EQ(got, key);

    // A sealed value moved under another name does not open there.
    set("mailserver.privkey", stored.c_str());
    // The same text opened a moment ago under mailserver.mailkey, so the name alone makes the
    // difference.
    EXPECT_FALSE(msc_secret_get(sm, "mailserver.privkey", &got));
    set("mailserver.privkey", "sealed:!!!");
    // Once the prefix is there, a value that cannot be opened is a failure; it is not tried again
    // as plain Base64.
    EXPECT_FALSE(msc_secret_get(sm, "mailserver.privkey", &got));
    EXPECT_FALSE(msc_secret_get(sm, "mailserver.absent", &got));
}

TEST_F(MscConfigTest, IdentityIsMadeOnceSealedAndRemadeWhenUnreadable) {
    uint8_t priv[32], pub[65], priv2[32], pub2[65];
    // The first call finds no key, makes a pair and stores both halves, the public one as plain
    // Base64 and the private one sealed. Later calls must return that same pair.
    ASSERT_TRUE(msc_identity(sm, priv, pub));
    EXPECT_EQ(raw("mailserver.pubkey"), b64(pub, 65));
    EXPECT_EQ(raw("mailserver.privkey").find(b64(priv, 32)), std::string::npos) << "stored in the clear";
    ASSERT_TRUE(msc_identity(sm, priv2, pub2));
    EXPECT_EQ(test_hex(priv, 32), test_hex(priv2, 32));
    EXPECT_EQ(test_hex(pub, 65), test_hex(pub2, 65));

    // A plain Base64 key from before sealing is still the identity.
    set("mailserver.privkey", b64(priv, 32).c_str());
    ASSERT_TRUE(msc_identity(sm, priv2, pub2));
    EXPECT_EQ(test_hex(pub, 65), test_hex(pub2, 65));

    set("mailserver.privkey", "AAAA");
    ASSERT_TRUE(msc_identity(sm, priv2, pub2));
    // AAAA is valid Base64 but decodes to 3 bytes instead of 32. The new pair must replace the
    // stored public key as well, or the two halves would no longer belong together.
    EXPECT_NE(test_hex(pub, 65), test_hex(pub2, 65)) << "an unreadable key is replaced";
    EXPECT_EQ(raw("mailserver.pubkey"), b64(pub2, 65));
}

TEST(MscConfig, MailkeyOfTheCallsignsMailbox) {
    uint8_t a_priv[32], a_pub[65], b_priv[32], b_pub[65], via_call[32], direct[32];
    ASSERT_TRUE(msv_auth_keypair_generate(a_priv, a_pub));
    ASSERT_TRUE(msv_auth_keypair_generate(b_priv, b_pub));
    // The prefix EA8/ and the suffix -3 are removed before the key is derived, so the result
    // equals the one derived directly for K1ABC with the same key id. An empty callsign has no
    // mailbox and fails.
    ASSERT_TRUE(msc_derive_mailkey(a_priv, b_pub, "EA8/K1ABC-3", 9, via_call));
    ASSERT_TRUE(msv_auth_derive_mailkey(a_priv, b_pub, "K1ABC", 9, direct));
    EXPECT_EQ(test_hex(via_call, 32), test_hex(direct, 32));
    EXPECT_FALSE(msc_derive_mailkey(a_priv, b_pub, "", 9, via_call));
}

TEST(MscConfig, PrivateAddressTable) {
    struct Row {
        const char *url;
        bool want;
    } rows[] = {
        {"https://mail.example.org", true}, {"HTTPS://x", true}, {"https://", false},
        {"http://LOCALHOST:8080/x", true}, {"http://localhost", true}, {"http://localhostx/", false},
        {"http://[::1]/api", true}, {"http://[::1]", true}, {"http://[::1]:99", true}, {"http://[::1]?x", false},
        {"http://127.0.0.1:5000", true}, {"http://127.1.22.254/", true}, {"http://127.0.0.1.5", false},
        {"http://127.0.0", false}, {"http://127.0.0.1234", false}, {"http://127.0..1", false},
        {"http://example.org", false}, {"http://10.0.0.1", false}, {"ftp://127.0.0.1", false}, {"", false},
    };
    for (const auto &r : rows) EXPECT_EQ(msc_url_private(r.url), r.want) << r.url;
    EXPECT_FALSE(msc_url_private(nullptr));
}

TEST(MscConfig, GatewaySettingAndOtherMailboxTables) {
    // A setting that is present and not empty decides alone, so 0 beats a fallback of 1; an empty
    // or missing one passes to the fallback. On is spelled 1, true or t, in lower case: T and yes
    // count as off.
    struct Row {
        const char *own;
        const char *fallback;
        bool want;
    } rows[] = {
        {"1", nullptr, true}, {"true", "0", true}, {"0", "1", false}, {"", "1", true}, {nullptr, "t", true},
        {nullptr, "yes", false}, {nullptr, nullptr, false}, {"", "", false}, {"T", nullptr, false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(msc_gateway_setting_on(r.own, r.fallback), r.want)
            << (r.own ? r.own : "(none)") << " / " << (r.fallback ? r.fallback : "(none)");
    }
    EXPECT_TRUE(msc_key_other_mailbox("K1ABC", "DL1XYZ"));
    // The comparison is by mailbox, so the -7 makes no difference. When either side is empty there
    // is nothing to contradict, and the answer is false.
    EXPECT_FALSE(msc_key_other_mailbox("K1ABC", "K1ABC-7"));
    EXPECT_FALSE(msc_key_other_mailbox("", "DL1XYZ"));
    EXPECT_FALSE(msc_key_other_mailbox("K1ABC", ""));
}

TEST(MscConfig, AddresseePickTable) {
    // The station's own callsign wins wherever it stands in the list and in either case. Otherwise
    // the first name that fits is taken, and failing that the own callsign: TOOLONGNAME1 has 12
    // characters where out holds 10 and the terminator, so W9Q is picked after it.
    struct Row {
        const char *list;
        const char *own;
        const char *want;
    } rows[] = {
        {"DL1XYZ k1abc", "K1ABC", "K1ABC"}, {"DL1XYZ W9Q", "K1ABC", "DL1XYZ"},
        {"TOOLONGNAME1 ANOTHERLONG1", "K1ABC", "K1ABC"}, {"", "K1ABC", "K1ABC"}, {nullptr, "K1ABC", "K1ABC"},
        {"  W9Q  DL1XYZ", nullptr, "W9Q"}, {"TOOLONGNAME1 W9Q", "K1ABC", "W9Q"},
    };
    for (const auto &r : rows) {
        char out[11];
        msc_addressee_pick(r.list, r.own, out);
        EXPECT_STREQ(out, r.want) << (r.list ? r.list : "(none)");
    }
}

TEST(MscConfig, FailureTextTable) {
    // The order of the rows follows the precedence: an unset address comes before everything else,
    // then a missing answer, then an answer without a code, where 200 and other statuses read
    // differently, and last a refusal, which prefers the message over the code.
    struct Row {
        const char *url;
        int status;
        const char *code, *message, *error;
        const char *want;
    } rows[] = {
        {"", 200, "x", "y", "z", "No mail server address is set (Mail, folder Mailbox (net), Server URL)."},
        {"https://m", -1, nullptr, nullptr, "Connection refused", "Could not connect to https://m (Connection refused)."},
        {"https://m", -1, nullptr, nullptr, "", "Could not connect to https://m (no answer)."},
        {"https://m", 200, nullptr, nullptr, nullptr, "https://m answered, but not as an Zevra mail server."},
        {"https://m", 404, "", nullptr, nullptr, "No mail server answered at https://m (HTTP 404)."},
        {"https://m", 403, "bad_mac", "", nullptr, "The mail server at https://m refused: bad_mac (HTTP 403)."},
        {"https://m", 200, "busy", "Try later", nullptr, "The mail server at https://m refused: Try later (HTTP 200)."},
    };
    for (const auto &r : rows) {
        char out[384];
        msc_failure_text_compose(r.url, r.status, r.code, r.message, r.error, out, sizeof out);
        EXPECT_STREQ(out, r.want);
    }
    // Earlier calls on this thread may have left an outcome, so it is reset before the default
    // text is checked.
    msc_outcome_reset();
    EXPECT_EQ(msc_last_http_status(), -1);
    EXPECT_STREQ(msc_last_failure_text(),
                 "The mail server request failed for an unknown reason (see the station's log).");
    msc_fail_set("This station is not registered with the mail server at %s yet.", "https://m");
    std::string other_thread;
    // The text is copied into a string while the thread is still running, and join() comes before
    // the comparison, so nothing belonging to the finished thread is read.
    std::thread([&] { other_thread = msc_last_failure_text(); }).join();
    EXPECT_STREQ(msc_last_failure_text(), "This station is not registered with the mail server at https://m yet.");
    EXPECT_NE(other_thread, msc_last_failure_text()) << "the outcome is per thread";
}

}  // namespace
