/*
 * Drives the receiver through its public calls and checks both what they return and the internal
 * fields behind them. Samples are addressed by absolute position, counted from the first one fed,
 * so the expected numbers in each test are sums of what it has fed so far. Arming calls come from
 * outside the audio path, so the tests feed a short block after arming before they read the armed
 * state. Most tests start from the fixture's fresh receiver; creation and level events make their
 * own because they need a different config.
 */
#include <atomic>
#include <thread>

#include "daemon/frames/bulk_grid.h"
#include "tests/daemon/receiver/rx_fixture.h"

namespace {

using ReceiverCore = RxFixture;

TEST(ReceiverCreate, LogsCreationAndDestructionAndRefusesBadConfig) {
    LogWatch w;
    receiver_config c{};
    c.sample_rate = 12000.0f;
    receiver *rx = receiver_create(&c);
    ASSERT_NE(rx, nullptr);
    receiver_destroy(rx);
    // The watch matches a whole event or one followed by a space, so this pins the complete line,
    // including the rate printed without decimals.
    EXPECT_EQ(w.events("Receiver created (sample_rate=12000 Hz, 6 channels, ring=1769472 samples)").size(), 1u);
    EXPECT_EQ(w.events("Receiver destroyed").size(), 1u);
    c.sample_rate = 0.0f;
    EXPECT_EQ(receiver_create(&c), nullptr);
    EXPECT_EQ(receiver_create(nullptr), nullptr);
    receiver_destroy(nullptr);
}

TEST_F(ReceiverCore, CopySpanRefusesWhatIsNotInTheRingAndLeavesTheOutputAlone) {
    // Sample n holds n (mod 2^20 to stay exact in float), over more than one ring turn.
    const size_t total = RX_RING_SAMPLES + 100000;
    // With a ring of 1769472 samples, total is 1869472 and the oldest sample still held is number
    // 100000.
    std::vector<float> x(total);
    for (size_t i = 0; i < total; i++) x[i] = float(i % 1048576);
    receiver_feed(rx, x.data(), total);
    ASSERT_EQ(head(), total);
    struct Case {
        const char *name;
        uint64_t start;
        size_t count;
        bool ok;
    };
    // The refused starts sit right at the edges: 99999 is one sample older than the ring holds,
    // and total - 5 with count 6 needs one sample not fed yet. The accepted span from
    // RX_RING_SAMPLES - 50 takes 50 samples from each side of the ring's end.
    const Case cases[] = {
        {"count 0", total - 10, 0, false},
        {"count above the ring", total - RX_RING_SAMPLES, RX_RING_SAMPLES + 1, false},
        {"start after the head", total + 1, 1, false},
        {"start more than a ring behind", total - RX_RING_SAMPLES - 1, 10, false},
        {"reaches past the head", total - 5, 6, false},
        {"whole ring", total - RX_RING_SAMPLES, RX_RING_SAMPLES, true},
        {"across the ring end", RX_RING_SAMPLES - 50, 100, true},
        {"newest sample", total - 1, 1, true},
    };
    for (const Case &c : cases) {
        // No fed sample is negative, so -1 shows whether a refused copy wrote anything. The size
        // is at least 1 so that the count 0 case still has an element to look at.
        std::vector<float> out(std::max<size_t>(c.count, 1), -1.0f);
        EXPECT_EQ(receiver_copy_span(rx, c.start, c.count, out.data()), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(out[0], -1.0f) << c.name;
            continue;
        }
        // Steps of 997 keep the whole-ring case quick. They can miss the final sample, so that one
        // is checked separately below.
        for (size_t i = 0; i < c.count; i += 997) ASSERT_EQ(out[i], float((c.start + i) % 1048576)) << c.name;
        EXPECT_EQ(out[c.count - 1], float((c.start + c.count - 1) % 1048576)) << c.name;
    }
}

TEST_F(ReceiverCore, EmptyFeedsDoNotMoveTheHead) {
    const float one = 0.5f;
    EXPECT_EQ(receiver_feed(rx, nullptr, 10), 1);
    EXPECT_EQ(receiver_feed(rx, &one, 0), 1);
    EXPECT_EQ(head(), 0u);
    EXPECT_EQ(receiver_feed(rx, &one, 1), 0);
    EXPECT_EQ(head(), 1u);
    EXPECT_EQ(receiver_feed(nullptr, &one, 1), 0);
}

TEST_F(ReceiverCore, OwnGapIsCountedOnlyOnceLiveAudioFollows) {
    // 7 is a marker: a peek that finds no counted gap must leave both outputs as they were.
    uint64_t s = 7, e = 7;
    feed_zeros(3000);
    std::vector<float> tx(5000, 0.1f);
    // The gap covers 3000 up to but not including 8000. Its end is recorded at once in own_tx_end,
    // but the peek still counts nothing.
    receiver_feed_gap(rx, tx.data(), tx.size());
    EXPECT_EQ(receiver_own_gap_peek(rx, &s, &e), 0u);
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(rx->own_tx_end, 8000u);
    feed_zeros(512);
    EXPECT_EQ(receiver_own_gap_peek(rx, &s, &e), 1u);
    EXPECT_EQ(s, 3000u);
    EXPECT_EQ(e, 8000u);
    // The head is now 3000 + 5000 + 512 = 8512, so this gap ends at 8612. Peeking consumes
    // nothing: the count goes on to 2 and the span is that of the newest gap.
    receiver_feed_gap(rx, tx.data(), 100);
    feed_zeros(10);
    EXPECT_EQ(receiver_own_gap_peek(rx, &s, &e), 2u);
    EXPECT_EQ(s, 8512u);
    EXPECT_EQ(e, 8612u);
}

TEST_F(ReceiverCore, SaturationIsOnlyKeptForAnnounceLanes) {
    for (int32_t lane : {0, 4, 6, -1}) {
        // Starting at 99 proves that the failure count is written as 0 even for a lane without
        // saturation state, -1 included.
        uint32_t fails = 99;
        EXPECT_FALSE(receiver_lane_saturated(rx, lane, &fails));
        EXPECT_EQ(fails, 0u);
    }
    uint32_t fails = 99;
    EXPECT_FALSE(receiver_lane_saturated(rx, 5, &fails));
    EXPECT_EQ(fails, 0u);
}

bulk_arm_grid grid_of(uint16_t frames, float offset_hz, int64_t step = 71808) {
    bulk_arm_grid g{};
    g.run_length = frames;
    // Fills one start more than there are frames, so the last entry is the end of the run: 3
    // frames give 0, 71808, 143616 and 215424. The second bound protects the array when a test
    // asks for too many frames, while run_length keeps the invalid number.
    for (uint16_t i = 0; i <= frames && i <= BULK_MAX_FRAMES; i++) g.starts[i] = int64_t(i) * step;
    g.freq_offset_hz = offset_hz;
    return g;
}

TEST_F(ReceiverCore, BulkArmingTakesOnlyValidGridsAndSmallOffsetsMixNothing) {
    struct Case {
        uint16_t frames;
        float offset_hz;
        bool armed;
        float mix_hz;
    };
    // Frame counts of 0 and 65 are refused and 64 is accepted. An offset of 4.9 Hz arms without
    // mixing, 5.0 Hz is mixed, and -7.5 Hz shows that the size counts, not the sign.
    const Case cases[] = {{0, 10.0f, false, 0.0f}, {65, 10.0f, false, 0.0f}, {3, 4.9f, true, 0.0f},
                          {3, 5.0f, true, 5.0f},   {64, -7.5f, true, -7.5f}};
    for (const Case &c : cases) {
        receiver_disarm_bulk(rx);
        feed_zeros(16);
        const bulk_arm_grid g = grid_of(c.frames, c.offset_hz);
        receiver_arm_bulk_grid(rx, 1000, &g, false);
        feed_zeros(16);
        EXPECT_EQ(rx->bulk_armed, c.armed) << c.frames;
        EXPECT_FLOAT_EQ(rx->grid_mix_hz, c.mix_hz) << c.offset_hz;
        if (c.armed) {
            EXPECT_EQ(rx->grid_count, c.frames);
            EXPECT_EQ(rx->grid_origin, 1000u);
            EXPECT_FALSE(rx->frame0_found);
        }
    }
    EXPECT_EQ(receiver_arm_bulk(rx, 0, 0, 71808, 0, 0, false), -1);
    EXPECT_EQ(receiver_arm_bulk(rx, 0, 4, 0, 0, 0, false), -1);
}

TEST_F(ReceiverCore, EmergencyArmingWithNoFramesDoesNothing) {
    receiver_arm_emergency_next(rx, 5000, 3.0f, 0);
    feed_zeros(16);
    EXPECT_FALSE(rx->emerg_next_armed);
    // The FDM plan's emergency pass takes the arming at once and schedules a pin from it.
    receiver_arm_emergency_next(rx, 5000, 3.0f, 3);
    feed_zeros(16);
    EXPECT_FALSE(rx->emerg_next_armed);
    // The armed flag reads false after both armings, so the pin is what shows the second was
    // taken: 5000 + 391680 = 396680.
    EXPECT_EQ(rx->emerg_pin_until, 5000u + 3 * 130560u);
    EXPECT_FLOAT_EQ(rx->emerg_pin_hz, 3.0f);
}

// The event loop arms while the audio thread feeds: every block sees one grid whole.
TEST_F(ReceiverCore, ArmingFromAnotherThreadArrivesWhole) {
    std::atomic<bool> stop{false}, armed_once{false};
    std::thread armer([&] {
        // Every value of a grid derives from k, so a blend of two armings cannot pass. For k = 10
        // that is 10 frames, origin 10, 15 Hz and starts[10] = 10100. Offsets begin at 6 Hz, above
        // the limit below which mixing is dropped.
        for (uint16_t k = 1; !stop.load(); k = uint16_t(k % 60 + 1)) {
            const bulk_arm_grid g = grid_of(k, 5.0f + k, 1000 + k);
            receiver_arm_bulk_grid(rx, k, &g, false);
            armed_once.store(true);
        }
    });
    // The grids start within the first blocks: the feeding waits for the armer's first one, which
    // a busy machine may start only after the feed has passed them all.
    while (!armed_once.load()) std::this_thread::yield();
    std::vector<float> block(512, 0.0f);
    int seen = 0;
    for (int i = 0; i < 2000; i++) {
        receiver_feed(rx, block.data(), block.size());
        if (!rx->bulk_armed) continue;
        const uint16_t k = rx->grid_count;
        ASSERT_EQ(rx->grid_origin, k);
        ASSERT_FLOAT_EQ(rx->grid_mix_hz, 5.0f + k);
        ASSERT_EQ(rx->grid.starts[k], int64_t(k) * (1000 + k));
        seen++;
    }
    stop.store(true);
    armer.join();
    // Without this the test would pass even if no block had ever found a grid armed.
    EXPECT_GT(seen, 0);
}

struct LevelEvents {
    std::vector<rx_level_event> seen;
    // Copies the event, so the tests can read it after the callback has returned.
    static void on(const rx_level_event *e, void *user) { static_cast<LevelEvents *>(user)->seen.push_back(*e); }
};

TEST(ReceiverLevels, ClippingWarnsOnceAndLowLevelOnlyAfterSomethingWasHeard) {
    LevelEvents ev;
    receiver_config c{};
    c.sample_rate = 12000.0f;
    c.on_level_event = LevelEvents::on;
    c.user = &ev;
    receiver *rx = receiver_create(&c);
    ASSERT_NE(rx, nullptr);
    std::vector<float> loud(12000, 0.95f), quiet(12000, 0.001f);
    receiver_feed(rx, loud.data(), loud.size());
    // A second loud second must add no second warning.
    receiver_feed(rx, loud.data(), loud.size());
    ASSERT_EQ(ev.seen.size(), 1u);
    EXPECT_EQ(ev.seen[0].kind, 1);
    EXPECT_EQ(ev.seen[0].lane, 6);
    receiver_destroy(rx);

    ev.seen.clear();
    rx = receiver_create(&c);
    receiver_feed(rx, quiet.data(), quiet.size());
    EXPECT_TRUE(ev.seen.empty());
    // A pending signal on lane 2 counts as something heard; the same quiet audio that raised
    // nothing before now raises the low level event.
    update_pending(rx, 2, 20000, 1680, 5.0f, channel_plan_center_hz(2), 0.0f, 3.0f, 1.0f, 1.0f);
    receiver_feed(rx, quiet.data(), quiet.size());
    ASSERT_EQ(ev.seen.size(), 1u);
    EXPECT_EQ(ev.seen[0].kind, 2);
    receiver_destroy(rx);
}

TEST_F(ReceiverCore, DecodeResultsCountAndQueueLookAgains) {
    receiver_note_decode_result(rx, 2, 1234, false);
    receiver_note_decode_result(rx, 2, 1300, true);
    receiver_note_decode_result(rx, 9, 1, true);
    receiver_count_start(rx, 1, true);
    EXPECT_EQ(receiver_false_start_count(rx, 2), 1u);
    EXPECT_EQ(receiver_decoded_count(rx, 2), 1u);
    EXPECT_EQ(receiver_decoded_count(rx, 1), 1u);
    // The inbox's first index is not the lane number: lane 2 uses 1 and lane 5 uses 3.
    EXPECT_EQ(rx->look_again_inbox[1][0].load(), 1234u);
    for (uint64_t i = 0; i < 10; i++) receiver_note_decode_result(rx, 5, 100 + i, false);
    EXPECT_EQ(rx->look_again_inbox[3][7].load(), 107u);  // the ninth and tenth find no slot
    // Without a receiver all three outputs must still be overwritten with 0; a 9 left in any of
    // them would show in the sum.
    uint64_t d = 9, la = 9, us = 9;
    receiver_take_cpu_counts(nullptr, &d, &la, &us);
    EXPECT_EQ(d + la + us, 0u);
}

}  // namespace
