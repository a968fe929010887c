// Starting a thread and waiting until it says it has started. The started thread reports once
// (after its start line, or its failure); the starter waits a bounded time for that word, so
// start-up logs read in order and a thread that could not set itself up is known at once.
// The record belongs to the caller and outlives both threads' use of it. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/platform.h"

// A thread's start word: 0 until the thread reports, then what it reported (by convention 1
// started, -1 failed).
struct thread_start {
    std::mutex mu;
    std::condition_variable cv;
    int state = 0;
};

// Called on the started thread: records state and wakes every waiter (NULL ignored).
void thread_start_report(thread_start *ts, int state);
// Waits at most ms (real time) for the report; the state, 0 when none came in time or ts is NULL.
int thread_start_wait(thread_start *ts, uint32_t ms);
// Starts fn(arg) on a new thread, then waits at most ms for fn to report through ts. NULL when
// the thread cannot be made. *state (may be NULL) gets what the wait gave.
platform_thread *thread_start_and_wait(platform_thread_fn fn, void *arg, thread_start *ts, uint32_t ms,
                                       int *state);
