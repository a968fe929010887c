/*
 * Fetches a signed release record from one of two sources, verifies it and keeps the accepted
 * facts in a release_check, with a copy in the station settings. tick_job drives this: it checks
 * when due, flushes a pending failure report and posts itself again, while check_now_job does one
 * round on request. Fetches and telemetry calls run without c->mu; results are then stored under
 * it. Failures go into c->fail, are saved, and leave through release_report_flush. The command
 * functions read and change the same state under the same mutex.
 */
#include "daemon/release/release_check.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/msc_client.h"
#include "daemon/inet/msc_config.h"
#include "daemon/release/release_check_internal.h"
#include "daemon/release/telemetry.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Six hours separate successful checks, and the same value caps the wait after failures, which
// starts at half an hour. The tick each minute only asks whether a check is due.
constexpr int64_t kCheckEveryS = 21600;
constexpr int kFirstBackoffS = 1800;
constexpr uint32_t kTickMs = 60000;
constexpr uint32_t kFirstTickMs = 20000;

station_manager *store(const release_check *c) { return c && c->d ? c->d->store : nullptr; }

// A missing store and an unset key both read as an empty string, which load_facts turns into 0 or
// false.
std::string setting(const release_check *c, const char *key) {
    std::string v;
    if (store(c)) station_manager_setting_get_text(store(c), key, &v);
    return v;
}

void set_setting(const release_check *c, const char *key, const char *value) {
    if (store(c)) station_manager_setting_set(store(c), key, value);
}

void set_setting_i64(const release_check *c, const char *key, int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    set_setting(c, key, buf);
}

// The last-check facts, written after every check and read back at creation.
void save_facts(const release_check *c) {
    // The caller holds c->mu, so the saved facts belong to one moment. error, source, notes_url
    // and download are not among them; after a restart they are filled again by the next check.
    set_setting_i64(c, "release.last_check_s", c->last_check);
    set_setting(c, "release.last_check_ok", c->last_ok ? "1" : "0");
    set_setting(c, "release.accepted", c->accepted ? "1" : "0");
    set_setting_i64(c, "release.issued_s", c->issued);
    set_setting(c, "release.latest_hash", c->latest_hash);
    set_setting(c, "release.latest_version", c->latest_version);
    set_setting_i64(c, "release.last_ok_s", c->last_confirmed);
    set_setting_i64(c, "release.last_check_ok_s", c->last_ok_check);
}

void load_facts(release_check *c) {
    c->last_check = strtoll(setting(c, "release.last_check_s").c_str(), nullptr, 10);
    c->last_ok = setting(c, "release.last_check_ok") == "1";
    c->accepted = setting(c, "release.accepted") == "1";
    c->issued = strtoll(setting(c, "release.issued_s").c_str(), nullptr, 10);
    text_copy(c->latest_hash, sizeof c->latest_hash, setting(c, "release.latest_hash").c_str());
    text_copy(c->latest_version, sizeof c->latest_version, setting(c, "release.latest_version").c_str());
    c->last_confirmed = strtoll(setting(c, "release.last_ok_s").c_str(), nullptr, 10);
    // A database from before this fact was kept knows it only when its last check succeeded.
    const std::string ok_check = setting(c, "release.last_check_ok_s");
    c->last_ok_check = !ok_check.empty() ? strtoll(ok_check.c_str(), nullptr, 10)
                       : c->last_ok      ? c->last_check
                                         : 0;
    // Without a valid hash the record cannot be compared with this build, so accepted is dropped
    // too. That also switches off the age rule in try_source, which applies only while accepted is
    // set, and the next verified record can take its place.
    if (!release_hash_valid(c->latest_hash)) {
        c->accepted = false;
        c->latest_hash[0] = '\0';
    }
}

struct fetched {
    std::string record, sig;
    int64_t server_time = 0;
    std::string error;
};

