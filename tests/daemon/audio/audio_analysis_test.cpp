// The audio analysis fed with synthetic signals: windows, detectors, bursts with self-hear, clock
// estimates, and the verdicts raised from summary histories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health_verdict.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lets unique_ptr free the analysis through aa_destroy. A failing ASSERT returns from the test at
// once, so cleanup must not depend on reaching its last line.
struct AnalysisDeleter {
    void operator()(audio_analysis *a) const { aa_destroy(a); }
};
using Analysis = std::unique_ptr<audio_analysis, AnalysisDeleter>;

// Feeds the analysis in 512-sample blocks from a generator of sample i; wall time follows the samples.
struct Feeder {
    // Borrowed, not owned: the Analysis it comes from must outlive the Feeder.
    audio_analysis *a;
    // Samples handed in so far. It runs on across rx calls, so a second call continues the signal
    // where the first one stopped, and tests read it as the current stream position.
    uint64_t total = 0;
    // Wall time of sample 0 in ms. At 12000 samples per second there are 12 samples per ms, so
    // total / 12 is the elapsed time on both clocks.
    uint64_t wall0 = 1700000000000ull;
    void rx(size_t n, const std::function<float(uint64_t)> &gen, bool keyed = false) {
        std::vector<float> block(512);
        for (size_t done = 0; done < n;) {
            // The last block may be short: 719999 samples are 1406 full blocks and one of 127,
            // which is how a test can stop one sample before a boundary.
            const size_t k = std::min<size_t>(512, n - done);
            for (size_t i = 0; i < k; i++) block[i] = gen(total + i);
            total += k;
            // total was advanced first, so the position and both times passed here belong to the
            // end of the block, not to its first sample.
            aa_rx(a, block.data(), k, keyed, total, total / 12, wall0 + total / 12);
            done += k;
        }
    }
};

// Returns a snapshot by value. Audio fed afterwards does not show in it, so call it again after
// more rx.
audio_analysis_summary summary_of(audio_analysis *a) {
    audio_analysis_summary s;
    aa_summary(a, &s);
    return s;
}

// White Gaussian noise through a windowed-sinc band-pass of 511 taps, scaled to rms.
std::vector<float> band_noise(size_t n, double lo, double hi, double rms, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    const int taps = 511, mid = taps / 2;
    std::vector<double> h(taps);
    for (int i = 0; i < taps; i++) {
        const double t = i - mid;
        // The ideal low-pass response at offset t. The centre tap needs the limit value because
        // the formula would be 0/0 there; for fc = 2700 it is 2 * 2700 / 12000 = 0.45.
        auto lp = [&](double fc) { return t == 0 ? 2.0 * fc / 12000.0 : std::sin(2.0 * kPi * fc / 12000.0 * t) / (kPi * t); };
        // The cosine factor is a Hann window: 1 at the middle tap and 0 at both ends, which keeps
        // the cut-off kernel from leaking far outside the band.
        h[i] = (lp(hi) - lp(lo)) * (0.5 - 0.5 * std::cos(2.0 * kPi * i / (taps - 1)));
    }
    // The convolution reads up to w[n - 1 + taps - 1], so the noise must be longer than the output
    // by at least taps - 1 samples.
    std::vector<double> w(n + taps);
    for (double &v : w) v = g(rng);
    std::vector<float> out(n);
    double e = 0.0;
    for (size_t i = 0; i < n; i++) {
        double acc = 0.0;
        for (int k = 0; k < taps; k++) acc += h[k] * w[i + k];
        out[i] = static_cast<float>(acc);
        e += acc * acc;
    }
    const double scale = rms / std::sqrt(e / n);
    for (float &v : out) v = static_cast<float>(v * scale);
    return out;
}

// One signal with its expectations. gen is asked for samples 0 to 719999, and check runs on the
// single finished window.
struct WindowCase {
    const char *name;
    std::function<float(uint64_t)> gen;
    std::function<void(const audio_analysis_window &)> check;
};

