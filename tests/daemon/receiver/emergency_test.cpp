#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/burst_scene.h"
#include "tests/support/emergency_rx.h"
#include "daemon/receiver/emergency_combine.h"
#include "daemon/receiver/emergency_rx.h"
#include "tests/support/announce_rx.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"

#include "daemon/audio/null_audio.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace emergency_test {

namespace {

using Emergency = RxFixture;

constexpr size_t kBlock = 512;
const uint8_t kFrame[11] = {0x31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::vector<float> burst() {
    std::vector<float> b(EMERG_RX_BURST_SAMPLES);
    EXPECT_EQ(emerg_rx_render(kFrame, b.data(), b.size()), b.size());
    return b;
}

// Feeds x in 512-sample blocks; returns the head at which the first job arrived (0: none).
uint64_t feed_blocks(RxFixture &f, const std::vector<float> &x, size_t from = 0) {
    uint64_t first_job_head = 0;
    for (size_t off = from; off + kBlock <= x.size(); off += kBlock) {
        receiver_feed(f.rx, x.data() + off, kBlock);
        if (!f.jobs.empty() && first_job_head == 0) first_job_head = f.head();
    }
    return first_job_head;
}

TEST_F(Emergency, ABurstInNoiseIsDispatchedOnceItsWholeSpanIsIn) {
    const std::vector<float> b = burst();
    scene_params p;
    p.length = 300000;
    const std::vector<float> x = burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = 50000, .snr_db = 6.0}});
    LogWatch w;
    uint64_t dispatched_at = 0;
    for (size_t off = 0; off + kBlock <= x.size(); off += kBlock) {
        receiver_feed(rx, x.data() + off, kBlock);
        if (!dispatched_at && rx->lanes[RX_LANE_EMERGENCY].dispatched > 0) dispatched_at = head();
    }
    // The payload's tones also fire the chirp templates inside the burst: those shadowed
    // candidates are dispatched too and left to the decoder. The burst's own job is the first.
    ASSERT_GE(jobs.size(), 1u);
    const decode_job *j = jobs[0];
    EXPECT_EQ(j->lane, RX_LANE_EMERGENCY);
    EXPECT_NEAR(double(j->sync_abs), 50000.0, 8.0);
    EXPECT_EQ(j->start_abs, j->sync_abs + 5760);
    EXPECT_EQ(j->count, 130560u);
    EXPECT_FLOAT_EQ(j->search_hz, 14.0f);
    EXPECT_EQ(j->pinned, 0);
    EXPECT_GE(dispatched_at, j->sync_abs + 130560);
    EXPECT_LT(dispatched_at, j->sync_abs + 130560 + kBlock);
    EXPECT_FLOAT_EQ(j->samples[0], x[j->start_abs]);
    const auto lines = w.events("rx_dispatch");
    ASSERT_EQ(lines.size(), jobs.size());
    EXPECT_TRUE(LogWatch::has(lines[0], "ch=EMERGENCY"));
    EXPECT_TRUE(LogWatch::has(lines[0], "samples=119040"));
    EXPECT_TRUE(LogWatch::has(lines[0], "sync_abs=" + std::to_string(j->sync_abs)));
}

// On noise with nothing followed the emergency detector rests on three blocks in four (fed in the
// largest blocks, 1024 samples): a burst is still found at its sync wherever it falls against
// the blocks and the detector's passes.
TEST_F(Emergency, WhileTheDetectorRestsABurstIsFoundAtEveryPhase) {
    const std::vector<float> b = burst();
    for (size_t phase = 0; phase < 4 * RX_BLOCK_MAX; phase += 731) {
        TearDown();
        jobs.clear();
        SetUp();
        scene_params p;
        p.length = 200000;
        const size_t at = 50000 + phase;
        const std::vector<float> x = burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = at, .snr_db = 6.0}});
        for (size_t off = 0; off + RX_BLOCK_MAX <= x.size(); off += RX_BLOCK_MAX) receiver_feed(rx, x.data() + off, RX_BLOCK_MAX);
        ASSERT_GE(jobs.size(), 1u) << "phase " << phase;
        EXPECT_EQ(jobs[0]->lane, RX_LANE_EMERGENCY);
        EXPECT_NEAR(double(jobs[0]->sync_abs), double(at), 24.0) << "phase " << phase;
        EXPECT_GT(rx->detector_rested[0], 0u);
    }
}

// The emergency detector's low-pass outputs, kept from pass to pass as the window slides, are the
// numbers computed afresh from the window it holds.
TEST_F(Emergency, TheLowPassKeptFromPassToPassIsTheOneComputedAfresh) {
    scene_params p;
    p.length = 120000;
    const std::vector<float> x = burst_scene(p, {});
    for (size_t off = 0; off + kBlock <= x.size(); off += kBlock) receiver_feed(rx, x.data() + off, kBlock);
    ASSERT_GT(rx->emerg_lowpass_count, 1000u);
    std::vector<float> w(EMERG_WINDOW);
    ASSERT_TRUE(rx_ring_copy(rx, rx->emerg_lowpass_start, EMERG_WINDOW, w.data()));
    for (uint64_t m = 0; m < rx->emerg_lowpass_count; m++)
        ASSERT_EQ(rx->emerg_lowpass[m], rx_dot(rx->emerg_taps, w.data() + EMERG_DECIM * m, EMERG_TAPS)) << m;
}

