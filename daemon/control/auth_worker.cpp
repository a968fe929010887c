#include "daemon/control/auth_worker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/mqueue.h"
#include "common/platform.h"

struct auth_worker {
    auth_job_fn fn = nullptr;
    void *user = nullptr;
    mqueue *queue = nullptr;
    platform_thread *thread = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> pending{0};
};

namespace {

// The queue carries one job pointer per message; a null pointer tells the worker to end.
struct job_msg {
    auth_job *job;
    uint8_t pad[MQUEUE_MSG_SIZE - sizeof(auth_job *)];
};
static_assert(sizeof(job_msg) == MQUEUE_MSG_SIZE);

void worker_main(void *arg) {
    auth_worker *w = static_cast<auth_worker *>(arg);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Sign-in verifier thread started");
    for (;;) {
        job_msg m{};
        if (mqueue_recv(w->queue, &m) != 0 || !m.job) break;
        // Its slot is free once the job is in hand: it is answered inside fn, and a sign-in that
        // arrives right after that answer must not find the slot still taken.
        w->pending.fetch_sub(1);
        if (!w->stopping.load()) w->fn(w->user, m.job);
        auth_job_free(m.job);
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Sign-in verifier thread stopped");
}

}  // namespace

void auth_job_free(auth_job *job) {
    if (!job) return;
    std::fill(job->password.begin(), job->password.end(), '\0');
    delete job;
}

auth_worker *auth_worker_create(auth_job_fn fn, void *user, size_t capacity) {
    if (!fn || capacity == 0) return nullptr;
    auth_worker *w = new (std::nothrow) auth_worker();
    if (!w) return nullptr;
    w->fn = fn;
    w->user = user;
    // One slot more than the jobs allowed, so the stop message always finds room.
    w->queue = mqueue_create(capacity + 1);
    w->thread = w->queue ? platform_thread_create(worker_main, w) : nullptr;
    if (!w->thread) {
        mqueue_destroy(w->queue);
        delete w;
        return nullptr;
    }
    w->pending.store(0);
    return w;
}

bool auth_worker_post(auth_worker *w, auth_job *job) {
    if (!w || !job || w->stopping.load()) return false;
    if (w->pending.load() + 1 >= mqueue_capacity(w->queue)) return false;
    job_msg m{};
    m.job = job;
    w->pending.fetch_add(1);
    if (mqueue_try_send(w->queue, &m) != 0) {
        w->pending.fetch_sub(1);
        return false;
    }
    return true;
}

size_t auth_worker_pending(auth_worker *w) { return w ? w->pending.load() : 0; }

void auth_worker_destroy(auth_worker *w) {
    if (!w) return;
    w->stopping.store(true);
    job_msg stop{};
    mqueue_send(w->queue, &stop);
    platform_thread_join(w->thread);
    // Nothing is posted once stopping is set; whatever is left was behind the stop message.
    job_msg m{};
    while (mqueue_recv_timeout(w->queue, &m, 0) == 0) auth_job_free(m.job);
    mqueue_destroy(w->queue);
    delete w;
}
