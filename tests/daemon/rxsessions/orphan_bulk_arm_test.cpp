// The provisional bulk arm after an own transmission: a real receiver (own-transmission gap, bulk
// grid armed only where frames are expected), real decoder workers, an event loop with its receive
// sessions and the send queue's tick, driven by the test thread on the sample clock. Bulk frames
// of a message whose opener we missed reach the orphan collection and its delivery.
#include <gtest/gtest.h>

#include <vector>

#include "common/arena.h"
#include "common/json.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_table.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_route.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/receiver/rx_decode.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/channel_sim.h"
#include "tests/support/log_events.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

namespace {

constexpr uint64_t kStride = 71808;
constexpr uint64_t kAfterKeydown = 17896;
constexpr size_t kTickSamples = 1200;  // 100 ms


// One station's receive side: the loop is not running; the test thread dispatches its messages
// and runs its ticks as the loop thread would.
struct Station {
    TestTempDir dir{"zevra-orphan-arm"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    sendq *sq = nullptr;
    receiver *rx = nullptr;
    std::vector<decoder_worker *> workers;

    static void post_job(decode_job *job, void *user) {
        event_loop_post_decode_job(static_cast<Station *>(user)->loop, job);
    }

    Station() {
        (void)g_sample_clock;
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        const event_loop_config cfg{.callsign = "B1BBB", .grid = "JO01", .main_queue_capacity = 1024,
                                    .decoder_queue_capacity = 64};
        loop = event_loop_create(&cfg);
        if (!sm || !loop || !rx_sessions_attach(loop)) return;
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        event_loop_set_station_manager(loop, sm);
        mac_handlers_install(loop);
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = post_job;
        c.user = this;
        c.bulk_armed_only = true;
        rx = receiver_create(&c);
        event_loop_set_receiver(loop, rx);
        sq = sendq_create(loop);
        if (sq) sendq_install(sq);
        relay_send_side_install(sq);
    }
    ~Station() {
        for (decoder_worker *w : workers) decoder_worker_destroy(w);
        decoder_set_job_fn(nullptr, nullptr);
        if (sq) {
            relay_send_side_uninstall(sq);
            sendq_uninstall(sq);
            sendq_destroy(sq);
        }
        if (loop) {
            event_loop_set_station_manager(loop, nullptr);
            event_loop_set_receiver(loop, nullptr);
            rx_sessions_detach(loop);
            event_loop_destroy(loop);
        }
        receiver_destroy(rx);
        station_manager_destroy(sm);
    }
    bool ok() const { return sm && loop && rx && sq && rx_sessions_of(loop); }
    void start_decoders() {
        decoder_set_job_fn(rx_decode_job, rx);
        for (int i = 1; i <= 2; i++) workers.push_back(decoder_worker_create(loop, i));
    }
    const orphan_bulk &orphan() const { return rx_sessions_of(loop)->orphan; }

    // Dispatches what waits on the main queue; waits up to wait_ms for the first message.
    void pump(int wait_ms = 0) {
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, wait_ms) == 0) {
            wait_ms = 0;
            if (!event_loop_call_handler(loop, &msg)) loop_message_free_payload(&msg);
        }
    }
    void tick() {
        platform_sample_clock_advance_us(100000);
        mac_tick_at(loop, platform_time_ms());
        pump();
    }
    // Feeds samples [from, to) of the stream, live or as our own transmission, one tick per 100 ms.
    void feed(const std::vector<float> &x, size_t from, size_t to, bool own = false) {
        for (size_t at = from; at < to; at += kTickSamples) {
            const size_t n = std::min(kTickSamples, to - at);
            own ? receiver_feed_gap(rx, x.data() + at, n) : (void)receiver_feed(rx, x.data() + at, n);
            tick();
        }
    }
};

// A text message of station A1AAA to everyone as bulk frames at rung 0: the frames' audio, one
// after the other, and their count.
std::vector<float> bulk_message_audio(uint32_t *frames) {
    const bytes c = RxStation::container("A1AAA", "0CQCQCQ", PAYLOAD_KIND_TEXT, noise(2000, 11));
    bulk_plan plan{};
    EXPECT_EQ(0, bulk_plan_burst_on(BULK_LAYOUT_FDM, uint32_t(c.size()), 0, &plan));
    arena *a = arena_create(size_t(8) << 20);
    bulk_encoder *enc = nullptr;
    EXPECT_EQ(0, bulk_encoder_open(&plan, c.data(), c.size(), a, &enc));
    std::vector<float> out(size_t(plan.frame_count) * BULK_FRAME_SAMPLES);
    for (uint32_t i = 0; enc && i < plan.frame_count; i++)
        EXPECT_EQ(0, bulk_encoder_frame(enc, i, out.data() + size_t(i) * BULK_FRAME_SAMPLES));
    arena_destroy(a);
    *frames = plan.frame_count;
    return out;
}

