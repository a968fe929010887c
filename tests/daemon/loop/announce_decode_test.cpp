// Burst openers heard on an announce lane, as the frame router hands them to the MAC executor:
// a bulk opener's top rate reaches the receive session that plans its frames' rates; a directed
// repair is a repair of the kept message, and only a repeat that names its frames lists them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/tx/frame_chain.h"
#include "daemon/tx/mac_input.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/loop/rx_frames.h"

namespace {

uint32_t open_openers(uint32_t state, const mac_facts *f, uint32_t *next, uint32_t *row) {
    *next = state;
    *row = 1;
    if (f->event == MAC_EV_RX_BULK_OPENER) return MAC_ACT_OPEN_RX_BULK;
    if (f->event == MAC_EV_RX_SB_OPENER) return MAC_ACT_OPEN_RX_SHORTBURST;
    return MAC_ACT_NONE;
}

// What the executor was handed for each opener.
std::vector<mac_input> g_opened;
uint32_t take_opener(event_loop *, uint32_t action, uint32_t next, const mac_facts *, mac_input *in, void *) {
    if (action == MAC_ACT_OPEN_RX_BULK || action == MAC_ACT_OPEN_RX_SHORTBURST) g_opened.push_back(*in);
    return next;
}

class OpenerDecode : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = open_openers, .chain_step = rx_chain_bind_by_beacon};
        mac_set_tables(loop, &t);
        mac_set_executor(loop, take_opener, nullptr);
        g_opened.clear();
        rx_deliver(loop, rx_beacon("K1ABC"));
    }
    // The one opener the executor got for a frame heard after the sender's beacon.
    mac_input heard(const std::vector<uint8_t> &frame) {
        g_opened.clear();
        rx_deliver(loop, frame);
        EXPECT_EQ(g_opened.size(), 1u);
        return g_opened.empty() ? mac_input{} : g_opened.back();
    }
    static std::vector<uint8_t> bulk(uint8_t type, int32_t top_rung, uint8_t frames, uint64_t mask = 0) {
        bulk_opener o{};
        o.type = type;
        o.frame_count = frames;
        o.top_rung = top_rung;
        callsign_compress_token("W1AW", o.dest);
        o.msg_crc = 0x5a5a;
        o.mask = mask;
        o.extended = mask != 0;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        EXPECT_EQ(pack_bulk_opener(&o, f.data(), &len), 0);
        return f;
    }
};

TEST_F(OpenerDecode, ABulkOpenersTopRateReachesItsSession) {
    for (int32_t rung : {0, 1, 2}) {
        SCOPED_TRACE(rung);
        const mac_input in = heard(bulk(BURST_TYPE_BULK_OPENER, rung, 3));
        EXPECT_EQ(in.cap, uint32_t(rung));
        EXPECT_EQ(in.frame_count, 3);
        EXPECT_EQ(in.retransmit, 0);
        EXPECT_EQ(in.msg_crc, 0x5a5a);
    }
}

TEST_F(OpenerDecode, ADirectedRepairIsARepairThatListsNoFrames) {
    const mac_input in = heard(bulk(BURST_TYPE_BULK_RETX_OPENER, 0, 1));
    EXPECT_EQ(in.retransmit, 1);
    EXPECT_EQ(in.msg_crc_present, 1);  // it names its message...
    EXPECT_EQ(in.retx_value, 0u);      // ...but no frames of the first burst
    EXPECT_EQ(in.cap, 0u);
}

TEST_F(OpenerDecode, ABroadcastRepeatListsTheFramesItResends) {
    const mac_input in = heard(bulk(BURST_TYPE_BULK_RETX_OPENER, 1, 2, 0x6));
    EXPECT_EQ(in.retransmit, 1);
    EXPECT_EQ(in.retx_value, 0x6u);
    EXPECT_EQ(in.cap, 1u);
}

TEST_F(OpenerDecode, AShortBurstRepairIsMarkedAsOne) {
    for (const uint8_t type : {BURST_TYPE_SB_OPENER, BURST_TYPE_SB_RETX_OPENER}) {
        shortburst_opener o{};
        o.type = type;
        o.msg_crc = 0x1111;
        callsign_compress_token("W1AW", o.dest);
        o.length = 19;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        ASSERT_EQ(pack_shortburst_opener(&o, f.data(), &len), 0);
        const mac_input in = heard(f);
        EXPECT_EQ(in.sb_retransmit, type == BURST_TYPE_SB_RETX_OPENER ? 1 : 0);
        EXPECT_EQ(in.cap, 19u);
    }
}

}  // namespace
