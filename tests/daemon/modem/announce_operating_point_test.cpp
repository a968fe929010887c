// Counted announce decoding near the operating point: fixed seeds, so that a change costing about
// a dB of sensitivity, or letting noise through as frames, fails here and not only in the SNR
// benchmark. The last measured curve (AWGN, sync searched): 50% at -9.18 dB, 99% at -7.25 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/version.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"

// Under the sanitizers the 400 decodes take minutes, so the counted tests skip there; the
// round-trip tests run the same code.

namespace {

constexpr double kSnrDb = -7.0;  // just above the 99% point
constexpr int kTrials = 200;
// With these seeds 199 of 200 bursts decode today; half a dB worse (-7.5 dB) gives 196, a dB worse
// (-8 dB) 187.
constexpr int kMinDecoded = 196;
// Today none of the noise windows decodes; one may by chance, more means noise gets through.
constexpr int kMaxFalseDecodes = 1;
constexpr uint64_t kBurstSeed = 0x5eed0000;
constexpr uint64_t kNoiseSeed = 0x401e0000;

// Runs kTrials trials (seeds base + 0 .. kTrials - 1) on a few threads; returns how many are true.
int count_trials(const ann_rx_trial_params &t, uint64_t base) {
    std::vector<char> ok(kTrials, 0);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int k; (k = next.fetch_add(1)) < kTrials;) ok[k] = ann_rx_trial(&t, base + (uint64_t)k, nullptr);
    };
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; i++) pool.emplace_back(work);
    for (auto &th : pool) th.join();
    return (int)std::count(ok.begin(), ok.end(), 1);
}

TEST(AnnounceOperatingPoint, BurstsDecodeJustAboveTheNinetyNinePercentPoint) {
    if (zevra_build_sanitized()) GTEST_SKIP() << "counted decoding runs in optimised builds only";
    ann_rx_trial_params t;
    t.snr_db = kSnrDb;
    t.fading = CHANSIM_FLAT;
    int decoded = count_trials(t, kBurstSeed);
    EXPECT_GE(decoded, kMinDecoded) << decoded << " of " << kTrials << " at " << kSnrDb << " dB";
}

TEST(AnnounceOperatingPoint, NoiseAloneGivesAlmostNoFrames) {
    if (zevra_build_sanitized()) GTEST_SKIP() << "counted decoding runs in optimised builds only";
    ann_rx_trial_params t;
    t.snr_db = kSnrDb;
    t.fading = CHANSIM_FLAT;
    t.noise_only = true;
    t.at_start = true;  // one decode per window, where a detector would have pointed
    int false_decodes = count_trials(t, kNoiseSeed);
    EXPECT_LE(false_decodes, kMaxFalseDecodes) << false_decodes << " of " << kTrials << " noise windows";
}

}  // namespace
