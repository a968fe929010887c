// The candidate rank: freshness at the window's edge, eligibility (two fresh reports and mutual
// hearing), ordering and ties, and this station's rank from a real station database.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/nets/ncv_rank.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_temp.h"

namespace {

constexpr uint64_t kNow = 1'000'000;
constexpr uint32_t kWindow = 1800;

ncv_link_report link(const char *reporter, const char *heard, bool strong = true, uint64_t report_s = kNow,
                     uint32_t age_s = 0) {
    ncv_link_report r{};
    std::strcpy(r.reporter, reporter);
    std::strcpy(r.heard, heard);
    r.strong = strong;
    r.report_s = report_s;
    r.age_s = age_s;
    r.valid = 1;
    return r;
}

std::vector<ncv_rank_entry> rank(const std::vector<ncv_link_report> &links, const std::vector<std::string> &heard = {}) {
    char h[8][16] = {};
    for (size_t i = 0; i < heard.size(); i++) std::strcpy(h[i], heard[i].c_str());
    std::vector<ncv_rank_entry> e(NCV_RANK_ROOM);
    const int n = ncv_rank(links.data(), int(links.size()), h, int(heard.size()), kNow, kWindow, e.data(),
                           NCV_RANK_ROOM);
    e.resize(size_t(n));
    return e;
}

TEST(NcvRank, OneFreshReportIsNeverEligible) {
    // A hears B (B strongly heard, highest score), B hears A: A has one report, B one.
    const auto e = rank({link("A1A", "B1B"), link("B1B", "A1A")});
    ASSERT_EQ(e.size(), 2u);
    for (const auto &x : e) {
        EXPECT_TRUE(x.mutual) << x.callsign;
        EXPECT_FALSE(x.eligible) << x.callsign;
    }
    EXPECT_EQ(ncv_rank_of(e.data(), int(e.size()), "A1A"), 0);
}

TEST(NcvRank, MutualStationsWithTwoReportsRankByStrengthAndAge) {
    const std::vector<ncv_link_report> links = {
        link("A1A", "B1B"),                    link("A1A", "C1C"),
        link("B1B", "A1A", true, kNow - 600),  link("B1B", "C1C"),
        link("C1C", "D1D"),                    // C has one report: not eligible
    };
    const auto e = rank(links);
    ASSERT_GE(e.size(), 3u);
    EXPECT_STREQ(e[0].callsign, "B1B");  // heard fresh and strong
    EXPECT_STREQ(e[1].callsign, "A1A");  // heard 600 s ago
    EXPECT_TRUE(e[0].eligible && e[1].eligible);
    EXPECT_NEAR(e[1].score, 1.0f - 600.0f / 1800.0f, 1e-5);
    EXPECT_EQ(ncv_rank_of(e.data(), int(e.size()), "B1B"), 1);
    EXPECT_EQ(ncv_rank_of(e.data(), int(e.size()), "a1a"), 2);
    EXPECT_EQ(ncv_rank_of(e.data(), int(e.size()), "C1C"), 0);  // highest score, not eligible
    EXPECT_GT(e[2].score, e[0].score);
}

TEST(NcvRank, WeightsWindowEdgeAndTies) {
    // Weak and weakened reports, and a reporter heard here (x1.25).
    ncv_link_report weak = link("R1R", "W1W", false);
    ncv_link_report weakened = link("R1R", "X1X", false);
    weakened.weakened = 1;
    auto e = rank({weak, weakened, link("H1H", "S1S")}, {"H1H"});
    auto score = [&e](const char *cs) {
        for (const auto &x : e)
            if (std::strcmp(x.callsign, cs) == 0) return x.score;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ(score("W1W"), 0.6f);
    EXPECT_FLOAT_EQ(score("X1X"), 0.3f);
    EXPECT_FLOAT_EQ(score("S1S"), 1.25f);

    // A report exactly a window old is not fresh; one second younger is.
    e = rank({link("A1A", "B1B", true, kNow - 1000, 800)});
    EXPECT_TRUE(e.empty());
    e = rank({link("A1A", "B1B", true, kNow - 1000, 799)});
    EXPECT_EQ(e.size(), 2u);
    // A report from the future counts as now; a station reporting itself is not fresh.
    e = rank({link("A1A", "A1A"), link("A1A", "B1B", true, kNow + 50)});
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FLOAT_EQ(e[0].score, 1.0f);

    // An exact tie goes to the callsign that sorts first.
    e = rank({link("Z1Z", "Y1Y"), link("Z1Z", "K1K"), link("Y1Y", "Z1Z"), link("Y1Y", "K1K"), link("K1K", "Z1Z"),
              link("K1K", "Y1Y")});
    ASSERT_EQ(e.size(), 3u);
    EXPECT_STREQ(e[0].callsign, "K1K");
    EXPECT_STREQ(e[1].callsign, "Y1Y");
    EXPECT_STREQ(e[2].callsign, "Z1Z");
}

TEST(NcvRank, SelfRankFromTheStationDatabase) {
    TestTempDir dir{"zevra-rank"};
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    const int64_t now = time(nullptr);
    EXPECT_EQ(ncv_self_rank(sm, "N0AAA", 1800, uint64_t(now)), 0);  // nothing known
    EXPECT_EQ(ncv_self_rank(nullptr, "N0AAA", 1800, uint64_t(now)), 0);
    // N0BBB and N0CCC both hear N0AAA and each other; N0AAA is heard by both.
    for (auto [r, s] : std::vector<std::pair<const char *, const char *>>{
             {"N0BBB", "N0AAA"}, {"N0BBB", "N0CCC"}, {"N0CCC", "N0AAA"}, {"N0CCC", "N0BBB"}})
        ASSERT_EQ(station_manager_record_link(sm, r, s, true, 6, 0, false, now, nullptr), 0);
    // This station has made no reports of its own: it is not eligible.
    EXPECT_EQ(ncv_self_rank(sm, "N0AAA", 1800, uint64_t(now)), 0);
    EXPECT_EQ(ncv_self_rank(sm, "N0BBB", 1800, uint64_t(now)), 1);
    station_manager_destroy(sm);
}

}  // namespace
