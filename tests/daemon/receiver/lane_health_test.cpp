// Interference tracking, lane health and the announce look-again, on a real receiver fed audio.
#include <cmath>
#include <random>

#include "daemon/modem/psk_sync.h"
#include "tests/daemon/receiver/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace lane_health_test {

namespace {

using LaneHealth = RxFixture;

constexpr size_t k_block = 512;

std::vector<float> noise(size_t n, float rms, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, rms);
    std::vector<float> x(n);
    for (float &v : x) v = g(rng);
    return x;
}

void feed(receiver *rx, const std::vector<float> &x) {
    for (size_t off = 0; off < x.size(); off += k_block)
        receiver_feed(rx, x.data() + off, std::min(k_block, x.size() - off));
}

std::vector<float> burst_on(float carrier_hz, uint32_t seed) {
    std::mt19937 rng(seed);
    uint8_t bits[ANN_DATA_BITS];
    for (uint8_t &b : bits) b = uint8_t(rng() & 1);
    std::vector<cf32> mod(ANN_MODULATED_SAMPLES);
    ann_frame_generate(bits, carrier_hz, mod.data(), mod.size());
    std::vector<float> out(ANN_BURST_SAMPLES);
    for (size_t i = 0; i < out.size(); i++) out[i] = mod[i].re;
    return out;
}

TEST_F(LaneHealth, SaturationNeedsFourFailuresAndEightyPercent) {
    struct Case {
        int fails, oks;
        bool saturated;
    };
    const Case cases[] = {{3, 0, false}, {4, 1, true}, {4, 2, false}, {6, 0, true}};
    for (const Case &c : cases) {
        TearDown();
        jobs.clear();
        SetUp();
        LogWatch w;
        feed_noise(8192, 0.01f);
        for (int i = 0; i < c.fails; i++) receiver_note_decode_result(rx, RX_LANE_ANNOUNCE_2, 100 + uint64_t(i), false);
        for (int i = 0; i < c.oks; i++) receiver_note_decode_result(rx, RX_LANE_ANNOUNCE_2, 200 + uint64_t(i), true);
        feed_noise(k_block, 0.01f);
        uint32_t fails = 0;
        EXPECT_EQ(c.saturated, receiver_lane_saturated(rx, RX_LANE_ANNOUNCE_2, &fails)) << c.fails << "/" << c.oks;
        EXPECT_EQ(uint32_t(c.fails), fails);
        EXPECT_EQ(c.saturated ? 1u : 0u, w.events("rx_lane_saturated").size()) << c.fails << "/" << c.oks;
        // Failed syncs that were never dispatched are dropped by the look-again without a line.
        EXPECT_TRUE(w.events("rx_ann_look_again").empty());
    }
}

TEST_F(LaneHealth, ASteadyToneIsReportedOnceAndTrackedAndFalseStartsWaitAMinute) {
    LogWatch w;
    receiver_count_start(rx, RX_LANE_ANNOUNCE_0, false);
    const float fs = 12000.0f;
    // Ten seconds of noise, then a steady 905 Hz tone far over the band's median level.
    feed(rx, noise(size_t(12 * fs), 0.05f, 1));
    EXPECT_TRUE(w.events("rx_carriers").empty());
    std::vector<float> x = noise(size_t(47 * fs), 0.05f, 2);
    for (size_t i = 0; i < x.size(); i++) x[i] += 0.1f * std::sin(2.0f * 3.14159265f * 905.0f * float(i) / fs);
    feed(rx, x);
    const auto carriers = w.events("rx_carriers");
    ASSERT_EQ(1u, carriers.size());
    EXPECT_TRUE(LogWatch::has(carriers[0], "n=1")) << carriers[0];
    ASSERT_EQ(1, rx->carrier_count);
    EXPECT_NEAR(905.0, rx->carrier_hz[0], 1.0);
    EXPECT_TRUE(w.events("rx_false_starts").empty());  // 59 s of samples
    // Once tracked, the tone is cancelled from the detector's windows: it raises no detection.
    const size_t before = jobs.size();
    std::vector<float> y = noise(size_t(2 * fs), 0.05f, 3);
    for (size_t i = 0; i < y.size(); i++)
        y[i] += 0.1f * std::sin(2.0f * 3.14159265f * 905.0f * float(i + x.size()) / fs);
    feed(rx, y);
    for (size_t i = before; i < jobs.size(); i++) EXPECT_FALSE(rx_is_announce_lane(jobs[i]->lane));
    const auto fsr = w.events("rx_false_starts");
    ASSERT_EQ(1u, fsr.size());
    EXPECT_TRUE(LogWatch::has(fsr[0], "ch=ANNOUNCE_0")) << fsr[0];
    EXPECT_TRUE(LogWatch::has(fsr[0], "false_starts=1")) << fsr[0];
}

