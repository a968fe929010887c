// The Emergency window ("emergency"): the Declare tab (the distress-call form, or this station's
// own call with its controls while it is on the air), the Heard tab (the distress calls heard,
// one box each, with the detail and the acknowledgement), the inhibit question, and the banner
// across the top of the desktop while a heard call needs attention. The presses call the
// distress actions (client/actions/act_emergency.h). UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void emergency_window_draw(vd_window *w, client_state *cs, Rectangle content);
// The tab shown next: 0 Declare, 1 Heard; any other value changes nothing. The tab is the
// model's, so it holds for a window opened after.
void emergency_focus_tab(client_state *cs, int tab);
int emergency_shown_tab(const client_state *cs);
// True while the own call is sending, else whether an all clear is available for the last one.
bool emergency_own_present(const client_state *cs);

// The desktop banner at height y while a heard call needs attention; nothing otherwise.
void emergency_banner_draw(client_state *cs, float y);
// The banner's height now (0 or 23).
float emergency_banner_h(const client_state *cs);
// Seconds from now_s (the frame clock the banner draws by) until the banner must be drawn again:
// just past the flash's next change while a real call flashes it, a second for the age in a
// steady one; -1 without a banner.
double emergency_banner_next_s(const client_state *cs, double now_s);

// Drawing services for other views; each returns the y below what it drew.
float emergency_box_h();
float emergency_draw_incident_box(client_state *cs, int index, Rectangle r, bool selected, int64_t now_ms);
// pos_y: the y of the "Position:" line, -1 when none (may be null).
float emergency_draw_incident_summary(client_state *cs, int index, float x, float y, float width, int64_t now_ms,
                                      float *pos_y);
float emergency_kind_banner(int kind, float x, float y, float width);
// The height the kind banner takes with the gap under it (0 for a real call).
float emergency_kind_banner_h(int kind, float width);
// Centres the map on an incident with a position and opens the map; nothing without one.
void emergency_show_on_map(client_state *cs, int index);

// The contact typed for the next acknowledgement (tests read it).
const char *emergency_contact_text(const client_state *cs);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *emergency_window_make(client_state *cs);
void emergency_window_free(void *record);
