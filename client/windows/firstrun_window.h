// "Set up the station": the eight steps of the set-up checklist, each with its state, its
// explanation and one button; step 1 edits the callsign and grid in place, step 5 the sound
// devices. While open and connected it polls the facts it shows (every 5 s, and closely while a
// key test runs), asking through the set-up, rig and release actions (client/actions). UI thread
// only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vcomponent;
struct vd_window;

// Replaces the clock the polls run on (seconds); null restores the system's.
void firstrun_clock_set(double (*now_s)());

void firstrun_draw(vd_window *w, client_state *cs, Rectangle content);
float firstrun_idle_hz(vd_window *w, client_state *cs);
// A list: a field-coloured square, a frame and three bulleted lines.
void icon_firstrun(Rectangle r);
// The size the window wants at most max_w wide.
void firstrun_fit_size(client_state *cs, int max_w, int *w, int *h);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *firstrun_window_make(client_state *cs);
void firstrun_window_free(void *record);
