/*
 * Runs one thread that posts timer ticks to an event loop, choosing its pace once at the start:
 * real-time waits, or due times on the sample clock. Creation fills in the loop, interval and
 * running flag before the thread starts, because both loops test that flag at once. Destruction
 * clears the flag, wakes the waiter and joins before freeing, so the record outlives its thread.
 */
#include "daemon/loop/timer_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/thread_start.h"
#include "daemon/loop/event_loop_state.h"

struct timer_thread {
    event_loop *loop;
    uint32_t interval_ms;
    platform_thread *thread;
    std::atomic<bool> running;
    std::mutex stop_lock;  // with stop_wake: a stop ends the real-time wait at once
    std::condition_variable stop_wake;
    thread_start started;  // reported once the thread has logged its start line
};

namespace {


// A false result means the tick was not posted. Neither loop retries it; the next tick comes one
// interval later.
bool post_tick(timer_thread *t) {
    loop_message msg{LOOP_MSG_TIMER_TICK, nullptr, 0, platform_time_ms()};
    if (event_loop_post_while(t->loop, &msg, &t->running) != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Timer thread failed to post message");
        return false;
    }
    return true;
}

// Waits one interval of real time, or until a stop: the thread wakes only to tick.
void sleep_interval(timer_thread *t) {
    if (platform_sample_clock_enabled() && !platform_sample_clock_halted()) {
        platform_sleep_ms(t->interval_ms);
        return;
    }
    std::unique_lock<std::mutex> hold(t->stop_lock);
    // The predicate keeps a spurious wake-up from shortening the interval, and a stop set before
    // the wait begins ends it without sleeping.
    t->stop_wake.wait_for(hold, std::chrono::milliseconds(t->interval_ms), [t] { return !t->running.load(); });
}

void run_normal(timer_thread *t) {
    while (t->running.load()) {
        sleep_interval(t);
        // The flag is read again after the wait, so a stop that ended the wait posts no further
        // tick.
        if (t->running.load()) post_tick(t);
    }
}

void run_sample_clock(timer_thread *t) {
    const uint64_t interval = t->interval_ms;
    const uint64_t origin = platform_sample_clock_origin_ms();
    uint64_t now = platform_time_ms();
    // The first multiple of the interval after the origin that lies strictly after now. With
    // origin 1000, interval 100 and now 1250, 250 / 100 gives 2, plus 1 is 3, so due is 1300; at
    // exactly 1300 it would be 1400.
    uint64_t due = origin + interval * ((now - origin) / interval + 1);
    event_loop_set_tick_due(t->loop, due);
    uint64_t unsettled = 0;
    uint64_t last_raw = platform_raw_ms();
    while (t->running.load()) {
        if (platform_time_ms() < due) {
            // Woken once the clock reaches the tick; the real time-out keeps a stop seen.
            platform_sample_clock_wait_until_ms(due, 20000);
            unsettled = 0;
            last_raw = platform_raw_ms();
            continue;
        }
        if (!event_loop_tick_inputs_settled(t->loop, due)) {
            platform_sleep_us(1000);
            uint64_t raw = platform_raw_ms();
            uint64_t step = raw - last_raw;
            last_raw = raw;
            // One step adds at most 250 ms, so a long gap between two looks, say 10 s, does not
            // use up the patience at once. Past the bail limit the tick is posted anyway, with a
            // warning.
            unsettled += step > 250 ? 250 : step;
            if (unsettled <= platform_sample_clock_bail_ms) continue;
            log_kv kv[] = {log_kv_u64("due_ms", due), log_kv_i32("rx_inflight", t->loop->rx_inflight.load())};
            log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "sclk_tick_unsettled", kv, std::size(kv));
        }
        // The loop counts a tick only when its post succeeded, but the due time moves on either
        // way.
        if (post_tick(t)) event_loop_note_tick_posted(t->loop);
        due += interval;
        event_loop_set_tick_due(t->loop, due);
        unsettled = 0;
        last_raw = platform_raw_ms();
    }
    // No tick is due once the thread ends, so the last due time is withdrawn.
    event_loop_set_tick_due(t->loop, 0);
}

void timer_thread_func(void *arg) {
    auto *t = static_cast<timer_thread *>(arg);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Timer thread started: interval=%u ms", t->interval_ms);
    thread_start_report(&t->started, 1);
    if (platform_sample_clock_enabled())
        run_sample_clock(t);
    else
        run_normal(t);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Timer thread stopped");
}

}  // namespace

timer_thread *timer_thread_create(event_loop *loop, uint32_t interval_ms) {
    if (!loop || interval_ms == 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid timer thread parameters");
        return nullptr;
    }
    auto *t = new (std::nothrow) timer_thread{};
    if (!t) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to allocate timer thread");
        return nullptr;
    }
    t->loop = loop;
    t->interval_ms = interval_ms;
    t->running.store(true);
    // The start line comes before the caller's next line, so start-up logs read in order.
    t->thread = thread_start_and_wait(timer_thread_func, t, &t->started, 2000, nullptr);
    if (!t->thread) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create timer thread");
        delete t;
        return nullptr;
    }
    return t;
}

void timer_thread_destroy(timer_thread *timer) {
    if (!timer) return;
    {
        // The flag changes under the lock; otherwise the notify could fall between the waiter's
        // test and its sleep, and the join would last the rest of the interval.
        std::lock_guard<std::mutex> hold(timer->stop_lock);
        timer->running.store(false);
    }
    timer->stop_wake.notify_all();
    platform_thread_join(timer->thread);
    delete timer;
}
