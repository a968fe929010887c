// The self test's loop payloads: the tone list and the manual readings as the operator types them.
#include <gtest/gtest.h>

#include <string>

#include "daemon/calibration/selftest_verdict.h"
#include "daemon/setup/selftest_payload.h"

// Checks how the text an operator types becomes tones, a level fraction and pairs of tone and
// reading. Both parsers refuse a whole text for one bad element: a tone outside 50 to 3500, a
// repeated tone, a missing or negative reading, or a seventeenth entry. The tone parser returns
// the count or -1, while the reading parser returns a bool and puts its count in the struct.
TEST(SelftestPayload, ToneLists) {
    struct Case {
        const char *text;
        int count;
    } cases[] = {
        {"300 500 1000 1500 2000 2250 2500 2800 3000", 9},
        {"300,500;1000", 3},
        {"  50  3500 ", 2},
        {"49", -1},
        {"3501", -1},
        {"300 300", -1},
        {"", -1},
        {"300 abc", -1},
        {"300-500", -1},
        {"50 60 70 80 90 100 110 120 130 140 150 160 170 180 190 200", 16},
        {"50 60 70 80 90 100 110 120 130 140 150 160 170 180 190 200 210", -1},
    };
    for (const Case &c : cases) {
        float tones[RIG_SELFTEST_TONES] = {};
        EXPECT_EQ(rst_parse_tones(c.text, tones, RIG_SELFTEST_TONES), c.count) << c.text;
    }
    float tones[RIG_SELFTEST_TONES];
    ASSERT_EQ(rst_parse_tones("300, 2250.5", tones, RIG_SELFTEST_TONES), 2);
    EXPECT_FLOAT_EQ(tones[1], 2250.5f);
}

// A value outside 0.05 to 0.95 becomes 0.5, not the nearer bound: 0.96 gives 0.5.
TEST(SelftestPayload, FractionClamp) {
    EXPECT_DOUBLE_EQ(rst_clamp_fraction(0.05), 0.05);
    EXPECT_DOUBLE_EQ(rst_clamp_fraction(0.95), 0.95);
    EXPECT_DOUBLE_EQ(rst_clamp_fraction(0.04), 0.5);
    EXPECT_DOUBLE_EQ(rst_clamp_fraction(0.96), 0.5);
    EXPECT_DOUBLE_EQ(rst_clamp_fraction(0.7), 0.7);
}

TEST(SelftestPayload, ReadingPairs) {
    std::string seventeen;
    // Tones 300 to 1900 in steps of 100. Cutting the text before "1900" leaves the sixteen that
    // still fit.
    for (int i = 0; i < 17; i++) seventeen += std::to_string(300 + i * 100) + ":1 ";
    struct Case {
        std::string text;
        bool ok;
        uint32_t count;
    } cases[] = {
        {"300:80, 500:81", true, 2},
        {"300=80;500:81\t1000:0", true, 3},
        {"", true, 0},
        {" , ; ", true, 0},
        {"300-80", false, 0},
        {"300:-1", false, 0},
        {"300:", false, 0},
        {":80", false, 0},
        {"300:80x", false, 0},
        {"300:80 500", false, 0},
        {seventeen.substr(0, seventeen.rfind("1900")), true, 16},
        {seventeen, false, 0},
    };
    for (const Case &c : cases) {
        rig_selftest_readings r{};
        EXPECT_EQ(rig_selftest_parse_readings(c.text.c_str(), &r), c.ok) << c.text;
        // The count is compared only after a success; a refused text promises nothing about the
        // struct.
        if (c.ok) {
            EXPECT_EQ(r.count, c.count) << c.text;
        }
    }
    rig_selftest_readings r{};
    ASSERT_TRUE(rig_selftest_parse_readings("300:80, 500:81.5", &r));
    EXPECT_FLOAT_EQ(r.tones_hz[0], 300.0f);
    EXPECT_FLOAT_EQ(r.readings[0], 80.0f);
    EXPECT_FLOAT_EQ(r.tones_hz[1], 500.0f);
    EXPECT_FLOAT_EQ(r.readings[1], 81.5f);
    // Pins the sizes of both structs, so a field that changes them fails here.
    EXPECT_EQ(sizeof(rig_selftest_request), 96u);
    EXPECT_EQ(sizeof(rig_selftest_readings), 132u);
}
