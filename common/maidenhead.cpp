/*
 * Reads and writes locators one character pair at a time, longitude first in each pair, with each
 * pair dividing the cell left by the one before: 20 by 10 degrees, 2 by 1, 1/12 by 1/24, then
 * 1/120 by 1/240. Decoding, bounds and locator distance all go through grid_to_latlon, which calls
 * grid_is_valid first, so the character arithmetic there can assume pairs in range. Encoding runs
 * the same divisions in the other direction.
 */
#include "common/maidenhead.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Letters are folded to upper case before the range test, so lo and hi must be given in upper
// case. The unsigned char keeps bytes above 127 from reaching isalpha as negative values, which is
// undefined.
bool pair_ok(const char *p, char lo, char hi, bool letters) {
    for (int i = 0; i < 2; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (letters) {
            if (!std::isalpha(c)) return false;
            char u = (char)std::toupper(c);
            if (u < lo || u > hi) return false;
        } else if (c < (unsigned char)lo || c > (unsigned char)hi) {
            return false;
        }
    }
    return true;
}

int letter(char c) { return std::toupper((unsigned char)c) - 'A'; }
int digit(char c) { return c - '0'; }

// Holds the closed upper edge of the globe in the last cell: longitude 180 gives 360 / 20 = 18,
// which becomes 17, the letter R.
int clamp_index(double v, int top) {
    int i = (int)v;  // truncation towards zero
    if (i > top) i = top;
    if (i < 0) i = 0;
    return i;
}

}  // namespace

// Haversine on the Earth's diameter of 12742 km; h is kept inside [0, 1] so that rounding
// near antipodes cannot turn the square root into NaN.
double latlon_distance_km(double lat1, double lon1, double lat2, double lon2) {
    const double r = std::numbers::pi / 180.0;
    double dlat = (lat2 - lat1) * r;
    double dlon = (lon2 - lon1) * r;
    double s1 = std::sin(dlat / 2.0);
    double s2 = std::sin(dlon / 2.0);
    double h = s1 * s1 + std::cos(lat1 * r) * std::cos(lat2 * r) * s2 * s2;
    if (h < 0.0) h = 0.0;
    if (h > 1.0) h = 1.0;
    // The atan2 is half the central angle, so the diameter, not the radius, turns it into an arc
    // length.
    return 12742.0 * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
}

bool grid_is_valid(const char *grid) {
    if (!grid) return false;
    size_t n = std::strlen(grid);
    if (n != 2 && n != 4 && n != 6 && n != 8) return false;
    if (!pair_ok(grid, 'A', 'R', true)) return false;
    if (n >= 4 && !pair_ok(grid + 2, '0', '9', false)) return false;
    if (n >= 6 && !pair_ok(grid + 4, 'A', 'X', true)) return false;
    if (n >= 8 && !pair_ok(grid + 6, '0', '9', false)) return false;
    return true;
}

int grid_get_precision(const char *grid) { return grid_is_valid(grid) ? (int)std::strlen(grid) : -1; }

// AA00AA also passes grid_is_valid, so a caller that cares must ask this separately.
bool grid_is_placeholder(const char *grid) {
    if (!grid || std::strlen(grid) != 6) return false;
    const char *want = "AA00AA";
    for (int i = 0; i < 6; ++i)
        if (std::toupper((unsigned char)grid[i]) != want[i]) return false;
    return true;
}

// Changes case only and does not check the text; the digit pairs and any length below 2 stay as
// they are.
void grid_format(char *grid) {
    if (!grid) return;
    size_t n = std::strlen(grid);
    if (n < 2) return;
    grid[0] = (char)std::toupper((unsigned char)grid[0]);
    grid[1] = (char)std::toupper((unsigned char)grid[1]);
    if (n >= 6) {
        grid[4] = (char)std::tolower((unsigned char)grid[4]);
        grid[5] = (char)std::tolower((unsigned char)grid[5]);
    }
}

