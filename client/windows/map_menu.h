// The World Map's right-click menu of actions on a point (place an object or a datum, a search
// pattern, centre, copy the coordinates, measure, weather, an area poll, a position beacon, the
// station's position) and the "Search pattern" dialog that lays a pattern out around a datum.
// The window calls them once a frame after the map; the state is its part of the map window's
// record. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct map_window;
struct map_menu_part;
struct vui_map_view;

// The menu's items, "Category/Name" folding into a submenu.
constexpr int MAP_MENU_ITEMS = 11;
extern const char *const k_map_menu_items[MAP_MENU_ITEMS];

// Opens the menu on a right-press over the map with the Select tool, then acts on the item
// picked at the remembered position.
void map_menu_frame(map_window *mw, client_state *cs, vui_map_view *view, Rectangle map, bool over, double lat, double lon);
// What item does at lat, lon (the tests and the menu).
void map_menu_act(map_window *mw, client_state *cs, vui_map_view *view, int item, double lat, double lon);
// The dialog, drawn while open.
void map_search_dialog(map_window *mw, client_state *cs);
void map_search_dialog_open(map_window *mw, double lat, double lon);
bool map_search_dialog_is_open(map_window *mw);
// This file's part of the map window's record (map_window_make and map_window_free).
map_menu_part *map_menu_make();
void map_menu_free(map_menu_part *part);
