// The Rig control page of the Settings window, its state and cycle without the drawing: the
// visit's requests and refreshes, following the station's rig configuration, the edit state for
// the window's apply bar, the check and apply of the guided choice, the manual fields and the poll
// period, the slow-class question's answers, discard, and the entries of the radio list.
// The page asks the station through the rig actions (client/actions/act_rig.h). One page record per Settings window; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rig_choice.h"
#include "client/toolkit/vui_popup.h"

struct client_state;


enum { SRIG_MANUAL_KINDS = 4 };
extern const char *const k_srig_manual_kinds[SRIG_MANUAL_KINDS];  // "none", "ptt-serial", "omnirig", "dummy"

struct srig_page {
    rig_guided g{};
    bool dirty = false;
    rig_params sent{};
    bool sent_valid = false;
    int32_t sent_ticket = 0;
    int32_t m_kind = 0;
    char m_dev[256] = {}, m_ini[256] = {}, m_pdev[256] = {}, m_baud[12] = {};
    int32_t m_line = 0;
    bool m_invert = false, m_dirty = false, manual_open = false;
    char poll[12] = {};
    bool p_dirty = false;
    uint8_t slow = 0;  // the slow-class question: 0 closed, 1 open
    bool slow_key = false;
    char slow_head[200] = {};
    char search[48] = {};
    int64_t seed_gen = -1, m_seed_gen = -1;
    double seen = -1e9;
    bool entered = false;
    uint32_t asked = 0;
    double last_poll = 0, ports_poll = 0, rigs_poll = 0;
    double rs_drawn_at = -1;  // when the Radio settings section was last drawn
    double cp_asked = -1e9;   // when the CAT profile status was last asked
    bool more = false;        // the summary's details and the rig file's facts shown (More) or hidden (Less)
    bool more_seen = false;   // More took its starting state from the summary
    rig_config taken{};       // the station's configuration the page took in last, to notice a change
    // The page's drop-downs: radio, port, keying and keying port; DTR, RTS, the manual kind and line.
    vui_dropdown_state radio_dd{}, port_dd{}, key_dd{}, keyport_dd{};
    vui_dropdown_state dtr_dd{}, rts_dd{}, kind_dd{}, line_dd{};
};

// The page record kept while the program runs (the Settings window and the reminder share it).
srig_page *srig_page_shared();
// The radio settings reminder, once a frame whether or not the page shows: wall in seconds since
// 1970, now on the page's clock. Nothing is shown while the section was drawn less than 1 s ago.
int srig_frame(srig_page *p, client_state *cs, double wall, double now);

// The visit and its refreshes, at the start of each draw. Times on the page are seconds of the
// link's steady clock (zevra_link_now_ms / 1000).
void srig_visit(srig_page *p, client_state *cs, double now, bool popup_open);
// Frames a second the page needs while nothing else wakes the window: 2 while it showed less
// than 1 s ago and the link is up (its refreshes run in its frames, and a longer gap starts the
// visit over), else 0.
float srig_idle_hz(const srig_page *p, const client_state *cs, double now);
// Takes the station's rig configuration in when its generation moved.
void srig_follow(srig_page *p, client_state *cs);
// 0 unchanged, 1 changed and not applied, 2 sent and waiting for the station.
int srig_edit_state(srig_page *p, client_state *cs);
// Why Apply must stop, or null.
const char *srig_check(const srig_page *p, client_state *cs);
// Applies what changed (edit state 1 only); the slow-class question may open instead.
void srig_apply(srig_page *p, client_state *cs);
// The question's answer (event 1 "Use this radio", 2 "Choose another", 3 closed, 4 hidden); the
// action taken; *applied when the choice went out.
int srig_answer(srig_page *p, client_state *cs, int event, bool *applied);
void srig_discard(srig_page *p, client_state *cs);
// The five slow-class facts from the FM mode and keying views.
void srig_slow_ctx(client_state *cs, rig_slow_ctx *ctx);
// The radio chosen on Rig control and not applied yet, against the radio in use (not valid while
// the choice is unchanged or already sent).
void srig_pending(const srig_page *p, const client_state *cs, rig_pending *out);
// The operator picks a radio: the keying choice goes back to the new radio's default.
void srig_pick_radio(srig_page *p, client_state *cs, const char *radio);

// The radio list: "none", "line-only", the rows the search keeps, the chosen row when hidden, or
// "(not found) %s" for a chosen file the station does not list (the bare file name until its list
// came): at most SRIG_RADIO_ROWS rows of the catalogue, the chosen one added after them.
enum { SRIG_RADIO_ROWS = 128, SRIG_RADIO_ENTRIES = 2 + SRIG_RADIO_ROWS + 1 };
struct srig_radio_entry {
    char value[96];
    char label[128];
    bool muted;
};
int srig_radio_entries(const cs_rigs *rigs, const char *search, const char *chosen, srig_radio_entry *out, int capacity);
// "%d of %d rig files match." while a search is typed, else "%d rig files.".
void srig_radio_count_words(const cs_rigs *rigs, const char *search, char *buf, size_t size);

// The Radio self test page: what still stands in the way of the self test (null when nothing does,
// and always while one runs; "Radio self test" is enabled exactly then), and the CAT profile status
// asked while connected, at once and then at most every 10 s until one arrives.
const char *srig_selftest_need(const client_state *cs);
bool srig_catprofile_tick(srig_page *p, client_state *cs, double now);

// The answer buttons of a radio settings group ("setup" or "settings"), in order: "Apply now and at
// every connect" (may apply, current answer not "apply"), "Apply once" (may apply), the never label
// (may apply, current answer not "never"), "Ask again" (may ask again). The count.
struct srig_answer_button {
    const char *label;
    const char *answer;
};
int srig_answer_buttons(bool may_apply, bool may_ask, const char *current, const char *never_label,
                        srig_answer_button *out, int capacity);
// A button's press: rig_settings_consent {"answer","group"}, only while connected.
bool srig_consent(client_state *cs, const char *group, const char *answer);

// Draws the Rig control page's guided choice (the radio, its serial port and its keying) at x, y in
// width w, after the visit and following the station; the height used. now on the page's clock.
int srig_body(srig_page *p, client_state *cs, int x, int y, int w, double now);
// While the slow-class question is open: draws it and acts on its answer (the action of
// srig_answer, 0 while no answer came); *applied when the choice went out.
int srig_dialog(srig_page *p, client_state *cs, bool *applied);

// Draws what surrounds the guided choice on the Rig control page: the summary of the station's rig
// control with its More/Less button, the search field of the radio list, the rig file's facts with
// the keying line overrides and the polling field (while More is open), and the manual
// configuration; each returns the height used.
int srig_summary(srig_page *p, client_state *cs, int x, int y, int w);
int srig_search(srig_page *p, int x, int y, int w);
int srig_more(srig_page *p, client_state *cs, int x, int y, int w);
int srig_manual(srig_page *p, client_state *cs, int x, int y, int w);
// Draws the radio's own settings proposal with its answer buttons and the Not now snooze (wall in
// seconds since 1970, now on the page's clock, which marks the section as seen); the height used.
int srig_radio_settings(srig_page *p, client_state *cs, int x, int y, int w, double now, double wall);
// Draws the Radio self test section under the heading the window gives it: what stands in the way,
// "Radio self test" and "Profile radio CAT control", which open the Diagnostics window; asks the
// CAT profile status as it is due.
int srig_selftest_body(srig_page *p, client_state *cs, int x, int y, int w, double now);
