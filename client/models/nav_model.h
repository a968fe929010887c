// The navigation asked for: the window the frame loop opens next (a later navigation replaces
// it), what that window is to show, and the map point asked for. Written by the program's
// navigation, read by the frame loop and the windows. UI thread only.
#pragma once

#include <cstdint>

struct cs_nav_focus {
    char window[32] = {};
    int tab = -1;                // -1: leave as it is
    char detail[32] = {};        // folder, settings page, help topic, side-panel page or open argument
    int incident[2] = {-1, -1};  // -1, -1: none
};

struct cs_map_point {
    double lat = 0, lon = 0, span_km = 0;  // span 0: keep the current one
    uint32_t token = 0;                    // a new token tells the map a new request arrived
};

struct cs_nav {
    char open_request[32] = {};
    cs_nav_focus focus;
    cs_map_point map_point;
};

cs_nav *nav_model_create();
void nav_model_destroy(cs_nav *m);
