#include "client/settings_lend.h"

#include "client/act_mailserver.h"
#include "client/act_position.h"
#include "client/windows/settings_pages.h"

namespace {

const sp_acts k_settings_acts = {
    .set_gps = act_set_gps,
    .mailserver_apply = act_mailserver_apply,
    .set_aprs_beacon = act_set_aprs_beacon,
};

}  // namespace

void client_settings_lend() { sp_lend(&k_settings_acts); }
