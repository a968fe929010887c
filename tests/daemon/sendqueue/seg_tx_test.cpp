// Segmented sending: long bulk airs segment by segment with checkpoints, repairs what a checkpoint
// misses once, aborts after two silent waits and defers while the bulk lane is held; played out on
// a real transmitter as the audio thread would, on the sample clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/air/send_holds.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/air/nav_book.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class SegTxTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        channel_plan_select(0);
        ASSERT_TRUE(attach_transmitter());
    }
    void TearDown() override {
        channel_plan_select(0);
        SendqTest::TearDown();
    }
    static uint64_t now() { return platform_time_ms(); }
    // A built bulk of exactly `frames` frames on the active plan, to `to`.
    tx_transmission bulk(uint32_t frames, const char *to = "K1ABC") {
        const int32_t layout = channel_plan_profile() == 1 ? 1 : 0;
        const uint32_t per = bulk_usable_capacity_on(layout, 0);
        std::string msg(frames * per - 2 - per / 2, 'x');
        for (size_t i = 0; i < msg.size(); i++) msg[i] = char(i * 131 + 7);
        tx_sender sender{.callsign = "N0CALL", .token = "FN42", .operator_present = 1};
        tx_transmission t{};
        EXPECT_EQ(tx_transmission_build_bulk_on(&t, layout, &sender, to, reinterpret_cast<const uint8_t *>(msg.data()),
                                                uint32_t(msg.size()), 0, nullptr, nullptr),
                  0);
        EXPECT_EQ(t.plan.frame_count, frames);
        return t;
    }
    // Plays every ready burst as the audio thread would, until the transmitter has none pending.
    void air_all() {
        std::vector<float> buf(1 << 16);
        for (int i = 0; i < 20000 && transmitter_tx_pending(tx); i++) {
            if (!transmitter_burst_ready(tx)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ASSERT_TRUE(transmitter_begin_burst(tx));
            bool done = false;
            for (int k = 0; k < 100000 && !done; k++) transmitter_pull(tx, buf.data(), buf.size(), &done);
            transmitter_end_burst(tx);
        }
        ASSERT_FALSE(transmitter_tx_pending(tx));
    }
    void tick(uint64_t advance = 0) {
        if (advance) advance_ms(advance);
        seg_tx_tick(sq, now());
    }
    // Frames of the last repair or segment submit ("start", "count").
    std::pair<std::string, std::string> last(const char *event) {
        const std::string e = ev_last(event);
        return {log_event_field(e, "start"), log_event_field(e, "count")};
    }
    // An 11-frame send: its first segment aired and the checkpoint wait begun.
    void start_eleven() {
        tx_transmission t = bulk(11);
        ASSERT_EQ(seg_tx_submit(sq, &t, 1, 0), 0);
        air_all();
        tick();  // the wait starts
    }
};

TEST_F(SegTxTest, LongBulkGoesInSegmentsOfTheActivePlan) {
    struct row {
        int32_t profile;
        uint32_t frames;
        const char *segments;  // empty: sent whole
    } rows[] = {{0, 10, ""}, {0, 11, "2"}, {0, 25, "3"}, {1, 5, ""}, {1, 6, "2"}};
    for (const row &r : rows) {
        log_events_clear();
        channel_plan_select(r.profile);
        tx_transmission t = bulk(r.frames);
        ASSERT_EQ(seg_tx_submit(sq, &t, 1, 0), 0) << r.frames;
        EXPECT_EQ(t.payload, nullptr);  // taken over in every case
        EXPECT_EQ(ev_count("seg_tx_begin"), r.segments[0] ? 1u : 0u) << r.frames;
        if (r.segments[0]) {
            EXPECT_TRUE(ev_seen("seg_tx_begin", {{"total_frames", std::to_string(r.frames)}, {"segments", r.segments}}));
        }
        EXPECT_EQ(sq->seg.active, r.segments[0] != 0);
        EXPECT_EQ(air_seg_active(loop), r.segments[0] != 0);  // the hold the calibration runs read
        EXPECT_EQ(sq->exchange_burst_seq, transmitter_last_submit_seq(tx));
        seg_tx_abort(sq);
        EXPECT_FALSE(air_seg_active(loop));
        for (uint64_t s = 1; s <= transmitter_last_submit_seq(tx); s++) transmitter_withdraw(tx, s);
    }
}

TEST_F(SegTxTest, RefusesASecondRunAndBroadcasts) {
    tx_transmission a = bulk(11), b = bulk(11), c = bulk(11, CALLSIGN_BROADCAST);
    ASSERT_EQ(seg_tx_submit(sq, &a, 1, 0), 0);
    EXPECT_EQ(seg_tx_submit(sq, &b, 1, 0), -1);
    EXPECT_TRUE(ev_seen("seg_tx_busy_refused", {{"frames", "11"}}));
    EXPECT_EQ(b.payload, nullptr);
    seg_tx_abort(sq);
    EXPECT_TRUE(ev_seen("seg_tx_abort", {{"next_start", "10"}}));
    EXPECT_EQ(seg_tx_submit(sq, &c, 1, 0), -1);
    EXPECT_TRUE(ev_seen("seg_tx_broadcast_refused", {{"frames", "11"}}));
    EXPECT_FALSE(sq->seg.active);
}

