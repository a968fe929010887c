// The Available tab's rows: the catalogue's and the offered packages not listed, the filter's
// words all found in any letter case, sorted by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/window/applets_manager.h"
#include "client/repository/applet_cat.h"

namespace applets_avail_test {

namespace {

// Checks applets_avail_rows, which fills two vectors: rows holds the merged packages, order holds
// indices into rows for those the filter shows, sorted by name. The filter narrows order alone;
// rows keeps its full size. row() builds the entries and names() follows order back to names, so
// the expectations read as plain lists.
applet_cat_row row(const char *name, const char *title, const char *summary) {
    applet_cat_row r {};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.title, sizeof r.title, "%s", title);
    std::snprintf(r.summary, sizeof r.summary, "%s", summary);
    r.version = 1;
    return r;
}

// The indices are used unchecked, so order must come from the same call that filled rows.
std::vector<std::string> names(const std::vector<applet_cat_row> &rows, const std::vector<int> &order) {
    std::vector<std::string> out;
    for (int i : order) out.push_back(rows[size_t(i)].name);
    return out;
}

}  // namespace

TEST(AppletsAvail, TheFilterShowsRowsHoldingEveryWordAndOffersListedAddNoRow) {
    auto cat = std::make_unique<applet_cat>();
    cat->rows[0] = row("tanks", "Tanks", "Artillery on a HILLSIDE for two to six stations");
    cat->rows[1] = row("beacon-map", "Beacon map", "Where the beacons are heard");
    cat->rows[2] = row("hills", "Hill finder", "Summits near you");
    cat->count = 3;
    const applet_cat_row offers[] = {row("tanks", "Tanks (mail)", "offered again"), row("anagram", "Anagram", "words")};
    std::vector<applet_cat_row> rows;
    std::vector<int> order;
    struct cas {
        const char *filter;
        std::vector<std::string> shown;
    };
    // Words match as substrings across name, title and summary: "hill" finds tanks through
    // HILLSIDE, while "hill beacon" finds nothing because no single row holds both.
    const cas cases[] = {
        {"", {"anagram", "beacon-map", "hills", "tanks"}},
        {"hillside STATIONS", {"tanks"}},
        {"hill", {"hills", "tanks"}},
        {"  map   beacons ", {"beacon-map"}},
        {"hill beacon", {}},
    };
    // The same vectors go into each call, so a result left over from the previous case would break
    // the count of 4.
    for (const cas &c : cases) {
        SCOPED_TRACE(c.filter);
        applets_avail_rows(cat.get(), offers, 2, c.filter, &rows, &order);
        EXPECT_EQ(rows.size(), 4u) << "the offer of a listed name adds no row";
        EXPECT_EQ(names(rows, order), c.shown);
    }
    // Without a catalogue the offered tanks is no longer a duplicate, so both offers get rows.
    applets_avail_rows(nullptr, offers, 2, "", &rows, &order);
    EXPECT_EQ(names(rows, order), (std::vector<std::string> {"anagram", "tanks"}));
}

TEST(AppletsAvail, AFullCatalogueAndOffersStopAt288Rows) {
    auto cat = std::make_unique<applet_cat>();
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        char name[28];
        // Names go in descending, c000 last, so only real sorting puts it first.
        std::snprintf(name, sizeof name, "c%03d", APPLET_CAT_MAX_ROWS - 1 - i);
        cat->rows[i] = row(name, name, "");
    }
    cat->count = APPLET_CAT_MAX_ROWS;
    std::vector<applet_cat_row> offers;
    for (int i = 0; i < 40; i++) offers.push_back(row(("m" + std::to_string(100 + i)).c_str(), "M", ""));
    std::vector<applet_cat_row> rows;
    std::vector<int> order;
    applets_avail_rows(cat.get(), offers.data(), int(offers.size()), "", &rows, &order);
    ASSERT_EQ(rows.size(), 288u);
    // m131 is offer 32, so 256 catalogue rows precede it and the last 8 offers are dropped.
    EXPECT_STREQ(rows[287].name, "m131") << "the offers after the catalogue, in the order offered";
    EXPECT_STREQ(rows[size_t(order.front())].name, "c000");
    EXPECT_STREQ(rows[size_t(order.back())].name, "m131");
}

}  // namespace applets_avail_test
