// Search-and-rescue helpers of the World Map: a datum (the last known position of whoever is
// sought) dropped as a red one-nautical-mile circle with rings, and the search patterns laid out
// around a datum as a line object: expanding square, sector search and ladder. Both make
// ordinary own map objects. UI thread only.
#pragma once

#include <cstdint>

struct cs_map_objects;

enum map_search_pattern : int { MAP_PAT_SQUARE = 0, MAP_PAT_SECTOR = 1, MAP_PAT_LADDER = 2, MAP_PAT_COUNT };

extern const char *const k_pat_names[MAP_PAT_COUNT];
constexpr int MAP_PAT_LEG_CHOICES = 5;
extern const char *const k_leg_labels[MAP_PAT_LEG_CHOICES];
extern const int k_leg_counts[MAP_PAT_LEG_CHOICES];

// A datum at lat, lon made the selected object; its index, or -1 when the model is full.
int drop_datum(cs_map_objects *m, const char *owner, double lat, double lon);
// The corners (latitude, longitude; at most 24) of a pattern of size km whose first leg heads
// bearing degrees, with the legs choice (an index into k_leg_counts); their number.
int search_pattern_points(int pattern, double size_km, double bearing, int legs_choice, double lat, double lon,
                          double (*pts)[2]);
// The pattern as a line object from the dialog's texts (a size not above 0 or unreadable: 2 km;
// an unreadable bearing: 0); its index, or -1 when nothing was made.
int search_pattern_generate(cs_map_objects *m, const char *owner, int pattern, const char *size_text,
                            const char *bearing_text, int legs_choice, double lat, double lon);
