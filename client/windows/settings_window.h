// The Settings window ("settings"): the page tree with its filter on the left, the selected page's
// sections on the right with the apply bar under them, and the question that guards leaving a page
// with unapplied edits. Other parts of the client open a section by its focus key. The page shown,
// the tree and the edits live for the program, so they survive closing; the Display and
// notification sections' drop-downs are the window's record. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void settings_window_draw(vd_window *w, client_state *cs, Rectangle content);
bool settings_window_may_close(vd_window *w, client_state *cs);
// Frames a second the window needs while idle: those of the radio sections that poll the station.
float settings_window_idle_hz(vd_window *w, client_state *cs);

// Opens the section or page a focus key names, asking first when the page shown has unapplied
// edits and the key leads to another page. An unknown or empty key does nothing.
void settings_focus_leaf(client_state *cs, const char *key);
// The row selected in the tree, and whether the leave question is open (tests read them).
int settings_selected_row();
bool settings_ask_open();
// The leave question's text while it is open ("" otherwise), and its answer as the buttons give
// it: 1 Apply, 2 Discard, 3 Stay on this page.
void settings_ask_text(client_state *cs, char *buf, size_t size);
void settings_ask_answer(client_state *cs, int choice);
// Puts text in the tree's filter, as if typed (tests and benchmarks).
void settings_window_filter_set(const char *text);
// Back to the state at start (tests).
void settings_window_reset();
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *settings_window_make(client_state *cs);
void settings_window_free(void *record);
