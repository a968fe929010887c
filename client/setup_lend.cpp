/*
 * Hands the set-up windows their way into the program's actions: two tables of function pointers
 * and one single function, all passed on in one call. The tables are constant and static, so their
 * addresses stay valid after the call returns, and calling again passes the same ones.
 */
#include "client/setup_lend.h"

#include "client/actions/act_emergency.h"
#include "client/actions/act_release.h"
#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/windows/alerts_page.h"
#include "client/windows/firstrun_window.h"
#include "client/windows/meshcore_page.h"

void client_setup_windows_lend() {
    static const firstrun_acts k_firstrun = {
        .get_audio_backends = act_get_audio_backends,
        .get_audio_devices = act_get_audio_devices,
        .get_rig = act_get_rig,
        .get_radio_self_test = act_get_radio_self_test,
        .get_audio_health = act_get_audio_health,
        .get_audio_levels = act_get_audio_levels,
        .get_field_telemetry_status = act_get_field_telemetry_status,
        .rig_status = act_rig_status,
        .key_test = act_key_test,
        .tune_stop = act_tune_stop,
        .set_audio_devices = act_set_audio_devices,
        .set_tx_inhibit = act_set_tx_inhibit,
    };
    firstrun_window_lend(&k_firstrun);
    // Passed as a bare function, not in a table, so unlike its neighbours it needs no static
    // object here.
    alerts_tx_asker_set(act_get_tx_audio_device_name);
    static const meshcore_acts k_meshcore = {
        .get_status = act_get_meshcore_status,
        .set = act_set_meshcore,
        .get_ble_devices = act_get_meshcore_ble_devices,
        .scan_ble = act_scan_meshcore_ble,
        .list_serial_ports = act_list_serial_ports,
    };
    meshcore_page_lend(&k_meshcore);
}
