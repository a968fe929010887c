// Reports: a problem report with a note, a report sent by hand on the route of the moment (with
// its one-snapshot upload), the feedback text given at start, the update-failure snapshot, and
// the preview of what a report carries.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/control/cmd_format.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/capture_file.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/inet/inet_worker.h"
#include "common/feedback_sanitize.h"
#include "daemon/release/tel_internal.h"
#include "daemon/release/tel_state.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Used for estimates only: 60 held seconds give 1267200 bytes, shown as 1.2 MB.
constexpr int64_t kAudioBytesPerSecond = 21120;
// Longer profile JSON counts as not available in telemetry_report_by_hand; it is not cut, since a
// cut JSON text would no longer parse.
constexpr size_t kCatJsonMax = 524288;

std::string host() {
    char h[128];
    // The return type makes a string copy before the local buffer goes away.
    return zevra_build_web_host(h, sizeof h);
}

std::string self_test_text(telemetry_state *t) {
    std::string v;
    if (t && t->daemon && t->daemon->store) station_manager_setting_get_text(t->daemon->store, "radio_self_test", &v);
    // The result is cut to 2047 bytes, and it is empty when there is no daemon or store.
    if (v.size() > 2047) v.resize(2047);
    return v;
}

bool self_test_present(telemetry_state *t) {
    const std::string v = self_test_text(t);
    // Asks only for an opening and a closing brace, not for valid JSON. A text that lost its
    // closing brace to the cut above usually counts as absent.
    return !v.empty() && v.front() == '{' && v.back() == '}';
}

// Examples: 1023 gives "1023 bytes", 2048 gives "2 KB" and 1572864 gives "1.5 MB", or "1536 KB"
// when mb is false.
void size_text(int64_t n, char *out, size_t size, bool mb = true) {
    if (n < 1024)
        snprintf(out, size, "%lld bytes", static_cast<long long>(n));
    else if (n < 1048576 || !mb)
        snprintf(out, size, "%.0f KB", static_cast<double>(n) / 1024);
    else
        snprintf(out, size, "%.1f MB", static_cast<double>(n) / 1048576);
}

const char *plural(int64_t n) { return n == 1 ? "" : "s"; }

// Appends one attachment object followed by a comma; the preview turns the last comma into the
// closing bracket. offered says the part could go with the report, ticked that it will under the
// current choices. A builder that failed adds nothing.
void put_part(std::string *out, const char *id, bool offered, bool ticked, int64_t bytes, const std::string &words) {
    json_builder b;
    json_builder_create(&b, 1200);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "part_id", id);
    json_builder_add_bool(&b, "offered", offered);
    json_builder_add_bool(&b, "ticked", ticked);
    json_builder_add_int64(&b, "part_bytes", bytes);
    // Keeps the words to 899 bytes.
    json_builder_add_string(&b, "part_words", words.substr(0, 899).c_str());
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // Copied before json_builder_free releases the text.
    if (text) *out += std::string(text) + ",";
    json_builder_free(&b);
}

// What hand_job needs, fixed when the report is made. A change of route or a newer report
// afterwards does not alter which snapshot the job handles.
struct hand_args {
    telemetry_state *t;
    int n;
    int route;
};

void set_report_outcome(telemetry_state *t, int n, const char *state, const char *error) {
    // A newer report may have taken over the shown outcome while this one was uploading; the older
    // result is then dropped. The caller holds t->lock.
    if (t->report_seq != n) return;
    // Stores the pointer and not the text, so state has to be a string literal or live as long as
    // the record.
    t->report_state = state;
    text_copy(t->report_error, sizeof t->report_error, error);
}

void log_report_upload(int n, int route, const char *result, int status, bool audio_waits,
                       const char *error) {
    const log_kv kv[] = {log_kv_i64("seq", n),
                         log_kv_str("route", tel_report_route_name(route)),
                         log_kv_str("result", result),
                         log_kv_i32("http_status", status),
                         log_kv_bool("audio_waits", audio_waits),
                         log_kv_str("error", error)};
    // "sent" and "local" are the expected ends and go out as information; "kept", "retrying" and
    // "failed" are warnings.
    log_write_kv(strcmp(result, "sent") == 0 || strcmp(result, "local") == 0 ? LOG_INFO : LOG_WARN,
                 LOG_CAT_INET, "telemetry_report_upload", kv, sizeof kv / sizeof kv[0]);
}

