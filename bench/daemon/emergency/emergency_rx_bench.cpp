// The emergency receiver's costs and curve: one soft decode job (the decoder worker's road for
// every distress frame; goals median under 30 ms, p99 under 100 ms), decode success against SNR in
// 2500 Hz through the channel simulator with offsets within +-24 Hz for 1, 2 and 4 copies combined
// (frames per point from ZEVRA_BENCH_FRAMES, default 40), twice: with each frame placed where a
// detection would put it (BM_DecodeCurve), and through the station's whole receive chain
// (BM_DecodeCurveReceived: the receiver's sync detection in continuous noise, its dispatch, a
// decoder worker on a real event loop and the loop's combiner; BM_DecodeCurvePinned: the same with
// each copy pinned as after a decoded earlier frame of its burst), one combiner
// observe with three partners (goal under 5 ms), one observe of an audio copy combined with an
// earlier one through their joint reading, and the relay hold-offs of 8 stations hearing one
// call (spread and collisions). Missed frames of the curves are sorted by why: how many of their
// copies the combiner holds at an offset within its partner tolerance of the true one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/receiver/emergency_combine.h"
#include "daemon/emergency/ems_table.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/receiver/rx_decode.h"
#include "tests/support/burst_scene.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"
#include "tests/support/loop_lent.h"

namespace {

constexpr size_t k_frame = 119040, k_margin = 6000, k_total = k_frame + 2 * k_margin;
const uint8_t k_data[11] = {0x13, 0x05, 0x2a, 0x33, 0x04, 0x55, 0x66, 0x07, 0x18, 0x29, 0x3a};

std::vector<float> clean_frame(long shift) {
    uint8_t bits[EMERG_BITS];
    emsoft_encode_polar(k_data, bits);
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    std::vector<cf32> body(k_frame);
    fsk_modulate(bits, EMERG_BITS, body.data(), body.size(), &p);
    std::vector<float> out(k_total, 0.0f);
    for (size_t i = 0; i < k_frame; i++) out[size_t(long(k_margin) + shift) + i] = body[i].re;
    return out;
}

// One received copy: a frame at offset f (its start moved as a sync detection would place it),
// through AWGN at snr_db.
std::vector<float> noisy_copy(double snr_db, uint64_t seed, double f, bool moved = true) {
    const std::vector<float> clean = clean_frame(moved ? std::lround(f * 230.4) : 0);
    chansim_params p;
    p.seed = seed;
    p.snr_db = snr_db;
    p.freq_offset_hz = f;
    p.tail_samples = 0;
    std::vector<float> out(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), out.data(), out.size());
    out.resize(clean.size());
    return out;
}

long frames_per_point() {
    const char *e = std::getenv("ZEVRA_BENCH_FRAMES");
    const long n = e ? std::atol(e) : 0;
    return n > 0 ? n : 40;
}

// Why frames that did not decode were missed, read from the combiner once a frame's copies are
// all in: each copy's group (the one opened by its observation, found by the first position), and
// whether the offset its own search measured lies within the combiner's 2 Hz partner tolerance
// of the true one, or a whole number of tone spacings (6.25 Hz) away from it.
struct miss_counts {
    long frames = 0, tried = 0;  // missed frames; those for which a combination was tried
    long usable[5] = {};         // missed frames by their copies measured within 2 Hz
    long copies = 0, unheard = 0, off = 0, alias = 0;
};

void count_miss(emcomb *comb, const std::vector<int64_t> &starts, double f, miss_counts *m) {
    emcomb_stats st{};
    emcomb_get_stats(comb, &st);
    m->frames++;
    m->tried += st.combine_calls > 0;
    static emcomb_group g;
    int usable = 0;
    for (int64_t start : starts) {
        double err = -1.0;
        for (int i = 0; i < EMCOMB_GROUPS; i++)
            if (emcomb_group_at(comb, i, &g) && g.used && std::llabs(g.first - start) <= 6553) {
                const double e = std::fabs(double(g.frequency) - f);
                if (err < 0.0 || e < err) err = e;
            }
        m->copies++;
        if (err < 0.0) {
            m->unheard++;
        } else if (err > double(EMCOMB_FREQ_TOL_HZ)) {
            m->off++;
            m->alias += std::fabs(err - 6.25 * std::round(err / 6.25)) < 1.0;
        } else {
            usable++;
        }
    }
    m->usable[std::min(usable, 4)]++;
}

