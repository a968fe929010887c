// The sign-in verifier's queue: how many sign-ins may wait while one is being checked, and the
// order they are checked in. The job function holds the job in hand until the test lets it go.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/control/auth_worker.h"

namespace {

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> taken;  // client names, in the order the worker took them up
    bool open = false;
};

// Notes the job (as the real handler answers its peer first) and then holds it until opened.
void hold_job(void *user, auth_job *job) {
    Gate *g = static_cast<Gate *>(user);
    std::unique_lock<std::mutex> lock(g->m);
    g->taken.push_back(job->client_name);
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->open; });
}

auth_job *job_named(const char *name) {
    auth_job *j = new auth_job();
    j->client_name = name;
    j->password = "secret";
    return j;
}

TEST(AuthWorker, EveryWaitingSlotIsFreeWhileAJobIsInHand) {
    Gate g;
    auth_worker *w = auth_worker_create(hold_job, &g, 2);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(auth_worker_post(w, job_named("first")));
    {
        std::unique_lock<std::mutex> lock(g.m);
        ASSERT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(30), [&g] { return !g.taken.empty(); }));
    }
    // "first" has been answered and is still in hand: both waiting slots are free.
    EXPECT_EQ(auth_worker_pending(w), 0u);
    std::vector<std::string> accepted;
    for (const char *name : {"second", "third", "fourth"}) {
        auth_job *j = job_named(name);
        if (auth_worker_post(w, j))
            accepted.push_back(name);
        else
            auth_job_free(j);  // a refused job stays the caller's
    }
    EXPECT_EQ(accepted, (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(auth_worker_pending(w), 2u);
    {
        std::unique_lock<std::mutex> lock(g.m);
        g.open = true;
        g.cv.notify_all();
        const size_t all = 1 + accepted.size();
        EXPECT_TRUE(g.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g.taken.size() == all; }));
    }
    auth_worker_destroy(w);
    EXPECT_EQ(g.taken, (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
