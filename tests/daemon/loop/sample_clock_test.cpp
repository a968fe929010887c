// The timer thread and the loop under the sample clock: time moves only with delivered audio.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/platform.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/timer_thread.h"
#include "tests/daemon/loop/loop_test_util.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace sample_clock_test {

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {

void count_tick(event_loop *, loop_message *, void *user) { ++*static_cast<std::atomic<int> *>(user); }

template <class F>
bool wait_for(F cond, int ms) {
    return loop_test_wait_for(cond, ms);
}

TEST(SampleClock, TicksFollowDeliveredAudioAndWaitForDecodes) {
    (void)g_sample_clock;
    ASSERT_TRUE(platform_sample_clock_enabled());
    loop_test_log_init();
    event_loop_config cfg{"W1AW", "FN31", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    std::atomic<int> ticks{0};
    event_loop_set_handler(loop, LOOP_MSG_TIMER_TICK, count_tick, &ticks);
    std::thread runner([&] { event_loop_run(loop); });
    timer_thread *timer = timer_thread_create(loop, 100);
    ASSERT_NE(timer, nullptr);

    // No audio: the clock stands still and no tick comes.
    ASSERT_TRUE(wait_for([&] { return loop->tick_due_ms.load() != 0; }, 1000));
    uint64_t due = loop->tick_due_ms.load();
    EXPECT_EQ((due - platform_sample_clock_origin_ms()) % 100, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks.load(), 0);

    // Audio delivered past the due time: one tick, the next due one interval later.
    platform_sample_clock_advance_us((due - platform_time_ms()) * 1000);
    event_loop_note_audio_gate(loop, platform_time_ms());
    ASSERT_TRUE(wait_for([&] { return ticks.load() == 1; }, 2000));
    ASSERT_TRUE(wait_for([&] { return loop->tick_due_ms.load() == due + 100; }, 1000));
    EXPECT_TRUE(event_loop_pipeline_idle(loop));

    // A decode job stays in flight: the tick waits about 2 s of real time, then goes anyway.
    event_loop_rx_inflight_inc(loop);
    auto begin = std::chrono::steady_clock::now();
    platform_sample_clock_advance_us(100000);
    event_loop_note_audio_gate(loop, platform_time_ms());
    ASSERT_TRUE(wait_for([&] { return !loop_test_logged("sclk_tick_unsettled").empty(); }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1900));
    EXPECT_FALSE(
        loop_test_logged(("sclk_tick_unsettled due_ms=" + std::to_string(due + 100)).c_str()).empty());
    event_loop_rx_inflight_dec(loop);  // the loop's own wait for decodes ends now
    ASSERT_TRUE(wait_for([&] { return ticks.load() == 2; }, 3000));
    EXPECT_EQ(loop->tick_due_ms.load(), due + 200);

    timer_thread_destroy(timer);
    EXPECT_EQ(loop->tick_due_ms.load(), 0u);
    event_loop_shutdown(loop);
    runner.join();
    event_loop_destroy(loop);
}

TEST(SampleClock, AnnounceLanesShareOneStampSequence) {
    loop_test_log_init();
    event_loop_config cfg{"W1AW", "FN31", 16, 16};
    event_loop *loop = event_loop_create(&cfg);
    EXPECT_EQ(event_loop_decode_stamp(loop, RX_LANE_ANNOUNCE_0), 1u);
    EXPECT_EQ(event_loop_decode_stamp(loop, RX_LANE_ANNOUNCE_2), 2u);
    EXPECT_EQ(event_loop_decode_stamp(loop, RX_LANE_ANNOUNCE_1), 3u);
    EXPECT_EQ(event_loop_decode_stamp(loop, RX_LANE_BULK_ANN), 0u);
    // One shared order: lane 3's stamp 2 waits for lane 1's stamp 1.
    loop_message two{LOOP_MSG_FRAME_UNDECODED, std::calloc(1, 32), 32, 0};
    event_loop_decode_finish(loop, RX_LANE_ANNOUNCE_2, 2, &two);
    EXPECT_EQ(event_loop_posted(loop), 0u);
    event_loop_decode_finish(loop, RX_LANE_ANNOUNCE_0, 1, nullptr);
    EXPECT_EQ(event_loop_posted(loop), 1u);
    event_loop_destroy(loop);  // frees the queued record
}

TEST(SampleClock, EmergencyJobsCountInFlight) {
    loop_test_log_init();
    event_loop_config cfg{"W1AW", "FN31", 16, 16};
    event_loop *loop = event_loop_create(&cfg);
    event_loop_count_in_flight(loop, RX_LANE_EMERGENCY, true);
    EXPECT_EQ(loop->emerg_inflight.load(), 1);
    EXPECT_FALSE(event_loop_rx_inflight(loop));
    EXPECT_FALSE(event_loop_pipeline_idle(loop));
    event_loop_count_in_flight(loop, RX_LANE_EMERGENCY, false);
    EXPECT_EQ(loop->emerg_inflight.load(), 0);
    event_loop_destroy(loop);
}

void count_gate(event_loop *, void *user) { ++*static_cast<std::atomic<int> *>(user); }

TEST(SampleClock, IdleTimeOutsRunNoGatekeeper) {
    loop_test_log_init();
    event_loop_config cfg{"W1AW", "FN31", 16, 16};
    event_loop *loop = event_loop_create(&cfg);
    std::atomic<int> gate{0};
    event_loop_set_gatekeeper(loop, count_gate, &gate);
    std::thread runner([&] { event_loop_run(loop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // three idle time-outs
    EXPECT_EQ(gate.load(), 0);
    loop_message m{LOOP_MSG_BEACON_NOW, nullptr, 0, 0};
    ASSERT_EQ(event_loop_post(loop, &m), 0);
    EXPECT_TRUE(wait_for([&] { return gate.load() == 1; }, 2000));
    event_loop_shutdown(loop);
    runner.join();
    event_loop_destroy(loop);
}

}  // namespace

}  // namespace sample_clock_test
