/*
 * Tests the event loop from creation to destruction: its queues, handlers, gatekeeper, counters,
 * kept records and ordered decode results. Most tests build a loop with its MAC, calibration and
 * nets parts attached, install handlers, post messages, start the loop on a second thread and wait
 * until its pipeline is idle before they look at the results. Others leave the loop stopped and
 * read its queues and counters directly. A posted payload passes to the loop and on to the handler
 * that receives it, while a refused post leaves it with the poster. Log lines count as results
 * too.
 */
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

// Owns one loop and the thread that may run it. Destruction stops the loop, joins the thread and
// then frees the loop, so the loop is never freed under a running thread; a test that never calls
// start() takes the same path.
struct Loop {
    event_loop *loop = nullptr;
    std::thread runner;
    explicit Loop(uint32_t main_cap = 256, uint32_t dec_cap = 128, const char *call = "W1AW") {
        // The log has to be set up before the loop is created, because tests also look for the
        // line that creation writes.
        loop_test_log_init();
        event_loop_config cfg{call, "FN31pr", main_cap, dec_cap};
        loop = event_loop_create(&cfg);
        // Attaching the MAC fills its record slot, which the record test further down relies on.
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
    }
    void start() {
        runner = std::thread([this] { event_loop_run(loop); });
        // Waits up to 2000 steps of 1 ms for the loop to report that it runs, so a test can count
        // on that state after start().
        for (int i = 0; i < 2000 && !event_loop_is_running(loop); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        event_loop_shutdown(loop);
        // The thread may never have been started, or a test may have joined it already; joining it
        // again would throw.
        if (runner.joinable()) runner.join();
    }
    ~Loop() {
        stop();
        event_loop_destroy(loop);
    }
};

bool wait_for(const std::function<bool()> &cond, int ms = 3000) { return loop_test_wait_for(cond, ms); }

TEST(EventLoop, CreationChecksItsConfiguration) {
    loop_test_log_init();
    EXPECT_EQ(event_loop_create(nullptr), nullptr);
    // A missing grid is refused, but the empty call sign below is accepted. Capacities of 0 select
    // the defaults, 512 for the main queue and 256 for the decoder queue.
    event_loop_config no_grid{"W1AW", nullptr, 0, 0};
    EXPECT_EQ(event_loop_create(&no_grid), nullptr);
    EXPECT_FALSE(loop_test_logged("Invalid event loop configuration").empty());

    event_loop_config empty_call{"", "FN31", 0, 0};
    event_loop *loop = event_loop_create(&empty_call);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(mqueue_capacity(event_loop_get_main_queue(loop)), 512u);
    EXPECT_EQ(mqueue_capacity(event_loop_get_decoder_queue(loop)), 256u);
    event_loop_destroy(loop);
}

TEST(EventLoop, StartsInhibitedWithAllowBulk) {
    // The call sign has 19 characters; the stored copy and the creation log line must both show
    // the first 15.
    Loop l(256, 128, "DL1ABCDEFGHIJKLMNOP");
    ASSERT_NE(l.loop, nullptr);
    EXPECT_EQ(mqueue_capacity(event_loop_get_main_queue(l.loop)), 256u);
    EXPECT_EQ(mqueue_capacity(event_loop_get_decoder_queue(l.loop)), 128u);
    EXPECT_STREQ(l.loop->callsign, "DL1ABCDEFGHIJKL");  // cut at 15
    // A new loop must not transmit until the inhibit is lifted, for example by
    // event_loop_post_tx_inhibit with on set to false.
    EXPECT_TRUE(event_loop_tx_inhibited(l.loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(l.loop), 2);
    EXPECT_FALSE(event_loop_listen_only(l.loop));
    EXPECT_EQ(event_loop_mac_state(l.loop), 0u);
    EXPECT_FALSE(event_loop_transmitting(l.loop));
    EXPECT_FALSE(event_loop_is_running(l.loop));
    EXPECT_NE(event_loop_entropy_word(l.loop), 0u);
    EXPECT_FALSE(loop_test_logged("Event loop created: callsign=DL1ABCDEFGHIJKL, grid=FN31pr, "
                                  "main_queue=256, decoder_queue=128")
                     .empty());
}

TEST(EventLoop, NullLoopIsHarmless) {
    loop_test_log_init();
    loop_message m{LOOP_MSG_TIMER_TICK, nullptr, 0, 0};
    EXPECT_EQ(event_loop_post(nullptr, &m), -1);
    // Without a loop the answers lean to the quiet side: transmitting is inhibited, while the
    // pipeline counts as idle and the audio block as done, so a caller that waits on them is not
    // held up.
    EXPECT_TRUE(event_loop_tx_inhibited(nullptr));
    EXPECT_EQ(event_loop_tx_inhibit_phase(nullptr), 2);
    EXPECT_TRUE(event_loop_pipeline_idle(nullptr));
    EXPECT_TRUE(event_loop_audio_block_done(nullptr, 5));
    EXPECT_FALSE(event_loop_is_running(nullptr));
    event_loop_run(nullptr);
    EXPECT_FALSE(loop_test_logged("Cannot run NULL event loop").empty());
    event_loop_shutdown(nullptr);
    event_loop_destroy(nullptr);
}

// Each lane's job counts into the counters of its rule and back out to zero; the emergency lane
// counts nowhere while the sample clock is off (the sample-clock test covers it on).
TEST(EventLoop, DecodeJobsCountInFlightByLane) {
    // Holds the counter values expected while one job of the lane is in flight. A bulk job counts
    // twice, in bulk and in rx, whereas RX_LANE_BULK_ANN counts in rx alone. RX_LANE_COUNT and -1
    // are not lanes and must change nothing.
    struct row {
        int32_t lane;
        int32_t bulk, rx, emerg;
    };
    const row rows[] = {
        {RX_LANE_EMERGENCY, 0, 0, 0},  {RX_LANE_ANNOUNCE_0, 0, 1, 0},
        {RX_LANE_ANNOUNCE_1, 0, 1, 0}, {RX_LANE_ANNOUNCE_2, 0, 1, 0},
        {RX_LANE_BULK, 1, 1, 0},       {RX_LANE_BULK_ANN, 0, 1, 0},
        {RX_LANE_COUNT, 0, 0, 0},      {-1, 0, 0, 0},
    };
    ASSERT_FALSE(platform_sample_clock_enabled());
    Loop l;
    for (const row &r : rows) {
        event_loop_count_in_flight(l.loop, r.lane, true);
        EXPECT_EQ(l.loop->bulk_inflight.load(), r.bulk) << rx_lane_name(r.lane);
        EXPECT_EQ(l.loop->rx_inflight.load(), r.rx) << rx_lane_name(r.lane);
        EXPECT_EQ(l.loop->emerg_inflight.load(), r.emerg) << rx_lane_name(r.lane);
        EXPECT_EQ(event_loop_rx_inflight(l.loop), r.rx > 0);
        // Taking the job out must undo exactly what counting it in did, or the next row would
        // start from a wrong value.
        event_loop_count_in_flight(l.loop, r.lane, false);
        EXPECT_EQ(l.loop->bulk_inflight.load() + l.loop->rx_inflight.load() + l.loop->emerg_inflight.load(),
                  0)
            << rx_lane_name(r.lane);
    }
    event_loop_count_in_flight(nullptr, RX_LANE_BULK, true);  // harmless
}

// The loop reaches clients only through the control ops the daemon hands it.
TEST(EventLoop, PublishesAndNotifiesThroughItsControlOps) {
    // Receives what the callbacks below are given. They are lambdas without captures, as plain
    // function pointers require, so they reach this object through ctx.
    struct Seen {
        std::string stream, json, code, text;
        int severity = 0;
    } seen;
    Loop l;
    // Before control ops are set there is nobody to deliver to, and both calls say so by returning
    // false.
    EXPECT_FALSE(event_loop_publish(l.loop, "log", "{}"));
    EXPECT_FALSE(event_loop_notify(l.loop, 1, "code", "text"));
    const el_control_ops ops{
        .ctx = &seen,
        .publish =
            [](void *ctx, const char *stream, const char *json) {
                static_cast<Seen *>(ctx)->stream = stream;
                static_cast<Seen *>(ctx)->json = json;
            },
        .notify =
            [](void *ctx, int severity, const char *code, const char *text) {
                auto *s = static_cast<Seen *>(ctx);
                s->severity = severity;
                s->code = code;
                s->text = text;
            },
        .blocking = nullptr,
        .publish_message = nullptr,
        .publish_station = nullptr,
    };
    event_loop_set_control_ops(l.loop, &ops);
    EXPECT_TRUE(event_loop_publish(l.loop, "status", "{\"a\":1}"));
    EXPECT_EQ(seen.stream, "status");
    EXPECT_EQ(seen.json, "{\"a\":1}");
    EXPECT_FALSE(event_loop_publish(l.loop, nullptr, "{}"));
    // A null text still makes a valid notice: the callback gets an empty string, which it can
    // assign to a std::string without a null check.
    EXPECT_TRUE(event_loop_notify(l.loop, 2, "rx_lane_saturated", nullptr));
    EXPECT_EQ(seen.severity, 2);
    EXPECT_EQ(seen.code, "rx_lane_saturated");
    EXPECT_EQ(seen.text, "");
    event_loop_set_control_ops(l.loop, nullptr);  // the daemon's control server is going
    EXPECT_FALSE(event_loop_publish(l.loop, "status", "{}"));
    EXPECT_FALSE(event_loop_publish(nullptr, "status", "{}"));
}

// Collects what the loop delivers. Handlers run on the loop's thread while the test reads on its
// own, so the list is guarded by the mutex and the gatekeeper count is atomic.
struct Recorder {
    std::vector<loop_message> seen;
    std::atomic<int> gate_calls{0};
    std::mutex m;
};

void record_and_free(event_loop *, loop_message *msg, void *user) {
    auto *r = static_cast<Recorder *>(user);
    {
        std::lock_guard<std::mutex> lock(r->m);
        // This copies the message struct, not its payload, which is freed just below. Tests may
        // therefore look at type and arg in the list, but must not follow the payload pointer.
        r->seen.push_back(*msg);
    }
    std::free(msg->payload);
}

// Runs on the loop's thread and just counts, so tests can tell that the gatekeeper was called
// without affecting what the loop does.
void count_gate(event_loop *, void *user) { static_cast<Recorder *>(user)->gate_calls++; }

TEST(EventLoop, DispatchesByTypeAndRunsTheGatekeeper) {
    Loop l;
    Recorder rec;
    ASSERT_TRUE(event_loop_set_handler(l.loop, LOOP_MSG_TX_CANCEL, record_and_free, &rec));
    // The loop installs its own handler for this type at creation. It has to be removed first,
    // since a type that is taken refuses another handler.
    ASSERT_TRUE(event_loop_set_handler(l.loop, LOOP_MSG_OPERATOR_ID, nullptr, nullptr));  // the loop's own
    ASSERT_TRUE(event_loop_set_handler(l.loop, LOOP_MSG_OPERATOR_ID, record_and_free, &rec));
    // The shutdown type cannot be taken over, and 3 and 38 are not accepted as types that can have
    // a handler.
    EXPECT_FALSE(event_loop_set_handler(l.loop, LOOP_MSG_SHUTDOWN, record_and_free, &rec));
    EXPECT_FALSE(event_loop_set_handler(l.loop, 3, record_and_free, &rec));
    EXPECT_FALSE(event_loop_set_handler(l.loop, 38, record_and_free, &rec));
    event_loop_set_gatekeeper(l.loop, count_gate, &rec);

    // Posted before the run: they wait in the queue.
    loop_message send{LOOP_MSG_TX_CANCEL, std::malloc(40), 40, 1};
    ASSERT_EQ(event_loop_post(l.loop, &send), 0);
    ASSERT_EQ(event_loop_post_operator_id(l.loop, "VERYLONGCALLSIGN99", "JO62qmXYZ"), 0);
    // Two messages are posted and none is handled yet, so the pipeline is busy even though the
    // loop has not started.
    EXPECT_FALSE(event_loop_pipeline_idle(l.loop));
    l.start();
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    {
        std::lock_guard<std::mutex> lock(rec.m);
        ASSERT_EQ(rec.seen.size(), 2u);
        EXPECT_EQ(rec.seen[0].type, uint32_t(LOOP_MSG_TX_CANCEL));
        EXPECT_EQ(rec.seen[0].arg, 40u);
        EXPECT_EQ(rec.seen[1].type, uint32_t(LOOP_MSG_OPERATOR_ID));
        EXPECT_EQ(rec.seen[1].arg, 25u);
    }
    // At least one gatekeeper call goes with each of the two messages. Idle time-outs add more, so
    // an exact count would depend on timing.
    EXPECT_GE(rec.gate_calls.load(), 2);
    EXPECT_EQ(event_loop_processed(l.loop), 2u);
    // The gatekeeper also runs on idle time-outs.
    int before = rec.gate_calls.load();
    EXPECT_TRUE(wait_for([&] { return rec.gate_calls.load() >= before + 2; }));
}

// Reads the payload as two terminated strings, the first at offset 0 and the second at offset 16,
// and joins them with a bar. Each message overwrites the last result, so after two messages the
// string shows the second.
void check_operator_id(event_loop *, loop_message *msg, void *user) {
    auto *out = static_cast<std::string *>(user);
    const char *p = static_cast<const char *>(msg->payload);
    *out = std::string(p) + "|" + std::string(p + 16);
    std::free(msg->payload);
}

void other_handler(event_loop *, loop_message *msg, void *) { std::free(msg->payload); }

// A message type has one owner: another handler is refused (and logged) until the owner removes
// its own, and the owner's handler keeps receiving the messages meanwhile.
TEST(EventLoop, ASecondHandlerOfATypeIsRefused) {
    Loop l;
    Recorder rec;
    int other = 0;
    // Lines from earlier tests may already be in the log, so the check below compares the growth
    // of this count, not its total.
    const size_t refusals = loop_test_logged("loop_handler_taken type=LOOP_MSG_TX_CANCEL").size();
    // An owner is the pair of function and user pointer. The steps run in order on one loop and
    // each depends on the one before; the last leaves record_and_free with rec in place for the
    // message posted afterwards.
    struct Step {
        el_msg_handler fn;
        void *user;
        bool taken;
    } steps[] = {
        {record_and_free, &rec, true},   // the first owner
        {record_and_free, &rec, true},   // the same again changes nothing
        {other_handler, &rec, false},    // another function
        {record_and_free, &other, false},  // the same function for another owner
        {nullptr, nullptr, true},        // the owner removes its handler
        {other_handler, &other, true},   // then another may take the type
        {nullptr, nullptr, true},
        {record_and_free, &rec, true},
    };
    size_t refused = 0;
    for (const Step &st : steps) {
        EXPECT_EQ(event_loop_set_handler(l.loop, LOOP_MSG_TX_CANCEL, st.fn, st.user), st.taken);
        if (!st.taken) ++refused;
    }
    // Each refusal must log one line. Two of the eight steps are refused, so the count grows by 2.
    EXPECT_EQ(loop_test_logged("loop_handler_taken type=LOOP_MSG_TX_CANCEL").size(), refusals + refused);
    EXPECT_EQ(l.loop->handlers[LOOP_MSG_TX_CANCEL].fn, &record_and_free);
    EXPECT_EQ(l.loop->handlers[LOOP_MSG_TX_CANCEL].user, &rec);
    // The loop's own handlers hold their types from its creation on.
    EXPECT_FALSE(event_loop_set_handler(l.loop, LOOP_MSG_OPERATOR_ID, other_handler, nullptr));
    // The refusals must not have disturbed delivery: this one message has to reach the recorder
    // exactly once.
    loop_message send{LOOP_MSG_TX_CANCEL, std::malloc(8), 8, 1};
    ASSERT_EQ(event_loop_post(l.loop, &send), 0);
    l.start();
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_EQ(rec.seen.size(), 1u);
}

TEST(EventLoop, OperatorIdIsCutToItsFields) {
    Loop l;
    std::string got;
    event_loop_set_handler(l.loop, LOOP_MSG_OPERATOR_ID, nullptr, nullptr);  // the loop's own
    ASSERT_TRUE(event_loop_set_handler(l.loop, LOOP_MSG_OPERATOR_ID, check_operator_id, &got));
    ASSERT_EQ(event_loop_post_operator_id(l.loop, "VERYLONGCALLSIGN99", "JO62qmXYZ"), 0);
    // Null fields are allowed and arrive as empty strings, so the handler can read both offsets
    // without a check.
    ASSERT_EQ(event_loop_post_operator_id(l.loop, nullptr, nullptr), 0);
    std::string first;
    l.start();
    ASSERT_TRUE(wait_for([&] { return event_loop_processed(l.loop) >= 1 && !got.empty(); }));
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    EXPECT_EQ(got, "|");  // the second one, with neither field given
    EXPECT_EQ(event_loop_processed(l.loop), 2u);
}

TEST(EventLoop, PayloadsWithoutAHandlerAreFreed) {
    // Run under the sanitizer build: every payload here must be freed by the loop.
    Loop l;
    // The messages cover different ways to end up without a taker: an unknown type, a type with no
    // handler here, a job on the wrong queue and a message that lacks its data.
    loop_message unknown{3, std::malloc(16), 16, 0};
    loop_message seam{LOOP_MSG_TUNE_START, std::malloc(24), 24, 0};
    // The frame owns a second block, so freeing the outer struct alone would leak these 11 bytes.
    auto *frame = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
    frame->payload = static_cast<uint8_t *>(std::malloc(11));
    frame->len = 11;
    loop_message decoded{LOOP_MSG_FRAME_DECODED, frame, sizeof *frame, 0};
    auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
    // The samples are a separate allocation too and must go with the job, even though the job
    // reached the main queue by mistake.
    job->samples = static_cast<float *>(std::calloc(64, sizeof(float)));
    loop_message misplaced{LOOP_MSG_DECODE_JOB, job, sizeof *job, 0};
    loop_message heard{LOOP_MSG_STATION_HEARD, nullptr, 0, 0};
    for (auto *m : {&unknown, &seam, &decoded, &misplaced, &heard}) ASSERT_EQ(event_loop_post(l.loop, m), 0);
    l.start();
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    EXPECT_FALSE(loop_test_logged("Unhandled message type: 3").empty());
    EXPECT_FALSE(loop_test_logged("Decode frame message received on main queue").empty());
    EXPECT_FALSE(loop_test_logged("Station heard message missing data").empty());
}

TEST(EventLoop, ShutdownMessageStillRunsTheGatekeeperAndCounts) {
    Loop l;
    Recorder rec;
    event_loop_set_gatekeeper(l.loop, count_gate, &rec);
    loop_message stop{LOOP_MSG_SHUTDOWN, nullptr, 0, 0};
    ASSERT_EQ(event_loop_post(l.loop, &stop), 0);
    // Runs on the test's own thread. The shutdown message is already queued, so the call ends by
    // itself without start().
    event_loop_run(l.loop);  // returns after the shutdown message
    // One message was queued and the loop ends after it, so the count is exactly 1 here.
    EXPECT_EQ(rec.gate_calls.load(), 1);
    // The shutdown message must count as done like any other, or the two counters would stay one
    // apart after the loop has stopped.
    EXPECT_EQ(event_loop_posted(l.loop), event_loop_done(l.loop));
    EXPECT_FALSE(event_loop_is_running(l.loop));
    EXPECT_FALSE(loop_test_logged("Shutdown message received").empty());
    EXPECT_FALSE(loop_test_logged("Event loop stopped").empty());
}

TEST(EventLoop, RunTwiceAndStopBeforeRun) {
    {
        Loop l;
        l.start();
        // The loop already runs on the runner thread. If this call did not return, the test would
        // hang here; the checks after it show that the first run carries on.
        event_loop_run(l.loop);  // second run on another thread returns at once
        EXPECT_FALSE(loop_test_logged("Event loop already running").empty());
        EXPECT_TRUE(event_loop_is_running(l.loop));
    }
    Loop l;
    // A stop requested before the run is remembered, so the run below returns instead of waiting
    // for messages.
    event_loop_request_stop_async(l.loop);
    event_loop_run(l.loop);
    EXPECT_FALSE(loop_test_logged("Event loop not started: a stop was already requested").empty());
}

TEST(EventLoop, StopAsyncEndsARunningLoop) {
    Loop l;
    l.start();
    event_loop_request_stop_async(l.loop);
    // Joining here proves that the request alone ends the loop. The fixture's stop() later finds
    // the thread no longer joinable and skips its own join.
    l.runner.join();
    EXPECT_FALSE(event_loop_is_running(l.loop));
}

TEST(EventLoop, PostersAndCounters) {
    Loop l;
    // A negative policy is refused before it is queued, so the posted count stays at 0.
    EXPECT_EQ(event_loop_post_relay_policy(l.loop, -1), -1);
    EXPECT_EQ(event_loop_posted(l.loop), 0u);
    ASSERT_EQ(event_loop_post_relay_policy(l.loop, 0), 0);
    EXPECT_EQ(event_loop_post_tx_inhibit(l.loop, false, true), 0);
    EXPECT_FALSE(event_loop_tx_inhibited(l.loop));  // seen at once by other threads
    EXPECT_EQ(event_loop_posted(l.loop), 2u);
    EXPECT_EQ(event_loop_done(l.loop), 0u);
    loop_message m;
    // The loop is not running, so the test takes the messages out itself, with a zero time-out
    // because both are already there. They come out in the order they were posted.
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(l.loop), &m, 0), 0);
    EXPECT_EQ(m.type, uint32_t(LOOP_MSG_RELAY_POLICY));
    EXPECT_EQ(m.arg, 0u);
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(l.loop), &m, 0), 0);
    EXPECT_EQ(m.type, uint32_t(LOOP_MSG_TX_INHIBIT));
    // The post gave on as false and hard as true, so the value is 1 x 2 + 0 = 2.
    EXPECT_EQ(m.arg, 2u);  // hard x 2 + on
}