// A call identified at an offset (one of its frames decoded) has its further copies taken at a
// lower threshold: a weak burst near that offset is found where it is missed otherwise, and noise
// alone still gives few jobs.
TEST_F(Emergency, AnIdentifiedCallsFurtherCopiesAreFoundWeaker) {
    const std::vector<float> b = burst();
    int found[2] = {};
    for (int expect = 0; expect < 2; expect++)
        for (uint64_t seed = 1; seed <= 12; seed++) {
            TearDown();
            jobs.clear();
            SetUp();
            if (expect) receiver_expect_emergency(rx, 0, 0.0f);
            scene_params p;
            p.length = 200000;
            p.seed = seed;
            const std::vector<float> x =
                burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = 50000, .snr_db = -24.0}});
            feed_blocks(*this, x);
            for (const decode_job *j : jobs)
                if (j->lane == RX_LANE_EMERGENCY && std::fabs(double(j->sync_abs) - 50000.0) < 100) {
                    found[expect]++;
                    break;
                }
        }
    std::printf("-24 dB: found alone %d of 12, expected %d of 12\n", found[0], found[1]);
    EXPECT_GE(found[1], found[0] + 3);
    // Two minutes of noise alone, without a call and while one is expected: a few jobs more.
    size_t noise_jobs[2] = {};
    for (int expect = 0; expect < 2; expect++) {
        TearDown();
        jobs.clear();
        SetUp();
        if (expect) receiver_expect_emergency(rx, 0, 0.0f);
        scene_params p;
        p.length = 120 * 12000;
        p.seed = 99;
        feed_blocks(*this, burst_scene(p, {}));
        for (const decode_job *j : jobs) noise_jobs[expect] += j->lane == RX_LANE_EMERGENCY;
    }
    std::printf("noise alone: %zu jobs in two minutes, %zu while a call is expected\n", noise_jobs[0], noise_jobs[1]);
    EXPECT_LE(noise_jobs[1], noise_jobs[0] + 6);
}

// The next pass of an identified call is searched for where its timing puts it (its pass's end and
// the sender's repeat window): a frame of it too weak to be found alone is taken there, pinned at
// its place, while the search is armed; without it the detector misses it. Noise alone in the
// window gives at most the pass's frames as jobs.
TEST_F(Emergency, AnIdentifiedCallsNextPassIsTakenWhereItsTimingPutsIt) {
    const std::vector<float> b = burst();
    // The pass before: three frames, its first at 0; the next follows 1 to 3 s after its end.
    const uint64_t next = 3 * uint64_t(EMERG_BURST) + 2 * 12000;
    constexpr double SNR = -25.0;
    int found[2] = {};
    for (int armed = 0; armed < 2; armed++)
        for (uint64_t seed = 1; seed <= 10; seed++) {
            TearDown();
            jobs.clear();
            SetUp();
            if (armed) {
                receiver_expect_emergency(rx, 0, 0.0f);
                receiver_expect_emergency_pass(rx, 0, 0, 3, 0.0f, 1000, 3000);
            }
            scene_params p;
            p.length = size_t(next) + 4 * EMERG_BURST;
            p.seed = seed;
            // The pass's three frames, a frame apart, each too weak to be found alone.
            const std::vector<float> x = burst_scene(
                p, {{.samples = b.data(), .count = b.size(), .at = size_t(next), .snr_db = SNR},
                    {.samples = b.data(), .count = b.size(), .at = size_t(next) + EMERG_BURST, .snr_db = SNR},
                    {.samples = b.data(),
                     .count = b.size(),
                     .at = size_t(next) + 2 * EMERG_BURST,
                     .snr_db = SNR}});
            feed_blocks(*this, x);
            // Unarmed, a frame is found alone by its own sync; the blind search, which may take such a
            // pass by its three syncs together (a pinned job), is measured on its own below.
            for (const decode_job *j : jobs)
                if (j->lane == RX_LANE_EMERGENCY && (armed || !j->pinned) &&
                    std::fabs(double(j->sync_abs) - double(next)) < 100) {
                    found[armed]++;
                    break;
                }
        }
    std::printf("%.0f dB: found alone %d of 10, where the next pass was awaited %d of 10\n", SNR, found[0],
                found[1]);
    EXPECT_GE(found[1], found[0] + 5);
    // Noise alone in the awaited window: the pass's three places at most.
    TearDown();
    jobs.clear();
    SetUp();
    receiver_expect_emergency(rx, 0, 0.0f);
    receiver_expect_emergency_pass(rx, 0, 0, 3, 0.0f, 1000, 3000);
    scene_params p;
    p.length = size_t(next) + 3 * EMERG_BURST;
    p.seed = 77;
    feed_blocks(*this, burst_scene(p, {}));
    size_t pinned = 0;
    for (const decode_job *j : jobs) pinned += j->lane == RX_LANE_EMERGENCY && j->pinned;
    std::printf("noise alone: %zu pinned jobs in the awaited window\n", pinned);
    EXPECT_LE(pinned, 3u);
}

