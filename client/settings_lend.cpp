/*
 * Fills tables of function pointers with the program's actions and hands each table's address to
 * the window code that takes it, so that a settings page or the time window can reach an action
 * through its table. The functions share no changing state and do nothing but pass addresses on,
 * so nothing here sets an order among them. Some actions sit in more than one table, and those
 * entries lead to the same function.
 */
#include "client/settings_lend.h"

#include "client/actions/act_mailserver.h"
#include "client/actions/act_position.h"
#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/windows/settings_keying.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"
#include "client/windows/time_window.h"
#include "client/windows/settings_pages.h"

namespace {

// Fields are set by name, and C++ wants the names in the order in which the struct declares them.
// A field left out still compiles and takes its default, which is null for a plain function
// pointer, so a field added to sp_acts needs its entry here too.
const sp_acts k_settings_acts = {
    .set_gps = act_set_gps,
    .mailserver_apply = act_mailserver_apply,
    .set_aprs_beacon = act_set_aprs_beacon,
    .set_cat_wire_log = act_set_cat_wire_log,
    .set_audio_backend = act_set_audio_backend,
};

const time_window_acts k_time_acts = {
    .get_wwv_check = act_get_wwv_check,
    .wwv_check = act_wwv_check,
    .wwv_check_on = act_wwv_check_on,
    .wwv_set_year = act_wwv_set_year,
};

}  // namespace

void client_settings_lend() {
    sp_lend(&k_settings_acts);
    time_window_lend(&k_time_acts);
}

void act_rig_lend_settings_page() {
    // Only the address is passed on, so the table is static to outlive this call; a plain local
    // would dangle if the receiver held on to it. Calling again passes the same address.
    static const srig_acts acts = {.get_rig = act_get_rig,
                                   .list_rigs = act_list_rigs,
                                   .list_serial_ports = act_list_serial_ports,
                                   .get_radio_self_test = act_get_radio_self_test,
                                   .get_rig_settings = act_get_rig_settings,
                                   .rig_status = act_rig_status,
                                   .set_rig_poll = act_set_rig_poll,
                                   .set_rig = act_set_rig,
                                   .get_rig_cat_profile = act_get_rig_cat_profile,
                                   .rig_settings_consent_group = act_rig_settings_consent_group};
    srig_acts_install(&acts);
}

void act_rig_lend_keying_sections() {
    // tune_stop and get_audio_levels are also in the sound page's table, and rig_status in the
    // radio page's, so a changed signature has to fit both structs.
    static const skey_acts acts = {.key_test = act_key_test,
                                   .tune_stop = act_tune_stop,
                                   .rig_status = act_rig_status,
                                   .get_audio_levels = act_get_audio_levels,
                                   .set_relay_policy = act_set_relay_policy,
                                   .set_fzevra_enabled = act_set_fzevra_enabled,
                                   .set_fzevra_repeater = act_set_fzevra_repeater,
                                   .set_fzevra_repeater_lead = act_set_fzevra_repeater_lead,
                                   .set_keying_vox = act_set_keying_vox,
                                   .set_keying_from_rig = act_set_keying_from_rig,
                                   .set_keying_vox_leader = act_set_keying_vox_leader};
    skey_acts_install(&acts);
}

void act_setup_lend_settings_page() {
    // set_audio_backend is lent here and in k_settings_acts; both routes end in one function.
    static const ssnd_acts acts = {.set_audio_backend = act_set_audio_backend,
                                   .set_audio_capture_channel = act_set_audio_capture_channel,
                                   .get_audio_levels = act_get_audio_levels,
                                   .set_audio_levels = act_set_audio_levels,
                                   .tune = act_tune,
                                   .tune_stop = act_tune_stop,
                                   .get_audio_hw_levels = act_get_audio_hw_levels,
                                   .set_audio_hw_level = act_set_audio_hw_level,
                                   .save_audio_hw_default = act_save_audio_hw_default,
                                   .clear_audio_hw_default = act_clear_audio_hw_default,
                                   .get_audio_devices = act_get_audio_devices,
                                   .set_audio_devices = act_set_audio_devices};
    ssnd_acts_install(&acts);
}
