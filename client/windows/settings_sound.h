// The Sound devices and Levels and Tune sections of the Radio settings page without the drawing:
// the backend choice applied and settled by its ticket, the receive channel sent at once, the level
// meters asked every 0.2 s while the section shows, the two level sliders sent at most every
// 0.15 s (always the last value), and the answers of the "Messages are going out" question.
// The page asks the station through the program's actions, lent as one table (ssnd_acts_install).
// UI thread only.
#pragma once

#include "client/models/audio_device_filter.h"
#include "client/models/levels_model.h"
#include "client/toolkit/vui_popup.h"

struct client_state;

struct ssnd_page {
    char backend[48] = {};  // the operator's pick
    bool backend_dirty = false;
    unsigned backend_ticket = 0;  // the set_audio_backend waiting for its answer (0 none)
    level_slider tx, rx;
    double levels_at = -1e9;  // when get_audio_levels last went out
    bool tune_asking = false;
    int tune_seconds = 0;
    double hw_asked = -1e9;  // when get_audio_hw_levels last went out
    double levels_seen = -1e9, card_seen = -1e9;  // when those sections last showed
    // The capture and playback devices picked from the station's list ("" the system default).
    device_pick cap_pick, play_pick;
    bool devices_dirty = false;  // the picks differ from the devices in use
    char devices_asked_be[48] = {};
    double devices_asked = -1e9;  // when get_audio_devices last went out
    // The page's drop-downs, and whether every interface is listed.
    vui_dropdown_state backend_dd{}, channel_dd{}, capture_dd{}, playback_dd{};
    bool show_all = false;
};

// The backend pick: 0 unchanged, 1 changed and not applied, 2 sent and waiting. A refused answer
// returns it to 1 with the pick kept; an accepted one to 0.
int ssnd_backend_state(ssnd_page *p, client_state *cs);
void ssnd_pick_backend(ssnd_page *p, const char *backend);
bool ssnd_apply_backend(ssnd_page *p, client_state *cs);
// The picked backend's devices are asked when it changes, when the list is marked stale, and every
// 4 s while the section shows (never for "null" or while disconnected); true when asked.
bool ssnd_devices_frame(ssnd_page *p, client_state *cs, const char *backend, double now);
// A device picked: capture or playback, by id ("" the system default); the section is then changed.
void ssnd_pick_device(ssnd_page *p, client_state *cs, bool capture, const char *device);
// The receive channel ("auto", "left", "right", "mix") goes out at once.
bool ssnd_capture_channel(client_state *cs, const char *channel);
// Each frame the Levels and Tune section shows (now in seconds): the meters are asked every 0.2 s
// while connected and the sliders' changes go out.
void ssnd_levels_frame(ssnd_page *p, client_state *cs, double now);
// How often the window must draw while nothing else wakes it (frames a second): 5 while the
// meters are asked (Levels and Tune shown less than 0.5 s ago, connected), 1 for the card's
// mixer, else 0.
float ssnd_idle_hz(const ssnd_page *p, const client_state *cs, double now);
// Each frame the Sound card levels section shows: the card's mixer is asked at most once a second
// while connected, and the mixer sliders' changes go out as their pacing allows.
void ssnd_card_frame(ssnd_page *p, client_state *cs, double now);
// A mixer switch toggled: stored in the control and sent, while connected.
bool ssnd_card_switch(client_state *cs, bool capture, const char *id, bool on);
// "Save as my default" (save true) or "Use the shipped levels".
bool ssnd_card_default(client_state *cs, bool save);

// Tune refused because messages are going out opens the question (ssnd_tune_refused); its answers:
// hold the outgoing messages and tune, or do nothing.
void ssnd_tune_refused(ssnd_page *p, int seconds);
// Opens the question when the station refused a tune because messages are going out (the levels
// model's flag, taken once); holding the outbox then tunes for 20 s. Whether it is open.
bool ssnd_take_tune_question(ssnd_page *p, client_state *cs);
void ssnd_tune_answer(ssnd_page *p, client_state *cs, bool hold_and_tune);

// The Tune button: starts a tune of the given length when none runs, else stops the one that runs.
bool ssnd_tune_press(ssnd_page *p, client_state *cs, int seconds);

// Draws the Sound devices, Levels and Tune and sound card levels sections at x, y in width w (now
// in seconds on the page's clock), running the sections' cycle; the height used.
int ssnd_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now);
// Each section alone, without its heading (the Settings window draws those): the height used.
int ssnd_devices_body(ssnd_page *p, client_state *cs, int x, int y, int w);
int ssnd_levels_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now);
int ssnd_card_body(ssnd_page *p, client_state *cs, int x, int y, int w, double now);
// The page record kept while the program runs.
ssnd_page *ssnd_page_shared();
// While the "Messages are going out" question is open: draws it and acts on its answer.
void ssnd_dialog(ssnd_page *p, client_state *cs);
