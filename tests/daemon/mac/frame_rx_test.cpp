#include "daemon/air/air_record.h"
#include "daemon/mac/frame_rx.h"

#include <gtest/gtest.h>

#include "daemon/emergency/emergency_wiring.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/test_time.h"

// Time is the sample clock, moved by hand.

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {

void advance_ms(uint64_t ms) { platform_sample_clock_advance_us(ms * 1000); }

class FrameRx : public RxLoopTest {
protected:
    void SetUp() override {
        (void)g_sample_clock;
        RxLoopTest::SetUp();
        advance_ms(1000);
    }
};

TEST_F(FrameRx, PresenceBeaconRecordsTheStationWithGridAndGateway) {
    const uint32_t code = presence_grid_encode("FN42ab");
    size_t before = logged("rx_station_recorded cs=K1ABC");
    rx_deliver(loop, rx_beacon("K1ABC", code, PRESENCE_CAP_GATEWAY));
    const station_record *rec = station_manager_get(sm, "K1ABC");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->grid, "FN42ab");
    EXPECT_EQ(rec->pos.pos_source, POS_SOURCE_GRID);
    EXPECT_TRUE(rec->caps_inet);
    auto lines = lines_since_start("rx_station_recorded cs=K1ABC");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("via=presence first=true"), std::string::npos) << lines.back();
    EXPECT_EQ(event_loop_get_frames_rx(loop), 1u);
}

// What the clients are told of a heard station carries the marks of the frame that was heard,
// the first time and when they change.
TEST_F(FrameRx, TheHeardStationReportCarriesTheBeaconsGatewayMark) {
    static std::vector<bool> told;
    told.clear();
    const el_control_ops was = el_control_ops_of(loop);
    el_control_ops ops = was;
    ops.publish_station = [](void *, const station_record *rec) { told.push_back(rec->caps_inet); };
    event_loop_set_control_ops(loop, &ops);
    struct Case {
        uint8_t caps;
        bool gateway;
    } cases[] = {{PRESENCE_CAP_GATEWAY, true}, {0, false}, {PRESENCE_CAP_GATEWAY, true}};
    for (const Case &c : cases) {
        rx_deliver(loop, rx_beacon("K1GWY", PRESENCE_GRID_NONE, c.caps));
        advance_ms(1000);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), c.gateway) << int(c.caps);
        EXPECT_EQ(station_manager_get(sm, "K1GWY")->caps_inet, c.gateway);
    }
    EXPECT_EQ(told.size(), std::size(cases));
    event_loop_set_control_ops(loop, &was);
}

TEST_F(FrameRx, PresenceGridCodes) {
    struct Case {
        uint32_t code;
        const char *grid;
    } cases[] = {{18662399, "RR99xx"}, {18662400, "AA00"}, {18694800, "AA"}, {18695124, ""}, {0, "AA00aa"}};
    for (const Case &c : cases) {
        char out[8] = "?";
        presence_grid_text(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.grid) << c.code;
    }
}

TEST_F(FrameRx, BlocksOfElevenBytesAreRoutedAndHighTypesNever) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t recorded;
    };
    auto a = rx_beacon("K1AAA"), b = rx_beacon("K1BBB");
    auto high = a;
    high[0] = 0x80;
    std::vector<uint8_t> b21 = rx_concat(a, std::vector<uint8_t>(b.begin(), b.begin() + 10));
    Case cases[] = {{b21, 1}, {rx_concat(a, b), 2}, {high, 0}, {std::vector<uint8_t>(a.begin(), a.begin() + 10), 0}};
    for (const Case &c : cases) {
        size_t before = logged("rx_station_recorded");
        rx_deliver(loop, c.bytes);
        EXPECT_EQ(logged("rx_station_recorded") - before, c.recorded) << c.bytes.size();
    }
}