void report_miss(benchmark::State &state, const miss_counts &m, long frames, int copies) {
    state.counters["miss_tried"] = double(m.tried) / double(frames);
    for (int u = 0; u <= std::min(copies, 4); u++)
        state.counters["miss_usable" + std::to_string(u)] = double(m.usable[u]) / double(frames);
    const double c = m.copies ? double(m.copies) : 1.0;
    state.counters["miss_copy_unheard"] = double(m.unheard) / c;
    state.counters["miss_copy_off2hz"] = double(m.off) / c;
    state.counters["miss_copy_alias"] = double(m.alias) / c;
}

void BM_SoftDecodeJob(benchmark::State &state) {
    emergency_rx *rx = emergency_rx_create(12000.0f);
    const std::vector<float> audio = noisy_copy(-17.0, 9, 7.3);
    emergency_soft_frame soft{};
    for (auto _ : state) {
        uint8_t out[11];
        size_t len = 0;
        emergency_rx_report rep;
        benchmark::DoNotOptimize(
            emergency_rx_decode_soft(rx, audio.data(), audio.size(), 0.0f, -1.0f, false, out, &len, &rep, &soft));
    }
    emergency_rx_destroy(rx);
}
BENCHMARK(BM_SoftDecodeJob)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(false)
    ->ComputeStatistics("p99", [](const std::vector<double> &v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(std::ceil(0.99 * double(s.size()))) - 1)];
    });