TEST(EventLoop, PipelineIdleWatchesEveryInput) {
    Loop l;
    l.start();
    // Starts from an idle, running loop, so each busy answer below comes from the one input that
    // was just changed.
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    event_loop_rx_inflight_inc(l.loop);
    EXPECT_FALSE(event_loop_pipeline_idle(l.loop));
    EXPECT_TRUE(event_loop_rx_inflight(l.loop));
    event_loop_rx_inflight_dec(l.loop);
    EXPECT_TRUE(event_loop_pipeline_idle(l.loop));

    event_loop_set_tick_due(l.loop, platform_time_ms());  // due now, not yet posted
    EXPECT_FALSE(event_loop_pipeline_idle(l.loop));
    // Moving the due time 60 s ahead means that no tick is owed now, so the pipeline is idle
    // again.
    event_loop_set_tick_due(l.loop, platform_time_ms() + 60000);
    EXPECT_TRUE(event_loop_pipeline_idle(l.loop));
    event_loop_note_tick_posted(l.loop);
    EXPECT_FALSE(event_loop_pipeline_idle(l.loop));  // posted but not handled
    // The tick was only noted as posted and no message is in the queue, so the test raises the
    // handled count itself to make the two match.
    l.loop->ticks_handled.fetch_add(1);
    EXPECT_TRUE(event_loop_pipeline_idle(l.loop));

    // With the gate at 500, block 500 is done and 501 is not. The inputs for a tick at 501 are
    // therefore still open, while those for 400 are settled.
    event_loop_note_audio_gate(l.loop, 500);
    EXPECT_TRUE(event_loop_audio_block_done(l.loop, 500));
    EXPECT_FALSE(event_loop_audio_block_done(l.loop, 501));
    EXPECT_FALSE(event_loop_tick_inputs_settled(l.loop, 501));
    EXPECT_TRUE(event_loop_tick_inputs_settled(l.loop, 400));
    event_loop_emerg_inflight_inc(l.loop);
    // An emergency decode in flight holds back even the tick at 400, whose audio has long passed
    // the gate.
    EXPECT_FALSE(event_loop_tick_inputs_settled(l.loop, 400));
    event_loop_emerg_inflight_dec(l.loop);
}

