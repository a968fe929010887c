// The cluster's pure pieces against values computed outside this code (Python's hashlib and hmac):
// the request code, its check with the replay cache, key agreement, the fingerprint, the digests,
// the member salt, and the sealing and ordering of replicated settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/cluster/cluster_auth.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "common/json.h"
#include "daemon/frames/msg_time.h"
#include "daemon/stationdb/cluster_journal.h"

namespace {

// Runs the cluster's code, key and settings functions directly, with no daemon or socket. The
// fixed key, bytes 0 to 31, makes every derived value repeatable, so results can be compared with
// literals. Request codes are computed first and then passed to the verifier, either with a replay
// cache that remembers earlier calls or with nullptr to leave replay out. The settings tests seal
// a value, take two fields from the resulting JSON and try to open them under right and wrong
// inputs.
struct Key {
    uint8_t k[32];
    Key() {
        for (int i = 0; i < 32; i++) k[i] = uint8_t(i);
    }
};

// Wall ms whose epoch second is s.
int64_t wall_at(uint32_t s) { return (int64_t(s) + 0) * 1000 + 1587340800000LL; }

TEST(ClusterAuth, CodeMatchesAnOutsideComputation) {
    Key key;
    char mac[17], identity[17];
    const std::string text = "ping\nabc";
    cluster_identity_hex(key.k, identity);
    EXPECT_STREQ(identity, "cf033a402153bfaf");
    // A failed computation ends the test here, because the comparisons below would otherwise read
    // an unfilled buffer.
    ASSERT_TRUE(cluster_mac_compute(key.k, "N0AAA", "0123456789abcdef", 1000, text.data(), text.size(), mac));
    EXPECT_STREQ(mac, "5529a3b558d1d007");
    // The addressee is part of the code: the same text for another member has another code, and a
    // code names an addressee.
    char other[17];
    ASSERT_TRUE(
        cluster_mac_compute(key.k, "N0AAA", "0123456789abcdee", 1000, text.data(), text.size(), other));
    EXPECT_STRNE(mac, other);
    EXPECT_FALSE(cluster_mac_compute(key.k, "N0AAA", "", 1000, text.data(), text.size(), other));
    // The code was made for the member ending in f and is checked as the one ending in e. The
    // clock matches the timestamp exactly and no cache is given, so only the addressee can cause
    // the refusal.
    EXPECT_EQ(cluster_mac_verify(key.k, nullptr, "N0AAA", "0123456789abcdee", "N0AAA/x", 1000, mac,
                                 text.data(), text.size(), wall_at(1000), 120),
              CLUSTER_VERIFY_BAD);
}

TEST(ClusterAuth, VerifyTable) {
    Key key;
    const uint32_t now_s = 500000;
    // Proves the helper's epoch offset before the table relies on it: second 500000 becomes
    // 1587840800000 ms and must convert back to 500000.
    ASSERT_EQ(unix_ms_to_zevra_epoch_s(wall_at(now_s)), now_s);
    struct Case {
        const char *name;
        uint32_t ts;
        const char *sender;
        bool corrupt;
        // 0 is accepted, 1 a wrong code, 2 a timestamp outside the window, 3 a request the replay
        // cache refuses.
        int want;
    };
    // One cache serves all rows and the repeated request after them, so row order matters: N0AAA/e
    // must be accepted at 500000 before its request at 499999 can be refused as older.
    cluster_replay_cache *cache = cluster_replay_cache_create();
    // The window of 120 s includes its edge: 500120 passes, 500121 and 499879 do not. Rows use
    // separate senders except where the replay rule itself is tested, so one row's newest
    // timestamp cannot decide another's result.
    const Case cases[] = {
        {"120 s ahead", now_s + 120, "N0AAA/a", false, 0},
        {"121 s ahead", now_s + 121, "N0AAA/b", false, 2},
        {"121 s behind", now_s - 121, "N0AAA/c", false, 2},
        {"wrong code", now_s, "N0AAA/d", true, 1},
        {"member one", now_s, "N0AAA/e", false, 0},
        {"member two, same second", now_s, "N0AAA/f", false, 0},
        {"older than the newest of that member", now_s - 1, "N0AAA/e", false, 3},
        {"older, but another member", now_s - 1, "N0AAA/g", false, 0},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("text of ") + c.name;
        char mac[17];
        ASSERT_TRUE(
            cluster_mac_compute(key.k, "N0AAA", "0123456789abcdef", c.ts, text.data(), text.size(), mac));
        // Picks a digit that differs from the present one, so the code surely changes while
        // keeping its length.
        if (c.corrupt) mac[3] = mac[3] == '0' ? '1' : '0';
        // The sender is given to the verifier but not to the computation, so it selects the replay
        // history without being part of the code.
        EXPECT_EQ(cluster_mac_verify(key.k, cache, "N0AAA", "0123456789abcdef", c.sender, c.ts, mac,
                                     text.data(), text.size(), wall_at(now_s), 120),
                  c.want)
            << c.name;
    }
    // The same request twice.
    char mac[17];
    const std::string text = "twice";
    ASSERT_TRUE(
        cluster_mac_compute(key.k, "N0AAA", "0123456789abcdef", now_s, text.data(), text.size(), mac));
    EXPECT_EQ(cluster_mac_verify(key.k, cache, "N0AAA", "0123456789abcdef", "N0AAA/h", now_s, mac,
                                 text.data(), text.size(), wall_at(now_s), 120),
              0);
    // Every argument equals the accepted call above; only what that call left in the cache turns 0
    // into 3.
    EXPECT_EQ(cluster_mac_verify(key.k, cache, "N0AAA", "0123456789abcdef", "N0AAA/h", now_s, mac,
                                 text.data(), text.size(), wall_at(now_s), 120),
              3);
    // A code under another callsign or another key is wrong.
    EXPECT_EQ(cluster_mac_verify(key.k, nullptr, "N0AAB", "0123456789abcdef", "x", now_s, mac, text.data(),
                                 text.size(), wall_at(now_s), 120),
              1);
    EXPECT_EQ(cluster_mac_verify(key.k, nullptr, "N0AAA", "0123456789abcdef", "x", now_s, "short",
                                 text.data(), text.size(), wall_at(now_s), 120),
              1);
    cluster_replay_cache_destroy(cache);
}

TEST(ClusterAuth, KeyAgreementGivesBothSidesOneKey) {
    uint8_t a_priv[32], a_pub[65], b_priv[32], b_pub[65], again[65];
    ASSERT_TRUE(msv_auth_keypair_generate(a_priv, a_pub));
    ASSERT_TRUE(msv_auth_keypair_generate(b_priv, b_pub));
    EXPECT_EQ(a_pub[0], 4);
    ASSERT_TRUE(msv_auth_pubkey_from_priv(a_priv, again));
    EXPECT_EQ(std::memcmp(a_pub, again, 65), 0);
    uint8_t ka[32], kb[32], other[32];
    // Each side combines its own private key with the other's public key. The label must match
    // too: ending it in 8 instead of 7 gives another key from the same pair.
    ASSERT_TRUE(msv_auth_derive_secret(a_priv, b_pub, "ZEVRA.cluster.enroll.v1\nN0AAA\n7", ka));
    ASSERT_TRUE(msv_auth_derive_secret(b_priv, a_pub, "ZEVRA.cluster.enroll.v1\nN0AAA\n7", kb));
    ASSERT_TRUE(msv_auth_derive_secret(b_priv, a_pub, "ZEVRA.cluster.enroll.v1\nN0AAA\n8", other));
    EXPECT_EQ(std::memcmp(ka, kb, 32), 0);
    EXPECT_NE(std::memcmp(ka, other, 32), 0);
    // A point that is not on the curve, or not uncompressed, is refused.
    uint8_t bad[65];
    std::memcpy(bad, b_pub, 65);
    // After the leading format byte come two 32-byte coordinates, so byte 40 lies in the second.
    // Changing one bit there leaves a pair that no longer satisfies the curve equation.
    bad[40] ^= 1;
    EXPECT_FALSE(msv_auth_derive_secret(a_priv, bad, "label", ka));
    bad[0] = 2;
    EXPECT_FALSE(msv_auth_derive_secret(a_priv, bad, "label", ka));
}

TEST(ClusterAuth, DerivedKeyFingerprintDigestsAndSaltMatchOutsideValues) {
    Key key;
    uint8_t out[32];
    ASSERT_TRUE(msv_auth_derive_from_secret(key.k, "ZEVRA.cluster.setting.v1", out));
    char hex[65];
    // Each pass writes two digits and a terminator that the next pass overwrites; the last lands
    // at index 64, hence the 65-byte buffer.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_STREQ(hex, "38deff710fc559bfd965493609c84fe4c47a1a42814fec590f5c49f4f8c0ca6a");

    uint8_t approver[65], joiner[65];
    approver[0] = joiner[0] = 4;
    for (int i = 1; i < 65; i++) {
        approver[i] = uint8_t(i);
        joiner[i] = uint8_t(65 - i);
    }
    // Five groups of four digits and four hyphens make 24 characters, plus the terminator.
    char fp[25];
    cluster_fingerprint(approver, joiner, fp);
    EXPECT_STREQ(fp, "72b8-c9ff-70de-3798-c37d");

    char digest[65];
    // A batch without entries still has a full digest, and null pointers are accepted with zero
    // counts.
    batch_digest(nullptr, 0, nullptr, 0, digest);
    EXPECT_STREQ(digest, "cbe5cfdf7c2118a9c3d78ef1d684f3afa089201352886449a06a6511cfef74a7");

    EXPECT_EQ(cluster_member_salt(""), 0u);
    EXPECT_EQ(cluster_member_salt("0123456789abcdef"), 2277258045u);
}

TEST(ClusterSettings, WhichKeysReplicate) {
    // Account names pass with lower-case letters, digits, underscore and hyphen, from 1 to 24
    // characters; the 25-letter name is refused.
    const struct {
        const char *key;
        bool synced;
    } cases[] = {
        {"mailserver.url", true},       {"password", true},          {"password_administrator", true},
        {"accounts.guest_lane", true},  {"account.ops_1", true},     {"account.a-b", true},
        {"account.Ops", false},         {"account.", false},         {"account.abcdefghijklmnopqrstuvwxy", false},
        {"account.abcdefghijklmnopqrstuvwx", true},                  {"mailserver.mailkey", false},
        {"cluster.secret", false},      {"callsign", false},
    };
    for (const auto &c : cases) EXPECT_EQ(cluster_settings_is_synced(c.key), c.synced) << c.key;
}

TEST(ClusterSettings, SealOpensOnlyForItsKeyAndSizeLimit) {
    Key key;
    std::string sealed;
    const std::string v255(255, 'v');
    // 255 characters is the longest value accepted, which with its terminator exactly fills a
    // 256-byte buffer like the one used for opening below.
    ASSERT_TRUE(cluster_settings_seal(key.k, "mailserver.url", v255.c_str(), &sealed));
    EXPECT_FALSE(cluster_settings_seal(key.k, "mailserver.url", std::string(256, 'v').c_str(), &sealed));
    ASSERT_TRUE(cluster_settings_seal(key.k, "password", "verifier-text", &sealed));
    // Both strings are owned by the test and freed at its end.
    char *n = json_get_string(sealed.c_str(), "n");
    char *c = json_get_string(sealed.c_str(), "c");
    char out[256];
    EXPECT_TRUE(cluster_settings_unseal(key.k, "password", n, c, out, sizeof out));
    EXPECT_STREQ(out, "verifier-text");
    // The setting's name is bound into the seal, so a value sealed for one setting cannot be
    // opened as another.
    EXPECT_FALSE(cluster_settings_unseal(key.k, "password_technician", n, c, out, sizeof out));
    Key other;
    other.k[0] ^= 1;
    EXPECT_FALSE(cluster_settings_unseal(other.k, "password", n, c, out, sizeof out));
    EXPECT_FALSE(cluster_settings_unseal(key.k, "password", "AAAA", c, out, sizeof out));
    std::free(n);
    std::free(c);
}

TEST(ClusterSettings, LastWriterWinsTiesToGreaterOrigin) {
    // The later timestamp wins, and a tie goes to the greater origin: at 10, bbbb replaces aaaa.
    // An identical entry loses, so applying it again changes nothing. An empty incoming origin
    // loses even at 10 against 0.
    const struct {
        int64_t in_ts;
        const char *in_org;
        int64_t held_ts;
        const char *held_org;
        bool wins;
    } cases[] = {
        {10, "aaaa", 9, "ffff", true},  {9, "ffff", 10, "aaaa", false}, {10, "bbbb", 10, "aaaa", true},
        {10, "aaaa", 10, "bbbb", false}, {10, "aaaa", 10, "aaaa", false}, {0, "aaaa", 0, "", true},
        {10, "", 0, "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cluster_settings_lww_wins(c.in_ts, c.in_org, c.held_ts, c.held_org), c.wins)
            << c.in_ts << c.in_org << " vs " << c.held_ts << c.held_org;
}

}  // namespace
