/*
 * Checks how a lane holds one pending detection and turns it into a decode job, by calling
 * update_pending with chosen syncs and scores instead of relying on a detector. An offer can
 * start, refine or replace the pending detection, or be refused; feeding zeros then moves the head
 * until the job is dispatched or the detection dropped. Several tests write lane state or the head
 * directly to reach a situation without the audio that would lead there. The remaining tests run
 * the impulse blanker and the carrier canceller on synthetic noise.
 */
#include <cmath>
#include <random>

#include "tests/daemon/receiver/rx_fixture.h"

namespace {

using Pending = RxFixture;

constexpr int32_t kLane = RX_LANE_ANNOUNCE_1;

// The margin is score over the 2.0f passed here, so a score of 4 is logged as margin=2.000. The
// carrier lies 3 Hz above the lane's centre, which comes back as the job's offset_hz.
void offer(receiver *rx, uint64_t sync, float score, float coh = 1.0f, int32_t lane = kLane) {
    update_pending(rx, lane, sync, 1680, score, channel_plan_center_hz(lane) + 3.0f, 0.5f, 6.0f, 2.0f, coh);
}

TEST_F(Pending, OffersRefineReplaceOrAreRefused) {
    struct Case {
        const char *name;
        uint64_t first, second;
        float first_score, second_score;
        uint64_t kept;
    };
    // At 20 samples apart any higher score wins, while at 40 it takes a clear lead: 1.1 times is
    // refused, 1.3 times accepted. The last two rows are 4000 apart, beyond the 1680-sample
    // template, and count as another burst.
    const Case cases[] = {
        {"20 apart, stronger: refined", 100000, 100020, 5.0f, 6.0f, 100020},
        {"20 apart, weaker: kept", 100000, 100020, 5.0f, 4.0f, 100000},
        {"40 apart, 1.1 times: refused", 100000, 100040, 5.0f, 5.5f, 100000},
        {"40 apart, 1.3 times: refined", 100000, 100040, 5.0f, 6.5f, 100040},
        {"another burst, weaker: refused", 100000, 104000, 5.0f, 4.0f, 100000},
        {"another burst, stronger: replaced", 100000, 104000, 5.0f, 7.0f, 104000},
    };
    for (const Case &c : cases) {
        TearDown();
        jobs.clear();
        SetUp();
        offer(rx, c.first, c.first_score);
        // A marker no real clock reading is likely to equal: if it survives the second offer, the
        // detection was refined and not started afresh.
        rx->lanes[kLane].last_detect_ms = 1;  // the first detection's time
        offer(rx, c.second, c.second_score);
        EXPECT_TRUE(rx->lanes[kLane].pending.load()) << c.name;
        EXPECT_EQ(rx->lanes[kLane].sync_abs.load(), c.kept) << c.name;
        // Picks the two refining rows. Both keep the first detection's time but take the new
        // margin, for example 6.5 / 2 = 3.25.
        if (c.kept == c.second && c.second - c.first < 1680) {
            EXPECT_EQ(rx->lanes[kLane].last_detect_ms, 1u) << c.name;
            EXPECT_FLOAT_EQ(rx->lanes[kLane].margin, c.second_score / 2.0f) << c.name;
        }
    }
}

TEST_F(Pending, ASyncOnTheGridOfTheLastDispatchWinsEvenWhenWeaker) {
    rx_lane_state &l = rx->lanes[kLane];
    // Stands in for a real dispatch: the next grid point is then 50000 + 8176 = 58176, and the
    // tests probe 24 and 25 samples either side of it.
    l.last_dispatched = 50000;
    offer(rx, 58000, 9.0f);  // off the grid
    EXPECT_FALSE(l.on_grid);
    offer(rx, 50000 + 8176 + 24, 1.0f);
    EXPECT_EQ(l.sync_abs.load(), 58200u);
    EXPECT_TRUE(l.on_grid);
    offer(rx, 62000, 50.0f);  // a stronger off-grid sync cannot take it back
    EXPECT_EQ(l.sync_abs.load(), 58200u);
    // This has twice the held score and lies only 49 samples away, yet a sync off the grid may not
    // move one that is on it.
    offer(rx, 50000 + 8176 - 25, 2.0f);  // 25 off: not on the grid
    EXPECT_EQ(l.sync_abs.load(), 58200u);
}

TEST_F(Pending, CooldownRefusesEvenOnAnIdleLane) {
    rx->lanes[kLane].cooldown_lo = 1000;
    rx->lanes[kLane].cooldown_hi = 9000;
    // The cooldown includes its lower end and excludes its upper one: 8999 is refused at any
    // strength, 9000 accepted even when weak.
    offer(rx, 8999, 100.0f);
    EXPECT_FALSE(rx->lanes[kLane].pending.load());
    offer(rx, 9000, 1.0f);
    EXPECT_TRUE(rx->lanes[kLane].pending.load());
}

TEST_F(Pending, AnnounceJobsCarryTheirLeadAndTheDispatchIsLogged) {
    LogWatch w;
    feed_zeros(4000);
    offer(rx, 5000, 4.0f);
    rx->lanes[kLane].coh = 0.8f;
    feed_zeros(5000 + 8040 - 4000 - 1);
    EXPECT_TRUE(jobs.empty());  // one sample short of the span
    feed_zeros(1);
    ASSERT_EQ(jobs.size(), 1u);
    // The lead is normally 8120 samples, as in the second job below, but here it is cut to the
    // 5000 that exist since the stream began.
    EXPECT_EQ(jobs[0]->pre, 5000u);
    EXPECT_EQ(jobs[0]->start_abs, 0u);
    EXPECT_EQ(jobs[0]->count, 5000u + 8040u);
    EXPECT_EQ(jobs[0]->sync_abs, 5000u);
    EXPECT_EQ(jobs[0]->frame_index, 255);
    EXPECT_FLOAT_EQ(jobs[0]->offset_hz, 3.0f);
    EXPECT_FLOAT_EQ(jobs[0]->coh, 0.8f);
    // The cooldown reaches from one template length before the sync to the end of the span, here
    // 3320 to 13040.
    EXPECT_EQ(rx->lanes[kLane].cooldown_lo, 5000u - 1680u);
    EXPECT_EQ(rx->lanes[kLane].cooldown_hi, 5000u + 8040u);
    const auto lines = w.events("rx_dispatch");
    ASSERT_EQ(lines.size(), 1u);
    for (const char *kv : {"ch=ANNOUNCE_1", "sync_abs=5000", "margin=2.000", "margin_db=6.021", "coh=0.800",
                           "offset_hz=3.000", "snr_db=6.000", "samples=8040", "fm_k=0"})
        EXPECT_TRUE(LogWatch::has(lines[0], kv)) << kv << " in " << lines[0];

    feed_zeros(100000 - head());
    offer(rx, 100000, 4.0f);
    feed_zeros(8040);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1]->pre, 8120u);
    EXPECT_EQ(jobs[1]->start_abs, 100000u - 8120u);
    EXPECT_EQ(jobs[1]->guard, 0u);
}

