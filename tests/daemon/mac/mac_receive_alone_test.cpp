// A station with the MAC and its receive sessions but no send side installed (a listen-only
// build, or the send side stopped): a directed chat line heard on the air still reaches the
// client. The frames are the sender's own short burst (identity, opener, data frames), decoded
// from their air form and handed to the loop's frame router one by one on the burst's grid, as the
// decoder hands them on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/payload_kind.h"
#include "common/platform.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/tx/tx_build.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/test_bytes.h"

namespace mac_receive_alone_test {

const tx_sender kSender{.callsign = "A1AAA", .token = "FN31", .operator_present = 1};

std::vector<uint8_t> frame_of(const uint8_t *air) {
    std::vector<uint8_t> f(11);
    EXPECT_EQ(announce_air_decode(air, TX_AIR_LEN, f.data()), 0);
    return f;
}

TEST(MacReceiveAlone, ADirectedChatLineReachesTheClientWithNoSendSide) {
    RxStation s;
    ASSERT_TRUE(s.ok);
    event_loop *loop = s.st.loop;
    ASSERT_EQ(sendq_of_loop(loop), nullptr);
    // One segment, several, and the most a short burst carries.
    const std::string lines[] = {"hi", "hello B1BBB, the net meets at eight tonight on the usual frequency",
                                 std::string(shortburst_cap_bytes() > 20 ? shortburst_cap_bytes() - 20 : 1, 'x')};
    for (const std::string &text : lines) {
        SCOPED_TRACE(text.size());
        const bytes body = B(text);
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        const uint16_t crc = message_crc("A1AAA", "B1BBB", body);
        tx_shortburst sb{};
        ASSERT_EQ(tx_transmission_build_shortburst(&sb, &kSender, "B1BBB", env.data(), uint32_t(env.size()), &crc,
                                                   nullptr),
                  0);
        LogSince log;
        // Each frame one grid step after the one before, as the burst's frames follow on the air.
        uint64_t at = 1000000;
        const auto hear = [&](const uint8_t *air) {
            RxFrameOpts o;
            o.sync_abs = at;
            at += SB_GRID_STEP;
            rx_deliver(loop, frame_of(air), o);
        };
        hear(sb.identity_air);
        hear(sb.opener_air);
        for (uint16_t i = 0; i < sb.frame_count; i++) hear(sb.frame_air[i]);
        EXPECT_EQ(log.count({"rx_message_delivered", "from=A1AAA"}), 1) << log.dump();
        const std::string hex = test_hex(body.data(), body.size());
        EXPECT_EQ(s.query("SELECT count(*) FROM messages WHERE sender = 'A1AAA' AND lower(hex(body)) = '" + hex + "'"),
                  std::vector<std::string>{"1"});
        EXPECT_NE(s.wait_event("messages", "A1AAA"), "") << "the client hears of the line";
        s.client->events().clear();
        rx_close_sessions_for_sender(loop, packed_cs("A1AAA"), false);
    }
}

// The tick and the transmit inhibit read whether a reception is open from the hold the receive
// sessions keep: with nothing else installed, a short burst whose opener was heard keeps the MAC
// receiving across ticks, and once it is closed the tick lets the MAC go idle.
TEST(MacReceiveAlone, AnOpenReceptionKeepsTheMacReceivingAcrossTicks) {
    RxStation s("B1BBB", false);
    ASSERT_TRUE(s.ok);
    event_loop *loop = s.st.loop;
    const bytes body = B("the net meets at eight");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    const uint16_t crc = message_crc("A1AAA", "B1BBB", body);
    tx_shortburst sb{};
    ASSERT_EQ(tx_transmission_build_shortburst(&sb, &kSender, "B1BBB", env.data(), uint32_t(env.size()), &crc, nullptr),
              0);
    LogSince log;
    uint64_t at = 1000000;
    for (const uint8_t *air : {sb.identity_air, sb.opener_air}) {
        RxFrameOpts o;
        o.sync_abs = at;
        at += SB_GRID_STEP;
        rx_deliver(loop, frame_of(air), o);
    }
    ASSERT_TRUE(rx_any_session_active(loop));
    el_mac_state_set(loop, MAC_STATE_RX_TRANSMISSION, "TEST", "NONE");
    for (int i = 0; i < 3; i++) {
        mac_tick_at(loop, platform_time_ms());
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_RX_TRANSMISSION)) << "tick " << i;
    }
    EXPECT_EQ(log.count({"rx_wall_orphan_released"}), 0) << log.dump();
    // A hold of the transmitter while the reception is open leaves the MAC receiving.
    air_set_tx_inhibit(loop, true, "operator");
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_RX_TRANSMISSION));
    air_set_tx_inhibit(loop, false, "operator");
    rx_close_sessions_for_sender(loop, packed_cs("A1AAA"), false);
    mac_tick_at(loop, platform_time_ms());
    EXPECT_NE(event_loop_mac_state(loop), uint32_t(MAC_STATE_RX_TRANSMISSION));
}

}  // namespace mac_receive_alone_test
