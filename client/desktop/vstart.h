// The start menu: it opens upward from the taskbar's start button with its title, a search field,
// the programs (the Emergency group's inline at the top, then one row per group with submenus up
// to three levels deep, or the search's matches) and three power items (connect, stop the daemon
// this client started, quit). Rebuilt from the registry of window kinds on every use. The input
// pass handles presses, the wheel and the keys; the drawing pass draws the panels and the search
// field. UI thread only; the state lives in the vdesktop record.
#pragma once

#include "client/desktop/vdesktop.h"

enum { VSTART_ROWS = 136, VSTART_POWER = 3 };
enum { VSTART_ROW_PROGRAM = 0, VSTART_ROW_GROUP = 1, VSTART_ROW_NONE = 2 };

struct vstart_row {
    int32_t kind;
    int32_t node;       // the tree node (a group folder, or a program leaf)
    int32_t component;  // index in the desktop's registry, -1 for a group and "No matches"
    bool separator;
    Rectangle r;
};

// One panel: level 0 the main one, 1..3 the submenus.
struct vstart_panel {
    Rectangle rect;
    Rectangle list;  // where the rows are drawn (level 0: below the search field)
    vstart_row rows[VSTART_ROWS];
    int count;
    float content_h;
};

struct vstart_geom {
    vstart_panel panels[4];
    int levels;  // panels in use
    Rectangle search, power[VSTART_POWER];
    float power_top;
    // On a screen too short for the list and the fixed power items, they scroll with the rows at
    // the end of the list (drawn and pressed only inside it).
    bool power_scrolls;
    // The main list's scroll arrows (empty while the list fits) and its scroll range.
    Rectangle up, down;
    float max_scroll;
};

// Lays out the open menu for this frame.
void vstart_geom_make(const vdesktop *d, vstart_geom *g);
// Opens and closes the menu (closing clears the search, the submenus and the highlight).
void vstart_open(vdesktop *d);
void vstart_close(vdesktop *d);
// Escape while open: clears the search, else closes the deepest submenu, else the menu.
void vstart_escape(vdesktop *d);
// Power items: "Connect...", "Stop daemon" (enabled only for a daemon this client started),
// "Quit client".
const char *vd_power_label(int i);
bool vd_power_enabled(client_state *cs, int i);
void vd_power_activate(vdesktop *d, client_state *cs, int i);
int vd_power_count();
// The item's icon drawn into r.
void vd_power_icon(int i, Rectangle r);

// The menu as one flat list for the phone's home screen: each group's header row (its name), then
// every program under it, depth first. The count written (at most max).
struct vd_menu_row {
    int32_t kind;       // VSTART_ROW_GROUP or VSTART_ROW_PROGRAM
    int32_t component;  // index in the desktop's registry, -1 for a header
    const char *name;   // the group's name (headers; valid until the menu is next rebuilt)
};
int vd_menu_rows(const vdesktop *d, vd_menu_row *out, int max);
// Whether p lies in the menu or one of its open submenus.
bool start_menu_contains(const vdesktop *d, Vector2 p);
// The input pass while open (and Super at any time): true when it took the pointer.
bool vstart_input(vdesktop *d, client_state *cs);
// Draws the open menu.
void vstart_draw(vdesktop *d, client_state *cs);
// A kind without an icon: its name's first letter on a tile.
void vd_draw_default_icon(Rectangle r, const char *name);
// While a quit question or a modal dialog is up, draws the open menu again above them.
void vstart_draw_above_dialogs(vdesktop *d, client_state *cs);