// The handler writes these on the loop's thread while the test polls done from its own, so they
// are atomic.
struct SelfPoster {
    std::atomic<int> refused{0};
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
};

// An arg of 1 starts a burst of ten posts from inside the handler. Those posts carry arg 2, so
// when they come round they are simply freed and do not start another burst.
void post_to_self(event_loop *loop, loop_message *msg, void *user) {
    auto *s = static_cast<SelfPoster *>(user);
    if (msg->arg == 1) {
        // Far more than the queue holds: must be refused, never waited on.
        for (int i = 0; i < 10; ++i) {
            loop_message again{LOOP_MSG_MAIL_ANNOUNCE, std::malloc(8), 2, 0};
            if (event_loop_post(loop, &again) == 0) {
                s->accepted++;
            } else {
                // A refused message still belongs to the poster, so its payload must be freed
                // here. An accepted one is freed by the branch below when the loop delivers it.
                std::free(again.payload);
                s->refused++;
            }
        }
        // Set after the last post, so the test reads the two counts when the burst is complete.
        s->done = true;
    } else {
        std::free(msg->payload);
    }
}

TEST(EventLoop, TheLoopThreadNeverBlocksOnItsOwnQueue) {
    // The queue holds 4 messages, and the starting one has left it by the time its handler runs.
    // Of the ten posts 4 therefore fit and 6 are refused.
    Loop l(4, 4);
    SelfPoster s;
    event_loop_set_handler(l.loop, LOOP_MSG_MAIL_ANNOUNCE, post_to_self, &s);
    loop_message first{LOOP_MSG_MAIL_ANNOUNCE, nullptr, 1, 0};
    ASSERT_EQ(event_loop_post(l.loop, &first), 0);
    l.start();
    ASSERT_TRUE(wait_for([&] { return s.done.load(); }));
    EXPECT_EQ(s.accepted.load(), 4);
    EXPECT_EQ(s.refused.load(), 6);
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
}

