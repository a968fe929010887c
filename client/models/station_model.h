// The station model: what the station says about its running state (get_status every 2 s, the
// "mac_state" and "freq_offset" streams), its configuration (get_config and the "config" stream),
// its FM-mode and keying views (their answers and streams; a view the daemon does not know raises
// the client's own version-mismatch reason in the notices model), and the radio readiness these
// facts give. Applying a configuration also keeps the client state's station callsign and grid.
// UI thread only.
#pragma once

#include <cstdint>

struct client_state;

struct cs_station {
    // Status.
    char mac_state[16] = {};
    bool mac_transmitting = false;
    int64_t mac_state_at_ms = 0;
    int32_t heard_total = 0, messages_total = 0, outbox_pending = 0, outbox_airing = 0;
    char relay_policy[16] = {};
    bool tx_audio_known = false;
    char tx_audio_backend[24] = {}, tx_audio_device[160] = {};
    char tx_lookup_key[200] = {};  // what the alert speaker check resolved; cleared on a device change
    char station_host[64] = {};
    // Configuration.
    bool config_known = false;
    char callsign[16] = {}, grid[8] = {}, relay_policy_name[16] = {};
    bool operator_present = false, tx_inhibited = false, tx_inhibit_pending = false;
    int32_t aprs_beacon_interval_s = 0;
    bool gps_enabled = false, gps_fix = false;
    int32_t gps_port = 0;
    char gps_host[64] = {};
    // FM mode.
    bool fzevra_known = false, fzevra_enabled = false, fzevra_from_rig = false, fzevra_rig_mode_available = false;
    bool fzevra_ofdm_capable = false, fzevra_repeater = false;
    int32_t fzevra_repeater_lead_ms = 0;
    char fzevra_error[48] = {};
    // Keying.
    bool keying_known = false, keying_vox = false, keying_from_rig = false, keying_rig_available = false;
    int32_t keying_vox_leader_ms = 0, keying_effective_leader_ms = 0, keying_own_leader_ms = 0;
    char keying_error[48] = {};
    // Frequency offset.
    bool offc_known = false, offc_can_retune = false;
    char offc_state[12] = {}, offc_sideband[4] = {}, offc_text[320] = {};
    float offc_hz = 0;
    int32_t offc_agree = 0, offc_heard = 0, offc_dial_fix_hz = 0, offc_last_retune_hz = 0;
    int64_t offc_last_retune_ms = 0;
};

cs_station *station_model_create();
void station_model_destroy(cs_station *m);
bool station_model_register();

// The answers and events, as their rows call them (tests call them too).
void station_model_on_status(client_state *cs, const char *answer, const char *err);
void station_model_on_config(client_state *cs, const char *answer, const char *err);
void station_model_on_fzevra(client_state *cs, const char *answer, const char *err);
void station_model_on_keying(client_state *cs, const char *answer, const char *err);
void station_model_on_mac_event(client_state *cs, const char *event);
// Raises (or replaces) and clears a reason the client itself found, in the notices model.
void cs_blocking_local(client_state *cs, const char *code, const char *message, bool raise);
// The radio readiness from the rig configuration, the FM mode, the keying and the blocking
// notices: 0 not known yet, 1 no radio set up, 2 a radio is set up.
int station_model_radio_state(const client_state *cs);
// Slow to key and slow to hear (FM mode with a leader tone, or a rig file marked slow).
void cs_radio_slow_class(client_state *cs, bool *slow_key, bool *slow_hear);
// Writes "[defect] <text>" to the error stream.
void cs_client_defect(const char *text);
