// The outside updater's result file and decision rules, the archive fetch's verdict, the data
// folder of the checker and the file digest used for downloads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon/release/release_check.h"
#include "daemon/release/release_record.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

// 16 lower-case hex digits, the form rpu_token_valid asks for; the 15 digits tried below are
// refused.
const char kTok[] = "0123456789abcdef";

// Each line is a name, a space and a value that may itself contain spaces. Both line endings work,
// and a line with an unknown name is skipped without failing the rest.
TEST(ReleaseUpdateRules, ResultFileParsing) {
    rpu_result r;
    EXPECT_TRUE(rpu_parse_result("token 0123456789abcdef\r\nresult ok\r\nmessage all done\nversion 1.2.3\n"
                                 "hash aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nbogus line\n",
                                 &r));
    EXPECT_STREQ(r.token, kTok);
    EXPECT_STREQ(r.result, "ok");
    EXPECT_STREQ(r.message, "all done");
    EXPECT_STREQ(r.version, "1.2.3");
    EXPECT_EQ(std::string(r.hash).size(), 40u);
    EXPECT_FALSE(rpu_parse_result("token 0123456789ABCDEF\nresult ok\n", &r));  // upper case is no token
    // After the refusal the result field still reads "ok", so callers must check the return value
    // before using any field.
    EXPECT_STREQ(r.result, "ok");
    EXPECT_FALSE(rpu_parse_result("", &r));
    EXPECT_FALSE(rpu_token_valid("0123456789abcde"));
}

// The decisions are 0 keep waiting, 1 failed, 2 installed, 3 never started and 4 running too long.
// A result with another token is treated as no result at all, and a malformed expected token
// yields 0 even beside a result of ok.
TEST(ReleaseUpdateRules, Decisions) {
    rpu_result ok{}, failed{}, running{}, other{};
    rpu_parse_result("token 0123456789abcdef\nresult ok\n", &ok);
    rpu_parse_result("token 0123456789abcdef\nresult failed\n", &failed);
    // "unpacking" is neither ok nor failed, so it counts as progress and gets the longer limit.
    rpu_parse_result("token 0123456789abcdef\nresult unpacking\n", &running);
    rpu_parse_result("token ffffffffffffffff\nresult ok\n", &other);
    struct Row {
        const char *name;
        const char *expected;
        // Both limits are inclusive: 120 seconds without a result still waits and 121 gives up; a
        // running update has 2700 seconds, or 45 minutes, and is given up at 2701.
        int64_t seconds;
        const rpu_result *r;
        int decision;
    } rows[] = {
        {"installed", kTok, 10, &ok, 2},
        {"failed", kTok, 10, &failed, 1},
        {"still running", kTok, 2700, &running, 0},
        {"running too long", kTok, 2701, &running, 4},
        {"no result yet", kTok, 120, nullptr, 0},
        {"never started", kTok, 121, nullptr, 3},
        {"another request's result", kTok, 121, &other, 3},
        {"bad expected token", "xyz", 10, &ok, 0},
    };
    for (const Row &row : rows) EXPECT_EQ(rpu_decide(row.expected, row.seconds, row.r), row.decision) << row.name;
}

// Each refused row breaks a single condition, so its verdict points to one check. 1200, for
// example, is later than the build time of 1000 passed below but earlier than the floor of 1500,
// which gives 3.
TEST(ReleaseUpdateRules, ArchiveVerdicts) {
    const char own[] = "1111111111111111111111111111111111111111", next[] = "2222222222222222222222222222222222222222";
    struct Row {
        const char *name;
        const char *latest;
        int64_t issued;
        bool found;
        // The issue time of the last update; 0 sets no lower bound.
        int64_t floor;
        int verdict;
    } rows[] = {
        {"newer release", next, 2000, true, 1500, 0},
        {"runs it already", own, 2000, true, 0, 1},
        {"issued before this build", next, 999, true, 0, 2},
        {"older than the last update", next, 1200, true, 1500, 3},
        {"no archive", next, 2000, false, 0, 4},
    };
    for (const Row &row : rows)
        EXPECT_EQ(rpu_record_verdict(row.latest, row.issued, row.found, own, 1000, row.floor), row.verdict) << row.name;
}

