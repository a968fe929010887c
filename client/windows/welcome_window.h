// The phone edition's welcome: five paragraphs that set the operator's expectations, "Continue"
// (writes the seen marker in the data folder and closes) and "Send a report". On this desktop
// edition it opens only when asked for by name (--open android_welcome). UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void welcome_draw(vd_window *w, client_state *cs, Rectangle content);
// A page of text: a field-coloured square, a frame and three bars.
void icon_welcome(Rectangle r);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *welcome_window_make(client_state *cs);
void welcome_window_free(void *record);