TEST(AudioAnalysis, OneWindowOfSyntheticSignals) {
    // Static, so the captureless generator below can read it. It holds exactly one window, 60 s at
    // 12000 Hz, so that generator must not be asked for index 720000 or beyond. The rms is
    // 10^(-30/20), about 0.0316.
    static const std::vector<float> pass = band_noise(720000, 300.0, 2700.0, std::pow(10.0, -30.0 / 20.0), 7);
    std::mt19937 rng(3);
    // A standard deviation of 0.001 is a noise floor at about -60 dBFS, under which the hum and
    // the clicks stand out; a 0.3 click is about 50 dB above it.
    std::normal_distribution<float> quiet(0.0f, 0.001f);
    std::vector<float> quiet_noise(720000);
    for (float &v : quiet_noise) v = quiet(rng);
    const WindowCase cases[] = {
        {.name = "digital silence",
         .gen = [](uint64_t) { return 0.0f; },
         .check =
             [](const audio_analysis_window &w) {
                 EXPECT_FLOAT_EQ(w.zero_fraction, 1.0f);
                 // Zero has no finite level in dB, so silence reads as the fixed floor of -200.
                 EXPECT_FLOAT_EQ(w.peak_dbfs, -200.0f);
                 EXPECT_FLOAT_EQ(w.rms_dbfs, -200.0f);
                 EXPECT_TRUE(w.dead_quiet);
                 // Total silence counts as dead quiet only; the very_low flag stays clear, so one
                 // window does not report both.
                 EXPECT_FALSE(w.very_low);
                 EXPECT_FALSE(w.hum);
                 EXPECT_FALSE(w.impulse);
                 EXPECT_FALSE(w.edges_seen);
                 EXPECT_FLOAT_EQ(w.impulse_seconds_fraction, 0.0f);
             }},
        {.name = "full-scale square",
         .gen = [](uint64_t i) { return (i / 20) % 2 ? 1.0f : -1.0f; },
         .check =
             [](const audio_analysis_window &w) {
                 // The square flips between -1 and 1 every 20 samples and has no values in
                 // between, so all 720000 samples count as clipped, and with them each of the 60
                 // seconds.
                 EXPECT_EQ(w.clipped_samples, 720000u);
                 EXPECT_EQ(w.clipped_seconds, 60u);
                 EXPECT_EQ(w.seconds_counted, 60u);
                 EXPECT_TRUE(w.clipping);
                 EXPECT_FALSE(w.dead_quiet);
             }},
        {.name = "band-limited noise",
         .gen = [](uint64_t i) { return pass[i]; },
         .check =
             [](const audio_analysis_window &w) {
                 // This is the plain rms of the signal, with no sine correction. The burst test
                 // further down expects tx_rms_dbfs on a scale 3 dB higher.
                 EXPECT_NEAR(w.rms_dbfs, -30.0f, 0.5f);
                 EXPECT_GT(w.contrast_db, 10.0f);
                 ASSERT_TRUE(w.edges_seen);
                 EXPECT_NEAR(w.lo_hz, 300.0f, 100.0f);
                 EXPECT_NEAR(w.hi_hz, 2700.0f, 100.0f);
                 // The passband starts near 300 Hz, so 200 of the range's 400 Hz lie below it:
                 // 0.5.
                 EXPECT_NEAR(w.outside[0], 0.5f, 0.2f);  // 100-500 Hz
                 EXPECT_FLOAT_EQ(w.outside[1], 0.0f);    // lo >= hi never counts
                 EXPECT_TRUE(w.filter_cuts);
                 EXPECT_FALSE(w.clipping);
             }},
        {.name = "60 Hz hum with harmonics",
         .gen =
             [&](uint64_t i) {
                 const double t = i / 12000.0;
                 double x = 0.0;
                 // Harmonics at 60, 120, 180, 240 and 300 Hz with amplitudes falling as 1/h, from
                 // 0.02 down to 0.004.
                 for (int h = 1; h <= 5; h++) x += 0.02 / h * std::sin(2.0 * kPi * 60.0 * h * t);
                 return static_cast<float>(x) + quiet_noise[i];
             },
         .check =
             [](const audio_analysis_window &w) {
                 EXPECT_EQ(w.hum_hz, 60);
                 EXPECT_FLOAT_EQ(w.hum_seconds_fraction, 1.0f);
                 EXPECT_GT(w.hum_ratio_db[0], 20.0f);
                 // The expected level is that of the fundamental, about -34 dBFS. The power of all
                 // five tones together would read about 1.65 dB more and miss the tolerance of
                 // 1.5.
                 EXPECT_NEAR(w.hum_dbfs, 20.0f * std::log10(0.02f), 1.5f);
                 EXPECT_TRUE(w.hum);
             }},
        {.name = "1 ms clicks every 10 ms",
         .gen = [&](uint64_t i) { return (i % 120) < 12 ? 0.3f : quiet_noise[i]; },
         .check =
             [](const audio_analysis_window &w) {
                 // The click repeats after 120 samples, and 120 / 12 gives 10 ms.
                 EXPECT_EQ(w.impulse_period_ms, 10);
                 EXPECT_GT(w.impulse_rhythm, 0.8f);
                 EXPECT_TRUE(w.impulse_regular);
                 EXPECT_FLOAT_EQ(w.impulse_seconds_fraction, 1.0f);
                 EXPECT_TRUE(w.impulse);
             }},
    };
    // The second range has lo equal to hi. It has no width to divide by, and the noise case
    // expects its outside share to be 0.
    const audio_analysis_range ranges[2] = {{.name = "low", .lo_hz = 100.0f, .hi_hz = 500.0f},
                                            {.name = "empty", .lo_hz = 900.0f, .hi_hz = 900.0f}};
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a(aa_create(false));
        ASSERT_TRUE(a);
        aa_set_ranges(a.get(), ranges, 2);
        Feeder f{a.get()};
        // Stops one sample short, so the next two steps pin the boundary: no window after 719999
        // samples, exactly one after 720000.
        f.rx(719999, c.gen);
        EXPECT_EQ(summary_of(a.get()).windows, 0);
        f.rx(1, c.gen);
        const audio_analysis_summary s = summary_of(a.get());
        ASSERT_EQ(s.windows, 1);
        EXPECT_TRUE(aa_take_changed(a.get()));
        EXPECT_TRUE(s.window.valid);
        EXPECT_FLOAT_EQ(s.window.seconds, 60.0f);
        c.check(s.window);
    }
}