TEST_F(FrameRx, OwnCallsignAlarmIsRaisedOncePerMinute) {
    for (int i = 0; i < 3; ++i) {
        rx_deliver(loop, rx_beacon("W1AW"));
        advance_ms(1000);
    }
    ASSERT_EQ(cap.notices.size(), 1u);
    EXPECT_EQ(cap.notices[0], "own_callsign_heard|3|Another station is transmitting as W1AW (heard 1 time)");
    EXPECT_EQ(station_manager_get(sm, "W1AW"), nullptr);
    advance_ms(60000);
    rx_deliver(loop, rx_beacon("W1AW"));
    ASSERT_EQ(cap.notices.size(), 2u);
    EXPECT_EQ(cap.notices[1], "own_callsign_heard|3|Another station is transmitting as W1AW (heard 4 times)");
    EXPECT_EQ(logged("rx_own_callsign_heard cs=W1AW"), 2u);
}

// Every decoded frame reaches the rig state: the time since the last decode starts again, and a
// receiver that was decoding (more than four frames) and then hears nothing for ten minutes reads
// as gone deaf; one that decoded only a few frames is not judged.
TEST_F(FrameRx, DecodedFramesFeedTheRigStatesDeafWatch) {
    Station rig;
    rig.start_dummy();
    event_loop_set_rig(loop, rig.t);
    for (int i = 0; i < 4; i++) rx_deliver(loop, rx_beacon("K1ABC"));
    EXPECT_LT(rig.snap().secs_since_decode, 60);
    rig_thread_age_decode_for_test(rig.t, 600);
    EXPECT_GE(rig.snap().secs_since_decode, 600);
    EXPECT_EQ(rig.snap().rx_went_deaf, 0);
    rx_deliver(loop, rx_beacon("K1ABC"));
    EXPECT_LT(rig.snap().secs_since_decode, 60);
    EXPECT_EQ(rig.snap().rx_went_deaf, 0);
    rig_thread_age_decode_for_test(rig.t, 600);
    EXPECT_EQ(rig.snap().rx_went_deaf, 1);
    event_loop_set_rig(loop, nullptr);
}

struct KeyedTx {
    static bool keyed(transmitter *) { return true; }
    static uint64_t keyup(transmitter *) { return keyup_abs; }
    static inline uint64_t keyup_abs = 0;
    // Installs a transmitter that is keyed, its key-up at keyup_abs (ops outlives the test's use).
    static void install(event_loop *loop, el_transmitter_ops &ops) {
        ops = el_transmitter_ops{};
        ops.is_keyed = keyed;
        ops.keyup_rx_abs = keyup;
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&ops));
    }
};

TEST_F(FrameRx, WhileKeyedOnlyFramesThatEndedBeforeKeyUpAreKept) {
    el_transmitter_ops ops{};
    KeyedTx::install(loop, ops);
    KeyedTx::keyup_abs = 5000;
    RxFrameOpts unknown_end;
    unknown_end.end_abs = 0;
    rx_deliver(loop, rx_beacon("K1ABC"), unknown_end);
    EXPECT_EQ(event_loop_get_frames_rx(loop), 0u);
    EXPECT_EQ(station_manager_get(sm, "K1ABC"), nullptr);
    RxFrameOpts before_keyup;
    before_keyup.end_abs = 4000;
    size_t kept = logged("rx_decode_kept_keyed ch=ANNOUNCE_0 end_abs=4000 keyup_abs=5000");
    rx_deliver(loop, rx_beacon("K1ABC"), before_keyup);
    EXPECT_EQ(event_loop_get_frames_rx(loop), 1u);
    EXPECT_EQ(logged("rx_decode_kept_keyed ch=ANNOUNCE_0 end_abs=4000 keyup_abs=5000"), kept + 1);
    RxFrameOpts after_keyup;
    after_keyup.end_abs = 6000;
    rx_deliver(loop, rx_beacon("K1ABC"), after_keyup);
    EXPECT_EQ(event_loop_get_frames_rx(loop), 1u);
    event_loop_set_transmitter(loop, nullptr);
}

