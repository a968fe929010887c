// The client's geo maths: locators both ways at their edges, distance, bearing, destination and
// the subsolar point.
#include "client/core/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Checks locator parsing by table: accepted texts must give the centre of the square they name, in
// either letter case, and refused ones must leave the output alone.
TEST(Geo, LocatorsToPositions) {
    struct Case {
        const char *loc;
        int ok;
        double lat, lon;
    };
    // Worked for "fn20xr": F and N count 5 and 13 from A, so longitude starts at 5 * 20 - 180 =
    // -80 and latitude at 13 * 10 - 90 = 40. The digits add 2 * 2 and 0 degrees, and x and r (23
    // and 17) add 23.5 / 12 and 17.5 / 24, the half being the centre. "SN20" fails because the
    // first pair ends at R, "FN20YA" because the third ends at X.
    const Case cases[] = {
        {.loc = "FN20", .ok = 1, .lat = 40.5, .lon = -75},
        {.loc = "fn20xr", .ok = 1, .lat = 40 + 17.5 / 24, .lon = -76 + 23.5 / 12},
        {.loc = "FN20XR55", .ok = 1, .lat = 40 + 17.0 / 24 + 5.5 / 240, .lon = -76 + 23.0 / 12 + 5.5 / 120},
        {.loc = "FN2", .ok = 0, .lat = 0, .lon = 0},
        {.loc = "FN20X", .ok = 0, .lat = 0, .lon = 0},
        {.loc = "SN20", .ok = 0, .lat = 0, .lon = 0},
        {.loc = "FN", .ok = 0, .lat = 0, .lon = 0},
        {.loc = "FN20YA", .ok = 0, .lat = 0, .lon = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loc);
        // 99 is no valid latitude, so finding it again after a refusal proves nothing was written.
        double lat = 99, lon = 99;
        ASSERT_EQ(geo_grid_to_latlon(c.loc, &lat, &lon), c.ok);
        if (!c.ok) {
            EXPECT_EQ(lat, 99);
            continue;
        }
        EXPECT_NEAR(lat, c.lat, 1e-9);
        EXPECT_NEAR(lon, c.lon, 1e-9);
    }
    double lat, lon;
    EXPECT_EQ(geo_grid_to_latlon(nullptr, &lat, &lon), 0);
    EXPECT_EQ(geo_grid_to_latlon("FN20", nullptr, &lon), 0);
}

TEST(Geo, PositionsToLocators) {
    struct Case {
        double lat, lon;
        int len;
        size_t cap;
        int ret;
        const char *want;
    };
    // The capacity must hold the terminator too: 4 characters fit in 5 bytes but not in 4. The
    // upper edges, 90 and 180, fall into the last square instead of running past R.
    const Case cases[] = {
        {.lat = 40.5, .lon = -75, .len = 4, .cap = 5, .ret = 4, .want = "FN20"},
        {.lat = 90, .lon = 180, .len = 4, .cap = 5, .ret = 4, .want = "RR99"},
        {.lat = -90, .lon = -180, .len = 8, .cap = 9, .ret = 8, .want = "AA00aa00"},
        {.lat = 40.5, .lon = -75, .len = 4, .cap = 4, .ret = 0, .want = ""},
        {.lat = 40.5, .lon = -75, .len = 5, .cap = 9, .ret = 0, .want = ""},
        {.lat = 90.1, .lon = 0, .len = 4, .cap = 5, .ret = 0, .want = ""},
        {.lat = 0, .lon = -180.1, .len = 4, .cap = 5, .ret = 0, .want = ""},
    };
    for (const Case &c : cases) {
        char buf[16] = {};
        EXPECT_EQ(geo_latlon_to_grid(c.lat, c.lon, c.len, buf, c.cap), c.ret) << c.lat << "," << c.lon;
        if (c.ret) {
            EXPECT_STREQ(buf, c.want);
        }
    }
    // A 6-character locator of a point turns back into that point's subsquare centre.
    char loc[8];
    ASSERT_EQ(geo_latlon_to_grid(51.4779, -0.0015, 6, loc, sizeof loc), 6);
    double lat, lon;
    ASSERT_EQ(geo_grid_to_latlon(loc, &lat, &lon), 1);
    // A subsquare is 1/24 degree high and 1/12 wide, so its centre lies within half of these
    // bounds.
    EXPECT_LE(std::fabs(lat - 51.4779), 1.0 / 24);
    EXPECT_LE(std::fabs(lon + 0.0015), 1.0 / 12);
}

TEST(Geo, DistanceBearingDestinationAndTheSun) {
    EXPECT_EQ(geo_distance_km(10, 20, 10, 20), 0);
    EXPECT_NEAR(geo_distance_km(0, 0, 0, 90), 10007.5, 0.5);
    EXPECT_NEAR(geo_bearing_deg(0, 0, 0, 90), 90, 1e-9);
    // West comes back as 270, not -90.
    EXPECT_NEAR(geo_bearing_deg(0, 0, 0, -90), 270, 1e-9);
    EXPECT_NEAR(geo_bearing_deg(0, 0, -10, 0), 180, 1e-9);
    double lat, lon;
    // A quarter of a great circle due north ends at the pole, where longitude means nothing, so
    // only latitude is checked.
    geo_destination(0, 0, 0, 10007.5, &lat, &lon);
    EXPECT_NEAR(lat, 90, 0.01);
    // Past 180 east comes back as a western longitude.
    EXPECT_NEAR(geo_destination(0, 170, 90, geo_distance_km(0, 0, 0, 20), nullptr, nullptr), -170, 1e-6);
    geo_subsolar(953553600, &lat, nullptr);  // 2000-03-20 12:00 UTC, near the equinox
    EXPECT_NEAR(lat, 0, 0.5);
    geo_subsolar(961588800, &lat, &lon);  // 2000-06-21 12:00 UTC: the sun over the tropic, near noon at 0
    EXPECT_NEAR(lat, 23.44, 0.1);
    // Sun time drifts from clock time by some minutes over the year, and a degree is four minutes,
    // hence the wide tolerance.
    EXPECT_NEAR(lon, 0, 2.0);
}

}  // namespace