// "manifest: ..." / "signature: ..." from one GET.
bool get_text(const std::string &url, uint64_t cap, const char *what, std::string *out, int64_t *date,
              std::string *error) {
    fetch_request req{};
    req.method = "GET";
    req.url = url.c_str();
    req.timeout_s = 30;
    req.max_bytes = cap;
    fetch_result r{};
    fetcher_do(&r, &req);
    bool ok = false;
    // Status -1 means that no HTTP answer came, so the fetcher's own error text is used if there
    // is one. Another status than 200 counts as a server error, and out is left untouched.
    if (r.status == -1)
        *error = std::string(what) + ": " + (r.error && r.error[0] ? r.error : "no connection");
    else if (r.status != 200)
        *error = std::string(what) + ": server error";
    else {
        out->assign(r.body ? r.body : "", r.body_len);
        if (date) *date = r.server_date;
        ok = true;
    }
    // Reached on success and failure alike. The body and the error text have been copied into
    // strings by now, so nothing returned points into the freed result.
    fetcher_result_free(&r);
    return ok;
}

bool fetch_website(fetched *f) {
    const std::string url =
        std::string(zevra_build_update_base_url()) + "/releases/" + zevra_build_channel() + "/manifest.json";
    // The signature is requested only after the manifest arrived, so f->error names the first step
    // that failed. The server time comes from the manifest's answer alone.
    return get_text(url, 65536, "manifest", &f->record, &f->server_time, &f->error) &&
           get_text(url + ".sig", 1024, "signature", &f->sig, nullptr, &f->error);
}

// False with an empty error when the station has no mail server or no mail key.
bool fetch_mailserver(release_check *c, fetched *f) {
    msc_config cfg;
    msc_config_load(store(c), zevrad_identity_get(c->d).callsign, &cfg);
    if (!cfg.url[0] || !cfg.registered) return false;
    char *record = nullptr, *sig = nullptr;
    size_t len = 0;
    if (!msc_release_record(&cfg, zevra_build_git_hash(), zevra_build_version(), zevra_build_channel(),
                            zevra_build_platform_tag(), &record, &len, &sig, &f->server_time)) {
        char buf[64];
        snprintf(buf, sizeof buf, "mailserver: no release record (HTTP %d)", msc_last_http_status());
        f->error = buf;
        free(record);
        free(sig);
        return false;
    }
    // Both buffers are copied and then freed here, as on the failure path. A missing signature
    // becomes an empty string and is left for the verification in try_source to judge.
    f->record.assign(record, len);
    f->sig = sig ? sig : "";
    free(record);
    free(sig);
    return true;
}

// One source: fetch, verify, apply the acceptance rules. refused: the record was fetched but
// did not verify or read.
bool try_source(release_check *c, bool mailserver, std::string *error, bool *refused) {
    *refused = false;
    fetched f;
    if (!(mailserver ? fetch_mailserver(c, &f) : fetch_website(&f))) {
        *error = f.error;
        return false;
    }
    uint8_t key[65];
    // Counts as refused although the record itself was not judged: release_do_check then raises a
    // failure instead of treating the station as offline.
    if (!zevra_build_release_pubkey(key)) {
        *error = "this build carries no release key";
        *refused = true;
        return false;
    }
    release_record rec;
    char err[64];
    if (!release_manifest_verify_parse(key, f.record.data(), f.record.size(), f.sig.c_str(), zevra_build_channel(),
                                       zevra_build_platform_tag(), release_running_package_kind(), &rec, err,
                                       sizeof err)) {
        *error = err;
        *refused = true;
        return false;
    }
    const char *own = zevra_build_git_hash();
    // Taken only after the fetch and the verification, so status calls do not wait for the
    // network. The two rules below return before anything is written, which leaves the facts kept
    // so far intact.
    std::lock_guard<std::mutex> lock(c->mu);
    // Keeps a source from rolling the station back to an older signed record. With 1000 kept, a
    // record issued at 999 is turned away and one at 1000 passes, so the current record can be
    // confirmed again at each check. refused stays false, and no failure is raised for this.
    if (c->accepted && rec.issued_utc < c->issued) {
        *error = "record older than one already seen";
        return false;
    }
    // The first argument stands for the accepted flag. It is true here because this record has
    // just been verified, even if c->accepted is still false on a first check.
    if (release_record_predates_build(true, rec.issued_utc, rec.latest_hash, own, zevra_build_epoch_s())) {
        char buf[160];
        snprintf(buf, sizeof buf,
                 "record predates this build (names %.12s, issued before this build's commit): this build is newer "
                 "than the published one",
                 rec.latest_hash);
        *error = buf;
        return false;
    }
    const int64_t now = release_now_s();
    c->last_check = now;
    c->last_ok = true;
    c->last_ok_check = now;
    c->accepted = true;
    c->issued = rec.issued_utc;
    text_copy(c->latest_hash, sizeof c->latest_hash, rec.latest_hash);
    text_copy(c->latest_version, sizeof c->latest_version, rec.latest_version);
    // last_confirmed moves only when the newest release is the build now running. The server's
    // time is preferred to the local clock, and the value never goes back: with 500 kept, a time
    // of 400 changes nothing. release_fail_raise uses it as the episode of a new failure.
    if (own[0] && strcmp(rec.latest_hash, own) == 0) {
        const int64_t seen = f.server_time > 0 ? f.server_time : now;
        if (seen > c->last_confirmed) c->last_confirmed = seen;
    }
    text_copy(c->notes_url, sizeof c->notes_url, rec.notes_url);
    c->download = rec.download;
    c->download_found = rec.download_found;
    return true;
}

