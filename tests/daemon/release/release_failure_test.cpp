// The update-failure record: raising and replacing, the reported keys, the start rules, the
// settings round trip, and the notice and file-name texts.
#include "daemon/release/release_failure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/json.h"
#include "daemon/release/release_record.h"

namespace {

// Target and running revisions as 40 lower-case hex digits, the form release_hash_valid accepts.
// The three differ from each other because the rules tested below turn on whether two hashes are
// equal.
const char kA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char kB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const char kRun[] = "cccccccccccccccccccccccccccccccccccccccc";

// Starts from release_failure_state_init, so since, the feedback stage and the reported keys hold
// their initial values until a test raises the state. Check failures pass an empty hash and
// version and are told apart by episode instead.
release_failure_state failure(int kind, const char *hash = kA, const char *version = "1.2.3", int64_t episode = 0) {
    release_failure_state f;
    release_failure_state_init(&f);
    f.kind = kind;
    snprintf(f.target_hash, sizeof f.target_hash, "%s", hash);
    snprintf(f.target_version, sizeof f.target_version, "%s", version);
    snprintf(f.error, sizeof f.error, "boom");
    f.episode = episode;
    return f;
}

// 64 bytes hold the longer key form: "download_failed:" is 16 characters and a hash 40, so 56 plus
// the terminator.
std::string key_of(const release_failure_state &s) {
    char k[64];
    release_failure_key(&s, k, sizeof k);
    return k;
}

// The return value of release_failure_raise means "there is something new to tell", not "the
// failure was stored". The second raise returns false, yet its error text replaces the first one,
// while since stays at 100 so the failure keeps its true age.
TEST(ReleaseFailure, SameFailureTwiceKeepsItsSinceTime) {
    release_failure_state s;
    release_failure_state_init(&s);
    release_failure_state f = failure(RELEASE_FAIL_DOWNLOAD_FAILED);
    EXPECT_TRUE(release_failure_raise(&s, &f, 100));
    EXPECT_EQ(s.feedback, RELEASE_FEEDBACK_WAITING);
    snprintf(f.error, sizeof f.error, "HTTP 404 from x");
    EXPECT_FALSE(release_failure_raise(&s, &f, 200));  // same key, same version and file: no change to tell
    EXPECT_EQ(s.since, 100);
    EXPECT_STREQ(s.error, "HTTP 404 from x");
    std::string want = "download_failed:";
    want += kA;
    EXPECT_EQ(key_of(s), want);
}

// A failure that concerns one release outranks a failure to check for releases, so the refused
// record leaves the staging failure in place. With no target hash, the key is built from the
// episode: 42 gives "record_refused:ep42".
TEST(ReleaseFailure, CheckFailureNeverReplacesADownloadFailure) {
    release_failure_state s;
    release_failure_state_init(&s);
    release_failure_state stage = failure(RELEASE_FAIL_STAGE_FAILED);
    release_failure_state refused = failure(RELEASE_FAIL_RECORD_REFUSED, "", "", 42);
    ASSERT_TRUE(release_failure_raise(&s, &stage, 1));
    EXPECT_FALSE(release_failure_raise(&s, &refused, 2));
    EXPECT_EQ(s.kind, RELEASE_FAIL_STAGE_FAILED);
    EXPECT_EQ(key_of(refused), "record_refused:ep42");
    // A kind outside the known values is turned down as well; s still holds the staging failure at
    // this point.
    release_failure_state bogus = failure(99);
    EXPECT_FALSE(release_failure_raise(&s, &bogus, 3));
}

// Nine episodes, 0 to 8, go through eight slots. The ninth pushes out the oldest, so ep1 moves to
// index 0 and ep8 ends at index 7.
TEST(ReleaseFailure, ReportedKeysKeepTheNewestEight) {
    release_failure_state s;
    release_failure_state_init(&s);
    for (int i = 0; i < 9; i++) {
        release_failure_state f = failure(RELEASE_FAIL_RECORD_REFUSED, "", "", i);
        // Clearing drops the current failure but must keep the reported keys; otherwise the count
        // after the loop would be 1 instead of 8.
        release_failure_clear(&s);
        ASSERT_TRUE(release_failure_raise(&s, &f, i));
        EXPECT_TRUE(release_failure_report_due(&s, nullptr));
        // Marking stores the key and moves the feedback to queued, which is why the same question
        // asked again just below gets false.
        release_failure_mark_reported(&s, true);
        EXPECT_EQ(s.feedback, RELEASE_FEEDBACK_QUEUED);
        EXPECT_FALSE(release_failure_report_due(&s, nullptr));
    }
    ASSERT_EQ(s.reported_count, 8);
    EXPECT_STREQ(s.reported[0], "record_refused:ep1");
    EXPECT_STREQ(s.reported[7], "record_refused:ep8");
    // A failure already reported comes back as "earlier" and is not due again.
    release_failure_state again = failure(RELEASE_FAIL_RECORD_REFUSED, "", "", 5);
    // ep5 is still among the stored ep1 to ep8. Raising it after a clear counts as a change and
    // returns true, but the stored key decides that no second report goes out.
    release_failure_clear(&s);
    ASSERT_TRUE(release_failure_raise(&s, &again, 50));
    EXPECT_EQ(s.feedback, RELEASE_FEEDBACK_EARLIER);
    EXPECT_FALSE(release_failure_report_due(&s, nullptr));
}

// A failure is settled by evidence that it no longer matters. Any good record settles a check
// failure, a record naming another hash settles a download or install failure, and staging settles
// a failure only for the same hash.
TEST(ReleaseFailure, NewRecordsAndStagingSettleFailures) {
    struct Row {
        const char *name;
        int kind;
        // The revision that failed, or empty for a check failure, which belongs to no release.
        const char *target;
        const char *latest;
        bool cleared;
    } rows[] = {
        {"check failure, any record", RELEASE_FAIL_RECORD_REFUSED, "", kA, true},
        {"download of the latest stays", RELEASE_FAIL_DOWNLOAD_FAILED, kA, kA, false},
        {"download replaced by a newer release", RELEASE_FAIL_DOWNLOAD_FAILED, kA, kB, true},
        {"install failure of an older release", RELEASE_FAIL_INSTALL_FAILED, kA, kB, true},
    };
    // Each row gets a fresh state, so a failure left standing by one row can't affect the next.
    // The return value must agree with the state: true exactly when kind went back to none.
    for (const Row &row : rows) {
        release_failure_state s;
        release_failure_state_init(&s);
        release_failure_state f = failure(row.kind, row.target);
        ASSERT_TRUE(release_failure_raise(&s, &f, 1));
        EXPECT_EQ(release_failure_on_record(&s, row.latest), row.cleared) << row.name;
        EXPECT_EQ(s.kind == RELEASE_FAIL_NONE, row.cleared) << row.name;
    }
    release_failure_state s;
    release_failure_state_init(&s);
    release_failure_state f = failure(RELEASE_FAIL_DOWNLOAD_MISMATCH);
    release_failure_raise(&s, &f, 1);
    // The order matters: staging another revision first must leave the failure alone, or the next
    // call would have nothing left to settle.
    EXPECT_FALSE(release_failure_on_staged(&s, kB));
    EXPECT_TRUE(release_failure_on_staged(&s, kA));
}

// The state s is carried through the steps in order, as it would be across daemon starts. With kA
// handed over and kRun still running, the first start raises nothing and the second raises
// not_installed.
TEST(ReleaseFailure, StartRules) {
    // A failed update that runs now is settled.
    release_failure_state s;
    release_failure_state_init(&s);
    release_failure_state f = failure(RELEASE_FAIL_DOWNLOAD_FAILED, kRun);
    release_failure_raise(&s, &f, 1);
    EXPECT_TRUE(release_failure_on_start(&s, kRun, 2));
    EXPECT_EQ(s.kind, RELEASE_FAIL_NONE);
    // A hand-off still running the old revision at the second start becomes not_installed.
    release_failure_handoff(&s, kA, kRun, "2.0");
    EXPECT_TRUE(release_failure_handoff_waiting(&s, kA));
    // This returns true although no failure is raised. The first start has to leave a trace in the
    // state, since the next call with the same running hash gives a different outcome.
    EXPECT_TRUE(release_failure_on_start(&s, kRun, 10));
    EXPECT_EQ(s.kind, RELEASE_FAIL_NONE);
    EXPECT_TRUE(release_failure_on_start(&s, kRun, 20));
    EXPECT_EQ(s.kind, RELEASE_FAIL_NOT_INSTALLED);
    // The message shows only the first 12 of the 40 digits of the running hash, and raising the
    // failure ends the hand-off.
    EXPECT_STREQ(s.error, "Zevra 2.0 was installed, but 2 starts later this computer still runs cccccccccccc");
    EXPECT_FALSE(release_failure_handoff_waiting(&s, kA));
    // Running the handed-over revision clears the hand-off; a bad hash is never handed over.
    release_failure_state t;
    release_failure_state_init(&t);
    // The bad hash is dropped without any return value to check, so even asking with the very same
    // text finds no hand-off waiting.
    release_failure_handoff(&t, "not a hash", kRun, "2.0");
    EXPECT_FALSE(release_failure_handoff_waiting(&t, "not a hash"));
    release_failure_handoff(&t, kA, kRun, "2.0");
    EXPECT_TRUE(release_failure_on_start(&t, kA, 5));
    EXPECT_EQ(t.handoff_hash[0], '\0');
}

// The name is the last path segment with the query and fragment cut off, for web addresses and
// local paths alike. When that segment is missing or holds a space, a name is built from the
// platform tag and package kind, and an empty tag becomes "unknown".
TEST(ReleaseFailure, FileNames) {
    struct Row {
        // May be null, so the failure message at the end of the loop picks a substitute text
        // instead of streaming a null pointer.
        const char *url;
        const char *tag;
        int kind;
        const char *expect;
    } rows[] = {
        {"https://h/r/zevra-1.2.3-linux-x64.tar?sig=1#x", "linux-x64", RELEASE_KIND_ARCHIVE,
         "zevra-1.2.3-linux-x64.tar"},
        {"/var/lib/zevra/updates/zevra-aaaaaaaaaaaa.tar", "linux-x64", RELEASE_KIND_ARCHIVE, "zevra-aaaaaaaaaaaa.tar"},
        {"https://h/r/bad name.tar", "linux-x64", RELEASE_KIND_ARCHIVE, "Zevra-linux-x64.tar.xz"},
        {"https://h/r/", "linux-arm64", RELEASE_KIND_APPIMAGE, "Zevra-arm64.AppImage"},
        {nullptr, "windows-x64", RELEASE_KIND_ARCHIVE, "Zevra-windows-x64.zip"},
        {nullptr, "macos-arm64", RELEASE_KIND_ARCHIVE, "Zevra-macos-arm64.zip"},
        {nullptr, "openbsd-x64", RELEASE_KIND_ARCHIVE, "Zevra-openbsd-x64.tar.gz"},
        {"", "", RELEASE_KIND_ARCHIVE, "Zevra-unknown.tar.xz"},
    };
    for (const Row &row : rows) {
        char buf[96];
        release_failure_file_name(row.url, row.tag, row.kind, buf, sizeof buf);
        EXPECT_STREQ(buf, row.expect) << (row.url ? row.url : "(none)");
    }
    // "a-long-name.tar" needs 16 bytes with its terminator and only 8 are there. The platform name
    // is cut to 7 characters plus the terminator.
    char small[8];
    release_failure_file_name("https://h/a-long-name.tar", "linux-x64", RELEASE_KIND_ARCHIVE, small, sizeof small);
    EXPECT_STREQ(small, "Zevra-l");  // too long for the buffer: the platform name, cut
}

// Empty fields change the wording: without a version the notice says "the latest version", and
// without a file name it says "the file for this computer". Kind none yields an empty text even
// though a version is set.
TEST(ReleaseFailure, Notices) {
    const std::string page = release_download_page_url();
    struct Row {
        int kind;
        const char *version;
        const char *file;
        std::string expect;
    } rows[] = {
        {RELEASE_FAIL_DOWNLOAD_MISMATCH, "1.2.3", "zevra-x.tar",
         "Zevra 1.2.3 could not be installed: the download failed its checksum. Download the new version from " +
             page + " (zevra-x.tar)."},
        {RELEASE_FAIL_RECORD_REFUSED, "", "",
         "Zevra could not be updated: the update record did not verify. Download the latest version from " + page +
             " (the file for this computer)."},
        {RELEASE_FAIL_NONE, "1.2.3", "", ""},
    };
    for (const Row &row : rows) {
        release_failure_state s = failure(row.kind, kA, row.version);
        // Set here because the failure helper doesn't fill in the file name.
        snprintf(s.file_name, sizeof s.file_name, "%s", row.file);
        char buf[400];
        release_failure_notice(&s, buf, sizeof buf);
        EXPECT_EQ(buf, row.expect);
    }
    // Unknown kinds fall back to "none" and an empty reason, so callers get a usable text for any
    // stored number.
    EXPECT_STREQ(release_failure_kind_name(42), "none");
    EXPECT_STREQ(release_failure_reason(42), "");
}

TEST(ReleaseFailure, FeedbackObjectMembersInOrder) {
    release_failure_state s = failure(RELEASE_FAIL_DOWNLOAD_FAILED);
    s.since = 77;
    release_failure_context c{.latest_version = "1.2.3", .latest_hash = kA, .running_version = "1.0",
                              .running_hash = kRun, .platform_tag = "linux-x64", .package_kind = "archive"};
    json_builder b;
    json_builder_create(&b, 2048);
    ASSERT_TRUE(release_failure_feedback_json(&s, &c, &b));
    char *text = json_builder_finish(&b);
    ASSERT_NE(text, nullptr);
    // Copied before the builder is freed, so the searches below don't depend on how long text
    // stays valid.
    const std::string t = text;
    json_builder_free(&b);
    const char *order[] = {"kind", "reason", "error", "target_version", "target_git_hash", "latest_version",
                           "latest_git_hash", "running_version", "running_git_hash", "platform_tag", "package_kind",
                           "staged_path", "file_name", "download_page_url", "since_utc"};
    size_t at = 0;
    for (const char *k : order) {
        // The opening quote and the colon are part of the search, so "kind" can't match inside
        // "package_kind".
        size_t p = t.find(std::string("\"") + k + "\":");
        ASSERT_NE(p, std::string::npos) << k;
        // Each member must start after the one before it. The 1 is added so that a first match at
        // position 0 would still pass against the initial at of 0.
        EXPECT_GT(p + 1, at) << k;
        at = p;
    }
    EXPECT_NE(t.find("\"since_utc\":77"), std::string::npos) << t;
}

}  // namespace
