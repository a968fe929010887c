
#include "daemon/air/own_exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "daemon/air/tx_kind.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/rules/mac_states.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace own_exchange_test {

namespace {

class OwnExchange : public RxLoopTest {};

TEST_F(OwnExchange, BurstDoneCountsAiredExchangeBursts) {
    air_outstanding(loop)->active = 1;
    const uint64_t send_tag = uint64_t(TX_KIND_SEND + 1) << 8;
    // The send side's part of LOOP_MSG_BURST_DONE reads the burst's kind and hands the argument to
    // the exchange's part (here without a send queue installed).
    sendq_burst_done(loop, nullptr, send_tag);  // not aired
    EXPECT_EQ(air_outstanding(loop)->aired_count, 0u);
    sendq_burst_done(loop, nullptr, send_tag | 1);
    EXPECT_EQ(air_outstanding(loop)->aired_count, 1u);
    EXPECT_TRUE(air_outstanding(loop)->data_aired);
    sendq_burst_done(loop, nullptr, (uint64_t(TX_KIND_BEACON + 1) << 8) | 1);
    EXPECT_EQ(air_outstanding(loop)->aired_count, 1u);
    air_outstanding(loop)->active = 0;
}

TEST_F(OwnExchange, BurstDoneEndsTheAirOnlyWhenNothingElseWaits) {
    air_outstanding(loop)->active = 1;
    air_outstanding(loop)->corr_id = 77;
    el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TEST", "NONE");
    const air_burst_end end{1, 0, 0};
    air_burst_result r = air_burst_done(loop, 1, true, &end);
    EXPECT_TRUE(r.aired);
    EXPECT_TRUE(r.exchange_aired);
    EXPECT_EQ(r.corr_id, 77u);
    ASSERT_TRUE(r.end_of_air);
    EXPECT_EQ(r.end_tick.event, uint32_t(MAC_EV_TICK));
    EXPECT_EQ(r.end_tick.burst_sent, 1);
    EXPECT_EQ(r.end_tick.over_expects_arq, 1);
    // Outside a transmission the burst's end is no end of air.
    el_mac_state_set(loop, MAC_STATE_IDLE, "TEST", "NONE");
    r = air_burst_done(loop, 0, true, &end);
    EXPECT_FALSE(r.aired);
    EXPECT_FALSE(r.exchange_aired);
    EXPECT_FALSE(r.end_of_air);
}

TEST_F(OwnExchange, TheTickReleasesAReplyWaitWithNoExchange) {
    const struct {
        bool exchange;
        uint32_t after;
        size_t released;
    } cases[] = {
        {false, MAC_STATE_IDLE, 1},
        {true, MAC_STATE_WAIT_REPLY, 0},  // its deadline lies ahead: the wait goes on
    };
    uint64_t t = 5000;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.exchange);
        const size_t before = logged("mac_wait_reply_orphan_released was=WAIT_REPLY");
        tx_outstanding *out = air_outstanding(loop);
        out->active = c.exchange ? 1 : 0;
        out->deadline_ms = t + 1000000;
        el_mac_state_set(loop, MAC_STATE_WAIT_REPLY, "TEST", "NONE");
        EXPECT_TRUE(air_exchange_in_flight(loop) == c.exchange);
        mac_tick_at(loop, t += 1000);
        EXPECT_EQ(event_loop_mac_state(loop), c.after);
        EXPECT_EQ(logged("mac_wait_reply_orphan_released was=WAIT_REPLY"), before + c.released);
        EXPECT_FALSE(air_reply_wait_due(loop, t));
        EXPECT_EQ(air_reply_wait_due(loop, out->deadline_ms), c.exchange);
    }
    air_outstanding(loop)->active = 0;
}

TEST_F(OwnExchange, TheRecordFreesTheExchangeBuffersWithTheLoop) {
    // A seeded exchange and a kept series hold heap blocks; the loop's end frees them (checked by
    // the sanitizer build).
    tx_plan plan{};
    plan.origin.crc16 = 0x1234;
    plan.payload = static_cast<uint8_t *>(std::calloc(1, 16));
    plan.payload_len = 16;
    tx_outstanding_seed(air_outstanding(loop), &plan);
    air_longburst(loop)->buffer = static_cast<uint8_t *>(std::calloc(1, 32));
    air_longburst(loop)->buffer_len = 32;
    air_outstanding_view view{};
    ASSERT_TRUE(air_outstanding_get(loop, &view));
    EXPECT_EQ(view.series_crc, 0x1234);
    EXPECT_TRUE(air_exchange_in_flight(loop));
}

}  // namespace

}  // namespace own_exchange_test