TEST(EventLoop, DestroyFreesQueuedPayloads) {
    Loop l;
    for (int i = 0; i < 5; ++i) {
        loop_message m{LOOP_MSG_CLIENT_SEND, std::malloc(100), 100, 0};
        ASSERT_EQ(event_loop_post(l.loop, &m), 0);
        // Zeroed memory leaves the job without samples, so the job struct is the one block to free
        // on the decoder queue.
        loop_message d{LOOP_MSG_DECODE_JOB, std::calloc(1, sizeof(decode_job)), sizeof(decode_job), 0};
        ASSERT_EQ(event_loop_post_decoder(l.loop, &d), 0);
    }
    // ~Loop destroys without running: the sanitizer build reports any leak.
}

// A part's record is kept by the loop: the first one in each slot stays, another is refused while
// it is in, and each kept record is freed once, by its owner's function, when the loop goes.
TEST(EventLoop, KeepsOneRecordPerSlotAndFreesItWithTheLoop) {
    // Static, because count_free has to convert to a plain function pointer and so cannot capture.
    // The records a and b hold 0 and 1, their own index into this array.
    static int freed[2];
    // Statics keep their values if the test is repeated in the same process, so they are cleared
    // on each run.
    freed[0] = freed[1] = 0;
    int a = 0, b = 1, spare = 0;
    const auto count_free = [](void *rec) { ++freed[*static_cast<int *>(rec)]; };
    {
        Loop l;
        void *const mac_before = event_loop_record(l.loop, EL_RECORD_MAC);  // the MAC's own, from its attach
        EXPECT_NE(mac_before, nullptr);
        EXPECT_EQ(event_loop_record(l.loop, EL_RECORD_RELAY), nullptr);
        EXPECT_EQ(event_loop_record(l.loop, EL_RECORD_SLOTS), nullptr);
        // A null record, a slot number past the last slot and a null loop are each refused, and
        // the caller keeps its record.
        EXPECT_FALSE(event_loop_keep_record(l.loop, EL_RECORD_RELAY, nullptr, count_free));
        EXPECT_FALSE(event_loop_keep_record(l.loop, EL_RECORD_SLOTS, &spare, count_free));
        EXPECT_FALSE(event_loop_keep_record(nullptr, EL_RECORD_RELAY, &spare, count_free));

        EXPECT_TRUE(event_loop_keep_record(l.loop, EL_RECORD_RELAY, &a, count_free));
        const size_t taken = loop_test_logged("loop_record_taken record=relay").size();
        EXPECT_FALSE(event_loop_keep_record(l.loop, EL_RECORD_RELAY, &b, count_free));
        EXPECT_EQ(loop_test_logged("loop_record_taken record=relay").size(), taken + 1);
        // The rule also covers slots filled by the loop's own parts: the MAC record stays and b is
        // turned away again.
        EXPECT_FALSE(event_loop_keep_record(l.loop, EL_RECORD_MAC, &b, count_free));
        EXPECT_EQ(event_loop_record(l.loop, EL_RECORD_RELAY), &a);
        EXPECT_EQ(event_loop_record(l.loop, EL_RECORD_MAC), mac_before);
        // Records live as long as the loop. The inner scope ends just below and destroys it, which
        // is why the frees are counted outside.
        EXPECT_EQ(freed[0] + freed[1], 0);
    }
    EXPECT_EQ(freed[0], 1);
    EXPECT_EQ(freed[1], 0);  // the refused record stays its caller's
}

