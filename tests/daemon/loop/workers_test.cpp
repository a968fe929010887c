// Timer thread and decoder workers against a running event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mqueue.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/timer_thread.h"
#include "daemon/modem/channel_plan.h"
#include "tests/daemon/loop/loop_test_util.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace workers_test {

namespace {

// An event loop running on its own thread for the length of a test. Handlers run on that thread,
// so what they share with the test body needs an atomic or a mutex.
struct Running {
    event_loop *loop;
    std::thread runner;
    Running() {
        loop_test_log_init();
        event_loop_config cfg{"W1AW", "FN31", 256, 128};
        loop = event_loop_create(&cfg);
        // The constructor returns once the loop reports that it is running, so a test does not
        // start timing or posting against a loop that is still coming up.
        runner = std::thread([this] { event_loop_run(loop); });
        while (!event_loop_is_running(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: shutdown makes event_loop_run return, join waits for that, and then the
    // loop can be freed. Freed earlier, it would still be in use by the runner, and a std::thread
    // destroyed unjoined ends the program.
    ~Running() {
        event_loop_shutdown(loop);
        runner.join();
        event_loop_destroy(loop);
    }
};

template <class F>
bool wait_for(F cond, int ms = 5000) {
    return loop_test_wait_for(cond, ms);
}

// Runs on the loop's thread while the test reads the count, hence the atomic.
void count_tick(event_loop *, loop_message *, void *user) { ++*static_cast<std::atomic<int> *>(user); }

TEST(TimerThread, TicksReachTheLoop) {
    Running r;
    std::atomic<int> ticks{0};
    event_loop_set_handler(r.loop, LOOP_MSG_TIMER_TICK, count_tick, &ticks);
    // A null loop and an interval of zero are both refused with a null result and a log line.
    EXPECT_EQ(timer_thread_create(nullptr, 100), nullptr);
    EXPECT_EQ(timer_thread_create(r.loop, 0), nullptr);
    EXPECT_FALSE(loop_test_logged("Invalid timer thread parameters").empty());

    timer_thread *t = timer_thread_create(r.loop, 20);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(wait_for([&] { return ticks.load() >= 3; }));
    timer_thread_destroy(t);
    int after = ticks.load();
    // 60 ms is three intervals, so a timer still running would add about three ticks and break the
    // bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_LE(ticks.load(), after + 1);  // at most one already in the queue
    EXPECT_GE(r.loop->ticks_handled.load(), 3u);
    EXPECT_FALSE(loop_test_logged("Timer thread started: interval=20 ms").empty());
    EXPECT_FALSE(loop_test_logged("Timer thread stopped").empty());
}

TEST(TimerThread, StopsPromptlyWhenTheLoopHasStopped) {
    loop_test_log_init();
    event_loop_config cfg{"W1AW", "FN31", 2, 2};
    event_loop *loop = event_loop_create(&cfg);  // never run: its queue fills up
    timer_thread *t = timer_thread_create(loop, 1);
    // At one tick per millisecond, 30 ms offers far more ticks than the small queue takes, so the
    // thread has met a full queue by the time it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto begin = std::chrono::steady_clock::now();
    timer_thread_destroy(t);  // must not hang on the full queue
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    event_loop_destroy(loop);
}

// A decoder that "decodes" a job into its first sample's value, as one byte.
bool fake_decode(decoder_worker *w, decode_job *job, void *) {
    // Returning false without posting stands for a failed decode: the worker counts an error and
    // still completes the job's stamp, so later results are not held up.
    if (job->count == 0) return false;
    // Later stamps finish first, to exercise the decode order.
    std::this_thread::sleep_for(std::chrono::milliseconds(job->stamp < 6 ? 6 - job->stamp : 0));
    uint8_t byte = uint8_t(job->samples[0]);
    decoded_frame frame{};
    frame.lane = job->lane;
    return decoder_post_decoded_payload(w, job, &frame, &byte, 1);
}

struct Frames {
    std::mutex m;
    std::vector<int> bytes;
};

// The handler owns the frame it is given and frees it once the byte is taken.
void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *f = static_cast<Frames *>(user);
    auto *frame = static_cast<decoded_frame *>(msg->payload);
    {
        std::lock_guard<std::mutex> lock(f->m);
        f->bytes.push_back(frame->payload[0]);
    }
    decoded_frame_free(frame);
}

// Builds a job on the heap for a worker to take over. The stamp is drawn here, so the order of
// these calls sets the job's place in the lane's air order. Each call also adds one to the receive
// count, which is taken off again when the job is completed.
loop_message job_message(event_loop *loop, int32_t lane, float value, size_t count = 1) {
    auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
    job->lane = lane;
    // A job with count 0 still gets one float, so that writing samples[0] stays in bounds.
    job->samples = static_cast<float *>(std::calloc(count ? count : 1, sizeof(float)));
    job->samples[0] = value;
    job->count = count;
    job->stamp = event_loop_decode_stamp(loop, lane);
    event_loop_rx_inflight_inc(loop);
    return loop_message{LOOP_MSG_DECODE_JOB, job, sizeof *job, 0};
}

TEST(DecoderWorkers, AnnounceResultsArriveInAirOrder) {
    Running r;
    Frames frames;
    event_loop_set_handler(r.loop, LOOP_MSG_FRAME_DECODED, take_frame, &frames);
    decoder_set_job_fn(fake_decode, nullptr);
    decoder_worker *w1 = decoder_worker_create(r.loop, 1);
    decoder_worker *w2 = decoder_worker_create(r.loop, 2);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    // Stamps 1 to 5 sleep 5, 4, 3, 2 and 1 ms in fake_decode, so with two workers job 2 tends to
    // finish before job 1 and has to be held.
    for (int i = 1; i <= 5; ++i) {
        loop_message m = job_message(r.loop, RX_LANE_ANNOUNCE_0, float(i));
        ASSERT_EQ(event_loop_post_decoder(r.loop, &m), 0);
    }
    loop_message failed = job_message(r.loop, RX_LANE_ANNOUNCE_0, 0, 0);  // decodes nothing
    ASSERT_EQ(event_loop_post_decoder(r.loop, &failed), 0);
    // This is stamp 7. Its result can leave only after stamp 6, the failed job, is completed, so
    // its arrival shows that a failure does not block the lane.
    loop_message after = job_message(r.loop, RX_LANE_ANNOUNCE_0, 7);
    ASSERT_EQ(event_loop_post_decoder(r.loop, &after), 0);

    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(frames.m);
        return frames.bytes.size() == 6;
    }));
    // The last frame can arrive before the workers have finished their bookkeeping, so the
    // counters below are read once the pipeline is idle.
    ASSERT_TRUE(wait_for([&] { return event_loop_pipeline_idle(r.loop); }));
    EXPECT_EQ(frames.bytes, (std::vector<int>{1, 2, 3, 4, 5, 7}));
    EXPECT_FALSE(event_loop_rx_inflight(r.loop));
    // Which worker takes which job varies from run to run, so only the sums are fixed: seven jobs
    // give six decodes and one error.
    EXPECT_EQ(decoder_worker_decoded(w1) + decoder_worker_decoded(w2), 6u);
    EXPECT_EQ(decoder_worker_errors(w1) + decoder_worker_errors(w2), 1u);
    EXPECT_EQ(r.loop->decode_cpu_jobs.load(), 7u);
    // The log outlives a test, so the stop lines are counted before and must grow by exactly one.
    size_t stopped1 = loop_test_logged("Decoder worker 1 stopped: decoded=").size();
    size_t stopped2 = loop_test_logged("Decoder worker 2 stopped: decoded=").size();
    decoder_worker_destroy(w1);
    decoder_worker_destroy(w2);
    decoder_set_job_fn(nullptr, nullptr);
    EXPECT_EQ(loop_test_logged("Decoder worker 1 stopped: decoded=").size(), stopped1 + 1);
    EXPECT_EQ(loop_test_logged("Decoder worker 2 stopped: decoded=").size(), stopped2 + 1);
}

