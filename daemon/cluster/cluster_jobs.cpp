// The cluster's job thread: enrolment steps and ping cycles run here, one at a time and in time
// order, so no network wait ever lands on the loop or the control server thread.
#include <condition_variable>
#include <map>
#include <thread>

#include "common/platform.h"
#include "daemon/cluster/cluster_internal.h"

namespace {
constexpr size_t JOBS_MAX = 128;
}

struct cluster_jobs {
    std::mutex mu;
    std::condition_variable cv;
    std::multimap<uint64_t, std::function<void()>> queue;  // by due time (raw ms)
    bool stopping = false;
    std::thread thread;
};

static void jobs_run(cluster_jobs *j) {
    std::unique_lock<std::mutex> lk(j->mu);
    while (!j->stopping) {
        if (j->queue.empty()) {
            j->cv.wait(lk);
            continue;
        }
        const uint64_t now = platform_raw_ms();
        auto first = j->queue.begin();
        if (first->first > now) {
            j->cv.wait_for(lk, std::chrono::milliseconds(first->first - now));
            continue;
        }
        std::function<void()> fn = std::move(first->second);
        j->queue.erase(first);
        lk.unlock();
        fn();
        lk.lock();
    }
}

cluster_jobs *cluster_jobs_create() {
    auto *j = new (std::nothrow) cluster_jobs();
    if (!j) return nullptr;
    try {
        j->thread = std::thread(jobs_run, j);
    } catch (...) {
        delete j;
        return nullptr;
    }
    return j;
}

bool cluster_jobs_post(cluster_jobs *j, uint32_t delay_ms, std::function<void()> fn) {
    if (!j) return false;
    std::lock_guard<std::mutex> g(j->mu);
    if (j->stopping || j->queue.size() >= JOBS_MAX) return false;
    j->queue.emplace(platform_raw_ms() + delay_ms, std::move(fn));
    j->cv.notify_one();
    return true;
}

void cluster_jobs_stop(cluster_jobs *j) {
    if (!j) return;
    {
        std::lock_guard<std::mutex> g(j->mu);
        j->stopping = true;
        j->queue.clear();
        j->cv.notify_one();
    }
    if (j->thread.joinable()) j->thread.join();
}

void cluster_jobs_destroy(cluster_jobs *j) {
    cluster_jobs_stop(j);
    delete j;
}
