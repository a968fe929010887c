// Two stations, each a real event loop with its send side, transmitter and station database, on a
// frames air the test carries by hand: every burst one station keys is played as the audio thread
// would, and its announce frames are handed to the other station's frame router as decoded
// frames. A long send asks for the channel, the addressee answers with a CTS, the grant is used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/air/reply_holds.h"
#include "common/mqueue.h"
#include "daemon/air/send_holds.h"
#include "daemon/air/air_record.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/frames/announce.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/nav_book.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_time.h"

namespace {

// One station: its loop is not running; the test dispatches its messages.
struct station {
    TestTempDir dir{"zevra-pair"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    sendq *sq = nullptr;
    transmitter *tx = nullptr;

    bool open(const char *callsign) {
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        event_loop_config cfg{.callsign = callsign, .grid = "FN42", .main_queue_capacity = 64,
                              .decoder_queue_capacity = 0};
        loop = sm ? event_loop_create(&cfg) : nullptr;
        if (!loop) return false;
        air_handlers_install(loop);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        event_loop_set_station_manager(loop, sm);
        if (!rx_sessions_attach(loop)) return false;
        sq = sendq_create(loop);
        if (!sq) return false;
        sendq_install(sq);
        relay_send_side_install(sq);
        transmitter_config tc{};
        tx = transmitter_create(loop, &tc);
        if (!tx) return false;
        event_loop_set_transmitter(loop, tx);
        // The loop's own emitters (replies, checkpoints) reach the same transmitter.
        el_transmitter_ops ops{};
        ops.tx_pending = transmitter_tx_pending;
        ops.is_keyed = transmitter_is_keyed;
        ops.submit = transmitter_submit;
        ops.last_submit_seq = transmitter_last_submit_seq;
        ops.keyed_ms = transmitter_keyed_ms;
        ops.completed_seq = transmitter_completed_seq;
        event_loop_set_transmitter_ops(loop, &ops);
        // A loop starts inhibited; the operator lifts it.
        if (event_loop_post_tx_inhibit(loop, false, false) != 0) return false;
        pump();
        return !event_loop_tx_inhibited(loop);
    }
    void close() {
        if (tx) {
            event_loop_set_transmitter(loop, nullptr);
            transmitter_destroy(tx);
        }
        if (sq) {
            relay_send_side_uninstall(sq);
            sendq_uninstall(sq);
            sendq_destroy(sq);
        }
        if (loop) {
            rx_sessions_detach(loop);
            event_loop_destroy(loop);
        }
        station_manager_destroy(sm);
    }
    // Dispatches what waits in the main queue as the loop does, each message followed by the
    // gatekeeper; true when a message of the type was among them.
    bool pump(uint32_t until_type = UINT32_MAX) {
        bool seen = false;
        loop_message msg;
        // Waiting for a type, the next message may come from another thread: a generous limit.
        const int wait_ms = test_wait_ms(5000);
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg,
                                   until_type != UINT32_MAX && !seen ? wait_ms : 0) == 0) {
            const uint32_t type = msg.type;
            if (!event_loop_call_handler(loop, &msg)) loop_message_free_payload(&msg);
            event_loop_run_gatekeeper(loop);
            seen = seen || type == until_type;
        }
        return seen;
    }
    uint32_t mac() const { return event_loop_mac_state(loop); }
};

// One announce frame of a burst: its lane, its first sample in the burst and its 11 bytes.
struct heard_frame {
    int32_t lane;
    uint64_t start;
    std::vector<uint8_t> bytes;
};

void collect(void *user, const lair_tap_entry *e, uint64_t start) {
    uint8_t frame[11];
    if (e->payload_len == TX_AIR_LEN && announce_air_decode(e->payload, e->payload_len, frame) == 0)
        static_cast<std::vector<heard_frame> *>(user)->push_back({e->lane, start, {frame, frame + sizeof frame}});
}

