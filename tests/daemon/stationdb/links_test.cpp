/*
 * Checks the stored reports of who hears whom, one row for a reporter and subject pair. A test
 * writes rows through the station manager `sm` as plain, hello, other-radio or inferred reports,
 * then reads them back through its queries or by SQL on `raw`. Much of what is checked is
 * precedence: what a later report of another kind may change in a row already there. Tests that
 * ask about age or about this run use the wall clock; the rest pass small fixed times.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class LinksTest : public StationDbTest {
protected:
    // The link calls take times in seconds, while the platform clock gives milliseconds.
    int64_t now_s() const { return platform_wall_ms() / 1000; }
    // ASSERT macros need a void function, so a missing row is noted with EXPECT and the caller
    // goes on with a zeroed record.
    link_record get(const char *rep = "K1ABC", const char *sub = "W2XYZ") {
        link_record r{};
        EXPECT_TRUE(station_manager_link_get(sm, rep, sub, &r));
        return r;
    }
};

TEST_F(LinksTest, SaidHeardAtNeverMovesBack) {
    struct {
        int64_t t, age, said_heard_at;
    } steps[] = {{1000, 30, 970}, {1100, 200, 970}, {1200, 100, 1100}};
    // The hearing time is the report time less the age: 1000 - 30 = 970, then 1100 - 200 = 900,
    // which is earlier and so ignored, then 1200 - 100 = 1100, which moves it on. said_at follows
    // the report time at every step.
    for (auto s : steps) {
        ASSERT_EQ(
            station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -3, (uint32_t)s.age, false, s.t, nullptr),
            0);
        EXPECT_EQ(get().said_heard_at, s.said_heard_at) << s.t;
        EXPECT_EQ(get().said_at, s.t);
    }
}

TEST_F(LinksTest, HelloAdvertKeptByLaterPlainReport) {
    int64_t t = now_s();
    // Times of this run: hearings from before the manager opened do not count here.
    ASSERT_EQ(station_manager_record_link_hello(sm, "K1ABC", "W2XYZ", true, -3, 0, false, t, nullptr), 0);
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -3, 0, false, t + 1, nullptr), 0);
    EXPECT_EQ(raw->scalar("SELECT advert_at FROM links"), t);
    EXPECT_EQ(station_manager_link_newest_advert(sm, "K1ABC"), t);
    EXPECT_EQ(station_manager_link_newest_advert(sm, "W9NONE"), 0);
}

TEST_F(LinksTest, OtherRadioNeverOverwritesAHeardRow) {
    int64_t t = now_s();
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -3, 0, false, t, nullptr), 0);
    ASSERT_EQ(
        station_manager_record_link_other_radio(sm, "K1ABC", "W2XYZ", false, -20, 5, false, t + 1, nullptr),
        0);
    // The other-radio report returned 0 although it changed nothing, so the row itself has to be
    // read to see which report stands.
    link_record r = get();
    EXPECT_FALSE(r.other_radio);
    EXPECT_EQ(r.snr_db, -3);
    link_record out{};
    ASSERT_EQ(station_manager_record_link_other_radio(sm, "K1ABC", "N3NEW", false, -20, 5, false, t, &out),
              0);
    EXPECT_TRUE(out.other_radio);
    // W0NO has no row, so the answer must come from the second candidate; passing a count of 1
    // hides K1ABC and the same question fails.
    const char *cands[] = {"W0NO", "K1ABC"};
    char who[16];
    EXPECT_TRUE(station_manager_link_other_radio_by(sm, "N3NEW", cands, 2, 600, who, sizeof who));
    EXPECT_STREQ(who, "K1ABC");
    EXPECT_FALSE(station_manager_link_other_radio_by(sm, "N3NEW", cands, 1, 600, who, sizeof who));
    EXPECT_FALSE(station_manager_link_other_radio_by(sm, "N3NEW", cands, 2, 2, who, sizeof who)) << "too old";
    // Precedence runs one way: a report heard by radio here takes over an other-radio row and
    // clears its mark.
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "N3NEW", true, -1, 0, false, t, nullptr), 0);
    EXPECT_FALSE(get("K1ABC", "N3NEW").other_radio);
}

TEST_F(LinksTest, StoringDeletesRowsOlderThanTwoHours) {
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "OLD1", true, 0, 0, false, 10000, nullptr), 0);
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "EDGE", true, 0, 0, false, 12800, nullptr), 0);
    // The cutoff follows the time passed with the new row, not the wall clock, which is why such
    // small times work. An inferred row prunes as a plain one does.
    ASSERT_EQ(station_manager_record_link_inferred(sm, "K1ABC", "NEW", false, 20000, nullptr), 0);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM links"), 2) << "12800 = 20000 - 7200 stays";
}

TEST_F(LinksTest, InferredRefreshKeepsKindAndSnrAndStrongOnlyRises) {
    int64_t t = now_s();
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -7, 40, false, t - 50, nullptr), 0);
    link_record out{};
    // Passing false for strong does not lower the stored true. The refresh moves the times alone:
    // the age falls from 40 to 0 and reported_at goes from t - 50 to t.
    ASSERT_EQ(station_manager_record_link_inferred(sm, "K1ABC", "W2XYZ", false, t, &out), 0);
    EXPECT_FALSE(out.inferred);
    EXPECT_TRUE(out.strong);
    EXPECT_EQ(out.snr_db, -7);
    EXPECT_EQ(out.subject_age_s, 0u);
    EXPECT_EQ(out.reported_at, t);
    ASSERT_EQ(station_manager_record_link_inferred(sm, "K1ABC", "N3NEW", false, t, &out), 0);
    EXPECT_TRUE(out.inferred);
    EXPECT_FALSE(out.has_snr);
}

TEST_F(LinksTest, ForwardSnrNeedsAFreshReportThatStillCounts) {
    int64_t t = now_s();
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -7, 40, false, t, nullptr), 0);
    float snr = 0;
    ASSERT_TRUE(station_manager_link_forward_snr(sm, "K1ABC", "W2XYZ", 600, &snr));
    EXPECT_FLOAT_EQ(snr, -7);
    EXPECT_FALSE(station_manager_link_forward_snr(sm, "K1ABC", "W2XYZ", 30, &snr)) << "subject too old";
    EXPECT_TRUE(get().heard_here);
    // A report from before this run of the radio says nothing about here.
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "N3OLD", true, -7, 0, false, t - 100, nullptr), 0);
    // The age limit of 600 would admit this report at t - 100, so the refusal comes from
    // heard_here being false.
    EXPECT_FALSE(station_manager_link_forward_snr(sm, "K1ABC", "N3OLD", 600, &snr));
    EXPECT_FALSE(get("K1ABC", "N3OLD").heard_here);
}

TEST_F(LinksTest, ListsAndBadArguments) {
    int64_t t = now_s();
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "A1", true, 0, 0, false, t - 2, nullptr), 0);
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "B1", true, 0, 0, false, t - 1, nullptr), 0);
    ASSERT_EQ(station_manager_record_link(sm, "W5XX", "A1", true, 0, 0, false, t, nullptr), 0);
    link_record out[8];
    ASSERT_EQ(station_manager_get_links(sm, "K1ABC", out, 8), 2);
    // Lists run newest first: B1 at t - 1 comes before A1 at t - 2.
    EXPECT_STREQ(out[0].subject, "B1");
    EXPECT_EQ(station_manager_get_links(sm, nullptr, out, 8), 3);
    ASSERT_EQ(station_manager_get_links_about(sm, "A1", out, 8), 2);
    EXPECT_STREQ(out[0].reporter, "W5XX");
    // An empty reporter or a null manager is an error, -1, while room for no rows is a valid
    // request that yields 0.
    EXPECT_EQ(station_manager_record_link(sm, "", "A1", true, 0, 0, false, t, nullptr), -1);
    EXPECT_EQ(station_manager_record_link_inferred(nullptr, "K1", "A1", true, t, nullptr), -1);
    EXPECT_EQ(station_manager_get_links(sm, nullptr, out, 0), 0);
}

}  // namespace
