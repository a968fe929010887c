// The speaker check: an alert played on the sound device that feeds the radio would go out on
// the air and could key the transmitter, so no alert plays on an output until this check has shown
// it is not the station's transmit device. It compares a candidate output with the transmit
// device the station reports (by id, by sound-card keys and by name) and gives a verdict with a
// sentence for the operator. SDL2 lists names without ids, so on this client the names and the
// default flag decide; when the station transmits on a real device whose name is not known yet
// the answer is "wait" (5), never a guess. Pure functions; UI thread in practice.
#pragma once

#include <cstddef>

#include "client/sound/sound_backend.h"

enum {
    ALERT_OK = 0,             // not the transmit device
    ALERT_OTHER_HOST = 1,     // the radio is on another computer
    ALERT_NULL_BACKEND = 2,   // the station sends to no sound device
    ALERT_NO_SPEAKER = 3,
    ALERT_NOT_CONNECTED = 4,  // the chosen speaker is not listed (worded by the policy)
    ALERT_WAIT = 5,           // the transmit device is not known yet
    ALERT_IS_TX = 6,
    ALERT_TX_DEFAULT = 7,     // the station transmits on the default output, and this is it
};

// The station's transmit device as the station reports it, and its name once resolved.
struct alert_tx_audio {
    bool known = false;     // the station said which device it transmits on
    char backend[24] = {};  // "alsa", "pulse", "null", ...
    char device[160] = {};  // the device id the station uses
    char tx_name[256] = {};  // its friendly name, "" until resolved
    bool tx_is_default = false;
    char lookup_key[200] = {};  // "backend|device" of the last name lookup
};

struct alert_env {
    bool same_host = true;  // the station runs on this computer
};

// The verdict for speaker (NULL: none chosen) against tx (NULL: not reported); the sentence in
// buf when given. env NULL: the station on this computer.
int alert_device_check(const alert_tx_audio *tx, const sound_device *speaker, const alert_env *env, char *buf,
                       size_t size);
// Index of the first default output when its verdict plays; -1 otherwise.
int alert_device_suggest(const alert_tx_audio *tx, const sound_device *outputs, int count, const alert_env *env);
bool alert_dev_verdict_plays(int verdict);
bool alert_tx_uses_default(const alert_tx_audio *tx);
// Fills tx_name and tx_is_default from a get_audio_devices answer; false for another backend's
// answer (nothing changed) or when no row matched.
bool alert_tx_resolve_from_devices(alert_tx_audio *tx, const char *answer_json);

// Sound-card keys of a device id ("bus:...", "bt:...", "alsa#N", "alsa:name"); at most max.
int alert_device_card_keys(const char *id, char keys[][96], int max);
bool same_card(const char *a, const char *b);
// Whether two output names name the same device (bracketed groups and default-like names aside).
bool names_overlap(const char *a, const char *b);
