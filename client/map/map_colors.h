// The map's colour roles and themes: 89 named roles, each with a night and a day colour, that
// every map surface draws with; the process-wide theme (1 day, 0 night, night at start) picks
// one. A role's index is its name in the code (the order is part of the interface); a role
// above the table gives opaque magenta. UI thread only.
#pragma once

#include "client/rl/rl.h"

constexpr int MAP_COLOR_COUNT = 89;

// Roles the map code names; the rest are used by their index from the table's order.
enum map_color_role : int {
    MAP_C_OCEAN = 0,
    MAP_C_COUNTRY = 1,
    MAP_C_COAST = 2,
    MAP_C_LAKE = 3,
    MAP_C_STATE = 4,
    MAP_C_RIVER = 5,
    MAP_C_WROAD_FREEWAY = 6,
    MAP_C_WROAD_MAJOR = 7,
    MAP_C_WROAD_SECONDARY = 8,
    MAP_C_CITY_DOT = 9,
    MAP_C_CITY_LABEL = 10,
    MAP_C_LABEL_HALO = 11,
    MAP_C_NODATA_TEXT = 12,
    MAP_C_NIGHT_SHADE = 13,
    MAP_C_TERMINATOR = 14,
    MAP_C_ROAD_MOTORWAY = 15,
    MAP_C_WATER_COAST = 22,
    MAP_C_SEALINE_FAIRWAY = 27,
    MAP_C_LABEL_STREET = 36,
    MAP_C_LABEL_SEA = 37,
    MAP_C_LABEL_PLACE = 38,
    MAP_C_LABEL_ISLAND = 39,
    MAP_C_PLACE_DOT = 40,
    MAP_C_SYM_LIGHT = 41,
    MAP_C_SYM_MAGENTA = 42,
    MAP_C_SYM_BLUE = 43,
    MAP_C_SYM_GRAY = 44,
    MAP_C_SYM_GRAY_DIM = 45,
    MAP_C_SYM_WHITE = 46,
    MAP_C_SYM_ORANGE = 47,
    MAP_C_SYM_OUTLINE = 48,
    MAP_C_SELF = 49,
    MAP_C_STATION = 50,
    MAP_C_STATION_GRID = 51,
    MAP_C_STATION_EMERG = 52,
    MAP_C_GATEWAY = 53,
    MAP_C_LINK_STRONG = 54,
    MAP_C_LINK_WEAK = 55,
    MAP_C_WEATHER = 56,
    MAP_C_TRAIL = 57,
    MAP_C_MEASURE = 58,
    MAP_C_MEASURE_BG = 59,
    MAP_C_DRAFT = 60,
    MAP_C_PACK_HAVE = 61,
    MAP_C_PACK_OFFER = 62,
    MAP_C_OBJ_BLUE = 63,  // the eight object colours follow
    MAP_C_OBJ_GREEN = 65,
    MAP_C_EM_SOS_ARMED = 71,
    MAP_C_EM_SOS = 72,
    MAP_C_EM_DRILL = 73,
    MAP_C_EM_UNCONFIRMED = 74,
    MAP_C_EM_CLEARED = 75,
    MAP_C_MARKER_LABEL = 76,
    MAP_C_MARKER_HALO = 77,
    MAP_C_CROSSHAIR = 78,
    MAP_C_READOUT = 79,
    MAP_C_READOUT_HALO = 80,
    MAP_C_STRIP_BG = 81,
    MAP_C_STRIP_TEXT = 82,
    MAP_C_ATTR_BG = 83,
    MAP_C_ATTR_TEXT = 84,
    MAP_C_LEGEND_BG = 85,
    MAP_C_LEGEND_EDGE = 86,
    MAP_C_LEGEND_TEXT = 87,
    MAP_C_LEGEND_DIM = 88,
};

// Theme 1 selects day colours, anything else night; the new state (1 or 0).
int map_theme_set(int theme);
int map_theme_get();
// The role's colour in the current theme, or in the given one (1 day, else night).
Color map_color(int role);
Color map_color_in(int theme, int role);
// The role's name ("?" above the table) and its over-sea flag (0 above the table).
const char *map_color_name(int role);
int map_color_over_sea(int role);
// "day" for 1, "night" otherwise; and back: 1 for "day", 0 for "night", else the fallback
// (names are case-sensitive; a null name gives the fallback).
const char *map_theme_name(int theme);
int map_theme_from_name(const char *name, int fallback);
// The caption of the button that switches the theme: "Night colors" while day colours are on.
const char *map_theme_switch_label(int theme);
// The WCAG 2 contrast ratio of the role's colour laid over the theme's sea in linear light.
double map_color_contrast_over_sea(int theme, int role);
