// The signal plot through the client core's routes: the request's start and its answer, answers
// for another station or span ignored, and the plot's axis, time ticks, gaps and summary.
#include "client/models/snr_plot_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/models/model_fixture.h"

namespace snr_plot_test {
namespace {

using SnrPlot = ModelTest;

// Follows a plot from sp_begin, which records the station and span asked for, to sp_parse, which
// takes an answer only when it fits both. The later tests build plots or times by hand and call
// the axis, gap and tick functions directly. Spans are asked for in seconds while times and
// answers are in milliseconds, so the two units meet throughout. This constant is the end of the
// answers built by history and the base of the tick times.
const int64_t k_to = 1767225600000;  // 2026-01-01 00:00 UTC

// The start is worked back from k_to by span_ms. points goes in as bare objects without brackets,
// and extra must bring its own leading comma.
std::string history(const char *call, int64_t span_ms, const std::string &points, const std::string &extra = "") {
    return std::string("{\"callsign\":\"") + call + "\",\"from_ms\":" + std::to_string(k_to - span_ms) +
           ",\"to_ms\":" + std::to_string(k_to) + ",\"points\":[" + points + "]" + extra + "}";
}

TEST_F(SnrPlot, RequestAndAnswers) {
    answer("sp_begin", "{\"callsign\":\"K1ABC\",\"range_s\":86400,\"max_points\":1000}");
    const cs_snr_plot &p = *cs->snr;
    EXPECT_TRUE(p.waiting);
    EXPECT_EQ(p.span_s, 86400);
    const std::string pts = "{\"ts_ms\":" + std::to_string(k_to - 7200000) + ",\"snr_db\":-3},{\"ts_ms\":" +
                            std::to_string(k_to - 3600000) + ",\"snr_db\":4,\"lo_db\":1,\"hi_db\":6,\"readings\":3}";
    answer("sp_parse", history("K1ABD", 86400000, pts));  // another station
    EXPECT_FALSE(p.have);
    // The span need not match exactly: 6 seconds too long is refused here, while 5 seconds too
    // short is accepted below.
    answer("sp_parse", history("K1ABC", 86400000 + 6000, pts));  // another span
    EXPECT_FALSE(p.have);
    // Station and span fit, but without points the answer is not taken and the request goes on
    // waiting.
    answer("sp_parse", "{\"callsign\":\"K1ABC\",\"from_ms\":0,\"to_ms\":86400000}");  // no points
    EXPECT_FALSE(p.have);
    EXPECT_TRUE(p.waiting);
    answer("sp_parse", history("K1ABC", 86400000 - 5000, pts, ",\"bucket_ms\":60000"));
    ASSERT_TRUE(p.have);
    EXPECT_FALSE(p.waiting);
    ASSERT_EQ(p.count, 2);
    // The first point has no lo_db, hi_db or readings, so its own -3 stands in for the low value
    // and it counts as one reading.
    EXPECT_FLOAT_EQ(p.points[0].lo_db, -3);
    EXPECT_EQ(p.points[0].readings, 1);
    EXPECT_EQ(p.points[1].readings, 3);
    EXPECT_EQ(p.bucket_ms, 60000);
    const snr_summary s = sp_summary(&p);
    // The summary counts plotted points, not the 1 + 3 readings behind them. The strongest value,
    // 6, comes from hi_db of the second point, whose snr_db is only 4.
    EXPECT_EQ(s.readings, 2);
    EXPECT_FLOAT_EQ(s.weakest, -3);
    EXPECT_FLOAT_EQ(s.strongest, 6);
    EXPECT_FLOAT_EQ(s.latest_snr, 4);

    // A failed request marks the plot failed and stops the waiting.
    answer("sp_begin", "{\"callsign\":\"K1ABC\",\"range_s\":604800}");
    // A new request drops the points of the previous one at once, before its own answer is in.
    EXPECT_EQ(p.count, 0);
    ASSERT_TRUE(cr_answer(cs, "sp_parse", nullptr, "timeout"));
    EXPECT_TRUE(p.failed);
    EXPECT_FALSE(p.waiting);
}

TEST_F(SnrPlot, OverlongPointEndsTheWalk) {
    answer("sp_begin", "{\"callsign\":\"K1ABC\",\"range_s\":86400}");
    const std::string pts = "{\"ts_ms\":1,\"snr_db\":2},{\"ts_ms\":2,\"snr_db\":3,\"pad\":\"" + std::string(200, 'x') +
                            "\"},{\"ts_ms\":3,\"snr_db\":4}";
    answer("sp_parse", history("K1ABC", 86400000, pts));
    // The answer itself is accepted, but reading stops at the overlong second point, so the
    // well-formed third one is not reached either.
    EXPECT_EQ(cs->snr->count, 1);
}

TEST(SnrPlotGeometry, AxisTable) {
    struct Case {
        // The ends are multiples of the step: 2 to 7 is drawn from -5 to 15 in fives, and -30 to
        // 25 from -30 to 30 in tens. No points or a single one still give an axis with height.
        std::vector<float> values;
        float low, high, step;
    } cases[] = {
        {{}, -10, 10, 5},
        {{-3}, -10, 10, 5},
        {{-30, 25}, -30, 30, 10},
        {{2, 7}, -5, 15, 5},
    };
    for (const Case &c : cases) {
        cs_snr_plot p{};
        for (float v : c.values) p.points[p.count++] = snr_point{.ts_ms = 0, .snr_db = v, .lo_db = v, .hi_db = v, .readings = 1};
        float lo, hi, st;
        sp_axis_y(&p, &lo, &hi, &st);
        EXPECT_FLOAT_EQ(lo, c.low) << c.values.size();
        EXPECT_FLOAT_EQ(hi, c.high);
        EXPECT_FLOAT_EQ(st, c.step);
    }
}

TEST(SnrPlotGeometry, Gaps) {
    cs_snr_plot p{};
    p.span_s = 86400;
    const int64_t at[] = {0, 7200000, 10800000};  // 2 hours, then 1 hour
    for (int64_t t : at) p.points[p.count++].ts_ms = t;
    // The first point has nothing before it and index 3 is one past the last, and both count as
    // gaps. Between points of this one-day plot, 2 hours break the line and 1 hour does not.
    EXPECT_TRUE(sp_gap_before(&p, 0));
    EXPECT_TRUE(sp_gap_before(&p, 1));
    EXPECT_FALSE(sp_gap_before(&p, 2));
    EXPECT_TRUE(sp_gap_before(&p, 3));
}

// The zone function returns seconds to add to UTC; here it is the same for every time passed in.
int64_t utc_plus_one(int64_t) { return 3600; }
int64_t utc(int64_t) { return 0; }

TEST(SnrPlotGeometry, TicksInTheDisplayZone) {
    int64_t ticks[64];
    bool midnight[64];
    // From 10:30 UTC on a 24-hour span at UTC+1: local 11:30, so ticks at 12:00, 16:00, ... local.
    const int64_t from = k_to + 10 * 3600000LL + 1800000;
    const int n = sp_ticks_x(from, from + 86400000, 86400, utc_plus_one, ticks, midnight, 64);
    // Local 11:30 to 11:30 the next day holds 12:00, 16:00, 20:00, 00:00, 04:00 and 08:00.
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; i++) {
        // Ticks come back as UTC milliseconds, so the offset is added before testing for whole
        // 4-hour steps (14,400 s) of local time.
        const int64_t local_s = ticks[i] / 1000 + 3600;
        EXPECT_EQ(local_s % 14400, 0) << i;
        EXPECT_EQ(midnight[i], local_s % 86400 == 0) << i;
    }
    EXPECT_EQ(ticks[0], k_to + 11 * 3600000LL);  // 12:00 local is 11:00 UTC
    // Seven days: one tick a day, each at local midnight.
    const int m = sp_ticks_x(k_to + 1, k_to + 7 * 86400000LL, 604800, utc, ticks, midnight, 64);
    // The span starts 1 ms after a midnight, which leaves that one out, and ends exactly on
    // another, which counts: 7 ticks.
    ASSERT_EQ(m, 7);
    for (int i = 0; i < m; i++) EXPECT_TRUE(midnight[i]);
    // Six ticks would fit this span too, but the last argument limits how many are written and
    // returned.
    EXPECT_EQ(sp_ticks_x(from, from + 86400000, 86400, utc, ticks, midnight, 3), 3);
}

}  // namespace
}  // namespace snr_plot_test
