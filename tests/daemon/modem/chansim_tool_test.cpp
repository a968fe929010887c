// The chansim tool between the announce generator and the test receiver, through files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "daemon/modem/psk_sync.h"
#include "tests/support/announce_rx.h"
#include "tests/support/test_temp.h"

namespace {

std::string tool() { return std::string(ZEVRA_BIN_DIR) + "/zevra-chansim"; }

TEST(ChansimTool, FramesSurviveTheToolInBothFormats) {
    if (access(tool().c_str(), X_OK) != 0) GTEST_SKIP() << "zevra-chansim not built (benchmarks off)";
    TestTempDir tmp("zevra-chansim");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path;
    std::string in = std::string(dir) + "/in.raw", out = std::string(dir) + "/out.raw";
    // One generator serves both formats, so each carries a different frame and output left over
    // from the first run cannot pass for the second.
    std::mt19937 rng(6);
    int decoded = 0;
    for (const char *format : {"f32", "s16"}) {
        uint8_t frame[11];
        for (auto &b : frame) b = (uint8_t)rng();
        // 2000 silent samples before the burst and 2000 after it.
        std::vector<float> burst(ANN_BURST_SAMPLES + 4000, 0.0f);
        ASSERT_EQ(ann_rx_render(frame, 1250.0f, burst.data() + 2000), 0);
        FILE *f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (std::strcmp(format, "s16") == 0) {
            std::vector<int16_t> s(burst.size());
            // Full scale maps to 20000 and not 32767, which leaves headroom before the 16-bit cast
            // would overflow.
            for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(burst[i] * 20000.0f);
            std::fwrite(s.data(), 2, s.size(), f);
        } else {
            std::fwrite(burst.data(), 4, burst.size(), f);
        }
        // Closing flushes the buffered samples; the tool runs as a separate process and would
        // otherwise read a short file.
        std::fclose(f);
        std::string cmd =
            tool() + " --format " + format + " --snr 6 --offset -12.5 --seed 3 --delay 333 " + in + " " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<float> rx;
        if (std::strcmp(format, "s16") == 0) {
            int16_t v;
            while (std::fread(&v, 2, 1, f) == 1) rx.push_back((float)v / 32767.0f);
        } else {
            float v;
            while (std::fread(&v, 4, 1, f) == 1) rx.push_back(v);
        }
        std::fclose(f);
        // The 333 samples of delay alone make the output longer than the input.
        EXPECT_GT(rx.size(), burst.size());
        ann_rx_result r;
        // Counted instead of asserted, so that a failed decode in one format does not stop the
        // other from being tried.
        if (ann_rx_decode(rx.data(), rx.size(), 1250.0f, &r) && std::memcmp(r.frame, frame, 11) == 0)
            decoded++;
    }
    EXPECT_EQ(decoded, 2);
    // An unknown fading name must end in a non-zero exit status; the error text is discarded to
    // keep the test log readable.
    std::string bad = tool() + " --fading stormy " + in + " " + out + " 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