// Feeds 30 s of open receive, 10 s keyed and 30 s open. The window needs 60 s of unkeyed audio, so
// it closes on the very last sample although 70 s have passed on the wall clock.
TEST(AudioAnalysis, KeyedAudioPausesTheWindow) {
    Analysis a(aa_create(false));
    Feeder f{a.get()};
    f.rx(360000, [](uint64_t) { return 0.01f; });
    // Takes the wall time first and the running ms clock second, both for the current stream
    // position.
    aa_key_down(a.get(), f.wall0 + f.total / 12, f.total / 12);
    f.rx(120000, [](uint64_t) { return 0.5f; }, true);
    // The first argument decides whether the burst is kept; BurstEdges passes false and gets no
    // record.
    aa_key_up(a.get(), true, false);
    f.rx(360000, [](uint64_t) { return 0.01f; });
    const audio_analysis_summary s = summary_of(a.get());
    ASSERT_EQ(s.windows, 1);
    EXPECT_EQ(s.window.end_wall_ms - s.window.start_wall_ms, 70000u);  // 60 s plus 10 s keyed
    // 0.01 is -40 dBFS. Had the keyed 0.5 entered the window, the peak would read about -6.
    EXPECT_NEAR(s.window.peak_dbfs, -40.0f, 0.01f);                   // the keyed audio never entered
}

// Frame-aligned tones of an exact level: a bin-centred sine of amplitude A reads 20 log10 A dBFS.
void frames_at(Feeder &f, int frames, float dbfs) {
    const double amp = std::pow(10.0, dbfs / 20.0);
    // Exactly 100 cycles fit into 1024 samples, so the phase matches at each frame border and the
    // tone falls on one bin. At -60 dBFS the amplitude is 0.001.
    f.rx(static_cast<size_t>(frames) * 1024,
         [amp](uint64_t i) { return static_cast<float>(amp * std::sin(2.0 * kPi * 100.0 * (i % 1024) / 1024.0)); });
}