// Exact silence (a null sound device) lets the detectors rest once it is longer than they look
// back; a burst after it, even one starting in the first block of sound, is found where it would be
// without the silence.
TEST_F(Emergency, ABurstAfterLongSilenceIsFoundWhereItStarts) {
    struct Case {
        size_t silence, burst_at;
        bool rested;
    };
    const Case cases[] = {{0, 50000, false}, {20480, 50000, false}, {204800, 50000, true}, {204800, 0, true}};
    const std::vector<float> b = burst();
    for (const Case &c : cases) {
        receiver_destroy(rx);
        for (decode_job *j : jobs) decode_job_free(j);
        jobs.clear();
        const receiver_config rc = config();
        rx = receiver_create(&rc);
        ASSERT_NE(rx, nullptr);
        scene_params p;
        p.length = 200000;
        std::vector<float> x(c.silence, 0.0f);
        const std::vector<float> scene =
            burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = c.burst_at, .snr_db = 6.0}});
        x.insert(x.end(), scene.begin(), scene.end());
        feed_blocks(*this, x);
        EXPECT_EQ(rx->quiet_blocks > 0, c.rested) << c.silence;
        // Sound after exact silence may also fire where it begins, resting or not; the burst is found.
        bool found = false;
        for (const decode_job *j : jobs)
            found |= j->lane == RX_LANE_EMERGENCY &&
                     std::llabs(int64_t(j->sync_abs) - int64_t(c.silence + c.burst_at)) <= 8;
        EXPECT_TRUE(found) << c.silence << " " << c.burst_at;
    }
}

TEST_F(Emergency, NoiseAloneGivesNoJob) {
    scene_params p;
    p.length = 400000;
    p.seed = 3;
    feed_blocks(*this, burst_scene(p, {}));
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(rx->emerg_cfar[2].count, 1024u);
}

TEST_F(Emergency, ANoteNearARecentDispatchIsIgnored) {
    rx->emerg_recent[0] = 200000;
    air_frame f{};
    f.kind = 1;
    f.lane = 0;
    f.value = 130560;
    f.key = 1;
    f.level_db = 10.0f;
    // The notes come in the blocks their positions fall in: 206553 last of one, 206554 first of the next.
    const uint64_t block_start = 200000 + 6553 - 511;
    while (receiver_capture_head_abs(rx) + 512 <= block_start) receiver_feed_frames(rx, 512, nullptr, 0);
    receiver_feed_frames(rx, block_start - receiver_capture_head_abs(rx), nullptr, 0);
    f.offset = 511;
    receiver_feed_frames(rx, 512, &f, 1);
    EXPECT_FALSE(receiver_any_pending(rx));
    f.key = 2;
    f.offset = 0;
    receiver_feed_frames(rx, 512, &f, 1);
    EXPECT_TRUE(receiver_any_pending(rx));
}

TEST_F(Emergency, AFullTableDropsAWeakOfferAndShadowedOffersEvictOnlyShadowedOnes) {
    for (int i = 0; i < 16; i++) emerg_cand_offer(rx, 1000000 + uint64_t(i) * 200000, 5.0f, 2.0f + i, 0.0f, 0.0f, false, 0.0f);
    emerg_cand_offer(rx, 9000000, 5.0f, 1.5f, 0.0f, 0.0f, false, 0.0f);
    for (const emerg_cand &c : rx->emerg_cands) EXPECT_NE(c.sync, 9000000u);
    // Inside the burst of the candidate at 1000000: shadowed; no shadowed slot to take.
    emerg_cand_offer(rx, 1050000, 5.0f, 50.0f, 0.0f, 0.0f, false, 0.0f);
    for (const emerg_cand &c : rx->emerg_cands) EXPECT_NE(c.sync, 1050000u);
    // A stronger unshadowed offer takes the weakest slot.
    emerg_cand_offer(rx, 9000000, 5.0f, 3.0f, 0.0f, 0.0f, false, 0.0f);
    EXPECT_EQ(rx->emerg_cands[0].sync, 9000000u);
    // Merge: a nearby weaker detection changes nothing, a stronger one moves the slot.
    emerg_cand_offer(rx, 9000100, 5.0f, 2.5f, 0.0f, 0.0f, false, 0.0f);
    EXPECT_EQ(rx->emerg_cands[0].sync, 9000000u);
    emerg_cand_offer(rx, 9000100, 5.0f, 4.0f, 12.0f, 0.0f, false, 0.0f);
    EXPECT_EQ(rx->emerg_cands[0].sync, 9000100u);
    EXPECT_FLOAT_EQ(rx->emerg_cands[0].hint_hz, 12.0f);
}