// With no job function installed, a job must still give back its stamp, its receive count and, on
// the bulk lane, its bulk count. This relies on the other tests here setting the function back to
// null when they end.
TEST(DecoderWorkers, WithoutADecoderJobsAreCompletedAndFreed) {
    Running r;
    Frames frames;
    event_loop_set_handler(r.loop, LOOP_MSG_FRAME_DECODED, take_frame, &frames);
    decoder_worker *w = decoder_worker_create(r.loop, 1);
    EXPECT_EQ(decoder_worker_create(nullptr, 2), nullptr);
    for (int lane : {RX_LANE_ANNOUNCE_0, RX_LANE_BULK, RX_LANE_BULK_ANN, RX_LANE_ANNOUNCE_0}) {
        loop_message m = job_message(r.loop, lane, 1);
        // Bulk jobs are also counted in a count of their own, which has to return to 0 as well.
        if (lane == RX_LANE_BULK) event_loop_bulk_inflight_inc(r.loop);
        ASSERT_EQ(event_loop_post_decoder(r.loop, &m), 0);
    }
    // The decoder is installed after this wait, so none of the four jobs above can meet it.
    ASSERT_TRUE(wait_for([&] { return !event_loop_rx_inflight(r.loop); }));
    EXPECT_EQ(r.loop->bulk_inflight.load(), 0);
    // The announce lane's stamps completed: the next job's result is released at once.
    decoder_set_job_fn(fake_decode, nullptr);
    // This stamp follows those of the two ANNOUNCE_0 jobs above. Had either been left open, the
    // result would be held and the wait would time out.
    loop_message m = job_message(r.loop, RX_LANE_ANNOUNCE_0, 9);
    ASSERT_EQ(event_loop_post_decoder(r.loop, &m), 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(frames.m);
        return frames.bytes.size() == 1;
    }));
    decoder_worker_destroy(w);
    decoder_set_job_fn(nullptr, nullptr);
    EXPECT_FALSE(loop_test_logged("Decoder worker 1 received shutdown").empty());
}