TEST_F(SegTxTest, CheckpointRepairsMissingFramesOnceThenSendsTheRest) {
    start_eleven();
    seg_tx_on_checkpoint(sq, false, (1u << 3) | (1u << 4), 0);
    EXPECT_TRUE(ev_seen("seg_tx_ckpt", {{"verdict", "dnak"}, {"repair", "0x18"}}));
    tick(400);
    EXPECT_EQ(ev_count("seg_tx_repair"), 1u);
    EXPECT_EQ(last("seg_tx_repair"), std::make_pair(std::string("3"), std::string("2")));
    air_all();
    tick();
    // Frame 3 reported again: already resent once, nothing more is added.
    seg_tx_on_checkpoint(sq, false, 1u << 3, 0);
    EXPECT_EQ(sq->seg.missing, 0u);
    tick(400);
    EXPECT_EQ(ev_count("seg_tx_repair"), 1u);
    EXPECT_TRUE(ev_seen("seg_tx_submit", {{"start", "10"}, {"count", "1"}, {"total", "11"}}));
    EXPECT_FALSE(sq->seg.active);  // the last segment is out
}

TEST_F(SegTxTest, FrontierBehindOursAddsTheUnheardFrames) {
    start_eleven();
    seg_tx_on_checkpoint(sq, true, 0, 7);
    EXPECT_TRUE(ev_seen("seg_tx_ckpt_frontier_gap", {{"theirs", "7"}, {"ours", "10"}, {"unheard", "0x380"}}));
    EXPECT_EQ(sq->seg.missing, 0x380u);
    tick(400);
    EXPECT_EQ(last("seg_tx_repair"), std::make_pair(std::string("7"), std::string("3")));
}

TEST_F(SegTxTest, TwoSilentWaitsAbortAndTellTheMac) {
    start_eleven();
    sq->expects_answer = 1;
    tick(8000);
    EXPECT_TRUE(ev_seen("seg_tx_ckpt", {{"verdict", "silent"}, {"consecutive", "1"}}));
    EXPECT_TRUE(sq->seg.active);  // probed again
    EXPECT_TRUE(air_seg_active(loop));
    air_all();
    tick();
    tick(8000);
    EXPECT_TRUE(ev_seen("seg_tx_abort_silent", {{"aired_through", "10"}, {"total", "11"}}));
    EXPECT_FALSE(sq->seg.active);
    EXPECT_FALSE(air_seg_active(loop));
    ASSERT_EQ(mac.facts.size(), 1u);
    EXPECT_EQ(mac.facts[0].event, uint32_t(MAC_EV_TICK));
    EXPECT_TRUE(mac.facts[0].burst_sent);
    EXPECT_TRUE(mac.facts[0].over_expects_arq);
    EXPECT_FALSE(sq->expects_answer);
}

TEST_F(SegTxTest, AHeldBulkLaneDefersEachStepBy500Ms) {
    start_eleven();
    seg_tx_on_checkpoint(sq, true, 0, 0);
    nav_apply_held_by(air_nav(loop), NAV_BULK_LANE, now() + 5000, 1, 0x4242, 0);
    for (int i = 0; i < 3; i++) tick(500);
    EXPECT_EQ(ev_count("seg_tx_deferred"), 3u);
    EXPECT_TRUE(ev_seen("seg_tx_deferred", {{"why", "nav_bulk_busy"}, {"defer_ms", "500"}, {"start", "10"}}));
    // The answered checkpoint made it a lapse candidate: a probe goes first once the lane clears.
    EXPECT_EQ(ev_count("seg_tx_go_lapsed"), 1u);
    EXPECT_EQ(ev_count("seg_tx_submit"), 0u);
}

// Transmitting inhibited mid-run: the run aborts, nothing is lost: the exchange parks with its
// retry armed to go whole once the inhibit is lifted.
TEST_F(SegTxTest, AnInhibitedRunAbortsAndParksTheExchange) {
    tx_begin_record rec{};
    rec.crc = 0x1234;
    callsign_compress("K1ABC", rec.addressee_packed);
    std::strcpy(rec.addressee, "K1ABC");
    rec.corr_id = 9;
    rec.lane = 1;
    sendq_exchange_begin(sq, &rec);
    start_eleven();
    ASSERT_TRUE(sq->seg.active);
    set_inhibit(true);
    tick(1000);
    EXPECT_FALSE(sq->seg.active);
    EXPECT_TRUE(ev_seen("seg_tx_abort", {{"next_start", "10"}}));
    EXPECT_TRUE(ev_seen("tx_inhibit_parks_exchange", {{"why", "segment"}, {"to", "K1ABC"}}));
    EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed);
    EXPECT_TRUE(air_outstanding(sq->loop)->inhibit_restart);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
}

}  // namespace

