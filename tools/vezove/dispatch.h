// The event dispatch: the line reader hands it every event line and every free-text line it could
// name, and it turns each into facts of the log_summary: the special handling of the row's slot
// (keying, radio control, sound, receiver, system), then the common tail every line passes
// through (the per-key counter, the timeline note that folds repeats into spells, and the
// hardware-fault episode). One thread; the record is the caller's.
#pragma once

#include "tools/vezove/event_table.h"

struct log_summary;
struct ls_counter;

enum : int { LEVEL_INFO = 0, LEVEL_WARN = 1, LEVEL_ERROR = 2 };

// Hardware-fault episode event types.
enum ep_type : int {
    EP_TIMEOUT = 0,
    EP_WRITE_FAILED = 1,
    EP_PORT_LOST = 2,
    EP_KEY_REFUSED = 3,
    EP_ACCESS_REFUSED = 4,
    EP_PORT_GIVEN_UP = 5,
    EP_PORT_BACK = 6,
    EP_SOUND_LOST = 7,
    EP_SOUND_BACK = 8,
    EP_USB_DROPPED = 9,
    EP_USB_BACK = 10,
    EP_OTHER_SERIAL = 11,
    EP_OTHER = 12,
};

// One line: t on its run's clock, level LEVEL_*, the message from the event word (or the free
// text) on, its row or nullptr, its key, and whether it is a structured event.
void ls_handle(log_summary *s, double t, int level, const char *message, const event_row *row, const char *key,
               bool structured);

// The counter of key (cut to 79 characters), made when new; nullptr when the table is full.
ls_counter *ls_count_slot(log_summary *s, const char *key);
// Counts one line in a counter (count, level count, first and last time and run).
void ls_count_line(log_summary *s, ls_counter *c, int level, double t, const event_row *row);

// Keying and radio-control handling of slots 1 to 24 and 49 to 52; true when the line ends there.
// grade, detail and flag may be changed for the common tail.
bool ls_dispatch_keying(log_summary *s, double t, int level, const char *message, const event_row *row,
                        int *grade, char *detail, bool *flag, char *counter_key);
// Sound, receiver, network and system handling of slots 25 to 48.
void ls_dispatch_other(log_summary *s, double t, int level, const char *message, const event_row *row,
                       int *grade, char *detail);

// Feeds the open hardware-fault episode.
void ls_ep_event(log_summary *s, int type, double t, bool keyed, double seconds_into_tx);
void ls_ep_close(log_summary *s);
// The failed key-down streak folded into the worst and ended.
void ls_streak_end(log_summary *s);
// The current run's sound device up (true) or down.
void ls_audio_state(log_summary *s, bool up);
struct cat_entry;
// Appends one line to the radio-control timeline ring (made on first use).
void ls_cat_push(log_summary *s, const cat_entry *line);
