#include "client/settings_lend.h"

#include "client/act_mailserver.h"
#include "client/act_position.h"
#include "client/act_rig.h"
#include "client/act_setup.h"
#include "client/windows/time_window.h"
#include "client/windows/settings_pages.h"

namespace {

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