// Decode success at one SNR (state.range(0) tenths of a dB) with range(1) copies of a frame from one
// station (offset within +-24 Hz), heard 40 s apart: each copy goes through the receiver and the
// combiner as a decoder worker does (with the offset its own decode measured: copies whose
// searches went more than 2 Hz apart are not partners), and the frame counts when any copy decodes
// alone or combined.
void BM_DecodeCurve(benchmark::State &state) {
    const double snr = double(state.range(0)) / 10.0;
    const int copies = int(state.range(1));
    const long n = frames_per_point();
    emergency_rx *rx = emergency_rx_create(12000.0f);
    long ok = 0;
    miss_counts miss;
    for (auto _ : state) {
        std::mt19937 rng(uint32_t(1000 + state.range(0)));
        std::uniform_real_distribution<double> off(-24.0, 24.0);
        ok = 0;
        miss = miss_counts{};
        for (long k = 0; k < n; k++) {
            const double f = off(rng);
            emcomb *comb = emcomb_create();
            bool decoded = false;
            std::vector<int64_t> starts;
            for (int c = 0; c < copies && !decoded; c++) {
                starts.push_back(EMCOMB_FRAME_PERIOD + c * (40 * 12000 + 301));
                const std::vector<float> a = noisy_copy(snr, uint64_t(k * 8 + c + 1), f);
                static emergency_soft_frame soft;
                uint8_t out[11];
                size_t len = 0;
                emergency_rx_report rep;
                const bool alone = emergency_rx_decode_soft(rx, a.data(), a.size(), 0.0f, -1.0f, false, out,
                                                            &len, &rep, &soft) == 1;
                decoded = alone && std::memcmp(out, k_data, 11) == 0;
                if (decoded || !soft.valid) continue;
                const emcomb_observation obs{.position = EMCOMB_FRAME_PERIOD + c * (40 * 12000 + 301),
                                             .offset_hz = rep.offset_hz,
                                             .snr = soft.snr,
                                             .metrics = soft.metrics,
                                             .decoded = false,
                                             .frame = nullptr,
                                             .coherent = soft.coherent ? &soft.coh : nullptr};
                emcomb_result r;
                decoded = emcomb_observe(comb, &obs, &r) && std::memcmp(r.frame, k_data, 11) == 0;
            }
            if (!decoded) count_miss(comb, starts, f, &miss);
            emcomb_destroy(comb);
            ok += decoded;
        }
    }
    emergency_rx_destroy(rx);
    state.counters["snr_db"] = snr;
    state.counters["copies"] = copies;
    state.counters["frames"] = double(n);
    state.counters["success"] = double(ok) / double(n);
    report_miss(state, miss, n, copies);
}
// The offset one copy's own search measures, with the same noise searched twice: as a detection
// places it (hint 0, +-24 Hz, the start moving with the frequency) and as a pin takes it (the true
// offset as hint, the receiver's +-14 Hz, the start fixed). Shares of copies measured more than
// 2 Hz off (the combiner's partner tolerance) and of those a whole tone spacing (6.25 Hz) off:
// without the time coupling a neighbouring tone's alias is not pushed out of the symbols.
void BM_OffsetSearch(benchmark::State &state) {
    const double snr = double(state.range(0)) / 10.0;
    const long n = frames_per_point();
    emergency_rx *rx = emergency_rx_create(12000.0f);
    long off[2] = {}, alias[2] = {};
    for (auto _ : state) {
        std::mt19937 rng(uint32_t(1000 + state.range(0)));
        std::uniform_real_distribution<double> draw(-24.0, 24.0);
        off[0] = off[1] = alias[0] = alias[1] = 0;
        for (long k = 0; k < n; k++) {
            const double f = draw(rng);
            for (int pinned = 0; pinned < 2; pinned++) {
                const std::vector<float> a = noisy_copy(snr, uint64_t(k * 8 + 1), f, pinned == 0);
                uint8_t out[11];
                size_t len = 0;
                emergency_rx_report rep;
                emergency_rx_decode_soft(rx, a.data(), a.size(), pinned ? float(f) : 0.0f,
                                         pinned ? 14.0f : -1.0f, pinned == 1, out, &len, &rep, nullptr);
                const double e = std::fabs(double(rep.offset_hz) - f);
                off[pinned] += e > double(EMCOMB_FREQ_TOL_HZ);
                alias[pinned] +=
                    e > double(EMCOMB_FREQ_TOL_HZ) && std::fabs(e - 6.25 * std::round(e / 6.25)) < 1.0;
            }
        }
    }
    emergency_rx_destroy(rx);
    state.counters["snr_db"] = snr;
    state.counters["frames"] = double(n);
    state.counters["placed_off2hz"] = double(off[0]) / double(n);
    state.counters["placed_alias"] = double(alias[0]) / double(n);
    state.counters["pinned_off2hz"] = double(off[1]) / double(n);
    state.counters["pinned_alias"] = double(alias[1]) / double(n);
}
BENCHMARK(BM_OffsetSearch)->DenseRange(-250, -210, 10)->Iterations(1)->Unit(benchmark::kSecond);

void curve_args(benchmark::internal::Benchmark *b) {
    // Each count of copies from below its waterfall to where every frame decodes.
    for (int copies : {1, 2, 4})
        for (int t = -250 - 10 * copies; t <= -160 - 10 * copies; t += 5) b->Args({t, copies});
}
BENCHMARK(BM_DecodeCurve)->Apply(curve_args)->Iterations(1)->Unit(benchmark::kSecond);

// A station's receive chain for one frame's copies: the receiver fed in blocks as the audio thread
// feeds it, its decode jobs posted to a real event loop, one decoder worker running the daemon's
// decode body, and the loop's own combiner (fresh for each frame, so copies of earlier frames
// never join).
struct rx_chain {
    event_loop *loop = nullptr;
    std::thread runner;
    decoder_worker *worker = nullptr;
    receiver *rx = nullptr;
    long dispatched = 0;
    std::vector<uint64_t> emerg_syncs;  // sync of each emergency job, in dispatch order
    std::mutex m;
    std::condition_variable cv;
    uint64_t posted = 0;  // decoded frames the loop took
    bool got_frame = false;