// Sets a -60 dBFS level, raises it by 20 dB for three frames, then drops to -70 before returning
// to -60. The dip is measured against the level before the strong signal: -70 - (-60) = -10 dB.
TEST(AudioAnalysis, AgcDipAfterAStrongSignal) {
    struct Case {
        const char *name;
        int low_frames;  // frames 10 dB down before the level returns
        int32_t recovery_ms;
    };
    // Seven low frames last 7 * 1024 / 12 = 597.3 ms, reported as 597. Thirty low frames outlast
    // the measurement, which then reports 2048 ms, the length of 24 frames.
    for (const Case &c : {Case{"back seven frames later", 7, 597}, Case{"never back", 30, 2048}}) {
        SCOPED_TRACE(c.name);
        Analysis a(aa_create(false));
        Feeder f{a.get()};
        frames_at(f, 16, -60.0f);
        frames_at(f, 3, -40.0f);
        frames_at(f, c.low_frames, -70.0f);
        frames_at(f, 24, -60.0f);
        const audio_analysis_summary s = summary_of(a.get());
        ASSERT_EQ(s.agc_count, 1);
        EXPECT_NEAR(s.agc[0].dip_db, -10.0f, 0.05f);
        EXPECT_EQ(s.agc[0].recovery_ms, c.recovery_ms);
    }
}

// Simulates a sound card whose sample clock is off by a known ppm against the ms clock, and checks
// the estimate and the clock-off observation on either side of the limit.
TEST(AudioAnalysis, CaptureClockEstimate) {
    struct Case {
        double ppm;
        bool off;
    };
    for (const Case &c : {Case{100.0, false}, Case{-600.0, true}}) {
        SCOPED_TRACE(c.ppm);
        Analysis a(aa_create(true));
        // 100 ppm gives 12001.2 samples per second and -600 ppm gives 11992.8.
        const double rate = 12000.0 * (1.0 + c.ppm * 1e-6);
        std::vector<float> block(512, 0.001f);
        uint64_t total = 0;
        // Stops at the first estimate, so the sample count at that moment can be checked. The cap
        // of 2000000 samples, about 167 s, turns a missing estimate into a failed ASSERT instead
        // of an endless loop.
        while (summary_of(a.get()).rx_ppm_count == 0 && total < 2000000) {
            total += 512;
            // The time is cut to whole ms. An error of 1 ms over 120 s is about 8 ppm, which is
            // why the estimate is compared with a tolerance of 10.
            const uint64_t osc = 5000 + static_cast<uint64_t>(total / rate * 1000.0);
            aa_rx(a.get(), block.data(), 512, false, total, osc, 1700000000000ull + osc);
        }
        const audio_analysis_summary s = summary_of(a.get());
        ASSERT_EQ(s.rx_ppm_count, 1);
        EXPECT_GE(total / rate, 120.0);
        EXPECT_LT(total / rate, 121.0);
        EXPECT_NEAR(s.rx_ppm[0], c.ppm, 10.0);
        EXPECT_EQ(s.history[AA_V_CLOCK_OFF].count, 1);
        // Bit 0 is the newest observation. An offset of 100 ppm leaves it clear; -600 sets it, so
        // a slow clock counts too.
        EXPECT_EQ(s.history[AA_V_CLOCK_OFF].bits & 1, c.off ? 1 : 0);
    }
}