void tick_job(void *data);

void post_tick(release_check *c, uint32_t delay_ms) {
    inet_worker_post_delayed(c->d ? c->d->inet : nullptr, delay_ms, tick_job, nullptr, c);
}

void tick_job(void *data) {
    auto *c = static_cast<release_check *>(data);
    bool due;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        // Returning without a new post is what ends the chain of ticks at shutdown.
        if (c->stopping) return;
        due = c->requested || release_now_s() >= c->next_check;
    }
    // Called after the lock scope has closed, because release_do_check and release_report_flush
    // lock c->mu themselves and a std::mutex cannot be locked twice by one thread.
    if (due) release_do_check(c);
    release_report_flush(c);
    // Posted only when the work is done, so two ticks never overlap and a slow check simply moves
    // the next tick back.
    post_tick(c, kTickMs);
}

void check_now_job(void *data) {
    auto *c = static_cast<release_check *>(data);
    {
        std::lock_guard<std::mutex> lock(c->mu);
        // Cleared before the check begins, so a request that arrives while the check runs sets the
        // flag anew and is not lost.
        c->requested = false;
        if (c->stopping) return;
    }
    release_do_check(c);
    release_report_flush(c);
}

// The environment is read once, at the first call; later changes to it have no effect. The first
// variable counts when it is set at all, the second only when its value starts with 1.
bool sim_air() {
    static const bool sim = [] {
        const char *clock = getenv("ZEVRA_SAMPLE_CLOCK");
        return getenv("MULTI_LOOPBACK_ADDR") != nullptr || (clock && clock[0] == '1');
    }();
    return sim;
}

}  // namespace

int64_t release_now_s(void) { return static_cast<int64_t>(time(nullptr)); }

// Cuts the path at its last separator of either kind, so a Windows path with mixed separators
// works too. "/var/z/a.db" gives "/var/z", "/a.db" gives "/", and "a.db" or an empty path gives
// ".".
void release_data_folder(const char *db_path, char *out, size_t size) {
    const char *path = db_path && db_path[0] ? db_path : "zevra.db";
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    if (back && (!slash || back > slash)) slash = back;
    if (!slash)
        text_copy(out, size, ".");
    else if (slash == path)
        text_copy(out, size, "/");
    else
        text_copy(out, size, path, static_cast<size_t>(slash - path));
}

// Call with c->mu held, since it reads c->fail. release_check_create calls it without the lock
// because no other thread has the record yet.
void release_failure_store(release_check *c) { release_failure_save(&c->fail, store(c)); }