TEST(DecoderWorkers, StopPromptlyWhenTheLoopNoLongerTakesMessages) {
    loop_test_log_init();
    // The main queue is small and the decoder queue has room, so all four jobs can be posted while
    // their results cannot all be taken.
    event_loop_config cfg{"W1AW", "FN31", 2, 16};
    event_loop *loop = event_loop_create(&cfg);  // never run: its main queue fills up
    decoder_set_job_fn(fake_decode, nullptr);
    decoder_worker *w = decoder_worker_create(loop, 1);
    for (int i = 0; i < 4; ++i) {
        loop_message m = job_message(loop, i % 2 ? RX_LANE_BULK : RX_LANE_ANNOUNCE_2, float(i));
        ASSERT_EQ(event_loop_post_decoder(loop, &m), 0);
    }
    ASSERT_TRUE(wait_for([&] { return mqueue_is_full(event_loop_get_main_queue(loop)); }));
    // The full queue shows that the first results are in; the pause lets the worker run into the
    // refusal with the next one before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto begin = std::chrono::steady_clock::now();
    decoder_worker_destroy(w);  // refused results are freed, jobs left queued go with the loop
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    decoder_set_job_fn(nullptr, nullptr);
    event_loop_destroy(loop);
}

TEST(DecoderWorkers, FzevraCarriageResultsAreNotHeldBack) {
    Running r;
    Frames frames;
    event_loop_set_handler(r.loop, LOOP_MSG_FRAME_DECODED, take_frame, &frames);
    decoder_set_job_fn(fake_decode, nullptr);
    // The plan outlasts this test, so the one in force is remembered and put back at the end.
    const channel_plan *before = channel_plan_select(1);  // ANNOUNCE_0 carries FZevra
    decoder_worker *w = decoder_worker_create(r.loop, 1);
    event_loop_decode_stamp(r.loop, RX_LANE_ANNOUNCE_0);           // stamp 1: a job that never ends
    loop_message m = job_message(r.loop, RX_LANE_ANNOUNCE_0, 42);  // stamp 2
    ASSERT_EQ(event_loop_post_decoder(r.loop, &m), 0);
    // On a lane that keeps air order, stamp 2 would wait for stamp 1 and this would time out.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(frames.m);
        return frames.bytes.size() == 1;
    }));
    decoder_worker_destroy(w);
    decoder_set_job_fn(nullptr, nullptr);
    // Turns the remembered pointer back into the index that selects it: 1 for FZEVRA_PLAN,
    // otherwise 0.
    channel_plan_select(before == &FZEVRA_PLAN ? 1 : 0);
}

