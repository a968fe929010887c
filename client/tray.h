// The taskbar's tray (clock, identity with the link light, transmit switch, level meter,
// emergency light, chat, mail, the notifications bell and Abort) and the status line above the
// bar, lent to the desktop's taskbar (client/desktop/vtaskbar.h); and the beacon strip across the
// top of the screen while this station's own distress beacon is on the air. Each measuring pass
// rebuilds the tray's state from the client state; nothing in it outlives the frame as a
// decision. Presses send the existing actions. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"
#include "client/tray_words.h"

struct client_state;
struct vdesktop;

// Lends the tray and status line to the taskbar and the phone layout (once for the run).
void tray_install();

// The identity text: "(offline)" without a client state; the callsign or "(no call)", with the
// role word after it (and the account, or "guest:" and the guest's name, between) when role
// badges show. A three-part text wider than max_w is shortened in its middle part (two dots
// after it, at least 3 characters kept); measure gives a text's width.
void tray_ident_compose(const char *callsign, const char *middle, const char *role, int max_w,
                        int (*measure)(const char *), char *buf, size_t size);
void tray_ident_text(client_state *cs, char *buf, size_t size);
// The identity cell's tooltip: a sentence on the light (0 green, 1 amber, 2 red, with why the link
// is down, TW_DOWN_*) and the callsign (empty: none set), the access text after it when given,
// then the light's words and the station.
void tray_ident_tip(int light, int down, const char *callsign, const char *access, const char *light_words,
                    const char *host, unsigned port, char *buf, size_t size);
// The level meter's tooltip with the words of what the station is doing and the level text.
void tray_meter_tip(const char *doing, const char *levels, char *buf, size_t size);
// The chat cell's tooltip for the chat badge (negative: chat is not running).
void tray_chat_tip(int badge, char *buf, size_t size);
void tray_mail_tip(int unread, char *buf, size_t size);
extern const char *const k_tray_abort_tip;
// Unread mail in the inbox (0 without the mail model).
int tray_unread_mail(client_state *cs);
// The clock cell's tooltip for a mode (0 both, 1 UTC date, 2 local date) with the zone's name.
void tray_clock_tip(int mode, const char *zone, char *buf, size_t size);
// The transmit switch's state this frame (TW_TX_*).
int tray_tx_state(client_state *cs);
// The tray's width after fitting, and each cell's width in cell order (0 for an absent cell).
float tray_measure(client_state *cs);
const int *tray_cell_widths();
Rectangle tray_cell_rect(Rectangle bar, int cell);
// Seconds until the clock drawn in this frame shows its next second (a little after it); -1 when
// this frame drew no clock.
double tray_clock_next_s();
// The clock's cell as this frame drew it, in units; false when the frame drew no clock.
bool tray_clock_rect(Rectangle *r);

// Helpers the phone layout shares with the tray. The transmit state (TW_TX_*); whether the Abort
// button shows (a transmission is waiting or on the air); the identity text.
int vd_tx_state(client_state *cs);
bool vd_tx_abortable(client_state *cs);
void vd_ident_text(client_state *cs, char *buf, size_t size);
// The bell with its count, sunken while the notification panel is open; drawing only.
void vd_bell_draw(Rectangle r, client_state *cs, bool open);
// The transmit switch's 16-unit glyph for the station's state ("?" while not known).
void vd_draw_inhibit_glyph(Rectangle r, client_state *cs);
// A chair, with the operator on it while at the radio; 18 units.
void vd_draw_presence_glyph(Rectangle r, bool at_radio);
// The no-entry mark: a ring with a bar across it.
void vd_draw_refused_mark(Rectangle r, Color c);
// The phone's four status icons: 0 link light, 1 unread mail, 2 emergency light, 3 chat; and what
// a tap on one opens.
enum { VD_STATUS_LINK = 0, VD_STATUS_MAIL = 1, VD_STATUS_EMERGENCY = 2, VD_STATUS_CHAT = 3 };
void vd_status_icon_draw(int kind, Rectangle r, client_state *cs);
void vd_status_icon_activate(vdesktop *d, client_state *cs, int kind);
void vd_draw_beacon_strip(client_state *cs);

// The beacon strip's height for the top banner (0 when no own beacon is on the air).
float tray_beacon_strip_h(client_state *cs);
// Sets the desktop's top band to the strip's height: plain windows (not minimised, not snapped)
// move below it when it appears; maximised ones shrink, and grow back when it goes.
void tray_keep_below_strip(vdesktop *d, float top);
// Draws the strip and answers a press on it (opens the emergency window); call after the desktop.
void tray_beacon_strip(client_state *cs);
