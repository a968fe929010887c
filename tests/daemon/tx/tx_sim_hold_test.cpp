// The simulated render hold of sample-clock mode: a burst is held its frames x the configured time
// from the later of its submission and the previous hold's end, and a withdrawal cuts the hold
// short at the next frame boundary. The daemon's clock here is the sample clock, driven by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/transmitter_internal.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/tx/tx_stream.h"
#include "tests/support/log_events.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_env.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_sim_hold_test {

namespace {

// Sample-clock mode, on as each test here starts and off as it ends (the test gives 400 ms a
// frame), so that in this program run whole in one process the other tests keep the wall clock.
const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

bool wait_real(const std::function<bool()> &cond) {
    for (int i = 0; i < 5000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
}

// Moves the sample clock to at (ms), never backwards.
void clock_to(uint64_t at) {
    const uint64_t now = platform_time_ms();
    if (at > now) platform_sample_clock_advance_us((at - now) * 1000);
}

TEST(TxSimHold, HeldThenCutShortByAWithdrawal) {
    ASSERT_TRUE(g_sample_clock && platform_sample_clock_enabled());
    const TestEnv render("ZEVRA_SAMPLE_CLOCK_RENDER_MS", "400");
    log_events_start();
    channel_plan_select(0);
    event_loop_config lc{"N0CALL", "FN31", 0, 0};
    event_loop *loop = event_loop_create(&lc);
    ASSERT_NE(loop, nullptr);
    transmitter_config c;
    transmitter *t = transmitter_create(loop, &c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(transmitter_render_figure(t, false), (uint64_t(4) << 32) + 400);

    // Five air frames: identity, opener and three data frames; rendered whole (400 ms a frame is
    // too slow to stream), so held 5 x 400 ms from its submission.
    tx_shortburst sb{};
    ASSERT_EQ(build_identity_air(&kMe, 0, sb.identity_air), 0);
    sb.opener_air[0] = 0x25;
    sb.frame_count = 3;
    const tx_submit_request req{.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb};
    ASSERT_EQ(transmitter_submit(t, &req), 0);
    const uint64_t submitted = platform_time_ms();
    ASSERT_TRUE(wait_real([&] { return t->sim_hold_until.load() != 0; }));
    EXPECT_EQ(t->sim_hold_until.load(), submitted + 2000);
    EXPECT_FALSE(transmitter_render_pending(t));  // only waiting out its simulated time
    clock_to(submitted + 1999);
    EXPECT_FALSE(transmitter_burst_ready(t));
    clock_to(submitted + 2000);
    ASSERT_TRUE(wait_real([&] { return transmitter_burst_ready(t); }));
    {
        platform_lock hold(t->mutex);
        EXPECT_EQ(t->ready->stream_frames, 0u);  // rendered whole
    }

    // The second is held from the first hold's end; withdrawn 900 ms in, it is let go at 1200 ms.
    ASSERT_EQ(transmitter_submit(t, &req), 0);
    const uint64_t seq = transmitter_last_submit_seq(t);
    ASSERT_TRUE(transmitter_begin_burst(t));
    float block[512];
    bool done = false;
    while (!done) transmitter_pull(t, block, 512, &done);
    transmitter_end_burst(t);
    ASSERT_TRUE(wait_real([&] { return t->sim_hold_until.load() != 0; }));
    const uint64_t start = submitted + 2000;
    EXPECT_EQ(t->sim_hold_until.load(), start + 2000);
    clock_to(start + 900);
    transmitter_withdraw(t, seq);
    EXPECT_EQ(t->sim_hold_until.load(), start + 1200);
    clock_to(start + 1200);
    ASSERT_TRUE(wait_real([&] { return transmitter_completed_seq(t) == seq; }));
    EXPECT_FALSE(transmitter_burst_ready(t));
    const auto truncated = log_events_named("tx_burst_truncated");
    ASSERT_EQ(truncated.size(), 1u);
    EXPECT_EQ(log_event_text(truncated[0], "where"), "encoder");
    transmitter_destroy(t);
    event_loop_destroy(loop);
}

}  // namespace

}  // namespace tx_sim_hold_test
