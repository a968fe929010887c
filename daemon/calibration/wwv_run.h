// The WWV check's glue on the loop: once a second it sets the station clock from a heard WWV
// time, turns a failed or resumed check into notices, keeps the hourly re-check's spacing and
// due time, starts the hourly check and the check at start when the station is quiet and free,
// offers a check once the radio is warm, and warns about a frequency error that looks wrong.
// The sweep runs on the loop thread; the few calls marked so are safe from the command thread.
#pragma once

#include <atomic>
#include <cstdint>

struct event_loop;
struct rig_thread;

struct el_wwv_glue {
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

void el_wwv_init(el_wwv_glue *g);
// Once a second from the loop's tick.
void el_wwv_sweep(event_loop *loop, uint64_t now_ms);

// Command thread: why a check cannot start now (null: it can).
const char *el_wwv_refusal(event_loop *loop, rig_thread *rig);
// Command thread: the next sweep reads the two settings again.
void el_wwv_settings_changed(event_loop *loop);
void el_wwv_offer_answered(event_loop *loop);
bool el_wwv_offer_open(event_loop *loop);
int el_wwv_hourly_every_h(event_loop *loop);  // 1, 2 or 4
// The station has a time source it can rely on (a fresh internet or WWV time, or a device).
bool el_wwv_reliable_time();
