// Burst openers heard on an announce lane, as the frame router hands them to the MAC executor:
// a bulk opener's top rate reaches the receive session that plans its frames' rates; a directed
// repair is a repair of the kept message, and only a repeat that names its frames lists them.
// Frames that follow a station's beacon: an APRS position, a geo area or a net frame moves the
// net's listen hold on; an emergency relay frame is a frame of another station and traffic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/burst_frame.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/kept_partials.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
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

// A line kept in part after its first copy (a segment missing, a DNAK sent) is completed by a
// repeat; when the repeat's presence frame is lost, its opener (naming this station, the line's
// CRC-16 and size) is still the kept line's: the lane is bound to the kept line's sender and the
// opener opens its session. An opener of another line, or of a line two senders kept alike, names
// no sender and opens nothing.
class KeptLineOpener : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = open_openers, .chain_step = nullptr};  // the station's own frame chain
        mac_set_tables(loop, &t);
        mac_set_executor(loop, take_opener, nullptr);
        g_opened.clear();
    }
    // Nothing kept, and ANNOUNCE_1 unbound.
    void forget() {
        for (int i = 0; i < RXKP_SLOTS; i++) rxkpsb_clear(&air_kept_sb(loop)[i]);
        el_rx_route_of(loop)->lanes[1] = el_lane_chain{};
    }
    void keep(int slot, const char *sender, uint16_t crc, uint32_t size) {
        rx_kept_partial &kp = air_kept_sb(loop)[slot];
        kp.state = 1;
        callsign_compress(sender, kp.sender);
        std::strncpy(kp.sender_text, sender, sizeof kp.sender_text - 1);
        callsign_compress("W1AW", kp.target);
        kp.msg_crc16 = crc;
        kp.size = size;
        kp.missing_mask = 0x4;
        kp.last_update_ms = platform_time_ms();
    }
    static std::vector<uint8_t> opener(uint16_t crc, uint8_t length) {
        shortburst_opener o{};
        o.type = BURST_TYPE_SB_OPENER;
        o.msg_crc = crc;
        callsign_compress_token("W1AW", o.dest);
        o.length = length;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        EXPECT_EQ(pack_shortburst_opener(&o, f.data(), &len), 0);
        return f;
    }
};

TEST_F(KeptLineOpener, AnOpenerWithoutItsPresenceOpensTheKeptLinesSession) {
    struct kept_case {
        const char *name;
        uint16_t crc;
        uint8_t length;
        bool second_sender;  // K2XYZ kept the same line too
        const char *opened_for;
    };
    const kept_case cases[] = {
        {.name = "the kept line", .crc = 0xa82d, .length = 48, .second_sender = false, .opened_for = "K1ABC"},
        {.name = "another line", .crc = 0x1234, .length = 48, .second_sender = false, .opened_for = nullptr},
        {.name = "another size", .crc = 0xa82d, .length = 47, .second_sender = false, .opened_for = nullptr},
        {.name = "two senders kept it", .crc = 0xa82d, .length = 48, .second_sender = true, .opened_for = nullptr},
    };
    for (const kept_case &c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        keep(0, "K1ABC", 0xa82d, 48);
        if (c.second_sender) keep(1, "K2XYZ", 0xa82d, 48);
        g_opened.clear();
        rx_deliver(loop, opener(c.crc, c.length), RxFrameOpts{.lane = RX_LANE_ANNOUNCE_1});
        if (!c.opened_for) {
            EXPECT_TRUE(g_opened.empty());
            continue;
        }
        ASSERT_EQ(g_opened.size(), 1u);
        char from[16] = "";
        callsign_decompress(g_opened[0].sender, from, sizeof from);
        EXPECT_STREQ(from, c.opened_for);
        EXPECT_EQ(g_opened[0].msg_crc, c.crc);
        EXPECT_EQ(g_opened[0].cap, c.length);
    }
}

