// Where map packs cover, for the windows that show them: one row per pack, installed or only on
// the station's list, with the squares an installed pack covers and their outline, the box of a
// pack that is only listed, the rows that best match what the map shows and the row under a
// point. Pure functions over the caller's arrays; UI thread only in practice.
#pragma once

#include <cstddef>
#include <cstdint>

struct map_packs;
struct zv_dist_inet;
struct mappack;

constexpr int MPV_ROWS_MAX = 384;

struct map_pack_view_entry {
    char pack_id[64] = {};
    char title[128] = {};        // the pack id when the pack has none
    int64_t installed_size = 0;  // the file's size; the list's for a pack only listed
    int64_t list_size = 0;
    double box[4] = {};  // south, west, north, east, degrees
    bool has_box = false;
    bool installed = false;
    bool on_list = false;
    bool newer_on_list = false;
    const int64_t *squares = nullptr;  // sorted square keys, filled by the caller from mpv_squares
    int32_t square_count = 0;
    double square_size = 0;  // degrees
};

struct mpv_segment {
    double lat1, lon1, lat2, lon2;
};

// The key of the square of a point: row in the high 32 bits, column in the low, both signed.
int64_t mpv_square_key(double lat, double lon, double size);
// Rows of the installed store and, when the list arrived with its source on, of the list; sorted
// by title. The number of rows.
int mpv_build(const map_packs *store, const zv_dist_inet *list, map_pack_view_entry *rows, int room);
// The distinct squares of a pack's cells, sorted; *size gets the square side in degrees.
int mpv_squares(const mappack *pack, int64_t *keys, int room, double *size);
// The sides of a square set that no other square of it shares; the number of segments.
int mpv_outline(const int64_t *keys, int count, double size, mpv_segment *segments, int room);
// The part of the view box (south, west, north, east) the row covers, 0 to 1.
double mpv_cover(const map_pack_view_entry *row, const double view[4]);
// The rows that best match the view, best first; the number written.
int mpv_for_view(const map_pack_view_entry *rows, int count, const double view[4], int *indices, double *fractions,
                 int room);
// The smallest row holding the point, -1 for none.
int mpv_hit(const map_pack_view_entry *rows, int count, double lat, double lon);
// A box small enough to draw: at most 90 degrees of longitude and 45 of latitude, both above 0.
bool mpv_box_drawable(const double box[4]);
