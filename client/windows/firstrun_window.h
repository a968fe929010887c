// "Set up the station": the eight steps of the set-up checklist, each with its state, its
// explanation and one button; step 1 edits the callsign and grid in place, step 5 the sound
// devices. While open and connected it polls the facts it shows (every 5 s, and closely while a
// key test runs). The station requests the window needs are lent by the program at start
// (firstrun_window_lend). UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vcomponent;
struct vd_window;

// What the program lends the window: the station requests it makes.
struct firstrun_acts {
    int (*get_audio_backends)(client_state *cs);
    int (*get_audio_devices)(client_state *cs, const char *backend);
    bool (*get_rig)(client_state *cs);
    bool (*get_radio_self_test)(client_state *cs);
    int (*get_audio_health)(client_state *cs);
    int (*get_audio_levels)(client_state *cs, bool reset_hold);
    int (*get_field_telemetry_status)(client_state *cs);
    int (*rig_status)(client_state *cs);
    int (*key_test)(client_state *cs);
    int (*tune_stop)(client_state *cs);
    unsigned (*set_audio_devices)(client_state *cs, const char *backend, const char *capture, const char *playback);
    int (*set_tx_inhibit)(client_state *cs, bool on);
};
void firstrun_window_lend(const firstrun_acts *acts);
// Replaces the clock the polls run on (seconds); null restores the system's.
void firstrun_clock_set(double (*now_s)());

void firstrun_draw(vd_window *w, client_state *cs, Rectangle content);
float firstrun_idle_hz(vd_window *w, client_state *cs);
// A list: a field-coloured square, a frame and three bulleted lines.
void icon_firstrun(Rectangle r);
// The size the window wants at most max_w wide.
void firstrun_fit_size(client_state *cs, int max_w, int *w, int *h);
