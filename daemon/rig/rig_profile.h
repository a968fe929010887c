// The CAT profile: checks the open radio's rig file against the radio really connected, one step
// at a time, keeping for each step what the file made the station expect, what came back, a note
// and a verdict. This module holds the profile record, its names, the plan built from the rig file,
// the judging of a failed exchange, the summary and cancelling. Rig thread only; the rig thread
// owns the record (it is large: allocate it on the heap).
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/omnirig_desc.h"
#include "daemon/rig/rig_wire.h"

struct rig_control;

constexpr int RIG_PROFILE_STEPS = 112;
constexpr int RIG_PROFILE_PROBLEMS = 24;
constexpr int RIG_PROFILE_KEY_READS = 12;
constexpr int RIG_PROFILE_UNASKED = 128;
constexpr int RIG_PROFILE_KEYUP_SETTLE_MS = 60;

enum rig_profile_state_code : int32_t {
    RIG_PROFILE_IDLE = 0,
    RIG_PROFILE_RUNNING = 1,
    RIG_PROFILE_WAITING_FOR_KEY = 2,
    RIG_PROFILE_DONE = 3,
    RIG_PROFILE_CANCELED = 4,
};

enum rig_profile_verdict : int32_t {
    RIG_VERDICT_PENDING = 0,
    RIG_VERDICT_OK = 1,
    RIG_VERDICT_MISMATCH = 2,
    RIG_VERDICT_TIMEOUT = 3,
    RIG_VERDICT_REFUSED = 4,
    RIG_VERDICT_NOT_SUPPORTED = 5,
    RIG_VERDICT_NOT_READABLE = 6,
    RIG_VERDICT_NOT_SENT = 7,
    RIG_VERDICT_SKIPPED = 8,
    RIG_VERDICT_COUNT = 9,
};

// Step kinds in the order the plan adds them.
enum rig_profile_kind : int32_t {
    RIG_STEP_FILE_SUMMARY = 1,
    RIG_STEP_PORT_SPEED = 2,
    RIG_STEP_IDENTITY = 3,
    RIG_STEP_MODEL_CHECK = 4,
    RIG_STEP_STATUS_READ = 5,
    RIG_STEP_FREQUENCY = 6,
    RIG_STEP_VFO_B = 7,
    RIG_STEP_MODE_READ = 8,
    RIG_STEP_MODE_TABLE = 9,
    RIG_STEP_KEYED_STATE = 10,
    RIG_STEP_CAT_KEYING = 11,
    RIG_STEP_POWER_READ = 12,
    RIG_STEP_POWER_LINES = 13,
    RIG_STEP_METER = 14,
    RIG_STEP_SETUP_ITEM = 15,
    RIG_STEP_RADIO_SETTING = 16,
    RIG_STEP_SET_BY_HAND = 17,
    RIG_STEP_UNASKED_BYTES = 18,
    RIG_STEP_KEY_UP_TEST = 19,
    RIG_STEP_TXFLAG_TIMING = 20,
};

struct rig_profile_step {
    int32_t kind;
    int32_t group;  // 0 to 10, see rig_profile_group_words
    int32_t index;  // the [STATUS] section, meter, setting, manual step or key test
    int32_t verdict;
    char label[96];
    char expected[240];
    char result[240];
    char note[240];
    uint32_t ms;
    bool exchanged;
    rig_trace_record trace;
};

// What the key service recorded for one key or unkey command while the profile wanted a key.
struct rig_profile_key_record {
    bool seen;
    bool command_sent;
    bool readback;
    bool as_asked;
    int32_t reads;  // only the first RIG_PROFILE_KEY_READS are stored
    int32_t at_ms[RIG_PROFILE_KEY_READS];
    bool transmitting[RIG_PROFILE_KEY_READS];
    bool answered[RIG_PROFILE_KEY_READS];
    uint32_t confirm_ms;
    int64_t wall_ms;
    rig_trace_record trace;
};

