// The mail tag against the oracle, on mails encoded with and without the tag flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_tag.h"
#include "daemon/inet/msv_auth.h"
#include "tests/support/msv_oracle_run.h"
#include "tests/support/test_bytes.h"

namespace {

// A payload whose second byte carries the tag flag (0x20) when tagged, ending in its tag.
std::vector<uint8_t> tagged_payload(const uint8_t key[32], size_t size, uint32_t seed) {
    std::vector<uint8_t> p = test_random_bytes(size, seed);
    p[1] |= 0x20;
    EXPECT_TRUE(mail_tag_compute(key, p.data(), size - 2, p.data() + size - 2));
    return p;
}

TEST(MailTag, EqualsTheOracleAndVerifies) {
    uint8_t key[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    std::vector<std::string> cases, ours;
    for (size_t size : {4u, 5u, 60u, 2000u}) {
        std::vector<uint8_t> p = tagged_payload(key, size, static_cast<uint32_t>(size));
        ASSERT_EQ(payload_mail_tag_prefix_len(p.data(), p.size()), static_cast<int>(size - 2));
        EXPECT_TRUE(mail_tag_verify(key, p.data(), p.size())) << size;
        cases.push_back("tag " + test_hex(key, 32) + " " + test_hex(p.data(), size - 2));
        ours.push_back(test_hex(p.data() + size - 2, 2));
    }
    std::vector<std::string> theirs = msv_oracle_run(ZEVRA_SOURCE_DIR, cases);
    ASSERT_EQ(theirs.size(), cases.size()) << "python3 with python3-cryptography is needed";
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(ours[i], theirs[i]) << cases[i];
}

TEST(MailTag, RefusesUnflaggedShortChangedAndEmpty) {
    uint8_t key[32], other[32];
    ASSERT_TRUE(msv_auth_random(key, sizeof key));
    ASSERT_TRUE(msv_auth_random(other, sizeof other));
    std::vector<uint8_t> p = tagged_payload(key, 40, 7);
    EXPECT_FALSE(mail_tag_verify(other, p.data(), p.size()));

    std::vector<uint8_t> unflagged = p;
    unflagged[1] &= static_cast<uint8_t>(~0x20);
    EXPECT_FALSE(mail_tag_verify(key, unflagged.data(), unflagged.size())) << "flag clear";
    std::vector<uint8_t> tiny = tagged_payload(key, 4, 9);
    EXPECT_FALSE(mail_tag_verify(key, tiny.data(), 3)) << "3 bytes";

    // Every covered byte, the flag byte among them, and each tag byte are covered.
    int unnoticed = 0;
    for (size_t i = 0; i < p.size(); i++) {
        for (uint8_t bit : {0x01, 0x80}) {
            std::vector<uint8_t> q = p;
            q[i] ^= bit;
            if (i == 1 && bit == 0x01) continue;  // keeps the flag; still covered below
            if (mail_tag_verify(key, q.data(), q.size())) unnoticed++;
        }
    }
    std::vector<uint8_t> q = p;
    q[1] ^= 0x01;
    if (mail_tag_verify(key, q.data(), q.size())) unnoticed++;
    // A 16-bit tag lets about one change in 65536 through; 80 changes should all be caught.
    EXPECT_EQ(unnoticed, 0);

    uint8_t out[2] = {0xAA, 0x55};
    EXPECT_FALSE(mail_tag_compute(key, p.data(), 0, out));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_FALSE(mail_tag_compute(nullptr, p.data(), 4, out));
}

}  // namespace
