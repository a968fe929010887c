// The Beacons window ("beacons"): up to 16 canned chat messages, each sent with one click, and an
// editor for the selected one. The slots are the beacon model's; the client saves them after a
// change by itself. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void beacons_window_draw(vd_window *w, client_state *cs, Rectangle content);
// Sends a slot as a chat message with its body rendered; false when nothing was sent (an empty
// destination or body, or no such slot).
bool beacons_send(client_state *cs, int index);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *beacons_window_make(client_state *cs);
void beacons_window_free(void *record);
