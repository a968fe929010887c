// The Stations window: the stations heard lately as a sheet (callsign, locator, SNR, distance,
// bearing, age, mode, the cluster member that heard it, emergency light), with what the operator
// does with a selected station (chat, mail, show on map, add friend, log contact, signal plot) as
// buttons and as a right-click menu, over tabs Heard, Logbook and Friends; on a phone a touch list
// with a page per station; mail opens the composer (act_compose_to). UI thread only; the sheet and
// the selection are the window's record, made and freed with it; the tab is the stations model's
// (window_tab), so that it outlives the window.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

enum { STATIONS_COLS = 9 };
enum { ST_ACT_CHAT = 0, ST_ACT_MAIL, ST_ACT_MAP, ST_ACT_FRIEND, ST_ACT_LOG, ST_ACT_PLOT, ST_ACTS };

void stations_window_draw(vd_window *w, client_state *cs, Rectangle r);
// The window's idle rate: once a second while it lists stations, so their ages keep counting.
float stations_window_idle_hz(vd_window *w, client_state *cs);
// Selects tab 0 Heard, 1 Logbook or 2 Friends; other values are ignored.
void stations_focus_tab(client_state *cs, int tab);
int stations_tab(const client_state *cs);
// The text of one cell of the heard sheet; empty for a row outside the table.
void stations_cell(const client_state *cs, int row, int col, char *buf, size_t size);
// One station action on a callsign.
void stations_act(client_state *cs, const char *callsign, int action);
// The actions offered for a heard row (a bit per action; no map without a position).
unsigned stations_actions_for(const client_state *cs, int row);
// The menu label of an action for a callsign.
void stations_menu_label(client_state *cs, const char *callsign, int action, char *buf, size_t size);
// The phone layout: the heard rows as a touch list, newest first, and a page per station.
void stations_window_draw_phone(vd_window *w, client_state *cs, Rectangle r);
// Back on the phone: closes an open station page (true); false when the list shows.
bool stations_window_phone_back(vd_window *w, client_state *cs);
// The callsign whose phone page is open in w; "" while the list shows.
const char *stations_phone_open(const vd_window *w);
// The phone list's order into out (at most cap heard rows): newest heard first, equal times by
// callsign; the count.
int stations_phone_order(const client_state *cs, int *out, int cap);
// A phone row's texts: the callsign, the detail line (locator, signal, distance, mode) and the age.
void stations_phone_row(const client_state *cs, int row, char *title, size_t title_size, char *detail,
                        size_t detail_size, char *aside, size_t aside_size);
// The selected heard row of w, -1 none; selecting forgets the menu.
int stations_selected(const vd_window *w);
void stations_select(vd_window *w, int row);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *stations_window_make(client_state *cs);
void stations_window_free(void *record);
