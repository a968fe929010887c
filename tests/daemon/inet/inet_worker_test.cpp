// The internet worker: order by due time, the 128-job bound, and stopping with jobs pending.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/inet/inet_worker.h"
#include "tests/support/test_time.h"

namespace {

// What the jobs did, in order, and a way to wait for it.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;

    void add(const std::string &e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
        changed.notify_all();
    }
    bool wait_size(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(test_wait_ms(10000)), [&] { return events.size() >= n; });
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

struct Job {
    Journal *journal;
    std::string name;
    std::mutex *gate = nullptr;  // held by the test to keep the job running
    inet_worker *worker = nullptr;
};

void job_run(void *d) {
    auto *j = static_cast<Job *>(d);
    j->journal->add("run " + j->name);
    if (j->gate) std::lock_guard<std::mutex> wait(*j->gate);
}
void job_cleanup(void *d) {
    auto *j = static_cast<Job *>(d);
    j->journal->add("cleanup " + j->name);
    // A pending job cleaned at the stop tries to post again: the stopping worker refuses it.
    if (j->worker) {
        bool ok = inet_worker_post(j->worker, job_run, nullptr, j);
        j->journal->add(ok ? "post while stopping accepted" : "post while stopping refused");
    }
    delete j;
}

class InetWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
    bool post(uint32_t delay, const std::string &name, std::mutex *gate = nullptr) {
        auto *j = new Job{&journal, name, gate};
        bool ok = delay ? inet_worker_post_delayed(w, delay, job_run, job_cleanup, j)
                        : inet_worker_post(w, job_run, job_cleanup, j);
        if (!ok) delete j;
        return ok;
    }
    Journal journal;
    inet_worker *w = nullptr;
};

TEST_F(InetWorkerTest, RunsByDueTimeThenPostingOrder) {
    w = inet_worker_create();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(post(500, "first"));
    ASSERT_TRUE(post(0, "second"));
    ASSERT_TRUE(post(500, "third"));
    ASSERT_TRUE(journal.wait_size(6));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"run second", "cleanup second", "run first", "cleanup first",
                                                        "run third", "cleanup third"}));
    inet_worker_destroy(w);
    EXPECT_FALSE(inet_worker_post(nullptr, job_run, job_cleanup, nullptr));
    EXPECT_FALSE(inet_worker_harness_busy()) << "outside sample-clock mode";
}

TEST_F(InetWorkerTest, BoundedQueueAndStopWithJobsPending) {
    w = inet_worker_create();
    ASSERT_NE(w, nullptr);
    std::mutex gate;
    gate.lock();
    ASSERT_TRUE(post(0, "busy", &gate));
    ASSERT_TRUE(journal.wait_size(1));  // running, held at the gate
    for (int i = 0; i < INET_WORKER_MAX_JOBS; i++) ASSERT_TRUE(post(0, "q" + std::to_string(i))) << i;
    EXPECT_FALSE(post(0, "one too many"));
    gate.unlock();
    ASSERT_TRUE(journal.wait_size(4));  // busy's cleanup and q0 ran
    EXPECT_TRUE(post(0, "room again"));

    // Stop while a job runs and others wait: the running one completes, the rest are cleaned only.
    inet_worker *w2 = inet_worker_create();
    Journal j2;
    std::mutex gate2;
    gate2.lock();
    auto *running = new Job{&j2, "running", &gate2};
    ASSERT_TRUE(inet_worker_post(w2, job_run, job_cleanup, running));
    ASSERT_TRUE(j2.wait_size(1));
    for (int i = 0; i < 3; i++) {
        auto *pending = new Job{&j2, "pending" + std::to_string(i), nullptr, w2};
        ASSERT_TRUE(inet_worker_post_delayed(w2, 60000, job_run, job_cleanup, pending));
    }
    std::thread stopper([&] { inet_worker_destroy(w2); });
    gate2.unlock();
    stopper.join();
    EXPECT_EQ(j2.copy(), (std::vector<std::string>{"run running", "cleanup running", "cleanup pending0",
                                                   "post while stopping refused", "cleanup pending1",
                                                   "post while stopping refused", "cleanup pending2",
                                                   "post while stopping refused"}));
    inet_worker_destroy(w);
}

}  // namespace
