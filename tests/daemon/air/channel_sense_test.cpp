// The channel sense in the air record: a frame being received marks the channel busy with its
// cause and the mark lingers 600 ms; the send queue's own marks read the same; an FM voice signal
// holds the channel and logs each change once.
#include "daemon/air/channel_sense.h"

#include <gtest/gtest.h>

#include <memory>

#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/air/loop_receiver.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

struct SenseLoop : ::testing::Test {
    event_loop *loop = nullptr;
    std::unique_ptr<LoopReceiver> lent;
    receiver *rx = nullptr;
    void SetUp() override {
        loop_test_log_init();
        const event_loop_config cfg{.callsign = "K1ABC", .grid = "FN42", .main_queue_capacity = 0,
                                    .decoder_queue_capacity = 0};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        lent = std::make_unique<LoopReceiver>(loop);
        rx = lent->rx;
        ASSERT_NE(rx, nullptr);
    }
    void TearDown() override {
        lent.reset();
        event_loop_destroy(loop);
    }
};

TEST_F(SenseLoop, AFrameBeingReceivedMarksTheChannelAndTheMarkLingers600Ms) {
    EXPECT_FALSE(air_frame_sense(loop, 1000));
    EXPECT_EQ(air_sense(loop)->marks, 0u);
    rx->lanes[RX_LANE_BULK].pending.store(true);
    EXPECT_TRUE(air_frame_sense(loop, 5000));
    EXPECT_STREQ(air_sense(loop)->why, "detector");
    EXPECT_EQ(air_sense(loop)->last_ms, 5000u);
    EXPECT_EQ(air_sense(loop)->marks, 1u);
    rx->lanes[RX_LANE_BULK].pending.store(false);
    struct row {
        uint64_t at;
        bool busy;
    } rows[] = {{5000, true}, {5599, true}, {5600, false}, {9000, false}, {4999, false}};
    for (const row &r : rows) EXPECT_EQ(air_frame_sense(loop, r.at), r.busy) << r.at;
    EXPECT_EQ(air_sense(loop)->marks, 1u);  // reading does not mark
    // The send queue's mark (a refused key-up) holds the channel the same way and names its cause.
    air_sense_mark(loop, 9000, "keyup_refused");
    EXPECT_TRUE(air_frame_sense(loop, 9100));
    EXPECT_FALSE(air_frame_sense(loop, 9600));
    EXPECT_STREQ(air_sense(loop)->why, "keyup_refused");
    EXPECT_EQ(air_sense(loop)->marks, 2u);
}

TEST_F(SenseLoop, AnFmVoiceSignalHoldsTheChannelAndEachChangeIsLoggedOnce) {
    const size_t held = loop_test_logged("fm_voice_hold at_ms").size();
    const size_t ended = loop_test_logged("fm_voice_hold_ended").size();
    EXPECT_FALSE(air_fm_voice_hold(loop, 1000));
    rx->squelch_busy.store(true);
    EXPECT_TRUE(air_fm_voice_hold(loop, 2000));
    EXPECT_TRUE(air_fm_voice_hold(loop, 2200));
    EXPECT_FALSE(air_frame_sense(loop, 2200));  // a voice signal is no frame
    EXPECT_EQ(loop_test_logged("fm_voice_hold at_ms").size(), held + 1);
    rx->squelch_busy.store(false);
    EXPECT_FALSE(air_fm_voice_hold(loop, 3000));
    EXPECT_FALSE(air_fm_voice_hold(loop, 3200));
    EXPECT_EQ(loop_test_logged("fm_voice_hold_ended").size(), ended + 1);
    EXPECT_EQ(loop_test_logged("fm_voice_hold at_ms").size(), held + 1);
}

TEST(ChannelSense, WithoutALoopNothingIsSensed) {
    EXPECT_FALSE(air_frame_sense(nullptr, 1000));
    EXPECT_FALSE(air_fm_voice_hold(nullptr, 1000));
    EXPECT_EQ(air_sense(nullptr), nullptr);
    air_sense_mark(nullptr, 1000, "detector");
}

}  // namespace
