// The WWV synthesiser tool run as a program: its samples decode to the minute asked, and bad
// options are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "daemon/calibration/wwv_time.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

const std::string TOOL = ZEVRA_BIN_DIR "/zevra-wwv-synth";

TEST(WwvSynthTool, WritesAMinuteThatDecodes) {
    TestTempDir dir{"zevra-wwv-synth"};
    const std::string out = dir.path + "/wwvh.f32";
    TestChild child;
    ASSERT_TRUE(child.start(TOOL,
                            {"--utc", "1797225401.5", "--seconds", "75", "--station", "wwvh", "--card-ppm", "40",
                             "--snr", "30", "--seed", "3", "-o", out},
                            dir.path));
    ASSERT_EQ(child.wait_exit(), 0) << child.output();
    FILE *f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<float> audio(75 * 12000);
    ASSERT_EQ(std::fread(audio.data(), sizeof(float), audio.size(), f), audio.size());
    std::fclose(f);
    size_t n = 0;
    std::unique_ptr<wwv_iq[]> bb(wwv_down_all(audio.data(), audio.size(), &n));
    ASSERT_NE(bb, nullptr);
    auto r = std::make_unique<wwv_time_result>();
    ASSERT_TRUE(wwv_time_decode(bb.get(), n, 1000.0, 0, nullptr, r.get()));
    EXPECT_EQ(r->station, 2);
    EXPECT_TRUE(r->confident);
    EXPECT_EQ(r->chosen.unix_s, 1797225420);
    EXPECT_NEAR(r->utc_first_sample, 1797225401.5, 0.001);
    EXPECT_NEAR(r->clock_ppm, 40.0, 2.0);
}

TEST(WwvSynthTool, RefusesBadOptions) {
    TestTempDir dir{"zevra-wwv-synth"};
    const std::vector<std::vector<std::string>> bad = {
        {"--seconds", "0"}, {"--fade", "2"}, {"--ut1", "9"}, {"--colour", "red"}, {"--snr"}};
    for (const auto &args : bad) {
        TestChild child;
        ASSERT_TRUE(child.start(TOOL, args, dir.path));
        EXPECT_EQ(child.wait_exit(), 2) << args[0];
    }
}

}  // namespace
