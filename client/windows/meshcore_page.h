// The MeshCore radio page of Settings: how the station's MeshCore board is connected (USB cable
// or Bluetooth), its serial port (with the port finder) or its Bluetooth board and pairing PIN,
// the link on or off, and whether the station is connected to the board. The station does the
// scanning and lists the ports; the page only asks. The PIN never reaches a log and is zeroed once
// sent and when the page is left. It asks through the set-up actions (client/actions/act_setup.h).
// UI thread only; the page state is the MeshCore model's, so it survives leaving the page and
// closing Settings.
#pragma once

#include <cstdint>

#include "client/models/meshcore_model.h"

struct client_state;

// Draws the page (its logic first); the height used.
int settings_meshcore_body(client_state *cs, int x, int y, int width);
// The confirm dialog, from the window's dialog pass while it is asking.
void settings_meshcore_dialog(client_state *cs);
bool settings_meshcore_asking(const client_state *cs);
void settings_meshcore_on_hide(client_state *cs);

// The page's logic and actions, as its drawing presses them; they work on the MeshCore model's
// page record (cs_meshcore_page) and do nothing without the model.
void meshcore_page_frame(client_state *cs);  // polls, the finder, new answers
void meshcore_page_choose_kind(client_state *cs, int kind);
void meshcore_page_choose_port(client_state *cs, const char *port);
void meshcore_page_set_pin(client_state *cs, const char *pin);
void meshcore_page_find_port(client_state *cs);
// The link may be turned on for the chosen port (a port chosen, not the radio's, the PIN fits).
bool meshcore_page_can_turn_on(client_state *cs);
// Ticking "Use a MeshCore radio": opens the confirm dialog, or says what is missing.
void meshcore_page_tick_on(client_state *cs);
// "Turn it on" in the confirm dialog; "Use this board" / "Use this port".
void meshcore_page_confirm(client_state *cs);
void meshcore_page_use(client_state *cs);
bool meshcore_page_finder_active(const client_state *cs);
const char *meshcore_page_port(const client_state *cs);
const char *meshcore_page_pin(const client_state *cs);
int meshcore_page_kind(const client_state *cs);
const char *meshcore_page_note(const client_state *cs);
// The rows offered in the board list ("%s (%s...)"), written one per line into buf.
int meshcore_page_board_rows(client_state *cs, char *buf, int size);
// Forgets the page state, the PIN wiped (a new connection target; tests).
void meshcore_page_reset(client_state *cs);
