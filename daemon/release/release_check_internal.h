// The release checker's record, shared by its files (release_check.cpp: checks and status;
// release_update.cpp: download and staging). Every field is read and written under mu.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "daemon/release/release_failure.h"
#include "daemon/release/release_record.h"

struct zevrad_daemon;

struct release_check {
    zevrad_daemon *d = nullptr;
    std::mutex mu;
    bool exempt = false;
    char exempt_reason[48] = "";
    char data_dir[600] = ".";

    // Last-check facts (kept in settings).
    int64_t last_check = 0;
    bool last_ok = false;
    bool accepted = false;
    int64_t issued = 0;
    char latest_hash[41] = "";
    char latest_version[32] = "";
    int64_t last_confirmed = 0;  // when a record last named this build as the newest
    int64_t last_ok_check = 0;   // when a check last succeeded (a record accepted from either source)

    char error[160] = "";
    char source[16] = "";
    bool offline = false;
    char notes_url[256] = "";
    release_download_entry download{};
    bool download_found = false;

    int64_t next_check = 0;
    int backoff = 0;
    bool requested = false;

    bool update_running = false;
    char phase[16] = "";
    char result[16] = "";
    char message[240] = "";
    bool stopping = false;

    release_failure_state fail{};
    bool report_in_progress = false;
};

// One check of both sources (internet worker).
void release_do_check(release_check *c);
// Raises an update failure and saves the record; logs "release_update_failed" when it changed.
void release_fail_raise(release_check *c, int kind, const char *target_hash, const char *target_version,
                        const char *error, const char *staged_path);
// Hands a due failure to telemetry.
void release_report_flush(release_check *c);
void release_failure_store(release_check *c);  // saves the failure record (caller holds mu)
// An update is available (caller holds mu).
bool release_update_available(const release_check *c);
// The update job (internet worker).
void release_update_job(void *data);
int64_t release_now_s(void);
