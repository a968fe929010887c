/*
 * Builds geo addresses, decides whether a callsign, position or grid square falls under one,
 * measures distances and formats addresses for logs. The constructors fill a zeroed record, so
 * fields that the type does not use stay zero. A grid match turns the grid into a position and
 * goes on to the position match, which finds the centre of the area and compares the distance with
 * the radius. Broadcast and geocast are reserved packed callsigns under the callsign type, so they
 * are told apart by their bytes after the type is checked.
 */
#include "daemon/frames/geo_address.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/maidenhead.h"
#include "daemon/frames/callsign.h"

namespace {

constexpr double k_deg_to_rad = 0.017453292519943295;
// The diameter, not the radius, because the haversine formula multiplies the angle by 2R.
constexpr float k_earth_diameter_km = 12742.0f;
constexpr double k_e7 = 1e7;

float rad(double deg) { return float(deg * k_deg_to_rad); }

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

geo_address packed_address(const uint8_t *packed) {
    geo_address a{};
    a.type = GEO_ADDR_CALLSIGN;
    std::memcpy(a.callsign, packed, 6);
    return a;
}

// Centre of a grid square; false (logged at warn) when it does not convert.
bool grid_position(const char *grid, double *lat, double *lon) {
    if (grid_to_latlon(grid, lat, lon) == 0) return true;
    log_write(LOG_WARN, LOG_CAT_GENERAL, "Invalid grid square: %s", grid);
    return false;
}

}  // namespace

// The address must not be null; the callers here check it first. The e7 integers pass through
// single precision: near 180 degrees a float holds them in steps of 128 units, about 1.4 m on the
// equator.
bool geo_address_centre(const geo_address *a, double *lat, double *lon) {
    if (a->type == GEO_ADDR_LATLON) {
        *lat = double(float(a->lat_e7) * 1e-7f);
        *lon = double(float(a->lon_e7) * 1e-7f);
        return true;
    }
    // The type test comes first, so a callsign address gives false without a warning in the log.
    return a->type == GEO_ADDR_GRID && grid_position(a->grid, lat, lon);
}

geo_address geo_address_from_callsign(const char *callsign) {
    uint8_t packed[6];
    // A null text gives the zero record too. Its type reads as GEO_ADDR_CALLSIGN, so the type does
    // not reveal the failure.
    if (!callsign || !callsign_compress(callsign, packed)) return geo_address{};
    return packed_address(packed);
}

geo_address geo_address_from_latlon(double lat, double lon, uint32_t radius_km) {
    geo_address a{};
    a.type = GEO_ADDR_LATLON;
    // Clamping first keeps the product inside int32_t: 180 degrees gives 1800000000. Truncation
    // goes toward zero, so -33.86881239 becomes -338688123.
    a.lat_e7 = int32_t(std::trunc(clamp(lat, -90.0, 90.0) * k_e7));
    a.lon_e7 = int32_t(std::trunc(clamp(lon, -180.0, 180.0) * k_e7));
    a.radius_km = uint16_t(radius_km);
    return a;
}

geo_address geo_address_from_grid(const char *grid, uint32_t radius_km) {
    geo_address a{};
    a.type = GEO_ADDR_GRID;
    if (grid) std::snprintf(a.grid, sizeof a.grid, "%.7s", grid);
    a.radius_km = uint16_t(radius_km);
    return a;
}

geo_address geo_address_broadcast() { return packed_address(CALLSIGN_BROADCAST_PACKED); }
geo_address geo_address_geocast() { return packed_address(CALLSIGN_GEOCAST_PACKED); }

bool geo_address_is_broadcast(const geo_address *a) {
    return a && a->type == GEO_ADDR_CALLSIGN && callsign_is_broadcast(a->callsign);
}

bool geo_address_is_geocast(const geo_address *a) {
    return a && a->type == GEO_ADDR_CALLSIGN && callsign_is_geocast(a->callsign);
}

