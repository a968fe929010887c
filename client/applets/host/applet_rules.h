// What an applet may do to the station and how often, and the words it is told when it may not:
// the daemon commands open to applets, the radio, keying, update and radio-test refusals, rate
// records for sends, radio changes, notifications and window openings, the text cleaning every
// applet-supplied text goes through, callsign normalisation and the applets' navigation tags.
// Pure functions over fixed tables and the caller's rate records; UI thread only (refusal texts
// with a name in them are built into shared buffers the next refusal overwrites).
#pragma once

#include <cstddef>

// {last accepted action, start of the counting window, actions counted in it}, seconds of the
// client's steady clock; zeroed means never.
struct applet_rate {
    double last;
    double window_start;
    int count;
};

// A refusal: the reason in plain words and a short code, or both null when allowed.
struct applet_refusal {
    const char *reason;
    const char *code;
};

bool applet_cmd_listed(const char *cmd);
// "message" for send; "text" for the text-carrying chat commands; null for others.
const char *applet_cmd_text_key(const char *cmd);
// Why a request for cmd is refused (text_len -1 when it carries no text), or null.
const char *applet_cmd_refusal(const char *cmd, long text_len, bool station_chat_granted);
// One of the eight commands that change the radio; with lifts_guard also set_tx_inhibit (turning
// the inhibit off), set_aprs_beacon (turning a beacon on) and set_relay_policy, so no applet
// lifts a guard on transmitting without the radio grant. The caller reads lifts_guard from the
// command's parameters (set_relay_policy counts whatever they say).
bool applet_cmd_is_rig_write(const char *cmd, bool lifts_guard = false);
bool applet_is_marker_cmd(const char *cmd);
bool applet_cmd_is_stop(const char *cmd);
bool applet_fzevra_key_ok(const char *key);
// The radio refusal of a command that applet_cmd_is_rig_write(cmd, lifts_guard) names (others
// pass); bad_key is a set_fzevra_config key applets may not set, or null.
applet_refusal applet_rig_refusal(const char *cmd, bool lifts_guard, bool rig_granted, bool operator_acting,
                                  const char *bad_key);
applet_refusal applet_keying_refusal(const char *cmd, bool shipped_unchanged);
applet_refusal applet_update_refusal(bool shipped_unchanged, bool acting_required, bool operator_acting, double now,
                                     double *last_time, double min_interval);
applet_refusal applet_radio_test_refusal(bool shipped_unchanged, bool acting_required, bool operator_acting);
// Levenshtein distance over bytes; 99 when either text is longer than 48 bytes.
int applet_edit_distance(const char *a, const char *b);

// Rate takes: a refusal text (nothing recorded), or null with the action recorded.
const char *applet_send_take(applet_rate *r, double now, bool in_view);
const char *applet_send_notice(const char *cmd, const char *title, const char *dst);
const char *applet_rig_take(applet_rate *r, double now);
const char *applet_notify_take(applet_rate *mine, applet_rate *all, double now);
applet_refusal applet_open_take(applet_rate *mine, applet_rate *all, double now, bool caller_in_view,
                                bool target_visible);
bool applet_rate_ok(const applet_rate *r, double now, double min_gap, double window, int max);
void applet_rate_note(applet_rate *r, double now, double window, bool count_it);

bool applet_operator_acted(bool focused, bool in_view, bool released_inside, bool key_pressed, bool wheel_inside);

// Cleans src into dst (size bytes): control bytes to spaces (TAB and LF kept when asked), valid
// UTF-8 copied whole, any other byte of 0x80 or above to '?'. The length written.
size_t applet_text_clean(char *dst, size_t size, const char *src, size_t len, bool keep_tabs_newlines);
// Null when fine, else "is empty", "is too long" or "has control characters or is not valid UTF-8".
const char *applet_key_check(const char *key, size_t len, size_t max);
// The callsign in capitals into dst (16 bytes); false (dst empty) when it is not one.
bool applet_call_normalize(const char *text, size_t len, char *dst);
const char *applet_place_tag(const char *place);
int applet_nav_key_room(const char *name);
bool applet_nav_make(const char *name, const char *key, char *out, size_t size);
// Splits "name:rest"; false when the name is not 1 to 28 bytes or the rest is above 31.
bool applet_nav_parse(const char *target, char *name, size_t name_size, char *rest, size_t rest_size);
const char *applet_stop_notice(const char *title, const char *dst);
const char *applet_core_alias(const char *id, bool want_alias);
