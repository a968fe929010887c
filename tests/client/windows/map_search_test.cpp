// The datum and the search patterns as own map objects, measured leg by leg on the sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/core/geo.h"
#include "client/models/map_objects_model.h"
#include "client/windows/map_search.h"

namespace {

// Owns one model for the length of a test. The destructor frees it even when a failed ASSERT
// leaves the test early, so the tests need no cleanup of their own.
struct Model {
    cs_map_objects *m = map_objects_model_create();
    ~Model() { map_objects_model_destroy(m); }
};

TEST(MapSearch, ADatumIsARedNauticalMileWithRingsAndSelected) {
    Model md;
    // The result is the new object's index in the model's array, or -1 when nothing was made, so
    // it is checked before it is used.
    const int i = drop_datum(md.m, "N0AAA", 10, 20);
    ASSERT_GE(i, 0);
    const cs_map_object &o = md.m->objects[i];
    EXPECT_EQ(o.lat, 10);
    EXPECT_EQ(o.lon, 20);
    EXPECT_EQ(o.radius_m, 1852);
    EXPECT_EQ(o.rings, 3);
    EXPECT_EQ(o.color, 1);
    EXPECT_EQ(o.kind, 1);
    EXPECT_STREQ(o.symbol, "X");
    EXPECT_EQ(std::string(o.label), "Datum " + std::to_string(o.id));
    EXPECT_EQ(md.m->selected, i);
    while (md.m->count < MAP_OBJECTS_MAX) map_objects_add(md.m, "N0AAA", 0, 0, "");
    // The loop above has filled the model, so a refused datum has to leave the count as it was.
    EXPECT_EQ(drop_datum(md.m, "N0AAA", 1, 1), -1) << "a full model makes nothing";
    EXPECT_EQ(md.m->count, MAP_OBJECTS_MAX);
}

// Each leg's length and heading, from corner to corner.
void expect_legs(const cs_map_object &o, const std::vector<std::pair<double, double>> &legs) {
    // Six legs need seven corners. A mismatch ends this helper before the loop reads corners that
    // were not set, but the calling test goes on.
    ASSERT_EQ(o.point_count, int(legs.size()) + 1);
    for (size_t k = 0; k < legs.size(); k++) {
        SCOPED_TRACE("leg " + std::to_string(k + 1));
        const double *a = o.pts[k], *b = o.pts[k + 1];
        EXPECT_NEAR(geo_distance_km(a[0], a[1], b[0], b[1]), legs[k].first, 0.01);
        double brg = geo_bearing_deg(a[0], a[1], b[0], b[1]);
        // A leg due north can come out just under 360 through rounding: 359.99 becomes -0.01,
        // which is within 0.05 of the expected 0.
        if (brg > 359.5) brg -= 360;
        EXPECT_NEAR(brg, legs[k].second, 0.05);
    }
}

TEST(MapSearch, PatternsLegByLeg) {
    Model md;
    const int sq = search_pattern_generate(md.m, "N0AAA", MAP_PAT_SQUARE, "1", "0", 0, 10, 20);
    ASSERT_GE(sq, 0);
    // The heading turns right by 90 degrees at each corner, and the length grows by the 1 km
    // spacing after every second leg.
    expect_legs(md.m->objects[sq], {{1, 0}, {1, 90}, {2, 180}, {2, 270}, {3, 0}, {3, 90}});
    EXPECT_STREQ(md.m->objects[sq].label, "Expanding square");
    EXPECT_EQ(md.m->objects[sq].shape, 1);
    EXPECT_EQ(md.m->objects[sq].kind, 1);

    const int ld = search_pattern_generate(md.m, "N0AAA", MAP_PAT_LADDER, "4", "0", 0, 10, 20);
    ASSERT_GE(ld, 0);
    // Long legs run north and south by turns, each followed by a 1 km rung to the east.
    expect_legs(md.m->objects[ld], {{4, 0}, {1, 90}, {4, 180}, {1, 90}, {4, 0}, {1, 90}});
    EXPECT_STREQ(md.m->objects[ld].notes, "Ladder: 4.0 km, first leg 000 deg, datum 10.0000, 20.0000");

    for (int legs = 0; legs < MAP_PAT_LEG_CHOICES; legs++) {
        const int se = search_pattern_generate(md.m, "N0AAA", MAP_PAT_SECTOR, "2", "30", legs, 10, 20);
        ASSERT_GE(se, 0);
        const cs_map_object &o = md.m->objects[se];
        ASSERT_EQ(o.point_count, 7) << "whatever the legs";
        // Corners 3 and 6 are both back at the datum, so the six legs form two closed loops of
        // three legs.
        EXPECT_LT(geo_distance_km(o.pts[3][0], o.pts[3][1], 10, 20), 0.01);
        EXPECT_LT(geo_distance_km(o.pts[6][0], o.pts[6][1], 10, 20), 0.01);
        EXPECT_NEAR(geo_distance_km(10, 20, o.pts[1][0], o.pts[1][1]), 2, 0.01);
    }

    const int big = search_pattern_generate(md.m, "N0AAA", MAP_PAT_SQUARE, "1", "0", 4, 10, 20);
    ASSERT_GE(big, 0);
    EXPECT_EQ(md.m->objects[big].point_count, 24) << "legs \"23\": the object's 24 corners";
    const int big_ladder = search_pattern_generate(md.m, "N0AAA", MAP_PAT_LADDER, "1", "0", 4, 10, 20);
    // Each long leg is paired with its rung, so the leg count is even: 22 legs give 23 corners,
    // one fewer than the square's.
    EXPECT_EQ(md.m->objects[big_ladder].point_count, 23) << "a ladder ends with a rung";
}

TEST(MapSearch, UnreadableTextsGiveTheDefaults) {
    Model md;
    const struct {
        const char *size, *bearing;
        double km;
    } rows[] = {{"-3", "0", 2}, {"", "0", 2}, {"abc", "x", 2}, {"0", "", 2}, {"1.5", "zz", 1.5}};
    // Size and bearing fall back separately: "1.5" keeps its 1.5 km although "zz" gives heading 0,
    // while zero and negative sizes count as unreadable and give 2 km.
    for (const auto &r : rows) {
        const int i = search_pattern_generate(md.m, "N0AAA", MAP_PAT_SQUARE, r.size, r.bearing, 0, 0, 0);
        ASSERT_GE(i, 0);
        const cs_map_object &o = md.m->objects[i];
        // The square's first leg is one spacing long on the given bearing, so it alone shows how
        // both texts were read.
        EXPECT_NEAR(geo_distance_km(o.pts[0][0], o.pts[0][1], o.pts[1][0], o.pts[1][1]), r.km, 0.01) << r.size;
        EXPECT_NEAR(geo_bearing_deg(o.pts[0][0], o.pts[0][1], o.pts[1][0], o.pts[1][1]), 0, 0.05) << r.bearing;
    }
    while (md.m->count < MAP_OBJECTS_MAX) map_objects_add(md.m, "N0AAA", 0, 0, "");
    EXPECT_EQ(search_pattern_generate(md.m, "N0AAA", MAP_PAT_LADDER, "1", "0", 0, 0, 0), -1);
}

}  // namespace
