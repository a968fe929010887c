/*
 * One thread per worker takes jobs from a sorted list and runs them one at a time with the lock
 * released. Delays normally count on the monotonic clock; in sample-clock mode on-air jobs count
 * on the station clock, which the thread polls. Stopping lets the running job finish and then
 * gives the waiting ones their cleanup without running them. The first live worker is also
 * registered for inet_worker_harness_busy, which reports whether sample-clock work is due or
 * running.
 */
#include "daemon/inet/inet_worker.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "common/log.h"
#include "common/platform.h"

namespace {

struct inet_job {
    inet_job_fn run;
    // For an accepted job it is called exactly once, after run or in its place when the worker
    // stops. It may be null.
    inet_job_fn cleanup;
    void *data;
    uint64_t due_ms;        // monotonic clock
    bool onair;             // due by the station's clock instead
    uint64_t onair_due_ms;  // station clock
    bool harness;           // posted in sample-clock mode
    inet_job *next;
};

}  // namespace

struct inet_worker {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    inet_job *jobs = nullptr;  // ascending due_ms; equal due times in posting order
    // Waiting jobs only; the running one has already been taken off.
    int count = 0;
    bool running = true;
    bool harness_busy = false;
};

namespace {

std::mutex g_gate_lock;
inet_worker *g_gate_worker = nullptr;

bool job_due(const inet_job *j, uint64_t now_mono, uint64_t now_station) {
    return j->onair ? now_station >= j->onair_due_ms : now_mono >= j->due_ms;
}

// Takes the first due job off the list, or gives the time to wait; the caller holds the lock.
inet_job *take_due(inet_worker *w, uint32_t *wait_ms) {
    uint64_t now = platform_raw_ms(), station = platform_time_ms();
    // link points at the pointer that leads to j, so the head and a later job are unlinked in the
    // same way.
    inet_job **link = &w->jobs;
    for (inet_job *j = w->jobs; j; link = &j->next, j = j->next) {
        if (job_due(j, now, station)) {
            *link = j->next;
            w->count--;
            return j;
        }
        // The list ascends by due_ms, so nothing monotonic behind this job is due. On-air jobs are
        // stepped over instead, because their due_ms is only the time of posting.
        if (!j->onair) break;
    }
    *wait_ms = 60000;
    // The first monotonic job is the nearest one, so the search stops there. With an on-air job
    // waiting and a monotonic one due in 500 ms, the wait is 2 ms.
    for (inet_job *j = w->jobs; j; j = j->next) {
        if (j->onair) {
            *wait_ms = 2;  // the sample clock signals nobody: poll it
            continue;
        }
        uint64_t left = j->due_ms > now ? j->due_ms - now : 1;
        if (left < *wait_ms) *wait_ms = static_cast<uint32_t>(left < 1 ? 1 : left);
        break;
    }
    return nullptr;
}

void worker_main(inet_worker *w) {
    log_write(LOG_INFO, LOG_CAT_GENERAL, "inet_worker: started");
    std::unique_lock<std::mutex> hold(w->lock);
    while (w->running) {
        uint32_t wait_ms = 0;
        inet_job *j = take_due(w, &wait_ms);
        if (!j) {
            // Gives up the lock while waiting. An early wake-up does no harm, since the loop looks
            // at the list again.
            w->wake.wait_for(hold, std::chrono::milliseconds(wait_ms));
            continue;
        }
        // Set under the same lock hold that took the job off the list, so inet_worker_harness_busy
        // can't find it neither waiting nor running.
        if (j->harness) w->harness_busy = true;
        // A job may post further jobs, which takes this lock; running it with the lock held would
        // deadlock.
        hold.unlock();
        if (j->run) j->run(j->data);
        if (j->cleanup) j->cleanup(j->data);
        bool harness = j->harness;
        delete j;
        hold.lock();
        if (harness) w->harness_busy = false;
    }
    // running is false by now and post refuses new jobs, so the detached list is complete.
    inet_job *pending = w->jobs;
    w->jobs = nullptr;
    w->count = 0;
    hold.unlock();
    while (pending) {
        inet_job *next = pending->next;
        if (pending->cleanup) pending->cleanup(pending->data);
        delete pending;
        pending = next;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "inet_worker: stopped");
}

// On false the data still belongs to the caller, and cleanup has not been called.
bool post(inet_worker *w, uint32_t delay_ms, bool onair, inet_job_fn run, inet_job_fn cleanup, void *data) {
    if (!w) return false;
    auto *j = new (std::nothrow) inet_job{};
    if (!j) return false;
    j->run = run;
    j->cleanup = cleanup;
    j->data = data;
    j->harness = platform_sample_clock_enabled();
    uint64_t now = platform_raw_ms();
    if (onair && j->harness) {
        // Due by the sample clock; its monotonic place is now, ahead of every job not yet due.
        j->onair = true;
        j->onair_due_ms = platform_time_ms() + delay_ms;
        j->due_ms = now;
    } else {
        j->due_ms = now + delay_ms;
    }
    std::lock_guard<std::mutex> hold(w->lock);
    if (!w->running || w->count >= INET_WORKER_MAX_JOBS) {
        delete j;
        return false;
    }
    inet_job **link = &w->jobs;
    while (*link && (*link)->due_ms <= j->due_ms) link = &(*link)->next;
    j->next = *link;
    *link = j;
    w->count++;
    w->wake.notify_all();
    return true;
}

}  // namespace

