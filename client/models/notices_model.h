// The notices model: the station's notices (the "notifications" stream) turned into list
// entries, toasts and alert tones, and the table of raised blocking notices (at most 8, in the
// order raised), whose codes the release model keeps for its poll. Radio complaints raised before
// a radio is set up wait silently and are announced once a radio is; a station without a radio
// is greeted once per run. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

constexpr int CS_BLOCKING_NOTICES = 8;

struct cs_blocking_notice {
    char code[40] = {};
    char message[256] = {};
    bool advisory = false;          // does not stop transmitting
    bool announce_pending = false;  // announced once a radio is set up
};

struct cs_notices {
    cs_blocking_notice blocking[CS_BLOCKING_NOTICES];
    int blocking_count = 0;
    int radio_state = 0;  // 0 not known (always while not connected), 1 no radio yet, 2 a radio is set up
    bool radio_greeted = false;
    int alert_tone_counts[5] = {};  // per tone 1..5, played and reset by the alert sound player
    bool audio_health_stale = false;  // asks for the station's audio health again
};

cs_notices *notices_model_create();
void notices_model_destroy(cs_notices *m);
bool notices_model_register();
// One station notice to list entry, tone and toast; the list entry's id or 0.
uint64_t notices_model_push(client_state *cs, const char *disposition, const char *severity, const char *code,
                            const char *message, int64_t time_ms);
// A "notifications" event: the notice, then for a blocking one its entry raised or cleared.
void notices_model_apply_event(client_state *cs, const char *event);
// A blocking notice the client found itself (always stopping transmission); raised or cleared.
void notices_model_local(client_state *cs, const char *code, const char *message, bool raised);
// Once per frame: the radio readiness, the one greeting, and the radio complaints that waited.
void notices_model_tick(client_state *cs);
// Counts the kind's alert tone when its sound is on.
void notices_model_alert_sound(client_state *cs, int kind);