class AskGrantPair : public ::testing::Test {
protected:
    void SetUp() override {
        log_events_start();
        lair_tap_enable(true);
        ASSERT_TRUE(a.open("N0CALL"));
        ASSERT_TRUE(b.open("K1ABC"));
        platform_sample_clock_advance_us(5000 * 1000);  // past the start-up holds
        log_events_clear();
    }
    void TearDown() override {
        a.close();
        b.close();
        lair_tap_enable(false);
    }

    // Plays from's next burst (waiting, with a generous limit, for the encoder), lets from take its completion
    // and hands the burst's announce frames to each listener's router at snr_db. False when
    // nothing aired.
    bool air(station &from, std::initializer_list<station *> listeners, float snr_db = 10.0f) {
        bool ready = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        while (!ready && std::chrono::steady_clock::now() < give_up) {
            ready = transmitter_burst_ready(from.tx);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ready || !transmitter_begin_burst(from.tx)) return false;
        std::vector<heard_frame> frames;
        transmitter_active_frames(from.tx, 0, UINT64_MAX, collect, &frames);
        std::vector<float> buf(8192);
        bool done = false;
        for (int i = 0; i < 100000 && !done; i++) transmitter_pull(from.tx, buf.data(), buf.size(), &done);
        transmitter_end_burst(from.tx);
        if (!from.pump(LOOP_MSG_BURST_DONE)) return false;
        // Each frame as the receiver would find it: its own sync, in the burst's place on the air.
        air_pos += 2000000;
        for (station *to : listeners)
            for (const heard_frame &h : frames) hear(*to, h, air_pos + h.start, snr_db);
        return true;
    }
    // One decoded announce frame handed to the station's router, as the decoder workers post it.
    static void hear(station &to, const heard_frame &h, uint64_t sync_abs, float snr_db) {
        auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
        f->lane = h.lane;
        f->len = h.bytes.size();
        f->payload = static_cast<uint8_t *>(std::malloc(h.bytes.size()));
        std::memcpy(f->payload, h.bytes.data(), h.bytes.size());
        f->snr_db = snr_db;
        f->sync_abs = sync_abs;
        f->end_abs = sync_abs + 7920;
        loop_message msg{LOOP_MSG_FRAME_DECODED, f, sizeof(decoded_frame), platform_time_ms()};
        mac_handle_frame_decoded(to.loop, &msg, nullptr);
        to.pump();
    }

    // A submits a directed send of n bytes to B (B's addressee text) and lets its loop begin it.
    void send_a(size_t n) {
        const std::string body = sendq_noise(n, 777);
        ASSERT_EQ(air_submit_client_send_id(a.loop, "K1ABC", reinterpret_cast<const uint8_t *>(body.data()),
                                                   body.size(), 0, 0, 1, nullptr, nullptr),
                  0);
        a.pump();
    }

    station a, b;
    uint64_t air_pos = 0;
};