TEST_F(Emergency, APinIsDispatchedWithoutRidgeCheckAndPinningFollowsTheGrid) {
    LogWatch w;
    scene_params p;
    p.length = 430000;
    const std::vector<float> x = burst_scene(p, {});
    receiver_arm_emergency_next(rx, 10000, 12.0f, 2);
    feed_blocks(*this, x);
    ASSERT_GE(jobs.size(), 1u);
    const decode_job *j = jobs[0];
    EXPECT_EQ(j->sync_abs, 140560u);
    EXPECT_EQ(j->pinned, 1);
    EXPECT_FLOAT_EQ(j->offset_hz, 12.0f);
    EXPECT_FLOAT_EQ(j->search_hz, 14.0f);
    EXPECT_EQ(j->start_abs, 140560u + 5760u);
    EXPECT_EQ(j->count, 130560u);
    const auto lines = w.events("rx_dispatch");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_TRUE(LogWatch::has(lines[0], "margin=0.000")) << lines[0];
    EXPECT_TRUE(LogWatch::has(lines[0], "margin_db=0.000")) << lines[0];
    // The second frame of the armed pair is pinned next; nothing after it.
    EXPECT_EQ(rx->emerg_last_pin, 271120u);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_FALSE(rx->emerg_pinning);
}

TEST_F(Emergency, ArmingInsideAnOwnTransmissionPinsAroundTheGap) {
    LogWatch w;
    feed_zeros(10000);
    std::vector<float> tx(300000, 0.0f);
    receiver_feed_gap(rx, tx.data(), tx.size());
    receiver_arm_emergency_next(rx, 0, 0.0f, 5);
    scene_params p;
    p.length = 40000;
    feed_blocks(*this, burst_scene(p, {}));
    const auto lines = w.events("emerg_pin_own_tx");
    ASSERT_EQ(lines.size(), 1u);
    for (const char *kv : {"from=130560", "overlapped_tried=1", "covered=1", "next=391680", "gap_lo=10000", "gap_hi=310000"})
        EXPECT_TRUE(LogWatch::has(lines[0], kv)) << kv << " in " << lines[0];
    int pins = 0;
    for (const emerg_cand &c : rx->emerg_cands)
        if (c.used.load() && c.pinned) pins += (c.sync == 261120 || c.sync == 391680) ? 1 : 100;
    EXPECT_EQ(pins, 2);
}

TEST_F(Emergency, ABurstThatFitsAnotherTemplateBetterGivesTwoJobs) {
    const std::vector<float> b = burst();
    scene_params p;
    p.length = 200000;
    const std::vector<float> x = burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = 50000, .snr_db = 6.0}});
    // Found by the +12 Hz template, whose sync lies 12 x 230.4 samples later on the chirp's ridge.
    emerg_cand_offer(rx, 52765, 5.0f, 1e6f, 12.0f, 0.0f, false, 0.0f);
    feed_blocks(*this, x);
    // The pair carries the candidate's score 5 (detections elsewhere in the burst score more).
    int own = 0, partner = 0;
    for (const decode_job *j : jobs) {
        if (j->score != 5.0f) continue;
        if (j->sync_abs == 52765u && j->offset_hz == 12.0f) own++;
        if (j->sync_abs >= 49996 && j->sync_abs <= 50004 && j->offset_hz == 0.0f) partner++;
    }
    EXPECT_EQ(own, 1);
    EXPECT_EQ(partner, 1);

    // With one free job slot the pair cannot be queued: the candidate waits.
    TearDown();
    jobs.clear();
    SetUp();
    std::copy(x.begin(), x.end(), rx->ring);
    rx->head.store(x.size());
    for (int i = 0; i < 31; i++) {
        rx->emerg_jobs[i].used = 1;
        rx->emerg_jobs[i].start = UINT64_MAX / 2;
    }
    emerg_cand_offer(rx, 52765, 5.0f, 1e6f, 12.0f, 0.0f, false, 0.0f);
    emerg_try_dispatch(rx);
    EXPECT_TRUE(rx->emerg_cands[0].used.load());
    EXPECT_FALSE(rx->emerg_jobs[31].used);
}

// An announce frame heard inside a distress burst being followed is marked so, whatever its
// offset tells is not taken for the radio's; the same frame after the call (past the place where
// its next burst was expected) is not.
TEST_F(Emergency, AnAnnounceFrameInsideADistressBurstIsMarked) {
    const std::vector<float> b = burst();
    const uint8_t frame[11] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33};
    std::vector<float> ann(ANN_BURST_SAMPLES);
    ASSERT_EQ(ann_rx_render(frame, channel_plan_center_hz(RX_LANE_ANNOUNCE_0), ann.data()), 0);
    constexpr uint64_t distress_at = 50000, inside = distress_at + 60000, outside = distress_at + 2 * 130560 + 40000;
    scene_params p;
    p.length = outside + 60000;
    const std::vector<float> x =
        burst_scene(p, {{.samples = b.data(), .count = b.size(), .at = distress_at, .snr_db = 6.0},
                        {.samples = ann.data(), .count = ann.size(), .at = inside, .snr_db = 10.0},
                        {.samples = ann.data(), .count = ann.size(), .at = outside, .snr_db = 10.0}});
    feed_blocks(*this, x);
    int seen_inside = 0, seen_outside = 0;
    for (const decode_job *j : jobs) {
        if (j->lane != RX_LANE_ANNOUNCE_0) continue;
        const bool in = j->sync_abs > distress_at && j->sync_abs < distress_at + b.size();
        (in ? seen_inside : seen_outside)++;
        EXPECT_EQ(j->in_distress, in ? 1 : 0) << j->sync_abs;
    }
    EXPECT_GE(seen_inside, 1);
    EXPECT_GE(seen_outside, 1);
}


