// The phone layout: one window at a time, full screen, under a 48-high top bar with Back and the
// window's title (the bell, the status icons and the transmit switch at its right end, lent by
// the program) and, while the station cannot transmit, the transmit line; with no window shown, a
// home screen with a large EMERGENCY button, the programs in their menu groups, the switches, the
// operator's presence and the power items. The same vdesktop record
// and window table serve both layouts; vdesktop_draw and vdesktop_handle_input hand the frame
// over here while the desktop's phone flag is set. UI thread only.
#pragma once

#include "client/desktop/vdesktop.h"

constexpr float VPHONE_BAR_H = 48;

// What the program lends the phone layout (it reads the station's models), as it lends the
// taskbar its tray: the bar's right end (the bell, the four status icons, the transmit switch and
// Abort), drawn leftwards from the bar's right edge with their taps answered, giving the x where
// the title must end; the transmit line under the bar while the station cannot transmit (its
// height, 0 while it can, and its drawing with its tap); and the home screen's Switches rows (the
// transmit switch's words, its glyph with the refused mark, a press on it; the presence glyph).
// Any slot may be null.
struct vphone_lent {
    float (*bar_right)(vdesktop *d, client_state *cs, Rectangle bar);
    float (*tx_line_h)(client_state *cs);
    void (*tx_line_draw)(client_state *cs, Rectangle line);
    const char *(*switch_words)(client_state *cs);
    void (*switch_glyph)(client_state *cs, Rectangle box);
    void (*switch_press)(client_state *cs);
    void (*presence_glyph)(Rectangle box, bool at_radio);
    void (*ident_text)(client_state *cs, char *buf, size_t size);
};
// Installs the program's table (one per run; a different table is refused and logged).
void vphone_lend(const vphone_lent *t);
// The bell's tile in the bar: (screen width - 56, bar top, 52, 48).
Rectangle vphone_bell_rect(const vdesktop *d);

// The window shown: the non-minimised one with the highest z (the first in table order on equal
// z); -1 for the home screen.
int vphone_shown(const vdesktop *d);
// The title Back returns to from the shown window: the next window's, "Home" when there is none;
// "" on the home screen.
const char *vphone_back_name(const vdesktop *d);
// Back: closes the shown window as the operator would (its kind may handle Back itself as a
// page within the window); nothing on the home screen.
void vphone_back(vdesktop *d, client_state *cs);
// The content below the bar and the transmit line (the emergency banner and beacon strip above).
Rectangle vphone_content_rect(const vdesktop *d);
// On the home screen only: p is in the content and on the EMERGENCY button as drawn.
bool vphone_emergency_hit(const vdesktop *d, Vector2 p);
// The page a window's kind draws into: as wide as the larger of the screen and the kind's
// minimum width, with pan_x clamped to what that leaves.
Rectangle vphone_page_rect(vd_window *w, Rectangle content);
// The pan bar of a page wider than the visible width: its length and x; 0 wide when it fits.
Rectangle vphone_pan_bar(const vd_window *w, Rectangle visible, float page_w);
// Moves a page sideways by dx (a swipe to the left pans right), clamped.
void vphone_pan_by(vd_window *w, float dx, Rectangle visible, float page_w);
// For a kind that draws its own phone page wider than the rect: begin clamps pan_x, clips to the
// rect and gives the page to lay out (the rect itself, pan_x 0 and no clip when the content
// fits); end undoes the clip, takes the frame's sideways scroll into pan_x while the pointer is on
// the rect, and draws the pan bar.
Rectangle vphone_pan_begin(vd_window *w, Rectangle r, float content_w);
void vphone_pan_end(vd_window *w, Rectangle r, Rectangle page);

void vphone_draw(vdesktop *d, client_state *cs);
void vphone_handle_input(vdesktop *d, client_state *cs);