TEST_F(AskGrantPair, ALongSendAsksIsGrantedAndTheGrantIsUsed) {
    const std::string body = sendq_noise(700, 777);
    int64_t id = -1;
    ASSERT_EQ(air_submit_client_send_id(a.loop, "K1ABC", reinterpret_cast<const uint8_t *>(body.data()),
                                               body.size(), 0, 0, 1, nullptr, &id),
              0);
    a.pump();
    ASSERT_TRUE(ev_seen("tx_rts", {{"to", "K1ABC"}, {"try", "1"}, {"unit", "bulk"}, {"frames", "2"}}))
        << ev_last("tx_mode_chosen");

    // The RTS airs: A waits for the answer; B answers go with a CTS for the two frames.
    ASSERT_TRUE(air(a, {&b}));
    EXPECT_EQ(a.mac(), uint32_t(MAC_STATE_WAIT_REPLY));
    ASSERT_TRUE(ev_seen("rts_answer_decision", {{"from", "N0CALL"}, {"answer", "go"}, {"heard", "3"}}))
        << ev_last("rts_answer_decision");
    ASSERT_TRUE(ev_seen("tx_cts", {{"to", "N0CALL"}, {"frames", "2"}, {"heard", "3"}}));
    EXPECT_TRUE(b.sq->answering.grant.active);
    EXPECT_TRUE(air_granted(b.sq->loop));  // the hold the calibration runs read
    EXPECT_FALSE(air_granted(a.sq->loop));

    // The CTS airs: A judges it go and keys the granted bulk.
    ASSERT_TRUE(air(b, {&a}));
    EXPECT_TRUE(ev_seen("rx_cts", {{"from", "K1ABC"}, {"verdict", "go"}, {"frames", "2"}, {"wait_ms", "0"}}))
        << ev_last("rx_cts");
    ASSERT_TRUE(ev_seen("tx_keying", {{"frame", "OPENER+BULK"}, {"to", "K1ABC"}}));
    EXPECT_EQ(a.mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_EQ(air_outstanding(a.sq->loop)->ask_state, 3);

    // The bulk's opener uses B's grant up.
    ASSERT_TRUE(air(a, {&b}));
    EXPECT_TRUE(ev_seen("rx_cts_grant_used", {{"from", "N0CALL"}, {"frames", "2"}}));
    EXPECT_FALSE(b.sq->answering.grant.active);
    EXPECT_FALSE(air_granted(b.sq->loop));
}

// The CTS comes 1200 ms into the ask's answer window: "rx_cts" says how long the ask waited.
TEST_F(AskGrantPair, TheCtsTellsHowLongTheAskWaitedForIt) {
    send_a(700);
    ASSERT_TRUE(air(a, {&b}));
    ASSERT_EQ(a.mac(), uint32_t(MAC_STATE_WAIT_REPLY));
    platform_sample_clock_advance_us(1200 * 1000);
    ASSERT_TRUE(air(b, {&a}));
    EXPECT_TRUE(ev_seen("rx_cts", {{"from", "K1ABC"}, {"verdict", "go"}, {"wait_ms", "1200"}})) << ev_last("rx_cts");
}

// A long send asks for one segment, goes segmented on the grant, and the receiver's checkpoint
// (with its CTS for the repair in front) reaches the segmented send through the router.
TEST_F(AskGrantPair, TheReceiversCheckpointDrivesTheRepairOfTheSegmentedSend) {
    send_a(12000);
    ASSERT_TRUE(ev_seen("tx_rts", {{"frames", "10"}})) << ev_last("tx_rts");
    ASSERT_TRUE(air(a, {&b}));
    ASSERT_TRUE(air(b, {&a}));
    ASSERT_TRUE(ev_seen("seg_tx_begin", {{"segments", "2"}})) << ev_last("seg_tx_begin");
    ASSERT_TRUE(air(a, {&b}));  // the first segment

    // B misses frames 3 and 4 of the ten it heard; it answers on the lane of A's exchange.
    air_set_reply_to(b.loop, "N0CALL");
    const int32_t lane = air_outstanding(a.sq->loop)->lane;  // 1..3: ANNOUNCE_0..2
    ASSERT_GE(lane, 1);
    ASSERT_LE(lane, 3);
    ASSERT_EQ(mac_emit_ckpt(b.loop, false, 0x18, 10, lane - 1, 2, platform_time_ms()), 0);
    // The CTS in front of the checkpoint grants the repair: B holds its own channel use for it.
    EXPECT_TRUE(ev_seen("rx_reply_yield", {{"why", "reply_cts"}, {"from", "N0CALL"}}));
    ASSERT_TRUE(air(b, {&a}));
    EXPECT_TRUE(ev_seen("rx_seg_ckpt_frame", {{"from", "K1ABC"}, {"ours", "1"}, {"good", "false"}}))
        << ev_last("rx_seg_ckpt_frame");
    ASSERT_TRUE(ev_seen("seg_tx_ckpt", {{"verdict", "dnak"}, {"repair", "0x18"}})) << ev_last("seg_tx_ckpt");
    platform_sample_clock_advance_us(500 * 1000);
    seg_tx_tick(a.sq, platform_time_ms());
    EXPECT_TRUE(ev_seen("seg_tx_repair", {{"start", "3"}, {"count", "2"}})) << ev_last("seg_tx_deferred");
    // A checkpoint heard by a station whose segmented send it is not is only noted.
    EXPECT_FALSE(ev_seen("rx_seg_ckpt_frame", {{"ours", "0"}}));
}

// A third station hears both sides: the RTS and the CTS hold its channel and it notes who is
// receiving until when.
TEST_F(AskGrantPair, AThirdStationHoldsTheChannelForTheExchangeItOverhears) {
    station c;
    ASSERT_TRUE(c.open("W2XYZ"));
    const std::string body = sendq_noise(700, 777);
    ASSERT_EQ(air_submit_client_send_id(a.loop, "K1ABC", reinterpret_cast<const uint8_t *>(body.data()),
                                               body.size(), 0, 0, 1, nullptr, nullptr),
              0);
    a.pump();
    const uint64_t heard = platform_time_ms();
    ASSERT_TRUE(air(a, {&b, &c}));
    EXPECT_TRUE(ev_seen("mac_observe_rts_nav", {{"from", "N0CALL"}, {"busy_ms", "7023"}}))
        << ev_last("mac_observe_rts_nav");
    ASSERT_TRUE(air(b, {&a, &c}));
    EXPECT_TRUE(ev_seen("mac_observe_cts_nav", {{"from", "K1ABC"}, {"frames", "2"}, {"regrant", "false"}}))
        << ev_last("mac_observe_cts_nav");
    EXPECT_STREQ(c.sq->answering.peer.callsign, "K1ABC");
    EXPECT_GT(c.sq->answering.peer.until, heard);
    // The station asking books no hold for the CTS that answers it: only C's line.
    EXPECT_EQ(log_events_named("mac_observe_cts_nav").size(), 1u);
    c.close();
}

// A reply the MAC emits is owed to its peer until its deadline (own beacons keep back meanwhile);
// refused as late, it is named and no longer owed, and the channel its CTS booked is free again.
TEST_F(AskGrantPair, AnEmittedReplyIsOwedUntilItsDeadline) {
    const auto late = [&] {
        auto *r = static_cast<tx_refusal *>(std::calloc(1, sizeof(tx_refusal)));
        r->seq = transmitter_last_submit_seq(b.tx);
        r->lane = 1;
        r->mode = TX_SENSE_REPLY_LATE;
        r->late = 1;
        loop_message msg{LOOP_MSG_TX_REFUSED, r, sizeof(tx_refusal), 0};
        ASSERT_EQ(event_loop_post(b.loop, &msg), 0);
        b.pump();
    };
    // A hold of lane 0 for K2XYZ and this station together.
    const auto pair_held = [&](uint64_t t) {
        for (const nav_holder &h : air_nav(b.loop)->lanes[0].holders)
            if (h.kind == NAV_HOLDER_PAIR && h.until > t) return true;
        return false;
    };
    uint64_t now = platform_time_ms();
    air_set_reply_to(b.loop, "K2XYZ");
    ASSERT_EQ(mac_emit_reply(b.loop, true, 0, 0, 1, 0, 0, now), 0);
    EXPECT_TRUE(air_answer_owed(b.loop, now + 1000));
    EXPECT_FALSE(air_answer_owed(b.loop, now + 3159)) << "past the reply's deadline";
    late();
    EXPECT_TRUE(ev_seen("tx_reply_late_dropped", {{"to", "K2XYZ"}, {"ack", "true"}})) << ev_last("tx_reply_late_dropped");
    EXPECT_FALSE(air_answer_owed(b.loop, now + 1000));

    now = platform_time_ms();
    air_set_reply_to(b.loop, "K2XYZ");
    ASSERT_EQ(mac_emit_dnak(b.loop, 0x6, 1, 1, 0, 2, now), 0);
    ASSERT_TRUE(ev_seen("tx_reply_cts", {{"to", "K2XYZ"}, {"reply", "dnak"}}));
    EXPECT_TRUE(pair_held(now)) << "the CTS books the channel for the pair";
    late();
    EXPECT_TRUE(ev_seen("tx_reply_late_dropped", {{"to", "K2XYZ"}, {"ack", "false"}}));
    EXPECT_FALSE(pair_held(now)) << "the CTS never went out";
}

}  // namespace
