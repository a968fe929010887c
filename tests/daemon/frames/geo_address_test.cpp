// Geo addresses: constructors, distances, matching and the per-thread text form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "tests/support/test_log.h"
#include "tests/support/test_temp.h"

namespace {

TEST(GeoAddress, Distances) {
    // One degree of latitude is about 111.2 km, and half way round the equator is pi times the
    // earth's radius of about 6371 km, or 20015 km.
    EXPECT_NEAR(111.2f, geo_address_distance_km(10.0, 20.0, 11.0, 20.0), 0.1f);
    EXPECT_NEAR(20015.0f, geo_address_distance_km(0.0, 0.0, 0.0, 180.0), 1.0f);
    EXPECT_EQ(0.0f, geo_address_distance_km(51.0, -1.0, 51.0, -1.0));
    // A missing or invalid grid is infinitely far away, so it fails a comparison with any radius
    // without a separate error value.
    EXPECT_TRUE(std::isinf(geo_distance_to_grid_km(0, 0, nullptr)));
    EXPECT_TRUE(std::isinf(geo_distance_to_grid_km(0, 0, "ZZ99")));
    EXPECT_EQ("Invalid grid square: ZZ99", test_log_take(LOG_WARN));
    // JO02 covers 52 to 53 degrees north and 0 to 2 east. The distance is measured to its centre,
    // 52.5 and 1.0, not to a corner.
    EXPECT_NEAR(0.0f, geo_distance_to_grid_km(52.5, 1.0, "JO02"), 0.01f);
}

TEST(GeoAddress, Constructors) {
    // Coordinates are clamped to 90 and -180 and then stored in units of 1e-7 degree. The radius
    // is not clamped: it wraps to 16 bits, so 70000 becomes 4464.
    geo_address a = geo_address_from_latlon(95.0, -200.0, 70000);
    EXPECT_EQ(GEO_ADDR_LATLON, a.type);
    EXPECT_EQ(900000000, a.lat_e7);
    EXPECT_EQ(-1800000000, a.lon_e7);
    EXPECT_EQ(uint16_t(70000), a.radius_km);
    a = geo_address_from_latlon(-12.34567891, 0.00000019, 5);
    EXPECT_EQ(-123456789, a.lat_e7);  // truncated toward zero
    // 0.00000019 degree is 1.9 units, which is cut to 1; rounding would give 2.
    EXPECT_EQ(1, a.lon_e7);
    // A grid keeps at most 7 characters, with the case as given.
    a = geo_address_from_grid("JO62QN12XY", 10);
    EXPECT_STREQ("JO62QN1", a.grid);
    a = geo_address_from_grid(nullptr, 10);
    EXPECT_STREQ("", a.grid);
    a = geo_address_from_callsign("not a call");
    // A callsign that cannot be compressed yields type 0 and no callsign bytes, so callers can
    // detect it by the type.
    EXPECT_EQ(0u, a.type);
    EXPECT_EQ(0, a.callsign[0] | a.callsign[5]);
    geo_address b = geo_address_broadcast(), g = geo_address_geocast();
    EXPECT_TRUE(geo_address_is_broadcast(&b));
    EXPECT_FALSE(geo_address_is_geocast(&b));
    EXPECT_TRUE(geo_address_is_geocast(&g));
    EXPECT_FALSE(geo_address_is_broadcast(nullptr));
}

TEST(GeoAddress, Matching) {
    const geo_address call = geo_address_from_callsign("DL1ABC");
    EXPECT_TRUE(geo_address_matches_callsign(&call, "DL1ABC"));
    EXPECT_FALSE(geo_address_matches_callsign(&call, "DL1ABD"));
    // The point one degree north is about 111.2 km away, so radii of 112 and 111 km fall just on
    // either side of it.
    const geo_address area = geo_address_from_latlon(10.0, 20.0, 112);
    EXPECT_FALSE(geo_address_matches_callsign(&area, "DL1ABC"));
    EXPECT_TRUE(geo_address_matches_position(&area, 11.0, 20.0));
    const geo_address tight = geo_address_from_latlon(10.0, 20.0, 111);
    EXPECT_FALSE(geo_address_matches_position(&tight, 11.0, 20.0));
    const geo_address zero = geo_address_from_latlon(10.0, 20.0, 0);
    EXPECT_TRUE(geo_address_matches_position(&zero, 10.0, 20.0));  // exactly at the radius
    const geo_address b = geo_address_broadcast();
    EXPECT_TRUE(geo_address_matches_position(&b, -33.0, 151.0));
    // Broadcast matches before the grid is parsed, so even text that is no grid is accepted.
    EXPECT_TRUE(geo_address_matches_grid(&b, "not a grid"));
    EXPECT_FALSE(geo_address_matches_position(&call, 10.0, 20.0));
    const geo_address grid = geo_address_from_grid("JO02", 50);
    // About 13 km from the centre of JO02, well inside the 50 km radius.
    EXPECT_TRUE(geo_address_matches_position(&grid, 52.6, 1.1));
    EXPECT_TRUE(geo_address_matches_grid(&grid, "JO02lm"));
    EXPECT_FALSE(geo_address_matches_grid(&grid, "IO91"));
    EXPECT_FALSE(geo_address_matches_grid(&grid, "??"));
    // The radius of 20000 km reaches almost the whole globe, so the mismatch below can come only
    // from the invalid grid.
    const geo_address bad = geo_address_from_grid("XX99", 20000);
    test_log_take(LOG_WARN);
    EXPECT_FALSE(geo_address_matches_position(&bad, 0.0, 0.0));
    EXPECT_EQ("Invalid grid square: XX99", test_log_take(LOG_WARN));
}

TEST(GeoAddress, TextForm) {
    EXPECT_STREQ("(null)", geo_address_to_string(nullptr));
    const geo_address cases[] = {geo_address_from_latlon(52.5, -1.25, 30), geo_address_from_grid("JO62", 5),
                                 geo_address_broadcast(), geo_address_geocast(),
                                 geo_address_from_callsign("W1AW")};
    const char *texts[] = {"Lat/Lon: 52.50000, -1.25000 (radius 30 km)", "Grid: JO62 (radius 5 km)",
                           "Broadcast (all stations)", "Geocast (area from preceding ADDR/GEOPOLL)",
                           "Callsign: W1AW"};
    // Each text is compared before the next call overwrites the shared buffer.
    for (int i = 0; i < 5; i++) EXPECT_STREQ(texts[i], geo_address_to_string(&cases[i]));
    geo_address odd = cases[0];
    odd.type = 9;
    EXPECT_STREQ("Unknown type: 9", geo_address_to_string(&odd));

    // One buffer per thread: the next call on this thread reuses it, another thread has its own.
    const char *first = geo_address_to_string(&cases[1]);
    const char *second = geo_address_to_string(&cases[2]);
    EXPECT_EQ(first, second);
    EXPECT_STREQ("Broadcast (all stations)", first);
    std::string other;
    std::thread t([&] {
        const char *p = geo_address_to_string(&cases[4]);
        // Copied into a string inside the thread, because the thread's own buffer is gone once it
        // ends.
        other = p == first ? "same buffer" : p;
    });
    // Joining first makes the write to other complete and visible before it is read.
    t.join();
    EXPECT_EQ("Callsign: W1AW", other);
    EXPECT_STREQ("Broadcast (all stations)", first);
}

}  // namespace
