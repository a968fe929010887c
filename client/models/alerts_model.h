// The alerts model: what the alert sound policy hears from the station and the other models, and
// its per-frame tick. It keeps the transmit device and the station's host from the get_status
// answers and the MAC state from the mac_state events the station model hands it, and the heard
// distress calls and own call the emergency model hands over; the tick passes them, with the tone
// requests the notices model counts and the sound worker's outputs, to the policy. UI thread only.
// Headless runs never start the sound worker, so the tick lists no outputs there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/sound/alert_policy.h"

struct client_state;

enum { ALERTS_HEARD = 64 };

struct cs_alerts {
    alert_sound sound;
    alert_tx_audio tx;
    char station_host[64] = {};
    bool mac_transmitting = false;
    alert_heard_call heard[ALERTS_HEARD] = {};
    int heard_count = 0;
    bool own_call_active = false, own_call_seen = false;
    int own_call_kind = 0;
};

// A record with the saved alert settings (alerts.cfg) loaded.
cs_alerts *alerts_model_create();
void alerts_model_destroy(cs_alerts *m);
// Registers the model's answer row: the device list asked for the transmit device's name.
bool alerts_model_register();

// The station model hands over a get_status answer (err set when it failed) and a mac_state event.
void alerts_take_status(client_state *cs, const char *answer, const char *err);
void alerts_take_mac_state(client_state *cs, const char *event);

// A notification of kind (its name) was raised: the notices model counts its tone when the kind
// sounds.
void alerts_request_tone(client_state *cs, const char *kind);
// The emergency model's heard calls and own call.
void alerts_set_heard(client_state *cs, const alert_heard_call *calls, int count);
void alerts_set_own_call(client_state *cs, bool active, int kind, bool seen);
// The transmit device's name: its "backend|device" key is written to key, and the station's
// device list of that backend asked for, whose answer names the device, so alerts never play
// through the radio. Nothing (-1) for an empty backend or device.
int alerts_ask_tx_name(client_state *cs, const char *backend, const char *device, char *key, size_t key_cap);
// The station runs on this computer: a loopback or empty daemon host, an unknown host name on
// either side, or equal first labels of the two host names (ignoring case).
bool alerts_same_host(const char *daemon_host, const char *this_host, const char *station_host);
// The policy's inputs from the models (tone counts, heard calls, transmit device, same computer).
void alerts_fill_inputs(client_state *cs, alert_inputs *in);
// One policy step at now_ms (wall clock), tones to sink.
void alerts_tick(client_state *cs, int64_t now_ms, const sound_sink *sink);