// Takes no lock itself, so the caller must hold c->mu. The age rule of try_source is applied again
// because the kept record may come from before a restart into a newer build. A release that was
// handed over and waits for a restart is not offered a second time.
bool release_update_available(const release_check *c) {
    const char *own = zevra_build_git_hash();
    return c->accepted && strcmp(c->latest_hash, own) != 0 &&
           !release_record_predates_build(c->accepted, c->issued, c->latest_hash, own, zevra_build_epoch_s()) &&
           !release_failure_handoff_waiting(&c->fail, c->latest_hash);
}

// Locks c->mu itself, so it must not be called with the lock held. The new state is filled in
// first, and only the parts that depend on shared fields are added under the lock.
void release_fail_raise(release_check *c, int kind, const char *target_hash, const char *target_version,
                        const char *error, const char *staged_path) {
    release_failure_state next;
    release_failure_state_init(&next);
    next.kind = kind;
    text_copy(next.target_hash, sizeof next.target_hash, target_hash);
    text_copy(next.target_version, sizeof next.target_version, target_version);
    text_copy(next.error, sizeof next.error, error);
    text_copy(next.staged_path, sizeof next.staged_path, staged_path);
    char before[64], after[64];
    release_failure_state copy;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        release_failure_file_name(c->download_found ? c->download.file_url : nullptr, zevra_build_platform_tag(),
                                  release_running_package_kind(), next.file_name, sizeof next.file_name);
        next.episode = c->last_confirmed;
        // The key is taken before and after the raise. If it did not change, the same failure was
        // raised again, and the function returns without a log line; otherwise a refused record
        // would be logged at each check.
        release_failure_key(&c->fail, before, sizeof before);
        release_failure_raise(&c->fail, &next, release_now_s());
        release_failure_key(&c->fail, after, sizeof after);
        release_failure_store(c);
        copy = c->fail;
    }
    if (strcmp(before, after) == 0) return;
    const log_kv kv[] = {log_kv_str("kind", release_failure_kind_name(copy.kind)),
                         log_kv_str("target_version", copy.target_version),
                         log_kv_str("target_hash", copy.target_hash),
                         log_kv_str("error", copy.error),
                         log_kv_str("staged_path", copy.staged_path),
                         log_kv_str("file_name", copy.file_name)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "release_update_failed", kv, sizeof kv / sizeof kv[0]);
}

void release_report_flush(release_check *c) {
    release_failure_state copy;
    char latest_version[32], latest_hash[41], key[64];
    {
        std::lock_guard<std::mutex> lock(c->mu);
        // Setting report_in_progress under the same lock as the test makes this call the sole
        // sender. The flush at shutdown may meet one still running on the worker, and then returns
        // at once. Each later path has to clear the flag again, or no further report would go out.
        if (c->report_in_progress || !release_failure_report_due(&c->fail, &copy)) return;
        c->report_in_progress = true;
        text_copy(latest_version, sizeof latest_version, c->latest_version);
        text_copy(latest_hash, sizeof latest_hash, c->latest_hash);
    }
    telemetry_state *t = c->d ? c->d->telemetry : nullptr;
    if (!t) {
        std::lock_guard<std::mutex> lock(c->mu);
        c->report_in_progress = false;
        return;
    }
    // Remembers which failure is being sent, since c->fail may change while the lock is released
    // for the telemetry call.
    release_failure_key(&copy, key, sizeof key);
    const release_failure_context ctx{.latest_version = latest_version,
                                      .latest_hash = latest_hash,
                                      .running_version = zevra_build_version(),
                                      .running_hash = zevra_build_git_hash(),
                                      .platform_tag = zevra_build_platform_tag(),
                                      .package_kind = release_package_kind_name(release_running_package_kind())};
    json_builder b;
    json_builder_create(&b, 2048);
    int outcome = -1;
    if (release_failure_feedback_json(&copy, &ctx, &b)) {
        const char *json = json_builder_finish(&b);
        outcome = json ? telemetry_report_update_failure(t, json) : -1;
    }
    json_builder_free(&b);
    {
        std::lock_guard<std::mutex> lock(c->mu);
        c->report_in_progress = false;
        // This outcome neither marks the failure nor logs it, so a later flush can take it up
        // again. The flag has already been cleared above.
        if (outcome == -2) return;
        char now_key[64];
        release_failure_key(&c->fail, now_key, sizeof now_key);
        // Marks the report only if the failure on record is still the one that was sent. If
        // another one replaced it in the meantime, marking would wrongly settle the new failure,
        // which has not been reported.
        if (strcmp(now_key, key) == 0) {
            release_failure_mark_reported(&c->fail, outcome >= 0);
            release_failure_store(c);
        }
    }
    const bool queued = outcome >= 0;
    const char *said = queued ? (telemetry_uploads_enabled(t) ? "queued for upload"
                                                              : "waiting in the spool until the telemetry notice is accepted")
                              : telemetry_exempt(t)        ? "this build records no telemetry"
                              : telemetry_can_report(t)    ? "the snapshot could not be written"
                                                           : "telemetry is off: not kept";
    const log_kv kv[] = {log_kv_str("kind", release_failure_kind_name(copy.kind)), log_kv_bool("queued", queued),
                         log_kv_i32("snapshot", outcome), log_kv_str("outcome", said)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "release_fail_feedback", kv, sizeof kv / sizeof kv[0]);
}

