// The MeshCore radio page of Settings: how the station's MeshCore board is connected (USB cable
// or Bluetooth), its serial port (with the port finder) or its Bluetooth board and pairing PIN,
// the link on or off, and whether the station is connected to the board. The station does the
// scanning and lists the ports; the page only asks. The PIN never reaches a log and is zeroed once
// sent and when the page is left. It asks through the set-up actions (client/actions/act_setup.h).
// UI thread only; the page state survives leaving the page.
#pragma once

#include <cstdint>

struct client_state;

enum { MC_KIND_UNSET = -1, MC_KIND_USB = 0, MC_KIND_BLE = 1 };

// Draws the page (its logic first); the height used.
int settings_meshcore_body(client_state *cs, int x, int y, int width);
// The confirm dialog, from the window's dialog pass while it is asking.
void settings_meshcore_dialog(client_state *cs);
bool settings_meshcore_asking();
void settings_meshcore_on_hide();

// The page's logic and actions, as its drawing presses them.
void meshcore_page_frame(client_state *cs);  // polls, the finder, new answers
void meshcore_page_choose_kind(int kind);
void meshcore_page_choose_port(const char *port);
void meshcore_page_set_pin(const char *pin);
void meshcore_page_find_port(client_state *cs);
// The link may be turned on for the chosen port (a port chosen, not the radio's, the PIN fits).
bool meshcore_page_can_turn_on(client_state *cs);
// Ticking "Use a MeshCore radio": opens the confirm dialog, or says what is missing.
void meshcore_page_tick_on(client_state *cs);
// "Turn it on" in the confirm dialog; "Use this board" / "Use this port".
void meshcore_page_confirm(client_state *cs);
void meshcore_page_use(client_state *cs);
bool meshcore_page_finder_active();
const char *meshcore_page_port();
const char *meshcore_page_pin();
int meshcore_page_kind();
const char *meshcore_page_note();
// The rows offered in the board list ("%s (%s...)"), written one per line into buf.
int meshcore_page_board_rows(client_state *cs, char *buf, int size);
// Forgets the page state (a new connection target; tests).
void meshcore_page_reset();
