// The map objects' shapes over the World Map: segments that never cross the date line, dashes,
// arrowheads, text chips, the great-circle line, probability rings, dead reckoning, each own
// object with its state tag and each shared object heard; and the geometry they share with the
// tools (a polygon's area, the distance from the pointer to a shape). Drawing is in the view's
// screen pixels inside the map's clip; the plain functions draw nothing. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vui_map_view;

// The dashes along a line of length px: dash k runs from k x step to min(k x step + dash, length).
// Those from dash first on, at most max written; their number (none under 1 px).
int shape_dashes(double length, double step, double dash, int first, double (*out)[2], int max);
// A dashed screen line from a to b.
void shape_dashed_line(Vector2 a, Vector2 b, double step, double dash, float width, Color c);
// The km² of a polygon of corners (latitude, longitude) on the local flat projection at their
// mean latitude; 0 for none.
double polygon_area_km2(const double (*pts)[2], int count);
double pt_seg_dist(Vector2 p, Vector2 a, Vector2 b);
// Pixels from the pointer to a vector, a line or an area's outline; 1e9 for anything else.
double shape_body_dist(const vui_map_view *v, Rectangle r, Vector2 p, int shape, const double (*pts)[2], int count,
                       double lat, double lon, double brg, double rng);
// A vector's chip: "090 deg  10.0 km".
void shape_vector_chip(double brg, double rng, char *buf, size_t size);
// The label of ring i (1..3) of a circle: "50%  0.5 km".
void shape_ring_label(int ring, double radius_m, char *buf, size_t size);
// The dead-reckoned km at speed km/h since time_ms (at most 24 hours); 0 when none is drawn.
double shape_dr_km(double speed, int64_t time_ms, int64_t now_ms);

void shape_seg(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2, float width,
               Color c);
void shape_seg_dashed(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2,
                      float width, Color c);
void shape_arrowhead(Vector2 tail, Vector2 tip, float size, Color c);
void shape_chip(float x, float y, const char *text, Color c);
void draw_shape_geometry(const vui_map_view *v, Rectangle r, int shape, const double (*pts)[2], int count, double lat,
                         double lon, double brg, double rng, bool fill, bool selected, Color c, const char *label,
                         bool dashed);
// Where the dead reckoning line ends, on whole pixels; false when none is drawn.
bool shape_dr_end(const vui_map_view *v, Rectangle r, double lat, double lon, double course, double speed,
                  int64_t time_ms, int64_t now_ms, Vector2 *end);
void draw_shape_dr(const vui_map_view *v, Rectangle r, double lat, double lon, double course, double speed,
                   int64_t time_ms, int64_t now_ms, Color c);
void draw_rings(const vui_map_view *v, Rectangle r, double lat, double lon, double radius_m, int rings, Color c);
void draw_great_circle(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2, Color c);

// Whether an object's group passes the filter (null or empty: every group).
bool map_group_passes(const char *filter, const char *group);
// The own objects (pois layer) and the shared objects (net layer) that pass the group filter
// (empty: every group), at wall time now_ms.
void map_shapes_draw_own(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group,
                         int64_t now_ms);
void map_shapes_draw_shared(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group,
                            int64_t now_ms);
// What the own objects (own) and the shared objects (shared) of the group would draw in this view
// at wall time now_ms: it changes with any object, the selection, a show state, the filter and a
// dead reckoning end that reaches another pixel.
uint64_t map_shapes_key(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group, bool own,
                        bool shared, int64_t now_ms);
