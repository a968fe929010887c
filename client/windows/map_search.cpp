// The datum and the search patterns as own map objects.
#include "client/windows/map_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/core/geo.h"
#include "client/models/map_objects_model.h"

// Indexed by map_search_pattern, so the order follows that enum. search_pattern_generate passes
// the entry on with the new shape and starts its notes with it.
const char *const k_pat_names[MAP_PAT_COUNT] = {"Expanding square", "Sector search", "Ladder"};
// Pairs entry by entry with k_leg_counts: the two lists must change together.
const char *const k_leg_labels[MAP_PAT_LEG_CHOICES] = {"6", "8", "12", "16", "23"};
const int k_leg_counts[MAP_PAT_LEG_CHOICES] = {6, 8, 12, 16, 23};

namespace {

// The sector search's bearings: two triangles, the second turned by 60 degrees.
const double k_offs[6] = {0, 120, 240, 60, 180, 300};

void step(const double from[2], double bearing, double km, double to[2]) {
    geo_destination(from[0], from[1], bearing, km, &to[0], &to[1]);
}

// A number read from the whole text (blanks around it allowed); false when it is not one.
bool number_of(const char *text, double *out) {
    if (!text) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // Text without a number, infinity and NaN are all refused. Only blanks may follow the number,
    // so "2 " reads as 2 and "2 km" fails; *out is written on success alone.
    if (end == text || !std::isfinite(v)) return false;
    while (*end == ' ') end++;
    if (*end) return false;
    *out = v;
    return true;
}

}  // namespace

int drop_datum(cs_map_objects *m, const char *owner, double lat, double lon) {
    const int i = map_objects_add(m, owner, lat, lon, "");
    if (i < 0) return -1;
    cs_map_object &o = m->objects[i];
    o.radius_m = 1852;
    o.kind = 1;
    o.rings = 3;
    o.color = 1;
    std::snprintf(o.symbol, sizeof o.symbol, "X");
    std::snprintf(o.label, sizeof o.label, "Datum %lld", (long long)o.id);
    m->selected = i;
    return i;
}

int search_pattern_points(int pattern, double size_km, double bearing, int legs_choice, double lat, double lon,
                          double (*pts)[2]) {
    pts[0][0] = lat;
    pts[0][1] = lon;
    const double L = size_km;
    // There is one more corner than legs: choice 1 is 8 legs and 9 corners. The cap keeps the
    // loops below within MAP_OBJECT_PTS_MAX corners.
    const int n = std::min(k_leg_counts[std::clamp(legs_choice, 0, MAP_PAT_LEG_CHOICES - 1)] + 1, MAP_OBJECT_PTS_MAX);
    if (pattern == MAP_PAT_SECTOR) {
        // The legs choice plays no part here. Bearings 0, 120 and 240 close the first triangle
        // back near the datum, where the second one starts.
        for (int i = 0; i < 6; i++) step(pts[i], bearing + k_offs[i], L, pts[i + 1]);
        return 7;
    }
    if (pattern == MAP_PAT_SQUARE) {
        double h = bearing, len = L;
        for (int m = 1; m < n; m++) {
            step(pts[m - 1], h, len, pts[m]);
            h += 90;
            if (h >= 360) h -= 360;
            // The length grows after every second leg: with L = 2 the legs are 2, 2, 4, 4, 6, 6
            // km.
            if (m % 2 == 0) len += L;
        }
        return n;
    }
    if (n <= 2) return 0;
    double h = bearing;
    // Each round lays a leg of L and a cross step of L / 4, always towards bearing + 90, then
    // reverses the heading; 2 km legs lie 0.5 km apart.
    for (int m = 2; m < n; m += 2) {
        step(pts[m - 2], h, L, pts[m - 1]);
        step(pts[m - 1], bearing + 90, L / 4, pts[m]);
        h += 180;
        if (h >= 360) h -= 360;
    }
    // Whole rounds only: n = 7 gives 7 corners, n = 24 gives 23.
    return (n - 3) / 2 * 2 + 3;
}

int search_pattern_generate(cs_map_objects *m, const char *owner, int pattern, const char *size_text,
                            const char *bearing_text, int legs_choice, double lat, double lon) {
    pattern = std::clamp(pattern, 0, MAP_PAT_COUNT - 1);
    double L = 0, B = 0;
    if (!number_of(size_text, &L) || !(L > 0)) L = 2;
    if (!number_of(bearing_text, &B)) B = 0;
    double pts[MAP_OBJECT_PTS_MAX][2];
    const int n = search_pattern_points(pattern, L, B, legs_choice, lat, lon, pts);
    if (n <= 2) return -1;
    double lats[MAP_OBJECT_PTS_MAX], lons[MAP_OBJECT_PTS_MAX];
    for (int i = 0; i < n; i++) {
        lats[i] = pts[i][0];
        lons[i] = pts[i][1];
    }
    const int i = map_objects_add_shape(m, owner, 1, lats, lons, n, k_pat_names[pattern]);
    if (i < 0) return -1;
    cs_map_object &o = m->objects[i];
    o.kind = 1;
    // L and B are the values used, after any fallback, not the dialog's texts.
    std::snprintf(o.notes, sizeof o.notes, "%s: %.1f km, first leg %03.0f deg, datum %.4f, %.4f", k_pat_names[pattern],
                  L, B, lat, lon);
    return i;
}