// Our key-down spans [2 s, 2 s + 0.5 s); A's frames start 300 samples after the guessed grid.
TEST(OrphanBulkArm, FramesOfAMissedOpenerAreDecodedOnTheProvisionalGridAndDelivered) {
    struct Case {
        const char *name;
        bool keyed;  // we transmitted before A's frames
    };
    const Case cases[] = {{"after our key-down", true}, {"no own transmission", false}};
    uint32_t frames = 0;
    const std::vector<float> message = bulk_message_audio(&frames);
    ASSERT_GE(frames, 3u);
    const size_t gap_start = 24000, gap_len = 6000, first = gap_start + kAfterKeydown + 300;
    std::vector<float> clean(first + message.size() + 24000, 0.0f);
    std::copy(message.begin(), message.end(), clean.begin() + std::ptrdiff_t(first));
    chansim_params p;
    p.seed = 3;
    p.snr_db = 15.0;
    p.tail_samples = 0;
    p.burst_begin = first;
    p.burst_end = first + message.size();
    std::vector<float> air(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), air.data(), air.size());

    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        log_events_start();
        Station s;
        ASSERT_TRUE(s.ok());
        station_manager_update(s.sm, "A1AAA", nullptr, 0.0f, false);  // the one candidate sender
        s.start_decoders();
        s.feed(air, 0, gap_start);
        s.feed(air, gap_start, gap_start + gap_len, tc.keyed);
        s.feed(air, gap_start + gap_len, air.size());
        const auto armed = log_events_named("orphan_bulk_provisional_arm");
        if (!tc.keyed) {
            // The bulk lane searches only an armed grid: nothing is dispatched, nothing collected.
            EXPECT_TRUE(armed.empty());
            EXPECT_EQ(s.rx->lanes[RX_LANE_BULK].dispatched, 0);
            EXPECT_FALSE(s.orphan().active);
            continue;
        }
        ASSERT_EQ(armed.size(), 1u);
        EXPECT_EQ(log_event_field(armed[0], "gap_start"), std::to_string(gap_start));
        EXPECT_EQ(log_event_field(armed[0], "gap_len"), std::to_string(gap_len));
        EXPECT_EQ(s.rx->lanes[RX_LANE_BULK].dispatched, int32_t(frames));
        // Wait for the decoders: every frame lands in its slot of the collection.
        const uint64_t want = (uint64_t(1) << frames) - 1;
        for (int i = 0; i < 200 && s.orphan().filled != want; i++) s.pump(50);
        ASSERT_EQ(s.orphan().filled, want);
        EXPECT_NEAR(double(s.orphan().base), double(first), 64.0);
        // The air stays quiet: the run is rebuilt and delivered as A's message.
        for (int i = 0; i < 125 && log_events_named("rx_orphan_bulk_recovered").empty(); i++) s.tick();
        const auto got = log_events_named("rx_orphan_bulk_recovered");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(log_event_field(got[0], "from"), "A1AAA");
        EXPECT_EQ(log_event_field(got[0], "frames"), std::to_string(frames));
        EXPECT_TRUE(log_events_named("rx_orphan_bulk_incomplete").empty());
    }
}

// When the sweep arms and when it does not, on a real receiver's gaps.
TEST(OrphanBulkArm, ArmsOnceForEachFittingGapOnly) {
    struct Case {
        const char *name;
        size_t gap_len;  // 0: no own transmission
        bool ended;      // back to receiving after it
        bool mac_receiving;
        bool session_in_flight;
        bool fzevra;
        bool armed;
    };
    const Case cases[] = {
        {"a short key-down", 6000, true, false, false, false, true},
        {"the longest gap armed", 24528, true, false, false, false, true},
        {"a gap too long", 24529, true, false, false, false, false},
        {"no own transmission", 0, true, false, false, false, false},
        {"still keyed", 6000, false, false, false, false, false},
        {"the MAC receives a transmission", 6000, true, true, false, false, false},
        {"a receive session in flight", 6000, true, false, true, false, false},
        {"the FZevra plan", 6000, true, false, false, true, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        log_events_start();
        Station s;
        ASSERT_TRUE(s.ok());
        if (tc.fzevra) channel_plan_select(1);
        const std::vector<float> x(30000, 0.0f);
        receiver_feed(s.rx, x.data(), 5000);
        if (tc.gap_len) receiver_feed_gap(s.rx, x.data(), tc.gap_len);
        if (tc.ended) receiver_feed(s.rx, x.data(), 1000);  // the gap ends with the first live block
        if (tc.mac_receiving) el_mac_state_set(s.loop, MAC_STATE_RX_TRANSMISSION, "TEST", "NONE");
        if (tc.session_in_flight)
            inflight_open(rx_sessions_of(s.loop)->inflight, packed_cs("A1AAA"), INFLIGHT_KIND_BULK, 3, 0, 1000);
        orphan_bulk_arm_sweep(s.loop);
        orphan_bulk_arm_sweep(s.loop);  // the same gap is looked at once
        // The arming reaches the receiver at its next block.
        tc.ended ? (void)receiver_feed(s.rx, x.data(), 1000) : receiver_feed_gap(s.rx, x.data(), 1000);
        // A gap passed over stays passed over when the reason goes.
        el_mac_state_set(s.loop, MAC_STATE_IDLE, "TEST", "NONE");
        if (tc.session_in_flight) inflight_close(rx_sessions_of(s.loop)->inflight, packed_cs("A1AAA"));
        orphan_bulk_arm_sweep(s.loop);
        channel_plan_select(0);

        const auto armed = log_events_named("orphan_bulk_provisional_arm");
        EXPECT_EQ(armed.size(), tc.armed ? 1u : 0u);
        EXPECT_EQ(s.rx->bulk_armed, tc.armed);
        EXPECT_EQ(rx_sessions_of(s.loop)->orphan.armed_gap, tc.gap_len && tc.ended && !tc.fzevra ? 1u : 0u);
        if (!tc.armed) continue;
        EXPECT_EQ(log_event_field(armed[0], "gap_start"), "5000");
        EXPECT_EQ(log_event_field(armed[0], "gap_len"), std::to_string(tc.gap_len));
        EXPECT_TRUE(s.rx->grid_provisional);
        EXPECT_EQ(s.rx->grid_origin, 5000 + kAfterKeydown);
        EXPECT_EQ(s.rx->grid_count, 12);
        for (int i = 0; i <= 12; i++) EXPECT_EQ(s.rx->grid.starts[i], int64_t(i * kStride)) << i;
        for (int i = 0; i < 12; i++) EXPECT_EQ(s.rx->grid.rungs[i], 0) << i;
    }
}

}  // namespace
