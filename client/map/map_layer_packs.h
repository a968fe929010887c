// The map pack layer: the detail of map packs drawn under the world map widget (its underlay),
// from two stores: the base packs shipped beside the program ("resources/map/base", scanned once)
// and the packs the operator installed (client_map_packs). Per frame it picks the features worth
// drawing for the height of the view, draws water, sea lines and roads in a fixed order with their
// widths and dashes, sea-mark symbols and place dots, places labels by priority without overlap and
// collects up to four attribution texts. It tells the widget which city names it drew and whether
// installed packs have data in view (the widget then mutes its base map). Its lists and buffers are
// process-wide and reused every frame. UI thread only.
#pragma once

#include "client/map/vui_map.h"
#include "client/rl/rl.h"

// What the last frame drew.
struct map_layer_packs_frame {
    int features = 0;       // features drawn
    int points = 0;         // points drawn
    int labels = 0;         // labels placed
    int packs_in_view = 0;  // packs with a cell in view
    double ms = 0;          // drawing time
    char attribution[160] = {};
};

// The widget's underlay callback: draws the layer for this frame.
void map_layer_packs_underlay(void *user, vui_map_view *view, Rectangle r);
// The widget's place-drawn callback: this frame's layer drew a place of that name (letter case
// ignored) within 30 pixels of (x, y).
bool map_layer_packs_place_drawn(void *user, const char *name, float x, float y);
// The installed store is shown and not empty, the view is at most 600 km tall and some usable
// installed pack has a cell in it.
bool map_layer_packs_covers(const vui_map_view *view, Rectangle r);
// This frame's attribution line, right-aligned above the widget's status strip.
void map_layer_packs_draw_attribution(Rectangle r);
const map_layer_packs_frame *map_layer_packs_last();
// A key of what the layer would draw in an unchanged view: it changes with an install or removal,
// the shown switch and a body loaded, unloaded or failed in either store.
uint64_t map_layer_packs_key();
// Draw times by band of view height, and the loading figures; nothing without samples.
void map_layer_packs_stats_report();
// The colour of a sea-mark colour code (its low 3 bits).
Color mark_color(int code);
