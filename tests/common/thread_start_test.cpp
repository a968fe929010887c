// Start reports between real threads: the starter sees what the thread reported, in time, and
// a thread that never reports costs the starter only its bounded wait.
#include "common/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct worker {
    thread_start start;
    int report = 0;               // what the thread reports; 0 reports nothing
    std::atomic<bool> go{false};  // a silent thread waits for this before it ends
};

void run(void *arg) {
    auto *w = static_cast<worker *>(arg);
    if (w->report != 0) {
        thread_start_report(&w->start, w->report);
        return;
    }
    while (!w->go.load()) platform_sleep_us(200);
}

}  // namespace

TEST(ThreadStart, StarterGetsTheReportedWord) {
    for (int word : {1, -1}) {
        worker w;
        w.report = word;
        int state = 99;
        platform_thread *t = thread_start_and_wait(run, &w, &w.start, 5000, &state);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(state, word);
        EXPECT_EQ(thread_start_wait(&w.start, 0), word);  // the word stays for later askers
        platform_thread_join(t);
    }
}

TEST(ThreadStart, SilentThreadCostsOnlyTheBoundedWait) {
    worker w;
    int state = 99;
    platform_thread *t = thread_start_and_wait(run, &w, &w.start, 50, &state);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(state, 0);
    w.go = true;
    platform_thread_join(t);
}

TEST(ThreadStart, ReportBeforeTheWaitIsNotLost) {
    thread_start ts;
    thread_start_report(&ts, 1);
    EXPECT_EQ(thread_start_wait(&ts, 0), 1);
    EXPECT_EQ(thread_start_wait(nullptr, 10), 0);
    thread_start_report(nullptr, 1);
}