// Route 5 sends this one report alone (removed when telemetry is off and its upload fails); any
// other route sends everything waiting, this report among it.
void hand_job(void *data) {
    auto *a = static_cast<hand_args *>(data);
    telemetry_state *t = a->t;
    bool alone;
    {
        platform_lock hold(t->lock);
        if (t->shut) return;
        alone = a->route == TEL_ROUTE_ONLY_THIS && !t->local_only;
        // The operator asked for this send, so the wait left by earlier failures is lifted. The
        // tick's own check of retry_after_s passes again too.
        if (!alone) t->retry_after_s = 0;
    }
    if (alone) {
        std::string error;
        const int status = tel_post_snapshot(t, a->n, &error);
        const bool sent = status >= 200 && status <= 299;
        // Audio follows only a snapshot the server accepted. audio_waits then tells whether some
        // of it was left for later, for example by the daily budget.
        const bool audio_waits = sent && !tel_upload_sidecars(t, a->n);
        platform_lock hold(t->lock);
        const char *state = "sent";
        if (!sent) {
            if (status == 0) error = "the report's file could not be read";
            // With telemetry on, a failed report is shown as kept. With it off, no later pass
            // would send the report, so its files are removed and nothing stays behind.
            if (t->enabled) {
                state = "kept";
            } else {
                unlink(tel_snapshot_path(t, a->n).c_str());
                remove_sidecars(t, a->n);
                state = "failed";
            }
        }
        set_report_outcome(t, a->n, state, sent ? "" : error.c_str());
        // Moves the queue past numbers whose file is gone. If this report was number 7 and next in
        // line with seq at 8, its removed file takes next_upload to 8, and the preview no longer
        // counts it as waiting. An older snapshot still in the spool stops the loop at once.
        while (t->next_upload < t->seq && access(tel_snapshot_path(t, t->next_upload).c_str(), F_OK) != 0)
            t->next_upload++;
        tel_setting_set_i64(t, "telemetry.next_upload", t->next_upload);
        log_report_upload(a->n, a->route, state, status, audio_waits, sent ? "" : error.c_str());
        return;
    }
    // Called without t->lock, because the pass takes it around its own steps.
    if (telemetry_uploads_enabled(t)) tel_upload_pass(t);
    platform_lock hold(t->lock);
    const bool waiting = access(tel_snapshot_path(t, a->n).c_str(), F_OK) == 0;
    // The pass reports no result for a single snapshot, so the outcome is read from the spool. A
    // file still there will be tried again, which also happens when more than 8 snapshots were
    // waiting and the pass ended before this one. A file that is gone was either sent or refused,
    // and upload_error tells the two apart.
    const char *state = waiting ? "retrying" : t->upload_error[0] ? "failed" : "sent";
    set_report_outcome(t, a->n, state, t->upload_error);
    log_report_upload(a->n, a->route, state, 0, false, t->upload_error);
}

