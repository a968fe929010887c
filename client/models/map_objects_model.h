// The map objects model: the markers, lines, areas and vectors the operator drew (at most 256),
// what became of their last send, the one-step undo of a deletion, expiry, and the JSON text the
// station keeps them in. The frame loop loads the station's copy after connecting
// ("cs_map_objects_apply") and saves the text through the documents actions, never before that
// first read. UI thread only; the undo copy is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/list_limits.h"

constexpr int MAP_OBJECTS_MAX = LIST_MAP_OBJECTS_MAX;
constexpr int MAP_OBJECT_PTS_MAX = 24;
// The buffer the station's copy is written into; a text that needs more is not saved.
constexpr size_t MAP_OBJECTS_TEXT_MAX = 393216;
// A deleted object can be brought back for this long (frame clock).
constexpr int64_t MAP_OBJECT_UNDO_MS = 20000;

// One map object the operator drew, and what became of its last send.
struct cs_map_object {
    int64_t id = 0;
    int kind = 0;   // 0 plain, 1 search datum
    int shape = 0;  // 0 point, 1 line, 2 area, 3 vector
    double lat = 0, lon = 0;
    char label[40] = {};
    char notes[256] = {};
    char group[24] = {};
    char owner[16] = {};
    char symbol[4] = {};
    int color = 0;  // 0..7
    int64_t created_ms = 0, updated_ms = 0;
    int64_t expiry_ms = 0;  // deleted at this wall time; 0 never
    double radius_m = 0;
    int rings = 0;  // 0..3
    int point_count = 0;
    double pts[MAP_OBJECT_PTS_MAX][2] = {};  // lat, lon
    double brg = 0, rng = 0;
    uint8_t fill = 0, motion = 0;
    int crs = 0, spd = 0;
    uint8_t shared = 0;  // sent on the air at least once
    int64_t sent_ms = 0;
    char sent_to[16] = {};  // "0CQCQCQ": everyone
    int64_t sent_tx = 0;    // outbox row of the last send or withdrawal
    uint32_t sent_sig = 0;  // on-air signature at the last send
    int64_t withdrawn_ms = 0;
};

struct cs_map_objects {
    cs_map_object objects[MAP_OBJECTS_MAX];
    int count = 0;
    int64_t next_id = 1;
    int selected = -1;
    bool unsaved = false;
    int64_t changed_ms = 0;  // frame clock of the last change
    bool loaded = false;     // the station's copy was read at least once
    // What the station is known to hold: ids below this were given out when the station's copy
    // was last read or written (1 before the first read: nothing), and those of them deleted here since.
    int64_t sync_next_id = 1;
    std::vector<int64_t> deleted_ids;
};

cs_map_objects *map_objects_model_create();
void map_objects_model_destroy(cs_map_objects *m);
// Registers the load and undo-forget answers.
bool map_objects_model_register();

// The distinct non-empty groups of the objects in object order, at most max, with the number of
// objects in each; their number.
int map_objects_groups(const cs_map_objects *m, char (*names)[24], int *counts, int max);
// A new point marker at lat, lon (label empty: "Marker <id>"); its index, or -1 when 256 are held.
int map_objects_add(cs_map_objects *m, const char *owner, double lat, double lon, const char *label);
// A line (1), area (2) or vector (3) at the first of count points; -1 when full or count < 1.
int map_objects_add_shape(cs_map_objects *m, const char *owner, int shape, const double *lats, const double *lons,
                          int count, const char *label);
// Deletes index (out of range: nothing); the last object takes its place.
void map_objects_delete(cs_map_objects *m, int index);
// Deletes index, keeping a copy that map_objects_undo_delete can bring back.
void map_objects_delete_undoable(cs_map_objects *m, int index);
// The held deleted object (null when none) and the frame time of its deletion.
const cs_map_object *map_objects_undo_peek(int64_t *deleted_ms);
void map_objects_undo_forget();
// Brings the held copy back (true) within 20 s, while room is left and its id is free; the copy
// is released either way.
bool map_objects_undo_delete(cs_map_objects *m);
// Marks index changed now; move_done also answers whether the object was on the air.
void map_objects_touch(cs_map_objects *m, int index);
bool map_objects_move_done(cs_map_objects *m, int index);
// Deletes every object whose expiry has come (wall clock).
void map_objects_tick_expiry(cs_map_objects *m);
// The station's text of the table into buf (never past size). Returns the length the whole text
// needs: a result of size or more means the text did not fit and must not be saved.
size_t map_objects_serialize(const cs_map_objects *m, char *buf, size_t size);
// Takes the station's saved text (null or empty: an empty set). Without local changes waiting to
// be saved it replaces the table; with them the two merge: an object made here since the last
// read or save is kept (renumbered after the station's when its id is taken or was given out there,
// its default label following), an object both hold keeps the local edit, one deleted here stays
// deleted, and the station's other objects come in.
void map_objects_apply(cs_map_objects *m, const char *text);
// The table went to the station whole: what it holds is now the table.
void map_objects_saved(cs_map_objects *m);
// Reads up to max "[lat,lon]" pairs of a JSON array text (blanks and commas between pairs),
// stopping at the first malformed pair; the number read.
int map_points_read(const char *text, size_t len, double (*pts)[2], int max);
// The objects of ids[0..count) went to dst as outbox row tx_id (withdrawn: as a withdrawal) at
// wall_ms; a change waits to be saved from now_ms. False when none of them is held.
bool map_objects_model_mark_sent(cs_map_objects *m, const int64_t *ids, int count, const char *dst, int64_t tx_id,
                                 bool withdrawn, int64_t wall_ms, int64_t now_ms);

// Maidenhead grid lines on the map: levels 1 field, 2 square, 3 subsquare.
double mg_cell_lon(int level);
double mg_cell_lat(int level);
// The finest level whose cells are at least min_px wide at px_per_deg pixels per degree.
int mg_level(double px_per_deg, double min_px);
// The first grid line at or below v.
double mg_first(double v, double origin, double step);
// The locator naming the cell of level at lat, lon; 1 written, 0 not.
int mg_name(int level, double lat, double lon, char *buf, size_t size);
