// The client core's calls into the parts that come later (toolkit toasts, notification kinds,
// operating and station models, settings pages, applets). One table, installed once at start-up
// by the program that has those parts (tests install fakes); until a slot is filled its question
// has today's answer: nothing shown, nothing applied, the documented default returned.
// UI thread only.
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
    // A stream event for the model handler named (for example "cs_messages_on_event").
    void (*model_event)(client_state *cs, const char *handler, const char *stream, const char *event);
    // A command's answer for the model handler named (for example "cs_radio_on_get_status_resp");
    // err is set when the command failed.
    void (*model_answer)(client_state *cs, const char *handler, const char *answer, const char *err);
    // The same for an answer that concerns one cluster member.
    void (*model_member_answer)(client_state *cs, const char *handler, const char *member, const char *answer,
                                const char *err);
    // A session began or ended: the organization model empties its accounts and sessions list.
    void (*session_reset)(client_state *cs);
    // The messages model shows a line the operator just sent, waiting for an outbox row newer than
    // outbox_floor.
    void (*messages_add_local)(client_state *cs, const char *sender, const char *dst, const char *text,
                               int64_t station_ms, int64_t outbox_floor);
    // The highest outbox id the client holds (0 when none).
    int64_t (*outbox_max_id)(client_state *cs);
    // The station clock's time in Unix ms (0 until known).
    int64_t (*station_now_ms)(client_state *cs);
    // The operator's explanation of who may do a refused command; true when written into buf.
    bool (*role_refusal_text)(client_state *cs, int posture, const char *required, const char *err, char *buf,
                              size_t cap);
    // The settings acknowledgement ring: a ticket (never 0) for a command a settings page waits
    // for, and its outcome.
    uint32_t (*settings_ack_begin)(client_state *cs);
    void (*settings_ack_answer)(client_state *cs, uint32_t ticket, bool accepted);
    // Offers a value to an applet window; true when one took it.
    bool (*applet_open_with)(client_state *cs, const char *applet, const char *key, const char *value);
    // Asks the frame loop to open a tag.
    void (*navigate)(client_state *cs, const char *tag);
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
    // Installs the toolkit's share-by-mail hook (the selection menu's Share item calls it).
    void (*share_hook_set)(void (*hook)(const char *text));
    // A saved document ("map_objects", "beacons", "friends") as its model writes it: the length
    // written (below cap), or 0 when there is nothing to save.
    size_t (*doc_serialize)(client_state *cs, const char *doc, char *buf, size_t cap);
};

// Installs the table (copied); null restores the empty one.
void client_seams_install(const client_seams *seams);
const client_seams &client_seams_get();
