// The daemon's wiring of the receive sessions (zevrad_rx_wire) on a real loop with a station
// database file and the daemon's own transmitter: a QSL probe naming this station is answered for
// a message it holds and not for others; on the FZevra plan a bulk session's frames are found on
// the grid the modem's timing gives.
#include "daemon/mac/mac_entry.h"
#include "daemon/tx/tx_fzevra.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_transmitter.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/loop/loop_message.h"
#include "daemon/mac/mac_exchange_route.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/test_time.h"

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {


class RxWiring : public ::testing::Test {
protected:
    void SetUp() override {
        (void)g_sample_clock;
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
        d.loop = s.st.loop;
        ASSERT_TRUE(zevrad_transmitter_start(&d));
        event_loop_set_relay_policy(s.st.loop, 3);  // not listen only
        air_inhibit_hold_at_once(s.st.loop, false);
        air_inhibit_set_phase(s.st.loop, 0);
    }
    void TearDown() override {
        zevrad_transmitter_stop(&d);
        channel_plan_select(0);
    }

    // A QSL probe from `from` about crc naming `probed`, heard on announce lane 1 and routed.
    void hear_qsl(const char *from, const char *probed, uint16_t crc, bool terminal) {
        bulk_qsl q{};
        q.type = BURST_TYPE_QSL;
        q.msg_crc = crc;
        std::memcpy(q.callsign, packed_cs(probed).b, 6);
        q.kind = terminal ? 1 : 0;
        uint8_t frame[11];
        ASSERT_EQ(pack_bulk_qsl(&q, frame), 0);
        announce_route r{};
        r.kind = FC_BULK_QSL;
        r.lane = 1;
        r.frame = frame;
        mac_input in{};
        std::memcpy(in.sender, packed_cs(from).b, 6);
        text_copy(in.sender_text, sizeof in.sender_text, from, 10);
        in.now_ms = in.time_ms = in.heard_ms = platform_time_ms();
        mac_exchange_route(s.st.loop, &r, &in);
    }

    RxStation s{"B1BBB", false};
    zevrad_daemon d;
};

TEST_F(RxWiring, QslProbeForAMessageWeHoldIsAnsweredWithAnAck) {
    ASSERT_EQ(s.chat("A1AAA", "B1BBB", "hello"), RX_DIRECTED);
    const uint16_t held = message_crc("A1AAA", "B1BBB", B("hello"));
    struct qsl_case {
        const char *name;
        const char *probed;
        uint16_t crc;
        uint64_t later_ms;   // the probe comes that long after the delivery
        const char *answer;  // the log event, null for no answer at all
        bool acked;
    } cases[] = {
        {"just delivered", "B1BBB", held, 0, "rx_qsl_reack_delivered", true},
        {"stored two minutes ago", "B1BBB", held, 120000, "rx_qsl_reack_stored", true},
        {"stored over 15 minutes ago", "B1BBB", held, 900000, "rx_qsl_no_state", false},
        {"a message we never heard", "B1BBB", uint16_t(held ^ 0x5a5a), 0, "rx_qsl_no_state", false},
        {"a probe naming another station", "C1CCC", held, 0, nullptr, false},
    };
    for (const qsl_case &c : cases) {
        SCOPED_TRACE(c.name);
        platform_sample_clock_advance_us(c.later_ms * 1000);
        const uint64_t seq = transmitter_last_submit_seq(d.tx);
        LogSince log;
        hear_qsl("A1AAA", c.probed, c.crc, true);
        if (c.answer) EXPECT_TRUE(log.has({c.answer})) << log.dump();
        else EXPECT_FALSE(log.has({"rx_qsl_"})) << log.dump();
        EXPECT_EQ(transmitter_last_submit_seq(d.tx) > seq, c.acked);
    }
}

TEST_F(RxWiring, FzevraBulkFramesAreFoundOnTheModemsGrid) {
    channel_plan_select(1);
    const uint32_t stride = rx_fzevra_ofdm_stride(-1);
    const uint32_t offset = tx_fzevra_opener_samples(3);
    EXPECT_GT(stride, 0u);
    EXPECT_GT(offset, 0u);
    // A carriage of 16 codewords lasts longer than one of 1.
    EXPECT_GT(rx_fzevra_carriage_air_ms(16), rx_fzevra_carriage_air_ms(1));
    EXPECT_GT(rx_fzevra_carriage_air_ms(1), 0u);

    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 4);
    b->opener_sample = 1000000;
    b->top_rung = 0;
    rx_bulk_frame_at at{};
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(rx_bulk_frame_find(s.st.loop, b->opener_sample + offset + uint64_t(i) * stride, &at));
        EXPECT_EQ(at.index, i);
    }
    // Half a frame off the grid is no frame of the session.
    EXPECT_FALSE(rx_bulk_frame_find(s.st.loop, b->opener_sample + offset + stride / 2, &at));
}

}  // namespace

namespace {

// With the send queue installed as the daemon installs it, the loop's tick sends the checkpoint of
// a long bulk burst once its first segment has passed with a frame missing.
TEST_F(RxWiring, TickSendsTheCheckpointOfALongBulkBurst) {
    sendq *q = sendq_create(s.st.loop);
    ASSERT_NE(q, nullptr);
    sendq_install(q);
    relay_send_side_install(q);
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 11);
    b->frontier = 10;
    b->msg_crc16 = 0x7777;
    const uint64_t now = platform_time_ms();
    b->ckpt_due_ms = now;
    const uint8_t frame[600] = {};
    for (uint32_t i = 0; i < 10; i++)
        if (i != 3) inflight_feed(s.st.rx()->inflight, b->sender, i, frame, sizeof frame, now);
    const uint64_t seq = transmitter_last_submit_seq(d.tx);
    LogSince log;
    ASSERT_TRUE(event_loop_run_tick_hook(s.st.loop, now));
    EXPECT_TRUE(log.has({"rx_seg_ckpt", "from=A1AAA", "frontier=10", "missing=0x8"})) << log.dump();
    EXPECT_GT(transmitter_last_submit_seq(d.tx), seq);
    relay_send_side_uninstall(q);
    sendq_uninstall(q);
    sendq_destroy(q);
}

// Energy on the bulk lane that decodes to nothing gives up the overheard routine burst still
// waiting for its first frame; the same on an announce lane does not.
TEST_F(RxWiring, AnUndecodedBulkFrameGivesUpTheOverheardBurstWaitingForItsFirstFrame) {
    mac_lane_result lane{};
    lane.lane = 2;
    lane.opener_position = 500000;
    mac_input in{};
    in.time_ms = platform_time_ms();
    in.lane_result = &lane;
    text_copy(in.sender_text, sizeof in.sender_text, "A1AAA", 10);
    std::memcpy(in.sender, packed_cs("A1AAA").b, 6);
    std::memcpy(in.addressee, packed_cs("C1CCC").b, 6);
    in.frame_count = 3;
    in.msg_crc = 0x4242;
    overhear_open_bulk(s.st.loop, &in);
    ASSERT_NE(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    const auto undecoded = [&](int32_t on) {
        loop_message msg{LOOP_MSG_DETECT_NO_DECODE, nullptr, uint64_t(on), platform_time_ms()};
        mac_handle_detect_no_decode(s.st.loop, &msg, nullptr);
    };
    LogSince log;
    undecoded(RX_LANE_ANNOUNCE_1);
    EXPECT_NE(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    undecoded(RX_LANE_BULK);
    EXPECT_TRUE(log.has({"bulk_overhear_abandoned", "from=A1AAA", "why=first_frame_failed"})) << log.dump();
    EXPECT_EQ(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

}  // namespace
