// The WWV check's glue on the loop: once a second it sets the station clock from a heard WWV
// time, turns a failed or resumed check into notices, keeps the hourly re-check's spacing and
// due time, starts the hourly check and the check at start when the station is quiet and free,
// offers a check once the radio is warm, and warns about a frequency error that looks wrong.
// The sweep runs on the loop thread; the few calls marked so are safe from the command thread.
#pragma once

#include <atomic>
#include <cstdint>

struct calibration_parts;
struct event_loop;
struct rig_thread;

struct wwv_glue {
    uint64_t cat_ok_since = 0;
    uint64_t hourly_due = 0;
    uint64_t overdue_since = 0;
    uint64_t start_next_try = 0;
    uint64_t start_ref = 0;
    std::atomic<uint64_t> settings_read_at{0};
    uint8_t hourly_on = 0, start_wanted = 0, start_done = 0, start_retried = 0, no_cat_noticed = 0;
    uint8_t was_running = 0, back_notice = 0;
    int32_t last_warn = 0;
    std::atomic<bool> offer_made{false}, offer_open{false};
    std::atomic<int32_t> step{0};
};

void wwv_run_init(wwv_glue *g);
// Once a second from the loop's tick.
void wwv_run_sweep(calibration_parts *c, uint64_t now_ms);

// Command thread: why a check cannot start now (null: it can).
const char *wwv_run_refusal(calibration_parts *c, rig_thread *rig);
// Command thread: the next sweep reads the two settings again.
void wwv_run_settings_changed(calibration_parts *c);
void wwv_run_offer_answered(calibration_parts *c);
bool wwv_run_offer_open(calibration_parts *c);
int wwv_run_hourly_every_h(calibration_parts *c);  // 1, 2 or 4
// The station has a time source it can rely on (a fresh internet or WWV time, or a device).
bool wwv_run_reliable_time();
