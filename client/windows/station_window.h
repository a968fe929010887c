// The Station window ("station"): this station at a glance (the status page) and the Send queue
// tab, where every outbox message that has not reached a final state is listed and the operator
// rewrites a queued one, aborts or removes one, or stops them all. It reads the client state and
// acts through the command layer; its tab, selection and edit form are the window's record, kept
// while the window is open (the nav model's focus picks the tab). UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void station_window_draw(vd_window *w, client_state *cs, Rectangle content);
// One frame a second while the daemon link is connected, none otherwise.
float station_window_idle_hz(vd_window *w, client_state *cs);
// The header of the Send queue tab for a count of waiting messages.
void station_queue_header(int waiting, char *buf, size_t size);
// The stop-all question's text for a count, and its two button labels.
void station_stop_all_text(int count, char *buf, size_t size);
const char *station_stop_all_yes(int count);
const char *station_stop_all_no(int count);
// Which buttons a selected row offers: bit 0 Abort, bit 1 Remove (by state; editable rows Abort).
unsigned station_row_buttons(const char *state, bool editable);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *station_window_make(client_state *cs);
void station_window_free(void *record);
