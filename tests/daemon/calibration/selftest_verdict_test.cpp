// The self test's verdict: the tone list, the read points, the reference and meter choice, the
// usable range and failing tones, the texts and the stored result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/calibration/selftest_verdict.h"

namespace {

// Checks the calculations behind the self test with made-up tones and no radio: parsing the tone
// list, timing the meter reads within each tone, taking medians, and judging the tones.
// rst_verdict fills a record from the tones, and rst_verdict_text and rst_result_json put that
// record into words and JSON, so it has to run before them. A tone with no reading counts as
// unchecked and not as failed, a difference that runs through the verdicts, the texts and the
// JSON.
TEST(SelftestVerdict, ParsesToneLists) {
    // Blanks, tabs, commas and semicolons all separate, and a run of them counts as one. The order
    // is free and both 50 and 3500 are allowed. One bad item, whether out of range, not a number
    // or too close to another (300 and 300.2, while 300 and 301 pass), refuses the whole list with
    // -1.
    struct Case {
        const char *text;
        int count;
    } cases[] = {{"300 500 1000", 3}, {"300, 500;1000", 3}, {"\t300 ,, 2700.5 ", 2}, {"300 300.2", -1},
                 {"40", -1},          {"300x", -1},         {"", -1},                 {" ,; ", -1},
                 {"3500 50", 2},      {"3500.1", -1},       {"300 301", 2}};
    for (const Case &c : cases) {
        float tones[RST_MAX_TONES];
        EXPECT_EQ(rst_parse_tones(c.text, tones, RST_MAX_TONES), c.count) << c.text;
    }
    std::string seventeen;
    // The tones run from 300 to 1,900 Hz in steps of 100, each valid alone, so the refusal can
    // only come from their number; a long list is not cut short.
    for (int i = 0; i < 17; i++) seventeen += std::to_string(300 + i * 100) + " ";
    float tones[RST_MAX_TONES];
    EXPECT_EQ(rst_parse_tones(seventeen.c_str(), tones, RST_MAX_TONES), -1);
    EXPECT_EQ(rst_parse_tones(nullptr, tones, RST_MAX_TONES), -1);
}

TEST(SelftestVerdict, FractionMedianAndReadPoints) {
    // A fraction outside 0.05 to 0.95 is replaced by 0.5, not moved to the nearest bound: 1.0 does
    // not become 0.95.
    EXPECT_EQ(rst_clamp_fraction(1.0), 0.5);
    EXPECT_EQ(rst_clamp_fraction(0.05), 0.05);
    EXPECT_EQ(rst_clamp_fraction(0.95), 0.95);
    EXPECT_EQ(rst_clamp_fraction(0.04), 0.5);
    const float v[] = {0.4f, 0.1f, 0.3f, 0.2f};
    // Sorted, the middle two are 0.2 and 0.3, and their mean is 0.25. The next line takes only the
    // first three values, whose middle one is 0.3.
    EXPECT_FLOAT_EQ(rst_median(v, 4), 0.25f);
    EXPECT_FLOAT_EQ(rst_median(v, 3), 0.3f);
    EXPECT_EQ(rst_median(v, 0), 0.0f);
    // A tone of 1000 samples every 2000: reads at 35, 50, 65 and 80 % of it, none after 95 %.
    int32_t asked[2] = {0, 0};
    // asked holds the number of reads already requested for each tone, and that number decides
    // which read point comes next. The test raises it by hand, in the caller's place.
    int tone = -1;
    EXPECT_FALSE(rst_read_due(349, 1000, 2000, 2, asked, &tone));
    EXPECT_TRUE(rst_read_due(350, 1000, 2000, 2, asked, &tone));
    EXPECT_EQ(tone, 0);
    asked[0] = 1;
    // With one read asked the next point is 50 %, so 450 is still too early although it lies past
    // the first point.
    EXPECT_FALSE(rst_read_due(450, 1000, 2000, 2, asked, &tone));
    EXPECT_TRUE(rst_read_due(500, 1000, 2000, 2, asked, &tone));
    asked[0] = 3;
    // The fourth point at 800 has passed without a read, but from 95 % on it is given up.
    EXPECT_FALSE(rst_read_due(950, 1000, 2000, 2, asked, &tone));  // too late in the tone
    EXPECT_FALSE(rst_read_due(1500, 1000, 2000, 2, asked, &tone));  // the gap
    asked[0] = 4;
    // 900 lies before the 95 % limit, so only the four reads already asked refuse it.
    EXPECT_FALSE(rst_read_due(900, 1000, 2000, 2, asked, &tone));  // four asked
    // Sample 2800 is 800 into the second tone, which has had no read yet: its first read is
    // overdue and still taken.
    EXPECT_TRUE(rst_read_due(2000 + 800, 1000, 2000, 2, asked, &tone));
    EXPECT_EQ(tone, 1);
    // This would be 350 into a third tone, a valid read point if there were one.
    EXPECT_FALSE(rst_read_due(4350, 1000, 2000, 2, asked, &tone));  // past the last tone
    EXPECT_FALSE(rst_read_due(-1, 1000, 2000, 2, asked, &tone));
}

// Tones with one meter reading each (PO when po, else ALC).
std::vector<rst_tone> metered(const std::vector<std::pair<float, float>> &hz_value, bool po) {
    std::vector<rst_tone> out;
    for (const auto &[hz, value] : hz_value) {
        rst_tone t;
        t.hz = hz;
        // A negative value leaves both counts at 0, which is what makes a tone unread; 0 is a real
        // reading of a meter that did not move.
        if (value >= 0) {
            (po ? t.po : t.alc)[0] = value;
            (po ? t.po_count : t.alc_count) = 1;
        }
        out.push_back(t);
    }
    return out;
}

TEST(SelftestVerdict, ReferenceTone) {
    rst_verdict_rec v;
    // The tone nearest 1,000 Hz is the reference, even when it is not first in the list.
    auto a = metered({{1001, 0.5f}, {1000, 0.5f}}, true);
    rst_verdict(a.data(), int(a.size()), false, 0.5, &v);
    EXPECT_EQ(v.ref_hz, 1000.0f);
    // Both are 50 Hz away from 1,000; the tie goes to 950, the lower one.
    auto b = metered({{950, 0.5f}, {1050, 0.5f}}, true);
    rst_verdict(b.data(), int(b.size()), false, 0.5, &v);
    EXPECT_EQ(v.ref_hz, 950.0f);
}

TEST(SelftestVerdict, Verdicts) {
    // The reference reads 0.6 in the judged cases, so with a fraction of 0.5 a tone needs about
    // 0.3: 0.4 and 0.5 pass, 0.1 fails. A failure at 3,000 Hz leaves the verdict at supported, one
    // at 2,700 Hz does not.
    struct Case {
        const char *what;
        std::vector<std::pair<float, float>> tones;  // value -1: not read
        int32_t verdict;
        // The range grows outwards from the reference and stops at a failing or unread tone: with
        // 1,500 Hz unread, hi stays at 1,000 even though 2,000 Hz passes. above and below are
        // failing tones on either side, 0 where there is none.
        float lo, hi, above, below;
        // A failing tone outweighs an unread one: the verdict is attenuated even with one tone
        // unchecked, and incomplete only when nothing fails.
        int unchecked;
    } cases[] = {
        {"all pass", {{300, 0.5f}, {1000, 0.6f}, {2700, 0.4f}}, RST_SUPPORTED, 300, 2700, 0, 0, 0},
        {"3000 failing is no attenuation", {{300, 0.5f}, {1000, 0.6f}, {2700, 0.4f}, {3000, 0.1f}}, RST_SUPPORTED,
         300, 2700, 0, 0, 0},
        {"2700 failing is", {{300, 0.5f}, {1000, 0.6f}, {2700, 0.1f}}, RST_ATTENUATED, 300, 1000, 2700, 0, 0},
        {"both sides", {{300, 0.1f}, {1000, 0.6f}, {2500, 0.1f}}, RST_ATTENUATED, 1000, 1000, 2500, 300, 0},
        {"unread tone ends the range, a failing one beyond it",
         {{1000, 0.6f}, {1500, -1}, {2000, 0.1f}},
         RST_ATTENUATED, 1000, 1000, 2000, 0, 1},
        {"unread tone, nothing fails", {{1000, 0.6f}, {1500, -1}, {2000, 0.5f}}, RST_INCOMPLETE, 1000, 1000, 0, 0, 1},
        {"reference silent", {{300, 0.5f}, {1000, 0.01f}}, RST_NO_REFERENCE, 1000, 1000, 0, 0, 0},
    };
    for (const Case &c : cases) {
        auto tones = metered(c.tones, true);
        rst_verdict_rec v;
        rst_verdict(tones.data(), int(tones.size()), false, 0.5, &v);
        EXPECT_EQ(v.verdict, c.verdict) << c.what;
        EXPECT_EQ(v.usable_lo_hz, c.lo) << c.what;
        EXPECT_EQ(v.usable_hi_hz, c.hi) << c.what;
        EXPECT_EQ(v.fail_above_hz, c.above) << c.what;
        EXPECT_EQ(v.fail_below_hz, c.below) << c.what;
        EXPECT_EQ(v.unchecked, c.unchecked) << c.what;
    }
}

TEST(SelftestVerdict, LowPowerReadingAtTheReferenceChoosesAlc) {
    // PO looks usable at 500 Hz but hardly moves at the reference, and the reference alone picks
    // the meter for all tones.
    auto tones = metered({{500, 0.3f}, {1000, 0.02f}}, true);
    tones[0].alc[0] = 0.4f;
    tones[0].alc_count = 1;
    tones[1].alc[0] = 0.5f;
    tones[1].alc_count = 1;
    rst_verdict_rec v;
    // On ALC the limit is half of 0.5, so 0.4 at 500 Hz passes. The fraction of 1.0 given here is
    // out of range and becomes 0.5.
    rst_verdict(tones.data(), 2, false, 1.0, &v);
    EXPECT_EQ(v.meter, RST_METER_ALC);
    EXPECT_EQ(v.fraction, 0.5);
    EXPECT_EQ(v.verdict, RST_SUPPORTED);
    EXPECT_FLOAT_EQ(v.ref_value, 0.5f);
}

TEST(SelftestVerdict, Texts) {
    struct Case {
        std::vector<std::pair<float, float>> tones;
        // Frequencies are rounded for display, so 2,699.6 appears as 2,700. A passing tone at
        // 3,000 Hz does widen the range shown.
        const char *text;
    } cases[] = {
        {{{300, 0.5f}, {1000, 0.6f}, {3000, 0.5f}},
         "This radio will support Zevra. Usable range measured: 300 to 3,000 Hz."},
        {{{300, 0.1f}, {1000, 0.6f}, {2500, 0.1f}},
         "Frequencies of 300 Hz and below, and of 2,500 Hz and above, show too much attenuation: check the radio's "
         "transmit bandwidth and data mode settings, or this radio may not be suitable. Usable range measured: 1,000 "
         "to 1,000 Hz; Zevra's signal spans 125 to 2,950 Hz."},
        {{{1000, 0.6f}, {2699.6f, 0.1f}},
         "Frequencies of 2,700 Hz and above show too much attenuation: check the radio's transmit bandwidth and data "
         "mode settings, or this radio may not be suitable. Usable range measured: 1,000 to 1,000 Hz; Zevra's signal "
         "spans 125 to 2,950 Hz."},
        {{{1000, 0.0f}},
         "The meter did not move on the 1,000 Hz tone, so nothing could be judged: check that the radio transmits "
         "Zevra's audio (its data or USB audio input, and the transmit level), then test again."},
        {{{1000, 0.6f}, {1500, -1}, {2000, -1}},
         "No tone that was checked shows too much attenuation, but 2 tones between 300 and 2,700 Hz were not checked. "
         "Usable range measured: 1,000 to 1,000 Hz."},
    };
    for (const Case &c : cases) {
        // The values go in as ALC with PO left unread, so the judging has to fall back on ALC.
        auto tones = metered(c.tones, false);
        rst_verdict_rec v;
        rst_verdict(tones.data(), int(tones.size()), false, 0.5, &v);
        char text[512];
        rst_verdict_text(&v, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    rst_verdict_rec none;
    // The x makes it visible that a record without a verdict really writes an empty text and does
    // not just leave the buffer alone.
    char text[16] = "x";
    rst_verdict_text(&none, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST(SelftestVerdict, ManualTestAndResultJson) {
    std::vector<rst_tone> tones(3);
    const float hz[] = {300, 1000, 2000};
    for (int i = 0; i < 3; i++) tones[size_t(i)].hz = hz[i];
    // The first tone gets no manual value and so counts as skipped. With 8 at the reference the
    // limit is 4, and the 5 at 2,000 Hz passes.
    tones[1].manual_given = 1;
    tones[1].manual = 8;
    tones[2].manual_given = 1;
    tones[2].manual = 5;
    rst_verdict_rec v;
    rst_verdict(tones.data(), 3, true, 0.5, &v);
    EXPECT_EQ(v.meter, RST_METER_MANUAL);
    EXPECT_EQ(v.verdict, RST_INCOMPLETE);  // 300 Hz was skipped
    rst_result_info info;
    info.at_ms = 1700000000000;
    // The quotes and the line break must come out escaped, and the null firmware below must become
    // an empty string.
    info.rig = "my \"rig\".ini\n";
    info.firmware = nullptr;
    info.phone_volume_pct = 40;
    info.power_before = 100;
    info.power_test = 5;
    char out[4096];
    const int len = rst_result_json(tones.data(), 3, &v, true, info, out, sizeof out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(size_t(len), std::string(out).size());
    const std::string json = out;
    EXPECT_EQ(json.rfind("{\"kind\":\"radio_self_test\",\"at_ms\":1700000000000,\"verdict\":\"incomplete\"", 0), 0u);
    EXPECT_NE(json.find("\"rig\":\"my \\\"rig\\\".ini\\n\""), std::string::npos);
    EXPECT_NE(json.find("\"firmware\":\"\""), std::string::npos);
    EXPECT_NE(json.find("\"power_before\":100.0,\"power_test\":5.0"), std::string::npos);
    // A skipped tone also has pass false; judged false and reads 0 are what tell it from a failed
    // one.
    EXPECT_NE(json.find("{\"hz\":300,\"value\":0.000,\"pass\":false,\"judged\":false,\"reads\":0}"),
              std::string::npos);
    EXPECT_NE(json.find("{\"hz\":2000,\"value\":5.000,\"pass\":true,\"judged\":true,\"reads\":1}]}"),
              std::string::npos);
    EXPECT_EQ(json_get_int(out, "phone_volume_pct", -1), 40);
    // The returned length leaves out the terminating zero, so a buffer of exactly that size is
    // refused with -1 and one byte more is enough.
    EXPECT_EQ(rst_result_json(tones.data(), 3, &v, true, info, out, size_t(len)), -1);  // no room for the end
    EXPECT_EQ(rst_result_json(tones.data(), 3, &v, true, info, out, size_t(len) + 1), len);
}

}  // namespace
