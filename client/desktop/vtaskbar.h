// The taskbar along the bottom of the screen: the start button, one slot per open window, the
// "..." button and its more-windows panel when the slots do not all fit, the optional status line
// above the bar, and the tray at the right end, which the program lends (it reads the station's
// models). Geometry helpers for the other desktop parts, the input pass and the drawing pass, both
// called by the desktop's own passes. UI thread only; the state lives in the vdesktop record.
#pragma once

#include <cstddef>

#include "client/desktop/vdesktop.h"

// What the program lends the taskbar: the tray's measuring (its total width), its drawing into the
// bar (presses are answered while it draws, through toolkit tiles), and the status line's drawing.
// Any slot may be null.
struct vtaskbar_lent {
    float (*tray_measure)(client_state *cs);
    void (*tray_draw)(vdesktop *d, client_state *cs, Rectangle bar);
    void (*status_draw)(vdesktop *d, client_state *cs, Rectangle line);
    Rectangle (*bell_rect)(Rectangle bar);  // the bell's cell, for the notification panel
};
// Installs the program's table (one per run; a different table is refused and logged).
void vtaskbar_lend(const vtaskbar_lent *t);

// The bar's own height (without the status line) and its rects.
float taskbar_h();
Rectangle taskbar_rect();
Rectangle taskbar_full_rect();    // the bar and the status line
Rectangle taskbar_status_rect();  // height 0 when the status line is off
float taskbar_banner_w();         // the start banner's width for the bar, rounded up
Rectangle taskbar_start_rect();

// The slots of this frame for a slot area of area_w units.
struct taskbar_slots {
    int count;   // windows
    int shown;   // slots drawn
    int slot_w;
    bool more;   // the "..." button shows
    int order[VD_MAX_WINDOWS];  // window index per slot, then the panel's rows
};
taskbar_slots taskbar_layout(const vdesktop *d, float area_w);
// The slot area left by a tray of that width.
float taskbar_slot_area(float tray_w);
Rectangle taskbar_slot_rect(const taskbar_slots *s, int slot);
Rectangle taskbar_more_rect(const taskbar_slots *s);  // empty when nothing overflows
// The window index under p among the shown slots, -1 none.
int taskbar_hit_slot(const taskbar_slots *s, Vector2 p);
// The "..." button's tooltip for that many windows not shown.
void taskbar_more_tip(int hidden, char *buf, size_t size);
// A more-windows panel row's text: the label, "  (minimized)" or "  (active)" after it.
void taskbar_panel_row_text(const vdesktop *d, int index, char *buf, size_t size);
// The slots as the last input pass laid them.
const taskbar_slots *taskbar_last_slots();

// The input pass: the more-windows panel, the start button, the slots (press, then release over
// the same slot). Sets d->input_taken while the pointer is on the taskbar or the open panel.
void vtaskbar_input(vdesktop *d, client_state *cs);
// The drawing pass: the bar, the status line, the start button, the slots, "..." and the tray;
// then the more-windows panel when open.
void vtaskbar_draw(vdesktop *d, client_state *cs);