// The rows a journal window carries: messages heard, mail, outbox changes and stations heard since.
int64_t rows_since(station_manager *sm, int64_t since_ms) {
    static const struct {
        const char *sql;
        // True for the table that keeps its time in seconds. The bound is then divided by 1000, so
        // 1700000001500 ms is compared as 1700000001.
        bool seconds;
    } kQueries[] = {
        {"SELECT COUNT(*) FROM messages WHERE mine = 0 AND last_heard_ms > ?;", false},
        {"SELECT COUNT(*) FROM mail WHERE received_ms > ?;", false},
        {"SELECT COUNT(*) FROM outbox WHERE updated_ms > ?;", false},
        {"SELECT COUNT(*) FROM stations WHERE last_heard > ?;", true},
    };
    int64_t sum = 0;
    // Held over the four queries, so the counts belong to one state of the database.
    station_manager_lock(sm);
    sqlite3 *db = station_manager_db(sm);
    for (const auto &q : kQueries) {
        sqlite3_stmt *st = nullptr;
        // A missing database or a query that can't be prepared is skipped, and the sum covers the
        // rest. The number is only shown in the preview.
        if (!db || sqlite3_prepare_v2(db, q.sql, -1, &st, nullptr) != SQLITE_OK) continue;
        sqlite3_bind_int64(st, 1, q.seconds ? since_ms / 1000 : since_ms);
        if (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    station_manager_unlock(sm);
    return sum;
}

// The worker gets this with the job, to free the arguments. The record they point to is not owned
// by them.
void free_hand(void *data) { delete static_cast<hand_args *>(data); }

// After an operator's report: the back-off no longer holds, and what waits goes now when allowed.
void report_job(void *data) {
    auto *t = static_cast<telemetry_state *>(data);
    {
        platform_lock hold(t->lock);
        if (t->shut) return;
        // Cleared under the lock even if uploads turn out not to be allowed now.
        t->retry_after_s = 0;
    }
    if (telemetry_uploads_enabled(t)) tel_upload_pass(t);
}

}  // namespace

// Tells what could be attached at this moment, before any choice by the operator. Audio and clips
// need telemetry on; the self test result does not. cat_profile stays unset, because the callers
// know about the profile and fill it in. Takes t->lock itself, so call it without.
void telemetry_report_have(telemetry_state *t, telemetry_have *out) {
    *out = telemetry_have{};
    if (!t || t->exempt) return;
    bool on;
    int ring;
    {
        platform_lock hold(t->lock);
        on = t->enabled;
        ring = t->audio_ring_seconds;
    }
    out->audio = on && t->audio_diag_tap && ring > 0 && audio_diag_ring_held_seconds(t->audio_diag_tap) > 0;
    out->clips = on && t->daemon && t->daemon->health && audio_health_clips_waiting(t->daemon->health) > 0;
    out->self_test = self_test_present(t);
}

// A part goes along when it is both chosen and there. Without records the journal, rows and audio
// fall away whatever was chosen, which leaves the self test and the CAT profile. Report and
// preview both use this function, so the preview shows what the report will do.
telemetry_parts tel_report_parts(bool records, const telemetry_choices &c, const telemetry_have &have) {
    telemetry_parts p{};
    p.journal = p.rows = c.journal && records;
    p.ring = c.audio && records && have.audio;
    p.clips = c.audio && records && have.clips;
    p.self_test = c.self_test && have.self_test;
    p.cat_profile = c.cat_profile && have.cat_profile;
    return p;
}

// A report has to carry something from the operator: text left after sanitizing, or a CAT profile
// in its place.
bool tel_report_note_ok(size_t sanitized_len, const telemetry_parts &p) { return sanitized_len > 0 || p.cat_profile; }

// The report for a station with telemetry on. It writes a snapshot with the journal and the audio
// ring and leaves the upload to a job, so the caller doesn't wait for the network. Returns the
// snapshot number, or -1 when there is none.
int telemetry_report(telemetry_state *t, const char *note) {
    if (!t || t->exempt) return -1;
    char clean[FEEDBACK_MAX_OUT + 1];
    feedback_sanitize(note ? note : "", note ? strlen(note) : 0, clean, sizeof clean, nullptr);
    int n = 0;
    {
        platform_lock hold(t->lock);
        if (!t->enabled) return -1;
        // The -2 is only a mark to leave the locked block: telemetry_report_by_hand takes t->lock
        // itself and can't be called inside it.
        if (!t->started || !tel_recording_locked(t)) n = -2;
    }
    // Before the notice is accepted the report goes alone, without the journal, as one by hand.
    if (n == -2) {
        telemetry_hand_request alone;
        alone.note = clean;
        return telemetry_report_by_hand(t, &alone, nullptr);
    }
    {
        platform_lock hold(t->lock);
        // Asked again because the lock was released since the first check.
        if (!t->started) return -1;
        // Differs from SNAP_AUTO in the second value: the audio ring goes only with a report, not
        // with automatic snapshots.
        snapshot_parts parts = {true, true, true, true, nullptr, nullptr, nullptr, nullptr};
        n = snapshot_locked(t, "operator_report", clean, parts);
        if (n < 0) t->last_report_captures = 0;
    }
    // The result of the post is not needed. The snapshot is already in the spool, where a later
    // tick finds it when uploads are allowed.
    if (n >= 0 && t->daemon && t->daemon->inet) inet_worker_post(t->daemon->inet, report_job, nullptr, t);
    return n;
}

// Works with telemetry off as well. The steps are the route, the parts, the cleaned texts, the
// snapshot and then the upload job; a refusal before the snapshot returns -1 with nothing written.
// *out lists the parts of a report that was made and is left empty on failure.
int telemetry_report_by_hand(telemetry_state *t, const telemetry_hand_request *req, telemetry_parts *out) {
    if (out) *out = telemetry_parts{};
    if (!t || !req) return -1;
    // Decided once. The same value goes into the snapshot, the status and the job, so they agree
    // even if the settings change meanwhile.
    const int route = telemetry_report_route_now(t);
    if (!tel_report_route_sends(route)) return -1;
    telemetry_have have;
    telemetry_report_have(t, &have);
    // The profile counts as present only when its JSON starts with a brace and keeps within the
    // limit.
    have.cat_profile = req->cat_json && req->cat_json[0] == '{' && strlen(req->cat_json) <= kCatJsonMax;
    bool records;
    {
        platform_lock hold(t->lock);
        records = tel_recording_locked(t) && t->started;
    }
    const telemetry_parts parts = tel_report_parts(records, req->choices, have);
    std::string note(FEEDBACK_MAX_OUT + 1, '\0');
    const char *text = req->note ? req->note : "";
    // The buffer is made at full size for the sanitizer to write into and then shortened to the
    // length it returned.
    note.resize(feedback_sanitize(text, strlen(text), note.data(), note.size(), nullptr));
    std::string cat_text;
    if (parts.cat_profile && req->cat_text) {
        cat_text.assign(FEEDBACK_MAX_OUT + 1, '\0');
        cat_text.resize(feedback_sanitize(req->cat_text, strlen(req->cat_text), cat_text.data(), cat_text.size(),
                                          nullptr));
    }
    if (!tel_report_note_ok(note.size(), parts)) return -1;
    int n;
    {
        platform_lock hold(t->lock);
        if (!t->started) {
            // Before telemetry has started its folders may not exist yet. An error because they do
            // exist is of no interest, and a real failure shows up when the snapshot can't be
            // written.
            mkdir(t->dir.c_str(), 0700);
            mkdir(t->spool_dir.c_str(), 0700);
        }
        // Holds plain pointers to the request's JSON and to cat_text, so both must stay alive
        // until snapshot_locked returns.
        snapshot_parts sp = {parts.journal, parts.ring, parts.clips, parts.self_test, nullptr,
                             parts.cat_profile ? req->cat_json : nullptr,
                             parts.cat_profile ? cat_text.c_str() : nullptr, tel_report_route_name(route)};
        n = snapshot_locked(t, parts.cat_profile ? "cat_profile" : "operator_report", note.c_str(), sp);
        // Set under the same lock as the snapshot, before the job is posted, so a job that runs at
        // once finds its number here. After a failure the -1 matches no job, and an older upload
        // can't write its result over this report's.
        t->report_seq = n;
        t->report_route = route;
        t->report_error[0] = '\0';
        if (n < 0) {
            t->report_state = "";
            t->last_report_captures = 0;
            return -1;
        }
        // On the simulated air the report is finished once it is written, so no job is posted.
        if (route == TEL_ROUTE_LOCAL_ONLY) {
            t->report_state = "local";
            log_report_upload(n, route, "local", 0, false, "");
        } else {
            t->report_state = "sending";
        }
    }
    if (route != TEL_ROUTE_LOCAL_ONLY) {
        auto *a = new hand_args{t, n, route};
        if (!t->daemon || !inet_worker_post(t->daemon->inet, hand_job, free_hand, a)) {
            // A job that was not accepted leaves the arguments with this function.
            delete a;
            platform_lock hold(t->lock);
            set_report_outcome(t, n, "failed", "the upload could not be started");
            // Removes the report when telemetry is off, as hand_job does after a failed upload. In
            // the other cases the file stays for a later pass. The number is returned either way,
            // and report_state tells how it ended.
            if (route == TEL_ROUTE_ONLY_THIS && !t->enabled) {
                unlink(tel_snapshot_path(t, n).c_str());
                remove_sidecars(t, n);
            }
            log_report_upload(n, route, "failed", 0, false, "the upload could not be started");
        }
    }
    if (out) *out = parts;
    return n;
}

bool telemetry_report_later(telemetry_state *t, const char *text, uint32_t delay_ms) {
    if (!t || t->exempt || !text || !text[0]) return false;
    platform_lock hold(t->lock);
    if (!t->enabled) return false;
    // There is room for one text: a second call before the first is reported replaces it and its
    // time.
    t->feedback_text = text;
    // Whole seconds, rounded down: 2500 ms becomes 2 s. The tick checks the time, so the report
    // follows with the first tick after it.
    t->feedback_due_s = platform_wall_ms() / 1000 + delay_ms / 1000;
    return true;
}

// Called by the tick, and with force at shutdown. The caller must not hold t->lock, since
// telemetry_report takes it.
void feedback_flush(telemetry_state *t, bool force) {
    if (!t || t->exempt) return;
    std::string text;
    {
        platform_lock hold(t->lock);
        if (t->feedback_text.empty()) return;
        if (!force && platform_wall_ms() / 1000 < t->feedback_due_s) return;
        // Taking the text out under the lock means that of two callers only one gets it, so it is
        // reported once.
        text.swap(t->feedback_text);
    }
    const int n = telemetry_report(t, text.c_str());
    const log_kv kv[] = {log_kv_i64("snapshot", n), log_kv_i64("bytes", static_cast<int64_t>(text.size()))};
    log_write_kv(n >= 0 ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "feedback_report", kv, 2);
}

// Writes the snapshot and leaves its upload to a later pass. The result is the snapshot number, -2
// when telemetry is on but keeps no record yet, and -1 for the other refusals.
int telemetry_report_update_failure(telemetry_state *t, const char *json) {
    if (!t || t->exempt) return -1;
    platform_lock hold(t->lock);
    if (!t->enabled) return -1;
    if (!t->started || !tel_recording_locked(t)) return -2;
    // The text becomes part of a JSON document, so anything that does not start as an object is
    // refused.
    if (!json || json[0] != '{') return -1;
    snapshot_parts parts = {true, false, true, true, json, nullptr, nullptr, nullptr};
    return snapshot_locked(t, "update_failed", nullptr, parts);
}

void telemetry_audio_last_report(telemetry_state *t, int *captures, int64_t *bytes) {
    *captures = 0;
    *bytes = 0;
    if (!t || t->exempt) return;
    platform_lock hold(t->lock);
    *captures = t->last_report_captures;
    // A failed report resets only the number of captures, so the byte count may still be an older
    // report's. It is given out only together with a capture count.
    if (*captures != 0) *bytes = t->last_report_audio_bytes;
}

void telemetry_audio_preview(telemetry_state *t, json_builder *b) {
    const bool tap = t && !t->exempt && t->audio_diag_tap;
    int ring = 0, held = 0;
    int64_t budget_left = TEL_AUDIO_DAY_CAP;
    if (tap) {
        platform_lock hold(t->lock);
        ring = t->audio_ring_seconds;
        held = audio_diag_ring_held_seconds(t->audio_diag_tap);
        // The spent bytes count only when the ledger is on today's day number; a ledger from an
        // earlier day means the full budget is free. With 10000000 bytes spent today, 42428800 are
        // left.
        if (t->audio_day == ac_day_of(platform_wall_ms())) budget_left = TEL_AUDIO_DAY_CAP - t->audio_day_bytes;
    }
    // An estimate from the seconds held, made without copying any audio. It is compared with the
    // budget below to warn that part may have to wait.
    const int64_t estimate = static_cast<int64_t>(held) * kAudioBytesPerSecond;
    const int clips = t && t->daemon && t->daemon->health ? audio_health_clips_waiting(t->daemon->health) : 0;
    std::string text;
    if (tap && ring > 0) {
        text =
            held > 0
                ? cmd_format(
                      "Recorded radio audio is attached to this report: the last %d seconds of what this "
                      "station "
                      "heard and sent (about %.1f MB). It is sent only with a problem report, never on its "
                      "own.%s%s",
                      held, static_cast<double>(estimate) / 1048576,
                      clips > 0 ? " Short recordings of frames this station could not decode go with it too."
                                : "",
                      budget_left < estimate
                          ? " Today's audio upload budget will not cover all of it; the rest "
                            "waits until tomorrow (UTC)."
                          : "")
                : "No recorded audio is attached yet: the audio ring has nothing in it.";
    } else {
        text = cmd_format(
            "No recorded audio is attached to this report%s.%s",
            tap ? ": the audio ring is off (audio ring seconds 0)" : "",
            clips > 0
                ? " Short recordings of frames this station could not decode are waiting and go with it."
                : "");
    }
    json_builder_add_bool(b, "audio_attached", held > 0);
    json_builder_add_int64(b, "audio_ring_seconds", ring);
    json_builder_add_int64(b, "audio_seconds", held);
    json_builder_add_int64(b, "audio_estimate_bytes", estimate);
    // Without an audio tap there is nothing to spend a budget on, so 0 is given instead of the
    // full cap.
    json_builder_add_int64(b, "audio_day_budget_left_bytes", tap ? budget_left : 0);
    json_builder_add_int64(b, "audio_clips_waiting", clips);
    json_builder_add_string(b, "audio_text", text.c_str());
}

namespace {

// What a report preview says, read once.
struct preview_facts {
    bool real = false, records = false;
    int route = TEL_ROUTE_REFUSED_EXEMPT;
    telemetry_have have;
    telemetry_parts parts;
    int64_t waiting = 0, journal_bytes = 0, since_ms = 0, budget_left = TEL_AUDIO_DAY_CAP, estimate = 0,
            rows = 0;
    int ring_seconds = 0, held = 0, clips = 0;
};

preview_facts gather(telemetry_state *t, const telemetry_choices &choices, bool cat_available) {
    preview_facts f;
    f.real = t && !t->exempt;
    f.route = f.real ? telemetry_report_route_now(t) : TEL_ROUTE_REFUSED_EXEMPT;
    // Takes t->lock itself, so it has to run before the block below and not inside it.
    telemetry_report_have(t, &f.have);
    f.have.cat_profile = cat_available;
    if (f.real) {
        platform_lock hold(t->lock);
        f.records = tel_recording_locked(t) && t->started;
        // Counts the numbers from next_upload up to seq: with seq 12 and next_upload 9 there are
        // 3.
        f.waiting = t->seq - t->next_upload;
        f.journal_bytes = t->journal_bytes;
        f.ring_seconds = t->audio_ring_seconds;
        f.held = t->enabled && t->audio_diag_tap ? audio_diag_ring_held_seconds(t->audio_diag_tap) : 0;
        if (t->audio_day == ac_day_of(platform_wall_ms()))
            f.budget_left = TEL_AUDIO_DAY_CAP - t->audio_day_bytes;
        f.since_ms = t->since_ms;
    }
    if (f.real) {
        // The journal is partly in the file and partly still in the buffer, and the buffer has its
        // own lock. Both sizes are added for the figure shown.
        platform_lock hold(t->journal_lock);
        f.journal_bytes += static_cast<int64_t>(t->journal_used);
    }
    f.parts = tel_report_parts(f.records, choices, f.have);
    f.estimate = static_cast<int64_t>(f.held) * kAudioBytesPerSecond;
    f.clips = f.real && t->enabled && t->daemon && t->daemon->health
                  ? audio_health_clips_waiting(t->daemon->health)
                  : 0;
    // Run with both locks of the record released, because the count waits for the station
    // manager's lock and runs four queries.
    if (f.records && t->daemon && t->daemon->store) f.rows = rows_since(t->daemon->store, f.since_ms);
    return f;
}

// The "journal" and "audio" items, each followed by a comma.
void put_journal_audio(std::string *items, const preview_facts &f) {
    char size[32];
    if (f.records) {
        char since[48];
        const time_t s = static_cast<time_t>(f.since_ms / 1000),
                     now = static_cast<time_t>(platform_wall_ms() / 1000);
        // gmtime_r fills these local structs; gmtime would share one static result between
        // threads.
        struct tm a {};
        struct tm n {};
        gmtime_r(&s, &a);
        gmtime_r(&now, &n);
        // A start on today's UTC date shows the time alone, an earlier one the date as well. The
        // year is compared too, since the day of the year repeats.
        strftime(since, sizeof since,
                 a.tm_year == n.tm_year && a.tm_yday == n.tm_yday ? "%H:%M UTC" : "%Y-%m-%d %H:%M UTC", &a);
        size_text(f.journal_bytes, size, sizeof size);
        // Offered whenever a record is kept; the tick follows the operator's choice, so an
        // unticked journal is still listed with its size.
        put_part(
            items, "journal", true, f.parts.journal, f.journal_bytes,
            cmd_format("Journal (%s): every event the station logged since %s, and the messages, mail and "
                       "stations it "
                       "heard and sent since then (%lld row%s), message text included.",
                       size, since, static_cast<long long>(f.rows), plural(f.rows)));
    } else {
        // Without a record the item is still listed, not offered, with the reason in words:
        // telemetry off, or a build that keeps none.
        put_part(items, "journal", false, false, 0,
                 f.real ? "No journal: telemetry is off, so this station keeps no record of its events or "
                          "messages to "
                          "send."
                        : "No journal: this build keeps none.");
    }
    // Offered when the ring holds audio or clips are waiting. The size is the ring's estimate
    // alone; the clips add nothing to it.
    if (f.records && (f.have.audio || f.have.clips)) {
        std::string w;
        if (f.have.audio) {
            size_text(f.estimate, size, sizeof size);
            w = cmd_format(
                "Recorded radio audio (about %s): the last %d seconds of what this station heard and "
                "sent.%s%s",
                size, f.held,
                f.have.clips ? " Short recordings of frames it could not decode go with it." : "",
                f.estimate > f.budget_left
                    ? " Today's audio upload budget will not cover all of it; the rest "
                      "waits until tomorrow (UTC)."
                    : "");
        } else {
            // With clips but no ring audio, the words name the number of recordings instead of a
            // length.
            w = cmd_format("Short recordings of %d frame%s this station could not decode.", f.clips,
                           plural(f.clips));
        }
        put_part(items, "audio", true, f.parts.ring || f.parts.clips, f.estimate, w);
    } else if (f.records) {
        // Separates an empty ring, which will fill by itself, from one that is switched off with 0
        // seconds.
        put_part(items, "audio", false, false, 0,
                 f.ring_seconds != 0 ? "No recorded audio yet: the audio ring has nothing in it."
                                     : "No recorded audio: the audio ring is off (audio ring seconds 0).");
    } else {
        put_part(items, "audio", false, false, 0,
                 f.real ? "No recorded audio: telemetry is off, so this station records none."
                        : "No recorded audio: this build records none.");
    }
}

}  // namespace

std::string telemetry_dev_parts(telemetry_state *t, const telemetry_choices &choices) {
    std::string items;
    // The result ends with a comma and has no brackets, so the caller can add items of its own.
    // The CAT profile is passed as not available because neither of these two items depends on it.
    put_journal_audio(&items, gather(t, choices, false));
    return items;
}

// Describes what a report would carry and where it would go, without writing a snapshot or sending
// anything. The route words come first, then one item for each part, including those that can't
// go, so the operator sees why.
void telemetry_report_preview(telemetry_state *t, const telemetry_choices &choices,
                              const telemetry_cat_info &cat, json_builder *b) {
    const preview_facts f = gather(t, choices, cat.available);
    const bool real = f.real;
    const int route = f.route;
    const telemetry_have &have = f.have;
    const telemetry_parts &parts = f.parts;
    const int64_t waiting = f.waiting;
    const bool records = f.records;
    const std::string h = host();
    std::string words;
    // The words follow the route that telemetry_report_by_hand would take now. The default also
    // covers a null or exempt record, for which gather sets the exempt route.
    switch (route) {
    case TEL_ROUTE_REFUSED_SIM_OFF:
        words = "Telemetry is off on this simulated-air station, so it keeps no report. Send it by Zevra mail instead.";
        break;
    case TEL_ROUTE_REFUSED_NOT_STARTED: words = "Telemetry is still starting: try again in a minute."; break;
    case TEL_ROUTE_LOCAL_ONLY:
        words = "This station runs on the simulated air: the report is kept in its own folder and never uploaded.";
        break;
    case TEL_ROUTE_WITH_WAITING:
        words =
            waiting > 0
                ? cmd_format(
                      "This report goes to %s now, with the %lld snapshot%s waiting to go (telemetry is on "
                      "and its notice accepted).",
                      h.c_str(), static_cast<long long>(waiting), plural(waiting))
                : "This report goes to " + h + " now (telemetry is on and its notice accepted).";
        break;
    case TEL_ROUTE_ONLY_THIS:
        // Two situations share this route: telemetry on with its notice not yet accepted, and
        // telemetry off. The waiting snapshots are mentioned only in the first.
        words = records || (real && t->enabled)
                    ? cmd_format(
                          "You have not accepted the telemetry notice, so this station uploads nothing by "
                          "itself. This "
                          "one report goes to %s now, because you send it. %s Nothing else is sent.",
                          h.c_str(),
                          waiting > 0 ? "The snapshots it has kept wait until the notice is accepted." : "")
                    : "Telemetry is off: this station records nothing and sends nothing by itself. This one "
                      "report "
                      "goes to " +
                          h + " now, because you send it. Nothing else is sent, and telemetry stays off.";
        break;
    default: words = "This development build sends nothing to " + h + ". Send the report by Zevra mail instead.";
    }
    json_builder_add_string(b, "report_route", tel_report_route_name(route));
    json_builder_add_bool(b, "route_sends", tel_report_route_sends(route));
    // Narrower than route_sends: a report kept on the simulated air is made but not uploaded.
    json_builder_add_bool(b, "uploads_now", route == TEL_ROUTE_WITH_WAITING || route == TEL_ROUTE_ONLY_THIS);
    json_builder_add_string(b, "route_words", words.c_str());

    std::string items = "[";
    char size[32];
    // The snapshot without journal, rows and audio: its fixed part and the station's state.
    int64_t snapshot_estimate = 0;
    if (real) {
        json_builder scratch;
        json_builder_create(&scratch, 8192);
        tel_state st{};
        const bool have_state = tel_state_box_copy(t->state_box, &st);
        telemetry_state_render(&scratch, &st, have_state, platform_wall_ms());
        // The state is rendered into a scratch builder just to measure it. A rendered length of
        // 4000 gives an estimate of 5500 bytes, shown as "5 KB".
        snapshot_estimate = static_cast<int64_t>(scratch.length) + 1500;
        json_builder_free(&scratch);
    }
    size_text(snapshot_estimate, size, sizeof size);
    // This part is not a choice, so offered and ticked are the same value: true for any record
    // that can make reports.
    put_part(
        &items, "snapshot", real, real, snapshot_estimate,
        cmd_format(
            "Station snapshot (always sent, about %s): this build; this computer (system, memory, "
            "processors, and "
            "which programs hold its sound devices); Zevra as a running program; the station's settings with "
            "passwords and keys removed; its state now; its sound devices and radio control, with what the "
            "station found about them; and the session form (where it is, its frequency and antenna) if "
            "filled "
            "in.",
            size));
    put_journal_audio(&items, f);
    if (have.self_test && real) {
        // The text is read again for its size. It is at most 2047 bytes, so the megabyte form is
        // not needed here.
        const int64_t n = static_cast<int64_t>(self_test_text(t).size());
        size_text(n, size, sizeof size, false);
        put_part(&items, "self_test", true, parts.self_test, n,
                 cmd_format("The last radio self test's result (%s).", size));
    } else {
        put_part(&items, "self_test", have.self_test, parts.self_test, 0,
                 "No radio self test result: none has been run on this station.");
    }
    if (cat.available) {
        char json_size[32];
        size_text(cat.text_bytes, size, sizeof size);
        size_text(cat.json_bytes, json_size, sizeof json_size);
        // The size is the sum of both forms, because the report carries the profile as text and as
        // JSON; the words give the two sizes separately.
        put_part(&items, "cat_profile", true, parts.cat_profile, cat.text_bytes + cat.json_bytes,
                 cmd_format(
                     "The CAT profile report %s (%s of text%s, and the same as JSON, %s).",
                     cat.name ? cat.name : "", size,
                     cat.text_bytes > static_cast<int64_t>(FEEDBACK_MAX_OUT) ? ", cut to the size limit" : "",
                     json_size));
    } else {
        put_part(&items, "cat_profile", false, false, 0,
                 "No CAT profile report: Settings > Radio > Profile radio CAT control writes one.");
    }
    // Each item ended with a comma, so the last comma becomes the closing bracket of the array.
    items.back() = ']';
    json_builder_add_raw(b, "attachments", items.c_str());
}
