#include "daemon/mac/lane_chain.h"

#include <gtest/gtest.h>

#include "daemon/mac/mac_entry.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "common/payloads/crc16.h"
#include "daemon/air/air_record.h"
#include "daemon/air/beacons.h"
#include "daemon/air/nav_book.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace lane_chain_test {

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {

void advance_ms(uint64_t ms) { platform_sample_clock_advance_us(ms * 1000); }

// A small chain table: a beacon binds, short-burst data is carried to the bound station while the
// binding is fresh, the window lapsing clears it; relay offers have no row.
frame_chain_result step(uint32_t action, uint32_t next, uint32_t event) {
    frame_chain_result r{};
    r.action = action;
    r.next = next;
    r.event = event;
    return r;
}

frame_chain_result test_chain(uint32_t state, const frame_chain_input *in) {
    frame_chain_result r = step(FC_ACT_DROP, state, FRAME_CHAIN_NO_EVENT);
    if (in->kind == FC_RELAY_OFFER) {
        r.no_row = 1;
    } else if (in->kind == FC_PRESENCE_BEACON) {
        r = step(FC_ACT_WRITE_BIND, FC_STATE_PRESENCE, MAC_EV_RX_PRESENCE_AUTO_OP);
    } else if (in->kind == FC_SHORTBURST_DATA && state == FC_STATE_PRESENCE && in->bind_fresh && !in->off_grid) {
        r = step(FC_ACT_EMIT_CARRY_BIND, FC_STATE_PRESENCE, MAC_EV_RX_SHORTBURST);
    } else if (in->kind == FC_SHORTBURST_DATA && in->off_grid && state == FC_STATE_PRESENCE && in->bind_fresh) {
        r.would_match_on_grid = 1;
    } else if (in->kind == FC_WINDOW_ELAPSED) {
        r = step(FC_ACT_CLEAR_BIND, FC_STATE_NONE, FRAME_CHAIN_NO_EVENT);
    }
    return r;
}

std::vector<uint32_t> g_events;
uint32_t record_decide(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row) {
    g_events.push_back(facts->event);
    *next = state;
    *row = 5;
    return MAC_ACT_NONE;
}

class LaneChain : public RxLoopTest {
protected:
    void SetUp() override {
        (void)g_sample_clock;
        RxLoopTest::SetUp();
        advance_ms(1000);
        mac_tables t{.mac_decide = record_decide, .chain_step = test_chain};
        mac_set_tables(loop, &t);
        g_events.clear();
    }
    static std::vector<uint8_t> sb_data(uint8_t index) {
        std::vector<uint8_t> f(11, 0x55);
        f[0] = uint8_t(0x30 | index);
        return f;
    }
};

TEST_F(LaneChain, PresenceBindsAndDataInsideTheWindowIsTheBoundStations) {
    RxFrameOpts o;
    rx_deliver(loop, rx_beacon("K1ABC"), o);
    EXPECT_EQ(el_rx_route_of(loop)->lanes[0].chain_state, uint32_t(FC_STATE_PRESENCE));
    advance_ms(1362);
    o.sync_abs += 8176 * 2;  // two grid strides on
    size_t chained = logged("rx_station_recorded cs=K1ABC");
    rx_deliver(loop, sb_data(0), o);
    auto lines = lines_since_start("rx_station_recorded cs=K1ABC");
    ASSERT_EQ(lines.size(), chained + 1);
    EXPECT_NE(lines.back().find("via=chain"), std::string::npos) << lines.back();
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], uint32_t(MAC_EV_RX_PRESENCE_AUTO_OP));
    EXPECT_EQ(g_events[1], uint32_t(MAC_EV_RX_SHORTBURST));
}

