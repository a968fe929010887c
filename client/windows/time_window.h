// The Time window ("time"): every clock the client knows (this computer, the station, WWV by
// radio), setting the station's clock from this computer, and the WWV check dialog that starts,
// follows and stops the daemon's check. It asks the station for the check's state every 10 s, every
// second while the dialog is open or a check runs. UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

// What the program lends the window: the WWV commands that live with the program.
struct time_window_acts {
    bool (*get_wwv_check)(client_state *cs);
    int (*wwv_check)(client_state *cs, const char *action);
};
void time_window_lend(const time_window_acts *acts);

void time_window_draw(vd_window *w, client_state *cs, Rectangle content);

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
bool time_window_first_page(const client_state *cs, double now_s);
void time_window_reset();
