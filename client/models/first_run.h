// The set-up checklist a new station works through before it transmits (callsign and grid, rig
// control and keying, the transmit inhibit, a key test, the sound device, the transmit level, the
// radio self test and the telemetry notice), read from the other station models; when the set-up
// window is raised at start; the layout's freshness mark; and the phone edition's welcome texts
// and seen marker. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

enum { FR_ROWS = 8, FR_DETAIL = 640 };
enum { FR_WAITING = 0, FR_TODO = 1, FR_DONE = 2, FR_PROBLEM = 3, FR_NEEDS_EARLIER = 4 };
enum { FR_ACT_OPEN = 0, FR_ACT_KEY_TEST = 1, FR_ACT_KEY_STOP = 2, FR_ACT_SAVE_IDENTITY = 3, FR_ACT_USE_SOUND = 4 };

struct fr_row {
    int32_t index = 0, state = FR_WAITING;
    const char *title = "", *label = "", *label_short = "", *tag = nullptr;
    char detail[FR_DETAIL] = {};
    int32_t action = FR_ACT_OPEN;
};

// The connection's start-up flags: the saved layout's answer arrived, and the raise was decided.
struct cs_first_run {
    bool layout_arrived = false, raise_decided = false;
};

cs_first_run *first_run_create();
void first_run_destroy(cs_first_run *m);

void fr_rows(const client_state *cs, fr_row rows[FR_ROWS]);
int fr_done_count(const fr_row rows[FR_ROWS]);
const char *fr_close_label(const fr_row rows[FR_ROWS]);
const char *fr_nav_tag(int index);
// What a radio test still needs before it may run, with the tag of the place to fix it; null
// when it may run.
const char *fr_test_needs(const client_state *cs, bool needs_sound, const char **tag);
// The first problem of a typed callsign and grid; null when there is none.
const char *fr_identity_check(const char *callsign, const char *grid);
bool fr_callsign_is_placeholder(const char *callsign);
bool fr_identity_changed(const client_state *cs, const char *callsign, const char *grid);
bool fr_sound_changed(const char *cur_backend, const char *cur_capture, const char *cur_playback,
                      const char *backend, const char *capture, const char *playback);
bool fr_inhibit_press_value(const client_state *cs);
const char *fr_inhibit_button(const client_state *cs);
const char *fr_inhibit_button_short(const client_state *cs);

// The layout answer arrived (the client's entry calls it).
void fr_layout_arrived(client_state *cs);
// True once per connection: after both the layout and the configuration arrived, when the
// station still has transmit inhibited.
bool fr_take_raise(client_state *cs);
void fr_connection_lost(client_state *cs);
bool fr_defaults_due(bool pending, bool no_host, bool raise_decided, bool window_open, bool all_done);
bool fr_layout_is_fresh(const char *layout);
// Marks a layout the client made itself as fresh, when the buffer has room; true when marked.
bool fr_layout_mark_fresh(char *layout, size_t capacity);
struct fr_rect {
    int x = 0, y = 0, w = 0, h = 0;
};
fr_rect fr_place(fr_rect work, int want_w, int want_h, int min_w, int min_h, int margin);

// The phone edition's welcome.
const char *wl_paragraph(int index);
const char *wl_report_pointer();
bool wl_should_raise(bool phone_edition, bool seen);
char *wl_seen_path(char *buf, size_t size, const char *folder);
bool wl_seen_load(const char *path);
bool wl_seen_save(const char *path);
