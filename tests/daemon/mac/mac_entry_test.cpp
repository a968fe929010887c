// The loop's messages of the air enter at the MAC: its handlers of frames and of the tick are
// installed together, one tick runs the calibration runs' once-a-second sweep, and an offset read
// over the wide search reaches the offset watch, all with no calibration table on the loop. A
// client's send and a burst's end enter at the MAC too, with or without a send queue below it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/calibration/offset_consensus.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/send_submit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/mac/mac_route.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

struct BareLoop {
    event_loop *loop = nullptr;
    BareLoop() {
        event_loop_config cfg{"W1AW", "FN31pr", 16, 16};
        loop = event_loop_create(&cfg);
    }
    ~BareLoop() { event_loop_destroy(loop); }
};

TEST(MacEntry, InstallsTheTickWithTheFrameHandlers) {
    BareLoop b;
    ASSERT_NE(b.loop, nullptr);
    const uint32_t types[] = {LOOP_MSG_TIMER_TICK, LOOP_MSG_FRAME_DECODED, LOOP_MSG_FRAME_UNDECODED,
                              LOOP_MSG_DETECT_NO_DECODE};
    for (uint32_t type : types) EXPECT_FALSE(event_loop_has_handler(b.loop, type)) << type;
    mac_handlers_install(b.loop);
    for (uint32_t type : types) EXPECT_TRUE(event_loop_has_handler(b.loop, type)) << type;
}

TEST(MacEntry, OneTickSweepsTheOffsetWatchWithoutACalibrationTable) {
    BareLoop b;
    ASSERT_NE(b.loop, nullptr);
    offset_watch_note_frame(calibration_of(b.loop), "K1ABC", 40.0f, true, 1000);
    offset_watch_note_frame(calibration_of(b.loop), "K2XYZ", 42.0f, true, 1100);
    offset_watch_note_frame(calibration_of(b.loop), "K3QRP", 41.0f, true, 1200);
    EXPECT_EQ(offset_watch_fields(calibration_of(b.loop)).heard, 0) << "nothing published before a sweep";

    mac_tick_at(b.loop, 2000);
    EXPECT_EQ(offset_watch_fields(calibration_of(b.loop)).heard, 3)
        << "the tick's once-a-second part ran the offset watch";
}

int wide_readings(event_loop *loop) {
    int n = 0;
    for (int64_t at : calibration_of(loop)->offset.wide.note_at) n += at != 0 ? 1 : 0;
    return n;
}

TEST(MacEntry, OffsetsOfTheWideSearchReachTheOffsetWatch) {
    struct Case {
        const char *name;
        bool decoded;  // a frame found by the wide search, else a burst that did not decode
        float hz;
        bool wide;  // the frame was found by the wide search
        int readings;
    };
    const Case cases[] = {{"undecoded_with_notice", false, 40.0f, false, 1},
                          {"undecoded_without_notice", false, NAN, false, 0},
                          {"decoded_by_wide_offset", true, 38.0f, true, 1},
                          {"decoded_near_the_dial", true, 38.0f, false, 0}};
    for (const Case &c : cases) {
        BareLoop b;  // readings closer than 3 s count once: one loop a case
        ASSERT_NE(b.loop, nullptr);
        if (c.decoded) {
            auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
            f->lane = RX_LANE_EMERGENCY;
            f->len = 11;
            f->payload = static_cast<uint8_t *>(std::calloc(1, 11));
            f->freq_hz = c.hz;
            f->by_wide_offset = c.wide ? 1 : 0;
            f->emerg_b = 20.0f;
            loop_message msg{LOOP_MSG_FRAME_DECODED, f, sizeof *f, platform_time_ms()};
            mac_handle_frame_decoded(b.loop, &msg, nullptr);
        } else {
            auto *u = static_cast<undecoded_frame *>(std::calloc(1, sizeof(undecoded_frame)));
            u->lane = RX_LANE_ANNOUNCE_1;
            u->notice_hz = c.hz;
            loop_message msg{LOOP_MSG_FRAME_UNDECODED, u, sizeof *u, platform_time_ms()};
            mac_handle_frame_undecoded(b.loop, &msg, nullptr);
        }
        EXPECT_EQ(wide_readings(b.loop), c.readings) << c.name;
    }
}

}  // namespace

