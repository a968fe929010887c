// The coverage view of map packs: outlines of square sets as a table, the cover and hit tests of
// boxes and squares, the best rows for a view, and the rows of installed packs in a temp store
// joined with the station's list (with its source on and off).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/repository/dist_kinds.h"
#include "client/repository/map_pack_view.h"
#include "client/repository/map_packs.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_temp.h"

namespace {

std::vector<int64_t> view_keys(const std::vector<std::pair<double, double>> &points, double size) {
    std::vector<int64_t> keys;
    for (const auto &p : points) keys.push_back(mpv_square_key(p.first, p.second, size));
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(PackView, OutlinesKeepOnlyTheOuterSides) {
    struct row {
        const char *name;
        std::vector<std::pair<double, double>> squares;  // a point inside each square
        int segments;
    } const rows[] = {
        {"one square", {{0.1, 0.1}}, 4},
        {"a 2 x 1 block", {{0.1, 0.1}, {0.1, 0.35}}, 6},
        {"an L of three", {{0.1, 0.1}, {0.1, 0.35}, {0.35, 0.1}}, 8},
        {"a 2 x 2 block", {{0.1, 0.1}, {0.1, 0.35}, {0.35, 0.1}, {0.35, 0.35}}, 8},
        {"two apart", {{0.1, 0.1}, {0.1, 0.85}}, 8},
        {"across the equator and meridian", {{-0.1, -0.1}, {0.1, -0.1}}, 6},
    };
    for (const row &r : rows) {
        const std::vector<int64_t> keys = view_keys(r.squares, 0.25);
        mpv_segment seg[64];
        EXPECT_EQ(mpv_outline(keys.data(), static_cast<int>(keys.size()), 0.25, seg, 64), r.segments) << r.name;
    }
    // The 2 x 1 block's south side of the first square runs south-west to south-east; room limits.
    const std::vector<int64_t> keys = view_keys({{0.1, 0.1}, {0.1, 0.35}}, 0.25);
    mpv_segment seg[3];
    ASSERT_EQ(mpv_outline(keys.data(), 2, 0.25, seg, 3), 3);
    EXPECT_DOUBLE_EQ(seg[0].lat1, 0);
    EXPECT_DOUBLE_EQ(seg[0].lon1, 0);
    EXPECT_DOUBLE_EQ(seg[0].lon2, 0.25);
    EXPECT_DOUBLE_EQ(seg[2].lat2, 0.25) << "then the north side, then the west side";
}

map_pack_view_entry box_row(const char *id, double s, double w, double n, double e) {
    map_pack_view_entry r;
    snprintf(r.pack_id, sizeof r.pack_id, "%s", id);
    r.box[0] = s;
    r.box[1] = w;
    r.box[2] = n;
    r.box[3] = e;
    r.has_box = true;
    return r;
}

TEST(PackView, CoverAndHitOfBoxesAndSquares) {
    const double view[4] = {46, 10, 47, 11};
    const map_pack_view_entry wide = box_row("wide", 40, -50, 50, 50);  // 100 degrees wide
    EXPECT_FALSE(mpv_box_drawable(wide.box));
    EXPECT_EQ(mpv_cover(&wide, view), 0);
    EXPECT_EQ(mpv_hit(&wide, 1, 46.5, 10.5), -1) << "a box too wide to draw is never hit";
    const map_pack_view_entry half = box_row("half", 46, 10, 47, 10.5);
    EXPECT_DOUBLE_EQ(mpv_cover(&half, view), 0.5);
    // Across the date line: the box shifted by 360 degrees still meets the view.
    const map_pack_view_entry east = box_row("east", -20, 179, -19, 181);
    const double fiji[4] = {-20, -180, -19, -179};
    EXPECT_DOUBLE_EQ(mpv_cover(&east, fiji), 1.0);

    // Two installed packs under a point: the one with fewer squares wins, whatever the order.
    const std::vector<int64_t> big = view_keys({{46.1, 10.1}, {46.1, 10.35}, {46.35, 10.1}, {46.35, 10.35}}, 0.25);
    const std::vector<int64_t> small = view_keys({{46.1, 10.1}}, 0.25);
    map_pack_view_entry rows[3] = {wide, {}, {}};
    rows[1].squares = big.data();
    rows[1].square_count = 4;
    rows[1].square_size = 0.25;
    rows[2].squares = small.data();
    rows[2].square_count = 1;
    rows[2].square_size = 0.25;
    EXPECT_EQ(mpv_hit(rows, 3, 46.2, 10.2), 2);
    EXPECT_EQ(mpv_hit(rows, 3, 46.4, 10.4), 1);
    EXPECT_EQ(mpv_hit(rows, 3, 45.0, 10.2), -1);
    EXPECT_DOUBLE_EQ(mpv_cover(&rows[1], view), 0.25);

    // For the view: the closest fit first; a row covering nothing is left out.
    const map_pack_view_entry fit = box_row("fit", 46, 10, 47, 11);
    const map_pack_view_entry region = box_row("region", 40, 5, 50, 20);
    const map_pack_view_entry rows2[4] = {region, wide, fit, half};
    int idx[4];
    double frac[4];
    ASSERT_EQ(mpv_for_view(rows2, 4, view, idx, frac, 4), 3);
    EXPECT_EQ(idx[0], 2);
    EXPECT_DOUBLE_EQ(frac[0], 1.0);
    EXPECT_EQ(idx[1], 3);
    EXPECT_EQ(idx[2], 0);
    EXPECT_EQ(mpv_for_view(rows2, 4, view, idx, nullptr, 1), 1);
}

zvpk_spec pack_spec(const std::string &id, const std::string &title, const std::string &date, double lat, double lon) {
    zvpk_spec s;
    s.id = id;
    s.title = title;
    s.source_date = date;
    s.cell_size = 2500;  // 0.25 degree
    for (int i = 0; i < 2; i++) {
        zvpk_cell c;
        c.features.push_back(zvpk_line(0, 3, "", {{lat + 0.05, lon + 0.05 + i * 0.25}, {lat + 0.2, lon + 0.2 + i * 0.25}}));
        s.cells.push_back(c);
    }
    return s;
}

TEST(PackView, InstalledPacksJoinTheStationsList) {
    TestTempDir dir{"pack-view"};
    const std::string folder = dir.path + "/mappacks";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(test_write_file(folder + "/tyrol.zvpk", zvpk_write(pack_spec("tyrol", "Tyrol", "2026-01-01", 47, 11))));
    ASSERT_TRUE(test_write_file(folder + "/bern.zvpk", zvpk_write(pack_spec("bern", "", "2026-01-01", 46.75, 7.25))));
    auto store = std::make_unique<map_packs>();
    map_packs_init(store.get(), folder.c_str());
    ASSERT_EQ(map_packs_rescan(store.get()), 2);

    auto list = std::make_unique<zv_dist_inet>();
    list->have = true;
    list->source_on = true;
    const struct {
        const char *id, *title, *date;
        bool box;
    } offers[] = {{"tyrol", "Tyrol", "2026-03-01", false}, {"alps", "Alps", "", true}, {"zurich", "", "", false}};
    for (const auto &o : offers) {
        zvd_pack_offer &of = list->packs[list->pack_count++];
        snprintf(of.pack_id, sizeof of.pack_id, "%s", o.id);
        snprintf(of.pack_title, sizeof of.pack_title, "%s", o.title);
        snprintf(of.source_date, sizeof of.source_date, "%s", o.date);
        of.pack_bytes = 5000;
        of.has_box = o.box;
        of.box[0] = 45, of.box[1] = 5, of.box[2] = 48, of.box[3] = 16;
    }
    map_pack_view_entry rows[16];
    ASSERT_EQ(mpv_build(store.get(), list.get(), rows, 16), 4);
    const char *const titles[] = {"Alps", "Tyrol", "bern", "zurich"};  // byte order
    for (int i = 0; i < 4; i++) EXPECT_STREQ(rows[i].title, titles[i]);
    EXPECT_TRUE(rows[1].installed && rows[1].on_list && rows[1].newer_on_list);
    EXPECT_EQ(rows[1].list_size, 5000);
    EXPECT_GT(rows[1].installed_size, 0);
    EXPECT_TRUE(rows[2].installed && !rows[2].on_list);
    EXPECT_TRUE(!rows[0].installed && rows[0].on_list && rows[0].has_box);
    EXPECT_EQ(rows[0].installed_size, 5000);
    EXPECT_FALSE(rows[3].has_box);

    // The squares of an installed pack: two cells side by side, an outline of 6.
    const map_packs_entry *tyrol = map_packs_find(store.get(), "tyrol");
    ASSERT_NE(tyrol, nullptr);
    int64_t keys[8];
    double size = 0;
    ASSERT_EQ(mpv_squares(&tyrol->pack, keys, 8, &size), 2);
    EXPECT_DOUBLE_EQ(size, 0.25);
    mpv_segment seg[16];
    EXPECT_EQ(mpv_outline(keys, 2, size, seg, 16), 6);

    // With the source off: no list-only rows, nothing newer.
    list->source_on = false;
    ASSERT_EQ(mpv_build(store.get(), list.get(), rows, 16), 2);
    EXPECT_FALSE(rows[0].on_list || rows[0].newer_on_list || rows[1].on_list);
    map_packs_free(store.get());
}

}  // namespace