// ---- look-again ----

struct LookAgain : RxFixture {
    static constexpr int32_t lane = RX_LANE_ANNOUNCE_1;
    std::vector<float> audio;
    size_t fed = 0;

    // Noise with a lone sync at `at` (a false start), optionally a burst hidden in its span and a
    // loud noise over that one.
    void build(size_t at, size_t hidden_at, float hidden_amp, bool overlapped) {
        audio = noise(at + 30000, 0.01f, 4);
        const float hz = channel_plan_center_hz(lane);
        const auto a = burst_on(hz, 21), b = burst_on(hz, 22);
        for (size_t i = 0; i < size_t(PSK_SYNC_TEMPLATE_SAMPLES); i++) audio[at + i] += 0.1f * a[i];
        if (hidden_amp > 0.0f)
            for (size_t i = 0; i < b.size(); i++) audio[hidden_at + i] += hidden_amp * b[i];
        if (overlapped) {
            const std::vector<float> loud = noise(b.size(), 0.35f, 5);
            for (size_t i = 0; i < loud.size(); i++) audio[hidden_at + i] += loud[i];
        }
    }
    void feed_to(size_t until) {
        while (fed < until && fed < audio.size()) {
            const size_t n = std::min(k_block, audio.size() - fed);
            receiver_feed(rx, audio.data() + fed, n);
            fed += n;
        }
    }
    // Feeds until the lane's first job is out; returns its sync.
    uint64_t first_job_sync() {
        while (fed < audio.size()) {
            for (const decode_job *j : jobs)
                if (j->lane == lane) return j->sync_abs;
            feed_to(fed + k_block);
        }
        return 0;
    }
    size_t lane_jobs() const {
        size_t n = 0;
        for (const decode_job *j : jobs) n += j->lane == lane;
        return n;
    }
};

TEST_F(LookAgain, OutcomesWeakShapePendingAndDispatched) {
    struct Case {
        const char *name;
        float hidden_amp;
        bool overlapped;    // loud noise lies over the hidden burst
        bool report_early;  // the failure arrives before the hidden burst is complete
        const char *outcome;
    };
    const Case cases[] = {
        {"nothing hidden", 0.0f, false, false, "weak"},
        {"in loud noise", 0.1f, true, false, "shape"},
        {"early report", 0.08f, false, true, "pending"},
        {"late report", 0.08f, false, false, "dispatched"},
    };
    for (const Case &c : cases) {
        TearDown();
        jobs.clear();
        SetUp();
        fed = 0;
        const size_t at = 20000, hidden = at + 3000;
        build(at, hidden, c.hidden_amp, c.overlapped);
        LogWatch w;
        const uint64_t failed = first_job_sync();
        ASSERT_NEAR(double(at), double(failed), 8.0) << c.name;
        EXPECT_EQ(1u, lane_jobs()) << c.name << ": the hidden burst lies in the first one's cooldown";
        // Complete enough for the search; the early report comes before the hidden burst is whole.
        feed_to(c.report_early ? size_t(failed) + 9900 : hidden + 8200);
        const bool was_pending = rx->lanes[lane].pending.load();
        receiver_note_decode_result(rx, lane, failed, false);
        feed_to(fed + k_block);
        const auto lines = w.events("rx_ann_look_again");
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_TRUE(LogWatch::has(lines[0], std::string("outcome=") + c.outcome)) << c.name << ": " << lines[0];
        EXPECT_TRUE(LogWatch::has(lines[0], "failed_sync=" + std::to_string(failed))) << lines[0];
        if (std::string(c.outcome) == "pending") {
            EXPECT_TRUE(rx->lanes[lane].pending.load());
            EXPECT_NEAR(double(hidden), double(rx->lanes[lane].sync_abs.load()), 8.0);
            feed_to(audio.size());
            ASSERT_EQ(2u, lane_jobs()) << c.name;
        }
        if (std::string(c.outcome) == "dispatched") {
            ASSERT_EQ(2u, lane_jobs()) << c.name;
            EXPECT_NEAR(double(hidden), double(jobs.back()->sync_abs), 8.0);
            EXPECT_EQ(was_pending, rx->lanes[lane].pending.load()) << "the lane's own state is restored";
        }
        // A failure reported again for a sync no longer dispatched on the lane is dropped silently.
        receiver_note_decode_result(rx, lane, failed + 1, false);
        feed_to(fed + 2 * k_block);
        EXPECT_EQ(1u, w.events("rx_ann_look_again").size()) << c.name;
    }
}

