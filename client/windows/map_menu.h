// The World Map's right-click menu of actions on a point (place an object or a datum, a search
// pattern, centre, copy the coordinates, measure, weather, an area poll, a position beacon, the
// station's position) and the "Search pattern" dialog that lays a pattern out around a datum.
// The window calls them once a frame after the map; the state lives for the run. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vui_map_view;

// The menu's items, "Category/Name" folding into a submenu.
constexpr int MAP_MENU_ITEMS = 11;
extern const char *const k_map_menu_items[MAP_MENU_ITEMS];

// Opens the menu on a right-press over the map with the Select tool, then acts on the item
// picked at the remembered position.
void map_menu_frame(client_state *cs, vui_map_view *view, Rectangle map, bool over, double lat, double lon);
// What item does at lat, lon (the tests and the menu).
void map_menu_act(client_state *cs, vui_map_view *view, int item, double lat, double lon);
// The dialog, drawn while open.
void map_search_dialog(client_state *cs);
void map_search_dialog_open(double lat, double lon);
bool map_search_dialog_is_open();
