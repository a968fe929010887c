/*
 * Each run is a query_job posted to the worker that carries the row's id and not its contents, so
 * query_job_run reads the row afresh and sees changes and removals made while the job waited. It
 * then refreshes the cell itself and records the outcome, or hands the request to the on-air
 * sender. A tracked query keeps going by posting its next run at the end of the current one, so an
 * early return ends that chain. The chains live in the worker's memory, and inet_query_bootstrap
 * rebuilds them from the rows at start. The two callbacks are each kept with their user pointer
 * under a lock of their own.
 */
#include "daemon/inet/inet_query.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/inet/inet_source.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/stationdb/inet_queries.h"

namespace {

// Upper bound applied before the delay is narrowed to uint32_t; in days it is about 24.8. A longer
// delay is cut to it.
constexpr int64_t kMaxDelayMs = 2147483647;

// Guards the hook and its user pointer as a pair, so a reader can't get a new hook with an old
// pointer.
std::mutex g_hook_lock;
inet_query_changed_hook g_hook = nullptr;
void *g_hook_user = nullptr;

// The job belongs to the worker once it is accepted and is deleted by query_job_cleanup. sm and w
// are borrowed and must outlive it.
struct query_job {
    station_manager *sm;
    inet_worker *w;
    int64_t id;
};

// Copies the pair under the lock and calls outside it, so a hook that itself installs or removes
// the hook doesn't deadlock.
void changed(int64_t id) {
    inet_query_changed_hook hook;
    void *user;
    {
        std::lock_guard<std::mutex> hold(g_hook_lock);
        hook = g_hook;
        user = g_hook_user;
    }
    if (hook) hook(user, id);
}

int fail(char *err, size_t size, const char *why) {
    if (err && size) text_copy(err, size, why);
    return -1;
}

void query_job_run(void *data);
void query_job_cleanup(void *data) { delete static_cast<query_job *>(data); }

// Posts a run of the query after delay_ms; false (nothing posted) when refused.
bool post_run(station_manager *sm, inet_worker *w, int64_t id, int64_t delay_ms) {
    auto *job = new (std::nothrow) query_job{sm, w, id};
    if (!job) return false;
    // An overdue query gives a negative delay, which the cast to uint32_t would turn into a very
    // long one; it runs at once instead.
    if (delay_ms < 0) delay_ms = 0;
    if (delay_ms > kMaxDelayMs) delay_ms = kMaxDelayMs;
    if (inet_worker_post_delayed_onair(w, static_cast<uint32_t>(delay_ms), query_job_run, query_job_cleanup, job))
        return true;
    // A refused post does not call the cleanup, so the job is still ours to delete.
    delete job;
    return false;
}

std::mutex g_ota_lock;
inet_query_ota_sender g_ota = nullptr;
void *g_ota_user = nullptr;

// The on-air road's request, sent by the on-air internet proxy when the station has one.
bool ota_request_send(int64_t id, char *err, size_t size) {
    inet_query_ota_sender send;
    void *user;
    {
        std::lock_guard<std::mutex> hold(g_ota_lock);
        send = g_ota;
        user = g_ota_user;
    }
    if (send) return send(user, id, err, size);
    text_copy(err, size, "the on-air internet proxy is not available on this station");
    return false;
}

// Runs on the worker without its lock held, which is what allows the post_run at the end. The
// early returns leave the job alone, because the worker calls query_job_cleanup after this
// function in every case.
void query_job_run(void *data) {
    auto *job = static_cast<query_job *>(data);
    inet_query_snapshot q;
    if (!station_inet_query_snapshot(job->sm, job->id, &q)) {
        log_write(LOG_DEBUG, LOG_CAT_INET, "inet query #%lld vanished before fetch; dropping",
                  static_cast<long long>(job->id));
        return;
    }
    if (!q.enabled) {
        log_write(LOG_DEBUG, LOG_CAT_INET, "inet query #%lld disabled; skipping fetch", static_cast<long long>(job->id));
        return;
    }
    const bool tracked = q.mode == "tracked";
    // An expiry of 0 or less means none. An expired tracked query also ends here, since the return
    // comes before its next run is posted.
    if (q.expires_at_ms > 0 && q.expires_at_ms <= platform_real_wall_ms()) {
        int64_t now = platform_real_wall_ms();
        station_inet_query_record(job->sm, job->id, 0, now, "expired before fetch", nullptr, 0, now);
        changed(job->id);
        return;
    }
    // On this road the run ends with the sending: nothing is recorded in the row and the hook is
    // not called here, whether the send worked or not.
    if (q.transport == "ota") {
        char why[160] = "";
        if (ota_request_send(job->id, why, sizeof why))
            log_write(LOG_INFO, LOG_CAT_INET, "inet query #%lld OTA INET_REQ sent", static_cast<long long>(job->id));
        else
            log_write(LOG_WARN, LOG_CAT_INET, "inet query #%lld OTA send failed: %s", static_cast<long long>(job->id),
                      why);
    } else {
        char err[256] = "";
        // Empty parameters go as null, which makes the refresh use the source's default
        // parameters.
        int result = inet_source_refresh_sync(job->sm, q.source_id.c_str(),
                                              q.params_json.empty() ? nullptr : q.params_json.c_str(), err, sizeof err);
        if (result < 0)
            log_write(LOG_WARN, LOG_CAT_INET, "inet query #%lld (%s) failed: %s", static_cast<long long>(job->id),
                      q.source_id.c_str(), err);
        else
            log_write(LOG_INFO, LOG_CAT_INET, "inet query #%lld (%s) -> HTTP %d", static_cast<long long>(job->id),
                      q.source_id.c_str(), result);
        // A 304 counts as success because the cached cell is still current. A 404 is recorded as
        // status 404 with "HTTP 404", and a result of -1 as status 0 with the text from err.
        const bool good = result == 304 || (result >= 200 && result <= 299);
        int64_t now = platform_real_wall_ms();
        // The 0 given for modes other than tracked is the value inet_query_mark_unanswered passes
        // to disable its query; a tracked query passes -1 and goes on to its next run.
        station_inet_query_record(job->sm, job->id, result < 0 ? 0 : result, now, good ? nullptr : err, "inet",
                                  tracked ? -1 : 0, now);
        changed(job->id);
    }
    if (!tracked) return;
    // Read again after the fetch, so a freshness changed meanwhile counts from the next run. The
    // interval starts at the end of this run: 600 s posts a delay of 600000 ms from now. An
    // interval of 0 or less ends the chain.
    int64_t interval_s = station_inet_query_interval_s(job->sm, job->id);
    if (interval_s > 0) post_run(job->sm, job->w, job->id, interval_s * 1000);
}

bool mode_known(const char *mode) {
    return strcmp(mode, "tracked") == 0 || strcmp(mode, "one_off") == 0 || strcmp(mode, "peer_served") == 0;
}

}  // namespace

