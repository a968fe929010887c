// The daemon's one thread for slow internet work (fetches of sources and queries, mail-server
// calls): any thread posts a job (run, cleanup, data) now or after a delay, and the worker runs
// them one at a time in order of their due times. A job owns its data from a successful post
// until its cleanup runs (after the run, or instead of it when the worker stops first); a
// refused post leaves the data with the caller and calls nothing. The first worker made is the
// process-wide one the sample-clock settling asks whether internet work is pending.
#pragma once

#include <cstdint>

struct inet_worker;

using inet_job_fn = void (*)(void *data);

constexpr int INET_WORKER_MAX_JOBS = 128;

// Starts the thread; null when anything fails.
inet_worker *inet_worker_create();
// Stops the thread (a running job finishes first, pending ones get their cleanup only) and frees
// the worker; null ignored.
void inet_worker_destroy(inet_worker *w);
// Stops the thread the same way but keeps the worker, so holders of it may still post (refused)
// until it is destroyed; null ignored, a second stop does nothing.
void inet_worker_stop(inet_worker *w);
// Queue a job due now / after delay_ms of the monotonic clock / after delay_ms of the station's
// clock (the sample clock when it runs). False when refused: no worker, stopping, 128 queued.
bool inet_worker_post(inet_worker *w, inet_job_fn run, inet_job_fn cleanup, void *data);
bool inet_worker_post_delayed(inet_worker *w, uint32_t delay_ms, inet_job_fn run, inet_job_fn cleanup, void *data);
bool inet_worker_post_delayed_onair(inet_worker *w, uint32_t delay_ms, inet_job_fn run, inet_job_fn cleanup,
                                    void *data);
// In sample-clock mode: true while the process-wide worker runs, or has due, a job posted in
// that mode. Always false otherwise.
bool inet_worker_harness_busy();
