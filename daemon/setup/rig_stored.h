// The rig as the station database stores it, read into a rig configuration (the rig thread's
// start, the rig selection commands and the problem report read it).
#pragma once

#include "daemon/rig/rig_control.h"

struct zevrad_daemon;

// The rig configuration built from the stored settings "rig_kind", "rig_device", "rig_ini",
// "rig_baud", "rig_ptt_line", "rig_ptt_invert", "rig_ptt_device", "rig_serial_dtr" and
// "rig_serial_rts"; its texts live in the record itself. Everything none or 0 without a station
// database. Any thread (each caller has its own record).
struct rig_stored_setup {
    rig_config config;
    char kind[32];
    char device[256];
    char ini_name[256];  // "rig_ini" as stored
    char ini[640];       // the file it names in the rig-file folders (the name when none)
    char ptt_device[256];
};
void rig_stored_setup_read(zevrad_daemon *d, rig_stored_setup *out);