// The repeat's presence heard and its opener lost: a segment of it stands for the opener of the
// line its sender's kept in part, so the line's session opens and takes the segment; with nothing
// kept, the segment opens nothing.
TEST_F(KeptLineOpener, ASegmentAfterThePresenceOpensTheKeptLinesSessionWhenItsOpenerWasLost) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "a line kept" : "nothing kept");
        forget();
        if (kept) keep(0, "K1ABC", 0xa82d, 48);
        RxFrameOpts o{.lane = RX_LANE_ANNOUNCE_1};
        rx_deliver(loop, rx_beacon("K1ABC"), o);
        o.sync_abs += 8176 * 2;  // a frame on, where the lost opener was, then the segment
        g_opened.clear();
        std::vector<uint8_t> segment(11, 0x55);
        segment[0] = 0x31;  // short-burst segment 1
        rx_deliver(loop, segment, o);
        if (!kept) {
            EXPECT_TRUE(g_opened.empty());
            continue;
        }
        ASSERT_EQ(g_opened.size(), 1u);
        char from[16] = "";
        callsign_decompress(g_opened[0].sender, from, sizeof from);
        EXPECT_STREQ(from, "K1ABC");
        EXPECT_EQ(g_opened[0].msg_crc, 0xa82d);
        EXPECT_EQ(g_opened[0].cap, 48u);
        EXPECT_EQ(el_rx_route_of(loop)->lanes[1].chain_state, uint32_t(FC_STATE_SB_OPENER_OPEN));
    }
}

// Frames heard on ANNOUNCE_0 at chosen times after K1ABC's beacon bound the lane. No decoded frame
// goes with them, so the MAC router books no presence hold of its own: the tests set the net's.
uint32_t decide_nothing(uint32_t state, const mac_facts *, uint32_t *next, uint32_t *row) {
    *next = state;
    *row = 1;
    return MAC_ACT_NONE;
}

class FollowerFrames : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = decide_nothing, .chain_step = nullptr};  // the station's own frame chain
        mac_set_tables(loop, &t);
        hear(rx_beacon("K1ABC"), 1000);
    }
    void hear(const std::vector<uint8_t> &frame, uint64_t now, int32_t lane = 0) {
        mac_input in{};
        in.time_ms = in.heard_ms = in.now_ms = now;
        route_announce_payload(loop, lane, frame.data(), &in);
    }
    static std::vector<uint8_t> aprs() {
        std::vector<uint8_t> f(11);
        EXPECT_EQ(pack_aprs_pos(41.7, -72.7, 90, 30, '>', true, f.data()), 0);
        return f;
    }
};

