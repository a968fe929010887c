#include <cmath>

#include "tests/daemon/receiver/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace fm_squelch_test {

namespace {

constexpr uint64_t kBlock = 1024;
constexpr float kQuiet = -60.0f, kLoud = -38.0f;  // 22 dB apart

struct Squelch : ::testing::Test {
    fm_squelch s;
    uint64_t pos = 0;
    void SetUp() override { fm_squelch_init(&s, 3402, 12000.0f); }
    bool block(float db, bool valid = true, bool gated = true) {
        pos += kBlock;
        return fm_squelch_block(&s, pos, kBlock, db, valid, gated);
    }
    // Feeds blocks at db for the given seconds; returns how many answered busy.
    int run(float db, double seconds) {
        int busy = 0;
        for (uint64_t n = uint64_t(seconds * 12000.0 / kBlock); n > 0; n--) busy += block(db) ? 1 : 0;
        return busy;
    }
};

TEST_F(Squelch, ArmsOnAQuietRunAndIsBusyAfterALongerLoudRun) {
    LogWatch w;
    EXPECT_FALSE(block(kLoud));  // the very first block seeds the floor: quiet
    SetUp();
    for (int i = 0; i < 3; i++) EXPECT_FALSE(block(kQuiet));
    EXPECT_FALSE(s.armed);
    EXPECT_FALSE(block(kQuiet));
    EXPECT_TRUE(s.armed);
    EXPECT_EQ(w.events("fm_squelch_armed").size(), 1u);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(block(kLoud)) << i;
    EXPECT_TRUE(block(kLoud));
    EXPECT_EQ(w.events("fm_squelch_busy_started").size(), 1u);
    // Held for 3402 samples after the loud run.
    const uint64_t quiet_from = pos;
    int held = 0;
    while (block(kQuiet)) held++;
    EXPECT_EQ(held, 3);
    EXPECT_GT(pos - kBlock, quiet_from + 3402 - kBlock);
    const auto ended = w.events("fm_squelch_busy_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(LogWatch::has(ended[0], "why=clear")) << ended[0];
}

TEST_F(Squelch, LoudBeforeArmingIsNeverBusy) {
    block(kQuiet);
    EXPECT_EQ(run(kLoud, 10.0), 0);
}

TEST_F(Squelch, ALongSignalIsCutAtTheHoldBound) {
    LogWatch w;
    run(kQuiet, 1.0);
    const int busy = run(kLoud, 35.0);
    // Busy from the fourth loud block to 30 s after it.
    EXPECT_NEAR(double(busy) * kBlock / 12000.0, 30.0, 0.2);
    ASSERT_EQ(w.events("fm_squelch_hold_bound").size(), 1u);
    const auto ended = w.events("fm_squelch_busy_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(LogWatch::has(ended[0], "why=hold_bound")) << ended[0];
    // Back only after a quiet run of 3402 samples.
    for (int i = 0; i < 3; i++) block(kQuiet);
    EXPECT_EQ(run(kLoud, 1.0), 0);
    for (int i = 0; i < 4; i++) block(kQuiet);
    EXPECT_GT(run(kLoud, 1.0), 0);
}

TEST_F(Squelch, NeverAtTheFloorGivesUpAndWarnsOnceInALife) {
    LogWatch w;
    run(kQuiet, 1.0);
    run(kLoud, 121.0);
    EXPECT_EQ(w.events("fm_squelch_disarmed").size(), 1u);
    EXPECT_EQ(w.events("fm_squelch_open_warning").size(), 1u);
    EXPECT_TRUE(s.open);
    // The floor now sits at the loud level: the sensor re-arms there.
    EXPECT_EQ(w.events("fm_squelch_armed").size(), 2u);
    EXPECT_TRUE(LogWatch::has(w.events("fm_squelch_armed")[1], "after_open=true"));
    // A re-seed keeps the warning mark.
    const fm_squelch old = s;
    fm_squelch_init_with(&s, old.run_need, old.margin_db, old.hold_bound, old.floor_bound);
    s.open_warned = old.open_warned;
    run(kQuiet, 1.0);
    run(kLoud, 121.0);
    EXPECT_EQ(w.events("fm_squelch_disarmed").size(), 2u);
    EXPECT_EQ(w.events("fm_squelch_open_warning").size(), 1u);
    // open clears once the level is back below the old floor plus 20 dB.
    block(kQuiet);
    EXPECT_FALSE(s.open);
}

TEST_F(Squelch, TheHfPlanAndOwnBlocksEndBusy) {
    LogWatch w;
    run(kQuiet, 1.0);
    EXPECT_GT(run(kLoud, 1.0), 0);
    EXPECT_FALSE(block(kLoud, true, false));
    auto ended = w.events("fm_squelch_busy_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(LogWatch::has(ended[0], "why=profile")) << ended[0];
    EXPECT_FALSE(s.armed);
    run(kQuiet, 1.0);
    EXPECT_GT(run(kLoud, 1.0), 0);
    EXPECT_FALSE(block(kLoud, false));
    ended = w.events("fm_squelch_busy_ended");
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_TRUE(LogWatch::has(ended[1], "why=no_reading")) << ended[1];
}

// Through the receiver: only the FZevra plan with a gated rig senses the squelch.
TEST_F(RxFixture, ReceiverPublishesTheSquelchOnTheFzevraPlan) {
    std::vector<float> quiet(1024), loud(1024);
    for (size_t i = 0; i < 1024; i++) {
        quiet[i] = 0.001f * std::sin(0.3f * float(i));
        loud[i] = 0.05f * std::sin(0.3f * float(i));
    }
    auto feed = [&](const std::vector<float> &x, int n) {
        for (int i = 0; i < n; i++) receiver_feed(rx, x.data(), x.size());
    };
    feed(quiet, 4);
    feed(loud, 6);
    EXPECT_FALSE(receiver_fm_squelch_busy(rx));  // HF plan
    const channel_plan *before = channel_plan_select(1);
    feed(quiet, 4);
    feed(loud, 6);
    EXPECT_TRUE(receiver_fm_squelch_busy(rx));
    receiver_fm_squelch_set_ungated(rx, true);
    feed(loud, 1);
    EXPECT_FALSE(receiver_fm_squelch_busy(rx));
    channel_plan_select(before == &FZEVRA_PLAN ? 1 : 0);
}

}  // namespace

}  // namespace fm_squelch_test