// A distress frame's decode spans a margin past the frame: keyed in that margin (a caller's pass
// right after an acknowledgement's last frame), the frame was wholly heard before and is kept; a
// frame still on the air at the key-up is the station's own.
TEST_F(FrameRx, WhileKeyedADistressFrameCountsByItsOwnEndNotItsDecodesMargin) {
    el_transmitter_ops ops{};
    KeyedTx::install(loop, ops);
    ASSERT_TRUE(emergency_install(loop));
    RxFrameOpts emerg;
    emerg.lane = RX_LANE_EMERGENCY;
    emerg.sync_abs = 1000000;
    const uint64_t frame_end = emerg.sync_abs + 130560;
    emerg.end_abs = frame_end + 5760;  // the decode's margin after the frame
    const struct {
        const char *name;
        uint64_t keyup_abs;
        bool kept;
    } cases[] = {
        {"keyed in the decode's margin after the frame", frame_end + 2000, true},
        {"keyed as the frame ended", frame_end, true},
        {"keyed while the frame was on the air", frame_end - 2000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KeyedTx::keyup_abs = c.keyup_abs;
        const size_t blocks = logged("emerg_frame_struct_invalid");
        const uint64_t frames = event_loop_get_frames_rx(loop);
        rx_deliver(loop, std::vector<uint8_t>(11, 0x11), emerg);
        EXPECT_EQ(logged("emerg_frame_struct_invalid"), blocks + (c.kept ? 1 : 0));
        EXPECT_EQ(event_loop_get_frames_rx(loop), frames + (c.kept ? 1 : 0));
    }
    emergency_remove(loop);
    event_loop_set_transmitter(loop, nullptr);
}

// Each 11-byte block of an emergency-lane payload reaches the distress channel, which finds these
// blocks malformed; a payload shorter than a block reaches nothing, and without the channel
// installed no block is looked at.
TEST_F(FrameRx, EmergencyPayloadsGoBlockByBlockAndShortOnesNowhere) {
    RxFrameOpts emerg;
    emerg.lane = RX_LANE_EMERGENCY;
    const char *block_seen = "emerg_frame_struct_invalid";
    size_t blocks = logged(block_seen);
    rx_deliver(loop, std::vector<uint8_t>(22, 0x11), emerg);
    EXPECT_EQ(logged(block_seen), blocks);
    ASSERT_TRUE(emergency_install(loop));
    rx_deliver(loop, std::vector<uint8_t>(10, 0x11), emerg);
    EXPECT_EQ(logged(block_seen), blocks);
    rx_deliver(loop, std::vector<uint8_t>(23, 0x11), emerg);
    EXPECT_EQ(logged(block_seen), blocks + 2);
    emerg.emerg_b = 7.5f;
    size_t low = logged("emerg_frame_low_confidence");
    rx_deliver(loop, std::vector<uint8_t>(11, 0x11), emerg);
    EXPECT_EQ(logged("emerg_frame_low_confidence"), low + 1);
    EXPECT_EQ(logged(block_seen), blocks + 3);
    emergency_remove(loop);
}

TEST_F(FrameRx, UndecodedBurstOnAnUnboundLaneChangesNothing) {
    auto *u = static_cast<undecoded_frame *>(std::calloc(1, sizeof(undecoded_frame)));
    u->lane = RX_LANE_ANNOUNCE_1;
    u->sync_abs = 12345;
    loop_message msg{LOOP_MSG_FRAME_UNDECODED, u, sizeof *u, platform_time_ms()};
    size_t kept = logged("rx_frame_undecoded"), before = logged("");
    mac_handle_frame_undecoded(loop, &msg, nullptr);
    EXPECT_EQ(logged("rx_frame_undecoded"), kept);
    EXPECT_EQ(logged(""), before);
    EXPECT_EQ(el_rx_route_of(loop)->lanes[1].chain_state, 0u);
}

}  // namespace

namespace {

TEST_F(FrameRx, DetectionWithoutDecodeBlocksItsAnnounceLane) {
    loop_message msg{LOOP_MSG_DETECT_NO_DECODE, nullptr, uint64_t(RX_LANE_ANNOUNCE_1), platform_time_ms()};
    mac_handle_detect_no_decode(loop, &msg, nullptr);
    EXPECT_TRUE(announce_gate_lane_blocked(&air_record_of(loop)->gate, 1, platform_time_ms()));
    EXPECT_FALSE(announce_gate_lane_blocked(&air_record_of(loop)->gate, 0, platform_time_ms()));
    EXPECT_EQ(logged("rx_detect_no_decode ch=ANNOUNCE_1"), 1u);
}

}  // namespace