// A frame in the chain K1ABC's beacon opened (an APRS position, a geo area, a net frame) moves
// the net's listen hold on to 1862 ms from when it is heard; an earlier end never shortens it, and
// with no hold running it sets none.
TEST_F(FollowerFrames, FramesInABeaconsChainMoveTheNetsListenHoldOn) {
    struct follower {
        const char *name;
        std::vector<uint8_t> frame;
    };
    geo_area_frame area{GEO_TYPE_AREA, geo_address_from_latlon(41.7, -72.7, 25)};
    std::vector<uint8_t> geo(11);
    ASSERT_EQ(pack_geo_area(&area, geo.data()), 0);
    const std::vector<uint8_t> net = {0x72, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const follower rows[] = {{"aprs", aprs()}, {"geo_area", geo}, {"net", net}};
    uint64_t t = 10000;
    for (const follower &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t extended = lines_since_start("why=extend chain=niceness").size();
        hear(row.frame, t);
        air_chain_listen_on_presence(loop, 0, "K1ABC", t + 2543, t, air_chain_facts{.net_traffic = true});
        hear(row.frame, t + 600);
        EXPECT_EQ(air_chain_listen_release(loop), t + 2543);
        hear(row.frame, t + 1000);
        EXPECT_EQ(air_chain_listen_release(loop), t + 2862);
        const std::string line = "tx_hold_chain_listen lane=ANNOUNCE_0 sender=K1ABC until_ms=" +
                                 std::to_string(t + 2862) + " for_ms=2862 why=extend chain=niceness";
        EXPECT_EQ(lines_since_start(line.c_str()).size(), 1u);
        EXPECT_EQ(lines_since_start("why=extend chain=niceness").size(), extended + 1);
        t += 10000;
    }
    EXPECT_EQ(lines_since_start("rx_aprs_pos ch=ANNOUNCE_0 from=K1ABC").size(), 3u);
}

TEST_F(FollowerFrames, AnEmergencyRelayFrameIsAPeerFrameAndTraffic) {
    for (const uint8_t subtype : {6, 7, 13}) {
        SCOPED_TRACE(int(subtype));
        el_rx_route *rx = el_rx_route_of(loop);
        rx->last_peer_frame_ms = rx->last_traffic_frame_ms = 0;
        const uint64_t now = 5000 + subtype;
        std::vector<uint8_t> f(11, 0);
        f[0] = uint8_t(0x10 | subtype);
        hear(f, now);
        EXPECT_EQ(rx->last_peer_frame_ms, now);
        EXPECT_EQ(rx->last_traffic_frame_ms, now);
    }
}

// A relayed distress chain holds the lane and the emergency chain listen for the rest of the chain,
// from the frame itself (no distress channel is installed here): index 0 of 5 takes five announce
// slots of 681 ms and the 500 ms guard; a later frame of the chain ends no later and changes nothing.
TEST_F(FollowerFrames, ARelayedDistressChainIsListenedOutForItsRest) {
    const uint64_t now = 20000;
    std::vector<uint8_t> f(11, 0);
    f[0] = 0x16;
    f[1] = 3;
    f[2] = 0x05;  // index 0 of 5
    hear(f, now, 1);
    const uint64_t until = now + 5 * 681 + 500;
    EXPECT_EQ(air_chain_listen_release(loop), until);
    EXPECT_EQ(lines_since_start(("until_ms=" + std::to_string(until) + " for_ms=3905 why=set chain=emergency").c_str()).size(),
              1u);
    f[2] = 0x45;  // index 4 of 5, heard a slot later: the rest ends before the hold does
    hear(f, now + 681, 1);
    EXPECT_EQ(air_chain_listen_release(loop), until);
    EXPECT_TRUE(lines_since_start("chain=emergency").size() == 1u) << "no extension for an earlier end";
}

// Answers to a position poll heard from other stations count against our own reactive answer: once
// enough have answered it stays off the air; fewer, and it still goes. Plain beacons count nothing.
TEST_F(FollowerFrames, PollAnswersOfOthersKeepTheReactiveAnswerBack) {
    const auto answer = [](const char *cs) {
        std::vector<uint8_t> f = rx_beacon(cs);
        presence_frame p{};
        EXPECT_EQ(unpack_presence_frame(f.data(), &p), 0);
        p.type = PRESENCE_TYPE_BEACON_REPLY;
        pack_presence_frame(&p, f.data());
        return f;
    };
    const char *others[] = {"K2AAA", "K2BBB", "K2CCC", "K2DDD", "K2EEE", "K2FFF", "K2GGG", "K2HHH"};
    mac_reactive_beacon *rb = air_reactive_beacon(loop);
    const uint32_t enough = rb->max_responses;
    for (uint32_t heard : {enough - 1, enough}) {
        ASSERT_LE(heard, std::size(others));
        mac_reactive_beacon_schedule(rb, 1, 5000, 7);
        hear(rx_beacon("K3ZZZ"), 5100, 1);
        for (uint32_t i = 0; i < heard; ++i) hear(answer(others[i]), 5200 + 10 * i, 1);
        const bool fires = heard < enough;
        EXPECT_EQ(mac_reactive_beacon_maybe_fire(rb, 20000), fires ? 1u : 0u) << heard << " answers heard";
    }
}

}  // namespace
