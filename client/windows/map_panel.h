// The World Map's side panel: beside the map on a wide window, under it on a narrow one, with the
// Objects and Maps tabs. The Maps tab lists the packs for what the map shows, downloads them
// through the station, removes installed ones, and shows their coverage on the map. Its state is
// its part of the map window's record. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct map_window;
struct map_panel_part;
struct vui_map_view;

// Opens the panel on a tab (0 objects, 1 maps); closes it.
void map_panel_show(map_window *mw, int tab);
void map_panel_close(map_window *mw);
bool map_panel_open_on(map_window *mw, int tab);
// 0 closed, else the tab + 1; and back (1 or 2 opens, anything else closes).
int map_panel_saved(map_window *mw);
void map_panel_restore(map_window *mw, int value);
// Splits the map area into the map and the panel (all zero when closed).
void map_panel_layout(map_window *mw, Rectangle area, Rectangle *map, Rectangle *panel);
// group: the map's group filter (empty or null: every group); reveal: scroll the selected
// object's row into view.
void map_panel_draw(map_window *mw, client_state *cs, Rectangle panel, vui_map_view *view, Rectangle map, const char *group,
                    bool reveal);
// The coverage of the packs on the map while the Maps tab is open.
void map_panel_draw_outlines(map_window *mw, const vui_map_view *view, Rectangle map);
// While the Maps tab is open: selects the pack under the point; true when one was.
bool map_panel_pick_pack(map_window *mw, double lat, double lon);
// "<title> (<size>) has street detail for here." for the best listed pack not installed, or "".
void map_panel_detail_words(map_window *mw, const vui_map_view *view, Rectangle map, char *buf, size_t size);
// Dashes along a line of length px: their number, the step between their starts and their length.
int map_panel_dashes(double length, double *step, double *dash);
// This file's part of the map window's record (map_window_make and map_window_free).
map_panel_part *map_panel_make();
void map_panel_free(map_panel_part *part);
