// The Notifications window: the notification list newest first as a sheet ("*" while unread, when,
// level, message, ">" when it leads somewhere), the selected notification in full in a pane under
// it, and "Clear", "Mark all read" and a go-to button. Selecting a row reads it; the selection
// follows the notification, not the row. Sends no daemon command. UI thread only; the selection
// and the sheet's state are this module's.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void notifications_window_draw(vd_window *w, client_state *cs, Rectangle r);
// The selected notification's id, 0 none (tests read it).
uint64_t notifications_window_selected();
// Forgets the selection and the sheet's state (a new client state).
void notifications_window_reset();
