// The WWV check's one state record, shared by its status side (wwv_check.cpp) and its procedure
// (wwv_check_run.cpp); nothing outside this folder includes it. The published status is read and
// written only under the status lock; flags are single atomics.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <thread>

#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_plan.h"

struct wwv_check_shared {
    std::atomic<uint8_t> lock{0};
    std::thread thread;
    std::atomic<bool> running{false}, away{false}, off_band{false};
    std::atomic<bool> cancel{false}, tuned{false}, back{false}, lift_after{false}, inhibit_pressed{false};
    std::atomic<bool> stopping{false}, stop{false};
    event_loop *loop = nullptr;
    rig_thread *rig = nullptr;
    wwv_check_status published;
    wwv_store_read_fn read = nullptr;
    wwv_store_write_fn write = nullptr;
    void *store = nullptr;
    const wwv_check_loop_ops *ops = nullptr;
    std::atomic<int> kind{0};
    double asked_carrier = 0.0;
    double best_carrier = 0.0;  // under the lock
    std::atomic<bool> return_failed{false}, resumed{false};
    bool resumed_again = false;
    int64_t resumed_elapsed = 0;
    // Time hand-off, under the lock but for the flag.
    std::atomic<bool> time_ready{false};
    bool time_heard = false;
    int64_t heard_wall_ms = 0;
    uint64_t heard_mono_ms = 0;
    int64_t year_corr_ms = 0;
    int heard_year = 0;
    int64_t uncertainty_ms = 50;
    wwv_away_record away_rec;
    bool inhibited_before_recovery = false;
};

extern wwv_check_shared g_wwv;

// Holds the status lock (a spin lock: the holder only copies).
struct wwv_status_lock {
    wwv_status_lock();
    ~wwv_status_lock();
    wwv_status_lock(const wwv_status_lock &) = delete;
    wwv_status_lock &operator=(const wwv_status_lock &) = delete;
};

// The check's clock and its waits; a wait returns false once shutdown asked everyone to stop.
uint64_t wwv_now_ms();
bool wwv_nap(uint32_t ms);

// Stores the state and the formatted message and publishes the whole status.
void wwv_say(wwv_check_status *st, int state, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void wwv_publish(const wwv_check_status &st);

// The away record: written to "wwv_check_away" (empty when cleared).
void wwv_away_write(const wwv_away_record &rec);
void wwv_away_clear();
void wwv_store_put(const char *key, const char *text);
bool wwv_store_get(const char *key, char *buf, size_t size);
// Whether the station's clock can be trusted now (a fresh WWV or internet time, no offset).
bool wwv_clock_trusted();
// Fills at, up, boot and trusted from the clocks now.
void wwv_away_stamp(wwv_away_record *rec);

// Soft transmit inhibit on or off through the loop; the loop's inhibit phase (2 without one).
void wwv_post_inhibit(bool on);
int wwv_inhibit_phase();
void wwv_quiet_release();

// The check's thread body (wwv_check_run.cpp) and the recovery's (wwv_check.cpp).
void wwv_check_run();
