// The World Map side panel's Objects tab: the operator's own map objects listed and found, the
// selected one edited field by field, and the two dialogs that put objects on the air: "Send map
// objects" (to everyone, to one station, or attached to the mail being written) and "Withdraw
// from the air" (a kill). Its state is its part of the map window's record. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct map_window;
struct map_objects_part;
struct vui_map_view;

// Draws the tab in the panel's body; group is the map's group filter (empty or null: all);
// reveal scrolls the selected object's row into view.
void map_objects_tab_draw(map_window *mw, client_state *cs, Rectangle body, vui_map_view *view, const char *group, bool reveal);
// The two dialogs, when open; after the panel each frame.
void map_objects_tab_modals(map_window *mw, client_state *cs);
// The objects a send would tick by default for a group (Draft, Changed and Not sent).
int map_panel_unsent(const client_state *cs, const char *group);
// Opens the send dialog: index -1 ticks every default candidate, else that object alone.
void map_panel_open_send(map_window *mw, client_state *cs, int index, const char *group);
void map_panel_ask_withdraw(map_window *mw, client_state *cs, int index);
// Deletes the object with undo and shows the Objects tab with nothing loaded in the editor.
void map_panel_delete_local(map_window *mw, client_state *cs, int index);
// The course, speed, bearing and range as the editor stores what is typed.
int map_objects_course_of(const char *text);
int map_objects_speed_of(const char *text);
double map_objects_bearing_of(const char *text);
double map_objects_range_of(const char *text);
// This file's part of the map window's record (map_window_make and map_window_free).
map_objects_part *map_objects_make();
void map_objects_free(map_objects_part *part);
