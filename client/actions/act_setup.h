// Sound, encryption keys and the MeshCore companion radio: audio backends and devices, the
// receive channel, levels and the sound card mixer, pre-shared keys and peer certificates, and
// the MeshCore radio's port, PIN and Bluetooth scan. An older daemon that does not know a
// MeshCore command is shown as a station without that feature. UI thread only.
#pragma once

#include <cstddef>

struct client_state;

int act_get_audio_backends(client_state *cs);
int act_get_audio_devices(client_state *cs, const char *backend);
unsigned act_set_audio_backend(client_state *cs, const char *backend, const char *loopback_addr);
unsigned act_set_audio_devices(client_state *cs, const char *backend, const char *capture, const char *playback);
int act_set_audio_capture_channel(client_state *cs, const char *channel);
int act_get_audio_levels(client_state *cs, bool reset_hold);
int act_set_audio_levels(client_state *cs, bool set_tx, double tx_db, bool set_rx, double rx_db);
int act_get_audio_hw_levels(client_state *cs);
int act_save_audio_hw_default(client_state *cs);
int act_clear_audio_hw_default(client_state *cs);
int act_set_audio_hw_level(client_state *cs, bool capture, const char *id, bool set_raw, int raw, bool set_on, bool on);


int act_get_crypto_status(client_state *cs);
int act_crypto_add_psk(client_state *cs, int key_id, const char *key, const char *label);
int act_crypto_add_peer_cert(client_state *cs, const char *callsign, const char *cert);

bool act_get_meshcore_status(client_state *cs);
bool act_set_meshcore(client_state *cs, bool enabled, const char *port, const char *pin);
bool act_get_meshcore_ble_devices(client_state *cs);
bool act_scan_meshcore_ble(client_state *cs, int seconds);