bool geo_address_matches_callsign(const geo_address *a, const char *callsign) {
    if (!a || !callsign || a->type != GEO_ADDR_CALLSIGN) return false;
    // Broadcast fits whatever callsign is given, so it is settled before unpacking.
    if (geo_address_is_broadcast(a)) return true;
    char text[CALLSIGN_TEXT_CAP];
    // The comparison is exact, so the caller passes the callsign in the form that
    // callsign_decompress writes. The buffer is read only after unpacking succeeds.
    return callsign_decompress(a->callsign, text, sizeof text) && std::strcmp(text, callsign) == 0;
}

bool geo_address_matches_position(const geo_address *a, double lat, double lon) {
    if (!a) return false;
    // Callsign addresses have no centre. A geocast address therefore matches no position by
    // itself.
    if (a->type == GEO_ADDR_CALLSIGN) return geo_address_is_broadcast(a);
    double clat, clon;
    if (!geo_address_centre(a, &clat, &clon)) return false;
    return geo_address_distance_km(lat, lon, clat, clon) <= float(a->radius_km);
}

bool geo_address_matches_grid(const geo_address *a, const char *grid) {
    if (!a) return false;
    // Tested before the grid, so a broadcast matches even when the station's grid is null or
    // invalid.
    if (geo_address_is_broadcast(a)) return true;
    double lat, lon;
    // The station is judged by the position its grid converts to. Calling the converter directly
    // means that a bad station grid is not logged.
    if (!grid || grid_to_latlon(grid, &lat, &lon) != 0) return false;
    return geo_address_matches_position(a, lat, lon);
}

float haversine_distance_km(float lat1, float lon1, float lat2, float lon2) {
    // Differences need no wrapping at the date line: 179 to -179 gives a half-angle of -179
    // degrees, whose squared sine equals that of 1 degree.
    const float dlat = rad(lat2 - lat1) / 2.0f, dlon = rad(lon2 - lon1) / 2.0f;
    const float s1 = std::sin(dlat), s2 = std::sin(dlon);
    float h = s1 * s1 + std::cos(rad(lat1)) * std::cos(rad(lat2)) * s2 * s2;
    // Rounding can push h just past 1, and the square root of 1 - h would then be NaN.
    h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
    // One degree of longitude on the equator gives a half-angle of 0.0087266 rad, times 12742 =
    // about 111.2 km.
    return k_earth_diameter_km * std::atan2(std::sqrt(h), std::sqrt(1.0f - h));
}

float geo_address_distance_km(double lat1, double lon1, double lat2, double lon2) {
    return haversine_distance_km(float(lat1), float(lon1), float(lat2), float(lon2));
}

float geo_distance_to_grid_km(double lat, double lon, const char *grid) {
    double glat, glon;
    // Infinity fails a "within radius" comparison, so callers need no separate error test.
    if (!grid || !grid_position(grid, &glat, &glon)) return INFINITY;
    return geo_address_distance_km(lat, lon, glat, glon);
}

const char *geo_address_to_string(const geo_address *a) {
    thread_local char text[128];
    if (!a) return "(null)";
    switch (a->type) {
        case GEO_ADDR_LATLON:
            std::snprintf(text, sizeof text, "Lat/Lon: %.5f, %.5f (radius %u km)", a->lat_e7 / k_e7,
                          a->lon_e7 / k_e7, unsigned(a->radius_km));
            break;
        case GEO_ADDR_GRID:
            std::snprintf(text, sizeof text, "Grid: %.7s (radius %u km)", a->grid, unsigned(a->radius_km));
            break;
        case GEO_ADDR_CALLSIGN:
            if (geo_address_is_broadcast(a)) {
                std::snprintf(text, sizeof text, "Broadcast (all stations)");
            } else if (geo_address_is_geocast(a)) {
                std::snprintf(text, sizeof text, "Geocast (area from preceding ADDR/GEOPOLL)");
            } else {
                // Starts as an empty string, so the format has terminated text even if unpacking
                // writes nothing.
                char call[CALLSIGN_TEXT_CAP] = "";
                callsign_decompress(a->callsign, call, sizeof call);
                std::snprintf(text, sizeof text, "Callsign: %s", call);
            }
            break;
        default:
            std::snprintf(text, sizeof text, "Unknown type: %d", int(a->type));
            break;
    }
    return text;
}
