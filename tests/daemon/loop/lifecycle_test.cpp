// The loop's parts started and stopped in the daemon record's order, on the main thread, with a
// stop request arriving the way the stop handler sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/timer_thread.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

// Index in the history of the first record at or after `from` containing `needle`; -1 if none.
long find_from(const std::vector<std::string> &all, const char *needle, long from) {
    for (size_t i = size_t(from); i < all.size(); ++i)
        if (all[i].find(needle) != std::string::npos) return long(i);
    return -1;
}

TEST(Lifecycle, DaemonOrderLogsItsLinesInOrder) {
    loop_test_log_init();
    size_t start = loop_test_logged("").size();

    event_loop_config cfg{"W1AW", "FN31pr", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    ASSERT_NE(loop, nullptr);
    timer_thread *timer = timer_thread_create(loop, 100);
    decoder_worker *w1 = decoder_worker_create(loop, 1);
    decoder_worker *w2 = decoder_worker_create(loop, 2);
    ASSERT_TRUE(timer && w1 && w2);

    std::thread stopper([loop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        event_loop_request_stop_async(loop);  // what the SIGINT/SIGTERM handler does
    });
    event_loop_run(loop);  // the main thread, until the stop
    stopper.join();
    EXPECT_GE(event_loop_processed(loop), 2u);  // ticks arrived meanwhile

    event_loop_shutdown(loop);  // already stopped: nothing to ask
    decoder_worker_destroy(w1);
    decoder_worker_destroy(w2);
    timer_thread_destroy(timer);
    event_loop_destroy(loop);

    std::vector<std::string> all = loop_test_logged("");
    all.erase(all.begin(), all.begin() + long(start));
    const char *order[] = {
        "Event loop created: callsign=W1AW, grid=FN31pr, main_queue=256, decoder_queue=128",
        "Timer thread started: interval=100 ms",
        "Decoder worker 1 started",
        "Decoder worker 2 started",
        "Event loop starting...",
        "Event loop stopped",
        "Timer thread stopped",
        "Event loop destroyed: processed ",
    };
    long at = 0;
    for (const char *line : order) {
        long found = find_from(all, line, at);
        EXPECT_GE(found, at) << "missing or out of order: " << line;
        if (found >= 0) at = found + 1;
    }
    // Whichever worker takes the shutdown message stops first: both stop lines come between the
    // loop's stop and the timer's.
    long stopped = find_from(all, "Event loop stopped", 0);
    long timer_stopped = find_from(all, "Timer thread stopped", 0);
    for (const char *line :
         {"Decoder worker 1 stopped: decoded=0, errors=0", "Decoder worker 2 stopped: decoded=0, errors=0"}) {
        long found = find_from(all, line, 0);
        EXPECT_GT(found, stopped) << line;
        EXPECT_LT(found, timer_stopped) << line;
    }
    EXPECT_EQ(find_from(all, "Requesting event loop shutdown", 0), -1);
}

}  // namespace