// Receivers that follow a call's passes: the caller repeats 15 to 30 s after a pass ends (a
// three-frame call on a 20 s repeat floor: the pause after its own burst decides).
struct EmergencyPasses : RxFixture {
    uint32_t gap_lo_ms = 15000, gap_hi_ms = 30000;  // the caller's pause between passes
    void SetUp() override {
        receiver_config c = config();
        c.distress_gap_lo_ms = gap_lo_ms;
        c.distress_gap_hi_ms = gap_hi_ms;
        rx = receiver_create(&c);
        ASSERT_NE(rx, nullptr);
    }
    void restart() {
        TearDown();
        jobs.clear();
        SetUp();
    }
    // Whether a job was taken for the frame whose sync is at at.
    bool taken(uint64_t at) const {
        for (const decode_job *j : jobs)
            if (j->lane == RX_LANE_EMERGENCY && std::fabs(double(j->sync_abs) - double(at)) < 100) return true;
        return false;
    }
    // A lone pass of three frames at snr_db from first, in noise of the given seed.
    static std::vector<float> lone_pass(const std::vector<float> &b, uint64_t first, double snr_db,
                                        uint64_t seed) {
        scene_params p;
        p.length = size_t(first) + 4 * EMERG_BURST;
        p.seed = seed;
        std::vector<scene_burst> frames;
        for (uint64_t k = 0; k < 3; k++)
            frames.push_back(
                {.samples = b.data(), .count = b.size(), .at = first + k * EMERG_BURST, .snr_db = snr_db});
        return burst_scene(p, frames);
    }
    bool pass_taken(uint64_t first) const {
        return taken(first) && taken(first + EMERG_BURST) && taken(first + 2 * EMERG_BURST);
    }
    // Every distress job through the worker's decoder and the repeat combiner, as the station
    // decodes them: the frames that decode, alone or combined (of the pinned jobs only, when asked).
    // alone: the frames of them that decode alone.
    int decode_all(bool only_pinned = false, int *alone_count = nullptr) const {
        emergency_rx *erx = emergency_rx_create(12000.0f);
        emcomb *comb = emcomb_create();
        int decoded = 0;
        for (const decode_job *j : jobs) {
            if (j->lane != RX_LANE_EMERGENCY || (only_pinned && !j->pinned)) continue;
            uint8_t out[11];
            size_t len = 0;
            emergency_rx_report rep;
            emergency_soft_frame soft;
            const bool alone = emergency_rx_decode_soft(erx, j->samples, size_t(j->count), j->offset_hz, j->search_hz,
                                                        j->pinned == EMERG_PIN_PLACED, out, &len, &rep, &soft) == 1;
            emcomb_result r;
            const emcomb_observation obs{
                .position = int64_t(j->start_abs) + int64_t((j->count - EMERG_PAYLOAD) / 2) + rep.time_offset,
                .offset_hz = rep.offset_hz,
                .snr = soft.snr,
                .metrics = soft.metrics,
                .decoded = alone,
                .frame = alone ? out : nullptr,
                .coherent = soft.coherent ? &soft.coh : nullptr,
                .on_pass = j->pinned != 0,
                .pass_hz = j->offset_hz};
            const bool combined = soft.valid && emcomb_observe(comb, &obs, &r);
            decoded += alone || combined || r.earlier;
            if (alone_count) *alone_count += alone;
        }
        emcomb_destroy(comb);
        emergency_rx_destroy(erx);
        return decoded;
    }
};

// A call not yet known: a pass of three frames, each too weak for its sync to be found alone, is
// found by its three syncs a frame apart, and the caller's next pass is then searched for where its
// repeat puts it.
TEST_F(EmergencyPasses, APassIsFoundByItsFramesTogetherAndItsNextPassFollowed) {
    const std::vector<float> b = burst();
    constexpr double SNR = -25.0;
    constexpr uint64_t first = 200000;
    const uint64_t second = first + 3 * uint64_t(EMERG_BURST) + 27 * 12000;
    int found_first = 0, found_second = 0;
    for (uint64_t seed = 1; seed <= 10; seed++) {
        restart();
        scene_params p;
        p.length = size_t(second) + 6 * EMERG_BURST;
        p.seed = seed;
        std::vector<scene_burst> passes;
        for (uint64_t at : {first, second})
            for (uint64_t k = 0; k < 3; k++)
                passes.push_back({.samples = b.data(), .count = b.size(), .at = at + k * EMERG_BURST, .snr_db = SNR});
        feed_blocks(*this, burst_scene(p, passes));
        found_first += taken(first);
        found_second += taken(first) && taken(second);
    }
    std::printf("%.0f dB: first pass found %d of 10, then its next %d of 10\n", SNR, found_first, found_second);
    // Its syncs alone find the first frame of such a pass once in 10 (these seeds).
    EXPECT_GE(found_first, 4);
    EXPECT_GE(found_second, found_first - 1);
}

