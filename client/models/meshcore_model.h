// The MeshCore model: the companion radio as the station reports it, its last apply and a
// Bluetooth scan. UI thread only.
#pragma once

#include <cstdint>

#include "client/models/port_finder.h"

// The MeshCore companion radio as the station reports it, its last apply and a Bluetooth scan.
struct cs_meshcore_ble_device {
    char address[40] = {}, port[48] = {}, name[64] = {};
    bool rssi_known = false;
    int rssi_dbm = 0;
    bool paired = false, connected = false;
};
enum { MC_KIND_UNSET = -1, MC_KIND_USB = 0, MC_KIND_BLE = 1 };

// The MeshCore page of Settings, kept with the model so that it outlives the Settings window: the
// port or board chosen and the PIN typed (zeroed once sent, when the page is left and with the
// model), the question asked, the page's last note, the port finder and the page's polls.
struct cs_meshcore_page {
    char port[256] = {}, pin[8] = {}, ask_port[256] = {}, note[640] = {};
    bool touched = false, kind_touched = false, note_alert = false;
    uint8_t ask_open = 0;
    int kind = MC_KIND_UNSET;
    port_finder find{};
    uint32_t find_gen = 0, seed_gen = 0, set_gen = 0;
    double drawn_at = -1e9, status_poll = -1e9, list_poll = -1e9, ble_poll = -1e9;
};

struct cs_meshcore {
    bool loaded = false, unsupported = false;
    uint32_t changes = 0;
    bool enabled = false, running = false, connected = false;
    char port[256] = {}, error[300] = {}, transport[16] = {}, bluetooth[24] = {}, name[40] = {};
    char firmware[48] = {}, manufacturer[48] = {};
    bool apply_in_flight = false, applied = false;
    char applied_port[256] = {};
    bool port_stable = true, port_present = true;
    char apply_error[300] = {};
    uint32_t apply_changes = 0;
    bool ble_loaded = false, scanning = false, has_scan = false;
    char ble_message[200] = {};
    cs_meshcore_ble_device devices[16] = {};
    int device_count = 0;
    uint32_t ble_changes = 0;
    cs_meshcore_page page;
};

cs_meshcore *meshcore_model_create();
void meshcore_model_destroy(cs_meshcore *m);
// A get_meshcore_status answer (err: an older station without the command marks it unsupported).
void meshcore_model_apply_status(cs_meshcore *m, const char *answer, const char *err);
// The answer to an apply (set_meshcore): what was applied, or why not.
void meshcore_model_apply_set(cs_meshcore *m, const char *answer, const char *err);
// The Bluetooth devices answer (at most 16 with a port), and a scan's start.
void meshcore_model_apply_ble_devices(cs_meshcore *m, const char *answer, const char *err);
void meshcore_model_apply_ble_scan(cs_meshcore *m, const char *answer, const char *err);
