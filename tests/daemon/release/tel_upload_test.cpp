// The upload passes against our own project server on 127.0.0.1 (HTTPS, a test CA), with a real
// station database and spool; the record is driven directly, without the daemon's tick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "common/secret_box.h"
#include "common/version.h"
#include "daemon/audio/capture_file.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/inet/fetcher.h"
#include "daemon/release/tel_internal.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/log_events.h"
#include "tests/support/project_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tel_upload_test {

namespace {

// A recording station joined to its own fake server. Setup is in open() and not in a constructor,
// so that a test can stop with an assertion when a step fails.
struct Station {
    TestTempDir dir{"zevra-tel"};
    ProjectFake fake;
    zevrad_daemon *d = nullptr;
    telemetry_state *t = nullptr;

    bool open() {
        if (!fake.start(ZEVRA_SOURCE_DIR) || !fake.trust()) return false;
        // A static local runs its initialiser once per process, so the fetcher's global setup is
        // not repeated for each station.
        static bool once = [] {
            fetcher_global_init();
            return true;
        }();
        (void)once;
        // The address is put in the environment first, because the next call is what reads it.
        // Both come before telemetry is created, so uploads go to the fake server.
        setenv("ZEVRA_TEST_UPDATE_BASE_URL", fake.url().c_str(), 1);
        zevra_build_take_test_env();
        secret_box_set_key_path((dir.path + "/user.key").c_str());
        d = zevrad_record_bare_create(nullptr);
        if (!d) return false;
        snprintf(d->config.db_path, sizeof d->config.db_path, "%s/zevra.db", dir.path.c_str());
        snprintf(d->config.callsign, sizeof d->config.callsign, "N0CALL");
        d->store = station_manager_create(d->config.db_path, 86400);
        if (!d->store) return false;
        t = telemetry_create(d, 1, true);
        d->telemetry = t;
        if (!t || t->exempt) return false;
        telemetry_start(t);  // the "start" snapshot, number 0
        // The start snapshot has taken number 0, so each opened station already has one snapshot
        // waiting.
        return t->seq == 1;
    }
    ~Station() {
        telemetry_shutdown(t);
        telemetry_destroy(t);
        // The daemon record is still null when open() stopped early, and then there is no store to
        // close.
        if (d) {
            station_manager_destroy(d->store);
            zevrad_record_bare_destroy(d);
        }
    }
    // Takes snapshots until count are waiting.
    void waiting(int count) {
        // The count includes the start snapshot: waiting(3) on a fresh station takes two more and
        // ends with seq at 3. The lock is held throughout, as snapshot_locked requires.
        platform_lock hold(t->lock);
        while (t->seq - t->next_upload < count) ASSERT_GE(snapshot_locked(t, "periodic", nullptr, SNAP_AUTO), 0);
    }
    bool exists(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }
    std::string setting(const char *key) {
        char buf[128] = "";
        station_manager_setting_get(d->store, key, buf, sizeof buf);
        return buf;
    }
};

// Builds the script for the fake server. {200, 503} gives
// {"answers":[{"status":200},{"status":503}],"default":{"status":200}}; requests are answered in
// list order, and the default serves those after the list is used up.
std::string answers(const std::vector<int> &statuses, int default_status = 200) {
    std::string s = "{\"answers\":[";
    for (size_t i = 0; i < statuses.size(); ++i)
        s += (i ? "," : "") + std::string("{\"status\":") + std::to_string(statuses[i]) + "}";
    return s + "],\"default\":{\"status\":" + std::to_string(default_status) + "}}";
}

TEST(TelUpload, AnswersDecideFilesErrorsAndBackOff) {
    struct Case {
        std::vector<int> statuses;
        int waiting;
        int requests;
        int next_upload;
        const char *error;
        int backoff;
        std::vector<bool> files_left;  // snapshots 0.. still in the spool
    } cases[] = {
        {{200, 200, 503}, 3, 3, 2, "server error", 300, {false, false, true}},
        {{413}, 2, 1, 1, "server error", 300, {false, true}},  // 413 removes and moves on, then backs off
        {{401}, 1, 1, 0, "server refused this installation", 300, {true}},
        {{200}, 1, 1, 1, "", 0, {false}},
    };
    // In the first case two snapshots are accepted and removed, and the 503 ends the pass with
    // number 2 kept for later. A 413 drops snapshot 0 but still ends the pass, so number 1 is not
    // tried. A 401 keeps its file. Each case has a fresh station, as position and back-off carry
    // over between passes.
    for (const Case &c : cases) {
        Station s;
        ASSERT_TRUE(s.open());
        ASSERT_TRUE(s.fake.answers(answers(c.statuses)));
        s.waiting(c.waiting);
        // Rounded down to whole seconds and read before the pass, so it is a lower bound for the
        // retry time, which is an absolute time in seconds.
        const int64_t before_s = platform_wall_ms() / 1000;
        tel_upload_pass(s.t);
        auto reqs = s.fake.requests();
        EXPECT_EQ(static_cast<int>(reqs.size()), c.requests);
        EXPECT_EQ(s.t->next_upload, c.next_upload);
        // The position is also stored in the database, where a later run can find it.
        EXPECT_EQ(s.setting("telemetry.next_upload"), std::to_string(c.next_upload));
        EXPECT_STREQ(s.t->upload_error, c.error);
        EXPECT_EQ(s.t->backoff_s, c.backoff);
        if (c.backoff) {
            EXPECT_GE(s.t->retry_after_s, before_s + c.backoff);
        }
        for (size_t n = 0; n < c.files_left.size(); ++n)
            EXPECT_EQ(s.exists(tel_snapshot_path(s.t, n)), c.files_left[n]) << n;
    }
}

TEST(TelUpload, BackOffDoublesAndSuccessResetsIt) {
    Station s;
    ASSERT_TRUE(s.open());
    log_events_start();
    ASSERT_TRUE(s.fake.answers(answers({503, 503}, 200)));
    tel_upload_pass(s.t);
    EXPECT_EQ(s.t->backoff_s, 300);
    // The pass itself does not look at the retry time: called again at once, it sends a second
    // request. That lets the test reach 300, 600 and then 0 without waiting.
    tel_upload_pass(s.t);
    EXPECT_EQ(s.t->backoff_s, 600);
    auto failed = log_events_named("telemetry_upload_failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(log_event_int(failed[0], "http_status"), 503);
    EXPECT_EQ(log_event_field(failed[0], "error"), "server error");
    tel_upload_pass(s.t);
    EXPECT_EQ(s.t->backoff_s, 0);
    EXPECT_STREQ(s.t->upload_error, "");
    EXPECT_EQ(log_events_named("telemetry_uploaded").size(), 1u);
}

TEST(TelUpload, EightPerPass) {
    Station s;
    ASSERT_TRUE(s.open());
    s.waiting(20);
    tel_upload_pass(s.t);
    // The fake counts requests over its whole life, so the second pass brings the total to 16 and
    // leaves 4 of the 20 waiting.
    EXPECT_EQ(s.fake.requests().size(), 8u);
    EXPECT_EQ(s.t->next_upload, 8);
    tel_upload_pass(s.t);
    EXPECT_EQ(s.fake.requests().size(), 16u);
    EXPECT_EQ(s.t->next_upload, 16);
}

TEST(TelUpload, HeadersInOrderAndNoSecretInTheDocumentOrDatabase) {
    // Log capture begins before the station opens, so the search for the secret further down also
    // covers what is logged during start-up.
    log_events_start();
    Station s;
    ASSERT_TRUE(s.open());
    tel_upload_pass(s.t);
    auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string &r = reqs[0];
    std::vector<std::string> ours = {"\"Content-Type\", \"application/zstd\"",
                                     std::string("\"Authorization\", \"Bearer ") + s.t->upload_secret + "\"",
                                     std::string("\"X-Zevra-Install\", \"") + s.t->install_id + "\"",
                                     "\"X-Zevra-Snapshot\", \"0\"", "\"X-Zevra-Version\", \"dev "};
    size_t at = 0;
    // Each search begins where the previous header was found, so a header that is present but out
    // of order fails.
    for (const std::string &h : ours) {
        size_t p = r.find(h, at);
        ASSERT_NE(p, std::string::npos) << h;
        at = p;
    }
    EXPECT_NE(r.find("\"path\": \"/api/telemetry/v1/dev/upload\""), std::string::npos);
    ASSERT_EQ(strlen(s.t->upload_secret), 64u);
    // The body (unpacked by the fake) is the document, without the secret.
    std::string body = log_event_field(r, "body");
    // Searching backwards from position 0 can match at the very start only, which pins the first
    // members and their order.
    EXPECT_EQ(body.rfind("{\"snapshot_format\":1,\"snap_seq\":0,\"snap_reason\":\"start\",", 0), 0u);
    EXPECT_EQ(body.find(s.t->upload_secret), std::string::npos);
    // Sealed at rest: the database file never holds it in clear.
    EXPECT_EQ(test_read_file(s.d->config.db_path).find(s.t->upload_secret), std::string::npos);
    EXPECT_EQ(test_read_file(s.t->journal_path).find(s.t->upload_secret), std::string::npos);
    EXPECT_EQ(log_events_saying(s.t->upload_secret), 0u);
    json_builder b;
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    telemetry_status_json(s.t, &b);
    EXPECT_EQ(std::string(json_builder_finish(&b)).find(s.t->upload_secret), std::string::npos);
    json_builder_free(&b);
}

TEST(TelUpload, ControlAndJournalGoOnWhileATransferIsHeldOpen) {
    Station s;
    ASSERT_TRUE(s.open());
    // The four-second delay keeps the transfer open long enough for the checks made meanwhile.
    ASSERT_TRUE(s.fake.answers("{\"answers\":[{\"status\":200,\"delay_s\":4}]}"));
    std::atomic<bool> done{false};
    std::thread pass([&] {
        tel_upload_pass(s.t);
        done = true;
    });
    // Once the request has arrived the pass is surely inside its transfer, so the calls below
    // really compete with it.
    ASSERT_TRUE(s.fake.wait_requests(1, test_wait_ms(20000)));
    // The server holds the answer: the status (main lock) and the journal sink still answer.
    json_builder b;
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    // This would block until the server answers if the pass kept the main lock during the
    // transfer.
    telemetry_status_json(s.t, &b);
    json_builder_free(&b);
    size_t before;
    {
        platform_lock hold(s.t->journal_lock);
        before = s.t->journal_used;
    }
    // 25 is the length of the line without a terminator. The journal buffer has its own lock, and
    // its growth shows that the line was taken.
    telemetry_log_sink("{\"event\":\"during_upload\"}", 25);
    {
        platform_lock hold(s.t->journal_lock);
        EXPECT_GT(s.t->journal_used, before);
    }
    // Had one of the calls waited for the pass, it would be finished by now and this check would
    // fail.
    EXPECT_FALSE(done.load());  // all of that happened while the transfer was still open
    // The join comes before the position is read, so the pass thread can no longer be changing it.
    pass.join();
    EXPECT_EQ(s.t->next_upload, 1);
}

TEST(TelUpload, SidecarsSpendTheDailyCapAndWaitForTheNextDay) {
    Station s;
    ASSERT_TRUE(s.open());
    log_events_start();
    // Snapshot 0 carries a capture sidecar of 1000 bytes.
    ASSERT_TRUE(test_write_file(tel_sidecar_path(s.t, 0, "cap", 0), std::string(1000, 'z')));
    const int32_t today = ac_day_of(platform_wall_ms());
    s.t->audio_day = today;
    // Ten bytes are left of the day's allowance, too few for the 1000-byte sidecar. The snapshot
    // does not count against it and still goes out, while the sidecar keeps its file and its place
    // in the queue.
    s.t->audio_day_bytes = TEL_AUDIO_DAY_CAP - 10;
    tel_upload_pass(s.t);
    EXPECT_EQ(s.fake.requests().size(), 1u);  // the snapshot only
    EXPECT_EQ(s.t->cap_up_next, 0);
    auto deferred = log_events_named("audio_upload_deferred_daily_cap");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(log_event_field(deferred[0], "kind"), "capture");
    EXPECT_TRUE(s.exists(tel_sidecar_path(s.t, 0, "cap", 0)));
    // The next UTC day starts from 0.
    s.t->audio_day = today - 1;
    // No snapshot is waiting any more, so the second request is the sidecar alone. The stored day
    // is not today, so counting restarts and ends at 1000 and not at the old total plus 1000.
    tel_upload_pass(s.t);
    auto reqs = s.fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[1].find("\"X-Zevra-Capture\", \"0\""), std::string::npos);
    EXPECT_EQ(s.t->cap_up_next, 1);
    EXPECT_EQ(s.t->audio_day_bytes, 1000);
    EXPECT_FALSE(s.exists(tel_sidecar_path(s.t, 0, "cap", 0)));
    EXPECT_EQ(s.setting("telemetry.audio_day_bytes"), "1000");
}

TEST(TelUpload, FailedSidecarGivesItsBytesBack) {
    Station s;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(test_write_file(tel_sidecar_path(s.t, 0, "clip", 0), std::string(500, 'c')));
    // The first answer serves snapshot 0 and the second its sidecar, as a snapshot goes before its
    // audio.
    ASSERT_TRUE(s.fake.answers(answers({200, 500})));
    tel_upload_pass(s.t);
    EXPECT_EQ(s.fake.requests().size(), 2u);
    // A failed transfer must not use up the allowance, or repeated failures would block the day's
    // audio. The file and the position stay as they were, so the same sidecar is next in line.
    EXPECT_EQ(s.t->audio_day_bytes, 0);
    EXPECT_EQ(s.t->cap_up_next, 0);
    EXPECT_TRUE(s.exists(tel_sidecar_path(s.t, 0, "clip", 0)));
}

}  // namespace

}  // namespace tel_upload_test