void release_do_check(release_check *c) {
    std::string mail_error, web_error;
    bool mail_refused = false, web_refused = false;
    const char *source = "";
    // The website is asked only when the mail server gave no acceptable record, whatever the
    // reason. Each source fills its own error and refused flag, so a failure of both can still be
    // told apart below.
    if (try_source(c, true, &mail_error, &mail_refused))
        source = "mailserver";
    else if (try_source(c, false, &web_error, &web_refused))
        source = "website";
    const bool ok = source[0] != '\0';
    const int64_t now = release_now_s();
    char own_hash[41], latest[41];
    {
        std::lock_guard<std::mutex> lock(c->mu);
        if (ok) {
            c->error[0] = '\0';
            text_copy(c->source, sizeof c->source, source);
            c->offline = false;
            // The failure record is told which release is now the newest and is saved only if that
            // changed it.
            if (release_failure_on_record(&c->fail, c->latest_hash)) release_failure_store(c);
            c->backoff = 0;
            c->next_check = now + kCheckEveryS;
        } else {
            // The website was asked last, so its error is shown first. The mail server's text is
            // used only when the website left none.
            text_copy(c->error, sizeof c->error, (web_error.empty() ? mail_error : web_error).c_str());
            c->last_check = now;
            c->last_ok = false;
            c->source[0] = '\0';
            // A refused record shows that a source did answer, so the station is not called
            // offline then.
            c->offline = !mail_refused && !web_refused;
            // The wait doubles with each failure up to the normal interval: 1800, 3600, 7200,
            // 14400, then 21600 instead of 28800. A success sets it back to 0.
            c->backoff = c->backoff == 0 ? kFirstBackoffS : (c->backoff * 2 > kCheckEveryS ? kCheckEveryS : c->backoff * 2);
            c->next_check = now + c->backoff;
        }
        // Runs after failed checks too, so last_ok and the time of the attempt survive a restart.
        // The record accepted earlier is saved again unchanged.
        save_facts(c);
        text_copy(own_hash, sizeof own_hash, zevra_build_git_hash());
        text_copy(latest, sizeof latest, c->latest_hash);
    }
    const log_kv kv[] = {log_kv_bool("ok", ok), log_kv_str("error", ok ? "" : (web_error.empty() ? mail_error : web_error).c_str()),
                         log_kv_str("source", ok ? source : "none"), log_kv_str("own_hash", own_hash),
                         log_kv_str("latest_hash", latest), log_kv_i64("server_time_s", 0)};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_INET, "release_check_done", kv, sizeof kv / sizeof kv[0]);
    // Placed after the lock scope because release_fail_raise takes c->mu. A source that merely
    // could not be reached raises nothing; if both refused, the website's reason is the one
    // recorded.
    if (!ok && (mail_refused || web_refused)) {
        const std::string text = web_refused ? "website: " + web_error : "mailserver: " + mail_error;
        release_fail_raise(c, RELEASE_FAIL_RECORD_REFUSED, "", "", text.c_str(), "");
    }
}

