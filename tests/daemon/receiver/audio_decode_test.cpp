// Bursts in real audio through a real receiver, real decoder workers and a real event loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/emergency_combine.h"
#include "daemon/receiver/emergency_rx.h"
#include "daemon/receiver/rx_decode.h"
#include "daemon/receiver/receiver_internal.h"
#include "tests/daemon/receiver/rx_bursts.h"
#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"
#include "tests/support/loop_lent.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace audio_decode_test {

namespace {

// Each test renders bursts to float audio, passes them through the channel simulator and gives
// them to a Station, which owns an event loop on its own thread, a number of decoder workers and a
// receiver. The receiver posts its decode jobs to the loop, the workers run rx_decode_job, and the
// results come back as loop messages whose handlers copy them into an Outcomes. The test thread
// sleeps on the Outcomes' condition variable until enough has arrived, then compares under its
// mutex. The last test skips the receiver's search: it fills the loop's combiner and posts one
// decode job by hand. The channel plan is selected outside the Station, so tests that change it
// put plan 0 back.
constexpr size_t k_block = 512;

using frame_t = std::array<uint8_t, 11>;

// The loop's thread writes this and the test's thread reads it, so every access to the fields
// below is made with m held. The vectors grow together, one entry in each per decoded frame: index
// i names the same frame in all of them, in order of arrival.
struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<frame_t> frames;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int32_t> lanes;
    std::vector<uint64_t> syncs;
    std::vector<int64_t> emerg_starts;  // distress frames: where each frame heard starts
    int undecoded = 0;
};

// Runs on the loop's thread. The message's payload is freed before the handler returns, so
// whatever a test wants to look at later must be copied here.
void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    auto *f = static_cast<decoded_frame *>(msg->payload);
    {
        std::lock_guard<std::mutex> hold(o->m);
        frame_t fr{};
        // The fixed array takes at most 11 bytes and leaves zeros after a shorter frame. A longer
        // one, such as the 33 bytes of a three-block distress burst, is cut here and kept whole in
        // payloads.
        std::copy(f->payload, f->payload + std::min<uint64_t>(f->len, 11), fr.begin());
        o->frames.push_back(fr);
        o->payloads.emplace_back(f->payload, f->payload + f->len);
        o->lanes.push_back(f->lane);
        o->syncs.push_back(f->sync_abs);
        // sync_abs is the sync of the burst that was decoded; the offset moves it to the frame
        // meant. For a kept frame that combined, the two differ: the last test expects two frame
        // periods and 9 samples between them.
        o->emerg_starts.push_back(int64_t(f->sync_abs) + f->emerg_offset);
    }
    // Notified after the mutex is released, so the woken test thread can take it at once.
    o->cv.notify_all();
    loop_message_free_payload(msg);
}

// Keeps a count and no details. The count matters to wait_for, which would otherwise sit out its
// full 10 s when a decode fails.
void take_undecoded(event_loop *, loop_message *msg, void *user) {
    auto *o = static_cast<Outcomes *>(user);
    {
        std::lock_guard<std::mutex> hold(o->m);
        o->undecoded++;
    }
    o->cv.notify_all();
    loop_message_free_payload(msg);
}

// The loop, the receiver and the handlers hold pointers into this object, so it has to stay where
// it was built; the mutex and thread inside already rule out copying and moving it.
struct Station {
    event_loop *loop = nullptr;
    std::thread runner;
    std::vector<decoder_worker *> workers;
    receiver *rx = nullptr;
    Outcomes out;

    // Static because the receiver takes a plain function pointer; the Station comes back through
    // the user pointer set in the constructor.
    static void post_job(decode_job *job, void *user) {
        event_loop_post_decode_job(static_cast<Station *>(user)->loop, job);
    }

