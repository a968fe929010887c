// The cluster's jobs (enrolment steps and ping cycles) run on the daemon's internet worker, in
// time order with its other slow work, so no network wait ever lands on the loop or the control
// server thread. Their delays count on the station's clock: on a simulated air's sample clock the
// ping cycle and the journal pull after it keep step with the air, as the relay waits they feed
// do. A job the worker has not run when the cluster stops is dropped: the stop waits for a running
// one, and the jobs still queued find the cluster gone and do nothing.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "daemon/cluster/cluster_internal.h"
#include "daemon/inet/inet_worker.h"

namespace {
constexpr int JOBS_MAX = 128;

// Outlives the cluster while the worker still holds one of its jobs.
struct jobs_life {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    int queued = 0;
    int running = 0;
};

struct job {
    std::shared_ptr<jobs_life> life;
    std::function<void()> fn;
};

void job_run(void *data) {
    job *j = static_cast<job *>(data);
    jobs_life &l = *j->life;
    {
        std::lock_guard<std::mutex> g(l.mu);
        if (l.stopping) return;
        l.running++;
    }
    j->fn();
    std::lock_guard<std::mutex> g(l.mu);
    l.running--;
    l.cv.notify_all();
}

void job_cleanup(void *data) {
    job *j = static_cast<job *>(data);
    {
        std::lock_guard<std::mutex> g(j->life->mu);
        j->life->queued--;
    }
    delete j;
}
}  // namespace

struct cluster_jobs {
    inet_worker *worker = nullptr;
    std::shared_ptr<jobs_life> life = std::make_shared<jobs_life>();
};

cluster_jobs *cluster_jobs_create(inet_worker *worker) {
    auto *j = new (std::nothrow) cluster_jobs();
    if (j) j->worker = worker;
    return j;
}

bool cluster_jobs_post(cluster_jobs *j, uint32_t delay_ms, std::function<void()> fn) {
    if (!j || !j->worker) return false;
    {
        std::lock_guard<std::mutex> g(j->life->mu);
        if (j->life->stopping || j->life->queued >= JOBS_MAX) return false;
        j->life->queued++;
    }
    auto *one = new (std::nothrow) job{j->life, std::move(fn)};
    if (one && inet_worker_post_delayed_onair(j->worker, delay_ms, job_run, job_cleanup, one)) return true;
    delete one;
    std::lock_guard<std::mutex> g(j->life->mu);
    j->life->queued--;
    return false;
}

void cluster_jobs_stop(cluster_jobs *j) {
    if (!j) return;
    std::unique_lock<std::mutex> lk(j->life->mu);
    j->life->stopping = true;
    j->life->cv.wait(lk, [&] { return j->life->running == 0; });
}

void cluster_jobs_destroy(cluster_jobs *j) {
    cluster_jobs_stop(j);
    delete j;
}