// A pass's middle frame found by its own sync and decoded identifies the call: the frame before it,
// too weak for its sync, is still in the ring and is taken where the pass puts it, as the frame
// after it is (its copy then combines with the next pass's).
TEST_F(EmergencyPasses, AFrameDecodedMidPassTakesTheFramesBeforeIt) {
    const std::vector<float> b = burst();
    constexpr uint64_t first = 100000;
    int taken_before = 0, runs = 0;
    for (uint64_t seed = 1; seed <= 6; seed++) {
        restart();
        scene_params p;
        p.length = size_t(first) + 4 * EMERG_BURST;
        p.seed = 300 + seed;
        const std::vector<float> x = burst_scene(
            p, {{.samples = b.data(), .count = b.size(), .at = size_t(first), .snr_db = -30.0},
                {.samples = b.data(), .count = b.size(), .at = size_t(first + EMERG_BURST), .snr_db = -10.0},
                {.samples = b.data(), .count = b.size(), .at = size_t(first + 2 * EMERG_BURST), .snr_db = -30.0}});
        // Up to the middle frame's end, then the station's answer to its decode, then the rest.
        const size_t cut = size_t(first + 2 * EMERG_BURST + 12000) / kBlock * kBlock;
        feed_blocks(*this, std::vector<float>(x.begin(), x.begin() + long(cut)));
        if (!taken(first + EMERG_BURST) || taken(first)) continue;  // the middle frame alone, as a station finds it
        runs++;
        const uint64_t mid = first + EMERG_BURST;
        receiver_expect_emergency(rx, mid, 0.0f);
        receiver_expect_emergency_pass(rx, mid, 1, 3, 0.0f, 15000, 30000);
        receiver_arm_emergency_next(rx, mid, 0.0f, 1);
        feed_blocks(*this, x, cut);
        taken_before += taken(first);
        EXPECT_TRUE(taken(first + 2 * EMERG_BURST)) << seed;
    }
    ASSERT_GE(runs, 4);
    EXPECT_EQ(taken_before, runs);
}

// A lone pass of a call not yet known, each of its syncs too weak to fire, counted over seeds where
// the blind search must find it (noise alone stays below its floor: the test below).
TEST_F(EmergencyPasses, ALonePassTooWeakForItsSyncsIsFoundBlind) {
    const std::vector<float> b = burst();
    constexpr uint64_t first = 200000;
    int found = 0;
    for (uint64_t seed = 1; seed <= 20; seed++) {
        restart();
        feed_blocks(*this, lone_pass(b, first, -25.5, 100 + seed));
        found += pass_taken(first);
    }
    std::printf("-25.5 dB: a lone pass found blind %d of 20\n", found);
    EXPECT_GE(found, 3);  // measured: 4 of 20 (none at the earlier floor, 0.75)
}

// A pass whose first frame's sync was lost (masked by a burst of interference, say): by their syncs
// alone the pass and the same pass a frame later (its last two frames and a place of noise after
// them) score alike, and taken a frame late it loses its first frame and awaits its next pass a
// frame late. The frames' payloads settle it: counted over seeds, the pass found is taken where it
// lies, not a frame later.
TEST_F(EmergencyPasses, APassFoundBlindIsTakenWhereItsFramesLieNotAFrameLater) {
    const std::vector<float> b = burst();
    constexpr uint64_t first = 200000;
    // Within the ridge of the templates (12 Hz moves a sync 2765 samples).
    auto pinned_near = [&](uint64_t at) {
        for (const decode_job *j : jobs)
            if (j->lane == RX_LANE_EMERGENCY && j->pinned && std::fabs(double(j->sync_abs) - double(at)) < 3000)
                return true;
        return false;
    };
    constexpr double snr = -20.0;
    int right = 0, late = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        restart();
        scene_params p;
        p.length = size_t(first) + 5 * EMERG_BURST;
        p.seed = 700 + seed;
        std::vector<scene_burst> frames = {
            {.samples = b.data() + EMERG_SYNC, .count = b.size() - EMERG_SYNC, .at = first + EMERG_SYNC, .snr_db = snr}};
        for (uint64_t k = 1; k < 3; k++)
            frames.push_back({.samples = b.data(), .count = b.size(), .at = first + k * EMERG_BURST, .snr_db = snr});
        feed_blocks(*this, burst_scene(p, frames));
        right += pinned_near(first);
        late += pinned_near(first + 3 * EMERG_BURST);
    }
    std::printf("the first frame's sync lost, the frames at %.0f dB: taken where it lies %d, a frame late %d\n", snr,
                right, late);
    // Measured: 10 and 0 (6 and 4 by the syncs alone).
    EXPECT_GE(right, 9);
    EXPECT_EQ(late, 0);
}

