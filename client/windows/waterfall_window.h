// The Waterfall window ("waterfall"): what the station's receiver hears across the passband over
// time, as a flat scrolling picture (frequency across, newest at the top, each line the average
// of `speed` station rows) or as the isometric landscape of the last six seconds, with the
// spectrum strip above either when there is room, and a toolbar for the view, the picture rate
// and the flat view's floor, colour ramp and speed, kept in waterfall.cfg. It subscribes to the
// station's "spectrum" stream once the link is up and times its views for --draw-stats. The
// window is drawn live every frame. UI thread only; its state is the window's record.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vd_window;
struct wf_settings;
struct wf_iso_view;

void waterfall_window_draw(vd_window *w, client_state *cs, Rectangle r);
// The window's idle picture rate: 0 without a connected link, else wf_redraw_hz.
float waterfall_window_idle_hz(vd_window *w, client_state *cs);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *waterfall_window_make(client_state *cs);
void waterfall_window_free(void *record);
// The isometric view's record of the window w (null when it has none).
const wf_iso_view *waterfall_window_iso(const vd_window *w);

// Pictures a second at most: the settings' rate, in the flat view without the strip no more than
// 10 / speed (at least 1), no more than 3 while the window is not the active one; 10 (active) or
// 3 without settings.
float wf_redraw_hz(const wf_settings *s, bool active, bool strip_shown);
// The spectrum strip's height above a body body_h tall: a quarter of it, at most 160, and none
// when that is under 80 or would leave less than 182 under it.
float wf_strip_height(float body_h);
// The speed slider's label: "shows 30 s, rows averaged" for the time a picture of `lines` lines
// holds at this speed.
void wf_speed_label(float speed, int lines, char *buf, int size);
