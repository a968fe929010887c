// What the operator does on the World Map besides panning and zooming: the drawing tools that
// make own map objects (points, lines, areas, circles, bearing vectors, datums) with their draft,
// selecting what is on the map by a click on a marker or near a shape, dragging the selected own
// object, and measuring a distance and bearing with Shift+click. The tool bar's tool buttons live
// here too. The window calls these once a frame; the state is its part of the map window's record.
// UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct map_window;
struct map_tools_part;
struct vui_map_view;
struct map_marker_list;

enum map_tool : int {
    MAP_TOOL_SELECT = 0,
    MAP_TOOL_OBJECT,
    MAP_TOOL_LINE,
    MAP_TOOL_AREA,
    MAP_TOOL_CIRCLE,
    MAP_TOOL_VECTOR,
    MAP_TOOL_DATUM,
};

// What one frame of the map gives the tools: the view and the map area, the position under the
// pointer (valid while over), the marker clicked this frame (-1 none), the marker list, the layer
// switches and the group filter (null or empty: every group).
struct map_tools_frame {
    vui_map_view *view = nullptr;
    Rectangle map = {};
    bool over = false;
    double lat = 0, lon = 0;
    int clicked = -1;
    const map_marker_list *markers = nullptr;
    const bool *layers = nullptr;
    const char *group = nullptr;
};

int map_tool_current(map_window *mw);
// Commits the draft (a line or an area with enough points becomes an object), then the tool.
void map_tool_set(map_window *mw, client_state *cs, int tool);
// The draft of the Line and Area tools as an object (at least 2 or 3 points), made the selected
// own object; its index or -1. The draft is cleared in every case.
int tool_commit_draft(map_window *mw, client_state *cs);
// A click of the current drawing tool at lat, lon (tools 1 to 6): what it makes, and whether
// the tool goes back to Select. The index made, or -1.
int map_tool_click(map_window *mw, client_state *cs, double lat, double lon);
int map_draft_count(map_window *mw);
// This frame's right-click over the map finished a draft (no menu opens for it).
bool map_tools_right_used(map_window *mw);
// Escape has something to do here: a drawing tool, a measure or a move.
bool map_tools_want_escape(map_window *mw);
// The measure: 0 off, 1 first point set, 2 both points fixed; its points.
int map_measure_state(map_window *mw, double *lat1, double *lon1, double *lat2, double *lon2);
void map_measure_start(map_window *mw, double lat, double lon);

// The shape nearest the pointer p within 6 px among the own objects (pois layer) and then the
// shared objects (net layer) that pass the group filter; a shared one wins only when strictly
// nearer. Kind 2 (own) or 5 (shared) with its index, or kind -1.
struct map_shape_hit {
    int kind = -1, index = -1;
    double px = 1e9;
};
map_shape_hit map_hit_shape(const client_state *cs, const vui_map_view *v, Rectangle r, Vector2 p, const bool *layers,
                            const char *group);

// Before the map widget: points the view's selection at the selected heard emergency, and
// claims the pointer drag over the selected own object with the Select tool.
void map_tools_before_map(map_window *mw, client_state *cs, const map_tools_frame &f);
// After the widget: measuring, tools, selection and moving.
void map_tools_input(map_window *mw, client_state *cs, const map_tools_frame &f);
// Inside the map clip: the draft (after the objects) and the measure line (after links).
void map_tools_draw_draft(map_window *mw, const map_tools_frame &f);
void map_tools_draw_measure(map_window *mw, const map_tools_frame &f);
// The draw banner while a drawing tool is active, at the top of the room the window leaves it
// (clear of the controls over the map), its words wrapped when one line does not fit; the
// banner's bottom, or the room's top when none is drawn.
float map_tools_banner(map_window *mw, Rectangle room);
// The tool bar's buttons: the six tools, then the side panel's Objects and Maps buttons.
constexpr int MAP_BAR_BUTTONS = 8;
constexpr int MAP_BAR_TOOLS = 6;
// Where they go on a bar at x, w wide, each button's width given (its label + 29 px), 3 px apart.
// Wide enough: the tools from the left and the panel buttons at the right end. Too narrow: the
// panel buttons first, then the tools, leaving out those from the first that would pass the
// bar's end. With the finger metrics a bar too narrow for all is a strip in table order that
// scrolls sideways: its offset is kept within what the buttons leave over.
struct map_bar_layout {
    float x[MAP_BAR_BUTTONS] = {};
    bool shown[MAP_BAR_BUTTONS] = {};
    int order[MAP_BAR_BUTTONS] = {};  // the shown buttons from the left
    int n = 0;
    bool strip = false;  // drawn clipped to the bar
    float slide = 0;
};
map_bar_layout map_bar_arrange(const float *widths, float x, float w, bool finger, float slide);
// The width of tool t's button (its label + 29 px).
float map_tool_button_w(int t);
// The tool buttons where the layout puts them; the tip of the one under the pointer, else null.
const char *map_tools_bar(map_window *mw, client_state *cs, Rectangle bar, const map_bar_layout &layout);
// This file's part of the map window's record (map_window_make and map_window_free).
map_tools_part *map_tools_make();
void map_tools_free(map_tools_part *part);