    static void post_job(decode_job *job, void *user) {
        auto *c = static_cast<rx_chain *>(user);
        c->dispatched++;
        if (job->lane == RX_LANE_EMERGENCY) c->emerg_syncs.push_back(job->sync_abs);
        event_loop_post_decode_job(c->loop, job);
    }
    static void take_frame(event_loop *, loop_message *msg, void *user) {
        auto *c = static_cast<rx_chain *>(user);
        const auto *f = static_cast<const decoded_frame *>(msg->payload);
        {
            std::lock_guard<std::mutex> hold(c->m);
            c->posted++;
            if (f->lane == RX_LANE_EMERGENCY && f->len == 11 && std::memcmp(f->payload, k_data, 11) == 0)
                c->got_frame = true;
        }
        c->cv.notify_all();
        loop_message_free_payload(msg);
    }

    bool open() {
        const event_loop_config cfg{"N0BNC", "FN31", 64, 64};
        loop = event_loop_create(&cfg);
        if (!loop) return false;
        event_loop_set_handler(loop, LOOP_MSG_FRAME_DECODED, take_frame, this);
        runner = std::thread([this] { event_loop_run(loop); });
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = post_job;
        c.user = this;
        c.bulk_armed_only = true;
        rx = receiver_create(&c);
        if (!rx) return false;
        decoder_set_job_fn(rx_decode_job, rx);
        worker = decoder_worker_create(loop, 1);
        return worker != nullptr;
    }
    ~rx_chain() {
        decoder_worker_destroy(worker);
        decoder_set_job_fn(nullptr, nullptr);
        if (loop) {
            event_loop_shutdown(loop);
            if (runner.joinable()) runner.join();
            event_loop_destroy(loop);
        }
        receiver_destroy(rx);
    }
    void feed(const float *x, size_t n) {
        for (size_t off = 0; off < n; off += 512) receiver_feed(rx, x + off, std::min<size_t>(512, n - off));
    }
    // Waits until every job dispatched so far is decoded or given up and each decoded frame reached
    // the loop; false after a minute.
    bool settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (decoder_worker_decoded(worker) + decoder_worker_errors(worker) < uint64_t(dispatched)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_until(hold, until, [&] { return posted >= decoder_worker_decoded(worker); });
    }
};

// The rendered burst (sync and frame) and how much stronger the whole burst is than its frame, so
// that the SNR below is the frame's, as in BM_DecodeCurve.
const std::vector<float> &rendered_burst(double *burst_over_frame_db) {
    static const std::vector<float> burst = [] {
        std::vector<float> b(EMERG_RX_BURST_SAMPLES);
        b.resize(emerg_rx_render(k_data, b.data(), b.size()));
        return b;
    }();
    const size_t sync = size_t(EMERG_RX_BURST_SAMPLES - EMERG_RX_FRAME_SAMPLES);
    *burst_over_frame_db =
        10.0 * std::log10(chansim_burst_power(burst.data(), burst.size(), 0, burst.size()) /
                          chansim_burst_power(burst.data(), burst.size(), sync, burst.size()));
    return burst;
}

