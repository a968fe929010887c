// The radio self test on the event loop: a sweep of tones aired as one tune run, the radio's ALC
// and power meters read over CAT at fixed points of each tone (or the operator's readings by eye),
// the radio's power lowered for the test and put back after, the verdict stored in the setting
// "radio_self_test", and the status published on the "radio_self_test" stream. Loop thread,
// except the posters, the submit observer (any thread that submits; it touches only atomics and
// the rig post) and the readers of the published copy (any thread, under the part's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "daemon/calibration/selftest_verdict.h"
#include "daemon/tx/tx_tune.h"

struct calibration_parts;
struct event_loop;
struct loop_message;

constexpr int SELFTEST_TONES = 16;

// The start request (the loop message's payload; the handler frees it).
struct selftest_request {
    uint32_t tone_count;
    float tones_hz[SELFTEST_TONES];
    uint32_t tone_ms, pause_ms;  // 0: the self test chooses
    uint8_t manual;
    double pass_fraction;
    uint8_t lower_power;
};
static_assert(sizeof(selftest_request) == 96, "the self-test request is 96 bytes on the loop");

// The operator's readings of a manual test (the loop message's payload; the handler frees it).
struct selftest_readings {
    uint32_t count;
    float tones_hz[SELFTEST_TONES];
    float readings[SELFTEST_TONES];
};
static_assert(sizeof(selftest_readings) == 132, "the self-test readings are 132 bytes on the loop");

enum selftest_end : int32_t {
    ST_END_NONE = 0,
    ST_END_DONE = 1,
    ST_END_CANCELED = 2,
    ST_END_EMERGENCY = 3,
    ST_END_REFUSED = 4,
    ST_END_YIELDED = 5,
    ST_END_POWER = 6,
};

enum selftest_power : int32_t {
    ST_POWER_OWN = 0,
    ST_POWER_LOWERING = 1,
    ST_POWER_LOW = 2,
    ST_POWER_RESTORING = 3
};

struct selftest_part {
    uint8_t running = 0, manual = 0, use_alc = 0, use_po = 0, power_step = 0, lower_power = 0;
    uint8_t awaiting = 0;  // a manual sweep aired: the operator's readings are awaited
    double fraction = 0.5;
    tx_tune_sweep sweep{};
    int32_t tone_count = 0;
    rst_tone tones[RST_MAX_TONES];
    int32_t reads_asked[RST_MAX_TONES] = {};
    int32_t tone_idx = -1;
    float live_alc = 0.0f, live_po = 0.0f;
    uint8_t live_alc_ok = 0, live_po_ok = 0;
    uint8_t seen_on_air = 0;
    int32_t power = ST_POWER_OWN;
    uint64_t power_req = 0, power_req_ms = 0, low_since_ms = 0;
    double power_before = 0.0, power_test = 0.0;
    uint8_t power_known = 0;
    uint64_t restore_req = 0, restore_ms = 0;
    uint8_t restore_ok = 0, restore_done = 0;
    uint64_t meter_req = 0, meter_req_ms = 0;
    int32_t meter_tone = -1;
    std::atomic<bool> power_lowered{false}, yield{false};
    uint8_t stop_requested = 0;
    int32_t end = ST_END_NONE;
    char end_text[224] = "";
    rst_verdict_rec verdict{};
    uint8_t result_valid = 0;
    char result[2048] = "";
    int64_t test_ms = 0;
    uint8_t loaded = 0;  // the stored result was read

    std::mutex mu;  // guards the published copy
    std::string published = "\"state\":\"off\"";
    bool published_running = false;
    bool published_awaiting = false;
};

// Posters (any thread): 0, or -1 when the loop is missing or the post failed (the payload is
// freed then).
int selftest_run_post_start(event_loop *loop, const selftest_request *req);
int selftest_run_post_stop(event_loop *loop);
int selftest_run_post_readings(event_loop *loop, const selftest_readings *readings);

// Installs (on) or removes the handlers of the three self-test messages (calibration_attach).
void selftest_run_set_handlers(event_loop *loop, bool on);
// A self test owns the tune run.
bool selftest_run_running(calibration_parts *c);
// The sweep to air while the self test runs, else null.
const tx_tune_sweep *selftest_run_sweep(calibration_parts *c);
// Called by the tune step on every change of the run's state while the self test runs.
void selftest_run_on_step(calibration_parts *c, int32_t old_state, int32_t new_state, bool aired,
                          uint64_t now_ms);
// The clear-channel flag to use while the run waits (the power gate).
bool selftest_run_gate_air(calibration_parts *c, uint64_t now_ms, bool free);
// At the end of every tune tick.
void selftest_run_tick(calibration_parts *c, uint64_t now_ms);
// The transmitter's submit observer (installed by the daemon with the calibration record as user).
void selftest_run_submit_observer(void *calibration, uint64_t seq, uint8_t is_sweep);

// The published fields (a JSON member list without braces) and the running flag (any thread).
std::string selftest_run_fields(calibration_parts *c);
bool selftest_run_busy(calibration_parts *c);
// Whether a manual test waits for the operator's readings, as last published (any thread).
bool selftest_run_awaiting(calibration_parts *c);
