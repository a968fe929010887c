// The release checker: asks the mail server and then the project's web server for the signed
// release record of this build's channel, keeps what it learned (in station settings across
// restarts), and, when the operator asks, downloads the newest release, checks it against the
// record and keeps it in "updates/" beside the station database for the operator to install.
// Nothing is installed or started by Zevra itself. The daemon owns one record; its jobs run on
// the internet worker, its commands on the control server thread, all state under one mutex.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;
struct release_check;
struct zevrad_daemon;
struct command_registry;

// Null only when memory runs out. Reads the last-check facts and the failure record.
release_check *release_check_create(zevrad_daemon *d);
// Posts the periodic check (first after 20 s); nothing for an exempt checker.
void release_check_start(release_check *c);
// Marks the checker stopping and flushes a due failure report; before the worker stops.
void release_check_on_shutdown(release_check *c);
void release_check_destroy(release_check *c);

bool release_check_exempt(release_check *c);             // true for none too
const char *release_check_exempt_reason(release_check *c);  // empty when not exempt
// Posts a check now; false for none, an exempt checker, no worker or a refused post.
bool release_check_request_now(release_check *c);
// The operator's update button: 0 the job was posted, 1 nothing to do, 2 install by hand,
// 3 not possible now, 4 exempt; msg says it in words.
int release_check_update_now(release_check *c, char *msg, size_t size);
// Adds the status members to an open object.
void release_check_status_json(release_check *c, json_builder *b);

// The release commands of the control interface.
int cmd_release_register(command_registry *r);

// The folder of the database path ("." without one), at most size - 1 characters.
void release_data_folder(const char *db_path, char *out, size_t size);
// SHA-256 of a file as 64 lower-case hex digits; bytes tells how many were read (also on failure).
bool sha256_file_hex(const char *path, char out[65], int64_t *bytes);
// The ending of a staged file: ".AppImage" for an AppImage copy, ".tar" otherwise.
const char *release_update_staged_ext(void);
// --fetch-release-archive FOLDER: prints its lines to standard output; the exit code (0 or 1).
int release_check_fetch_archive_cli(const char *folder);

// The rules of the outside updater's result file and of the archive fetch.
struct rpu_result {
    char token[17];
    char result[16];
    char message[200];
    char version[32];
    char hash[41];
};
bool rpu_token_valid(const char *text);
// True when a valid token was read.
bool rpu_parse_result(const char *text, rpu_result *out);
// 0 running, 1 failed, 2 installed, 3 never started, 4 did not finish.
int rpu_decide(const char *expected_token, int64_t seconds, const rpu_result *r);
// 0 go, 1 already runs it, 2 issued before this build, 3 older than the floor, 4 no archive.
int rpu_record_verdict(const char *latest_hash, int64_t issued, bool archive_found, const char *own_hash,
                       int64_t build_epoch, int64_t floor);
