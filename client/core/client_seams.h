// What the client core asks of the parts above it, which have no registration of their own: a
// toast (with a notification kind or without), the toolkit's themes and the clock's zone, the
// notification kinds' preference record, the messages model's echo of a line just sent, and the
// settings model's tickets. One table, registered once at start-up by the program, which has those
// parts (a test registers its own, and takes it back with null); a different table offered while
// one is registered is refused and logged. A question with no answer registered has today's
// answer, given here in one place: nothing shown or applied, theme -1, no theme id, an empty
// preference record, no echo, settings tickets all 1 with nobody waiting on their answer.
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
    // Unix ms (0 until known) give it its place. The line's echo mark (0 when none was shown)
    // takes it back (messages_take_back) when the station refuses the line.
    uint32_t (*messages_add_local)(client_state *cs, const char *sender, const char *dst, const char *text,
                                   int64_t station_ms, int64_t outbox_floor);
    void (*messages_take_back)(client_state *cs, uint32_t echo);
    int64_t (*outbox_max_id)(client_state *cs);
    int64_t (*station_now_ms)(client_state *cs);
    // The settings model's tickets for tracked settings commands: a new ticket with the slot its
    // answer goes to, and that answer (accepted when the command carried no error).
    int32_t (*settings_ack_begin)(client_state *cs, void **slot);
    void (*settings_ack_answer)(void *slot, bool accepted);
};

// Registers the table (copied): true when it is the one now registered. Null takes it back; the
// same table again changes nothing; a different one while one is registered is refused (false,
// logged "lent_table_refused" with the table's name).
bool client_seams_install(const client_seams *seams);
const client_seams &client_seams_get();

// The questions, answered by the registered table or by today's answer.
void client_seams_toast(client_state *cs, int level, const char *tag, const char *text);
void client_seams_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text);
int client_seams_theme_find(const char *id);
const char *client_seams_theme_at(int index);
// A tracked settings command's ticket (1 with no slot when no settings model answers) and its
// answer to the slot (ignored for a null slot).
int32_t client_seams_settings_ack_begin(client_state *cs, void **slot);
void client_seams_settings_ack_answer(void *slot, bool accepted);