    // counts: the emergency receiver every distress frame's outcome is counted into (optional).
    explicit Station(int worker_count, bool armed_only = true, emergency_rx *counts = nullptr) {
        event_loop_config cfg{"W1AW", "FN31", 64, 64};
        loop = event_loop_create(&cfg);
        // Both handlers are in place before the loop's thread starts, so even the first outcome is
        // recorded.
        event_loop_set_handler(loop, LOOP_MSG_FRAME_DECODED, take_frame, &out);
        event_loop_set_handler(loop, LOOP_MSG_FRAME_UNDECODED, take_undecoded, &out);
        runner = std::thread([this] { event_loop_run(loop); });
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = post_job;
        c.user = this;
        c.bulk_armed_only = armed_only;
        c.emergency_counts = counts;
        rx = receiver_create(&c);
        // The job function is set without naming a loop or a worker, so Stations must live one
        // after another, not side by side. It is set before the first worker exists, so no worker
        // can take a job without it.
        decoder_set_job_fn(rx_decode_job, rx);
        for (int i = 1; i <= worker_count; i++) workers.push_back(decoder_worker_create(loop, i));
    }
    // The order matters. The workers go first, because their job function uses the receiver.
    // Shutting the loop down lets event_loop_run return, without which the join would wait
    // forever, and the loop is destroyed after its thread has ended. The receiver goes last, when
    // no thread is left to use it; out outlives this body, so handlers may write to it until the
    // join.
    ~Station() {
        for (decoder_worker *w : workers) decoder_worker_destroy(w);
        decoder_set_job_fn(nullptr, nullptr);
        event_loop_shutdown(loop);
        runner.join();
        event_loop_destroy(loop);
        receiver_destroy(rx);
    }
    void feed(const std::vector<float> &x) {
        // The last block carries the rest: 72000 samples go as 140 blocks of 512 and one of 320.
        for (size_t off = 0; off < x.size(); off += k_block)
            receiver_feed(rx, x.data() + off, std::min(k_block, x.size() - off));
    }
    // Waits until n outcomes (frames and undecoded records) arrived, or 10 s passed.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(out.m);
        // The condition is tested before sleeping as well, so outcomes that arrived during feed
        // count. A timeout gives false unless the condition holds by then.
        return out.cv.wait_for(hold, std::chrono::seconds(10),
                               [&] { return out.frames.size() + size_t(out.undecoded) >= n; });
    }
    // Waits until n frames arrived, or 10 s passed.
    bool wait_for_frames(size_t n) {
        std::unique_lock<std::mutex> hold(out.m);
        // Undecoded records do not end this wait, which suits audio where some detections are
        // expected to fail.
        return out.cv.wait_for(hold, std::chrono::seconds(10), [&] { return out.frames.size() >= n; });
    }
};

