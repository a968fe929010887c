// The notification panel the tray's bell opens: the client's notifications newest first with
// their level, text, age and target, "Mark all read", "Read" per row and "Show all". Laid out
// afresh on every use above the bell; takes the pointer before the windows. Toasts are held back
// while it is open. UI thread only; the open flag and scroll live in the vdesktop record.
#pragma once

#include <cstddef>

#include "client/desktop/vdesktop.h"

enum { NTRAY_ROWS = 64 };

struct ntray_layout_rec {
    Rectangle panel, header, mark_all, show_all, list;
    float row_h, content_h;
    int count, unread, shown;
    Rectangle rows[NTRAY_ROWS], read[NTRAY_ROWS];
};

// Opens or closes the panel (opening closes the start menu and resets the scroll); the new state.
bool vd_ntray_toggle(vdesktop *d);
void vd_ntray_close(vdesktop *d);
// The layout against the bell's cell.
ntray_layout_rec ntray_layout(const vdesktop *d, client_state *cs, Rectangle bell);
// The panel's title for the counts.
void ntray_title(int count, int unread, char *buf, size_t size);
// The input pass (while open): true when the panel took the pointer.
bool ntray_input(vdesktop *d, client_state *cs, Rectangle bell);
// Draws the panel when open.
void vd_ntray_panel_draw(vdesktop *d, client_state *cs, Rectangle bell);
