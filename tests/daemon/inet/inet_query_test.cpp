// Internet queries on a real worker against our own web source: adding and its refusals, the
// run's outcomes recorded in the row (one-off, expired, tracked again at its interval, the
// on-air road), changes and removals told to the hook, and the bootstrap at start (migration,
// eviction, scheduling by when each query is due, at most 128).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_query.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/stationdb/inet_queries.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

struct Changes {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<int64_t> ids;

    size_t count(int64_t id) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (int64_t i : ids) n += i == id;
        return n;
    }
    bool wait(int64_t id, size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::milliseconds(test_wait_ms(30000)), [&] {
            size_t k = 0;
            for (int64_t i : ids) k += i == id;
            return k >= n;
        });
    }
};

Changes g_changes;

void on_changed(void *, int64_t id) {
    std::lock_guard<std::mutex> hold(g_changes.lock);
    g_changes.ids.push_back(id);
    g_changes.cv.notify_all();
}

class InetQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();  // before the first fetch, for the other tests of this program
        fetcher_global_init();
    }
    void SetUp() override {
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        raw = std::make_unique<RawDb>(dir.path + "/s.db");
        ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
        web.script(R"({"/ok": {"body": "{\"t\": 1}"}, "/gone": {"status": 404}})");
        add_source("ok", "/ok", 1, 900);
        add_source("gone", "/gone", 1, 900);
        add_source("off", "/ok", 0, 900);
        inet_query_set_changed_hook(on_changed, nullptr);
        std::lock_guard<std::mutex> hold(g_changes.lock);
        g_changes.ids.clear();
    }
    void TearDown() override {
        inet_worker_destroy(worker);
        inet_query_set_changed_hook(nullptr, nullptr);
        raw.reset();
        station_manager_destroy(sm);
    }
    void add_source(const std::string &id, const std::string &path, int enabled, int refresh_s) {
        std::string sql = "INSERT INTO source_def(id,name,output_kind,url_template,extractor_json,refresh_s,enabled,"
                          "updated_ms) VALUES('" + id + "','t','kind_" + id + "','" + web.url(path) +
                          R"(','{"type":"jsonpath","fields":{"t":"$.t"}}',)" + std::to_string(refresh_s) + "," +
                          std::to_string(enabled) + ",1)";
        ASSERT_TRUE(raw->exec(sql.c_str())) << sql;
    }
    int64_t add(const char *source, const char *mode, int freshness = 0, int64_t expires = 0) {
        int64_t id = -1;
        EXPECT_EQ(inet_query_add(sm, worker, source, nullptr, mode, "label", "operator", freshness, expires, &id, err,
                                 sizeof err),
                  0)
            << err;
        return id;
    }
    std::string row(int64_t id, const char *columns) {
        return raw->text(("SELECT " + std::string(columns) + " FROM inet_query WHERE id=" + std::to_string(id)).c_str());
    }
    size_t fetches(const std::string &path) {
        size_t n = 0;
        for (const std::string &r : web.requests()) n += r.find("\"path\": \"" + path + "\"") != std::string::npos;
        return n;
    }

    TestTempDir dir{"zevra-query"};
    station_manager *sm = nullptr;
    std::unique_ptr<RawDb> raw;
    InetFake web;
    inet_worker *worker = inet_worker_create();
    char err[128];
};

TEST_F(InetQueryTest, AddingRefusals) {
    struct Row {
        const char *source, *mode, *error;
    } rows[] = {
        {"ok", "always", "mode must be one_off|tracked|peer_served"},
        {"ok", "", "mode must be one_off|tracked|peer_served"},
        {"off", "tracked", "unknown or disabled source_id"},
        {"nope", "one_off", "unknown or disabled source_id"},
        {nullptr, "one_off", "null arg"},
        {"ok", nullptr, "null arg"},
    };
    for (const Row &r : rows) {
        int64_t id = -1;
        EXPECT_EQ(inet_query_add(sm, worker, r.source, nullptr, r.mode, nullptr, nullptr, 0, 0, &id, err, sizeof err), -1);
        EXPECT_STREQ(err, r.error);
        EXPECT_EQ(id, -1);
    }
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM inet_query"), 0);
    EXPECT_EQ(g_changes.ids.size(), 0u);
}

