/*
 * Checks the journal of numbered entries that cluster members exchange, and the tables filled from
 * entries of other members. Local station and link updates append entries under this member's
 * origin, while insert takes entries that carry another member's origin and number. The apply
 * calls turn an entry's JSON detail into a row tagged with the member it came through. Most tests
 * act through the manager and then read the tables with raw SQL, so both the return value and the
 * stored row are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class ClusterJournalTest : public StationDbTest {
protected:
    // The base set-up must run first because it provides sm. The origin is needed as well: without
    // one, appends return 0 and no test here would find entries of its own.
    void SetUp() override {
        StationDbTest::SetUp();
        station_manager_journal_set_origin(sm, "m1");
    }
    int64_t now_s() const { return platform_wall_ms() / 1000; }
    long long entries(const char *kind) {
        return raw->scalar(
            ("SELECT COUNT(*) FROM cluster_journal WHERE kind='" + std::string(kind) + "'").c_str());
    }
    // Sequence numbers are counted per origin, so the highest one is the latest entry only while a
    // single origin has written this kind.
    std::string last_detail(const char *kind) {
        return raw->text(
            ("SELECT detail FROM cluster_journal WHERE kind='" + std::string(kind) + "' ORDER BY seq DESC")
                .c_str());
    }
};

TEST_F(ClusterJournalTest, SequenceFollowsTheTableAfterAnOriginChange) {
    // These rows bypass the manager, so it can learn of number 41 only from the table. The next
    // append under m9 must therefore give 42; a counter carried over from m1 would give 1.
    for (int i = 1; i <= 41; ++i)
        ASSERT_TRUE(
            raw->exec(("INSERT INTO cluster_journal VALUES('m9'," + std::to_string(i) + ",1,1,'member','{}')")
                          .c_str()));
    station_manager_journal_set_origin(sm, "m9");
    EXPECT_EQ(station_manager_journal_append(sm, "setting", "{}"), 42);
    EXPECT_EQ(station_manager_journal_append(sm, "setting", "{}"), 43);
    EXPECT_EQ(station_manager_journal_head(sm, "m9"), 43);
    EXPECT_EQ(station_manager_journal_head(sm, "nobody"), 0);
    // An empty kind or a null detail is refused with 0, which is never a valid sequence number.
    EXPECT_EQ(station_manager_journal_append(sm, "", "{}"), 0);
    EXPECT_EQ(station_manager_journal_append(sm, "setting", nullptr), 0);
    station_manager_journal_set_origin(sm, nullptr);
    EXPECT_EQ(station_manager_journal_append(sm, "setting", "{}"), 0) << "journaling off";
}

TEST_F(ClusterJournalTest, PruneKeepsMembersAndSettings) {
    int64_t t = platform_wall_ms();
    ASSERT_GT(station_manager_journal_append_ts(sm, "member", "{}", t), 0);
    ASSERT_GT(station_manager_journal_append_ts(sm, "station", "{}", t), 0);
    // Its time lies 7201 s, two hours and one second, after the other two. That append makes the
    // station entry old enough to be pruned, while the member entry of the same age stays.
    ASSERT_GT(station_manager_journal_append_ts(sm, "dep_result", "{}", t + 7201000), 0);
    EXPECT_EQ(entries("member"), 1);
    EXPECT_EQ(entries("station"), 0);
    EXPECT_EQ(entries("dep_result"), 1);
}

TEST_F(ClusterJournalTest, InsertStoresNewEntriesOnlyAndRefusesOurOwnOrigin) {
    cluster_journal_entry e{};
    std::strcpy(e.origin, "m2");
    e.seq = 5;
    e.ts_ms = 1000;
    std::strcpy(e.kind, "link");
    std::strcpy(e.detail, "{\"a\":1}");
    EXPECT_TRUE(station_manager_journal_insert(sm, &e));
    std::strcpy(e.detail, "{\"a\":2}");
    // Origin and number together identify an entry. A second m2/5 is refused and the first detail
    // stays, so receiving an entry twice changes nothing.
    EXPECT_FALSE(station_manager_journal_insert(sm, &e));
    EXPECT_EQ(raw->text("SELECT detail FROM cluster_journal WHERE origin='m2'"), "{\"a\":1}");
    std::strcpy(e.origin, "m1");
    EXPECT_FALSE(station_manager_journal_insert(sm, &e)) << "our own numbers are ours to give";
    // Numbers start at 1, so 0 is refused even for an origin not seen before.
    e.seq = 0;
    std::strcpy(e.origin, "m3");
    EXPECT_FALSE(station_manager_journal_insert(sm, &e));

    e.seq = 6;
    std::strcpy(e.origin, "m2");
    ASSERT_TRUE(station_manager_journal_insert(sm, &e));
    cluster_journal_entry out[4];
    // The given number is exclusive: asking for entries after 5 returns 6 but not 5 itself.
    ASSERT_EQ(station_manager_journal_fetch(sm, "m2", 5, out, 4), 1);
    EXPECT_EQ(out[0].seq, 6);
    EXPECT_EQ(out[0].ts_ms, 1000);
    ASSERT_GT(station_manager_journal_append(sm, "member", "{}"), 0);
    cluster_journal_head heads[4];
    // One head per origin, in origin order: m1 with its single entry, then m2, whose highest
    // number is 6.
    ASSERT_EQ(station_manager_journal_heads(sm, heads, 4), 2);
    EXPECT_STREQ(heads[0].origin, "m1");
    EXPECT_EQ(heads[1].seq, 6);
    EXPECT_TRUE(station_manager_journal_clear(sm));
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM cluster_journal"), 0);
    // Emptied (the member left): its numbers continue above the highest it ever wrote, so members
    // still holding its earlier entries take the new ones.
    EXPECT_EQ(station_manager_journal_append(sm, "member", "{}"), 2);
}

TEST_F(ClusterJournalTest, StationEntriesAtMostEvery30sUnlessForced) {
    ASSERT_NE(station_manager_update(sm, "K1ABC", "FN42", -5.0f, true), nullptr);
    long long first = entries("station");
    EXPECT_GE(first, 1);
    ASSERT_NE(station_manager_update(sm, "K1ABC", nullptr, -6.0f, true), nullptr);
    EXPECT_EQ(entries("station"), first) << "a second update within 30 s makes no entry";
    // 64 other stations push K1ABC out of the recent slots: it is journaled again at once.
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(station_manager_update(sm, ("N" + std::to_string(i) + "X").c_str(), nullptr, 0, false),
                  nullptr);
    // Counted only now because the 64 updates above may have written station entries themselves.
    long long before = entries("station");
    ASSERT_NE(station_manager_update(sm, "K1ABC", nullptr, -7.0f, true), nullptr);
    EXPECT_EQ(entries("station"), before + 1);
}

TEST_F(ClusterJournalTest, StationJsonMembersInOrder) {
    ASSERT_NE(station_manager_update(sm, "K1ABC", "FN42", -5.0f, true), nullptr);
    std::string d = last_detail("station");
    // rfind with position 0 is a starts-with test. The comparison stops at "hage" because the
    // values from there on depend on the clock. After a single report the last, lowest and highest
    // SNR are all -5.00.
    EXPECT_EQ(
        d.rfind(
            "{\"cs\":\"K1ABC\",\"grid\":\"FN42\",\"snr\":-5.00,\"snrmin\":-5.00,\"snrmax\":-5.00,\"hage\":",
            0),
        0u)
        << d;
    EXPECT_NE(d.find("\"fhage\":"), std::string::npos) << d;
    EXPECT_NE(d.find("\"frames\":"), std::string::npos) << d;
}

TEST_F(ClusterJournalTest, LinkEntriesForcedForHeardReports) {
    int64_t t = now_s();
    // Two identical heard reports in a row must give two entries: the 30 s spacing does not hold
    // them back, as it does the inferred report below.
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -3, 10, true, t, nullptr), 0);
    ASSERT_EQ(station_manager_record_link(sm, "K1ABC", "W2XYZ", true, -3, 10, true, t, nullptr), 0);
    EXPECT_EQ(entries("link"), 2);
    EXPECT_EQ(last_detail("link"),
              "{\"rep\":\"K1ABC\",\"sub\":\"W2XYZ\",\"strong\":true,\"inf\":false,\"caps\":true,\"snr\":-3,"
              "\"age\":10,"
              "\"rage\":" +
                  std::to_string(now_s() - t) + "}");
    ASSERT_EQ(station_manager_record_link_inferred(sm, "K1ABC", "W2XYZ", true, t, nullptr), 0);
    EXPECT_EQ(entries("link"), 2) << "an inferred refresh waits its 30 s";
}

// The accepted cases describe the same station through the same member, so each one replaces the
// row before it and the table keeps a single row. Missing members have meanings of their own: no
// "snr" is stored as NULL, and "tv" without "batt" gives 255, whereas without "tv" the battery
// reads 0.
TEST_F(ClusterJournalTest, StationApplyTable) {
    int64_t now = now_s();
    struct {
        const char *json;
        bool ok;
        bool pos_valid;
        int batt;
        bool has_snr;
    } cases[] = {
        {"{\"cs\":\"K1ABC\",\"hage\":10,\"fhage\":100,\"frames\":3}", true, false, 0, false},
        {"{\"cs\":\"K1ABC\",\"hage\":10,\"fhage\":100,\"frames\":3,\"tv\":true}", true, false, 255, false},
        {"{\"cs\":\"K1ABC\",\"snr\":-4.5,\"hage\":-5,\"fhage\":0,\"frames\":0,\"pv\":true,\"lat\":1.5,"
         "\"lon\":2.5,"
         "\"tv\":true,\"batt\":80}",
         true, true, 80, true},
        {"{\"grid\":\"FN42\"}", false, false, 0, false},
        {"{\"cs\":\"\"}", false, false, 0, false},
    };
    for (auto c : cases) {
        station_record r{};
        EXPECT_EQ(station_manager_cluster_station_apply(sm, c.json, "m2", &r), c.ok) << c.json;
        // A refused entry has no station name, or an empty one, so there is no record to compare.
        if (!c.ok) continue;
        EXPECT_EQ(r.pos.pos_valid, c.pos_valid) << c.json;
        EXPECT_EQ(r.batt_pct, c.batt) << c.json;
        EXPECT_EQ(r.has_snr_last, c.has_snr) << c.json;
        EXPECT_EQ(raw->scalar("SELECT snr_last IS NULL FROM cluster_stations"), c.has_snr ? 0 : 1) << c.json;
    }
    // The same JSON that was accepted above is refused when the member it came through is empty.
    EXPECT_FALSE(station_manager_cluster_station_apply(sm, cases[0].json, "", nullptr));
    cluster_station_record out[4];
    ASSERT_EQ(station_manager_cluster_stations(sm, 600, out, 4), 1);
    EXPECT_STREQ(out[0].via_member, "m2");
    // The last accepted case had "hage" of -5. Taken literally, that would put last_heard five
    // seconds in the future.
    EXPECT_EQ(out[0].station.last_heard, now) << "a negative age counts as 0";
    EXPECT_DOUBLE_EQ(out[0].station.pos.lat, 1.5);
}

TEST_F(ClusterJournalTest, LinkApplyStoresNullSnrAndPrunesOldReports) {
    link_record l{};
    EXPECT_EQ(station_manager_cluster_link_apply(
                  sm, "{\"rep\":\"K1ABC\",\"sub\":\"W2XYZ\",\"age\":5,\"rage\":3}", "m2", &l),
              1);
    EXPECT_FALSE(l.has_snr);
    EXPECT_EQ(raw->scalar("SELECT snr_db IS NULL FROM cluster_links"), 1);
    // With a report age of 8000 s the call still returns 1 and fills l, but the row does not
    // outlive the call. A return of 1 therefore does not promise a stored row.
    EXPECT_EQ(station_manager_cluster_link_apply(
                  sm, "{\"rep\":\"K1ABC\",\"sub\":\"OLD\",\"snr\":-9,\"rage\":8000}", "m2", &l),
              1);
    EXPECT_EQ(l.snr_db, -9);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM cluster_links"), 1) << "stored and pruned at once";
    // Both ends of a link are required; without "rep" the result is 0.
    EXPECT_EQ(station_manager_cluster_link_apply(sm, "{\"sub\":\"W2XYZ\"}", "m2", &l), 0);
    cluster_link_record out[2];
    ASSERT_EQ(station_manager_cluster_links(sm, out, 2), 1);
    EXPECT_STREQ(out[0].link.subject, "W2XYZ");
    EXPECT_EQ(out[0].link.subject_age_s, 5u);
}

}  // namespace