// Keys once per case, with either a delayed copy of the transmit audio or unrelated noise on the
// receive side. The echo must count as heard and not as a disturbance, the noise the other way
// round.
TEST(AudioAnalysis, BurstSelfHearAndDisturbance) {
    struct Case {
        const char *name;
        float echo_gain;      // the transmit audio heard back, 20 ms late
        float foreign_level;  // uncorrelated receive audio while keyed
        bool heard, disturbed;
    };
    const Case cases[] = {
        {.name = "echo 20 dB down", .echo_gain = 0.1f, .foreign_level = 0.0f, .heard = true, .disturbed = false},
        {.name = "foreign noise", .echo_gain = 0.0f, .foreign_level = 0.018f, .heard = false, .disturbed = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a(aa_create(false));
        Feeder f{a.get()};
        frames_at(f, 16, -60.0f);  // a quiet reference of -60 dBFS
        std::mt19937 rng(11);
        std::normal_distribution<float> g(0.0f, 0.1f);
        // 47 blocks are 24064 samples, 2.005 s, within the 0.01 tolerance of the 2 seconds
        // expected below.
        std::vector<float> tx(47 * 512);
        for (float &v : tx) v = g(rng);
        const uint64_t start = f.total;
        aa_key_down(a.get(), f.wall0 + start / 12, start / 12);
        for (size_t off = 0; off < tx.size(); off += 512) {
            // The transmit block goes in before the receive block of the same time span. f.total
            // still points at its first sample here, which the delay measurement depends on.
            aa_tx(a.get(), tx.data() + off, 512, false, f.total, f.total / 12);
            f.rx(
                512,
                [&](uint64_t i) {
                    // Index into the transmit audio 240 samples, or 20 ms, earlier. It is negative
                    // for the first 240 samples, when no echo has arrived yet. The signed cast is
                    // needed for that comparison.
                    const int64_t k = static_cast<int64_t>(i - start) - 240;
                    // g has a deviation of 0.1, so dividing by 0.1 makes foreign_level the rms
                    // itself. The values are drawn after tx from the same generator and so are
                    // unrelated to it.
                    return (k >= 0 ? c.echo_gain * tx[k] : 0.0f) + c.foreign_level * g(rng) / 0.1f;
                },
                true);
        }
        aa_key_up(a.get(), true, false);
        const audio_analysis_summary s = summary_of(a.get());
        ASSERT_EQ(s.burst_count, 1);
        const audio_analysis_burst &b = s.bursts[0];
        EXPECT_NEAR(b.seconds, 2.0f, 0.01f);
        // The mean square is 0.1 * 0.1 = 0.01. Doubling it puts a full-scale sine at 0 dBFS, so
        // this noise reads about -17 and not -20.
        EXPECT_NEAR(b.tx_rms_dbfs, 10.0f * std::log10(2.0f * 0.01f), 0.3f);
        EXPECT_EQ(b.tx_clipped, 0u);
        ASSERT_TRUE(b.self_hear_measured);
        EXPECT_EQ(b.heard, c.heard);
        EXPECT_EQ(b.disturbed, c.disturbed);
        if (c.heard) {
            EXPECT_GT(b.self_hear_rho, 0.95f);
            // An echo gain of 0.1 is 20 log10 0.1 = -20 dB.
            EXPECT_NEAR(b.self_hear_db, -20.0f, 0.5f);
            EXPECT_NEAR(b.self_hear_delay_ms, 20.0f, 0.5f);
        } else {
            // Noise of rms 0.018 is about -32 dBFS on the sine scale, some 28 dB over the -60
            // reference.
            EXPECT_GT(b.keyed_rx_over_floor_db, 20.0f);
        }
    }
}

// Three key-downs on one analysis: an empty burst, a dropped one and a clipped one followed by a
// weak receive level. The calls are ordered so that the last burst can use the reference level set
// first.
TEST(AudioAnalysis, BurstEdges) {
    Analysis a(aa_create(false));
    Feeder f{a.get()};
    frames_at(f, 16, -60.0f);
    // Nothing played: empty, levels -200.
    aa_key_down(a.get(), 1, 1);
    aa_key_up(a.get(), true, false);
    // Dropped: no record.
    aa_key_down(a.get(), 2, 2);
    aa_key_up(a.get(), false, false);
    // Full-scale audio, then a receive level 12 dB under the reference whose ninth frame is back.
    std::vector<float> full(512, 1.0f);
    aa_key_down(a.get(), 3, 3);
    aa_tx(a.get(), full.data(), full.size(), false, f.total, 3);
    aa_tx(a.get(), full.data(), full.size(), true, f.total, 3);  // pad: not counted
    aa_key_up(a.get(), true, false);
    // Eight frames at -72 last 8 * 1024 / 12 = 682.7 ms, hence a recovery of 682 and a dip of -12
    // dB against the -60 reference.
    frames_at(f, 8, -72.0f);
    frames_at(f, 16, -60.0f);
    const audio_analysis_summary s = summary_of(a.get());
    // The dropped burst is not counted, so the loud one sits at index 1.
    ASSERT_EQ(s.bursts_total, 2);
    const audio_analysis_burst &empty = s.bursts[0];
    EXPECT_TRUE(empty.tx_empty);
    EXPECT_FLOAT_EQ(empty.seconds, 0.0f);
    EXPECT_FLOAT_EQ(empty.tx_peak_dbfs, -200.0f);
    EXPECT_FLOAT_EQ(empty.tx_rms_dbfs, -200.0f);
    const audio_analysis_burst &loud = s.bursts[1];
    EXPECT_EQ(loud.tx_clipped, 512u);
    EXPECT_TRUE(loud.clipped);
    // No receive audio was fed between key down and key up, so there is nothing to compare the
    // transmit audio with.
    EXPECT_FALSE(loud.self_hear_measured);
    ASSERT_TRUE(loud.after_tx_measured);
    EXPECT_EQ(loud.after_tx_recovery_ms, 682);
    EXPECT_NEAR(loud.after_tx_dip_db, -12.0f, 0.05f);
    EXPECT_TRUE(loud.after_tx_slow);
    EXPECT_EQ(s.history[AA_V_TX_NO_AUDIO].bits & 3, 2);  // older burst empty, newest not
    EXPECT_EQ(s.history[AA_V_TX_NO_AUDIO].count, 2);
}

// Calls the one-second impulse check directly. Each call must set valid itself, since r starts
// uninitialised and is reused.
TEST(AudioAnalysis, ImpulseSecondEdges) {
    impulse_second r;
    std::vector<float> zeros(1000, 0.0f);
    aa_impulse_second(zeros.data(), 1000, &r);
    EXPECT_FALSE(r.valid);
    aa_impulse_second(zeros.data(), 499, &r);
    EXPECT_FALSE(r.valid);
    // A constant level has no peaks above its own background, so the second is valid, not
    // impulsive, and its excess is near 0 dB.
    std::vector<float> steady(1000, 1e-4f);
    aa_impulse_second(steady.data(), 1000, &r);
    EXPECT_TRUE(r.valid);
    EXPECT_FALSE(r.impulsive);
    EXPECT_NEAR(r.excess_db, 0.0f, 0.2f);
}

// Summaries built by hand: the raise rule, capacity and the filter verdict's rig comparison.
audio_analysis_summary with_history(int index, std::initializer_list<int> oldest_first) {
    audio_analysis_summary s{};
    for (int o : oldest_first) {
        s.history[index].bits = static_cast<uint8_t>(s.history[index].bits << 1 | o);
        s.history[index].count++;
    }
    s.history[index].since = 1234;
    return s;
}

// A verdict needs enough set observations and a set newest one: {1, 0, 1} raises with 2 of 3,
// while {1, 1, 0} has as many but ends clear and raises nothing. held is the number set and of the
// number looked at.
TEST(AudioAnalysisVerdicts, RaiseRule) {
    struct Case {
        const char *name;
        int index;
        std::initializer_list<int> obs;
        const char *key;  // nullptr: nothing raised
        int held, of;
    };
    const Case cases[] = {
        {"two windows dead quiet", AA_V_DEAD_QUIET, {1, 1}, "input_dead_quiet", 2, 2},
        {"two of three, newest set", AA_V_DEAD_QUIET, {1, 0, 1}, "input_dead_quiet", 2, 3},
        {"older windows only", AA_V_DEAD_QUIET, {1, 1, 0}, nullptr, 0, 0},
        {"no transmit audio 3 of 5", AA_V_TX_NO_AUDIO, {1, 0, 1, 0, 1}, "tx_no_audio", 3, 5},
        {"transmit clipping never raised", AA_V_TX_CLIPPING, {1, 1, 1, 1, 1}, nullptr, 0, 0},
        {"empty history", AA_V_HUM, {}, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audio_analysis_summary s = with_history(c.index, c.obs);
        // The dead-quiet hint quotes the peak, so it needs the value that goes with silence.
        s.window.peak_dbfs = -200.0f;
        audio_health_verdict v[4];
        const int n = aa_verdicts(&s, v, 4);
        if (!c.key) {
            EXPECT_EQ(n, 0);
            // With nothing raised there is no verdict to look at, so the field checks are skipped.
            continue;
        }
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(v[0].key, c.key);
        EXPECT_EQ(v[0].held, c.held);
        EXPECT_EQ(v[0].of, c.of);
        EXPECT_EQ(v[0].since, 1234);
        EXPECT_EQ(v[0].severity, AUDIO_VERDICT_WARNING);
    }
    audio_analysis_summary s = with_history(AA_V_DEAD_QUIET, {1, 1});
    s.window.peak_dbfs = -200.0f;
    audio_health_verdict v;
    ASSERT_EQ(aa_verdicts(&s, &v, 1), 1);
    EXPECT_STREQ(v.hint,
                 "The receive audio is silent (peak -200 dBFS): check the radio's USB audio output level, the "
                 "computer's capture volume and mute, and that the right sound device is selected.");
    // Copying the history makes two verdicts due at once, more than the array of one can hold.
    s.history[AA_V_CLIPPING] = s.history[AA_V_DEAD_QUIET];
    ASSERT_EQ(aa_verdicts(&s, &v, 1), 1);  // capacity 1: only the lowest index
    EXPECT_STREQ(v.key, "input_dead_quiet");
    // A capacity of 0 returns 0 even though verdicts are due.
    EXPECT_EQ(aa_verdicts(&s, &v, 0), 0);
    EXPECT_STREQ(aa_verdict_name(16), "unknown");
}

// The same raised history gives an information or a warning, depending on how the measured
// passband compares with the rig's 300 to 2700 Hz. The first case keeps 2340 of those 2400 Hz, the
// second only 800.
TEST(AudioAnalysisVerdicts, FilterAgainstTheRigFile) {
    struct Case {
        const char *name;
        float lo, hi;
        const char *key;
        int severity;
        const char *hint_has;
    };
    const Case cases[] = {
        {"the rig's own limit", 310.0f, 2650.0f, "rx_filter_known_limit", AUDIO_VERDICT_INFO,
         "That is a limit of this radio, not a fault."},
        {"narrower than the rig file", 600.0f, 1400.0f, "rx_filter_cuts_channels", AUDIO_VERDICT_WARNING,
         "That is narrower than any filter setting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audio_analysis_summary s = with_history(AA_V_FILTER_CUTS, {1, 1, 1});
        s.range_count = 1;
        // The quote in the name checks the escaping in the evidence JSON below.
        std::strcpy(s.ranges[0].name, "bulk\"x");
        s.ranges[0].lo_hz = 2600.0f;
        s.ranges[0].hi_hz = 3200.0f;
        s.window.edges_seen = 1;
        s.window.lo_hz = c.lo;
        s.window.hi_hz = c.hi;
        // Set by hand and reported as it stands: the second case also expects 0.92, although an
        // upper edge of 1400 Hz leaves the whole range outside.
        s.window.outside[0] = 0.92f;
        s.window.contrast_db = 30.0f;
        s.rig.known = 1;
        std::strcpy(s.rig.mode, "USB");
        s.rig.lo_hz = 300.0f;
        s.rig.hi_hz = 2700.0f;
        audio_health_verdict v;
        ASSERT_EQ(aa_verdicts(&s, &v, 1), 1);
        EXPECT_STREQ(v.key, c.key);
        EXPECT_EQ(v.severity, c.severity);
        EXPECT_NE(std::string(v.hint).find(c.hint_has), std::string::npos) << v.hint;
        EXPECT_NE(std::string(v.evidence).find("{\"name\":\"bulk\\\"x\",\"outside\":0.92}"), std::string::npos)
            << v.evidence;
        EXPECT_LE(std::strlen(v.hint), 359u);
    }
    rig_passband_info rig{};
    // Without a rig, or with one not marked known, the comparison answers 0. The last two checks
    // pin the border between 1 and 2 to a single hertz: rig.lo_hz is still 0 there, and the
    // measured width goes from 1800 to 1799 Hz.
    EXPECT_EQ(aa_filter_vs_rig(300, 2700, nullptr), 0);
    EXPECT_EQ(aa_filter_vs_rig(300, 2700, &rig), 0);
    rig.known = 1;
    rig.hi_hz = 2700.0f;
    EXPECT_EQ(aa_filter_vs_rig(300, 2100, &rig), 1);
    EXPECT_EQ(aa_filter_vs_rig(300, 2099, &rig), 2);
}

}  // namespace

namespace {

// aa_render writes a member into an object that is already open, so the object is opened and
// closed around it. The text is copied before the builder is freed, and a null result becomes an
// empty string that fails the comparisons.
std::string render(const audio_analysis_summary *s) {
    json_builder b;
    json_builder_create(&b, 65536);
    json_builder_object_start(&b);
    aa_render(s, &b);
    json_builder_object_end(&b);
    const char *t = json_builder_finish(&b);
    std::string out = t ? t : "";
    json_builder_free(&b);
    return out;
}

TEST(AudioAnalysisReport, BeforeAndAfterTheFirstWindow) {
    Analysis a(aa_create(false));
    audio_analysis_summary s = summary_of(a.get());
    // Compared as a whole: before the first window there is no window member at all, while the
    // lists are present but empty.
    EXPECT_EQ(render(&s),
              "{\"analysis\":{\"windows\":0,\"window_s\":60,\"bursts_total\":0,\"bursts\":[],\"agc_events\":[],"
              "\"clocks\":{\"measured\":false}}}");

    // One window of silence with an odd range name and one empty burst.
    audio_analysis_range r{.name = "a\tb\x01", .lo_hz = 100.0f, .hi_hz = 200.0f};
    // The tab and the control character must come out escaped; they are checked at the end of the
    // test.
    aa_set_ranges(a.get(), &r, 1);
    aa_key_down(a.get(), 5, 5);
    aa_key_up(a.get(), true, false);
    Feeder f{a.get()};
    f.rx(720000, [](uint64_t) { return 0.0f; });
    s = summary_of(a.get());
    // JSON has no infinity, so a value that is not finite must be written as null.
    s.window.dc = -INFINITY;
    const std::string text = render(&s);
    EXPECT_NE(text.find("\"windows\":1,\"window_s\":60,\"window\":{"), std::string::npos) << text;
    EXPECT_NE(text.find("\"rms_dbfs\":-200.000,"), std::string::npos);
    EXPECT_NE(text.find("\"dc\":null,"), std::string::npos);
    EXPECT_NE(text.find("\"passband\":{\"edges_seen\":false,\"contrast_db\":"), std::string::npos);
    EXPECT_NE(text.find("\"hum\":{\"hz\":0,\"seconds_fraction\":0.000},"), std::string::npos);
    EXPECT_NE(text.find("\"bursts\":[{\"key_wall_ms\":5,\"seconds\":0.000,\"tx_peak_dbfs\":-200.000,"
                        "\"tx_rms_dbfs\":-200.000,\"tx_clipped\":0,\"tx_empty\":true,\"keyed_rx_dbfs\":-200.000,"
                        "\"keyed_rx_over_floor_db\":0.000}]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"lo_hz\":[0,25,50,"), std::string::npos);

    // Edges seen: the channel list escapes its names.
    s.window.edges_seen = 1;
    // Silence shows no passband edges, so the flag was set by hand to bring the channel names into
    // the text.
    const std::string edges = render(&s);
    EXPECT_NE(edges.find("\"name\":\"a\\tb\\u0001\""), std::string::npos) << edges;
    json_walk w;
    EXPECT_TRUE(json_object_open(&w, edges.c_str(), nullptr));
}

}  // namespace
