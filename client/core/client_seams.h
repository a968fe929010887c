// The client core's questions to the parts above it that have no registration of their own: a
// toast (with a notification kind or without), the toolkit's themes and clock zone, the
// notification kinds' preference record and the messages model's echo of a line just sent. One
// table, installed once at start-up by the program that has those parts (tests install their
// own); a question with no answer installed has today's answer, given here in one place: nothing
// shown or applied, theme -1, no theme id, an empty preference record, no echo, settings tickets
// all 1 with nobody waiting on their answer, no navigation, no sharing, no radio test
// command sent. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct notif_prefs;

enum client_toast_level { TOAST_INFO = 0, TOAST_SUCCESS = 1, TOAST_WARNING = 2, TOAST_ERROR = 3 };

struct client_seams {
    // A toast with its navigation tag.
    void (*toast)(client_state *cs, int level, const char *tag, const char *text);
    // A toast of a notification kind ("emerg_not_sent", "radio_lost", ...).
    void (*notify_toast)(client_state *cs, const char *kind, int level, const char *tag, const char *text);
    // The toolkit's themes: the index of a theme id (0, the classic theme, for an unknown id) and
    // the id at an index (null past the end).
    int (*theme_find)(const char *id);
    const char *(*theme_at)(int index);
    // Sets the clock's display zone (0 UTC, 1 local, 2 named) and makes it the toolkit's time
    // conversion.
    void (*time_zone_apply)(int mode, const char *name);
    // The notification kinds own their preference record: the defaults of every kind, parsing the
    // file's lines over them, bringing values into range, and writing the lines (the length written,
    // at most cap - 1).
    void (*notif_defaults)(notif_prefs *p);
    void (*notif_parse)(notif_prefs *p, const char *text);
    void (*notif_clamp)(notif_prefs *p);
    size_t (*notif_format)(const notif_prefs *p, char *buf, size_t cap);
    // The messages model shows a line the operator just sent, waiting for an outbox row newer than
    // outbox_floor; the outbox model's highest id (0 when none) and the station clock's time in
    // Unix ms (0 until known) give it its place.
    void (*messages_add_local)(client_state *cs, const char *sender, const char *dst, const char *text,
                               int64_t station_ms, int64_t outbox_floor);
    int64_t (*outbox_max_id)(client_state *cs);
    int64_t (*station_now_ms)(client_state *cs);
    // The settings model's tickets for tracked settings commands: a new ticket with the slot its
    // answer goes to, and that answer (accepted when the command carried no error).
    int32_t (*settings_ack_begin)(client_state *cs, void **slot);
    void (*settings_ack_answer)(void *slot, bool accepted);
    // Opens what a navigation tag names (the program's navigation).
    void (*navigate)(client_state *cs, const char *tag);
    // Installs the share-by-mail hook the toolkit's selection menu calls (text, second text).
    void (*share_hook_set)(void (*hook)(const char *text, const char *second));
    // Hands an applet a named text argument for its opening ("chat", "to", a callsign).
    void (*applet_open_with)(const char *applet, const char *arg, const char *value);
    // Opens the mail composer addressed to a callsign with a subject and, when not empty, a body.
    void (*compose_mail)(client_state *cs, const char *to, const char *subject, const char *body);
    // An automatic reconnection episode is running.
    bool (*reconnecting)(client_state *cs);
    // The radio's self test and CAT profile: ask the station for their state (the self test's
    // with the rig's), start, cancel, and send the typed readings ("hz:value" list); the audio
    // levels the self test shows beside them. 0 when the command went.
    int (*self_test_ask)(client_state *cs);
    int (*audio_levels_ask)(client_state *cs);
    int (*self_test_start)(client_state *cs, bool manual, bool lower_power);
    int (*self_test_cancel)(client_state *cs);
    int (*self_test_readings)(client_state *cs, const char *text);
    int (*cat_profile_ask)(client_state *cs);
    int (*cat_profile_start)(client_state *cs, bool key_test, bool usb_serial);
    int (*cat_profile_cancel)(client_state *cs);
};

// Installs the table (copied); null restores the empty one.
void client_seams_install(const client_seams *seams);
const client_seams &client_seams_get();

// The questions, answered by the installed table or by today's answer.
void client_seams_toast(client_state *cs, int level, const char *tag, const char *text);
void client_seams_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text);
int client_seams_theme_find(const char *id);
const char *client_seams_theme_at(int index);
// A tracked settings command's ticket (1 with no slot when no settings model answers) and its
// answer to the slot (ignored for a null slot).
int32_t client_seams_settings_ack_begin(client_state *cs, void **slot);
void client_seams_settings_ack_answer(void *slot, bool accepted);
// Navigation to a tag; nothing opens when no navigation is installed.
void client_seams_navigate(client_state *cs, const char *tag);
// Hands the share-by-mail hook on; nowhere to share when no toolkit takes it.
void client_seams_share_hook_set(void (*hook)(const char *text, const char *second));
// False when no reconnection controller is installed.
bool client_seams_reconnecting(client_state *cs);
// False when no applet host is installed or the applet does not take it.
bool client_seams_applet_open_with(const char *applet, const char *arg, const char *value);
// False when no composer is installed.
bool client_seams_compose_mail(client_state *cs, const char *to, const char *subject, const char *body);
// The radio test commands; -1, nothing sent, when no program answers.
int client_seams_self_test_ask(client_state *cs);
int client_seams_audio_levels_ask(client_state *cs);
int client_seams_self_test_start(client_state *cs, bool manual, bool lower_power);
int client_seams_self_test_cancel(client_state *cs);
int client_seams_self_test_readings(client_state *cs, const char *text);
int client_seams_cat_profile_ask(client_state *cs);
int client_seams_cat_profile_start(client_state *cs, bool key_test, bool usb_serial);
int client_seams_cat_profile_cancel(client_state *cs);