void inet_query_set_changed_hook(inet_query_changed_hook hook, void *user) {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    g_hook = hook;
    g_hook_user = hook ? user : nullptr;
}

void inet_query_set_ota_sender(inet_query_ota_sender send, void *user) {
    std::lock_guard<std::mutex> hold(g_ota_lock);
    g_ota = send;
    g_ota_user = send ? user : nullptr;
}

int inet_query_add_with_session(station_manager *sm, inet_worker *w, const char *source_id, const char *params,
                                const char *mode, const char *label, const char *requestor, int freshness_s,
                                int64_t expires_at_ms, int64_t ota_session, const char *transport, int64_t *id_out,
                                char *err, size_t err_size) {
    if (!sm || !w || !source_id || !mode) return fail(err, err_size, "null arg");
    if (!mode_known(mode)) return fail(err, err_size, "mode must be one_off|tracked|peer_served");
    char hash[33];
    // Null and empty parameters give the same hash.
    inet_source_params_hash(params ? params : "", hash);
    const int64_t now = platform_real_wall_ms();
    inet_query_new q{.source_id = source_id,
                     .params_json = params ? params : "",
                     .params_hash = hash,
                     .mode = mode,
                     .label = label,
                     .requestor = requestor,
                     .transport = transport,
                     .freshness_max_s = freshness_s,
                     .expires_at_ms = expires_at_ms,
                     .ota_session = ota_session,
                     .now_ms = now};
    int64_t id = 0;
    int rc = station_inet_query_insert(sm, q, &id);
    if (rc == INET_QUERY_NO_SOURCE) return fail(err, err_size, "unknown or disabled source_id");
    if (rc != INET_QUERY_INSERTED) return fail(err, err_size, "insert failed");
    if (id_out) *id_out = id;
    log_write(LOG_INFO, LOG_CAT_INET, "inet query #%lld added: source=%s mode=%s", static_cast<long long>(id),
              source_id, mode);
    // With no delay the worker may start this run before the changed call below, so the hook can
    // be called for the run's outcome ahead of the add. id_out is already written by then.
    post_run(sm, w, id, 0);
    changed(id);
    return 0;
}

