// The mail-server cryptography against an independent oracle (python3-cryptography, the mail
// server's side), RFC 5869, and the verification, code and proof edge cases as tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/frames/msg_time.h"
#include "daemon/inet/msv_auth.h"
#include "tests/support/msv_oracle_run.h"
#include "tests/support/test_bytes.h"

namespace {

// Runs the msv_auth functions on generated keys and compares the results with an oracle run, fixed
// tables and the functions' own counterparts. Most tests draw a fresh random key, so they assert
// relations and return codes, not stored digests. The oracle test gathers text lines and expected
// strings in two parallel lists and resolves them in one run. The verification tests go through
// sign() and verify(), which share one fixed clock. The replay test feeds a single cache step by
// step, so each of its results depends on the requests before it.
std::string hex(const uint8_t *b, size_t n) { return n ? test_hex(b, n) : "-"; }
// A zero length becomes "-" before the pointer is used, so an empty body still fills its own field
// in the space-separated oracle line.
std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

// A raw 32-byte private key and its public point in the 65-byte uncompressed form: one format
// byte, then two 32-byte coordinates.
struct Keys {
    uint8_t priv[32];
    uint8_t pub[65];
};

Keys new_pair() {
    Keys k{};
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns Keys.
    EXPECT_TRUE(msv_auth_keypair_generate(k.priv, k.pub));
    return k;
}

TEST(MsvAuth, HkdfMatchesRfc5869CaseThree) {
    // RFC 5869 test case 3 (no salt, empty info); the first 32 bytes of its OKM.
    std::vector<uint8_t> ikm(22, 0x0b);
    uint8_t out[32];
    // The RFC's output for this case is 42 bytes long. HKDF expands block by block, so the 32
    // bytes made here must equal the start of that longer output.
    ASSERT_TRUE(msv_auth_hkdf(ikm.data(), ikm.size(), nullptr, 0, out));
    EXPECT_EQ(test_hex(out, 32), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(MsvAuth, DerivationsMacsCodesAndProofEqualTheOracle) {
    Keys station = new_pair();
    Keys server = new_pair();
    uint8_t pub_again[65];
    ASSERT_TRUE(msv_auth_pubkey_from_priv(station.priv, pub_again));
    EXPECT_EQ(hex(pub_again, 65), hex(station.pub, 65));

    uint8_t mailkey[32];
    // The callsign and the 7 are written out again in the oracle's "mailkey" line, which works
    // from the opposite halves of the key pairs: the server's private key and the station's public
    // one. Change both places together.
    ASSERT_TRUE(msv_auth_derive_mailkey(station.priv, server.pub, "K1ABC", 7, mailkey));
    uint8_t secret[32];
    ASSERT_TRUE(msv_auth_derive_from_secret(mailkey, "zevra.cluster.seal.v1", secret));

    // cases[i] is the oracle's input and ours[i] our answer to it. Each push to one needs a push
    // to the other in the same order, or every later pair is compared wrongly.
    std::vector<std::string> cases;
    std::vector<std::string> ours;
    cases.push_back("mailkey " + hex(server.priv, 32) + " " + hex(station.pub, 65) + " K1ABC 7");
    ours.push_back(hex(mailkey, 32));
    // 21 is the length of the label without its terminating null. It must follow any change to the
    // label, here and in the derivation above.
    cases.push_back("hkdf " + hex(mailkey, 32) + " " + test_hex(reinterpret_cast<const uint8_t *>("zevra.cluster.seal.v1"), 21));
    ours.push_back(hex(secret, 32));

    struct MacCase {
        const char *callsign;
        uint32_t ts;
        std::vector<uint8_t> body;
    };
    // The timestamps run from 1 to the largest 32-bit value, and the bodies from empty to 4096
    // bytes, so number formatting and body hashing are both tried at their ends.
    const MacCase macs[] = {
        {.callsign = "K1ABC", .ts = 215000000, .body = {}},
        {.callsign = "DL1XYZ-7", .ts = 1, .body = {'{', '}'}},
        {.callsign = "W9Q", .ts = 0xFFFFFFFFu, .body = test_random_bytes(4096, 3)},
    };
    for (const auto &m : macs) {
        char out[17];
        // An empty body goes in as null with length 0 and reaches the oracle as "-". The 17 bytes
        // of out hold 16 hex digits and the terminator.
        ASSERT_TRUE(msv_auth_mac_compute(mailkey, m.callsign, m.ts, m.body.empty() ? nullptr : m.body.data(),
                                         m.body.size(), out));
        cases.push_back("mac " + hex(mailkey, 32) + " " + m.callsign + " " + std::to_string(m.ts) + " " + hex(m.body));
        ours.push_back(out);
    }
    // 3583333 is the minute that holds the timestamp 215000000 used above (215000000 / 60, rounded
    // down). The others are the two lowest minutes and the highest 32-bit one.
    for (uint32_t minute : {0u, 1u, 3583333u, 0xFFFFFFFFu}) {
        // Four characters, a hyphen, four characters and the terminator make 10 bytes.
        char a[10], b[10];
        ASSERT_TRUE(msv_auth_station_otp(mailkey, "K1ABC", minute, a));
        ASSERT_TRUE(msv_auth_portal_otp(mailkey, "K1ABC", minute, b));
        cases.push_back("code station " + hex(mailkey, 32) + " K1ABC " + std::to_string(minute));
        ours.push_back(a);
        cases.push_back("code portal " + hex(mailkey, 32) + " K1ABC " + std::to_string(minute));
        ours.push_back(b);
    }
    uint8_t token[32];
    ASSERT_TRUE(msv_auth_random(token, sizeof token));
    // The null entry makes a proof without a public key, which the oracle line writes as "-". Its
    // cast gives both list elements one type; a bare nullptr would not let the loop deduce it.
    for (const char *pub_text : {"BASE64PUBKEY+/=", (const char *)nullptr}) {
        char proof[65];
        ASSERT_TRUE(msv_auth_register_proof(token, "K1ABC", pub_text, 4242, proof));
        cases.push_back("proof " + hex(token, 32) + " K1ABC " + (pub_text ? pub_text : "-") + " 4242");
        ours.push_back(proof);
        EXPECT_TRUE(msv_auth_register_proof_verify(token, "K1ABC", pub_text, 4242, proof));
        // Swaps the last digit for another valid hex digit, so the refusal comes from the value
        // and not from the form. ours already holds its own copy of the proof, so the oracle
        // comparison is not touched.
        proof[63] = proof[63] == 'a' ? 'b' : 'a';
        EXPECT_FALSE(msv_auth_register_proof_verify(token, "K1ABC", pub_text, 4242, proof));
        // Cuts the proof to 63 characters, to show that a shorter text is refused as well.
        proof[63] = '\0';
        EXPECT_FALSE(msv_auth_register_proof_verify(token, "K1ABC", pub_text, 4242, proof));
    }

    std::vector<std::string> theirs = msv_oracle_run(ZEVRA_SOURCE_DIR, cases);
    // Stops here when the oracle gave too few answers, since the loop below would otherwise index
    // past the end of theirs.
    ASSERT_EQ(theirs.size(), cases.size()) << "python3 with python3-cryptography is needed";
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(ours[i], theirs[i]) << cases[i];
}

TEST(MsvAuth, RefusesBadKeysLabelsAndOverlongTexts) {
    Keys station = new_pair();
    Keys server = new_pair();
    uint8_t out[32];
    uint8_t compressed[65];
    memcpy(compressed, server.pub, 65);
    // Only the format byte differs from server.pub, which is accepted further down, so that byte
    // alone causes the refusal. 0x02 and 0x03 mark compressed points.
    for (uint8_t first : {0x02, 0x03, 0x00}) {
        compressed[0] = first;
        EXPECT_FALSE(msv_auth_derive_mailkey(station.priv, compressed, "K1ABC", 1, out)) << int(first);
        EXPECT_FALSE(msv_auth_derive_secret(station.priv, compressed, "x.v1", out)) << int(first);
    }
    // The label must have 1 to 127 characters: empty and 128 fail, 127 passes.
    EXPECT_FALSE(msv_auth_derive_secret(station.priv, server.pub, "", out));
    EXPECT_FALSE(msv_auth_derive_secret(station.priv, server.pub, std::string(128, 'a').c_str(), out));
    EXPECT_TRUE(msv_auth_derive_secret(station.priv, server.pub, std::string(127, 'a').c_str(), out));
    // The agreement is symmetric: both sides reach the same secret.
    uint8_t back[32];
    ASSERT_TRUE(msv_auth_derive_secret(server.priv, station.pub, std::string(127, 'a').c_str(), back));
    EXPECT_EQ(test_hex(out, 32), test_hex(back, 32));

    uint8_t zero[32] = {};
    uint8_t pub[65];
    EXPECT_FALSE(msv_auth_pubkey_from_priv(zero, pub));

    // A signed text of 160 characters or more fails instead of being cut.
    char mac[17];
    // The length comes to 80: 12 for the label, 3 newlines, 1 digit and 64 for the hash leave 80
    // of 160. With 80 letters the text is 160 long and fails; with 79 it is 159 and passes. The
    // timestamp must stay a single digit for this sum to hold.
    std::string call(160 - 12 - 1 - 1 - 1 - 1 - 64, 'A');  // label, newlines, "1", hash: exactly 160
    EXPECT_FALSE(msv_auth_mac_compute(zero, call.c_str(), 1, nullptr, 0, mac));
    call.pop_back();
    EXPECT_TRUE(msv_auth_mac_compute(zero, call.c_str(), 1, nullptr, 0, mac));
    uint8_t byte = 0;
    // A null body is refused only when its length is not zero. A real pointer with length 0 counts
    // as an empty body and gives the same MAC as null, as the comparison below shows.
    EXPECT_FALSE(msv_auth_mac_compute(zero, "K1ABC", 1, nullptr, 1, mac));
    EXPECT_TRUE(msv_auth_mac_compute(zero, "K1ABC", 1, &byte, 0, mac));
    char empty_body[17];
    ASSERT_TRUE(msv_auth_mac_compute(zero, "K1ABC", 1, nullptr, 0, empty_body));
    EXPECT_STREQ(mac, empty_body);
}

// A request signed now by SENDER over BODY.
struct Signed {
    std::string sender;
    // Seconds of the program's own epoch, not Unix time.
    uint32_t ts;
    std::string body;
    char mac[17];
};

// Both signing and verifying take this constant as the present, so the window tests do not depend
// on the wall clock or on how long they run.
constexpr int64_t kNowMs = 1765800000000;  // 2025-12-15

Signed sign(const uint8_t key[32], const char *sender, int64_t ts_offset, const char *body) {
    // The offset is added in 64 bits before the cast, so a negative one such as -121 gives an
    // earlier timestamp.
    Signed s{sender, static_cast<uint32_t>(unix_ms_to_zevra_epoch_s(kNowMs) + ts_offset), body, {}};
    // The length comes from strlen, so a body must not contain a null byte. verify() later passes
    // the size of the string copied from the same text, which is then equal.
    EXPECT_TRUE(msv_auth_mac_compute(key, sender, s.ts, reinterpret_cast<const uint8_t *>(body), strlen(body), s.mac));
    return s;
}

// A null mac stands for the one stored in s; any other text replaces it. The last argument, 120,
// is the allowed skew in seconds, on which the offsets in the window table rest.
int verify(const uint8_t key[32], msv_replay_cache *cache, const Signed &s, const char *mac = nullptr) {
    return msv_auth_verify(key, cache, s.sender.c_str(), s.ts, mac ? mac : s.mac,
                           reinterpret_cast<const uint8_t *>(s.body.data()), s.body.size(), kNowMs, 120);
}

TEST(MsvAuth, VerifyWindowAndMacTable) {
    uint8_t key[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    Signed ok = sign(key, "K1ABC", 0, "{\"command\":\"check\"}");
    std::string upper = ok.mac;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    // Both texts carry the right digits, one too few and one too many, so a comparison that looked
    // only at the common part would accept them.
    std::string short_mac = std::string(ok.mac).substr(0, 15);
    std::string long_mac = std::string(ok.mac) + "0";
    // The window includes its edges: 120 seconds either way is accepted and 121 is stale. The last
    // row is wrong in both respects and fixes which answer wins: the age decides, so the result is
    // MSV_STALE and not MSV_BAD.
    struct Row {
        const char *name;
        Signed s;
        // Empty means the MAC that sign() put into s, which has no name of its own when the row is
        // written inline.
        std::string mac;
        int want;
    } rows[] = {
        {.name = "as signed", .s = ok, .mac = ok.mac, .want = MSV_ACCEPTED},
        {.name = "upper-case hex", .s = ok, .mac = upper, .want = MSV_BAD},
        {.name = "15 characters", .s = ok, .mac = short_mac, .want = MSV_BAD},
        {.name = "17 characters", .s = ok, .mac = long_mac, .want = MSV_BAD},
        {.name = "other body", .s = {ok.sender, ok.ts, "{}", {}}, .mac = ok.mac, .want = MSV_BAD},
        {.name = "skew_s ahead", .s = sign(key, "K1ABC", 120, "x"), .mac = "", .want = MSV_ACCEPTED},
        {.name = "skew_s behind", .s = sign(key, "K1ABC", -120, "x"), .mac = "", .want = MSV_ACCEPTED},
        {.name = "one second more ahead", .s = sign(key, "K1ABC", 121, "x"), .mac = "", .want = MSV_STALE},
        {.name = "one second more behind", .s = sign(key, "K1ABC", -121, "x"), .mac = "", .want = MSV_STALE},
        {.name = "stale with a wrong MAC", .s = sign(key, "K1ABC", 121, "x"), .mac = "0000000000000000",
         .want = MSV_STALE},
    };
    for (auto &r : rows) {
        std::string mac = r.mac.empty() ? std::string(r.s.mac) : r.mac;
        // No cache is passed, because the rows share a sender: the row 120 seconds behind follows
        // one 120 seconds ahead and would be refused as older than the newest.
        EXPECT_EQ(verify(key, nullptr, r.s, mac.c_str()), r.want) << r.name;
    }
    // The timestamp lies inside the window, so MSV_BAD can only come from the missing sender here
    // and the missing MAC below.
    EXPECT_EQ(msv_auth_verify(key, nullptr, nullptr, ok.ts, ok.mac, nullptr, 0, kNowMs, 120), MSV_BAD);
    EXPECT_EQ(msv_auth_verify(key, nullptr, "K1ABC", ok.ts, nullptr, nullptr, 0, kNowMs, 120), MSV_BAD);
}

TEST(MsvAuth, ReplayCacheByIdentityAgeAndLeastRecentlyUsedSender) {
    uint8_t key[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    // The deleter releases the cache also when a failed ASSERT leaves the test early.
    std::unique_ptr<msv_replay_cache, void (*)(msv_replay_cache *)> cache(msv_replay_cache_create(),
                                                                          msv_replay_cache_destroy);
    ASSERT_TRUE(cache);
    Signed first = sign(key, "K1ABC", 0, "one");
    EXPECT_EQ(verify(key, cache.get(), first), MSV_ACCEPTED);
    EXPECT_EQ(verify(key, cache.get(), first), MSV_REPLAY);
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABC", 0, "two")), MSV_ACCEPTED) << "same second, new body";
    // The request itself is new, but its timestamp is below the newest accepted from K1ABC. The
    // same offset passes for K1ABD in the next line, because the age is kept per sender.
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABC", -1, "never seen")), MSV_REPLAY) << "older than newest";
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABD", -1, "other sender")), MSV_ACCEPTED);

    // 64 senders known (K1ABC, K1ABD and 62 more); K1ABC is the least recently used, so a 65th
    // takes its entry and K1ABC loses its age check.
    for (int i = 0; i < 62; i++) {
        std::string s = "S" + std::to_string(i);
        ASSERT_EQ(verify(key, cache.get(), sign(key, s.c_str(), 0, "hello")), MSV_ACCEPTED) << s;
    }
    // K1ABD's newest is at offset -1, so -2 is refused. The offsets keep falling in the lines
    // below so that no request repeats an earlier one and only the age check can refuse it.
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABD", -2, "older")), MSV_REPLAY);
    EXPECT_EQ(verify(key, cache.get(), sign(key, "S64TH", 0, "new")), MSV_ACCEPTED);
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABD", -3, "older")), MSV_REPLAY) << "K1ABD is still known";
    // K1ABC comes back as a new sender and takes the entry of K1ABD, now the least recently used
    // (a refused request does not count as a use).
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABC", -5, "older still")), MSV_ACCEPTED);
    // -4 is still older than the -1 accepted earlier from K1ABD, so acceptance here proves that
    // its entry was taken.
    EXPECT_EQ(verify(key, cache.get(), sign(key, "K1ABD", -4, "older")), MSV_ACCEPTED);

    // The ring forgets a request only after 512 newer ones.
    Signed early = sign(key, "RING", 0, "early");
    ASSERT_EQ(verify(key, cache.get(), early), MSV_ACCEPTED);
    // All fillers carry the same second and differ only in body, so each has its own MAC and none
    // fails the age check.
    for (int i = 0; i < 511; i++) {
        std::string body = "fill" + std::to_string(i);
        ASSERT_EQ(verify(key, cache.get(), sign(key, "FILL", 0, body.c_str())), MSV_ACCEPTED);
    }
    // With 511 newer requests the first is still remembered. This refusal does not renew its
    // place, since a single further request pushes it out.
    EXPECT_EQ(verify(key, cache.get(), early), MSV_REPLAY);
    ASSERT_EQ(verify(key, cache.get(), sign(key, "FILL", 0, "one more")), MSV_ACCEPTED);
    EXPECT_EQ(verify(key, cache.get(), early), MSV_ACCEPTED) << "same second as the newest: passes the age check";
}

TEST(MsvAuth, CodesValidityAndNormalising) {
    uint8_t key[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    // 59 seconds into a minute of the program's epoch.
    int64_t minute_start_ms = zevra_epoch_s_to_unix_ms(3583333u * 60);
    char station[10], portal[10], by_minute[10];
    int valid = 0;
    ASSERT_TRUE(msv_auth_station_otp_issue(key, "K1ABC", minute_start_ms + 59000, station, &valid));
    // The code stays valid for 15 minutes after its own minute ends: 1 second left of that minute
    // plus 900.
    EXPECT_EQ(valid, 901);
    ASSERT_TRUE(msv_auth_station_otp(key, "K1ABC", 3583333u, by_minute));
    EXPECT_STREQ(station, by_minute);
    ASSERT_TRUE(msv_auth_portal_otp_issue(key, "K1ABC", minute_start_ms + 59000, portal, &valid));
    // The same sum with 1440 minutes: 1 + 86400.
    EXPECT_EQ(valid, 86401);
    // The validity output may be null. The two calls below show the bounds on the mailbox: an
    // empty one and one of 90 characters are refused.
    ASSERT_TRUE(msv_auth_portal_otp_issue(key, "K1ABC", minute_start_ms, portal, nullptr));
    EXPECT_FALSE(msv_auth_portal_otp_issue(key, "", minute_start_ms, portal, nullptr));
    EXPECT_FALSE(msv_auth_portal_otp_issue(key, std::string(90, 'A').c_str(), minute_start_ms, portal, nullptr));

    struct Row {
        const char *typed;
        const char *want;  // null: refused
    } rows[] = {
        {"ABCD-2345", "ABCD2345"}, {"abcd2345", "ABCD2345"}, {"abcd 2345", "ABCD2345"},
        {"\tab-cd 23-45 ", "ABCD2345"}, {"IL0O-abcd", "1100ABCD"}, {"ilo0 wxyz", "1100WXYZ"},
        {"ABCD-234U", nullptr}, {"ABCD.2345", nullptr}, {"ABCD-23456", nullptr}, {"ABCD-234", nullptr},
        {"", nullptr}, {"ABCD_2345", nullptr},
    };
    for (const auto &r : rows) {
        char out[9];
        bool ok = msv_auth_portal_otp_normalize(r.typed, out);
        EXPECT_EQ(ok, r.want != nullptr) << r.typed;
        if (r.want) {
            EXPECT_STREQ(out, r.want) << r.typed;
        }
    }
    char out[9];
    std::string issued(station);
    ASSERT_TRUE(msv_auth_portal_otp_normalize(issued.c_str(), out));
    // Drops the hyphen at index 4. An issued code must otherwise come through unchanged, so it can
    // contain none of the letters that are rewritten.
    EXPECT_EQ(std::string(out), issued.substr(0, 4) + issued.substr(5));

    // Checking a typed code: its own minute and kind only, canonical form only.
    char portal_now[10], typed[9];
    ASSERT_TRUE(msv_auth_portal_otp(key, "K1ABC", 3583333u, portal_now));
    ASSERT_TRUE(msv_auth_portal_otp_normalize(portal_now, typed));
    // The station flag picks the checking function. In the rows, out is the station code and typed
    // the portal code, both without hyphen. The row that offers the portal code as a station code
    // expects refusal unless the two random codes happen to be equal, which would make acceptance
    // right.
    struct Check {
        bool station;
        uint32_t minute;
        const char *mailbox, *code;
        bool ok;
    } checks[] = {
        {true, 3583333u, "K1ABC", out, true},
        {true, 3583334u, "K1ABC", out, false},
        {true, 3583333u, "K1ABD", out, false},
        {false, 3583333u, "K1ABC", typed, true},
        {true, 3583333u, "K1ABC", typed, std::string(typed) == out},
        {true, 3583333u, "K1ABC", station, false},  // with its hyphen
        {true, 3583333u, "K1ABC", "", false},
        {true, 3583333u, "K1ABC", nullptr, false},
    };
    for (const Check &c : checks) {
        bool ok = c.station ? msv_auth_station_otp_check(key, c.mailbox, c.minute, c.code)
                            : msv_auth_portal_otp_check(key, c.mailbox, c.minute, c.code);
        EXPECT_EQ(ok, c.ok) << c.minute << " " << c.mailbox << " " << (c.code ? c.code : "(null)");
    }
    // Random codes: the issued form, from the code alphabet, not repeating.
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        char code[10];
        ASSERT_TRUE(msv_auth_code_random(code));
        char canonical[9];
        // Success here shows that the code has eight characters from the accepted alphabet.
        ASSERT_TRUE(msv_auth_portal_otp_normalize(code, canonical)) << code;
        EXPECT_EQ(code[4], '-');
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(MsvAuth, ThreadsSignAtOnceAndAgree) {
    uint8_t key[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    Keys a = new_pair(), b = new_pair();
    char want[17];
    uint8_t want_key[32];
    ASSERT_TRUE(msv_auth_mac_compute(key, "K1ABC", 99, key, 32, want));
    ASSERT_TRUE(msv_auth_derive_mailkey(a.priv, b.pub, "K1ABC", 3, want_key));
    // Raised by four threads at once, hence atomic. It is read only after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The lambda holds references to locals of the test, which stay valid because every thread
        // is joined before they go. The threads only read the shared keys and expected values, and
        // write to buffers of their own.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                char mac[17];
                uint8_t k[32];
                if (!msv_auth_mac_compute(key, "K1ABC", 99, key, 32, mac) || strcmp(mac, want) != 0) wrong++;
                // The derivation runs for every 20th i, ten times in each thread, in between the
                // 200 MACs, so both kinds of call overlap across threads.
                if (i % 20 == 0 && (!msv_auth_derive_mailkey(a.priv, b.pub, "K1ABC", 3, k) ||
                                    memcmp(k, want_key, 32) != 0)) {
                    wrong++;
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