release_check *release_check_create(zevrad_daemon *d) {
    auto *c = new (std::nothrow) release_check();
    if (!c) return nullptr;
    c->d = d;
    release_data_folder(d ? d->config.db_path : nullptr, c->data_dir, sizeof c->data_dir);
    // Both exempt cases return before any settings are read, so an exempt checker has no facts or
    // failure record. The public functions test exempt before they touch the rest of the state.
    if (!zevra_build_is_release()) {
        c->exempt = true;
        text_copy(c->exempt_reason, sizeof c->exempt_reason, "development build");
        return c;
    }
    if (sim_air()) {
        c->exempt = true;
        text_copy(c->exempt_reason, sizeof c->exempt_reason, "simulated air (fake-OTA)");
        return c;
    }
    load_facts(c);
    release_failure_load(&c->fail, store(c));
    // Both values are taken before release_failure_on_start, which may change c->fail. They decide
    // afterwards whether a handed-over release was installed or not.
    const bool handoff_here = release_failure_handoff_waiting(&c->fail, zevra_build_git_hash());
    const int kind_before = c->fail.kind;
    if (release_failure_on_start(&c->fail, zevra_build_git_hash(), release_now_s())) release_failure_store(c);
    // Comparing with the kind before the start keeps the warning to the start at which the failure
    // first appears; a record that already had this kind is not logged again.
    if (c->fail.kind == RELEASE_FAIL_NOT_INSTALLED && kind_before != RELEASE_FAIL_NOT_INSTALLED) {
        const log_kv kv[] = {log_kv_str("kind", "not_installed"), log_kv_str("target_version", c->fail.target_version),
                             log_kv_str("target_hash", c->fail.target_hash), log_kv_str("error", c->fail.error),
                             log_kv_str("staged_path", ""), log_kv_str("file_name", c->fail.file_name)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "release_update_failed", kv, sizeof kv / sizeof kv[0]);
    } else if (handoff_here) {
        const log_kv kv[] = {log_kv_str("version", zevra_build_version()), log_kv_str("hash", zevra_build_git_hash())};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "release_update_installed", kv, sizeof kv / sizeof kv[0]);
    }
    return c;
}

void release_check_start(release_check *c) {
    if (!c || c->exempt) return;
    post_tick(c, kFirstTickMs);
}

void release_check_on_shutdown(release_check *c) {
    if (!c || c->exempt) return;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        // Set before the last flush, so a tick or check job that starts from now on returns early.
        // The flush then gives a failure raised since the last tick its chance to be reported.
        c->stopping = true;
    }
    release_report_flush(c);
}

// Posted jobs carry a bare pointer to c, so none may be running or still waiting when it is
// deleted.
void release_check_destroy(release_check *c) { delete c; }

bool release_check_exempt(release_check *c) { return !c || c->exempt; }
const char *release_check_exempt_reason(release_check *c) { return c && c->exempt ? c->exempt_reason : ""; }

bool release_check_request_now(release_check *c) {
    if (!c || c->exempt || !c->d || !c->d->inet) return false;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        // Set before the post, because check_now_job clears it. Until then a tick that comes first
        // also regards a check as due.
        c->requested = true;
    }
    return inet_worker_post(c->d->inet, check_now_job, nullptr, c);
}

