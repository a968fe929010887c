// The client core's questions to the parts above it that have no registration of their own: a
// toast (with a notification kind or without) and the toolkit's themes. One table, installed once
// at start-up by the program that has those parts (tests install their own); a question with no
// answer installed has today's answer, given here in one place: nothing shown, theme -1 and no
// theme id. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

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
};

// Installs the table (copied); null restores the empty one.
void client_seams_install(const client_seams *seams);
const client_seams &client_seams_get();

// The questions, answered by the installed table or by today's answer.
void client_seams_toast(client_state *cs, int level, const char *tag, const char *text);
void client_seams_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text);
int client_seams_theme_find(const char *id);
const char *client_seams_theme_at(int index);
