// The WWV check: one check (or one recovery after a restart) at a time on a thread of its own. It
// puts the station under transmit inhibit, takes the radio to WWV through the rig thread, listens
// through the receive tap, hands a heard time to the loop (which sets the station clock), fits the
// frequency calibration from the carriers and brings the radio back, keeping an away record in the
// station settings so that a daemon stopped meanwhile puts the radio back when it starts again.
// Every step publishes a status record; the control commands read it as JSON. The calls below are
// safe from any thread; the module's state lives for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/freq_cal.h"

struct event_loop;
struct rig_thread;

enum wwv_check_state_id : int {
    WWV_STATE_IDLE = 0,
    WWV_STATE_WAITING_AIR = 1,
    WWV_STATE_TUNING = 2,
    WWV_STATE_TUNE_BY_HAND = 3,
    WWV_STATE_SETTLING = 4,
    WWV_STATE_LISTENING = 5,
    WWV_STATE_RETURNING = 6,
    WWV_STATE_RETURN_BY_HAND = 7,
    WWV_STATE_RECOVERING = 8,
    WWV_STATE_DONE = 9,
};

enum wwv_check_kind : int { WWV_KIND_CHECK = 0, WWV_KIND_HOURLY = 1, WWV_KIND_START = 2 };

constexpr int WWV_MAX_POINTS = 3;

// What one check fills and publishes; all zero when a check starts.
struct wwv_check_status {
    int state = 0;
    char message[320] = {};
    uint8_t cat = 0;
    char end[16] = {};
    char bands[96] = {};
    double carrier_hz = 0.0;
    uint64_t dial_hz = 0;
    uint64_t back_hz = 0;
    char back_mode[16] = {};
    double listen_s = 0.0, band_max_s = 0.0;
    int64_t started_ms = 0, ended_ms = 0;
    int station = 0;
    uint8_t ticks = 0, code = 0;
    double tick_quality = 0.0;
    int bits_seen = 0;
    uint8_t confirmed = 0, year_from_build = 0;
    double margin = 0.0;
    double wwv_minus_station_ms = 0.0;
    int year = 0, doy = 0, hour = 0, minute = 0;
    uint8_t carrier = 0;
    double err_hz = 0.0, ppm = 0.0, carrier_snr_db = 0.0;
    int kind = 0;
    int point_count = 0;
    double point_carrier_hz[WWV_MAX_POINTS] = {};
    double point_high_hz[WWV_MAX_POINTS] = {};
    double point_snr_db[WWV_MAX_POINTS] = {};
    freq_cal cal_prev{}, cal_new{};
    uint8_t cal_saved = 0;
    int cal_warn = 0;
    uint8_t time_needs_year = 0, time_set_tried = 0, time_set_ok = 0;
    int64_t time_step_ms = 0;
};

// The end of the last check, for the loop's sweep.
struct wwv_check_summary {
    uint8_t running = 0;
    int kind = 0;
    char end[16] = {};
    int point_count = 0;
    uint8_t cal_saved = 0, time_needs_year = 0;
    double new_ppm = 0.0, prev_ppm = 0.0, new_const_hz = 0.0;
    uint8_t prev_on = 0;
    int warn = 0;
    double high_at_back_hz = 0.0;
    double moved_ppm = 0.0;
    uint64_t back_hz = 0;
};

// The loop's thread-safe inhibit calls; the loop installs its table once, before any check.
struct wwv_check_loop_ops {
    int (*post_inhibit)(event_loop *loop, bool on, bool hard);
    int (*inhibit_phase)(event_loop *loop);  // 0 free, 1 soft, 2 inhibited
    void (*quiet_release)(event_loop *loop);
};
void wwv_check_set_loop_ops(const wwv_check_loop_ops *ops);

// The station settings: read gives true for a value present and not empty; write with null
// writes an empty value.
typedef bool (*wwv_store_read_fn)(void *store, const char *key, char *buf, size_t size);
typedef void (*wwv_store_write_fn)(void *store, const char *key, const char *text);
void wwv_check_set_store(wwv_store_read_fn read, wwv_store_write_fn write, void *store);

// Null when the check thread started, else the refusal text. kind: wwv_check_kind; the asked
// carrier is used by the hourly kind only (0 or less: 10 MHz).
const char *wwv_check_start(event_loop *loop, rig_thread *rig, int kind, double carrier_hz);
void wwv_check_cancel();
void wwv_check_tuned();
void wwv_check_back();
bool wwv_check_running();
bool wwv_check_away();
bool wwv_check_off_band();
int wwv_check_kind();
const char *wwv_kind_name(int kind);  // "hourly", "start", else "check"

// The status members of the commands' answer, without braces (caller frees with delete[]); null
// when memory runs out.
char *wwv_check_status_json();
void wwv_check_status_copy(wwv_check_status *out);

// Hand-offs to the loop (each event is taken once).
bool wwv_check_take_time(int64_t *wall_ms, int64_t *uncertainty_ms);
void wwv_check_note_time_set(bool ok, int64_t step_ms);
bool wwv_check_take_return_failed(int *kind);
bool wwv_check_take_resumed(bool *again, int64_t *elapsed_ms);
double wwv_check_best_carrier_hz();
void wwv_check_last(wwv_check_summary *out);

// The operator's year for a time heard with the build's year: null when taken (the loop then sets
// the clock), else the refusal text.
const char *wwv_check_set_time_year(int64_t year);
// The transmit-inhibit command during a check: lift it after the return (true when the radio is
// away), or keep it after the return.
bool wwv_check_lift_after_return();
void wwv_check_note_inhibit_press();

// At start: puts the radio back when a stored away record says a check had it (on a thread).
void wwv_check_recover(event_loop *loop, rig_thread *rig);
// At shutdown: refuses new starts, ends every wait and joins the thread.
void wwv_check_shutdown();

// For tests: stops any check and clears the module's state, ready for the next start.
void wwv_check_test_reset();