// An announce frame's burst on a lane, as the modem renders it.
std::vector<float> render(const frame_t &f, float carrier_hz) {
    uint8_t air[ANNOUNCE_AIR_LEN];
    announce_air_encode(f.data(), air);
    uint8_t bits[ANN_DATA_BITS];
    // Bits go out highest first: bit 0 is the 0x80 bit of air[0], and bit 9 is byte 1 shifted
    // right by 6.
    for (int i = 0; i < ANN_DATA_BITS; i++) bits[i] = uint8_t((air[i / 8] >> (7 - i % 8)) & 1);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    ann_frame_generate(bits, carrier_hz, mod.data(), mod.size());
    std::vector<float> out(ANN_BURST_SAMPLES);
    // The modulator gives complex samples already on the carrier; the real part is the audio. The
    // copy stops at the burst's length, so ANN_BURST_SAMPLES must not exceed
    // ANN_MODULATED_SAMPLES.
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
        // Samples are added, so bursts on different lanes may overlap in time. There is no bounds
        // check: a burst's start plus its length must fit in length.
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

// The same seed gives the same 11 bytes, so a test can name its expected frames by number.
frame_t frame_of(uint32_t seed) {
    std::mt19937 rng(seed);
    frame_t f;
    for (uint8_t &b : f) b = uint8_t(rng());
    return f;
}

TEST(AudioDecode, AnnounceBurstsComeOutOnTheLoopInAirOrderWithOneOrTwoWorkers) {
    // Two bursts on ANNOUNCE_1 one after the other, and one on each other announce lane.
    const std::vector<Placed> bursts = {
        {RX_LANE_ANNOUNCE_1, 20000, frame_of(1)}, {RX_LANE_ANNOUNCE_0, 26000, frame_of(2)},
        {RX_LANE_ANNOUNCE_1, 29000, frame_of(5)}, {RX_LANE_ANNOUNCE_2, 31000, frame_of(3)},
        {RX_LANE_BULK_ANN, 40000, frame_of(4)},
    };
    // The bursts are listed by rising start, which the index-by-index comparison with the sorted
    // results below relies on. The audio is made once, so both runs hear identical noise.
    const std::vector<float> audio = air(bursts, 72000);
    std::vector<std::vector<std::pair<uint64_t, frame_t>>> runs;
    for (int workers : {1, 2}) {
        LogWatch w;
        Station s(workers);
        s.feed(audio);
        ASSERT_TRUE(s.wait_for(bursts.size())) << workers;
        // Declared after the Station, so the lock is released before the Station's destructor
        // runs, also when an ASSERT returns early. Held any longer, it could block a handler and
        // with it the join.
        std::lock_guard<std::mutex> hold(s.out.m);
        EXPECT_EQ(0, s.out.undecoded);
        ASSERT_EQ(bursts.size(), s.out.frames.size());
        std::vector<std::pair<uint64_t, frame_t>> got;
        for (size_t i = 0; i < s.out.frames.size(); i++) got.emplace_back(s.out.syncs[i], s.out.frames[i]);
        // Each lane's frames come in air order.
        for (size_t i = 0; i < got.size(); i++)
            for (size_t j = i + 1; j < got.size(); j++)
                if (s.out.lanes[i] == s.out.lanes[j]) {
                    EXPECT_LT(got[i].first, got[j].first) << workers;
                }
        // Different lanes may finish in any order, so the arrival order is checked per lane above
        // and the frames are then put in order of their sync.
        std::sort(got.begin(), got.end());
        for (size_t i = 0; i < bursts.size(); i++) {
            EXPECT_EQ(bursts[i].frame, got[i].second) << i;
            EXPECT_NEAR(double(bursts[i].at), double(got[i].first), 8.0) << i;
        }
        EXPECT_EQ(bursts.size(), w.events("rx_frame_decoded").size());
        runs.push_back(got);
    }
    // Compares the sync positions too: the number of workers may not move a frame by even one
    // sample.
    EXPECT_EQ(runs[0], runs[1]);
}

std::vector<float> with_noise(const std::vector<float> &clean, double snr_db, size_t lead) {
    chansim_params p;
    p.seed = 9;
    p.snr_db = snr_db;
    // The delay puts the signal's first sample at index lead, which is what the tests expect as
    // the sync. The tail adds a second at 12 kHz, so the receiver is still being fed after the
    // signal ends.
    p.delay_samples = double(lead);
    p.tail_samples = 12000;
    std::vector<float> out(chansim_output_len(&p, clean.size()));
    chansim_apply(&p, clean.data(), clean.size(), out.data(), out.size());
    return out;
}

TEST(AudioDecode, AFreelyFoundBulkFrameDecodesThroughTheFecChain) {
    std::vector<uint8_t> payload;
    const std::vector<float> frame = rx_test_bulk_frame(500, 3, &payload);
    const std::vector<float> audio = with_noise(frame, 15.0, 20000);

    LogWatch w;
    // With armed_only false the bulk lane searches freely; no grid is armed in this test.
    Station s(2, false);
    s.feed(audio);
    ASSERT_TRUE(s.wait_for_frames(1));
    std::lock_guard<std::mutex> hold(s.out.m);
    ASSERT_EQ(1u, s.out.payloads.size());
    EXPECT_EQ(RX_LANE_BULK, s.out.lanes[0]);
    EXPECT_NEAR(20000.0, double(s.out.syncs[0]), 16.0);
    EXPECT_EQ(payload, s.out.payloads[0]);
}

TEST(AudioDecode, FzevraCarriageAndOfdmBurstsDecodeOnTheFzevraPlan) {
    channel_plan_select(1);
    const fzevra_render_params cp = {12000.0f, 1200.0f, channel_plan_center_hz(RX_LANE_ANNOUNCE_0), 0.0f};
    std::vector<uint8_t> blocks(2 * 11);
    std::mt19937 rng(4);
    for (uint8_t &b : blocks) b = uint8_t(rng());
    arena *a = arena_create(size_t(4) << 20);
    std::vector<float> carriage(fzevra_carriage_render_samples(2, &cp));
    ASSERT_GT(fzevra_carriage_render(blocks.data(), 2, &cp, carriage.data(), carriage.size(), a), 0u);
    // The carriage is already in its own vector, so the scratch memory can be reused for the OFDM
    // render.
    arena_reset(a);
    fzevra_ofdm_params op;
    fzevra_ofdm_params_default(&op, 0.0f);
    std::vector<uint8_t> payload(400);
    for (uint8_t &b : payload) b = uint8_t(rng());
    const uint8_t *slices[] = {payload.data()};
    const size_t lengths[] = {payload.size()};
    const int32_t rungs[] = {0};
    std::vector<float> ofdm(fzevra_ofdm_render_samples(rungs, 1, &op));
    ASSERT_GT(fzevra_ofdm_render(slices, lengths, rungs, 1, &op, ofdm.data(), ofdm.size(), a), 0u);
    arena_destroy(a);

    // The carriage first, then the OFDM burst where an armed grid expects it.
    const size_t gap = carriage.size() + 12000;
    std::vector<float> clean(gap + ofdm.size(), 0.0f);
    std::copy(carriage.begin(), carriage.end(), clean.begin());
    std::copy(ofdm.begin(), ofdm.end(), clean.begin() + std::ptrdiff_t(gap));
    const std::vector<float> audio = with_noise(clean, 20.0, 20000);
    {
        LogWatch w;
        Station s(2);
        // The grid counts in the receiver's samples, so the 20000 of lead that with_noise puts in
        // front is added to the burst's place in clean. Arming comes before feeding, so the grid
        // is ready when the burst arrives.
        ASSERT_EQ(0, receiver_arm_bulk(s.rx, 20000 + gap, 1, int64_t(fzevra_ofdm_frame_stride(&op)), 0, 0, false));
        s.feed(audio);
        // Three frames: the carriage's two 11-byte blocks arrive one by one, then the OFDM payload
        // of 400 bytes.
        const bool done = s.wait_for_frames(3);
        // Put back before the ASSERT, which would leave the test at once and let the next one
        // start on the wrong plan.
        channel_plan_select(0);
        ASSERT_TRUE(done);
        std::lock_guard<std::mutex> hold(s.out.m);
        ASSERT_EQ(3u, s.out.payloads.size());
        std::vector<std::vector<uint8_t>> want = {{blocks.begin(), blocks.begin() + 11},
                                                  {blocks.begin() + 11, blocks.end()}, payload};
        EXPECT_EQ(want, s.out.payloads);
        // Two blocks share one codeword, read from the burst's first slot; the OFDM burst's
        // stretches that look like a carriage sync cannot be read and count as the longest burst.
        const auto lens = w.events("rx_fm_burst_len");
        ASSERT_FALSE(lens.empty());
        EXPECT_TRUE(LogWatch::has(lens[0], "codewords=1") && LogWatch::has(lens[0], "read=true")) << lens[0];
        for (const std::string &e : lens)
            if (LogWatch::has(e, "read=false")) {
                EXPECT_TRUE(LogWatch::has(e, "codewords=6")) << e;
            }
    }
    channel_plan_select(0);
}

// A distress burst on the FZevra plan rides one carriage codeword: each of its frames counts as a
// distress frame decoded, as a frame of the distress lane does.
TEST(AudioDecode, TheFramesOfAFzevraDistressBurstAreCounted) {
    channel_plan_select(1);
    fzevra_render_params p = {12000.0f, 1200.0f, channel_plan_center_hz(channel_plan_active()->primary_slot), 0.0f};
    fzevra_render_params ep;
    fzevra_emergency_carriage_params(&ep, &p);
    std::vector<uint8_t> blocks(3 * 11);
    std::mt19937 rng(7);
    for (uint8_t &b : blocks) b = uint8_t(rng());
    arena *a = arena_create(size_t(4) << 20);
    std::vector<float> burst(fzevra_carriage_render_samples(1, &ep));
    const size_t rendered = fzevra_carriage_render_emergency(blocks.data(), 3, &ep, burst.data(), burst.size(), a);
    arena_destroy(a);
    ASSERT_EQ(rendered, burst.size());
    const std::vector<float> audio = with_noise(burst, 20.0, 20000);
    // Made outside the Station's scope because the workers count into it. The counts are read
    // after that scope closes, when the workers are gone and the numbers are final.
    emergency_rx *counts = emergency_rx_create(12000.0f);
    {
        Station s(2, true, counts);
        s.feed(audio);
        // One message carries the whole burst, so a single frame is awaited although three are
        // counted below.
        const bool done = s.wait_for_frames(1);
        channel_plan_select(0);
        ASSERT_TRUE(done);
        std::lock_guard<std::mutex> hold(s.out.m);
        EXPECT_EQ(s.out.payloads[0], blocks);
    }
    uint64_t decoded = 0, failures = 0;
    emergency_rx_get_stats(counts, &decoded, &failures);
    EXPECT_EQ(decoded, 3u);
    EXPECT_EQ(failures, 0u);
    emergency_rx_destroy(counts);
    channel_plan_select(0);
}

// A distress frame kept in the loop's combiner (the third of a call's second pass, heard by its own
// sync before the pass was found) combines once the pass's first frame decodes and places it: the
// worker posts that frame too, at its own start.
TEST(AudioDecode, AKeptDistressFrameThatCombinesIsPostedAtItsOwnStart) {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 47.5;
    a.lon = 8.25;
    a.nature = 2;
    a.severity = 1;
    uint8_t burst[EMERG_BURST_BYTES];
    int frames = 0;
    ASSERT_GE(emergency_build_burst(&a, "N0AAA BOAT TAKING WATER", "FOUR ON BOARD", 9, EMERG_KIND_REAL, burst,
                                    sizeof burst, &frames),
              0);
    ASSERT_GE(frames, 3);
    const uint8_t *third = burst + 22;
    constexpr int64_t P = EMCOMB_FRAME_PERIOD;
    const uint64_t sync = 600000;
    // Signed, because the first pass can start before sample 0: 52 s and 333 samples are 624333
    // samples, 24333 more than sync.
    const int64_t second = int64_t(sync) + EMERG_SYNC, first = second - 52 * 12000 - 333;
    // Two weak copies of the third frame that decode together, not alone.
    uint32_t seed = 1;
    std::vector<float> m1, m2;
    float s1 = 0.0f, s2 = 0.0f;
    // Steps by two because each try uses seed and seed + 1, so no noise is used twice. After 200
    // pairs without a match seed is 401, which the ASSERT below catches.
    for (; seed < 400; seed += 2) {
        m1 = emerg_rx_copy_metrics(third, 1.7, seed, &s1);
        m2 = emerg_rx_copy_metrics(third, 1.7, seed + 1, &s2);
        float llr[EMERG_BITS];
        uint8_t out[11];
        std::vector<float> sum = m1;
        emsoft_metrics_add(sum.data(), m2.data());
        emsoft_llr_from_metrics(m1.data(), llr);
        const bool alone1 = emsoft_decode_polar(llr, out);
        emsoft_llr_from_metrics(m2.data(), llr);
        const bool alone2 = emsoft_decode_polar(llr, out);
        emsoft_llr_from_metrics(sum.data(), llr);
        if (!alone1 && !alone2 && emsoft_decode_polar(llr, out)) break;
    }
    ASSERT_LT(seed, 400u);
    Station st(1);
    emcomb *comb = event_loop_get_emerg_combine(st.loop);
    ASSERT_NE(comb, nullptr);
    emcomb_result r;
    // The first pass's three frames, too weak alone, taken where their pass put them.
    for (int f = 0; f < 3; f++) {
        // The third frame keeps s1, measured with m1; for the other two the call below overwrites
        // it.
        float snr = s1;
        const std::vector<float> m =
            f == 2 ? m1 : emerg_rx_copy_metrics(burst + 11 * f, 1.7, 1000 + uint32_t(f), &snr);
        emcomb_observation o{.position = first + f * P,
                             .offset_hz = 0.2f,
                             .snr = snr,
                             .metrics = m.data(),
                             .decoded = false,
                             .frame = nullptr};
        o.on_pass = true;
        // Called straight from the test's thread: no job has been posted yet, so no worker is
        // using the combiner.
        emcomb_observe(comb, &o, &r);
    }
    // The second pass's third frame, heard alone 7 Hz off: nothing to join yet.
    const emcomb_observation lone{.position = second + 2 * P + 9,
                                  .offset_hz = 7.3f,
                                  .snr = s2,
                                  .metrics = m2.data(),
                                  .decoded = false,
                                  .frame = nullptr};
    ASSERT_FALSE(emcomb_observe(comb, &lone, &r));
    ASSERT_FALSE(r.earlier);
    // The second pass found: its first frame pinned and heard clearly, decoded by the worker.
    std::vector<float> b(EMERG_RX_BURST_SAMPLES);
    ASSERT_EQ(emerg_rx_render(burst, b.data(), b.size()), b.size());
    const std::vector<float> audio = with_noise(b, 10.0, 0);
    auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
    job->lane = RX_LANE_EMERGENCY;
    job->count = EMERG_PAYLOAD + 2 * EMERG_MARGIN;
    job->samples = static_cast<float *>(std::calloc(size_t(job->count), sizeof(float)));
    for (size_t i = 0; i < size_t(job->count); i++) {
        // The audio has no lead, so its index 0 is the sample numbered sync, and start_abs below
        // uses the same distance from it. The window is the payload with a margin on each side;
        // past the audio's end it is filled with zeros.
        const size_t at = size_t(EMERG_SYNC - EMERG_MARGIN) + i;
        job->samples[i] = at < audio.size() ? audio[at] : 0.0f;
    }
    job->sync_abs = sync;
    job->start_abs = sync + EMERG_SYNC - EMERG_MARGIN;
    job->search_hz = 14.0f;
    job->pinned = 1;
    job->frame_index = 255;
    // The job and its samples were allocated on the heap because they go to the loop here; the
    // test does not touch or free them afterwards.
    event_loop_post_decode_job(st.loop, job);
    ASSERT_TRUE(st.wait_for_frames(2));
    std::lock_guard<std::mutex> hold(st.out.m);
    ASSERT_EQ(st.out.frames.size(), 2u);
    EXPECT_EQ(0, std::memcmp(st.out.frames[0].data(), burst, 11));
    EXPECT_NEAR(double(st.out.emerg_starts[0]), double(sync), 48.0);
    EXPECT_EQ(0, std::memcmp(st.out.frames[1].data(), third, 11));
    // The 9 samples are those by which the lone copy was observed off the period grid, so the
    // frame is reported where it was heard. The tolerance of 48 samples is 4 ms at 12 kHz.
    EXPECT_NEAR(double(st.out.emerg_starts[1]), double(sync + 2 * P + 9), 48.0);
}

}  // namespace

}  // namespace audio_decode_test
