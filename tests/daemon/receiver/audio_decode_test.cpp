// Bursts in real audio through a real receiver, real decoder workers and a real event loop.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "daemon/frames/announce.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/rx_decode.h"
#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/channel_sim.h"

namespace {

constexpr size_t k_block = 512;

using frame_t = std::array<uint8_t, 11>;

struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<frame_t> frames;
    std::vector<int32_t> lanes;
    std::vector<uint64_t> syncs;
    int undecoded = 0;
};

void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    auto *f = static_cast<decoded_frame *>(msg->payload);
    {
        std::lock_guard<std::mutex> hold(o->m);
        frame_t fr{};
        std::copy(f->payload, f->payload + std::min<uint64_t>(f->len, 11), fr.begin());
        o->frames.push_back(fr);
        o->lanes.push_back(f->lane);
        o->syncs.push_back(f->sync_abs);
    }
    o->cv.notify_all();
    loop_message_free_payload(msg);
}

void take_undecoded(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    {
        std::lock_guard<std::mutex> hold(o->m);
        o->undecoded++;
    }
    o->cv.notify_all();
    loop_message_free_payload(msg);
}

struct Station {
    event_loop *loop = nullptr;
    std::thread runner;
    std::vector<decoder_worker *> workers;
    receiver *rx = nullptr;
    Outcomes out;

    static void post_job(decode_job *job, void *user) {
        auto *s = static_cast<Station *>(user);
        job->stamp = event_loop_decode_stamp(s->loop, job->lane);
        event_loop_count_in_flight(s->loop, job->lane, true);
        loop_message msg{LOOP_MSG_DECODE_JOB, job, sizeof *job, 0};
        if (event_loop_post_decoder(s->loop, &msg) != 0) decode_job_free(job);
    }

    explicit Station(int worker_count) {
        event_loop_config cfg{"W1AW", "FN31", 64, 64};
        loop = event_loop_create(&cfg);
        event_loop_set_handler(loop, LOOP_MSG_FRAME_DECODED, take_frame, &out);
        event_loop_set_handler(loop, LOOP_MSG_FRAME_UNDECODED, take_undecoded, &out);
        runner = std::thread([this] { event_loop_run(loop); });
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = post_job;
        c.user = this;
        c.bulk_armed_only = true;
        rx = receiver_create(&c);
        decoder_set_job_fn(rx_decode_job, rx);
        for (int i = 1; i <= worker_count; i++) workers.push_back(decoder_worker_create(loop, i));
    }
    ~Station() {
        for (decoder_worker *w : workers) decoder_worker_destroy(w);
        decoder_set_job_fn(nullptr, nullptr);
        event_loop_shutdown(loop);
        runner.join();
        event_loop_destroy(loop);
        receiver_destroy(rx);
    }
    void feed(const std::vector<float> &x) {
        for (size_t off = 0; off < x.size(); off += k_block)
            receiver_feed(rx, x.data() + off, std::min(k_block, x.size() - off));
    }
    // Waits until n outcomes (frames and undecoded records) arrived, or 10 s passed.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(out.m);
        return out.cv.wait_for(hold, std::chrono::seconds(10),
                               [&] { return out.frames.size() + size_t(out.undecoded) >= n; });
    }
};

// An announce frame's burst on a lane, as the modem renders it.
std::vector<float> render(const frame_t &f, float carrier_hz) {
    uint8_t air[ANNOUNCE_AIR_LEN];
    announce_air_encode(f.data(), air);
    uint8_t bits[ANN_DATA_BITS];
    for (int i = 0; i < ANN_DATA_BITS; i++) bits[i] = uint8_t((air[i / 8] >> (7 - i % 8)) & 1);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    ann_frame_generate(bits, carrier_hz, mod.data(), mod.size());
    std::vector<float> out(ANN_BURST_SAMPLES);
    for (size_t i = 0; i < out.size(); i++) out[i] = mod[i].re;
    return out;
}

struct Placed {
    int32_t lane;
    size_t at;
    frame_t frame;
};

// Bursts placed on their lanes, passed through the channel simulator at 12 dB.
std::vector<float> air(const std::vector<Placed> &bursts, size_t length) {
    std::vector<float> clean(length, 0.0f);
    for (const Placed &b : bursts) {
        const std::vector<float> s = render(b.frame, channel_plan_center_hz(b.lane));
        for (size_t i = 0; i < s.size(); i++) clean[b.at + i] += s[i];
    }
    chansim_params p;
    p.seed = 5;
    p.snr_db = 12.0;
    p.tail_samples = 0;
    std::vector<float> out(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), out.data(), out.size());
    return out;
}

frame_t frame_of(uint32_t seed) {
    std::mt19937 rng(seed);
    frame_t f;
    for (uint8_t &b : f) b = uint8_t(rng());
    return f;
}

TEST(AudioDecode, AnnounceBurstsComeOutOnTheLoopInAirOrderWithOneOrTwoWorkers) {
    const std::vector<Placed> bursts = {
        {RX_LANE_ANNOUNCE_1, 20000, frame_of(1)},
        {RX_LANE_ANNOUNCE_0, 26000, frame_of(2)},
        {RX_LANE_ANNOUNCE_2, 31000, frame_of(3)},
        {RX_LANE_BULK_ANN, 40000, frame_of(4)},
    };
    const std::vector<float> audio = air(bursts, 72000);
    std::vector<std::vector<frame_t>> runs;
    for (int workers : {1, 2}) {
        LogWatch w;
        Station s(workers);
        s.feed(audio);
        ASSERT_TRUE(s.wait_for(bursts.size())) << workers;
        std::lock_guard<std::mutex> hold(s.out.m);
        EXPECT_EQ(0, s.out.undecoded);
        ASSERT_EQ(bursts.size(), s.out.frames.size());
        for (size_t i = 0; i < bursts.size(); i++) {
            EXPECT_EQ(bursts[i].frame, s.out.frames[i]) << i;
            EXPECT_EQ(bursts[i].lane, s.out.lanes[i]) << i;
            EXPECT_NEAR(double(bursts[i].at), double(s.out.syncs[i]), 8.0) << i;
        }
        EXPECT_EQ(bursts.size(), w.events("rx_frame_decoded").size());
        runs.push_back(s.out.frames);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
