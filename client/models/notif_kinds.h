// The notification kinds: every notice the client raises belongs to one of 35 kinds, each with the
// channels it can use (pop-up, sound, phone, list, badge), those on by default and those always
// on, its tone and the pop-up's stay. The operator's choices live in notifications.cfg (read and
// written by the client core with the record functions here); np_install makes a record the one in
// force. Also the one road of a notice to the toast queue (np_toast), the kind of a station report
// code and the radio-readiness rules. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/client_prefs.h"
#include "client/models/notify.h"

enum { NP_TONE_NONE = 0, NP_TONE_EMERGENCY = 1, NP_TONE_DRILL = 2, NP_TONE_CHAT = 3, NP_TONE_MAIL = 4, NP_TONE_ERROR = 5 };
enum { NP_ACTION_DONE = 33, NP_ACTION_PROBLEM = 34 };

struct notif_kind {
    const char *name;
    const char *label;
    const char *help;
    int32_t group;
    uint8_t has, on, locked;
    int32_t tone;
    const char *why_locked;
};

const notif_kind *np_row(int kind);
const char *np_group_name(int index);
const char *np_channel_name(int bit);
const char *np_life_name(int index);
int np_kind_find(const char *name);

void np_defaults(notif_prefs *p);
void np_clamp(notif_prefs *p);
// The file's text; the length of the complete lines written (at most size - 1).
size_t np_format(const notif_prefs *p, char *buf, size_t size);
// Defaults, then the file's lines over them, then clamped.
void np_parse(notif_prefs *p, const char *text);
// The record in force (kept by address; null: the built-in defaults).
void np_install(notif_prefs *p);
const notif_prefs *np_prefs();

bool np_on_in(const notif_prefs *p, int kind, int bits);
bool np_locked(int kind, int bits);
int np_tone_in(const notif_prefs *p, int kind);
// The pop-up's stay of the record in force: -1 display setting, 0 until clicked, 5, 10, 30.
double np_life_s(int kind);
bool np_set(notif_prefs *p, int kind, int bit, bool on);
bool np_set_tone(notif_prefs *p, int kind, int tone);
bool np_set_life(notif_prefs *p, int kind, int stay);

int np_kind_untagged(int level);
// Bit 1: the kind pops up; bit 2: it is listed. The stay in seconds goes to stay_s when given.
int np_toast_policy(int kind, int level, double *stay_s);
// The function that queues toasts; np_toast (notify.h) does nothing (0) while none is installed.
typedef uint64_t (*np_toast_fn)(int kind, int level, const char *text, const char *tag, uint64_t uid);
void np_toast_hook(np_toast_fn fn);
// The phone edition's notification file ("mail=%d\ntext=%d\nemergency=%d\n").
void np_phone_file(const notif_prefs *p, char *buf, size_t size);

// Radio readiness (np_radio_state in notify.h): the one-time greeting of a station without a radio.
bool np_radio_greet_due(int state, bool greeted);
