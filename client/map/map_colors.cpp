/*
 * Holds the table of map colours and answers lookups in it by role index. The one piece of state
 * is the current theme: map_theme_set changes it, map_color reads it, and the functions that take
 * a theme argument ignore it. Lookups check the role's range and return a fixed fallback instead
 * of failing. The contrast function builds on the same lookup, blending a role's colour over the
 * ocean colour of the same theme.
 */
#include "client/map/map_colors.h"

#include <cmath>
#include <cstring>

namespace {

// One table row. ROWS is sized by MAP_COLOR_COUNT, so an extra row fails to compile, but a missing
// one compiles and leaves a zeroed row at the end with a null name. A new role therefore needs its
// row, the count and any enum value changed together, and inserting one in the middle shifts every
// index after it.
struct color_row {
    const char *name;
    // Returned as is by map_color_over_sea. The contrast function doesn't consult it and will work
    // out a ratio for a role whose flag is 0.
    unsigned char over_sea;
    Color night;
    Color day;
};

// In index order: the order is part of the interface.
const color_row ROWS[MAP_COLOR_COUNT] = {
    {.name = "ocean", .over_sea = 0, .night = {16, 37, 69, 255}, .day = {207, 227, 244, 255}},
    {.name = "country", .over_sea = 1, .night = {208, 200, 176, 255}, .day = {107, 85, 53, 255}},
    {.name = "coast", .over_sea = 1, .night = {240, 232, 208, 255}, .day = {27, 43, 64, 255}},
    {.name = "lake", .over_sea = 1, .night = {74, 122, 168, 255}, .day = {31, 95, 154, 255}},
    {.name = "state", .over_sea = 1, .night = {128, 128, 128, 255}, .day = {102, 102, 102, 255}},
    {.name = "river", .over_sea = 1, .night = {74, 144, 200, 255}, .day = {23, 104, 176, 255}},
    {.name = "wroad_freeway", .over_sea = 1, .night = {248, 168, 64, 255}, .day = {184, 94, 0, 255}},
    {.name = "wroad_major", .over_sea = 1, .night = {216, 176, 104, 255}, .day = {138, 100, 32, 255}},
    {.name = "wroad_secondary", .over_sea = 1, .night = {180, 164, 132, 255}, .day = {106, 92, 64, 255}},
    {.name = "city_dot", .over_sea = 0, .night = {240, 216, 112, 255}, .day = {232, 168, 0, 255}},
    {.name = "city_label", .over_sea = 1, .night = {240, 224, 160, 255}, .day = {20, 24, 31, 255}},
    {.name = "label_halo", .over_sea = 0, .night = {0, 0, 0, 192}, .day = {255, 255, 255, 208}},
    {.name = "nodata_text", .over_sea = 1, .night = {192, 192, 192, 255}, .day = {64, 64, 64, 255}},
    {.name = "night_shade", .over_sea = 0, .night = {0, 16, 48, 160}, .day = {36, 56, 120, 64}},
    {.name = "terminator", .over_sea = 0, .night = {96, 192, 224, 224}, .day = {10, 90, 138, 240}},
    {.name = "road_motorway", .over_sea = 1, .night = {240, 140, 60, 255}, .day = {192, 72, 0, 255}},
    {.name = "road_trunk", .over_sea = 1, .night = {240, 168, 80, 255}, .day = {200, 100, 0, 255}},
    {.name = "road_primary", .over_sea = 1, .night = {240, 200, 90, 255}, .day = {160, 112, 0, 255}},
    {.name = "road_secondary", .over_sea = 1, .night = {232, 220, 140, 255}, .day = {122, 106, 32, 255}},
    {.name = "road_tertiary", .over_sea = 1, .night = {216, 216, 200, 255}, .day = {88, 88, 80, 255}},
    {.name = "road_minor", .over_sea = 1, .night = {168, 172, 180, 255}, .day = {96, 102, 114, 255}},
    {.name = "road_track", .over_sea = 1, .night = {140, 124, 96, 255}, .day = {106, 88, 56, 255}},
    {.name = "water_coast", .over_sea = 1, .night = {232, 224, 200, 255}, .day = {27, 43, 64, 255}},
    {.name = "water_area", .over_sea = 1, .night = {80, 140, 192, 255}, .day = {36, 100, 166, 255}},
    {.name = "water_river", .over_sea = 1, .night = {88, 160, 216, 255}, .day = {20, 98, 172, 255}},
    {.name = "water_canal", .over_sea = 1, .night = {88, 160, 216, 255}, .day = {20, 98, 172, 255}},
    {.name = "water_stream", .over_sea = 1, .night = {72, 132, 184, 255}, .day = {36, 100, 166, 255}},
    {.name = "sealine_fairway", .over_sea = 1, .night = {192, 96, 192, 255}, .day = {152, 40, 152, 255}},
    {.name = "sealine_separation", .over_sea = 1, .night = {208, 80, 208, 255}, .day = {168, 24, 168, 255}},
    {.name = "sealine_track", .over_sea = 1, .night = {176, 112, 208, 255}, .day = {120, 56, 168, 255}},
    {.name = "sealine_anchorage", .over_sea = 1, .night = {160, 96, 192, 255}, .day = {120, 56, 152, 255}},
    {.name = "sealine_restricted", .over_sea = 1, .night = {208, 80, 128, 255}, .day = {176, 24, 88, 255}},
    {.name = "sealine_harbor", .over_sea = 1, .night = {144, 176, 208, 255}, .day = {48, 104, 160, 255}},
    {.name = "sealine_cable", .over_sea = 1, .night = {144, 112, 176, 255}, .day = {104, 72, 144, 255}},
    {.name = "sealine_ferry", .over_sea = 1, .night = {128, 192, 224, 255}, .day = {16, 112, 168, 255}},
    {.name = "sealine_dredged", .over_sea = 1, .night = {112, 144, 176, 255}, .day = {72, 104, 144, 255}},
    {.name = "label_street", .over_sea = 1, .night = {232, 224, 192, 255}, .day = {56, 48, 28, 255}},
    {.name = "label_sea", .over_sea = 1, .night = {224, 160, 240, 255}, .day = {120, 32, 136, 255}},
    {.name = "label_place", .over_sea = 1, .night = {240, 224, 160, 255}, .day = {20, 24, 31, 255}},
    {.name = "label_island", .over_sea = 1, .night = {160, 216, 240, 255}, .day = {12, 70, 120, 255}},
    {.name = "place_dot", .over_sea = 0, .night = {240, 216, 112, 255}, .day = {232, 168, 0, 255}},
    {.name = "sym_light", .over_sea = 0, .night = {255, 224, 96, 255}, .day = {255, 208, 0, 255}},
    {.name = "sym_magenta", .over_sea = 1, .night = {208, 80, 208, 255}, .day = {160, 24, 160, 255}},
    {.name = "sym_blue", .over_sea = 1, .night = {112, 176, 240, 255}, .day = {28, 96, 188, 255}},
    {.name = "sym_gray", .over_sea = 1, .night = {224, 224, 224, 255}, .day = {42, 42, 42, 255}},
    {.name = "sym_gray_dim", .over_sea = 1, .night = {192, 192, 192, 255}, .day = {72, 72, 72, 255}},
    {.name = "sym_white", .over_sea = 1, .night = {240, 240, 240, 255}, .day = {26, 26, 26, 255}},
    {.name = "sym_orange", .over_sea = 1, .night = {240, 144, 48, 255}, .day = {192, 88, 0, 255}},
    {.name = "sym_outline", .over_sea = 0, .night = {16, 16, 16, 255}, .day = {16, 16, 16, 255}},
    {.name = "self", .over_sea = 0, .night = {96, 224, 112, 255}, .day = {22, 154, 50, 255}},
    {.name = "station", .over_sea = 0, .night = {240, 208, 64, 255}, .day = {184, 90, 0, 255}},
    {.name = "station_grid", .over_sea = 0, .night = {176, 152, 56, 255}, .day = {138, 106, 16, 255}},
    {.name = "station_emerg", .over_sea = 0, .night = {224, 64, 64, 255}, .day = {224, 64, 64, 255}},
    {.name = "gateway", .over_sea = 1, .night = {64, 200, 240, 255}, .day = {0, 120, 176, 255}},
    {.name = "link_strong", .over_sea = 1, .night = {80, 200, 96, 255}, .day = {14, 138, 40, 255}},
    {.name = "link_weak", .over_sea = 1, .night = {200, 160, 64, 255}, .day = {154, 100, 0, 255}},
    {.name = "weather", .over_sea = 0, .night = {96, 200, 232, 255}, .day = {14, 127, 168, 255}},
    {.name = "trail", .over_sea = 1, .night = {240, 208, 64, 255}, .day = {184, 90, 0, 255}},
    {.name = "measure", .over_sea = 1, .night = {96, 255, 192, 224}, .day = {0, 106, 72, 240}},
    {.name = "measure_bg", .over_sea = 0, .night = {0, 0, 0, 160}, .day = {255, 255, 255, 200}},
    {.name = "draft", .over_sea = 1, .night = {255, 255, 255, 255}, .day = {16, 22, 30, 255}},
    {.name = "pack_have", .over_sea = 1, .night = {112, 224, 128, 255}, .day = {14, 128, 42, 255}},
    {.name = "pack_offer", .over_sea = 1, .night = {200, 160, 248, 255}, .day = {106, 42, 154, 255}},
    {.name = "obj_blue", .over_sea = 0, .night = {96, 160, 224, 255}, .day = {47, 120, 200, 255}},
    {.name = "obj_red", .over_sea = 0, .night = {224, 112, 112, 255}, .day = {200, 58, 58, 255}},
    {.name = "obj_green", .over_sea = 0, .night = {112, 208, 144, 255}, .day = {30, 154, 82, 255}},
    {.name = "obj_amber", .over_sea = 0, .night = {240, 192, 96, 255}, .day = {200, 128, 0, 255}},
    {.name = "obj_violet", .over_sea = 0, .night = {192, 144, 224, 255}, .day = {138, 74, 190, 255}},
    {.name = "obj_pink", .over_sea = 0, .night = {240, 144, 192, 255}, .day = {200, 60, 140, 255}},
    {.name = "obj_teal", .over_sea = 0, .night = {128, 192, 192, 255}, .day = {22, 138, 138, 255}},
    {.name = "obj_cream", .over_sea = 0, .night = {224, 224, 192, 255}, .day = {138, 138, 90, 255}},
    {.name = "em_sos_armed", .over_sea = 0, .night = {255, 32, 32, 255}, .day = {255, 32, 32, 255}},
    {.name = "em_sos", .over_sea = 0, .night = {255, 48, 48, 255}, .day = {255, 48, 48, 255}},
    {.name = "em_drill", .over_sea = 0, .night = {255, 200, 0, 255}, .day = {255, 200, 0, 255}},
    {.name = "em_unconfirmed", .over_sea = 0, .night = {138, 46, 192, 255}, .day = {138, 46, 192, 255}},
    {.name = "em_cleared", .over_sea = 0, .night = {48, 160, 64, 255}, .day = {48, 160, 64, 255}},
    {.name = "marker_label", .over_sea = 1, .night = {255, 255, 255, 255}, .day = {16, 22, 30, 255}},
    {.name = "marker_halo", .over_sea = 0, .night = {0, 0, 0, 0}, .day = {255, 255, 255, 224}},
    {.name = "crosshair", .over_sea = 1, .night = {255, 255, 255, 128}, .day = {0, 0, 0, 192}},
    {.name = "readout", .over_sea = 1, .night = {255, 255, 255, 192}, .day = {16, 22, 30, 255}},
    {.name = "readout_halo", .over_sea = 0, .night = {0, 0, 0, 0}, .day = {255, 255, 255, 232}},
    {.name = "strip_bg", .over_sea = 0, .night = {0, 0, 0, 128}, .day = {255, 255, 255, 208}},
    {.name = "strip_text", .over_sea = 0, .night = {192, 224, 255, 255}, .day = {18, 48, 79, 255}},
    {.name = "attr_bg", .over_sea = 0, .night = {0, 0, 0, 160}, .day = {255, 255, 255, 208}},
    {.name = "attr_text", .over_sea = 0, .night = {224, 232, 240, 255}, .day = {32, 48, 64, 255}},
    {.name = "legend_bg", .over_sea = 0, .night = {0, 0, 0, 144}, .day = {255, 255, 255, 228}},
    {.name = "legend_edge", .over_sea = 0, .night = {255, 255, 255, 64}, .day = {0, 0, 0, 112}},
    {.name = "legend_text", .over_sea = 0, .night = {224, 224, 224, 255}, .day = {20, 24, 31, 255}},
    {.name = "legend_dim", .over_sea = 0, .night = {160, 160, 160, 255}, .day = {80, 88, 96, 255}},
};

// Opaque, so a wrong role index shows up on the map instead of drawing nothing.
constexpr Color kMagenta = {255, 0, 255, 255};

// Holds only 0 or 1, because map_theme_set is its one writer and folds other values to 0.
int s_theme = 0;

// Decodes one 8-bit sRGB channel to linear light in 0..1. Dark values use the straight part of the
// curve: 10 is 0.0392, below the 0.04045 limit, and gives about 0.0030. The rest use the power
// part: 128 is about 0.502 and gives about 0.216, far less than half. Averaging the raw bytes
// would therefore misjudge brightness.
double linear(unsigned char c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

// Stores and returns the normalised value in one expression: 1 stays 1, while 0, 2 or -1 all
// become 0.
int map_theme_set(int theme) { return s_theme = theme == 1 ? 1 : 0; }
int map_theme_get() { return s_theme; }

// The theme is compared with 1 here too, so an unnormalised theme such as 7 reads the night
// column, the same way map_theme_set would treat it.
Color map_color_in(int theme, int role) {
    // Must come before the table access; negative roles are caught as well as those from
    // MAP_COLOR_COUNT up.
    if (role < 0 || role >= MAP_COLOR_COUNT) return kMagenta;
    return theme == 1 ? ROWS[role].day : ROWS[role].night;
}

// Looks the theme up at each call, so a colour fetched before a theme change stays as it was and
// has to be fetched again.
Color map_color(int role) { return map_color_in(s_theme, role); }

// Points into static storage, so the caller neither frees it nor has to copy it.
const char *map_color_name(int role) { return role < 0 || role >= MAP_COLOR_COUNT ? "?" : ROWS[role].name; }

int map_color_over_sea(int role) { return role < 0 || role >= MAP_COLOR_COUNT ? 0 : ROWS[role].over_sea; }

const char *map_theme_name(int theme) { return theme == 1 ? "day" : "night"; }

// The fallback is returned unchanged, even if it is neither 0 nor 1, which lets a caller pass a
// value such as -1 to detect an unknown name. The null test has to stay ahead of strcmp.
int map_theme_from_name(const char *name, int fallback) {
    if (!name) return fallback;
    if (std::strcmp(name, "day") == 0) return 1;
    if (std::strcmp(name, "night") == 0) return 0;
    return fallback;
}

// Names the theme the button leads to, the opposite of what map_theme_name returns for the same
// argument.
const char *map_theme_switch_label(int theme) { return theme == 1 ? "Night colors" : "Day colors"; }

// A role outside the table is measured as magenta, since the colour comes from map_color_in. The
// ocean role against itself gives exactly the lowest ratio, 1.
double map_color_contrast_over_sea(int theme, int role) {
    const Color sea = map_color_in(theme, MAP_C_OCEAN);
    const Color c = map_color_in(theme, role);
    // Coverage of the role's colour, with the sea showing through the rest. The night crosshair
    // has alpha 128, so about half of the result is sea; the night marker_halo has alpha 0, so the
    // blend is pure sea and the ratio is 1.
    const double a = c.a / 255.0;
    // Each channel is decoded before it is blended. Blending the bytes first and decoding
    // afterwards would give a different luminance for translucent colours.
    const double r = linear(c.r) * a + linear(sea.r) * (1 - a);
    const double g = linear(c.g) * a + linear(sea.g) * (1 - a);
    const double b = linear(c.b) * a + linear(sea.b) * (1 - a);
    // Relative luminance. The weights add up to 1, so white gives 1 and black gives 0.
    const double l1 = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double l2 = 0.2126 * linear(sea.r) + 0.7152 * linear(sea.g) + 0.0722 * linear(sea.b);
    // Sorting the two luminances keeps the ratio at 1 or more whether the role is lighter or
    // darker than the sea, so night and day results can be compared.
    const double hi = l1 > l2 ? l1 : l2, lo = l1 > l2 ? l2 : l1;
    // The 0.05 terms keep the divisor above zero for a black sea and cap the ratio at 1.05 / 0.05
    // = 21.
    return (hi + 0.05) / (lo + 0.05);
}