// The path is cut at its last separator, slash or backslash, on every platform. A name without a
// folder, an empty text and null all give ".", while a file in the root keeps "/" instead of
// becoming empty.
TEST(ReleaseUpdateRules, DataFolderOfTheDatabase) {
    struct Row {
        const char *db;
        const char *folder;
    } rows[] = {{"/var/lib/zevra/zevra.db", "/var/lib/zevra"}, {"zevra.db", "."}, {"", "."}, {nullptr, "."},
                {"/zevra.db", "/"}, {"data\\station.db", "data"}, {"a/b\\c.db", "a/b"}};
    for (const Row &row : rows) {
        char out[600];
        release_data_folder(row.db, out, sizeof out);
        EXPECT_STREQ(out, row.folder) << (row.db ? row.db : "(null)");
    }
}

TEST(ReleaseUpdateRules, FileDigest) {
    TestTempDir dir("zevra-sha");
    ASSERT_TRUE(test_write_file(dir.path + "/abc", "abc"));
    ASSERT_TRUE(test_write_file(dir.path + "/empty", ""));
    char hex[65];
    // Starts at -1 so that the 3 checked below must have been written by the call.
    int64_t n = -1;
    ASSERT_TRUE(sha256_file_hex((dir.path + "/abc").c_str(), hex, &n));
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(sha256_file_hex((dir.path + "/empty").c_str(), hex, &n));
    EXPECT_STREQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(sha256_file_hex((dir.path + "/missing").c_str(), hex, &n));
}

// The release tool makes a key, signs a record, and checks it; the daemon's own parser agrees.
TEST(ReleaseUpdateRules, ReleaseToolSignsRecords) {
    TestTempDir dir("zevra-release-tool");
    const std::string tool = ZEVRA_BIN_DIR "/zevra-release-sign";
    // Runs the tool to its end and returns the exit code. The output is fetched after the wait, so
    // it is complete.
    auto run = [&](const std::vector<std::string> &args, std::string *out = nullptr) {
        TestChild c;
        EXPECT_TRUE(c.start(tool, args, dir.path));
        const int rc = c.wait_exit(test_wait_ms(20000));
        if (out) *out = c.output();
        return rc;
    };
    const std::string priv = dir.path + "/release.key", pub = dir.path + "/release.pub", rec = dir.path + "/m.json";
    const std::string record = "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":5,"
                               "\"latest_hash\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}";
    ASSERT_TRUE(test_write_file(rec, record));
    ASSERT_EQ(run({"keygen", priv, pub}), 0);
    struct stat st {};
    ASSERT_EQ(stat(priv.c_str(), &st), 0);
    // The private key file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No output name is given: the tool writes the signature next to the record, with ".sig"
    // added.
    ASSERT_EQ(run({"sign", priv, rec}), 0);
    std::string out;
    EXPECT_EQ(run({"verify", pub, rec, rec + ".sig"}, &out), 0);
    EXPECT_EQ(out, "signature verifies\n");
    uint8_t key[65];
    ASSERT_TRUE(release_hex_decode(test_read_file(pub).c_str(), key, 65));
    release_record r;
    char err[64];
    // Null for the platform tag is accepted when only the signature and the release fields matter.
    EXPECT_TRUE(release_manifest_verify_parse(key, record.data(), record.size(), test_read_file(rec + ".sig").c_str(),
                                              "stable", nullptr, 0, &r, err, sizeof err))
        << err;
    // One added byte makes the existing signature stale. Exit code 1 means it does not verify,
    // while 2, checked last, means missing arguments.
    ASSERT_TRUE(test_write_file(rec, record + " "));
    EXPECT_EQ(run({"verify", pub, rec, rec + ".sig"}, &out), 1);
    EXPECT_EQ(out, "signature does not verify\n");
    EXPECT_EQ(run({"sign"}), 2);
}

}  // namespace