inet_worker *inet_worker_create() {
    auto *w = new (std::nothrow) inet_worker;
    if (!w) return nullptr;
    {
        // Registered before the thread starts; if the start fails, the entry is taken back before
        // the worker is deleted.
        std::lock_guard<std::mutex> hold(g_gate_lock);
        if (!g_gate_worker) g_gate_worker = w;
    }
    try {
        w->thread = std::thread(worker_main, w);
    } catch (...) {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        if (g_gate_worker == w) g_gate_worker = nullptr;
        delete w;
        return nullptr;
    }
    return w;
}

// Blocks until the running job ends, so it must not be called from a job. A second call finds no
// thread to join, which lets inet_worker_destroy follow an earlier stop.
void inet_worker_stop(inet_worker *w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        if (g_gate_worker == w) g_gate_worker = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->running = false;
        w->wake.notify_all();
    }
    if (w->thread.joinable()) w->thread.join();
}

void inet_worker_destroy(inet_worker *w) {
    if (!w) return;
    inet_worker_stop(w);
    delete w;
}

bool inet_worker_post(inet_worker *w, inet_job_fn run, inet_job_fn cleanup, void *data) {
    return post(w, 0, false, run, cleanup, data);
}

bool inet_worker_post_delayed(inet_worker *w, uint32_t delay_ms, inet_job_fn run, inet_job_fn cleanup, void *data) {
    return post(w, delay_ms, false, run, cleanup, data);
}

bool inet_worker_post_delayed_onair(inet_worker *w, uint32_t delay_ms, inet_job_fn run, inet_job_fn cleanup,
                                    void *data) {
    return post(w, delay_ms, true, run, cleanup, data);
}

bool inet_worker_harness_busy() {
    if (!platform_sample_clock_enabled()) return false;
    // Held throughout: inet_worker_stop needs this lock before it can go on, so w can't be
    // destroyed meanwhile. The order is gate first, then the worker's lock.
    std::lock_guard<std::mutex> gate(g_gate_lock);
    inet_worker *w = g_gate_worker;
    if (!w) return false;
    std::lock_guard<std::mutex> hold(w->lock);
    if (w->harness_busy) return true;
    uint64_t now = platform_raw_ms(), station = platform_time_ms();
    for (const inet_job *j = w->jobs; j; j = j->next) {
        // Jobs still waiting for their time do not count as busy.
        if (j->harness && job_due(j, now, station)) return true;
    }
    return false;
}