// The header of a profile: what the rig thread's published view copies.
struct rig_profile_header {
    int32_t profile_state;
    bool key_test;
    int32_t next_step;
    int32_t profile_steps;
    char profile_label[96];
    bool key_test_wanted;
    int32_t key_asks;
    int32_t counts[RIG_VERDICT_COUNT];
    int32_t n_problems;
    char problems[RIG_PROFILE_PROBLEMS][200];
    char rig_file[96];
    char radio_name[64];
    char port[256];
    int32_t cat_baud;
    bool cat_silent;
    int64_t started_ms, ended_ms;  // wall clock; ended_ms 0 while running
    char why_ended[160];
    int32_t txflag_ms[2];
    bool txflag_late;
    char report_path[640];
    char report_json_path[640];
};

// One profile run: its header and the body that stays on the rig thread.
struct rig_profile : rig_profile_header {
    rig_profile_step steps[RIG_PROFILE_STEPS];
    rig_profile_key_record key_records[2][2];  // [test][0 key-up, 1 unkey]
    omnirig_desc spec;
    int32_t current_mode;
    int32_t listen_passes;
    uint8_t unasked[RIG_PROFILE_UNASKED];
    int32_t unasked_count;
    int64_t key_asked_at_ms;
    int32_t key_phase;  // 0 nothing noted, 1 key-up noted, 2 unkey noted
    char key_refusal[160];
    char ini_path[512];
};

// Plans a new run from the open rig's file: 1 when steps were planned, 0 when there is nothing to
// profile (the profile is then done, why_ended saying why).
int rig_profile_plan(rig_profile *p, rig_control *rig, bool key_test, int64_t started_ms);

// Runs at most one step: 1 while steps remain after the call, 0 when the profile ended in this
// call or was not running or waiting. now_ms is the rig thread's clock, wall_ms the wall clock.
int rig_profile_tick(rig_profile *p, rig_control *rig, int64_t now_ms, int64_t wall_ms);
// True while the listening step is part-way: the rig thread does not poll the radio then.
bool rig_profile_listening(const rig_profile *p);
// How long the listening step listens: 1200 ms unless the settings shorten it (whole 100 ms).
int rig_profile_listen_ms();
// The key service's side of a key test: whether to record its key and unkey commands, the record
// of one command (keyed: what the command asked for), and the station refusing to key.
bool rig_profile_wants_key(const rig_profile *p);
void rig_profile_key_note(rig_profile *p, bool keyed, const rig_profile_key_record *record);
void rig_profile_key_refused(rig_profile *p, const char *reason);

// Verdict of a failed exchange from the bytes that came back (ok when answered_ok).
int rig_profile_judge(bool answered_ok, const rig_trace_record *trace);
// Counts per verdict and the problem lines.
void rig_profile_summarize(rig_profile *p);
// Ends a running or waiting profile: the steps not done are skipped with the reason.
void rig_profile_cancel(rig_profile *p, const char *reason, int64_t wall_ms);

const char *rig_profile_verdict_name(int verdict);   // "pending" outside 0..8
const char *rig_profile_verdict_words(int verdict);  // "not done" outside 0..8
const char *rig_profile_group_words(int group);      // "?" outside 0..10
const char *rig_profile_state_name(int state);       // "idle" outside 0..4

// Text helpers; each writes into buf (size bytes), cut to it.
void rig_profile_bytes_words(const uint8_t *bytes, size_t n, char *buf, size_t size);
void rig_profile_pattern_words(const uint8_t *mask, const uint8_t *value, size_t n, char *buf, size_t size);
void rig_profile_hz_words(double hz, char *buf, size_t size);
void rig_profile_value_words(const omni_value *v, char *buf, size_t size);
void rig_profile_status_expect(const omni_status *st, char *buf, size_t size);
void rig_profile_read_expect(const omni_read *r, char *buf, size_t size);
void rig_profile_setting_expect(const omni_setting *s, char *buf, size_t size);
