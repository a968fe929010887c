// The kin table of this build behind transmit rendering: every slot filled, a bulk transmission
// rendered with the real encoder (layout, lead-in, ramps), and bursts routed to the FZevra renderers.
#include "daemon/tx/tx_render_kin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/arena.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "tests/support/log_events.h"
#include "tests/support/test_bytes.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_render_kin_test {

namespace {

const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

struct burst {
    float *samples = nullptr;
    size_t count = 0;
    ~burst() { std::free(samples); }
};

class TxRenderKin : public ::testing::Test {
protected:
    arena *a = nullptr;
    std::vector<uint8_t> payload = test_random_bytes(1000, 3);
    tx_transmission tx{};

    void SetUp() override {
        log_events_start();
        channel_plan_select(0);
        tx_render_kin k;
        tx_render_set_kin(tx_render_kin_fill(&k));
        a = arena_create(8 << 20);
        ASSERT_EQ(build_identity_air(&kMe, 0, tx.identity_air), 0);
        tx.opener_air[0] = 0x21;
        tx.payload = payload.data();
        tx.payload_len = (uint32_t)payload.size();
        ASSERT_EQ(bulk_plan_burst(tx.payload_len, 0, &tx.plan), 0);
    }
    void TearDown() override {
        tx_render_set_kin(nullptr);
        channel_plan_select(0);
        arena_destroy(a);
    }
};

TEST_F(TxRenderKin, EverySlotFilled) {
    tx_render_kin k{};
    tx_render_kin_fill(&k);
    EXPECT_TRUE(k.shape_announce && k.shape_frame && k.bulk_open && k.bulk_set_shaping && k.bulk_frame &&
                k.bulk_lead_in && k.fzevra_transmission && k.fzevra_chain && k.fm_emergency && k.tune &&
                k.tune_tone_hz);
    EXPECT_EQ(tx_render_kin_fill(nullptr), nullptr);
}

TEST_F(TxRenderKin, BulkTransmissionWithTheRealEncoder) {
    ASSERT_EQ(tx.plan.frame_count, 2);
    burst b;
    ASSERT_EQ(tx_render_transmission(&tx, RX_LANE_ANNOUNCE_2, a, &b.samples, &b.count), 0);
    ASSERT_EQ(b.count, 161512u);
    EXPECT_EQ(b.samples[0], 0.0f);
    EXPECT_EQ(b.samples[b.count - 1], 0.0f);
    // The lead after the opener is silent except its last 1024 samples: the encoder's lead-in.
    const size_t lead = 7920 + 256 + 7920;
    for (size_t i = lead; i < lead + 776; i++) ASSERT_EQ(b.samples[i], 0.0f) << i;
    float edge = 0, peak = 0;
    for (size_t i = lead + 776; i < lead + 1800; i++) edge = std::max(edge, std::fabs(b.samples[i]));
    for (size_t i = lead + 1800; i < b.count; i++) peak = std::max(peak, std::fabs(b.samples[i]));
    EXPECT_GT(edge, 0.0f);
    EXPECT_GT(peak, 0.8f);
    EXPECT_LT(peak, 1.3f);  // shaped: the envelope peak of each frame is 1
    auto ev = log_events_named("tx_frame");
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(log_event_text(ev[2], "rate"), "1/2");
    EXPECT_EQ(log_event_int(ev[3], "off"), (int64_t)(lead + 1800 + 71808));
}

TEST_F(TxRenderKin, FzevraProfileRoutesToTheCarriage) {
    channel_plan_select(1);
    burst b;
    uint8_t air[TX_AIR_LEN] = {0x00};
    ASSERT_EQ(tx_render_beacon(air, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), 0);
    EXPECT_EQ(b.count, 4204u);
    EXPECT_EQ(log_events_named("tx_fzevra_carriage").size(), 1u);
    std::free(b.samples);
    b.samples = nullptr;
    ASSERT_EQ(bulk_plan_burst_on(BULK_LAYOUT_FZEVRA, tx.payload_len, 0, &tx.plan), 0);
    ASSERT_EQ(tx_render_transmission(&tx, RX_LANE_ANNOUNCE_0, a, &b.samples, &b.count), 0);
    EXPECT_EQ(log_events_named("tx_fzevra_ofdm").size(), 1u);
}

}  // namespace

}  // namespace tx_render_kin_test
