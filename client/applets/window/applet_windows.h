// The applets joined to the client: the libraries and the host's settings registered once at
// start-up, a desktop window "lua-<name>" for each of the first 40 applets (the applet's draw,
// or why it stopped), the per-frame step (the host's background work, timers, library steps,
// the change watch and the stop toasts), and the permission question. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct applet_rec;
struct client_state;
struct vcomponent;
struct vdesktop;

constexpr int APPLET_WINDOWS_MAX = 40;

// Where the registration looks: the program's folder (shipped applets beside it), the client's
// data folder (own applets, applet data, grants) and the clock in seconds (null: the host's own).
struct applets_setup {
    const char *program_dir;
    const char *data_dir;
    double (*clock)();
};

// Start-up: libraries, host settings, the shipped folder, the scan and one window per applet.
void applets_register_all(vdesktop *d, const applets_setup *s);
// The shipped applets' folder found from the program's folder and the working folder.
bool applets_find_shipped(const char *program_dir, char *out, size_t size);
// The per-frame step, with the frame time in seconds; nothing before the registration.
void applets_frame(client_state *cs, double now_s);
// The rate the client wakes for applets working in the background.
double applets_background_hz();
// True once after the host reloaded an applet (a changed file).
bool applets_take_reloaded();
// The permission question (over everything else).
void applets_ask_draw();
// Rescans the folders and registers windows for new applets while slots are left.
void applets_rescan_and_register();
void applets_refresh_slots();
// Slots registered, and the window kind of a slot (null past the end).
int applets_registered();
const vcomponent *applets_component(int slot);
// The status line of an applet window and its idle rate.
void applets_status_text(const applet_rec *a, char *buf, size_t size);
float applets_idle_hz(const applet_rec *a);
// The chat window's badge: the shipped chat applet's attention count while it runs, a mark (-1)
// while it is stopped, nothing (0) without it or while chat badges are off.
int applets_chat_badge(const client_state *cs);
// Queues a named text argument for an applet ("chat", "to", "N0BBB"), handed to its
// applet.opened once it runs; false for an unknown applet or an argument that does not fit.
bool applets_open_with(const char *name, const char *arg, const char *value);
// Asks for the applet's window to open beside Notepad on the next frame (Notepad opened at its
// left unless it is open).
void applets_open_beside_notepad(const char *name);
// Forgets every slot (tests register again over another tree).
void applets_reset();
