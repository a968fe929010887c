// The daemon's use of the run log: where the file lies (beside the station database unless
// --log-file names it), its label (the build banner), and the "run_started" and "run_stopping"
// events that open and close every run. Called on the main thread by the daemon record and main.
#pragma once

#include <cstddef>
#include <cstdint>

#define RUN_LOG_CAP_BYTES 20971520ull  // 20 MiB, then one older generation ".1"

// Opens the run log; 1 when open, 0 when switched off, the path does not fit or it cannot open.
int run_log_start(const char *log_file, bool no_log_file, const char *db_path, uint64_t cap);
// The run log path alone into buf; 1 when produced and fits, else 0 with buf empty.
int run_log_resolve(const char *log_file, bool no_log_file, const char *db_path, char *buf, size_t size);
int run_log_banner(char *buf, size_t size);  // returns what snprintf returns
void run_log_note_start(const char *db_path);
void run_log_note_stop(const char *reason, const char *failed, uint64_t uptime_s);
// "start_failed" when failed is not empty, else by the last stop signal: "sigint", "sigterm",
// "signal" or "loop_ended".
const char *run_log_stop_reason(int signal, const char *failed);
