// The update-failure record: the newest failure of the release checker (a refused record, a
// download or staging problem, an update that never ran), kept in station settings across
// restarts, shown to the operator as a notice until it is settled, and handed to telemetry once
// per distinct failure. Plain data and pure rules; the checker holds the one record under its
// mutex and saves it through the station manager.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;
struct station_manager;

enum release_failure_kind {
    RELEASE_FAIL_NONE = 0,
    RELEASE_FAIL_RECORD_REFUSED,
    RELEASE_FAIL_NO_DOWNLOAD,
    RELEASE_FAIL_DOWNLOAD_FAILED,
    RELEASE_FAIL_DOWNLOAD_MISMATCH,
    RELEASE_FAIL_STAGE_FAILED,
    RELEASE_FAIL_INSTALL_FAILED,
    RELEASE_FAIL_INSTALL_BY_HAND,
    RELEASE_FAIL_NOT_INSTALLED,
    RELEASE_FAIL_KIND_COUNT
};

enum release_feedback_state {
    RELEASE_FEEDBACK_NONE = 0,
    RELEASE_FEEDBACK_EARLIER,
    RELEASE_FEEDBACK_WAITING,
    RELEASE_FEEDBACK_QUEUED,
    RELEASE_FEEDBACK_DROPPED
};

constexpr int RELEASE_FAIL_REPORTED_MAX = 8;

struct release_failure_state {
    int kind;
    char target_hash[41];
    char target_version[32];
    char error[200];
    char staged_path[768];
    char file_name[96];
    int64_t since;
    int64_t episode;
    int feedback;
    char reported[RELEASE_FAIL_REPORTED_MAX][64];
    int reported_count;
    char handoff_hash[41];
    char handoff_from[41];
    char handoff_version[32];
    int handoff_starts;
};

void release_failure_state_init(release_failure_state *s);
const char *release_failure_kind_name(int kind);  // "none" outside the table
const char *release_failure_reason(int kind);     // empty for none and outside the table
bool release_failure_is_check_kind(int kind);
bool release_failure_is_download_kind(int kind);
const char *release_feedback_name(int state);     // empty for none
// "kind:epN" for a check failure, "kind:hash" for the others, empty without a failure.
void release_failure_key(const release_failure_state *s, char *buf, size_t size);

// Takes in a new failure (kind and texts filled, episode set); true when the pending one changed.
bool release_failure_raise(release_failure_state *s, const release_failure_state *next, int64_t now);
// Clears the pending failure (keeps the reported keys and the hand-off); true when one was pending.
bool release_failure_clear(release_failure_state *s);
// True when a failure waits to be reported; copies it when copy is given.
bool release_failure_report_due(const release_failure_state *s, release_failure_state *copy);
void release_failure_mark_reported(release_failure_state *s, bool queued);
// A newly accepted record naming latest_hash; true when the record changed.
bool release_failure_on_record(release_failure_state *s, const char *latest_hash);
// A download for hash staged; true when a download failure was cleared.
bool release_failure_on_staged(release_failure_state *s, const char *hash);
void release_failure_handoff(release_failure_state *s, const char *hash, const char *running, const char *version);
bool release_failure_handoff_waiting(const release_failure_state *s, const char *hash);
// The start rules; true when they changed the record.
bool release_failure_on_start(release_failure_state *s, const char *running, int64_t now);

// The project's download page (a constant of the build's web server).
const char *release_download_page_url(void);
// The name of the file to fetch by hand, from an address or path, else by platform and kind.
void release_failure_file_name(const char *url_or_path, const char *platform_tag, int package_kind, char *buf,
                               size_t size);
// The operator's notice; empty without a failure.
void release_failure_notice(const release_failure_state *s, char *buf, size_t size);

struct release_failure_context {
    const char *latest_version, *latest_hash, *running_version, *running_hash, *platform_tag, *package_kind;
};
bool release_failure_feedback_json(const release_failure_state *s, const release_failure_context *c, json_builder *b);
void release_failure_status_json(const release_failure_state *s, const char *notice, const char *file_name,
                                 json_builder *b);

// The record in station settings ("release_fail.*"); without a manager save does nothing and
// load leaves no failure.
void release_failure_save(const release_failure_state *s, station_manager *sm);
void release_failure_load(release_failure_state *s, station_manager *sm);
