// The station clock watch: the station's last reported time, a check of this computer's clock
// against the Date header of the project's web server (a curl child, polled every frame), the
// comparison of the two clocks every frame, the station's clock set by the client when the rules
// allow it (else one notice and the clock dialog wanted), and set_station_time when the operator
// asks. One record per client state (cs->clock); the internet check is one per process. UI time is
// the link's clock in seconds. UI thread only.
#pragma once

#include <cstdint>

#include "client/models/clock_logic.h"

struct client_state;

struct station_time_view {
    bool known = false;
    int64_t station_ms = 0;
    int64_t at_device_ms = 0;
    bool own_source = false;
    char set_by[12] = {};
    int64_t offset_ms = 0;
    bool os_stepped = false;
    uint32_t session_seen = 0;
    bool auto_tried = false;
    double auto_at = 0;
    bool auto_failed = false;
    bool set_pending = false;
    bool set_ok = false;
    char status_text[160] = {};
    bool disagree = false;
    bool dialog_open = false;   // the watch wants the dialog
    bool dialog_asked = false;  // the operator asked for it (the dialog shows only then)
    bool notified = false;
    clock_leave_note left_note = {};
    // The dialog's own: shown since the last frame, on its page to enter the time, and the date
    // and time typed there.
    bool dialog_shown = false, dialog_enter = false;
    char dialog_date[16] = {}, dialog_time[12] = {};
};

station_time_view *station_clock_create();
void station_clock_destroy(station_time_view *v);

// The curl program and the address whose Date header is trusted (the build's, until replaced).
void station_clock_set_check(const char *curl_path, const char *url);

void station_time_on_status(client_state *cs, const char *answer);
void station_time_tick(client_state *cs, double ui_time);
int64_t station_time_station_now(const client_state *cs);
int64_t station_time_device_now(double ui_time, bool *checked);
void station_time_set_now(client_state *cs, double ui_time);
void station_time_set_entered(client_state *cs, int64_t unix_ms);
void station_time_leave_it(client_state *cs, int64_t diff_ms);
// The operator asks for the clock dialog (the "station_clock" navigation), and the dialog closed.
void station_time_dialog_ask(station_time_view *v);
void station_time_dialog_closed(station_time_view *v);

// The internet time check reaches the build's web server (a HEAD request through curl): off, it
// never starts, and this computer's clock is used unchecked (zevra-client --no-time-check).
void nt_set_off(bool off);
bool nt_off();
void nt_request(double ui_time, double max_age_s);
bool nt_checked(double ui_time, double max_age_s, int64_t *offset, int64_t *uncertainty);
bool nt_busy();
const char *nt_how();
// Forgets the internet check (stopping a running child): a new process's start.
void nt_reset();