// A decoder that never decodes: every job reports "not decoded" with a notice of 3.5 Hz.
bool never_decodes(decoder_worker *w, decode_job *job, void *) {
    decoder_post_not_decoded(w, job, 3.5f);
    return false;
}

struct Outcomes {
    std::mutex m;
    std::vector<std::pair<uint32_t, int32_t>> seen;  // type, lane
};

void take_outcome(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    // The two message types carry the lane differently: LOOP_MSG_DETECT_NO_DECODE has it in arg,
    // while LOOP_MSG_FRAME_UNDECODED has it in the payload and uses arg for the payload's size.
    int32_t lane = msg->type == LOOP_MSG_DETECT_NO_DECODE
                       ? int32_t(msg->arg)
                       : static_cast<undecoded_frame *>(msg->payload)->lane;
    if (msg->type == LOOP_MSG_FRAME_UNDECODED) {
        EXPECT_EQ(msg->arg, sizeof(undecoded_frame));
        EXPECT_EQ(static_cast<undecoded_frame *>(msg->payload)->notice_hz, 3.5f);
    }
    std::lock_guard<std::mutex> lock(o->m);
    o->seen.emplace_back(msg->type, lane);
    // Freed after the lane has been read from it; for a message with a null payload this does
    // nothing.
    std::free(msg->payload);
}

TEST(DecoderWorkers, NotDecodedOutcomesByLane) {
    Running r;
    Outcomes o;
    event_loop_set_handler(r.loop, LOOP_MSG_DETECT_NO_DECODE, take_outcome, &o);
    event_loop_set_handler(r.loop, LOOP_MSG_FRAME_UNDECODED, take_outcome, &o);
    decoder_set_job_fn(never_decodes, nullptr);
    decoder_worker *w = decoder_worker_create(r.loop, 1);
    struct Job {
        int32_t lane;
        uint64_t sync;
    } jobs[] = {{RX_LANE_EMERGENCY, 500},
                {RX_LANE_ANNOUNCE_1, 900},
                {RX_LANE_BULK, 700},
                {RX_LANE_BULK_ANN, 0},
                {RX_LANE_BULK_ANN, 800}};
    // One worker takes the jobs in the order of the table, so the outcomes can be compared as an
    // exact sequence.
    for (const Job &j : jobs) {
        loop_message m = job_message(r.loop, j.lane, 1);
        // Set before posting, because the job belongs to the worker once it is queued.
        static_cast<decode_job *>(m.payload)->sync_abs = j.sync;
        // Takes back the one that job_message added. Left in, it would keep the receive count
        // above 0 and the wait below would time out.
        if (j.lane == RX_LANE_EMERGENCY)
            event_loop_rx_inflight_dec(r.loop);  // emergency jobs are not counted as receive jobs
        ASSERT_EQ(event_loop_post_decoder(r.loop, &m), 0);
    }
    // The receive count shows that the jobs are done, and the idle pipeline that their messages
    // have been handled too.
    ASSERT_TRUE(
        wait_for([&] { return !event_loop_rx_inflight(r.loop) && event_loop_pipeline_idle(r.loop); }));
    decoder_worker_destroy(w);
    decoder_set_job_fn(nullptr, nullptr);
    using P = std::pair<uint32_t, int32_t>;
    std::lock_guard<std::mutex> lock(o.m);
    // The emergency job posts nothing, even with a sync of 500. The other four each report a
    // detection without a decode. ANNOUNCE_1 with sync 900 and BULK_ANN with 800 also give an
    // undecoded frame, while BULK with 700 and the BULK_ANN job with sync 0 do not.
    EXPECT_EQ(o.seen, (std::vector<P>{{LOOP_MSG_DETECT_NO_DECODE, RX_LANE_ANNOUNCE_1},
                                      {LOOP_MSG_FRAME_UNDECODED, RX_LANE_ANNOUNCE_1},  // held, then released
                                      {LOOP_MSG_DETECT_NO_DECODE, RX_LANE_BULK},
                                      {LOOP_MSG_DETECT_NO_DECODE, RX_LANE_BULK_ANN},
                                      {LOOP_MSG_DETECT_NO_DECODE, RX_LANE_BULK_ANN},
                                      {LOOP_MSG_FRAME_UNDECODED, RX_LANE_BULK_ANN}}));
}

}  // namespace

}  // namespace workers_test
