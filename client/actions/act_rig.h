// Radio and rig set-up actions: the rig state and its stream, the rig files and serial ports,
// the rig configuration, the radio settings the station proposes, the CAT profile, the self
// test, the WWV check, tuning and key tests, the FM channel mode, the keying line and the relay
// policy. The rig's own faults (device lost, CAT silent, high SWR) become station errors on the
// change into the fault only (the rig model applies the state). Models that parse the richer
// answers are reached by the names they register. UI thread only.
#pragma once

#include <cstdint>

struct client_state;

// Applies a get_rig / rig_status / set_rig answer or a "rig" event to the rig model.
void act_apply_rig_state(client_state *cs, const char *answer);

bool act_get_rig(client_state *cs);
// The rig-file update notices' ask: "list_rig_updates" (with the station's automatic refresh) on
// every new session and every 300 s while signed in; the rig model reads the answers.
void act_rig_updates_frame(client_state *cs, double now_s);
int act_rig_status(client_state *cs);
bool act_list_rigs(client_state *cs);
bool act_get_rig_file(client_state *cs, const char *name);
bool act_list_serial_ports(client_state *cs);
// Line states: 1 "low", 2 "high", else "auto". The ticket, or 0.
uint32_t act_set_rig(client_state *cs, const char *kind, const char *device, const char *rig_file, int baud,
                     int ptt_line, int ptt_invert, const char *ptt_device, int dtr, int rts);
int act_set_rig_auto_retune(client_state *cs, bool on);
int act_set_rig_poll(client_state *cs, int ms);
uint32_t act_set_cat_wire_log(client_state *cs, bool on);

bool act_get_rig_settings(client_state *cs);
int act_rig_settings_apply(client_state *cs);
int act_rig_settings_consent_group(client_state *cs, const char *group, const char *answer);
int act_rig_settings_consent(client_state *cs, const char *answer);
int act_rig_settings_restore(client_state *cs);
bool act_get_rig_cat_profile(client_state *cs);
int act_rig_cat_profile_start(client_state *cs, bool key_test, bool include_usb_serial);
int act_rig_cat_profile_cancel(client_state *cs);
bool act_get_radio_self_test(client_state *cs);
// The self test's state with the rig's (an applet's self test view asks both); 0 when both went.
int act_get_self_test_with_rig(client_state *cs);
int act_radio_self_test(client_state *cs, bool manual_test, bool lower_power);
int act_radio_self_test_cancel(client_state *cs);
int act_radio_self_test_readings(client_state *cs, const char *text);

bool act_get_wwv_check(client_state *cs);
int act_wwv_check(client_state *cs, const char *action);
int act_wwv_check_on(client_state *cs, const char *action, bool on);
int act_wwv_set_year(client_state *cs, int year);

// seconds below 1 tune for 20.
int act_tune(client_state *cs, int seconds, bool hold_outbox);
int act_key_test(client_state *cs);
int act_tune_stop(client_state *cs);

int act_get_fzevra_config(client_state *cs);
int act_set_fzevra_enabled(client_state *cs, bool on);
int act_set_fzevra_from_rig(client_state *cs, bool on);
int act_set_fzevra_ofdm_capable(client_state *cs, bool on);
int act_set_fzevra_repeater(client_state *cs, bool on);
uint32_t act_set_fzevra_repeater_lead(client_state *cs, int ms);
int act_get_keying_config(client_state *cs);
int act_set_keying_vox(client_state *cs, bool on);
int act_set_keying_from_rig(client_state *cs, bool on);
uint32_t act_set_keying_vox_leader(client_state *cs, int ms);
uint32_t act_set_relay_policy(client_state *cs, const char *policy);
