// The receive sessions' own sends (answers, asks, pickups) wait while the channel is sensed busy:
// a frame being received holds them as "air_busy", an FM voice signal as "fm_voice_hold". The
// sense is the air's own, so it holds them on a station with no send queue as well.
#include <gtest/gtest.h>

#include "daemon/loop/event_loop.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

TEST(RxAirHold, WithoutASendQueueAFrameOrAVoiceSignalOnTheAirHoldsTheSessions) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    ASSERT_EQ(event_loop_send_side(st.loop), nullptr);
    receiver_config c{};
    c.sample_rate = 12000.0f;
    receiver *rx = receiver_create(&c);
    ASSERT_NE(rx, nullptr);
    event_loop_set_receiver(st.loop, rx);
    struct row {
        bool frame, voice;
        uint64_t at;
        const char *why;  // null: not held
    } rows[] = {
        {false, false, 1000, nullptr},
        {true, false, 2000, "air_busy"},
        {false, true, 2100, "air_busy"},  // the frame's mark still lingers
        {false, true, 3000, "fm_voice_hold"},
        {false, false, 3100, nullptr},
    };
    for (const row &r : rows) {
        rx->lanes[RX_LANE_BULK].pending.store(r.frame);
        rx->squelch_busy.store(r.voice);
        const char *why = rx_air_hold_why(st.loop, r.at);
        if (r.why)
            EXPECT_STREQ(why, r.why) << r.at;
        else
            EXPECT_EQ(why, nullptr) << r.at;
    }
    event_loop_set_receiver(st.loop, nullptr);
    receiver_destroy(rx);
}

}  // namespace
