// The alerts model: what the alert sound policy hears from the station and the other models, and
// its per-frame tick. It keeps the transmit device and the station's host from get_status answers,
// the MAC state from the mac_state stream, the tone requests raised by notifications whose sound is
// on (a failed send counted from tx_status events, once per transmission, until the traffic models
// count their own), and the heard distress calls and own call the emergency model hands over; the
// tick passes them, with the sound worker's outputs, to the policy. UI thread only. Headless runs
// never start the sound worker, so the tick lists no outputs there.
#pragma once

#include <cstdint>

#include "client/sound/alert_policy.h"

struct client_state;

enum { ALERTS_HEARD = 64, ALERTS_FAILED_IDS = 32 };

struct cs_alerts {
    alert_sound sound;
    alert_tx_audio tx;
    char station_host[64] = {};
    bool mac_transmitting = false;
    int32_t tone_requests[6] = {};
    alert_heard_call heard[ALERTS_HEARD] = {};
    int heard_count = 0;
    bool own_call_active = false, own_call_seen = false;
    int own_call_kind = 0;
    uint64_t failed_tx_ids[ALERTS_FAILED_IDS] = {};  // failed sends already counted
    int failed_count = 0;
};

// A record with the saved alert settings (alerts.cfg) loaded.
cs_alerts *alerts_model_create();
void alerts_model_destroy(cs_alerts *m);
bool alerts_model_register();

// A notification of kind (its name) was raised: counts its tone when the kind sounds.
void alerts_request_tone(client_state *cs, const char *kind);
// The emergency model's heard calls and own call.
void alerts_set_heard(client_state *cs, const alert_heard_call *calls, int count);
void alerts_set_own_call(client_state *cs, bool active, int kind, bool seen);
// One policy step at now_ms (wall clock), tones to sink.
void alerts_tick(client_state *cs, int64_t now_ms, const sound_sink *sink);
