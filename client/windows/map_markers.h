// What the World Map shows besides the base map and the shapes, built from the client state every
// frame: the marker list (own position and emergency, heard emergencies, stations by age, own and
// shared objects, weather), the who-hears-whom links paired into lines, the APRS track's fading,
// the Maidenhead grid's levels and the legend's rows. Plain functions over the models; the window
// draws what they give. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/map/vui_map.h"

struct client_state;

constexpr int MAP_MARKERS_MAX = 722;

// A marker's kind word: (kind << 28) | index in its source table.
enum map_marker_kind : int {
    MAP_MK_OWN = 0,
    MAP_MK_STATION = 1,
    MAP_MK_OBJECT = 2,
    MAP_MK_WEATHER = 3,
    MAP_MK_OWN_EMERGENCY = 4,
    MAP_MK_SHARED = 5,
    MAP_MK_EMERGENCY = 6,
};

// The marker list and the label texts it points into (kept until the next build).
struct map_marker_list {
    vui_map_marker m[MAP_MARKERS_MAX];
    int count = 0;
    char own_label[16];
    char em_labels[16][200];
    char shared_labels[128][60];
    char wx_labels[64][16];
};

// What the build reads besides the client state: the layer switches (by map_layer_index), the
// group filter (null or empty: every group), the program's running time in seconds (the own
// emergency's pulse) and the wall time (the stations' age).
struct map_marker_args {
    const bool *layers = nullptr;
    const char *group = nullptr;
    double run_s = 0;
    int64_t now_ms = 0;
};

int build_markers(const client_state *cs, const map_marker_args &a, map_marker_list *out);
int map_marker_kind_of(int32_t kind_word);
int map_marker_index_of(int32_t kind_word);

// The number after "name": in a JSON text, quoted or not; false for a missing name or colon,
// null or not a number.
bool payload_get_number(const char *json, const char *name, double *out);
// Where a link's end is: the own callsign's position (or its grid's centre unless the
// placeholder), else the first station heard with that callsign (its position, else its grid's).
bool link_endpoint(const client_state *cs, const char *callsign, double *lat, double *lon);

// One line of the who-hears-whom links: the report drawn and its partner (-1 when one-way).
struct map_link_line {
    int report = 0, partner = -1;
    bool strong = false, inferred = false;
    int role = 0;  // colour role
    unsigned char alpha = 0;
};
// The lines of the link reports in table order, each pair once; their number (at most max).
int map_links_pair(const client_state *cs, map_link_line *out, int max);

// The link tree's nodes: a header "<reporter>  hears <n>" per reporter, then its reports as
// leaves ("<subject>  <snr> dB strong (seen) @<member>"), in table order; at most max.
struct map_link_node {
    int depth = 0;
    bool leaf = false;
    int link = -1;  // the report's index, -1 for a header
    bool inferred = false;
};
// Room for the longest leaf: a 15-character subject, the SNR, "strong (seen)" and a member's
// 32-character label.
constexpr int MAP_LINK_LABEL_BYTES = 96;
int map_links_tree(const client_state *cs, map_link_node *nodes, char (*labels)[MAP_LINK_LABEL_BYTES], int max);

// The alpha factor of the track's segment m (1 .. count - 1) of count points.
int map_track_alpha(int m, int count);

// The finest grid level drawn at kx pixels per degree of longitude (0: none), and the level
// labelled given the widths of the samples "DM44fx" and "DM44".
int map_grid_level(double kx);
int map_grid_label_level(int level, double kx, int subsquare_sample_w, int square_sample_w);

// The legend's rows: colour roles and texts, as the layers and the state call for; their number.
struct map_legend_row {
    int role;
    const char *text;
};
int map_legend_rows(const client_state *cs, const bool *layers, const map_marker_list &markers, map_legend_row *out,
                    int max);
// "<n> marker(s)".
void map_legend_count(int markers, char *buf, size_t size);
