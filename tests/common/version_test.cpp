/*
 * Checks the build's identity strings, the name given to a pre-release, the notices shown to the
 * user and the decoding of the release public key. The identity checks run on whatever build the
 * test is compiled into, so they test for a shape or compare two functions instead of expecting
 * one value. The version name and the key are checked from tables. The key table passes its inputs
 * through an environment variable, which takes effect through an explicit call after it is set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/version.h"

TEST(Version, BuildIdentity) {
    EXPECT_STRNE(zevra_build_version(), "");
    EXPECT_EQ(strncmp(zevra_build_platform_tag(), "linux-", 6), 0);
    size_t hash = strlen(zevra_build_git_hash());
    // A build may lack a git hash, but a hash that is present must be the full 40 digits, not a
    // short form.
    EXPECT_TRUE(hash == 0 || hash == 40);
    EXPECT_EQ(zevra_build_is_release(), zevra_build_channel()[0] != '\0');
    EXPECT_GT(zevra_build_epoch_s(), 1600000000);
}

// The date is the UTC day of the epoch: 1765843200 is exactly midnight, so one second less gives
// the 15th. The hash is cut to its first 8 characters and lowercased; one that is too short, such
// as "abc", is left out together with its dash.
TEST(Version, PrereleaseFormTable) {
    struct Case {
        int64_t epoch;
        const char *hash;
        const char *want;
    } cases[] = {
        {1765843200, "0123456789abcdef0123456789abcdef01234567", "pre-20251216-01234567"},
        {1765843199, "ABCDEF0123456789ABCDEF0123456789ABCDEF01", "pre-20251215-abcdef01"},
        {0, "deadbeef", "pre-19700101-deadbeef"},
        {1765843200, "abc", "pre-20251216"},
        {1765843200, "", "pre-20251216"},
    };
    for (const Case &c : cases) {
        char out[40];
        EXPECT_STREQ(zevra_build_prerelease_version(c.epoch, c.hash, out, sizeof out), c.want) << c.hash;
    }
}

TEST(Version, NoticeAndNote) {
    const std::string notice = prerelease_notice_text();
    const std::string rule(70, '=');
    ASSERT_EQ(notice.rfind(rule + "\n  THIS IS A PRE-RELEASE OF ZEVRA\n" + rule + "\n\n", 0), 0u);
    // 71 is the rule's 70 characters plus the newline. That the notice ends in a newline also lets
    // the wrap check below reach its last line.
    EXPECT_EQ(notice.substr(notice.size() - 71), rule + "\n");
    for (const char *line : {"  DO NOT RELY ON ZEVRA FOR ANY KIND OF SAFETY. NOT FOR YOUR LIFE,\n",
                             "  - A release is one exact version of the source: master's git hash.\n",
                             "  What this station sends to the project\n", "  Feedback\n",
                             "    You see exactly what will be sent and confirm it first.\n"})
        EXPECT_NE(notice.find(line), std::string::npos) << line;
    EXPECT_NE(notice.find(zevra_build_privacy_url()), std::string::npos);
    // Wrapped for a terminal; nothing promises that Zevra installs itself.
    size_t start = 0;
    for (size_t nl = notice.find('\n'); nl != std::string::npos;
         start = nl + 1, nl = notice.find('\n', start))
        EXPECT_LE(nl - start, 72u) << notice.substr(start, nl - start);
    EXPECT_EQ(notice.find("install it\n    for you"), std::string::npos);
    // The development note agrees with the telemetry notice shown beside it: a development build
    // reports to the development telemetry once that notice is accepted, so the note never says it
    // sends nothing.
    const std::string note = prerelease_dev_note_text();
    EXPECT_EQ(note.rfind("zevrad: development build.", 0), 0u);
    EXPECT_NE(note.find("never checks for updates"), std::string::npos) << note;
    EXPECT_NE(note.find("only once you accept the telemetry notice"), std::string::npos) << note;
    EXPECT_EQ(note.find("send reports by itself"), std::string::npos) << note;
    EXPECT_STREQ(prerelease_notice_for_build(),
                 zevra_build_is_release() ? prerelease_notice_text() : prerelease_dev_note_text());
}

TEST(Version, ReleaseKeyTable) {
    const std::string good = "04" + std::string(128, 'a');
    struct Case {
        std::string hex;
        bool ok;
    } cases[] = {
        {good, true},
        {"04" + std::string(128, 'A'), true},
        {"05" + std::string(128, 'a'), false},
        {"04" + std::string(127, 'a') + "g", false},
        {good.substr(0, 129), false},
        {"", false},
    };
    // lower keeps the key from the first row, so that row must stay ahead of the uppercase one,
    // which is compared with it.
    uint8_t lower[65] = {}, key[65];
    for (const Case &c : cases) {
        setenv("ZEVRA_TEST_RELEASE_PUBKEY", c.hex.c_str(), 1);
        // Must follow setenv in every round, as this call is what takes the new value over.
        zevra_build_take_test_env();
        EXPECT_EQ(zevra_build_release_pubkey(key), c.ok) << c.hex;
        if (c.hex == good) memcpy(lower, key, 65);
        if (c.ok) {
            EXPECT_EQ(memcmp(key, lower, 65), 0) << "either case decodes alike";
        }
    }
    EXPECT_EQ(lower[0], 0x04);
    EXPECT_EQ(lower[1], 0xaa);
}
