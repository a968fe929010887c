// The client's geographic helpers: grid locators to and from positions (the common maidenhead
// code, at the client's lengths of 4, 6 or 8), great-circle distance and bearing, the point
// reached along a bearing, and the subsolar point for day and night shading. Degrees (north and
// east positive), kilometres, a sphere of radius 6371 km. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether lat and lon name a place: latitude -90 to 90 and longitude -180 to 180 (NaN is none).
bool geo_position_ok(double lat, double lon);
// Inside the placeholder grid square AA00aa, which a station without a grid reports (its centre is
// what such a station gives as its place): no position.
bool geo_placeholder_place(double lat, double lon);
// 1 with the centre of the locator's square written, or 0 (nothing written).
int geo_grid_to_latlon(const char *locator, double *lat, double *lon);
// The locator's length (4, 6 or 8) written with its NUL, or 0 for a bad argument.
int geo_latlon_to_grid(double lat, double lon, int length, char *buf, size_t capacity);
double geo_distance_km(double lat1, double lon1, double lat2, double lon2);
// Initial bearing from point 1 to point 2, in [0, 360).
double geo_bearing_deg(double lat1, double lon1, double lat2, double lon2);
// The point reached; returns its longitude. Either output may be null.
double geo_destination(double lat, double lon, double bearing_deg, double distance_km, double *lat2, double *lon2);
// Where the sun stands overhead at a Unix time; either output may be null.
void geo_subsolar(int64_t unix_s, double *lat, double *lon);