// Short-burst data heard mid-series holds the lane for the segments the burst may still have: on a
// lane bound to its sender the hold is that station's, so its own next frames (an ask for a relay
// right after the burst, the addressee's answer) are not held back; unbound, it holds against all.
TEST_F(LaneChain, DataMidSeriesHoldsTheLaneForTheBoundStationAlone) {
    uint8_t k1[6], w2[6];
    ASSERT_TRUE(callsign_compress("K1ABC", k1));
    ASSERT_TRUE(callsign_compress("W2XYZ", w2));
    RxFrameOpts o;
    rx_deliver(loop, rx_beacon("K1ABC"), o);
    // The opener was lost; by the segment the beacon's own hold is over, the lane still bound.
    for (int i = 0; i < 40 && nav_announce_busy(air_nav(loop), 0, platform_time_ms()); i++) {
        advance_ms(683);
        o.sync_abs += 8176;
    }
    ASSERT_FALSE(nav_announce_busy(air_nav(loop), 0, platform_time_ms()));
    ASSERT_EQ(el_rx_route_of(loop)->lanes[0].chain_state, uint32_t(FC_STATE_PRESENCE));
    rx_deliver(loop, sb_data(1), o);
    const uint64_t now = platform_time_ms();
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc16(w2, 6), now), 1);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc16(k1, 6), now), 0);
    // Another lane, bound to nobody: the same data holds it against every station.
    RxFrameOpts other;
    other.lane = RX_LANE_ANNOUNCE_1;
    rx_deliver(loop, sb_data(1), other);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 1, crc16(k1, 6), platform_time_ms()), 1);
}

TEST_F(LaneChain, DataOffTheGridIsAttributedToNobody) {
    RxFrameOpts o;
    rx_deliver(loop, rx_beacon("K1ABC"), o);
    advance_ms(500);
    o.sync_abs += 8176 + 300;
    size_t off = logged("rx_bind_off_grid ch=ANNOUNCE_0 frame=shortburst_data bound=K1ABC");
    rx_deliver(loop, sb_data(1), o);
    EXPECT_EQ(logged("rx_bind_off_grid ch=ANNOUNCE_0 frame=shortburst_data bound=K1ABC"), off + 1);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(LaneChain, TableMissIsLoggedAndLeavesTheState) {
    rx_deliver(loop, rx_beacon("K1ABC"));
    std::vector<uint8_t> offer(11, 0);
    offer[0] = 0x11;
    size_t miss = logged("rule_no_row table=frame_chain state=PRESENCE event=RELAY_OFFER default=drop_stay");
    rx_deliver(loop, offer);
    EXPECT_EQ(logged("rule_no_row table=frame_chain state=PRESENCE event=RELAY_OFFER default=drop_stay"), miss + 1);
    EXPECT_EQ(el_rx_route_of(loop)->lanes[0].chain_state, uint32_t(FC_STATE_PRESENCE));
}

TEST_F(LaneChain, TickStepsAnIdleChainAfter1362Ms) {
    rx_deliver(loop, rx_beacon("K1ABC"));
    const uint64_t bound_at = el_rx_route_of(loop)->lanes[0].chain_ms;
    mac_tick_at(loop, bound_at + 1362);
    EXPECT_EQ(el_rx_route_of(loop)->lanes[0].chain_state, uint32_t(FC_STATE_PRESENCE));
    mac_tick_at(loop, bound_at + 1363);
    EXPECT_EQ(el_rx_route_of(loop)->lanes[0].chain_state, uint32_t(FC_STATE_NONE));
}

TEST_F(LaneChain, FollowerOnAnUnboundLaneHasNoSender) {
    char out[11] = "x";
    mac_input in{};
    bind_follower_sender(loop, 2, &in, "ANNOUNCE_2", "aprs", out);
    EXPECT_STREQ(out, "");
}

// A relay request whose presence the receiver found only afterwards, beside it (the look before a
// decoded frame), on a lane another station's presence had bound 1.2 s earlier: the request is
// off that station's grid and dropped, yet it is the late presence's, one grid step after it, and
// goes on under that binding. A presence anywhere else on the lane, or past the wait, takes nothing.
struct late_presence_row {
    const char *name;
    bool other_bound;        // another station's presence bound the lane just before the request
    int64_t presence_back;   // samples from the late presence back to the request
    uint64_t presence_after_ms;
    bool taken;
};
const late_presence_row k_late_presences[] = {
    {"after_anothers_presence", true, 8180, 640, true},
    {"on_an_unbound_lane", false, 8180, 640, true},
    {"two_steps_before", true, 2 * 8176, 640, false},
    {"off_its_grid", true, 8176 + 400, 640, false},
    {"past_the_wait", true, 8180, 3500, false},
};

class LaneChainLatePresence : public RxLoopTest, public ::testing::WithParamInterface<late_presence_row> {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
        advance_ms(1000);
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        RxLoopTest::TearDown();
    }
};

