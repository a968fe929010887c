#include "daemon/setup/rig_stored.h"

#include <strings.h>

#include <cstdlib>

#include "daemon/control/zevrad_daemon.h"
#include "daemon/rig/rig_files.h"
#include "daemon/stationdb/station_settings.h"

namespace {

bool setting(zevrad_daemon *d, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return d && d->store && station_manager_setting_get(d->store, key, buf, size) && buf[0];
}

// "high" 2, "low" 1, anything else (auto) 0.
int line_word(const char *text) {
    if (strcasecmp(text, "high") == 0) return 2;
    if (strcasecmp(text, "low") == 0) return 1;
    return 0;
}

}  // namespace

void rig_stored_setup_read(zevrad_daemon *d, rig_stored_setup *out) {
    *out = {};
    char v[32];
    setting(d, "rig_kind", out->kind, sizeof out->kind);
    out->config.kind = rig_kind_parse(out->kind);
    if (setting(d, "rig_device", out->device, sizeof out->device)) out->config.device = out->device;
    // The rig file by its stored name, found in the rig-file folders; a name that is not there
    // stays as it was stored, and the open refuses it.
    if (setting(d, "rig_ini", out->ini_name, sizeof out->ini_name)) {
        rig_files_resolve(out->ini_name, out->ini, sizeof out->ini);
        out->config.ini = out->ini;
    }
    if (setting(d, "rig_baud", v, sizeof v)) out->config.baud = std::atoi(v);
    if (setting(d, "rig_ptt_line", v, sizeof v)) out->config.ptt_line = std::atoi(v);
    if (setting(d, "rig_ptt_invert", v, sizeof v)) out->config.ptt_invert = std::atoi(v) != 0;
    if (setting(d, "rig_ptt_device", out->ptt_device, sizeof out->ptt_device)) out->config.ptt_device = out->ptt_device;
    if (setting(d, "rig_serial_dtr", v, sizeof v)) out->config.serial_dtr = line_word(v);
    if (setting(d, "rig_serial_rts", v, sizeof v)) out->config.serial_rts = line_word(v);
}
