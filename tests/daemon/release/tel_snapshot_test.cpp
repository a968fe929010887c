// The snapshot writer on a real station database and spool folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/compress.h"
#include "common/platform.h"
#include "common/secret_box.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/tel_internal.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tel_snapshot_test {

namespace {

// A recording station in its own temporary folder. The folder is the first member and so is
// destroyed last, after the destructor body has closed the database inside it.
struct Station {
    TestTempDir dir{"zevra-tel-snap"};
    zevrad_daemon *d = nullptr;
    telemetry_state *t = nullptr;
    Station() {
        // Set before telemetry is created, because the upload secret made there is sealed with
        // this key, which must live in the test's folder.
        secret_box_set_key_path((dir.path + "/user.key").c_str());
        d = zevrad_record_bare_create(nullptr);
        snprintf(d->config.db_path, sizeof d->config.db_path, "%s/zevra.db", dir.path.c_str());
        d->store = station_manager_create(d->config.db_path, 86400);
        t = telemetry_create(d, 1, true);  // on, the notice accepted: the station records
        d->telemetry = t;
        telemetry_start(t);
    }
    ~Station() {
        // Telemetry is stopped and freed while the store is still open, since it works on that
        // database.
        telemetry_shutdown(t);
        telemetry_destroy(t);
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
    // Takes the main lock that snapshot_locked expects its caller to hold. The result is the new
    // snapshot's number, or -1 on failure.
    int snap(const snapshot_parts &parts = SNAP_AUTO) {
        platform_lock hold(t->lock);
        return snapshot_locked(t, "periodic", nullptr, parts);
    }
    // Unpacks a spool file into a 16 MiB buffer. A failed unpacking gives an empty string, so the
    // searches for expected text in the tests then fail.
    std::string doc(int n) {
        std::string z = test_read_file(tel_snapshot_path(t, n));
        std::string out(16 << 20, '\0');
        int64_t len = compression_decompress(1, nullptr, z.data(), z.size(), out.data(), out.size());
        return len < 0 ? "" : out.substr(0, static_cast<size_t>(len));
    }
    void sql(const std::string &text) {
        ASSERT_EQ(sqlite3_exec(station_manager_db(d->store), text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    }
};

// The size is compared first, because the unsigned subtraction would wrap around for a string
// shorter than the tail.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(TelSnapshot, SpoolNames) {
    Station s;
    EXPECT_TRUE(ends_with(tel_snapshot_path(s.t, 7), "/telemetry/spool/00000007.json.zst"));
    EXPECT_TRUE(ends_with(tel_sidecar_path(s.t, 7, "cap", 0), "/telemetry/spool/00000007.cap0.zvac.zst"));
    EXPECT_TRUE(ends_with(tel_sidecar_path(s.t, 7, "clip", 15), "/telemetry/spool/00000007.clip15.zvac.zst"));
}

TEST(TelSnapshot, FailedRenameLeavesSeqAndNoTemporaryFile) {
    Station s;
    const int32_t seq = s.t->seq;
    const std::string target = tel_snapshot_path(s.t, seq);
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(test_write_file(target + "/keep", "x"));  // a folder that a rename cannot replace
    // The document is written under a temporary name and then renamed. The full folder at the
    // target makes the rename fail, so the number must stay free for the next try and the
    // temporary file must go.
    EXPECT_EQ(s.snap(), -1);
    EXPECT_EQ(s.t->seq, seq);
    EXPECT_NE(access((target + ".tmp").c_str(), F_OK), 0);
}

TEST(TelSnapshot, WithoutTheJournalTheWindowStays) {
    Station s;
    const int64_t since = s.t->since_ms;
    ASSERT_TRUE(test_write_file(s.t->journal_path, "{\"a\":1}\n"));
    // Only the journal flag and the route are changed, yet the document reports no rows and has
    // empty tables. Rows and journal share one window, so a snapshot that leaves out the journal
    // must not use up either of them.
    snapshot_parts parts = SNAP_AUTO;
    parts.journal = false;
    parts.route = "only_this";
    int n = s.snap(parts);
    ASSERT_GE(n, 0);
    std::string doc = s.doc(n);
    EXPECT_EQ(s.t->since_ms, since);
    EXPECT_EQ(test_read_file(s.t->journal_path), "{\"a\":1}\n");
    EXPECT_NE(doc.find("\"report_parts\":{\"route\":\"only_this\",\"journal\":false,\"rows\":false,"), std::string::npos);
    EXPECT_NE(doc.find("\"tables\":{}"), std::string::npos);
    EXPECT_TRUE(ends_with(doc, "\"journal\":[]}"));
}

TEST(TelSnapshot, JournalLinesThatAreNotObjectsAreLeftOut) {
    Station s;
    {
        // Start-up may have left lines in the memory buffer. They are dropped under the buffer's
        // own lock, so that the exact comparison below sees the file's lines alone.
        platform_lock hold(s.t->journal_lock);
        s.t->journal_used = 0;
    }
    // The lone brace opens an object but does not finish it, so it is refused like the plain text.
    // The carriage return after {} is tolerated.
    ASSERT_TRUE(test_write_file(s.t->journal_path, "{\nplain text\n{}\r\n{\"k\":\"v\"}\n"));
    int n = s.snap();
    ASSERT_GE(n, 0);
    std::string doc = s.doc(n);
    size_t at = doc.find("\"journal\":[");
    ASSERT_NE(at, std::string::npos);
    // The journal is the document's last member, so the text from here to the end also covers the
    // closing brace.
    EXPECT_EQ(doc.substr(at), "\"journal\":[{},{\"k\":\"v\"}]}");
    EXPECT_EQ(doc.find("plain text"), std::string::npos);
    EXPECT_NE(access(s.t->journal_path.c_str(), F_OK), 0);  // the window closed
}

TEST(TelSnapshot, PruningKeepsTheNewestAndClearsBelowNextUpload) {
    Station s;
    // With snapshot 0 from the start, files 0 to 119 exist before number 120 is taken.
    for (int k = 1; k < 120; ++k) ASSERT_TRUE(test_write_file(tel_snapshot_path(s.t, k), "z"));
    s.t->seq = 120;
    s.t->next_upload = 10;
    ASSERT_EQ(s.snap(), 120);
    // Numbers 25 to 120 remain, which is 96 files. The upload position moves from 10 to 25, as it
    // would otherwise point at files that are gone.
    EXPECT_EQ(s.t->next_upload, 25);
    for (int k = 10; k <= 24; ++k) EXPECT_NE(access(tel_snapshot_path(s.t, k).c_str(), F_OK), 0) << k;
    EXPECT_EQ(access(tel_snapshot_path(s.t, 25).c_str(), F_OK), 0);
}

TEST(TelSnapshot, ATableCutAtItsRowLimitContinuesNextSnapshot) {
    Station s;
    // Moving the window back leaves room for 2001 stamps one millisecond apart, all in the past.
    const long long since = s.t->since_ms - 100000;  // rows of the last 100 s
    s.t->since_ms = since;
    // One transaction spares a separate commit for each of the 2001 inserts.
    s.sql("BEGIN");
    for (int i = 1; i <= 2001; ++i)
        s.sql("INSERT INTO messages (sender, receiver, body, last_heard_ms, mine, emerg_call_kind) VALUES ('N0AAA','CQ','m" +
              std::to_string(i) + "'," + std::to_string(since + i) + ",0,0)");
    s.sql("COMMIT");
    int n = s.snap();
    ASSERT_GE(n, 0);
    // The cut falls after row 2000, and the window restarts one millisecond before that row's
    // stamp, so other rows with the same stamp could not be lost. The cost is a repeat: m2000
    // appears again, while m1999 lies on the new cursor and does not.
    EXPECT_EQ(s.t->since_ms, since + 1999);
    std::string next = s.doc(s.snap());
    EXPECT_NE(next.find("\"body\":\"m2000\""), std::string::npos);
    EXPECT_NE(next.find("\"body\":\"m2001\""), std::string::npos);
    EXPECT_EQ(next.find("\"body\":\"m1999\""), std::string::npos);
}

}  // namespace

}  // namespace tel_snapshot_test
