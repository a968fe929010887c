// The telemetry record and the pieces its files share (telemetry.cpp: consent and life cycle;
// tel_journal.cpp: journal, tick and uploads; tel_snapshot.cpp: the snapshot writer).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "daemon/release/telemetry.h"

struct audio_diag;
struct dev_report;
struct platform_mutex;
struct tel_ring;
struct tel_state_box;

constexpr size_t TEL_JOURNAL_BYTES = 524288;
constexpr int64_t TEL_AUDIO_DAY_CAP = 52428800;
constexpr int64_t TEL_MAX_UPLOAD_BYTES = 16777216;
constexpr uint32_t TEL_TICK_MS = 30000;

struct snapshot_parts {
    bool journal;
    bool ring;
    bool clips;
    bool self_test;
    const char *update_failure;
    const char *cat_profile_json;
    const char *cat_profile_text;
    const char *route;
};
constexpr snapshot_parts SNAP_AUTO = {true, false, true, true, nullptr, nullptr, nullptr, nullptr};

struct telemetry_state {
    zevrad_daemon *daemon = nullptr;
    bool exempt = false;
    bool dev = false;
    bool local_only = false;
    const char *exempt_reason = "";
    dev_report *devfb = nullptr;  // the development report state (development builds only)
    bool enabled = false;
    bool acknowledged = false;

    // Journal buffers (journal_lock only).
    platform_mutex *journal_lock = nullptr;
    char *journal_buf = nullptr;
    size_t journal_used = 0;
    char *journal_spare = nullptr;
    uint64_t journal_lines_dropped = 0;
    uint64_t early_lines_evicted = 0;
    tel_state_box *state_box = nullptr;

    // Everything below under lock.
    platform_mutex *lock = nullptr;
    std::string dir, spool_dir, journal_path, running_path;
    char install_id[33] = "";
    char upload_secret[65] = "";
    int32_t seq = 0;
    int32_t next_upload = 0;
    int64_t since_ms = 0;
    int64_t next_periodic_s = 0;
    int64_t journal_bytes = 0;
    bool previous_run_unclean = false;
    bool started = false;
    bool shut = false;
    bool upload_running = false;  // an upload pass is between its pick and its answers
    int64_t retry_after_s = 0;
    int32_t backoff_s = 0;
    char upload_error[160] = "";
    int32_t snapshots_uploaded_this_run = 0;
    int64_t last_upload_utc = 0;
    bool server_offset_known = false;
    int64_t server_offset_s = 0;
    audio_diag *audio_diag_tap = nullptr;
    int32_t audio_ring_seconds = 60;
    int32_t cap_up_next = 0;
    int32_t audio_day = 0;
    int64_t audio_day_bytes = 0;
    char *environment = nullptr;
    int64_t environment_ms = 0;
    char *backend_devices = nullptr;  // the sound backend's device list (a JSON array)
    int64_t backend_devices_ms = 0;
    int32_t last_report_captures = 0;
    int64_t last_report_audio_bytes = 0;
    int32_t report_seq = -1;
    int32_t report_route = 0;
    const char *report_state = "";
    char report_error[160] = "";
    std::string feedback_text;  // a feedback text waiting to be reported, and when it is due
    int64_t feedback_due_s = 0;
};

// The published record whose journal takes log lines (null while off, not started or shut).
extern std::atomic<telemetry_state *> g_tel_sink;

// Early ring of log lines made before telemetry starts.
tel_ring *tel_ring_create(size_t capacity, uint32_t max_lines);
bool tel_ring_add(tel_ring *r, const char *bytes, size_t len);
// Takes every line (each followed by a line feed) and closes the ring; heap text or null.
char *tel_ring_take(tel_ring *r, size_t *total, uint64_t *evicted);
// With keep: moves the lines in front of buf's content when they fit (else *did_not_fit), without:
// drops them; the ring is closed either way. Returns the bytes moved.
size_t tel_ring_resolve(tel_ring *r, bool keep, char *buf, size_t *used, size_t cap, uint64_t *evicted,
                        bool *did_not_fit);
void tel_ring_discard(tel_ring *r);
bool tel_ring_closed(tel_ring *r);
void tel_ring_destroy(tel_ring *r);
// The process-wide early ring (null once resolved or never made).
bool tel_early_make(void);  // false when it cannot be made
void tel_early_discard(void);
size_t tel_early_resolve(telemetry_state *t);

void telemetry_log_sink(const char *json, size_t len);

// Settings of the record.
void tel_setting_set_i64(telemetry_state *t, const char *key, int64_t v);
// Telemetry keeps a record (journal, snapshots, audio, clips): it is on and the operator accepted
// the notice (on the simulated air, where nothing leaves the station, on is enough). Nothing
// that holds traffic is kept before that. Caller holds t->lock.
bool tel_recording_locked(const telemetry_state *t);
// Moves the journal buffer to the journal file (main lock held).
void tel_journal_flush_locked(telemetry_state *t);
// Writes one snapshot (main lock held); its number, or -1.
int snapshot_locked(telemetry_state *t, const char *reason, const char *note, const snapshot_parts &parts);
// The spool file names of snapshot n.
std::string tel_snapshot_path(const telemetry_state *t, int64_t n);
std::string tel_sidecar_path(const telemetry_state *t, int64_t n, const char *kind, int index);
void remove_sidecars(telemetry_state *t, int64_t n);
// Posts the first tick (telemetry_start).
void tel_post_tick(telemetry_state *t, uint32_t delay_ms);
// One upload pass: picks under the main lock, transfers without it, applies under it.
void tel_upload_pass(telemetry_state *t);
// Posts snapshot n alone, without any lock held during the transfer: its HTTP status, or 0 when
// the file was missing or unusable (an unusable one is removed). A file the server took, or will
// never take (400, 413), is removed; error says why it was not taken.
int tel_post_snapshot(telemetry_state *t, int64_t n, std::string *error);
// The sidecars of snapshot n under today's audio budget; true when every one is done.
bool tel_upload_sidecars(telemetry_state *t, int64_t n);
