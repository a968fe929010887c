// The operator's tune, key test and rig-tuner run on the event loop: the two loop messages that
// start and stop a run, the conditions gathered from the whole station, the wait for a clear
// channel with a release draw, the submission (tone, keyed silence or the rig's control press),
// following it until it has aired, the radio's ALC and power meters while a tone is on the air,
// and the published status other threads read. Everything runs on the loop thread except the
// posters (any thread) and tune_run_status / el_tune_hold_now (any thread, copies under a lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "daemon/calibration/tune_rules.h"
#include "daemon/calibration/selftest_run.h"

struct calibration_parts;
struct event_loop;
struct loop_message;

constexpr uint32_t TUNE_ARG_HOLD = 1u << 16;  // hold the outbox when it is busy
constexpr uint32_t TUNE_ARG_KEY_TEST = 1u << 17;
constexpr uint32_t TUNE_ARG_RIG_TUNER = 1u << 18;

// The heap payload of a rig-tuner start (the handler frees it).
struct tune_rig_control {
    char name[20];  // NUL-terminated
    int32_t value;
};

// What the tune machine publishes (copied whole under the part's lock).
struct tune_status {
    char kind[12] = "tune";  // "tune", "key_test", "tuner" or "self_test"
    char state[12] = "off";
    int32_t secs = 0;
    int32_t left_ms = 0;
    char block_text[96] = "", block_name[24] = "none";
    char key_block_text[96] = "", key_block_name[24] = "none";          // no_audio ignored
    char control_block_text[96] = "", control_block_name[24] = "none";  // and the radio counted as running
    char end_text[96] = "", end_name[16] = "none";
    char hold[12] = "none";
    int32_t outbox_queued = 0;
    uint8_t outbox_sending = 0;
    char radio_meter[8] = "none";
    int32_t alc_pct = -1, po_pct = -1;
};

// The loop's tune part (loop thread, except published under mu).
struct tune_part {
    tune_sm sm;
    uint64_t seq = 0;         // the transmitter's sequence or the rig thread's control request
    uint64_t on_air_ms = 0;   // first seen on the air
    uint64_t on_air_raw_ms = 0;  // the same on the real clock: the run's limit counts wall time
    uint8_t release_draw = 0; // a slot draw is needed before keying
    uint64_t release_ms = 0;
    int32_t last_block = -1;  // the refusal last logged as "tune_block"; -1: none yet, the first is logged
    int32_t hold = TUNE_HOLD_NONE;
    uint8_t key_test = 0, rig_tuner = 0;
    char control[20] = "";
    int32_t control_value = 0;
    uint64_t rig_submit_ms = 0;
    uint64_t meter_req = 0, meter_req_ms = 0;
    int32_t alc_pct = 0, po_pct = 0;
    uint8_t alc_valid = 0, po_valid = 0;
    int32_t lane = 1;  // the plan slot of the run
    selftest_part st;  // the radio self test, which owns the run while it runs

    std::mutex mu;  // guards published
    tune_status published;
    std::atomic<int32_t> hold_now{0};  // the hold, for the send gate
    std::atomic<bool> radio_tune_now{false};  // a rig-tuner run is submitted
    // The transmit inhibit's counts of the operator's presses and changes, as last followed.
    uint32_t inhibit_presses_seen = 0, inhibit_changes_seen = 0;
};

// Posters (any thread): 0, or -1 when the loop is missing or the post failed.
// start with seconds > 0 posts that length (0 otherwise); stop ignores the other arguments.
int tune_run_post(event_loop *loop, bool start, int32_t seconds, bool hold_outbox);
int tune_run_post_key_test(event_loop *loop);
// Refused (-1) for an empty control name or one of 20 characters or more.
int tune_run_post_rig_tune(event_loop *loop, const char *control, int32_t value);

// The start and stop handlers (installed by calibration_attach).
void handle_tune_start(event_loop *loop, loop_message *msg, void *user);
void handle_tune_stop(event_loop *loop, loop_message *msg, void *user);
// Every timer tick. First it follows the transmit inhibit's hold: an operator's press to hold
// since the last tick stops a running run, an operator's change of the hold releases an outbox hold.
void tune_run_tick(calibration_parts *c, uint64_t now_ms);
// Recompute the conditions and publish (something they read changed).
void tune_run_refresh(calibration_parts *c);
// Starts a run for the self test: the refusal (outbox_busy with *tx_pending set when the
// transmitter still has requests), none when the run waits.
int32_t tune_run_press_selftest(calibration_parts *c, int32_t seconds, uint64_t now_ms, bool *tx_pending);
// An emergency transmission starts: a running run ends "emergency" (why: a short text).
void tune_run_on_emergency(calibration_parts *c, const char *why);

// The conditions of a start; pressing: gathered for a press rather than a running run.
void tune_run_conditions(tune_cond *out, calibration_parts *c, uint64_t now_ms, bool pressing);
void tune_run_publish(calibration_parts *c, uint64_t now_ms, int32_t refusal);

// A copy of the published status (any thread); the initial status without a record.
tune_status tune_run_status(calibration_parts *c);
// The send gate's tune hold: an outbox hold is in place or the rig's tuner runs (any thread).
bool tune_run_holds_sends(calibration_parts *c);
// The rig's own tuner runs (a rig-tuner run is submitted): voluntary transmissions wait.
bool tune_run_radio_hold(calibration_parts *c);
// The station is sending or has requests queued; depth and busy (everything but the queue) when asked.
bool tune_run_outbox_sending(calibration_parts *c, int32_t *depth, bool *busy);
