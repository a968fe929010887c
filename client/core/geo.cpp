/*
 * Checks its arguments, then hands locator work and distances to the common maidenhead code;
 * bearings, destinations and the subsolar point are worked out here with spherical trigonometry.
 * The functions keep no state, so they can be called in any order. Angles come in and go out in
 * degrees and are turned to radians through DEG inside.
 */
#include "client/core/geo.h"

#include <cmath>
#include <cstring>

#include "common/maidenhead.h"

static constexpr double EARTH_RADIUS_KM = 6371.0;
static constexpr double DEG = M_PI / 180.0;

int geo_grid_to_latlon(const char *locator, double *lat, double *lon) {
    if (!locator || !lat || !lon) return 0;
    // The count stops at 12, so a longer string gives 12 and is refused like any other wrong
    // length.
    const size_t n = strnlen(locator, 12);
    if (n != 4 && n != 6 && n != 8) return 0;
    double a = 0, b = 0;
    // Decoded into locals, so a refused locator leaves the caller's values as they were.
    if (grid_to_latlon(locator, &a, &b) != 0) return 0;
    *lat = a;
    *lon = b;
    return 1;
}

// NaN fails every comparison, so it is refused without a test of its own.
bool geo_position_ok(double lat, double lon) { return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180; }

bool geo_placeholder_place(double lat, double lon) {
    char square[8];
    return geo_latlon_to_grid(lat, lon, 6, square, sizeof square) && grid_is_placeholder(square);
}

int geo_latlon_to_grid(double lat, double lon, int length, char *buf, size_t capacity) {
    if (!buf || capacity == 0 || (length != 4 && length != 6 && length != 8)) return 0;
    if (capacity < static_cast<size_t>(length) + 1) return 0;
    if (!geo_position_ok(lat, lon)) return 0;
    return latlon_to_grid(lat, lon, length, buf) == 0 ? length : 0;
}

double geo_distance_km(double lat1, double lon1, double lat2, double lon2) {
    return latlon_distance_km(lat1, lon1, lat2, lon2);
}

double geo_bearing_deg(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * DEG, p2 = lat2 * DEG, dl = (lon2 - lon1) * DEG;
    double t = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) / DEG;
    if (t < 0) t += 360;
    // A tiny negative angle plus 360 can round to exactly 360, which is folded to 0 here; -90 has
    // become 270 on the line above.
    return t >= 360 ? t - 360 : t;
}

static double wrap180(double lon) {
    while (lon > 180) lon -= 360;
    while (lon < -180) lon += 360;
    return lon;
}

double geo_destination(double lat, double lon, double bearing_deg, double distance_km, double *lat2, double *lon2) {
    const double d = distance_km / EARTH_RADIUS_KM, p1 = lat * DEG, b = bearing_deg * DEG;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 = lon * DEG + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    const double out_lon = wrap180(l2 / DEG);
    if (lat2) *lat2 = p2 / DEG;
    if (lon2) *lon2 = out_lon;
    return out_lon;
}

static double mod360(double x) {
    x = std::fmod(x, 360.0);
    return x < 0 ? x + 360 : x;
}

void geo_subsolar(int64_t unix_s, double *lat, double *lon) {
    // A low-precision solar position: days since 2000-01-01 12:00 UTC.
    const double d = (static_cast<double>(unix_s) - 946728000.0) / 86400.0;
    const double L = mod360(280.46 + 0.9856474 * d), g = mod360(357.528 + 0.9856003 * d) * DEG;
    const double lambda = (L + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * DEG;
    const double eps = (23.439 - 0.0000004 * d) * DEG;
    const double ra = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda)) / DEG;
    const double dec = std::asin(std::sin(eps) * std::sin(lambda)) / DEG;
    const double T = d / 36525.0;
    const double gmst = mod360(280.46061837 + 360.98564736629 * d + 0.000387933 * T * T - T * T * T / 38710000.0);
    if (lat) *lat = dec;
    // ra lies in -180 to 180 and gmst in 0 to 360, so the difference can come close to -540 and
    // needs the fold.
    if (lon) *lon = wrap180(ra - gmst);
}