// A burst's frames start one frame step apart (a frame sent twice in one burst, the segments of a
// line). Every frame here fails to decode alone; where the detector misses one of two copies (at
// this noise it finds a frame of amplitude 0.0018 three times in ten), the receiver must still hand
// out both, once each, for the combiner to add them; and where nothing lies beside a frame, nothing.
TEST_F(LookAgain, TheOtherFrameOfABurstIsSoughtOneFrameStepAway) {
    struct Case {
        const char *name;
        float first_amp, second_amp;  // 0: no such frame
        int both_at_least;            // of 10 noise seeds, both copies handed out
        bool after_own = false;       // the station's own transmission ends 0.2 s before the first
    };
    const Case cases[] = {
        {"weak copy after", 0.004f, 0.0018f, 8},
        {"weak copy before", 0.0018f, 0.004f, 8},
        {"both strong", 0.004f, 0.004f, 10},
        {"nothing beside", 0.004f, 0.0f, 0},
        {"weak first copy of an answer to the station's own transmission", 0.0018f, 0.004f, 8, true},
    };
    const uint64_t step = ANN_FRAME_STEP, at = 20000;
    for (const Case &c : cases) {
        int both = 0;
        for (uint32_t seed = 1; seed <= 10; seed++) {
            TearDown();
            jobs.clear();
            SetUp();
            fed = 0;
            audio = noise(at + 2 * step + 30000, 0.01f, seed);
            const auto frame = burst_on(channel_plan_center_hz(lane), 21);
            for (size_t i = 0; i < frame.size(); i++) {
                audio[at + i] += c.first_amp * frame[i];
                audio[at + step + i] += c.second_amp * frame[i];
            }
            // Fed block by block, each job's decode reported failed as it comes out.
            size_t seen = 0;
            const size_t own_from = at - 8000, own_to = at - 2400;
            while (fed < audio.size()) {
                if (c.after_own && fed + k_block > own_from && fed < own_to) {
                    const size_t n = std::min(k_block, own_to - fed);
                    receiver_feed_gap(rx, audio.data() + fed, n);
                    fed += n;
                    continue;
                }
                feed_to(fed + k_block);
                for (; seen < jobs.size(); seen++)
                    if (jobs[seen]->lane == lane) receiver_note_decode_result(rx, lane, jobs[seen]->sync_abs, false);
            }
            int first = 0, second = 0, beside = 0;
            for (const decode_job *j : jobs) {
                if (j->lane != lane) continue;
                const double d = double(j->sync_abs) - double(at);
                first += std::fabs(d) < 40;
                second += std::fabs(d - double(step)) < 40;
                beside += std::fabs(d + double(step)) < 40 || std::fabs(d - 2.0 * double(step)) < 40;
            }
            EXPECT_LE(first, 1) << c.name << " seed " << seed << ": a copy handed out twice";
            EXPECT_LE(second, 1) << c.name << " seed " << seed << ": a copy handed out twice";
            EXPECT_EQ(0, beside) << c.name << " seed " << seed << ": a job where no frame lies";
            both += first == 1 && second == 1;
        }
        EXPECT_GE(both, c.both_at_least) << c.name;
    }
}

}  // namespace

}  // namespace lane_health_test
