// The Time window ("time"): every clock the client knows (this computer, the station, WWV by
// radio, GPS, another station), the station's clock-looks-off notice, the time source (this
// computer, a typed time, WWV with its frequency correction), and the WWV check dialog that starts,
// follows and stops the daemon's check. It asks the station for the check's state every 10 s, every
// second while the dialog is open or a check runs. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

void time_window_draw(vd_window *w, client_state *cs, Rectangle content);
// One picture a second while idle (the clocks tick), and the window's icon: a clock face.
float time_idle_hz(vd_window *w, client_state *cs);
void icon_time(Rectangle r);

// Whether the check's state is asked now: connected, and never received or the interval (1 s
// while the dialog is open or a check runs, else 10 s) passed since the last ask.
bool time_poll_due(bool connected, bool received, bool fast, double since_last_s);
// Whether the dialog shows its first page: no check runs and Start was not pressed, or was
// pressed more than 2 s ago while the check still shows the run it showed at the press.
bool time_dialog_first_page(bool running, bool pressed, double since_press_s, int64_t started_ms,
                            int64_t started_at_press);

// The window's per-frame poll, as the draw runs it (tests call it with their own clock).
void time_window_tick(client_state *cs, double now_s);
// Opens the WWV dialog and presses its Start, as the buttons do (tests).
void time_window_open_dialog(client_state *cs);
void time_window_press_start(client_state *cs, double now_s);
bool time_window_first_page(client_state *cs, double now_s);
void time_window_reset(client_state *cs);

// The station's "clock looks off" notice while connected and no check runs: true with its text in
// buf and the offer (0 none, 1 check WWV, 2 set the clock, 3 set this computer's own clock).
bool time_clock_notice(const client_state *cs, double now_s, char *buf, size_t size, int *offer);
// The clock rows' detail lines and tones (0 plain, 1 muted, 2 good); the station's and WWV's
// return their time now, 0 when there is none.
void time_device_line(double now_s, char *buf, size_t size, int *tone);
int64_t time_station_line(const client_state *cs, int64_t device_ms, char *buf, size_t size, int *tone);
int64_t time_wwv_line(const client_state *cs, double now_s, char *buf, size_t size, int *tone);
// A typed date and time in the display zone: "That is ..." and true, or the hint and false.
bool time_typed_line(const char *date, const char *time, char *buf, size_t size, int64_t *ms);
// Whether the hourly correction's button is enabled: it can always be stopped, but started only
// for a radio Zevra tunes by CAT.
bool time_hourly_enabled(bool connected, bool may, bool hourly_on, bool can_set_freq);
// The chosen time source (0 this computer, 1 typed, 2 WWV, 3 another station).
int time_window_source(const client_state *cs);
void time_window_source_set(client_state *cs, int index);
// The window's record, made as its window opens and freed as it closes (the kind's make and free);
// what outlives it is the wwv model's (cs_time_check).
void *time_window_make(client_state *cs);
void time_window_free(void *record);
