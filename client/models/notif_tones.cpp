/*
 * Finds a kind by its exact name in one table, which alone decides both which tone it has and
 * whether it sounds.
 */
#include "client/models/notif_tones.h"

#include <cstring>

#include "client/sound/synth.h"

namespace {

struct kind_tone_row {
    const char *kind;
    int tone;
};
// The kinds that sound, with their default tones.
const kind_tone_row k_kind_tones[] = {
    {.kind = "chat_friend", .tone = ALERT_TONE_CHAT},        {.kind = "mail_arrived", .tone = ALERT_TONE_MAIL},
    {.kind = "mail_failed", .tone = ALERT_TONE_ERROR},       {.kind = "send_failed", .tone = ALERT_TONE_ERROR},
    {.kind = "applet_message", .tone = ALERT_TONE_CHAT},     {.kind = "emerg_call", .tone = ALERT_TONE_EMERGENCY},
    {.kind = "emerg_own", .tone = ALERT_TONE_EMERGENCY},     {.kind = "emerg_drill", .tone = ALERT_TONE_DRILL},
    {.kind = "cannot_send", .tone = ALERT_TONE_ERROR},       {.kind = "connection_lost", .tone = ALERT_TONE_ERROR},
    {.kind = "radio_lost", .tone = ALERT_TONE_ERROR},        {.kind = "station_critical", .tone = ALERT_TONE_ERROR},
    {.kind = "radio_swr", .tone = ALERT_TONE_ERROR},
};

}  // namespace

// A name without a row is silent and raises no error: mail_failed gives ALERT_TONE_ERROR,
// emerg_update gives 0.
int np_tone(const char *kind) {
    if (!kind) return 0;
    for (const kind_tone_row &r : k_kind_tones)
        if (std::strcmp(r.kind, kind) == 0) return r.tone;
    return 0;
}

// Adding a row to the table is enough to switch a kind's sound on, provided its tone is not 0.
bool np_on(const char *kind) { return np_tone(kind) != 0; }
