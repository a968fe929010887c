/*
 * Passes a thread's start word to its starter through a mutex, a condition variable and a state
 * that stays 0 until reported.
 */
#include "common/thread_start.h"

#include <chrono>

void thread_start_report(thread_start *ts, int state) {
    if (!ts) return;
    std::lock_guard<std::mutex> g(ts->mu);
    ts->state = state;
    ts->cv.notify_all();
}

int thread_start_wait(thread_start *ts, uint32_t ms) {
    if (!ts) return 0;
    std::unique_lock<std::mutex> g(ts->mu);
    // The predicate catches a report made before the wait began and ignores spurious wake-ups.
    ts->cv.wait_for(g, std::chrono::milliseconds(ms), [ts] { return ts->state != 0; });
    return ts->state;
}

platform_thread *thread_start_and_wait(platform_thread_fn fn, void *arg, thread_start *ts, uint32_t ms,
                                       int *state) {
    platform_thread *t = platform_thread_create(fn, arg);
    const int got = t ? thread_start_wait(ts, ms) : 0;
    if (state) *state = got;
    return t;
}
