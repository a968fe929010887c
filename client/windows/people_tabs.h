// The Logbook and Friends tabs of the Stations window and logging a contact from it. Their
// windows come later; until then the tabs say so and logging a contact opens the Logbook tab.
// UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;

void qso_log_draw_body(client_state *cs, Rectangle r);
void friends_draw_body(client_state *cs, Rectangle r);
// Adds a contact with the station stamped now and shows the logbook; false when nothing was added.
bool qso_log_contact(client_state *cs, const char *callsign);
