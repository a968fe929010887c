/*
 * Checks grid locators in both directions: text to centre, bounds and distance, and coordinates
 * back to text. Each pair of characters narrows the cell, longitude first and latitude second, so
 * expected values follow from the cell size at each length. The tests share no state and also
 * cover null, malformed and out-of-range input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/maidenhead.h"

// Precision is the number of characters, 2, 4, 6 or 8, and -1 for invalid text. The first pair
// runs from A to R and the third from A to X, so "SA00" and "FN31py" each go one letter too far.
TEST(Maidenhead, Validity) {
    struct Case {
        const char *text;
        bool valid;
        int precision;
    };
    const Case cases[] = {
        {"FN31pr", true, 6},    {"FN31PR", true, 6},      {"fn31pr", true, 6},   {"JJ", true, 2},
        {"JJ00", true, 4},      {"FN31pr45", true, 8},    {"RR99xx99", true, 8}, {"FN3", false, -1},
        {"SA00", false, -1},    {"FN31py", false, -1},    {"", false, -1},       {"F", false, -1},
        {"FN31pr4", false, -1}, {"FN31pr456", false, -1}, {"1N31", false, -1},   {"FNA1", false, -1},
        {"FN31p5", false, -1},  {"FN31prAB", false, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(grid_is_valid(c.text), c.valid) << c.text;
        EXPECT_EQ(grid_get_precision(c.text), c.precision) << c.text;
    }
    EXPECT_FALSE(grid_is_valid(nullptr));
    EXPECT_EQ(grid_get_precision(nullptr), -1);
}

// Only the six-character form matches, in any mix of case; shorter and longer locators with the
// same start do not.
TEST(Maidenhead, Placeholder) {
    EXPECT_TRUE(grid_is_placeholder("AA00AA"));
    EXPECT_TRUE(grid_is_placeholder("aa00aa"));
    EXPECT_TRUE(grid_is_placeholder("Aa00aA"));
    EXPECT_FALSE(grid_is_placeholder("AA00AA00"));
    EXPECT_FALSE(grid_is_placeholder("AA00"));
    EXPECT_FALSE(grid_is_placeholder("AA00AB"));
    EXPECT_FALSE(grid_is_placeholder(nullptr));
}

// Rewrites the buffer in place, with the first pair in upper case and the third in lower case.
// Text too short for a pair is left as it was.
TEST(Maidenhead, FormatNormalises) {
    char a[] = "fn31PR";
    grid_format(a);
    EXPECT_STREQ(a, "FN31pr");
    char b[] = "jj";
    grid_format(b);
    EXPECT_STREQ(b, "JJ");
    char c[] = "f";
    grid_format(c);
    EXPECT_STREQ(c, "f");
    grid_format(nullptr);
}

TEST(Maidenhead, CentresAndBounds) {
    struct Case {
        const char *text;
        double lat, lon, half_lat, half_lon;
    };
    const Case cases[] = {
        {"JJ", 5.0, 10.0, 5.0, 10.0},
        {"JJ00", 0.5, 1.0, 0.5, 1.0},
        {"AA00aa", -90.0 + 1.0 / 48, -180.0 + 1.0 / 24, 1.0 / 48, 1.0 / 24},
        {"AA00aa00", -90.0 + 1.0 / 480, -180.0 + 1.0 / 240, 1.0 / 480, 1.0 / 240},
        {"FN31pr", 41.0 + 17.0 / 24 + 1.0 / 48, -74.0 + 15.0 / 12 + 1.0 / 24, 1.0 / 48, 1.0 / 24},
    };
    for (const Case &c : cases) {
        double lat = 0, lon = 0;
        ASSERT_EQ(grid_to_latlon(c.text, &lat, &lon), 0) << c.text;
        EXPECT_NEAR(lat, c.lat, 1e-9) << c.text;
        EXPECT_NEAR(lon, c.lon, 1e-9) << c.text;
        double a, b, d, e;
        // The outputs come in the order south, north, west, east.
        ASSERT_EQ(grid_get_bounds(c.text, &a, &b, &d, &e), 0);
        EXPECT_NEAR(a, c.lat - c.half_lat, 1e-9);
        EXPECT_NEAR(b, c.lat + c.half_lat, 1e-9);
        EXPECT_NEAR(d, c.lon - c.half_lon, 1e-9);
        EXPECT_NEAR(e, c.lon + c.half_lon, 1e-9);
    }
    double lat, lon;
    EXPECT_EQ(grid_to_latlon("FN3", &lat, &lon), -1);
    EXPECT_EQ(grid_to_latlon("FN31", nullptr, &lon), -1);
    EXPECT_EQ(grid_get_bounds("ZZ", nullptr, nullptr, nullptr, nullptr), -1);
    // Bounds the caller does not want may be null, whereas grid_to_latlon refuses a null output.
    EXPECT_EQ(grid_get_bounds("JJ", nullptr, nullptr, nullptr, nullptr), 0);
}

// The upper edges 90 and 180 would index one field past R, so they are pulled into the last cell.
// An ordinary point truncates: for -72.7 the remainder 1.3 * 12 = 15.6 gives p, and for 41.7 the
// remainder 0.7 * 24 = 16.8 gives q.
TEST(Maidenhead, PointToLocatorEdges) {
    struct Case {
        double lat, lon;
        int n;
        const char *want;
    };
    const Case cases[] = {
        {90, 180, 4, "RR99"}, {90, 180, 8, "RR99xx99"}, {-90, -180, 8, "AA00aa00"},
        {-90, -180, 2, "AA"}, {0, 0, 6, "JJ00aa"},      {41.7, -72.7, 6, "FN31pq"},
    };
    for (const Case &c : cases) {
        char out[9];
        ASSERT_EQ(latlon_to_grid(c.lat, c.lon, c.n, out), 0);
        EXPECT_STREQ(out, c.want) << c.lat << "," << c.lon;
    }
    char out[9];
    EXPECT_EQ(latlon_to_grid(0, 0, 6, nullptr), -1);
    EXPECT_EQ(latlon_to_grid(90.01, 0, 6, out), -1);
    EXPECT_EQ(latlon_to_grid(0, -180.01, 6, out), -1);
    EXPECT_EQ(latlon_to_grid(0, 0, 5, out), -1);
    EXPECT_EQ(latlon_to_grid(NAN, 0, 6, out), -1);
}

TEST(Maidenhead, RoundTripLandsWithinHalfACell) {
    // The fixed seed repeats the same points on every run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> la(-90, 90), lo(-180, 180);
    const int sizes[] = {2, 4, 6, 8};
    const double half_lat[] = {5, 0.5, 1.0 / 48, 1.0 / 480};
    const double half_lon[] = {10, 1, 1.0 / 24, 1.0 / 240};
    for (int i = 0; i < 2000; ++i) {
        double lat = la(rng), lon = lo(rng);
        for (int s = 0; s < 4; ++s) {
            char g[9];
            ASSERT_EQ(latlon_to_grid(lat, lon, sizes[s], g), 0);
            ASSERT_TRUE(grid_is_valid(g)) << g;
            double clat, clon;
            ASSERT_EQ(grid_to_latlon(g, &clat, &clon), 0);
            // A point lies at most half a cell from the centre of the cell containing it; the
            // small addition absorbs rounding.
            EXPECT_LE(std::fabs(clat - lat), half_lat[s] + 1e-9) << g;
            EXPECT_LE(std::fabs(clon - lon), half_lon[s] + 1e-9) << g;
        }
    }
}

TEST(Maidenhead, Distance) {
    EXPECT_DOUBLE_EQ(grid_distance_km("FN31pr", "FN31pr"), 0.0);
    // Distances cannot be negative, so -1 is free to signal an invalid locator.
    EXPECT_EQ(grid_distance_km("JJ00", "XX"), -1.0);
    EXPECT_EQ(grid_distance_km(nullptr, "JJ00"), -1.0);
    // JJ00 and JJ10 centres: 2 degrees of longitude apart on 0.5 N, about 222 km.
    EXPECT_NEAR(grid_distance_km("JJ00", "JJ10"), 222.4, 0.5);
    // Antipodal centres stay finite (half the circumference).
    double d = grid_distance_km("AA", "RR");
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_GT(d, 15000.0);
}