// Decode success at one SNR with range(1) copies 40 s apart, as BM_DecodeCurve (the same offsets
// and counts) but through the receive chain: each frame's copies, with 6 s of noise before the
// first (the detector's estimators learn the noise as they would on a running station), go into
// the receiver as one stretch of audio; after each copy the chain settles, and the frame counts
// when the loop takes it. "detected" is the share of copies fed for which an emergency job was
// dispatched within a burst's merge distance of the true sync. pinned: before each copy the
// receiver is armed as the loop arms it once the burst's previous frame decoded (that frame's
// start and offset, here the true ones), so the copy is taken where the pin puts it even when
// its sync goes unseen.
void run_received_curve(benchmark::State &state, bool pinned) {
    static const bool logs_quiet = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        return true;
    }();
    (void)logs_quiet;
    const double snr = double(state.range(0)) / 10.0;
    const int copies = int(state.range(1));
    const long n = frames_per_point();
    double over_db = 0.0;
    const std::vector<float> &burst = rendered_burst(&over_db);
    constexpr uint64_t k_lead = 6 * 12000, k_gap = 40 * 12000 + 301, k_tail = 18000;
    long ok = 0, fed = 0, detected = 0, emerg_jobs = 0;
    miss_counts miss;
    for (auto _ : state) {
        std::mt19937 rng(uint32_t(1000 + state.range(0)));
        std::uniform_real_distribution<double> off(-24.0, 24.0);
        ok = fed = detected = emerg_jobs = 0;
        miss = miss_counts{};
        for (long k = 0; k < n; k++) {
            const double f = off(rng);
            std::vector<scene_burst> bursts;
            for (int c = 0; c < copies; c++)
                bursts.push_back(scene_burst{.samples = burst.data(),
                                             .count = burst.size(),
                                             .at = k_lead + uint64_t(c) * k_gap,
                                             .offset_hz = f,
                                             .snr_db = snr + over_db});
            scene_params sp;
            sp.length = size_t(k_lead + uint64_t(copies - 1) * k_gap + burst.size() + k_tail);
            sp.seed = uint64_t(k * 8 + 1);
            const std::vector<float> audio = burst_scene(sp, bursts);
            rx_chain chain;
            if (!chain.open()) {
                state.SkipWithError("the receive chain did not start");
                return;
            }
            size_t done = 0;
            bool decoded = false;
            std::vector<int64_t> starts;
            for (int c = 0; c < copies && !decoded; c++) {
                starts.push_back(int64_t(bursts[size_t(c)].at + EMERG_SYNC));
                const size_t end =
                    std::min(audio.size(), size_t(bursts[size_t(c)].at + burst.size() + k_tail));
                if (pinned)
                    receiver_arm_emergency_next(chain.rx, bursts[size_t(c)].at - uint64_t(EMERG_BURST),
                                                float(f), 1);
                chain.feed(audio.data() + done, end - done);
                done = end;
                if (!chain.settle()) {
                    state.SkipWithError("the decoder worker did not finish its jobs");
                    return;
                }
                fed++;
                const uint64_t at = bursts[size_t(c)].at;
                for (uint64_t sync : chain.emerg_syncs)
                    if ((sync > at ? sync - at : at - sync) <= uint64_t(EMERG_NEAR)) {
                        detected++;
                        break;
                    }
                emerg_jobs += long(chain.emerg_syncs.size());
                chain.emerg_syncs.clear();
                std::lock_guard<std::mutex> hold(chain.m);
                decoded = chain.got_frame;
            }
            if (!decoded) count_miss(event_loop_get_emerg_combine(chain.loop), starts, f, &miss);
            ok += decoded;
        }
    }
    state.counters["snr_db"] = snr;
    state.counters["copies"] = copies;
    state.counters["frames"] = double(n);
    state.counters["success"] = double(ok) / double(n);
    state.counters["detected"] = fed ? double(detected) / double(fed) : 0.0;
    state.counters["jobs_per_copy"] = fed ? double(emerg_jobs) / double(fed) : 0.0;
    report_miss(state, miss, n, copies);
}
void BM_DecodeCurveReceived(benchmark::State &state) { run_received_curve(state, false); }
void BM_DecodeCurvePinned(benchmark::State &state) { run_received_curve(state, true); }
BENCHMARK(BM_DecodeCurveReceived)->Apply(curve_args)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DecodeCurvePinned)->Apply(curve_args)->Iterations(1)->Unit(benchmark::kSecond);

// One undecoded observation combined with three earlier repetitions (a joint try and, as the copies
// are too weak, three pairwise tries: four polar decodes under the lock).
void BM_CombinerObserve3Partners(benchmark::State &state) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<std::vector<float>> m(4, std::vector<float>(EMERG_METRICS));
    for (auto &v : m)
        for (float &x : v) x = std::fabs(g(rng));
    for (auto _ : state) {
        state.PauseTiming();
        emcomb *c = emcomb_create();
        emcomb_result r;
        for (int k = 0; k < 3; k++) {
            const emcomb_observation o{.position = 1000 + int64_t(k) * 20 * 12000 + 5000 * k, .offset_hz = 0.0f,
                                       .snr = 1.0f, .metrics = m[k].data(), .decoded = false, .frame = nullptr};
            emcomb_observe(c, &o, &r);
        }
        const emcomb_observation o{.position = 1000 + 60 * 12000 + 17000, .offset_hz = 0.0f, .snr = 1.0f,
                                   .metrics = m[3].data(), .decoded = false, .frame = nullptr};
        state.ResumeTiming();
        emcomb_observe(c, &o, &r);
        benchmark::DoNotOptimize(r.attempts);
        state.PauseTiming();
        if (r.attempts != 4) state.SkipWithError("expected a joint and three pairwise tries");
        emcomb_destroy(c);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CombinerObserve3Partners)->Unit(benchmark::kMillisecond);