// A pass found by its syncs is often found by a template off the call's frequency, whose sync lies
// off in time as far (230.4 samples a Hz); its frames are read where the frequency the decoder
// finds puts them, while a pass placed by a decoded frame is read where it was put.
TEST_F(EmergencyPasses, APassFoundByAnotherTemplateIsReadWhereTheCallsFrequencyPutsIt) {
    const std::vector<float> b = burst();
    constexpr uint64_t first = 200000;
    struct Case {
        const char *name;
        float template_hz;  // the call is on 0 Hz
        bool sought;
    };
    const Case cases[] = {{"found by the +12 Hz template", 12.0f, true},
                          {"found by the -12 Hz template", -12.0f, true},
                          {"placed by a decoded frame", 0.0f, false}};
    for (const Case &c : cases) {
        restart();
        const std::vector<float> x = lone_pass(b, first, -17.0, 900);
        feed_blocks(*this, std::vector<float>(x.begin(), x.begin() + long(first / kBlock * kBlock)));
        const uint64_t at = first + uint64_t(std::lround(c.template_hz * 230.4f));
        emerg_pin_pass(rx, at, 3, c.template_hz, c.sought);
        feed_blocks(*this, x, first / kBlock * kBlock);
        size_t pinned = 0;
        for (const decode_job *j : jobs) pinned += j->lane == RX_LANE_EMERGENCY && j->pinned;
        EXPECT_EQ(pinned, 3u) << c.name;
        EXPECT_EQ(decode_all(true), 3) << c.name;
    }
}

// The station keys a short frame of its own (as a beacon does) over the sync of a pass's third
// frame: the two frames heard still find the pass, and its three frames are taken (the third's
// body came after the key-up). Noise with the station keying every 20 s makes no distress frame.
TEST_F(EmergencyPasses, APassWhoseLastSyncTheStationsOwnFrameCoveredIsFoundByTheOtherTwo) {
    const std::vector<float> b = burst();
    constexpr uint64_t first = 200000;
    constexpr size_t own_at = size_t(first + 2 * EMERG_BURST + 2000), own_len = 7920;
    int found = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        restart();
        const std::vector<float> x = lone_pass(b, first, -24.0, 400 + seed);
        const size_t cut = own_at / kBlock * kBlock, resume = (own_at + own_len) / kBlock * kBlock + kBlock;
        feed_blocks(*this, std::vector<float>(x.begin(), x.begin() + long(cut)));
        const std::vector<float> own(resume - cut, 0.3f);
        receiver_feed_gap(rx, own.data(), own.size());
        feed_blocks(*this, x, resume);
        found += pass_taken(first);
    }
    std::printf("-24 dB, the third sync under the station's own frame: the pass taken %d of 12\n", found);
    EXPECT_GE(found, 5);  // measured: 7 of 12 (none while the hidden sync counted as no signal)

    restart();
    scene_params p;
    p.length = 600 * 12000;
    p.seed = 6;
    const std::vector<float> x = burst_scene(p, {});
    const std::vector<float> own(7680, 0.3f);
    for (size_t off = 0; off < x.size(); off += 20 * 12000) {
        const size_t end = std::min(x.size(), off + 20 * 12000);
        feed_blocks(*this, std::vector<float>(x.begin() + long(off), x.begin() + long(end - own.size())));
        receiver_feed_gap(rx, own.data(), own.size());
    }
    size_t pinned = 0;
    for (const decode_job *j : jobs) pinned += j->lane == RX_LANE_EMERGENCY && j->pinned;
    std::printf("noise, 600 s, the station keying every 20 s: %zu pinned distress jobs\n", pinned);
    EXPECT_LE(pinned, 4u);
    EXPECT_EQ(decode_all(), 0);
}

