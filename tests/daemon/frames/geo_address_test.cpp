// Geo addresses: constructors, distances, matching (also against stations read back from a real
// station database file) and the per-thread text form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_log.h"
#include "tests/support/test_temp.h"

namespace {

TEST(GeoAddress, Distances) {
    EXPECT_NEAR(111.2f, geo_distance_km(10.0, 20.0, 11.0, 20.0), 0.1f);
    EXPECT_NEAR(20015.0f, geo_distance_km(0.0, 0.0, 0.0, 180.0), 1.0f);
    EXPECT_EQ(0.0f, geo_distance_km(51.0, -1.0, 51.0, -1.0));
    EXPECT_TRUE(std::isinf(geo_distance_to_grid_km(0, 0, nullptr)));
    EXPECT_TRUE(std::isinf(geo_distance_to_grid_km(0, 0, "ZZ99")));
    EXPECT_EQ("Invalid grid square: ZZ99", test_log_take(LOG_WARN));
    EXPECT_NEAR(0.0f, geo_distance_to_grid_km(52.5, 1.0, "JO02"), 0.01f);
}

TEST(GeoAddress, Constructors) {
    geo_address a = geo_address_from_latlon(95.0, -200.0, 70000);
    EXPECT_EQ(GEO_ADDR_LATLON, a.type);
    EXPECT_EQ(900000000, a.lat_e7);
    EXPECT_EQ(-1800000000, a.lon_e7);
    EXPECT_EQ(uint16_t(70000), a.radius_km);
    a = geo_address_from_latlon(-12.34567891, 0.00000019, 5);
    EXPECT_EQ(-123456789, a.lat_e7);  // truncated toward zero
    EXPECT_EQ(1, a.lon_e7);
    a = geo_address_from_grid("JO62QN12XY", 10);
    EXPECT_STREQ("JO62QN1", a.grid);
    a = geo_address_from_grid(nullptr, 10);
    EXPECT_STREQ("", a.grid);
    a = geo_address_from_callsign("not a call");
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
    const geo_address area = geo_address_from_latlon(10.0, 20.0, 112);
    EXPECT_FALSE(geo_address_matches_callsign(&area, "DL1ABC"));
    EXPECT_TRUE(geo_address_matches_position(&area, 11.0, 20.0));
    const geo_address tight = geo_address_from_latlon(10.0, 20.0, 111);
    EXPECT_FALSE(geo_address_matches_position(&tight, 11.0, 20.0));
    const geo_address zero = geo_address_from_latlon(10.0, 20.0, 0);
    EXPECT_TRUE(geo_address_matches_position(&zero, 10.0, 20.0));  // exactly at the radius
    const geo_address b = geo_address_broadcast();
    EXPECT_TRUE(geo_address_matches_position(&b, -33.0, 151.0));
    EXPECT_TRUE(geo_address_matches_grid(&b, "not a grid"));
    EXPECT_FALSE(geo_address_matches_position(&call, 10.0, 20.0));
    const geo_address grid = geo_address_from_grid("JO02", 50);
    EXPECT_TRUE(geo_address_matches_position(&grid, 52.6, 1.1));
    EXPECT_TRUE(geo_address_matches_grid(&grid, "JO02lm"));
    EXPECT_FALSE(geo_address_matches_grid(&grid, "IO91"));
    EXPECT_FALSE(geo_address_matches_grid(&grid, "??"));
    const geo_address bad = geo_address_from_grid("XX99", 20000);
    test_log_take(LOG_WARN);
    EXPECT_FALSE(geo_address_matches_position(&bad, 0.0, 0.0));
    EXPECT_EQ("Invalid grid square: XX99", test_log_take(LOG_WARN));
}

TEST(GeoAddress, StationsFromTheStationDatabase) {
    TestTempDir dir("geo-address");
    const std::string path = dir.path + "/stations.db";
    station_manager *sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(nullptr, sm);
    ASSERT_NE(nullptr, station_manager_update(sm, "G4ABC", "IO91", 3.0f, true));
    ASSERT_NE(nullptr, station_manager_update(sm, "VK2XYZ", nullptr, 3.0f, true));
    ASSERT_NE(nullptr, station_manager_update(sm, "F5GPS", "JN18", 3.0f, true));
    station_position gps{48.85, 2.35, 0, 0, 0, 100, 1, true};
    ASSERT_TRUE(station_manager_update_position(sm, "F5GPS", &gps));
    station_manager_destroy(sm);

    // Read back through a fresh manager on the same file.
    sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(nullptr, sm);
    station_record rows[8];
    const int n = station_manager_get_all(sm, rows, 8);
    ASSERT_EQ(3, n);
    auto row = [&](const char *cs) -> const station_record * {
        for (int i = 0; i < n; i++)
            if (std::string(rows[i].callsign) == cs) return &rows[i];
        return nullptr;
    };
    const station_record *london = row("G4ABC"), *nowhere = row("VK2XYZ"), *paris = row("F5GPS");
    ASSERT_TRUE(london && nowhere && paris);

    const geo_address near_paris = geo_address_from_latlon(48.0, 2.0, 120);
    EXPECT_TRUE(geo_address_matches_station(&near_paris, paris));
    EXPECT_FALSE(geo_address_matches_station(&near_paris, london));
    test_log_take(LOG_DEBUG);
    EXPECT_FALSE(geo_address_matches_station(&near_paris, nowhere));
    EXPECT_EQ("Station has no valid position, cannot match lat/lon address", test_log_take(LOG_DEBUG));

    const geo_address london_grid = geo_address_from_grid("IO91", 400);
    EXPECT_TRUE(geo_address_matches_station(&london_grid, london));
    EXPECT_TRUE(geo_address_matches_station(&london_grid, paris));  // about 340 km from IO91's centre
    const geo_address london_small = geo_address_from_grid("IO91", 300);
    EXPECT_FALSE(geo_address_matches_station(&london_small, paris));
    EXPECT_FALSE(geo_address_matches_station(&london_grid, nowhere));
    EXPECT_EQ("Station has no grid square, cannot match grid address", test_log_take(LOG_DEBUG));

    const geo_address call = geo_address_from_callsign("VK2XYZ"), b = geo_address_broadcast();
    EXPECT_TRUE(geo_address_matches_station(&call, nowhere));
    EXPECT_FALSE(geo_address_matches_station(&call, paris));
    EXPECT_TRUE(geo_address_matches_station(&b, nowhere));

    geo_address odd = call;
    odd.type = 7;
    EXPECT_FALSE(geo_address_matches_station(&odd, paris));
    EXPECT_EQ("Unknown address type: 7", test_log_take(LOG_WARN));
    station_manager_destroy(sm);
}

TEST(GeoAddress, TextForm) {
    EXPECT_STREQ("(null)", geo_address_to_string(nullptr));
    const geo_address cases[] = {geo_address_from_latlon(52.5, -1.25, 30), geo_address_from_grid("JO62", 5),
                                 geo_address_broadcast(), geo_address_geocast(),
                                 geo_address_from_callsign("W1AW")};
    const char *texts[] = {"Lat/Lon: 52.50000, -1.25000 (radius 30 km)", "Grid: JO62 (radius 5 km)",
                           "Broadcast (all stations)", "Geocast (area from preceding ADDR/GEOPOLL)",
                           "Callsign: W1AW"};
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
        other = p == first ? "same buffer" : p;
    });
    t.join();
    EXPECT_EQ("Callsign: W1AW", other);
    EXPECT_STREQ("Broadcast (all stations)", first);
}

}  // namespace