TEST_F(Pending, GuardCoversTheTailOfThePreviousBurst) {
    feed_zeros(20000);
    offer(rx, 20000, 4.0f);
    feed_zeros(8040);
    ASSERT_EQ(jobs.size(), 1u);
    // The next sync right after the cooldown: its lead reaches back into the first burst.
    offer(rx, 28040, 4.0f);
    feed_zeros(8040);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1]->start_abs, 28040u - 8120u);
    // The slice starts at 19920 and the guard runs to 20456, so it is 536 samples long.
    EXPECT_EQ(jobs[1]->guard, 20000u + 456u - (28040u - 8120u));
}

TEST_F(Pending, ADetectionIsDroppedAtItsDeadline) {
    feed_zeros(10000);
    offer(rx, 10000, 4.0f);
    rx->lanes[kLane].deadline = 12000;  // the span (to 18040) will not be whole in time
    feed_zeros(2000);
    EXPECT_FALSE(rx->lanes[kLane].pending.load());
    // Takes the head to 22000, past the span's end at 18040, to show that the dropped detection
    // does not come back.
    feed_zeros(10000);
    EXPECT_TRUE(jobs.empty());
}

TEST_F(Pending, ASpanNoLongerInTheRingIsDroppedWithItsCause) {
    LogWatch w;
    feed_zeros(1000);
    offer(rx, 2000, 4.0f);
    // Jump the ring past the span without a dispatch chance.
    rx->lanes[kLane].deadline = UINT64_MAX;
    // The ring now reaches back only to 2010, so the span's first samples are gone. The deadline
    // was lifted so that it cannot drop the detection first; the single sample fed next triggers
    // the dispatch attempt.
    rx->head.store(2000 + RX_RING_SAMPLES + 10);
    feed_zeros(1);
    EXPECT_FALSE(rx->lanes[kLane].pending.load());
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(w.events("Receiver: capture_slice failed ch=ANNOUNCE_1").size(), 1u);
}