TEST_F(InetQueryTest, RunsAreRecorded) {
    // A one-off whose fetch got 404: disabled, with the status and its text.
    int64_t gone = add("gone", "one_off");
    ASSERT_TRUE(g_changes.wait(gone, 2));  // the add, then the run
    EXPECT_EQ(row(gone, "enabled||'|'||last_status||'|'||last_error||'|'||last_source||'|'||output_kind"),
              "0|404|HTTP 404|inet|kind_gone");
    EXPECT_GT(raw->scalar(("SELECT last_fetched_ms FROM inet_query WHERE id=" + std::to_string(gone)).c_str()),
              1700000000000LL);
    EXPECT_TRUE(log_history_has(("inet query #" + std::to_string(gone) + " (gone) -> HTTP 404").c_str(), 4096));

    // Expired: disabled at its run, nothing fetched.
    int64_t old = add("ok", "one_off", 0, platform_real_wall_ms() - 1000);
    ASSERT_TRUE(g_changes.wait(old, 2));
    EXPECT_EQ(row(old, "enabled||'|'||last_status||'|'||last_error||'|'||coalesce(last_source,'-')"),
              "0|0|expired before fetch|-");
    EXPECT_EQ(fetches("/ok"), 0u);

    // Tracked with a freshness of 1 s: runs again and stays enabled; success clears the error.
    int64_t tracked = add("ok", "tracked", 1);
    ASSERT_TRUE(g_changes.wait(tracked, 3));
    EXPECT_EQ(row(tracked, "enabled||'|'||last_status||'|'||coalesce(last_error,'-')||'|'||freshness_max_s"),
              "1|200|-|1");
    EXPECT_GE(fetches("/ok"), 2u);
    EXPECT_EQ(raw->text("SELECT payload_json FROM source_data WHERE source_id='ok'"), R"({"t":1})");
    // The on-air road: not sent (no on-air proxy here), nothing recorded.
    int64_t ota = -1;
    ASSERT_EQ(inet_query_add_with_session(sm, worker, "ok", R"({"a":"1"})", "peer_served", nullptr, "K1ABC", 0, 0, 7,
                                          "ota", &ota, err, sizeof err),
              0);
    EXPECT_EQ(row(ota, "transport||'|'||ota_session||'|'||requestor||'|'||params_json"), R"(ota|7|K1ABC|{"a":"1"})");
    EXPECT_EQ(row(ota, "params_hash").size(), 32u);
    for (int i = 0; i < test_wait_ms(20000) / 10 && !log_history_has("OTA send failed", 4096); i++)
        platform_sleep_us(10000);
    EXPECT_TRUE(log_history_has(("inet query #" + std::to_string(ota) + " OTA send failed").c_str(), 4096));
    EXPECT_EQ(row(ota, "enabled||'|'||last_fetched_ms"), "1|0");
}