// A record asked for is made once, for the loop that keeps it; a make that fails leaves the slot
// empty, logged.
TEST(EventLoop, ARecordAskedForIsMadeOnceAndAFailedMakeIsLogged) {
    static int made;
    made = 0;
    static int rec;
    static event_loop *made_for;
    made_for = nullptr;
    // Notes the loop it was called for, counts the call and then returns the record, in that order
    // through the comma operators.
    const auto make = [](event_loop *loop) -> void * { return made_for = loop, ++made, &rec; };
    const auto fail = [](event_loop *) -> void * { return nullptr; };
    // The record is a static variable, so there is nothing to free when the loop goes.
    const auto keep = [](void *) {};
    Loop l;
    const size_t logged = loop_test_logged("loop_record_not_made record=relay").size();
    // A failed make must not occupy the slot, or the later call with a working make would find it
    // taken.
    EXPECT_EQ(event_loop_record_of(l.loop, EL_RECORD_RELAY, fail, keep), nullptr);
    EXPECT_EQ(loop_test_logged("loop_record_not_made record=relay").size(), logged + 1);
    EXPECT_EQ(event_loop_record(l.loop, EL_RECORD_RELAY), nullptr);
    EXPECT_EQ(event_loop_record_of(l.loop, EL_RECORD_RELAY, make, keep), &rec);
    // The slot is filled now, so the kept record comes back without a second make; the count stays
    // at 1.
    EXPECT_EQ(event_loop_record_of(l.loop, EL_RECORD_RELAY, make, keep), &rec);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(made_for, l.loop);
    EXPECT_EQ(event_loop_record_of(nullptr, EL_RECORD_RELAY, make, keep), nullptr);
    EXPECT_EQ(event_loop_record_of(l.loop, EL_RECORD_SLOTS, make, keep), nullptr);
}

