// The World Map window ("map"): the world map widget with the installed map packs under it, the
// markers of the station's own position and emergency, the emergencies and stations heard, the
// map objects (own and heard) with their shapes and weather; the links with the link tree, the
// selected station's APRS track, the Maidenhead grid and the legend; a layer sidebar whose switches are kept in "map_layers.txt" in the client data folder,
// zoom and theme buttons, the zoom hint, the notes and the side panel. The view follows the known positions until the operator or a request moves it; other
// windows centre it through the navigation's map point. The window's state is its record (the
// kind's make and free); the view and the group shown stay in the nav model while it is closed.
// UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

enum map_layer_index {
    MAP_LAYER_STATIONS = 0,
    MAP_LAYER_POIS,
    MAP_LAYER_WEATHER,
    MAP_LAYER_CITIES,
    MAP_LAYER_LEGEND,
    MAP_LAYER_NET,
    MAP_LAYER_LINKS,
    MAP_LAYER_LINKPANEL,
    MAP_LAYER_PACKS,
    MAP_LAYER_GRID,
    MAP_LAYER_DAYCOLORS,
    MAP_LAYER_HINTDONE,
    MAP_LAYERS,
};

// The World Map window's record, made as its window opens and freed as it closes: each of the
// window's files keeps its own part, which the others reach only through that file's functions.
struct map_main_part;
struct map_panel_part;
struct map_objects_part;
struct map_tools_part;
struct map_menu_part;
struct map_window {
    map_main_part *main;
    map_panel_part *panel;
    map_objects_part *objects;
    map_tools_part *tools;
    map_menu_part *menu;
};
void *map_window_make(client_state *cs);
void map_window_free(void *record);
// The record of the window w (null when w has none).
map_window *map_window_of(const vd_window *w);
// Keeps a shape being drawn as a map object, as changing the tool does.
void map_window_on_close(vd_window *w, client_state *cs);

void map_window_draw(vd_window *w, client_state *cs, Rectangle content);

// The layer sidebar's places at the left edge of the area r (units): each row's button in the
// sidebar's order with its tip (a separator: no tip, no height), its columns and its width. A
// short area gets smaller buttons, then up to three columns of them.
constexpr int MAP_SIDEBAR_ROWS = 16;
struct map_sidebar_place {
    Rectangle button[MAP_SIDEBAR_ROWS];
    const char *tip[MAP_SIDEBAR_ROWS];
    int rows, cols;
    float width;
};
map_sidebar_place map_sidebar_layout(Rectangle r, bool finger);
// A banner in the map's blue at the top of `room` (where the window leaves the map's top clear of
// its controls), `h` high with the text `top` below its edge, or as high as the text needs when it
// is wrapped to the room's width; the banner's bottom.
float map_banner(Rectangle room, const char *text, float h, float top);
float map_window_idle_hz(vd_window *w, client_state *cs);
// Escape stays with the map while a tool, a measure or a move takes it; other closes go ahead.
bool map_window_may_close(vd_window *w, client_state *cs);

// The layer switches: defaults, then the file's lines ("key=number", lower-case keys); the file's
// "panel" value restores the side panel's state (0 closed, 1 objects, 2 maps) unless it is open.
void map_layers_load(map_window *mw);
// Writes the whole file; nothing is said when it cannot be written.
void map_layers_save(map_window *mw);
bool map_layer_on(map_window *mw, int index);
void map_layer_set(map_window *mw, int index, bool on);
