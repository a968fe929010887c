// The program's entry state and its per-frame model step: the one client state record, the
// command-line options, the reconnect controller, what the first signed-in frame of a session
// does, the timed refreshes, the headless run and its status line. The window (window.cpp) and
// main() drive it; tests drive update_model directly on the replaced clock.
// UI thread only, except client_app_wake (any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/cmdline.h"
#include "client/frame_pace.h"

struct client_state;


struct client_app {
    client_state *cs = nullptr;
    client_options opt;
    bool phone = false;
    bool subs_installed = false;    // the first-signed-in-frame work of this session is done
    bool signed_in_again = false;   // a reconnection keeps the current desktop
    bool defaults_pending = false, no_saved_desktop = false, layout_loaded = false;
    bool no_default_windows = false;  // a test program's desktop shows only the windows it opens
    bool asked_shown = false;         // the --open and --nav windows were shown over the first layout
    int connect_window_asks = 0;    // times the connect window was asked for (no desktop yet)
    int connect_window_opened = 0;  // the asks the desktop has carried out
    bool saved_target = false;      // a saved connection was read at start
    int prev_link_state = 0;
    frame_pace fpace;
    double last_status_s = -1e9;
    double last_rig_s = -1e9;
    double last_outbox_s = -1e9;
    double last_save_map_s = -1e9, last_save_qsos_s = -1e9, last_save_beacons_s = -1e9,
           last_save_friends_s = -1e9, last_save_layout_s = -1e9;
};

// The record, with its client state and its models, the program's seams installed and the
// models' rows registered (once for the process); null when memory is short.
client_app *client_app_create();
void client_app_destroy(client_app *app);
// Applies the command line's connection values over the saved ones.
void client_app_apply_options(client_app *app, const client_options &o);

// The per-frame model step.
void update_model(client_app *app);
// The pending audio set-up notice, as far as the radio's readiness lets notices through: dropped
// while the station has no radio yet, shown once a radio is set up (a shown one updated in place,
// a repeat never raised anew), kept while readiness is not known. update_model calls it each frame.
void client_app_audio_notice(client_state *cs);
// The saved layout arrived (empty: none saved, or no daemon to ask).
void on_layout_loaded(client_app *app, const std::string &layout);
// Saves and timed refreshes of one frame, now in seconds of the frame clock.
void client_app_timers(client_app *app, double now_s);
// The link's work between frames: answers that change nothing shown are taken and the next queued
// command goes out, without a frame. True when a frame is needed (something received changes
// the screen, or the link's state moved).
bool client_app_link_step(client_app *app);
// A document waits to be saved (the frame loop runs faster meanwhile).
bool client_app_save_pending(const client_app *app);
// At close, while signed in: changed map objects, logbook, beacons and friends are saved, a mail
// being written is saved as a draft, and the link runs on, 30 ms a tick, for 20 ticks and while
// commands wait (at most wait_ms) so they leave and are answered. True when anything was saved.
bool client_app_shutdown_saves(client_app *app, int wait_ms = 5000);

// The status line of a headless run, line feed included.
std::string client_status_line(client_app *app);
// --headless N: connects when a host is set, runs the frames, waits for the answers to what they
// asked (at most 10 s), prints the status line; returns the exit status of the link's end state.
int client_headless_run(client_app *app, int frames);
// The exit status of a headless run: 0 signed in, 1 the station refused the sign-in, 3 anything
// else (no answer from the station, or none named); 2 stays the command line's.
int client_headless_status(int link_state);

// The link's wake-up, forwarded to what the window installed (nothing while no window is ready).
void client_app_set_wake(void (*wake)());
void client_app_wake();
