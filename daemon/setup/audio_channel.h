// Which side of a stereo capture the station hears: the operator's stored choice
// ("audio_capture_channel": auto, left, right, mix) wins, else the rig file's audio line, else both
// sides mixed. The daemon core asks it which channel to open with and reports what opened; the
// tick applies a changed decision to the open device (in place between left and right, else by a
// reopen with the same devices, never during a transmission, retried with a growing back-off).
// Runs on the control server thread (command, swaps) and the loop thread (tick); one tick at a
// time. The caller owns the view.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;
struct station_manager;
struct zevrad_daemon;

enum : int {
    ACH_AUTO = -1,
    ACH_MIX = 0,
    ACH_LEFT = 1,
    ACH_RIGHT = 2,
};
enum : int {
    ACH_SOURCE_DEFAULT = 0,
    ACH_SOURCE_OPERATOR = 1,
    ACH_SOURCE_RIG_FILE = 2,
};
enum : int {
    ACH_TICK_FAILED = -1,
    ACH_TICK_IN_FORCE = 0,
    ACH_TICK_APPLIED = 1,
    ACH_TICK_WAITING_TRANSMISSION = 2,
    ACH_TICK_WAITING_DEVICE = 3,
    ACH_TICK_BUSY = 4,
    ACH_TICK_RETRY_LATER = 5,
};

struct audio_channel_view {
    int choice = ACH_AUTO;  // the stored choice
    int asked = 0;          // the channel in force in the record
    int open = 0;           // what the open device applied (0 closed)
    bool device_open = false;
    int rig_channel = 0;       // what the rig file asks for now (0 none)
    int rig_side_channel = 0;  // the rig file's channel for side B (0 none)
    bool rig_on_side_b = false;
    char rig_source[96] = "";
    char rig_ini[256] = "";  // as set_rig keeps it
    int card = -1;  // the open card against the rig's: not matched (unknown)
    bool supported = false;
    int effective = ACH_MIX;
    int source = ACH_SOURCE_DEFAULT;
};

const char *ach_channel_name(int channel);  // "mix", "left", "right"; "mix" for others
const char *ach_choice_name(int choice);    // "auto" for -1, else the channel's name
const char *ach_source_name(int source);    // "default", "operator", "rig_file"
const char *ach_card_name(int card);        // "unknown", "other_card", "rig_card"
const char *ach_tick_word(int result);      // "in_force" .. "retry_later", "failed"
// auto, left, right or mix in any case; -2 for anything else (null and empty too).
int ach_choice_parse(const char *text);
// Whether the backend keeps a side of its capture (the sound card does, the null device not).
bool ach_backend_supported(int backend);
// The decision: effective channel, its source in *source.
int ach_decide(bool supported, int choice, int rig_channel, int *source);
// Left to right or back on an open device needs no reopen.
bool ach_switch_in_place(int effective, int open);

// The reopen retry ladder: 30 s for a first attempt, then doubled up to 480 s.
struct ach_retry {
    bool active = false;
    int wanted = 0;
    char device[128] = "";
    uint64_t last_ms = 0;
    uint64_t backoff_ms = 0;
    int32_t reopens = 0;
};
enum : int {
    ACH_STEP_NOTHING = 0,
    ACH_STEP_BLOCKED = 1,
    ACH_STEP_REOPEN = 2,
};
int ach_step(ach_retry *r, int wanted, int in_force, const char *device, bool blocked, uint64_t now_ms,
             int32_t reopens);

// The channel to open backend (-1: detected) and device with; fills view when given.
int ach_for_open(zevrad_daemon *d, int backend, const char *device, audio_channel_view *view);
// After an open: logs "audio_capture_channel" when what opened differs from the decision.
void ach_applied(const audio_channel_view *view, int before, int backend, const char *device);
// Applies the decision now (force: the operator set the choice); error gets the reopen's failure.
int ach_tick(zevrad_daemon *d, bool force, char *error, size_t size);
// The capture_channel_* members for the stored backend.
void ach_add_fields(json_builder *b, zevrad_daemon *d);

// The clock of the retry ladder (platform_raw_ms unless a test installs another; null restores).
void ach_set_clock(uint64_t (*now_ms)(void));