int inet_query_add(station_manager *sm, inet_worker *w, const char *source_id, const char *params, const char *mode,
                   const char *label, const char *requestor, int freshness_s, int64_t expires_at_ms, int64_t *id_out,
                   char *err, size_t err_size) {
    return inet_query_add_with_session(sm, w, source_id, params, mode, label, requestor, freshness_s, expires_at_ms, 0,
                                       "inet", id_out, err, err_size);
}

// A run still waiting in the worker is not cancelled; it finds no row when it comes due and drops
// out.
int inet_query_remove(station_manager *sm, int64_t id, char *err, size_t err_size) {
    if (!sm) return fail(err, err_size, "null arg");
    if (!station_inet_query_delete(sm, id)) return fail(err, err_size, "not found");
    changed(id);
    return 0;
}

// Disabling takes effect when the waiting run comes due and returns without posting another.
// Enabling again after that starts no chain; inet_query_refresh does.
int inet_query_set(station_manager *sm, int64_t id, const char *label, int freshness_s, int enabled, char *err,
                   size_t err_size) {
    if (!sm) return fail(err, err_size, "null arg");
    bool ok = station_inet_query_update(sm, id, label, freshness_s, enabled, platform_real_wall_ms());
    changed(id);
    return ok ? 0 : fail(err, err_size, "update failed");
}

int inet_query_refresh(station_manager *sm, inet_worker *w, int64_t id, char *err, size_t err_size) {
    if (!sm || !w) return fail(err, err_size, "null arg");
    inet_query_snapshot q;
    // Looked up here so the caller hears of an unknown id; the run itself would only leave a debug
    // log line.
    if (!station_inet_query_snapshot(sm, id, &q)) return fail(err, err_size, "not found");
    if (!post_run(sm, w, id, 0)) return fail(err, err_size, "queue full or worker stopped");
    return 0;
}

void inet_query_bootstrap(station_manager *sm, inet_worker *w) {
    if (!sm || !w) return;
    const int64_t now = platform_real_wall_ms();
    // Comes before the eviction below, so that old cells already have their tracked queries when
    // cells no query uses are dropped.
    int made = station_inet_query_migrate(sm, now);
    if (made > 0)
        log_write(LOG_INFO, LOG_CAT_INET, "inet queries: migrated %d existing cell(s) to tracked queries", made);
    int dropped = station_inet_query_drop_peer_served(sm, now - INET_PEER_SERVED_KEEP_MS);
    if (dropped > 0)
        log_write(LOG_INFO, LOG_CAT_INET, "inet queries: dropped %d old peer-served quer%s", dropped,
                  dropped == 1 ? "y" : "ies");
    int evicted = station_inet_cells_evict(sm, now - INET_CELL_STALE_MS);
    if (evicted > 0) log_write(LOG_INFO, LOG_CAT_INET, "inet cache: evicted %d stale unreferenced cell(s)", evicted);
    std::vector<inet_query_due> rows = station_inet_query_tracked(sm, INET_QUERY_SCHEDULE_MAX);
    // The delay is what remains of the interval. With a last fetch at 1000000, an interval of 600
    // s and now at 1300000, it is 300000 ms; with now at 2000000 it is -400000, which post_run
    // raises to 0. A query that was last fetched long ago therefore runs at once.
    for (const inet_query_due &row : rows)
        if (row.interval_s > 0) post_run(sm, w, row.id, row.last_fetched_ms + row.interval_s * 1000 - now);
    if (!rows.empty())
        log_write(LOG_INFO, LOG_CAT_INET, "inet queries: scheduled %d tracked quer%s", static_cast<int>(rows.size()),
                  rows.size() == 1 ? "y" : "ies");
}

void inet_query_mark_unanswered(station_manager *sm, int64_t id) {
    if (!sm) return;
    const int64_t now = platform_real_wall_ms();
    station_inet_query_record(sm, id, 0, now, "no station answered", nullptr, 0, now);
    const log_kv kv[] = {log_kv_i64("id", id)};
    log_write_kv(LOG_INFO, LOG_CAT_INET, "inet_query_unanswered", kv, 1);
    changed(id);
}