namespace mac_entry_sends {

// A loop with the MAC attached and a station database, no send queue installed.
struct MacOnlyLoop {
    TestTempDir dir{"zevra-mac-entry"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    MacOnlyLoop() {
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        event_loop_config cfg{"W1AW", "FN31pr", 64, 16};
        loop = event_loop_create(&cfg);
        if (!loop || !sm) return;
        event_loop_set_station_manager(loop, sm);
        mac_attach(loop);
    }
    ~MacOnlyLoop() {
        if (loop) mac_detach(loop);
        event_loop_destroy(loop);
        if (sm) station_manager_destroy(sm);
    }
    // Hands what waits in the main queue to the installed handlers, as the loop does; the count of
    // messages no handler took.
    int dispatch() {
        int untaken = 0;
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0) == 0) {
            if (event_loop_call_handler(loop, &msg)) continue;
            loop_message_free_payload(&msg);
            untaken++;
        }
        return untaken;
    }
};

// A client's send and the end of a burst enter at the MAC, which the MAC's attach installs with
// its table: with no send queue a send gives its place in the client send queue back (more sends
// than the queue holds are each taken), and a burst's end still reaches the loop's part, which
// counts the airing of the own exchange, while an aired burst anchors the announce gate.
TEST(MacEntrySends, ASendAndABurstEndAreTakenByTheMacWithNoSendQueue) {
    MacOnlyLoop m;
    ASSERT_NE(m.loop, nullptr);
    ASSERT_NE(m.sm, nullptr);
    ASSERT_EQ(sendq_of_loop(m.loop), nullptr);
    for (uint32_t type : {LOOP_MSG_CLIENT_SEND, LOOP_MSG_BURST_DONE})
        EXPECT_TRUE(event_loop_has_handler(m.loop, type)) << loop_msg_type_name(type);
    const uint8_t body[] = {'h', 'i'};
    for (size_t i = 0; i < SEND_QUEUE_CAP + 4; i++) {
        ASSERT_EQ(air_submit_client_send(m.loop, "K1ABC", body, sizeof body, 0, uint32_t(100 + i), 1, nullptr),
                  0)
            << "send " << i;
        EXPECT_EQ(m.dispatch(), 0) << "send " << i;
    }
    EXPECT_EQ(csq_depth(air_client_send_queue(m.loop)), 0u);

    air_outstanding(m.loop)->active = 1;
    const uint64_t send_tag = uint64_t(TX_KIND_SEND + 1) << 8;
    const loop_message unaired{LOOP_MSG_BURST_DONE, nullptr, send_tag, 0};
    ASSERT_EQ(event_loop_post(m.loop, &unaired), 0);
    EXPECT_EQ(m.dispatch(), 0);
    EXPECT_EQ(air_announce_gate(m.loop)->activity_ms, 0u) << "a burst that did not air leaves the gate";
    const loop_message done{LOOP_MSG_BURST_DONE, nullptr, send_tag | 1, 0};
    ASSERT_EQ(event_loop_post(m.loop, &done), 0);
    EXPECT_EQ(m.dispatch(), 0);
    EXPECT_EQ(air_outstanding(m.loop)->aired_count, 1u);
    EXPECT_GT(air_announce_gate(m.loop)->activity_ms, 0u) << "an aired burst anchors the announce gate";

    mac_detach(m.loop);
    for (uint32_t type : {LOOP_MSG_CLIENT_SEND, LOOP_MSG_BURST_DONE})
        EXPECT_FALSE(event_loop_has_handler(m.loop, type)) << loop_msg_type_name(type);
}

// A presence beacon heard reaches the offset watch from the MAC's frame router, with no
// calibration table on the loop (the MAC calls the offset watch directly).
TEST(MacEntrySends, APresenceHeardReachesTheOffsetWatchWithNoCalibrationTable) {
    MacOnlyLoop m;
    ASSERT_NE(m.loop, nullptr);
    ASSERT_NE(m.sm, nullptr);
    const auto heard = [&] {
        int n = 0;
        for (const oc_station &s : offset_watch_consensus(calibration_of(m.loop))->stations)
            n += s.last_heard != 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(heard(), 0);
    for (const char *cs : {"K1ABC", "K2XYZ"}) {
        presence_frame p{};
        ASSERT_TRUE(callsign_compress(cs, p.sender));
        p.grid_code = presence_grid_encode("FN42ab");
        auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
        f->lane = RX_LANE_ANNOUNCE_0;
        f->len = 11;
        f->payload = static_cast<uint8_t *>(std::malloc(11));
        pack_presence_frame(&p, f->payload);
        f->snr_db = 4.0f;
        f->freq_hz = 40.0f;
        f->freq_measured = 1;
        loop_message msg{LOOP_MSG_FRAME_DECODED, f, sizeof *f, platform_time_ms()};
        mac_handle_frame_decoded(m.loop, &msg, nullptr);
    }
    EXPECT_EQ(heard(), 2);
}

}  // namespace mac_entry_sends
