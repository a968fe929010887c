// The navigation asked for: the tags asked anywhere in the client this frame, the window the frame
// loop opens next (a later navigation replaces it), what that window is to show, and the map point
// asked for. Any part asks for a tag (nav_ask); the program's navigation takes the asks at the
// frame's serve and writes the rest, which the frame loop and the windows read. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

struct cs_nav_focus {
    char window[32] = {};
    int tab = -1;                // -1: leave as it is
    char detail[32] = {};        // folder, settings page, help topic, side-panel page or open argument
    int incident[2] = {-1, -1};  // -1, -1: none
};

struct cs_map_point {
    double lat = 0, lon = 0, span_km = 0;  // span 0: keep the current one
    uint32_t token = 0;                    // a new token tells the map a new request arrived
    int incident[2] = {-1, -1};            // a heard emergency to select (sequence, check); -1: none
    uint32_t taken = 0;                    // the last token the map took
};

// What the World Map showed, kept while its window is closed: the view, whether the operator
// moved it, and the group of objects shown (empty: every group).
struct cs_map_view {
    bool kept = false;
    double clat = 0, clon = 0, zoom = 0;
    bool touched = false;
    char group[24] = {};
};

// A point the operator is asked to click on the map for another window: pending while token is
// not 0 and differs from answered; the answer is result 1 (picked, with the point) or 2 (cancelled).
struct cs_map_pick {
    uint32_t token = 0, answered = 0;
    char title[40] = {};
    char prompt[80] = {};
    int result = 0;
    double lat = 0, lon = 0;
};

constexpr int NAV_ASKS = 8;
constexpr int NAV_TAG = 64;

// A file another window asked the Notepad to open, at a line (0: none); a path too long for the
// Notepad is kept whole so that it refuses it instead of opening a shorter name.
struct cs_notepad_ask {
    char path[1024] = {};
    int line = 0;
};

struct cs_nav {
    char asks[NAV_ASKS][NAV_TAG] = {};  // in the order asked
    int ask_count = 0;
    char open_request[32] = {};
    cs_notepad_ask notepad;
    cs_nav_focus focus;
    cs_map_point map_point;
    cs_map_pick map_pick;
    cs_map_view map_view;
};

cs_nav *nav_model_create();
void nav_model_destroy(cs_nav *m);

// The window the frame loop opens next (at most 31 characters), and that it opened it.
void nav_model_open(cs_nav *m, const char *window);
void nav_model_opened(cs_nav *m);
// The window asked for and what it is to show: a tab (-1: as it is) and a detail ("": none); any
// incident asked for before is forgotten. The incident of the emergency window, after its focus.
void nav_model_focus(cs_nav *m, const char *window, int tab, const char *detail);
void nav_model_focus_incident(cs_nav *m, int seq, int crc16);
// The window shown took what it was to show.
void nav_model_focus_taken(cs_nav *m);
// A point for the map to show, with a new token; span_km 0 keeps the map's span, below 0 keeps
// the span asked for before.
void nav_model_show_point(cs_nav *m, double lat, double lon, double span_km);

// Asks the Notepad to open path with the cursor on line (1-based; 0 none) and opens the Notepad.
// A later ask replaces one the Notepad has not taken yet.
void notepad_request_open(client_state *cs, const char *path, int line);
// Takes the Notepad's ask into out; false when there is none.
bool nav_model_take_notepad(cs_nav *m, cs_notepad_ask *out);
// Asks the operator for a point on the map: a new token (returned), the answer cleared, and the
// map opened next.
uint32_t nav_model_ask_pick(cs_nav *m, const char *title, const char *prompt);
bool nav_model_pick_pending(const cs_nav *m);
// The map's answer to the pending pick: 1 picked at lat, lon; 2 cancelled.
void nav_model_answer_pick(cs_nav *m, int result, double lat, double lon);
// The answer to the pick with this token, once it came: its result (1 or 2), else 0.
int nav_model_pick_answer(const cs_nav *m, uint32_t token);
// The asker took the answer: no pick is pending or answered after.
void nav_model_pick_done(cs_nav *m);

// A navigation tag asked for ("messages:compose", "emergency:declare"; at most 63 characters): kept
// for the program's navigation, in order. Past eight in one frame the last is replaced; an empty
// or null tag asks nothing.
void nav_ask(client_state *cs, const char *tag);
// Takes the asks in order into out (at most max); their number. The record keeps none after.
int nav_take_asks(cs_nav *m, char (*out)[NAV_TAG], int max);