TEST(EventLoop, DecodeFinishReleasesInAirOrder) {
    Loop l;
    Recorder rec;
    event_loop_set_handler(l.loop, LOOP_MSG_FRAME_UNDECODED, record_and_free, &rec);
    uint64_t s1 = event_loop_decode_stamp(l.loop, RX_LANE_ANNOUNCE_1);
    uint64_t s2 = event_loop_decode_stamp(l.loop, RX_LANE_ANNOUNCE_1);
    uint64_t s3 = event_loop_decode_stamp(l.loop, RX_LANE_ANNOUNCE_1);
    // Bulk and emergency lanes hand out stamp 0, which means that their results are not put in
    // order.
    EXPECT_EQ(event_loop_decode_stamp(l.loop, RX_LANE_BULK), 0u);
    EXPECT_EQ(event_loop_decode_stamp(l.loop, RX_LANE_EMERGENCY), 0u);
    ASSERT_EQ(s3, 3u);
    // The tag goes into arg, where the recorder can read it after the payload has been freed.
    auto result = [](uint64_t tag) {
        return loop_message{LOOP_MSG_FRAME_UNDECODED, std::calloc(1, 32), tag, 0};
    };
    loop_message r3 = result(3), r2 = result(2), r1 = result(1);
    event_loop_decode_finish(l.loop, RX_LANE_ANNOUNCE_1, s3, &r3);
    event_loop_decode_finish(l.loop, RX_LANE_ANNOUNCE_1, s2, &r2);
    // Stamps 3 and 2 are parked while stamp 1 is missing, and parked results do not count as
    // posted. Finishing stamp 1 then posts 1, 2 and 3 together.
    EXPECT_EQ(event_loop_posted(l.loop), 0u);
    EXPECT_EQ(loop_test_logged("rx_decode_reordered lane=ANNOUNCE_1").size() >= 2, true);
    event_loop_decode_finish(l.loop, RX_LANE_ANNOUNCE_1, s1, &r1);
    EXPECT_EQ(event_loop_posted(l.loop), 3u);
    // A parked result left at destroy is freed with the order.
    uint64_t s5 = event_loop_decode_stamp(l.loop, RX_LANE_ANNOUNCE_2);
    event_loop_decode_stamp(l.loop, RX_LANE_ANNOUNCE_2);
    loop_message late = result(9);
    // The first stamp of this lane is never finished, so the result for the second stays parked
    // until the loop is destroyed.
    event_loop_decode_finish(l.loop, RX_LANE_ANNOUNCE_2, s5 + 1, &late);
    l.start();
    // The loop reaches idle although one result is still parked, because that result was never
    // posted to the queue.
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(l.loop); }));
    std::lock_guard<std::mutex> lock(rec.m);
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen[0].arg, 1u);
    EXPECT_EQ(rec.seen[1].arg, 2u);
    EXPECT_EQ(rec.seen[2].arg, 3u);
}

}  // namespace
