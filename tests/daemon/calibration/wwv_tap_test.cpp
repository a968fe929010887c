// The receive tap between the audio thread and the check: nothing without a tap, the restart
// handshake, a full buffer, lost audio, and feeding from a second thread while the check reads
// and uninstalls.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "daemon/calibration/wwv_tap.h"

namespace {

std::vector<float> block_of(size_t n, float v) { return std::vector<float>(n, v); }

TEST(WwvTap, NothingWithoutATapOrBeforeTheRestartIsCarriedOut) {
    const std::vector<float> b = block_of(600, 0.1f);
    wwv_tap_rx(b.data(), b.size(), true);  // no tap: nothing happens
    wwv_tap_lost();

    wwv_tap *tap = wwv_tap_create(1000);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(wwv_tap_capacity(tap), 1000u);
    EXPECT_EQ(wwv_tap_capacity(nullptr), 0u);
    wwv_tap_install(tap);
    const wwv_iq *s = nullptr;
    double start = 0;
    bool lost = true;
    EXPECT_EQ(wwv_tap_held(tap, &s, &start, &lost), 0u);
    EXPECT_TRUE(std::isnan(start));

    const int64_t before_ms = platform_wall_ms();
    wwv_tap_rx(b.data(), b.size(), false);
    EXPECT_EQ(wwv_tap_held(tap, &s, &start, &lost), (600u - 55 + 4) / 5);
    EXPECT_NE(s, nullptr);
    EXPECT_FALSE(lost);
    // 600 samples are 50 ms: the first arrived about that long before the block was handled.
    EXPECT_NEAR(start * 1000.0, double(before_ms) - 50.0, 100.0);

    wwv_tap_restart(tap);
    EXPECT_EQ(wwv_tap_held(tap, &s, &start, &lost), 0u);
    EXPECT_EQ(s, nullptr);
    const std::vector<float> small = block_of(120, 0.1f);
    wwv_tap_rx(small.data(), small.size(), false);
    EXPECT_EQ(wwv_tap_held(tap, &s, &start, &lost), 13u);  // counts start again: inputs 55..115

    wwv_tap_uninstall();
    wwv_tap_rx(b.data(), b.size(), false);
    EXPECT_EQ(wwv_tap_held(tap, &s, &start, &lost), 13u);
    wwv_tap_destroy(tap);
}

TEST(WwvTap, AFullBufferStopsAndLostAudioStaysUntilRestart) {
    wwv_tap *tap = wwv_tap_create(100);
    ASSERT_NE(tap, nullptr);
    wwv_tap_install(tap);
    const std::vector<float> b = block_of(1200, 0.0f);
    for (int i = 0; i < 3; i++) wwv_tap_rx(b.data(), b.size(), false);
    bool lost = true;
    EXPECT_EQ(wwv_tap_held(tap, nullptr, nullptr, &lost), 100u);
    EXPECT_FALSE(lost);
    wwv_tap_lost();
    EXPECT_EQ(wwv_tap_held(tap, nullptr, nullptr, &lost), 100u);
    EXPECT_TRUE(lost);
    wwv_tap_restart(tap);
    wwv_tap_rx(b.data(), b.size(), false);
    EXPECT_EQ(wwv_tap_held(tap, nullptr, nullptr, &lost), 100u);
    EXPECT_FALSE(lost);
    wwv_tap_restart(tap);
    wwv_tap_rx(b.data(), b.size(), true);  // a block flagged lost
    wwv_tap_held(tap, nullptr, nullptr, &lost);
    EXPECT_TRUE(lost);
    wwv_tap_uninstall();
    wwv_tap_destroy(tap);
}

TEST(WwvTap, FedFromAnotherThread) {
    // A 1700 Hz tone is baseband 0 Hz: every held sample has the same size, so a sample from
    // before a restart (silence) or a torn one shows.
    wwv_tap *tap = wwv_tap_create(240000);
    ASSERT_NE(tap, nullptr);
    wwv_tap_install(tap);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> tone(512), quiet(512, 0.0f);
        uint64_t n = 0;
        while (!stop.load()) {
            for (float &x : tone) x = float(std::cos(2.0 * M_PI * 1700.0 * double(n++) / 12000.0));
            wwv_tap_rx(tone.data(), tone.size(), false);
            blocks.fetch_add(1);
            if (blocks.load() % 64 == 0) std::this_thread::yield();
        }
        // Audio still arriving while the check uninstalls.
        for (int i = 0; i < 100; i++) wwv_tap_rx(quiet.data(), quiet.size(), false);
    });
    int checked = 0, bad = 0;
    for (int round = 0; round < 20 && bad == 0; round++) {
        wwv_tap_restart(tap);
        const wwv_iq *s = nullptr;
        size_t held = 0;
        // Wait for the audio side to carry out the restart and deliver a few blocks.
        for (int spin = 0; spin < 2000000 && held < 2000; spin++) {
            held = wwv_tap_held(tap, &s, nullptr, nullptr);
            if (held < 2000) std::this_thread::yield();
        }
        if (held < 2000) break;
        // The first outputs after a restart are the filter filling up: skip them.
        for (size_t k = 30; k < held; k++) {
            const double mag = std::hypot(double(s[k].i), double(s[k].q));
            if (std::fabs(mag - 8192.0) > 40.0) {
                ADD_FAILURE() << "round " << round << " sample " << k << " size " << mag;
                bad++;
                break;
            }
        }
        checked++;
    }
    wwv_tap_uninstall();
    stop.store(true);
    audio.join();
    EXPECT_EQ(checked, 20);
    wwv_tap_destroy(tap);
}

}  // namespace
