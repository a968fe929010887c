// What the alert policy hears from the station and the models, and its per-frame tick: the
// transmit device and host from get_status answers, the MAC state from the mac_state stream, the
// tone requests raised by notifications whose sound is on (the send queue's failures counted here
// from tx_status events until the traffic models count them), the heard distress calls and the own
// call as the emergency model hands them over, and the speaker list of the sound worker. One
// record per process; UI thread only. Headless runs never start the sound worker.
#pragma once

#include <cstdint>

#include "client/sound/alert_policy.h"

struct client_state;

enum { ALERT_FEED_HEARD = 64 };

struct alert_feed {
    alert_sound sound;
    alert_tx_audio tx;
    char station_host[64];
    bool mac_transmitting;
    int32_t tone_requests[6];
    alert_heard_call heard[ALERT_FEED_HEARD];
    int heard_count;
    bool own_call_active, own_call_seen;
    int own_call_kind;
    uint64_t failed_tx_ids[32];  // tx_status failures already counted
    int failed_count;
    bool started;  // the policy record and its settings are loaded
};

alert_feed *alert_feed_get(void);
// Loads alerts.cfg into the policy record (once).
void alert_feed_start(void);
void alert_feed_reset(void);  // back to a fresh record (tests)

// The client core's answers and events this feed reads.
void alert_feed_on_status(client_state *cs, const char *answer);
void alert_feed_on_event(client_state *cs, const char *handler, const char *event);
// A notification of kind (its name) was raised: counts its tone when the kind sounds.
void alert_feed_request_tone(const char *kind);
// The emergency model's heard calls and own call.
void alert_feed_set_heard(const alert_heard_call *calls, int count);
void alert_feed_set_own_call(bool active, int kind, bool seen);

// One policy step at now_ms (wall clock), tones to sink.
void alert_feed_tick(int64_t now_ms, const sound_sink *sink);

// The notification kinds' tone and sound switch, until the notification preferences hold them:
// the kinds' default tone (0 none) and their sound on when they have one.
int np_tone(const char *kind);
bool np_on(const char *kind);
