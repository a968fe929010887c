// The taskbar tray's words and fitting: the transmit switch's state and words, the link words,
// the level meter's lamps, the mail, chat and emergency counts, which parts fit the width, and
// the swing of the inhibit glyph. Pure functions the desktop calls every frame; UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Tray parts, left to right.
enum { TW_ABORT = 0, TW_BELL, TW_MAIL, TW_CHAT, TW_EMERGENCY, TW_METER, TW_SWITCH, TW_IDENTITY, TW_CLOCK,
       TW_PARTS };
enum { TW_TX_UNKNOWN = 0, TW_TX_ON = 1, TW_TX_LISTEN = 2, TW_TX_FINISHING = 3 };
enum { TW_SWITCH_MIN = 32, TW_GAP = 4 };

// The switch: not known unless the link is fresh (green light) and the station's settings came.
int tw_tx_state(bool connected_fresh, bool config_known, bool inhibited, bool finishing);
const char *tw_tx_words(int state);
bool tw_tx_click_sends(int state);
int tw_tx_press(int state);  // the state a click acts on, 0 for none
bool tw_tx_policy_mark(int state, bool relay_policy_is_listen_only);
const char *tw_link_words(int light);  // "", "reconnecting", "not connected"
// Why the link is down while the light is red: the station refused the sign-in, nothing answered
// at the address, no station is chosen, or none of these is known.
enum { TW_DOWN_OTHER = 0, TW_DOWN_REFUSED = 1, TW_DOWN_SILENT = 2, TW_DOWN_NO_STATION = 3 };
int tw_link_down(int link_state, bool station_chosen);
// "not connected", "password refused", "nothing answering", "no station chosen".
const char *tw_link_down_words(int down);
// Lamps: receiving, transmitting, no levels. mac_state NULL: no station state (off, off, on).
void tw_meter(bool lamps[3], const char *mac_state, bool levels_known, bool transmit_level_present);
void tw_mail_words(int unread, char *buf, size_t size);  // "", "7 mail", "99+ mail"
void tw_chat_words(int unread, char *buf, size_t size);  // negative: "Chat off"
// light 3 real, 2 unconfirmed, 1 drill; count taken as at least 1.
void tw_emergency_words(int light, int count, char *buf, size_t size);
// Which parts fit available: widths in, the kept widths out (0 for a dropped part); the width used.
int tw_fit(const int widths[TW_PARTS], int min_switch_width, int gap, int available, int out[TW_PARTS]);
double tw_wave_deg(double seconds);
double tw_wave_hz(double seconds);