TEST_F(InetQueryTest, ChangesAndRemovals) {
    inet_worker_destroy(worker);
    worker = nullptr;
    inet_worker *stopped = inet_worker_create();
    int64_t id = -1;
    ASSERT_EQ(inet_query_add(sm, stopped, "ok", R"({"x":"1"})", "tracked", "a", nullptr, 0, 0, &id, err, sizeof err), 0);
    inet_worker_destroy(stopped);  // its run may or may not have happened; the row stays
    struct Row {
        const char *label;
        int freshness, enabled;
        const char *want;
    } rows[] = {
        {"b", 0, -1, "b|-|1"},
        {"", 60, -1, "b|60|1"},
        {nullptr, -5, 0, "b|60|0"},
        {"c", 30, 1, "c|30|1"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(inet_query_set(sm, id, r.label, r.freshness, r.enabled, err, sizeof err), 0);
        EXPECT_EQ(row(id, "label||'|'||coalesce(freshness_max_s,'-')||'|'||enabled"), r.want);
    }
    // The interval a tracked query runs again at.
    EXPECT_EQ(station_inet_query_interval_s(sm, id), 30);
    raw->exec(("UPDATE inet_query SET freshness_max_s=NULL WHERE id=" + std::to_string(id)).c_str());
    EXPECT_EQ(station_inet_query_interval_s(sm, id), 900) << "the source's refresh_s";
    raw->exec("UPDATE source_def SET enabled=0 WHERE id='ok'");
    EXPECT_EQ(station_inet_query_interval_s(sm, id), 0) << "a disabled source gives none";

    EXPECT_EQ(inet_query_set(sm, 999, "x", 0, -1, err, sizeof err), 0) << "no row: still told";
    EXPECT_EQ(g_changes.count(999), 1u);
    EXPECT_EQ(inet_query_refresh(sm, nullptr, id, err, sizeof err), -1);
    EXPECT_STREQ(err, "null arg");
    inet_worker *w = inet_worker_create();
    EXPECT_EQ(inet_query_refresh(sm, w, 999, err, sizeof err), -1);
    EXPECT_STREQ(err, "not found");
    inet_worker_destroy(w);

    inet_query_mark_unanswered(sm, id);
    EXPECT_EQ(row(id, "enabled||'|'||last_status||'|'||last_error"), "0|0|no station answered");
    EXPECT_TRUE(log_history_has("inet_query_unanswered", 4096));

    size_t told = g_changes.count(id);
    EXPECT_EQ(inet_query_remove(sm, id, err, sizeof err), 0);
    EXPECT_EQ(inet_query_remove(sm, id, err, sizeof err), -1);
    EXPECT_STREQ(err, "not found");
    EXPECT_EQ(g_changes.count(id), told + 1);
}

TEST_F(InetQueryTest, BootstrapMigratesEvictsAndSchedules) {
    inet_worker_destroy(worker);
    worker = nullptr;
    const int64_t now = platform_real_wall_ms();
    auto cell = [&](const char *source, const char *params, int64_t fetched) {
        std::string sql = "INSERT INTO source_data(source_id,params_hash,params_json,fetched_ms) VALUES('" +
                          std::string(source) + "',lower(hex(randomblob(16))),'" + params + "'," +
                          std::to_string(fetched) + ")";
        ASSERT_TRUE(raw->exec(sql.c_str()));
    };
    cell("ok", R"({"a":"1"})", now - 100000);     // fresh: due 500 s after start
    cell("gone", R"({"a":"2"})", now - 700000);   // overdue: runs at once
    cell("ok", R"({"a":"3"})", now - 100000);
    cell("off", "{}", now - 8LL * 86400000);      // disabled source, eight days old: evicted
    cell("off", R"({"b":"1"})", now - 1000);      // disabled source, recent: kept, no query
    // Their sources' refresh_s makes the intervals 600 s.
    raw->exec("UPDATE source_def SET refresh_s=600");

    // First start: the migrated queries were never fetched, so all three are due at once.
    inet_worker *w = inet_worker_create();
    inet_query_bootstrap(sm, w);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM inet_query WHERE mode='tracked' AND requestor='migration'"), 3);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM source_data"), 4);
    EXPECT_TRUE(log_history_has("inet queries: migrated 3 existing cell(s) to tracked queries", 4096));
    EXPECT_TRUE(log_history_has("inet cache: evicted 1 stale unreferenced cell(s)", 4096));
    EXPECT_TRUE(log_history_has("inet queries: scheduled 3 tracked queries", 4096));
    inet_worker_destroy(w);

    // Next start: due times come from each query's last fetch; the overdue one runs at once.
    raw->exec("UPDATE inet_query SET last_fetched_ms=(SELECT fetched_ms FROM source_data d WHERE "
              "d.source_id=inet_query.source_id AND d.params_hash=inet_query.params_hash)");
    {
        std::lock_guard<std::mutex> hold(g_changes.lock);
        g_changes.ids.clear();
    }
    int64_t overdue = raw->scalar("SELECT id FROM inet_query WHERE source_id='gone'");
    const size_t fetched_ok = fetches("/ok");
    w = inet_worker_create();
    inet_query_bootstrap(sm, w);
    ASSERT_TRUE(g_changes.wait(overdue, 1));
    EXPECT_EQ(row(overdue, "last_status"), "404");
    EXPECT_EQ(fetches("/ok"), fetched_ok) << "the fresh ones wait their 500 s";
    EXPECT_EQ(g_changes.count(overdue), 1u);
    inet_worker_destroy(w);

    // 130 tracked queries: 128 scheduled.
    for (int i = 0; i < 127; i++)
        raw->exec(("INSERT INTO inet_query(source_id,params_json,params_hash,output_kind,mode,enabled,"
                   "last_fetched_ms,created_ms,updated_ms) VALUES('ok','{}','h','k','tracked',1," +
                   std::to_string(now) + ",1,1)")
                      .c_str());
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM inet_query WHERE mode='tracked' AND enabled=1"), 130);
    w = inet_worker_create();
    inet_query_bootstrap(sm, w);
    EXPECT_TRUE(log_history_has("inet queries: scheduled 128 tracked queries", 4096));
    // The worker is full: a refresh is refused.
    int64_t any = raw->scalar("SELECT MAX(id) FROM inet_query");
    EXPECT_EQ(inet_query_refresh(sm, w, any, err, sizeof err), -1);
    EXPECT_STREQ(err, "queue full or worker stopped");
    inet_worker_destroy(w);
}

TEST_F(InetQueryTest, BootstrapDropsFinishedQueriesServedForOthersAfterAWeek) {
    const int64_t now = platform_real_wall_ms(), day = 86400000;
    struct Row {
        const char *mode;
        int enabled;
        int64_t age_ms;
        bool kept;
    } rows[] = {
        {"peer_served", 0, 8 * day, false},
        {"peer_served", 0, 6 * day, true},
        {"peer_served", 1, 8 * day, true},  // its fetch has not finished
        {"one_off", 0, 8 * day, true},      // the station's own
    };
    std::vector<int64_t> ids;
    for (const Row &r : rows) {
        raw->exec(("INSERT INTO inet_query(source_id,params_json,params_hash,output_kind,mode,enabled,"
                   "last_fetched_ms,created_ms,updated_ms) VALUES('off','{}','h','k','" +
                   std::string(r.mode) + "'," + std::to_string(r.enabled) + ",0,1," +
                   std::to_string(now - r.age_ms) + ")")
                      .c_str());
        ids.push_back(raw->scalar("SELECT max(id) FROM inet_query"));
    }
    inet_worker *w = inet_worker_create();
    inet_query_bootstrap(sm, w);
    inet_worker_destroy(w);
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(raw->scalar(("SELECT COUNT(*) FROM inet_query WHERE id=" + std::to_string(ids[i])).c_str()),
                  rows[i].kept ? 1 : 0)
            << i;
    EXPECT_TRUE(log_history_has("inet queries: dropped 1 old peer-served query", 4096));
}

}  // namespace
