// experiment
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/decode_job.h"
#include "daemon/receiver/rx_decode.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_render.h"
#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/channel_sim.h"

namespace {

struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int32_t> lanes;
    std::vector<uint64_t> syncs;
    std::vector<float> snrs;
    int undecoded = 0;
};

void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    auto *f = static_cast<decoded_frame *>(msg->payload);
    {
        std::lock_guard<std::mutex> hold(o->m);
        o->payloads.emplace_back(f->payload, f->payload + f->len);
        o->lanes.push_back(f->lane);
        o->syncs.push_back(f->sync_abs);
        o->snrs.push_back(f->snr_db);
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
        event_loop_post_decode_job(static_cast<Station *>(user)->loop, job);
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
};

TEST(BulkBurst, Experiment) {
    const tx_sender me{.callsign = "N0AAA", .token = "FN31", .operator_present = 1};
    std::vector<uint8_t> msg(900);
    std::mt19937 rng(3);
    for (auto &b : msg) b = uint8_t(rng());
    tx_transmission tx{};
    ASSERT_EQ(0, tx_transmission_build_bulk(&tx, &me, "N0BBB", msg.data(), uint32_t(msg.size()), 2, nullptr, nullptr));
    printf("frames=%d r0=%d r1=%d\n", tx.plan.frame_count, tx.plan.frames[0].rung, tx.plan.frames[1].rung);
    arena *a = arena_create(size_t(16) << 20);
    float *out = nullptr;
    size_t count = 0;
    ASSERT_EQ(0, tx_render_transmission(&tx, RX_LANE_ANNOUNCE_0, a, &out, &count));
    const size_t lead = 30000;
    std::vector<float> clean(out, out + count);
    std::free(out);
    chansim_params p;
    p.seed = 9;
    p.snr_db = 6.0;
    p.delay_samples = double(lead);
    p.tail_samples = 30000;
    std::vector<float> audio(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), audio.data(), audio.size());
    LogWatch w;
    Station s(1);
    int64_t strides[3] = {71808, 71808, 71808};
    bulk_arm_grid grid;
    ASSERT_TRUE(bulk_arm_grid_build(&grid, BULK_LAYOUT_FDM, tx.plan.frame_count, 2, 0, tx.plan.frame_count, strides));
    receiver_arm_bulk_grid(s.rx, lead + 17896, &grid, false);
    for (size_t off = 0; off < audio.size(); off += 1024)
        receiver_feed(s.rx, audio.data() + off, std::min<size_t>(1024, audio.size() - off));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::lock_guard<std::mutex> hold(s.out.m);
    for (size_t i = 0; i < s.out.payloads.size(); i++) printf("lane %d sync %lu len %zu\n", s.out.lanes[i], s.out.syncs[i], s.out.payloads[i].size());
    printf("undecoded %d\n", s.out.undecoded);
    for (auto &e : w.events("rx_dispatch")) printf("%s\n", e.c_str());
    for (auto &e : w.events("rx_frame_decode_failed")) printf("%s\n", e.c_str());
    tx_transmission_free(&tx);
    arena_destroy(a);
}

TEST(BulkBurst, SnrExperiment) {
    const tx_sender me{.callsign = "N0AAA", .token = "FN31", .operator_present = 1};
    tx_beacon b{};
    ASSERT_EQ(0, tx_transmission_build_presence_beacon(&b, &me, 0));
    arena *a = arena_create(size_t(16) << 20);
    float *out = nullptr;
    size_t count = 0;
    ASSERT_EQ(0, tx_render_beacon(b.air, RX_LANE_ANNOUNCE_0, a, &out, &count));
    std::vector<float> one(out, out + count);
    std::free(out);
    double p = 0;
    for (float v : one) p += double(v) * v;
    p /= double(one.size());
    for (int snr : {-12, -11, -10, -9, -8, -6, -3, 0, 3, 10, 20}) {
        const size_t gap = 24000, n = 40;
        std::vector<float> clean(gap + n * (count + gap), 0.0f);
        for (size_t i = 0; i < n; i++) std::copy(one.begin(), one.end(), clean.begin() + gap + i * (count + gap));
        chansim_params cp;
        cp.seed = 11 + snr;
        cp.snr_db = snr;
        cp.signal_power = p;
        cp.tail_samples = 0;
        std::vector<float> audio(chansim_output_len(&cp, clean.size()));
        chansim_apply(&cp, clean.data(), clean.size(), audio.data(), audio.size());
        Station s(2);
        for (size_t off = 0; off < audio.size(); off += 1024)
            receiver_feed(s.rx, audio.data() + off, std::min<size_t>(1024, audio.size() - off));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::lock_guard<std::mutex> hold(s.out.m);
        std::vector<float> v = s.out.snrs;
        std::sort(v.begin(), v.end());
        double lin = 0;
        for (float x : v) lin += std::pow(10.0, x / 10.0);
        lin = v.empty() ? 0 : lin / double(v.size());
        printf("snr %d meanlin %.4f truelin %.4f diff %.4f ", snr, lin, std::pow(10.0, snr / 10.0), lin - std::pow(10.0, snr / 10.0));
        printf("snr %d decoded %zu median %.2f min %.2f max %.2f\n", snr, v.size(), v.empty() ? 0.0 : v[v.size() / 2],
               v.empty() ? 0.0 : v.front(), v.empty() ? 0.0 : v.back());
    }
    arena_destroy(a);
}

}  // namespace