// One undecoded audio copy observed after an earlier copy of the same frame, both too weak alone
// (-24 dB): the whole combination with the copies' joint coherent reading and joint frequency
// search, as a decoder worker runs it under the combiner's lock.
void BM_CombinerObserveAudioPair(benchmark::State &state) {
    emergency_rx *rx = emergency_rx_create(12000.0f);
    static emergency_soft_frame soft[2];
    bool ready = false;
    for (uint64_t seed = 1; seed < 200 && !ready; seed += 2) {
        ready = true;
        for (int k = 0; k < 2 && ready; k++) {
            const std::vector<float> a = noisy_copy(-24.0, seed + uint64_t(k), 5.3);
            uint8_t out[11];
            size_t len = 0;
            ready = emergency_rx_decode_soft(rx, a.data(), a.size(), 0.0f, -1.0f, false, out, &len, nullptr,
                                             &soft[k]) == 0 &&
                    soft[k].coherent;
        }
    }
    emergency_rx_destroy(rx);
    if (!ready) {
        state.SkipWithError("no pair of undecodable copies");
        return;
    }
    auto obs = [&](int k) {
        return emcomb_observation{.position = EMCOMB_FRAME_PERIOD + k * (40 * 12000 + 301),
                                  .offset_hz = 5.3f,
                                  .snr = soft[k].snr,
                                  .metrics = soft[k].metrics,
                                  .decoded = false,
                                  .frame = nullptr,
                                  .coherent = &soft[k].coh};
    };
    long combined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emcomb *c = emcomb_create();
        emcomb_result r;
        const emcomb_observation first = obs(0), second = obs(1);
        emcomb_observe(c, &first, &r);
        state.ResumeTiming();
        combined += emcomb_observe(c, &second, &r);
        state.PauseTiming();
        emcomb_destroy(c);
        state.ResumeTiming();
    }
    state.counters["combined"] = double(combined) / double(state.iterations());
}
BENCHMARK(BM_CombinerObserveAudioPair)->Unit(benchmark::kMillisecond)->Iterations(10);

// Eight stations hear one call: their alert-relay hold-offs over many calls (CRC-16 values),
// counting the calls where two stations fall within 1500 ms of each other (one relay's chain).
void BM_RelayHoldoffs8Stations(benchmark::State &state) {
    const char *calls[8] = {"N0BBB", "N0CCC", "W1AW", "K2XYZ", "DL1ABC", "VK2RG", "JA1ZZZ", "G4ABC"};
    long collided = 0, total = 0;
    double spread = 0.0, first = 0.0;
    for (auto _ : state) {
        collided = total = 0;
        spread = first = 0.0;
        for (uint32_t crc = 0; crc < 4096; crc++) {
            std::vector<uint32_t> h;
            for (const char *c : calls) h.push_back(ems_alert_holdoff_ms(c, 0, uint16_t(crc * 16 + 1), 0, 8));
            std::sort(h.begin(), h.end());
            spread += double(h.back() - h.front());
            first += double(h.front());
            collided += h[1] - h[0] < 1500;
            total++;
        }
        benchmark::DoNotOptimize(spread);
    }
    state.counters["mean_spread_ms"] = spread / double(total);
    state.counters["mean_first_ms"] = first / double(total);
    state.counters["first_two_within_1500ms"] = double(collided) / double(total);
}
BENCHMARK(BM_RelayHoldoffs8Stations)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