// A call's first pass too weak for any sync search, its next pass found blind: the first is looked
// for back where the caller's repeat puts it (within the repeat's jitter before the next), its
// frames are taken where they lie, and the call decodes from the two passes' copies together
// (neither decodes alone). Counted over seeds, at a short repeat and at the station's own (its
// pause at the far end of the jitter: the ring's reach). With noise where the first pass would
// lie, what the look takes decodes nothing.
TEST_F(EmergencyPasses, AFirstPassNoSearchFoundIsTakenBackFromItsNextFoundBlind) {
    const std::vector<std::vector<float>> b = emerg_rx_render_call("N0AAA TAKING WATER");
    ASSERT_EQ(b.size(), 3u);
    constexpr uint64_t first = 200000;
    constexpr uint64_t kSeeds = 24;
    struct Case {
        const char *name;
        uint32_t lo_ms, hi_ms, pause_ms;
        bool first_sent;
        double first_snr, next_snr;
        int least_taken, least_decoded;  // of the seeds whose next pass was found blind
    };
    const Case cases[] = {
        {"a 15-30 s pause", 15000, 30000, 27000, true, -24.5, -24.0, 5, 4},
        {"the station's 42-57 s pause, at its end", 42360, 57360, 57000, true, -24.5, -24.0, 3, 3},
        {"noise before the pass", 15000, 30000, 27000, false, -24.5, -24.0, 0, 0},
    };
    // Within the ridge of the templates (12 Hz moves a sync 2765 samples).
    auto pinned_near = [&](uint64_t at) {
        for (const decode_job *j : jobs)
            if (j->lane == RX_LANE_EMERGENCY && j->pinned && std::fabs(double(j->sync_abs) - double(at)) < 3000)
                return true;
        return false;
    };
    for (const Case &c : cases) {
        int blind = 0, back = 0, decoded = 0, alone = 0, noise_taken = 0;
        for (uint64_t seed = 1; seed <= kSeeds; seed++) {
            gap_lo_ms = c.lo_ms;
            gap_hi_ms = c.hi_ms;
            restart();
            const uint64_t next = first + 3 * EMERG_BURST + uint64_t(c.pause_ms) * 12;
            scene_params p;
            p.length = size_t(next + 4 * EMERG_BURST);
            p.seed = 1100 + seed;
            std::vector<scene_burst> frames;
            for (uint64_t k = 0; k < 3; k++) {
                if (c.first_sent)
                    frames.push_back({.samples = b[k].data(), .count = b[k].size(), .at = first + k * EMERG_BURST,
                                      .snr_db = c.first_snr});
                frames.push_back(
                    {.samples = b[k].data(), .count = b[k].size(), .at = next + k * EMERG_BURST, .snr_db = c.next_snr});
            }
            const std::vector<float> x = burst_scene(p, frames);
            const size_t cut = size_t(next) / kBlock * kBlock;
            feed_blocks(*this, std::vector<float>(x.begin(), x.begin() + long(cut)));
            const bool before = pinned_near(first) || pinned_near(first + EMERG_BURST);
            feed_blocks(*this, x, cut);
            if (before || !pinned_near(next)) continue;  // the first pass found forward, or the next not blind
            blind++;
            const bool taken = pinned_near(first) && pinned_near(first + EMERG_BURST) && pinned_near(first + 2 * EMERG_BURST);
            int a = 0;
            const int d = decode_all(true, &a);
            alone += a;
            if (!c.first_sent) {
                // A place of noise taken before the pass (a frame before it is the blind take's own,
                // when it takes the pass a frame early).
                bool any = false;
                for (const decode_job *j : jobs) any = any || (j->pinned && j->sync_abs + EMERG_BURST + 3000 < next);
                noise_taken += any;
                EXPECT_EQ(d, a) << c.name << " seed " << seed;
                continue;
            }
            back += taken;
            decoded += taken && d > a;
        }
        std::printf("%s: the next pass found blind %d of %d, the first taken back %d, decoded together %d, alone %d, "
                    "noise taken %d\n",
                    c.name, blind, int(kSeeds), back, decoded, alone, noise_taken);
        // Measured: blind 9, 7, 15; taken back 7, 5; decoded together 6, 5; noise taken 0 (none
        // taken back and none decoded before the look).
        EXPECT_GE(blind, 4) << c.name;
        EXPECT_GE(back, c.least_taken) << c.name;
        EXPECT_GE(decoded, c.least_decoded) << c.name;
        EXPECT_EQ(alone, 0) << c.name;
        EXPECT_EQ(noise_taken, 0) << c.name;
    }
}

// What is not a distress call makes no distress frame, though the passes are searched for below the
// sync's own threshold: half an hour of noise, and ten minutes of another station's announce frames
// on their lane, strong and weak. Few places are taken as passes, and none of them decodes.
TEST_F(EmergencyPasses, NoiseAndOrdinaryTrafficMakeNoDistressFrame) {
    struct Case {
        const char *name;
        size_t seconds;
        double announce_snr_db;  // 0: noise alone
        size_t most_pinned;
    };
    const Case cases[] = {{"noise", 1800, 0.0, 8}, {"strong announce frames", 600, 12.0, 4}, {"weak announce frames", 600, -6.0, 4}};
    const uint8_t frame[11] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33};
    std::vector<float> ann(ANN_BURST_SAMPLES);
    ASSERT_EQ(ann_rx_render(frame, channel_plan_center_hz(RX_LANE_ANNOUNCE_0), ann.data()), 0);
    for (const Case &c : cases) {
        restart();
        scene_params p;
        p.length = c.seconds * 12000;
        p.seed = 5;
        std::vector<scene_burst> bursts;
        if (c.announce_snr_db != 0.0)
            for (uint64_t at = 30000; at + ann.size() < p.length; at += 31000 + (at / 7) % 9000)
                bursts.push_back({.samples = ann.data(), .count = ann.size(), .at = at, .snr_db = c.announce_snr_db});
        feed_blocks(*this, burst_scene(p, bursts));
        size_t pinned = 0;
        for (const decode_job *j : jobs) pinned += j->lane == RX_LANE_EMERGENCY && j->pinned;
        std::printf("%s, %zu s: %zu pinned distress jobs\n", c.name, c.seconds, pinned);
        EXPECT_LE(pinned, c.most_pinned) << c.name;
        EXPECT_EQ(decode_all(), 0) << c.name;
    }
}

}  // namespace

}  // namespace emergency_test