std::vector<float> gaussian(size_t n, float sigma, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<float> d(0.0f, sigma);
    std::vector<float> x(n);
    for (float &v : x) v = d(g);
    return x;
}

TEST(ImpulseBlanker, ShortBlocksLoneSpikesAndLongRuns) {
    std::vector<float> short_block = gaussian(191, 0.1f, 1);
    short_block[100] = 5.0f;
    const std::vector<float> before = short_block;
    // The spike is 50 sigma high, so only the block's length of 191 can be why it stays.
    rx_blank_impulses(short_block.data(), short_block.size());
    EXPECT_EQ(short_block, before);

    std::vector<float> spike = gaussian(4000, 0.1f, 2);
    spike[2000] = 1.0f;  // 10 sigma
    const std::vector<float> orig = spike;
    rx_blank_impulses(spike.data(), spike.size());
    for (size_t i = 0; i < spike.size(); i++) {
        // The spike is zeroed with 8 samples on each side, 17 in all, and everything else must
        // stay bit for bit the same.
        if (i >= 1992 && i <= 2008)
            ASSERT_EQ(spike[i], 0.0f) << i;
        else
            ASSERT_EQ(spike[i], orig[i]) << i;
    }

    std::vector<float> run = gaussian(4000, 0.1f, 3);
    // 49 samples in a row at the level of the lone spike above are left alone: it is the length of
    // the run that spares them.
    for (size_t i = 0; i < 49; i++) run[2000 + i] = (i % 2 ? -1.0f : 1.0f);
    const std::vector<float> run_orig = run;
    rx_blank_impulses(run.data(), run.size());
    EXPECT_EQ(run, run_orig);
}

TEST_F(Pending, CarrierCancellerRemovesATrackedCarrierOnly) {
    std::vector<float> x = gaussian(8040, 0.01f, 4);
    for (size_t t = 0; t < x.size(); t++) x[t] += 0.5f * std::cos(2.0 * M_PI * 1001.0 * t / 12000.0 + 0.3);
    std::vector<float> y = x;
    rx_cancel_carriers(rx, y.data(), y.size(), true);  // nothing tracked
    EXPECT_EQ(y, x);
    rx->carrier_count = 1;
    rx->carrier_hz[0] = 1000.0;
    rx_cancel_carriers(rx, y.data(), 511, true);  // too short
    EXPECT_EQ(y, x);
    rx_cancel_carriers(rx, y.data(), y.size(), true);
    double px = 0, py = 0;
    for (size_t i = 0; i < x.size(); i++) {
        px += double(x[i]) * x[i];
        py += double(y[i]) * y[i];
    }
    // The carrier's power is 0.5 * 0.5 / 2 = 0.125 and the noise's 0.0001, about 31 dB lower. The
    // limit thus allows little more than the noise itself to remain.
    EXPECT_LT(10.0 * std::log10(py / px), -30.0);
    // The tracked value started 1 Hz off; the call also corrects it towards the real carrier.
    EXPECT_NEAR(rx->carrier_hz[0], 1001.0, 0.2);
    // The window form leaves the tracked frequency alone.
    rx->carrier_hz[0] = 1000.0;
    // The window form takes no length, so it is given exactly RX_FFT samples.
    std::vector<float> w(x.begin(), x.begin() + RX_FFT);
    rx_cancel_carriers_window(rx, w.data());
    EXPECT_EQ(rx->carrier_hz[0], 1000.0);
    double pw = 0;
    for (float v : w) pw += double(v) * v;
    EXPECT_LT(pw, 0.01 * 0.125 * double(RX_FFT));  // under 1 % of the carrier left
}

}  // namespace
