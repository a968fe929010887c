// The recent readings of the stations heard: what a link decision rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/rules/link_curves.h"
#include "daemon/stationdb/link_readings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"

namespace link_readings_test {

namespace {

// The last eight readings count; older ones and those past the span drop out; each station keeps
// its own.
TEST(LinkReadings, TheLastReadingsWithinTheSpanCountAndEachStationKeepsItsOwn) {
    link_readings_table t{};
    link_readings r{};
    EXPECT_FALSE(link_readings_of(&t, "N0AAA", 1000, &r));
    for (int i = 0; i < 10; i++) link_readings_note(&t, "N0AAA", float(i), 1000 + uint64_t(i) * 1000);
    link_readings_note(&t, "n0bbb", -7.0f, 5000);
    ASSERT_TRUE(link_readings_of(&t, "N0AAA", 10000, &r));
    EXPECT_EQ(r.count, uint32_t(LINK_READINGS_KEPT));
    EXPECT_FLOAT_EQ(r.mean_db, 5.5f);  // 2 .. 9
    EXPECT_FLOAT_EQ(r.min_db, 2.0f);
    EXPECT_FLOAT_EQ(r.max_db, 9.0f);
    EXPECT_EQ(r.newest_ms, 10000u);
    ASSERT_TRUE(link_readings_of(&t, "N0BBB", 10000, &r));  // callsigns in any case
    EXPECT_EQ(r.count, 1u);
    EXPECT_FLOAT_EQ(r.mean_db, -7.0f);
    // Past the span, a reading no longer counts.
    ASSERT_TRUE(link_readings_of(&t, "N0AAA", 8000 + LINK_READINGS_SPAN_MS, &r));
    EXPECT_EQ(r.count, 3u);  // the readings at 8000, 9000 and 10000
    EXPECT_FALSE(link_readings_of(&t, "N0AAA", 20000 + LINK_READINGS_SPAN_MS, &r));
}

// A full table gives the place of the station heard longest ago to a new one.
TEST(LinkReadings, AFullTableForgetsTheStationHeardLongestAgo) {
    link_readings_table t{};
    for (int i = 0; i < LINK_READINGS_STATIONS; i++)
        link_readings_note(&t, ("N" + std::to_string(i) + "XX").c_str(), 1.0f, 1000 + uint64_t(i));
    link_readings_note(&t, "N0NEW", 3.0f, 5000);
    link_readings r{};
    EXPECT_FALSE(link_readings_of(&t, "N0XX", 6000, &r));
    EXPECT_TRUE(link_readings_of(&t, "N1XX", 6000, &r));
    EXPECT_TRUE(link_readings_of(&t, "N0NEW", 6000, &r));
}

// How an addressee answers an ask for a message of two bulk frames, from its recent readings of the
// asker and the ask's own frame: a reading taken in a fade refuses nothing while the others are
// good, a refusal rests on two readings at least, and readings past the span count for nothing.
struct JudgeCase {
    const char *name;
    std::vector<std::pair<float, uint64_t>> readings;  // dB, seconds before the ask
    float frame_db;                                     // the ask's own frame (NaN: no SNR)
    link_bulk_verdict want;
    uint32_t kept;
};

TEST(LinkJudgement, ARefusalRestsOnTheLinksRecentReadings) {
    const uint64_t now = 5000000;
    const JudgeCase cases[] = {
        {"one faded reading among good ones", {{6.2f, 200}, {5.8f, 150}, {6.5f, 100}, {7.0f, 50}}, -2.0f,
         LINK_BULK_GO, 5},
        {"one faded reading among steady fair ones", {{1.0f, 200}, {1.2f, 150}, {0.9f, 100}, {1.1f, 50}}, -1.6f,
         LINK_BULK_GO, 5},
        {"all weak", {{-0.8f, 200}, {-1.1f, 150}, {-0.9f, 100}, {-1.0f, 50}}, -0.9f, LINK_BULK_TOO_WEAK, 5},
        {"a fresh steady link at -0.5 dB on its second ask", {{-0.2f, 30}}, -0.76f, LINK_BULK_TOO_WEAK, 2},
        {"two scattered readings, both in fades", {{-1.5f, 12}}, 0.4f, LINK_BULK_ASK_AGAIN, 2},
        {"three scattered readings, the best under the threshold", {{-3.5f, 60}, {-1.2f, 30}}, -4.0f,
         LINK_BULK_TOO_WEAK, 3},
        {"a single reading just under the threshold", {{-0.2f, 0}}, -0.2f, LINK_BULK_ASK_AGAIN, 1},
        {"a single reading far under it", {{-3.7f, 0}}, -3.7f, LINK_BULK_ASK_AGAIN, 1},
        {"a single good reading", {{2.0f, 0}}, 2.0f, LINK_BULK_GO, 1},
        {"good readings aged out, a weak one now", {{6.0f, 700}, {6.5f, 680}, {7.0f, 660}, {-0.3f, 0}}, NAN,
         LINK_BULK_ASK_AGAIN, 1},
        {"weak readings aged out, a good one now", {{-3.0f, 700}, {-3.2f, 690}, {1.5f, 0}}, NAN, LINK_BULK_GO, 1},
    };
    for (const JudgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        link_readings_table t{};
        for (const auto &[db, age_s] : c.readings) link_readings_note(&t, "N0AAA", db, now - age_s * 1000);
        float db = 0;
        uint32_t readings = 0, kept = 0;
        ASSERT_TRUE(link_readings_figure(&t, "N0AAA", now, c.frame_db, &db, &readings, &kept));
        EXPECT_EQ(kept, c.kept);
        EXPECT_STREQ(link_bulk_verdict_name(link_bulk_judge(2, db, readings, kept)), link_bulk_verdict_name(c.want))
            << db << " dB on " << readings << " readings";
    }
}

class LinkFigure : public StationDbTest {};

// The figure a decision reads: the mean of the readings of every hearing with an SNR, not the
// stored estimate, which leans on the last reading; the frame just heard counts once more; readings
// that scatter as a fading link's give the best of them, as one reading.
TEST_F(LinkFigure, TheMeanOfASteadyLinksReadingsAndTheBestOfAFadingOnes) {
    float db = 0;
    uint32_t n = 0;
    EXPECT_FALSE(station_manager_link_figure(sm, "N0AAA", platform_time_ms(), &db, &n));
    for (float reading : {0.4f, -0.2f, 0.3f, 0.1f, -0.6f})
        ASSERT_NE(station_manager_update(sm, "N0AAA", "", reading, true), nullptr);
    ASSERT_NE(station_manager_update(sm, "N0AAA", "", 0.0f, false), nullptr);  // a hearing without an SNR
    uint64_t now = platform_time_ms();
    ASSERT_TRUE(station_manager_link_figure(sm, "N0AAA", now, &db, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_NEAR(db, 0.0f, 1e-5);
    float est = 0;
    ASSERT_TRUE(station_link_snr_db(station_manager_get(sm, "N0AAA"), &est));
    EXPECT_LT(est, -0.1f);  // the stored estimate leans on the last reading
    // The frame just heard is one reading more; the same frame already kept is not counted twice.
    ASSERT_TRUE(station_manager_link_figure(sm, "N0AAA", now, &db, &n, 0.6f));
    EXPECT_EQ(n, 6u);
    EXPECT_NEAR(db, 0.1f, 1e-5);
    link_readings r{};
    ASSERT_TRUE(station_manager_link_readings(sm, "N0AAA", now, &r));
    ASSERT_TRUE(station_manager_link_figure(sm, "N0AAA", r.newest_ms, &db, &n, r.newest_db));
    EXPECT_EQ(n, 5u);
    // A fading link: the readings scatter over several dB around a mean near 0 dB.
    for (float reading : {-3.3f, 2.6f, -1.1f, 0.2f})
        ASSERT_NE(station_manager_update(sm, "N0BBB", "", reading, true), nullptr);
    ASSERT_TRUE(station_manager_link_figure(sm, "N0BBB", platform_time_ms(), &db, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_FLOAT_EQ(db, 2.6f);
    // Without recent readings the stored estimate stands as one reading for the spread, and as a
    // settled figure for a refusal; a frame heard from a station never stored is one reading.
    uint32_t kept = 0;
    ASSERT_TRUE(station_manager_link_figure(sm, "N0AAA", platform_time_ms() + LINK_READINGS_SPAN_MS + 1000, &db,
                                            &n, NAN, &kept));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(kept, uint32_t(LINK_READINGS_KEPT));
    EXPECT_FLOAT_EQ(db, est);
    ASSERT_TRUE(station_manager_link_figure(sm, "N0NEW", platform_time_ms(), &db, &n, -0.4f, &kept));
    EXPECT_EQ(kept, 1u);
    EXPECT_FLOAT_EQ(db, -0.4f);
}

}  // namespace

}  // namespace link_readings_test
