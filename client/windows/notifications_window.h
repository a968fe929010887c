// The Notifications window: the notification list newest first as a sheet ("*" while unread, when,
// level, message, ">" when it leads somewhere), the selected notification in full in a pane under
// it, and "Clear", "Mark all read" and a go-to button. Selecting a row reads it; the selection
// follows the notification, not the row. Sends no daemon command. UI thread only; the selection
// and the sheet's state are the window's record.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void notifications_window_draw(vd_window *w, client_state *cs, Rectangle r);
// The selected notification's id in the window w, 0 none (tests read it).
uint64_t notifications_window_selected(const vd_window *w);
// Forgets the selection and the sheet's state of the window w.
void notifications_window_reset(vd_window *w);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *notifications_window_make(client_state *cs);
void notifications_window_free(void *record);