TEST_P(LaneChainLatePresence, ARequestDecodedBeforeItsPresenceIsThePresencesStation) {
    const late_presence_row &c = GetParam();
    relay_request q{.type = RELAY_TYPE_REQUEST, .dest = {}, .msg_crc = 0x5A5A, .want_fwd = 1, .for_held = 0,
                    .clear_mail = 0, .mail_ok = 0};
    ASSERT_TRUE(callsign_compress("N0DDD", q.dest));
    std::vector<uint8_t> request(11);
    ASSERT_EQ(pack_relay_request(&q, request.data()), 0);
    RxFrameOpts o;
    o.lane = RX_LANE_ANNOUNCE_1;
    o.sync_abs = 347856;
    if (c.other_bound) {
        rx_deliver(loop, rx_beacon("N0DDD"), o);
        ASSERT_EQ(el_rx_route_of(loop)->lanes[1].chain_state, uint32_t(FC_STATE_PRESENCE));
        advance_ms(1152);
    }
    o.sync_abs = 361664;  // 1.69 grid steps after the other station's presence
    rx_deliver(loop, request, o);
    EXPECT_EQ(logged("rx_relay_request dest=N0DDD"), 0u) << "nobody's on its own";
    advance_ms(c.presence_after_ms);
    o.sync_abs = uint64_t(361664 - c.presence_back);
    rx_deliver(loop, rx_beacon("N0AAA"), o);
    EXPECT_EQ(logged("rx_relay_request dest=N0DDD requester=N0AAA crc16=0x5a5a"), c.taken ? 1u : 0u);
    EXPECT_EQ(logged("rx_relay_request dest=N0DDD"), c.taken ? 1u : 0u);
    // Routed once: a second presence at the same place finds nothing held.
    rx_deliver(loop, rx_beacon("N0AAA"), o);
    EXPECT_EQ(logged("rx_relay_request dest=N0DDD"), c.taken ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LaneChainLatePresence, ::testing::ValuesIn(k_late_presences),
                         [](const ::testing::TestParamInfo<late_presence_row> &i) { return std::string(i.param.name); });

// A station heard first by its presence and the chain frames after it is heard for the second
// time at its next transmission, not at its own second frame: a presence of ours brought forward on
// its first hearing and lost at it is owed once more when its next transmission is a presence
// alone; when its next presence begins an exchange, the air is that exchange's and nothing is owed.
TEST_F(LaneChain, AStationsSecondHearingIsItsNextTransmissionNotItsSecondFrame) {
    const struct {
        const char *name;
        const char *cs;
        bool next_has_chain;
        bool owed_again;
    } rows[] = {
        {"next_is_a_presence_alone", "K1ABC", false, true},
        {"next_begins_an_exchange", "K2ABC", true, false},
    };
    air_start_convergence(loop, platform_time_ms() - 60000);
    air_note_peer_frame(loop, platform_time_ms() - 50000);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        air_record_of(loop)->beacons.soon_ms = 0;
        RxFrameOpts o;
        o.sync_abs += 2000000;
        const std::string again = std::string("presence_soon why=second_heard cs=") + r.cs;
        rx_deliver(loop, rx_beacon(r.cs), o);
        ASSERT_EQ(logged((std::string("presence_soon why=first_heard cs=") + r.cs).c_str()), 1u);
        for (uint8_t i = 0; i < 3; i++) {  // the rest of its first transmission
            advance_ms(683);
            o.sync_abs += 8176;
            rx_deliver(loop, sb_data(i), o);
            beacon_driver_tick_at(loop, platform_time_ms());
        }
        advance_ms(8000);
        beacon_driver_tick_at(loop, platform_time_ms());
        convergence_on_own_keydown(air_convergence(loop), platform_time_ms());  // our presence aired
        advance_ms(2000);
        o.sync_abs += 120000;
        rx_deliver(loop, rx_beacon(r.cs), o);
        if (r.next_has_chain) {
            advance_ms(683);
            o.sync_abs += 8176;
            rx_deliver(loop, sb_data(0), o);
        }
        advance_ms(2000);  // past the settle for the rest of a burst
        beacon_driver_tick_at(loop, platform_time_ms());
        EXPECT_EQ(logged(again.c_str()), r.owed_again ? 1u : 0u);
    }
}

}  // namespace

}  // namespace lane_chain_test
