// Geo addresses: who a message is for (one station, everyone, or every station within a
// radius of a point or of a grid square), their constructors, the great-circle distance that
// decides membership, the matching rules and the text form used in logs. Pure functions on
// values, any thread; geo_address_to_string keeps its text in a buffer of the calling thread.
#pragma once
#include <cstdint>

enum : uint32_t {
    GEO_ADDR_CALLSIGN = 0,  // also the broadcast and geocast addresses
    GEO_ADDR_LATLON = 1,
    GEO_ADDR_GRID = 2,
};

struct geo_address {
    uint32_t type;
    uint8_t callsign[6];  // type 0: packed
    int32_t lat_e7;       // type 1: 1e-7 degree
    int32_t lon_e7;
    char grid[8];        // type 2: up to 7 characters
    uint16_t radius_km;  // types 1 and 2
};

// A text that callsign_compress refuses gives a zero record.
geo_address geo_address_from_callsign(const char *callsign);
// Latitude and longitude clamped to the globe, truncated to 1e-7 degree.
geo_address geo_address_from_latlon(double lat, double lon, uint32_t radius_km);
// The first 7 characters; null gives an empty grid.
geo_address geo_address_from_grid(const char *grid, uint32_t radius_km);
geo_address geo_address_broadcast();
geo_address geo_address_geocast();

bool geo_address_is_broadcast(const geo_address *a);
bool geo_address_is_geocast(const geo_address *a);
// Type 0 only: the broadcast address, or the unpacked callsign equal to the text.
bool geo_address_matches_callsign(const geo_address *a, const char *callsign);
// The broadcast address, or a point within the radius of an area address (edge included).
bool geo_address_matches_position(const geo_address *a, double lat, double lon);
bool geo_address_matches_grid(const geo_address *a, const char *grid);
// The centre of a point or grid-square address; false for a callsign address or a grid that does
// not convert (logged at warn).
bool geo_address_centre(const geo_address *a, double *lat, double *lon);

// Haversine distance in km on a sphere of radius 6371 km, in single precision.
float haversine_distance_km(float lat1, float lon1, float lat2, float lon2);
// The same in double-precision degrees (the client has a geo_distance_km of its own).
float geo_address_distance_km(double lat1, double lon1, double lat2, double lon2);
// Distance to the centre of a grid square; +infinity for null or an invalid grid (logged).
float geo_distance_to_grid_km(double lat, double lon, const char *grid);

// The address as text for logs, in a buffer of the calling thread that its next call reuses.
const char *geo_address_to_string(const geo_address *a);