int release_check_update_now(release_check *c, char *msg, size_t size) {
    if (!c || c->exempt) {
        text_copy(msg, size, "development build: updates are not applied");
        return 4;
    }
    // Held to the end, including the post, so two requests cannot both pass the update_running
    // test.
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->update_running) {
        text_copy(msg, size, "an update is already under way");
        return 3;
    }
    // Has to come before the availability test. release_update_available is false for a release
    // waiting for a restart as well, and the operator would be told that this Zevra is the newest.
    if (c->accepted && release_failure_handoff_waiting(&c->fail, c->latest_hash)) {
        snprintf(msg, size, "Zevra %s is already installed; restart Zevra to run it", c->latest_version);
        return 1;
    }
    if (!release_update_available(c)) {
        text_copy(msg, size, "this Zevra is the newest release");
        return 1;
    }
    if (!c->d || !c->d->inet) {
        text_copy(msg, size, "the update could not be queued");
        return 3;
    }
    // State is set before the post, so the job cannot begin with the phase or result of an earlier
    // run.
    c->update_running = true;
    text_copy(c->phase, sizeof c->phase, "downloading");
    c->result[0] = c->message[0] = '\0';
    if (inet_worker_post(c->d->inet, release_update_job, nullptr, c)) {
        snprintf(msg, size, "downloading Zevra %s; it is kept for you to install once the download is checked",
                 c->latest_version);
        return 0;
    }
    // A refused post leaves no job to end the update, so the claim is taken back here. Otherwise
    // each later request would be answered with "already under way".
    c->update_running = false;
    c->phase[0] = '\0';
    text_copy(c->result, sizeof c->result, "failed");
    text_copy(c->message, sizeof c->message, "the update could not be queued");
    text_copy(msg, size, "the update could not be queued");
    return 3;
}

void release_check_status_json(release_check *c, json_builder *b) {
    json_builder_add_string(b, "build_version", zevra_build_version());
    json_builder_add_string(b, "build_channel", zevra_build_channel());
    json_builder_add_string(b, "build_git_hash", zevra_build_git_hash());
    json_builder_add_string(b, "platform_tag", zevra_build_platform_tag());
    json_builder_add_string(b, "package_kind", release_package_kind_name(release_running_package_kind()));
    // The build's own data above is reported in any case; an exempt or missing checker adds just
    // the reason and none of the check members.
    if (!c || c->exempt) {
        json_builder_add_string(b, "exempt_reason", release_check_exempt_reason(c));
        return;
    }
    std::unique_lock<std::mutex> lock(c->mu);
    const bool available = release_update_available(c);
    // This and available can both be false, for example before a first record is accepted or while
    // an installed release waits for a restart.
    const bool up_to_date = c->accepted && strcmp(c->latest_hash, zevra_build_git_hash()) == 0;
    release_failure_state fail = c->fail;
    char notice[512], file_name[96];
    release_failure_notice(&fail, notice, sizeof notice);
    // The name stored with a failure wins, since the current record may by now point to another
    // release. Without one, the name is derived from the current download, if found, and the
    // platform.
    if (fail.file_name[0])
        text_copy(file_name, sizeof file_name, fail.file_name);
    else
        release_failure_file_name(c->download_found ? c->download.file_url : nullptr, zevra_build_platform_tag(),
                                  release_running_package_kind(), file_name, sizeof file_name);
    // This is the time of the last successful check, not last_confirmed, which moves only when the
    // running build is the newest.
    json_builder_add_int64(b, "last_ok_utc", c->last_ok_check);
    json_builder_add_int64(b, "last_check_utc", c->last_check);
    json_builder_add_bool(b, "last_check_ok", c->last_ok);
    json_builder_add_string(b, "last_check_error", c->error);
    json_builder_add_string(b, "newest_version", c->latest_version);
    json_builder_add_string(b, "newest_git_hash", c->latest_hash);
    json_builder_add_bool(b, "up_to_date", up_to_date);
    json_builder_add_string(b, "last_check_source", c->source);
    json_builder_add_bool(b, "update_available", available);
    // Zevra keeps a checked download for the operator; it never replaces its own files.
    json_builder_add_bool(b, "update_installs_here", false);
    json_builder_add_string(b, "update_phase", c->phase);
    json_builder_add_string(b, "update_result", c->result);
    json_builder_add_string(b, "update_message", c->message);
    release_failure_status_json(&fail, notice, file_name, b);
}