// The half-cell step to the centre is added only at the last pair present. FN31: F is 5, so -80,
// plus 3 x 2 and 1 gives longitude -73; N is 13, so 40, plus 1 and 0.5 gives latitude 41.5.
int grid_to_latlon(const char *grid, double *lat, double *lon) {
    if (!lat || !lon || !grid_is_valid(grid)) return -1;
    size_t n = std::strlen(grid);
    double x = letter(grid[0]) * 20.0 - 180.0;
    double y = letter(grid[1]) * 10.0 - 90.0;
    if (n == 2) {
        x += 10.0;
        y += 5.0;
    }
    if (n >= 4) {
        x += digit(grid[2]) * 2.0;
        y += digit(grid[3]);
        if (n == 4) {
            x += 1.0;
            y += 0.5;
        }
    }
    if (n >= 6) {
        x += letter(grid[4]) / 12.0;
        y += letter(grid[5]) / 24.0;
        if (n == 6) {
            x += 1.0 / 24.0;
            y += 1.0 / 48.0;
        }
    }
    if (n == 8) {
        x += digit(grid[6]) / 120.0 + 1.0 / 240.0;
        y += digit(grid[7]) / 240.0 + 1.0 / 480.0;
    }
    *lat = y;
    *lon = x;
    return 0;
}

int latlon_to_grid(double lat, double lon, int n, char *out) {
    if (!out) return -1;
    // Written as negated ranges so that NaN, which fails every comparison, is refused too.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 180.0)) return -1;
    if (n != 2 && n != 4 && n != 6 && n != 8) return -1;
    // All eight characters are worked out whatever n is, and the first n are copied. Latitude
    // 41.5, longitude -73 gives FN31mm for n = 6.
    char g[9] = {0};
    int i = clamp_index((lon + 180.0) / 20.0, 17);
    int j = clamp_index((lat + 90.0) / 10.0, 17);
    g[0] = (char)('A' + i);
    g[1] = (char)('A' + j);
    double x = lon + 180.0 - 20.0 * i;
    double y = lat + 90.0 - 10.0 * j;
    int k = clamp_index(x / 2.0, 9);
    int l = clamp_index(y, 9);
    g[2] = (char)('0' + k);
    g[3] = (char)('0' + l);
    // Remainders are taken after clamping, so a point on the top edge stays at the top of each
    // later pair: latitude 90 gives R, 9, x, 9.
    double x1 = x - 2.0 * k;
    double y1 = y - l;
    int m = clamp_index(12.0 * x1, 23);
    int o = clamp_index(24.0 * y1, 23);
    g[4] = (char)('a' + m);
    g[5] = (char)('a' + o);
    double x2 = x1 - m / 12.0;
    double y2 = y1 - o / 24.0;
    g[6] = (char)('0' + clamp_index(120.0 * x2, 9));
    g[7] = (char)('0' + clamp_index(240.0 * y2, 9));
    std::memcpy(out, g, (size_t)n);
    out[n] = '\0';
    return 0;
}

int grid_get_bounds(const char *grid, double *lat_min, double *lat_max, double *lon_min, double *lon_max) {
    double lat = 0, lon = 0;
    if (grid_to_latlon(grid, &lat, &lon) != 0) return -1;
    // Half the cell size for two characters; the sizes here must match the half steps that
    // grid_to_latlon adds.
    double hx = 10.0, hy = 5.0;
    switch (std::strlen(grid)) {
        case 4:
            hx = 1.0;
            hy = 0.5;
            break;
        case 6:
            hx = 1.0 / 24.0;
            hy = 1.0 / 48.0;
            break;
        case 8:
            hx = 1.0 / 240.0;
            hy = 1.0 / 480.0;
            break;
        default:
            break;
    }
    if (lat_min) *lat_min = lat - hy;
    if (lat_max) *lat_max = lat + hy;
    if (lon_min) *lon_min = lon - hx;
    if (lon_max) *lon_max = lon + hx;
    return 0;
}

double grid_distance_km(const char *a, const char *b) {
    double la1, lo1, la2, lo2;
    if (grid_to_latlon(a, &la1, &lo1) != 0 || grid_to_latlon(b, &la2, &lo2) != 0) return -1.0;
    return latlon_distance_km(la1, lo1, la2, lo2);
}
