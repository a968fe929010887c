// The rig-file backend (kind "omnirig"): drives a transceiver over its CAT port with nothing but a
// parsed rig description. Every command it sends is a byte string of the rig file, every answer
// is cut and decoded by the file's value declarations; its table holds only the operations the
// file can carry out. Created by the facade's open, called on the rig thread through its table,
// destroyed by the facade's close. Also the declaration records the settings and controls slots
// hand out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/omnirig_desc.h"
#include "daemon/rig/rig_control.h"

// The declaration part of one auto or setup setting (everything but how it is read and written).
struct omni_setting_decl {
    char name[64];
    char label[48];
    double value;
    char confidence[16];
    char signature[160];
    omni_value_table tables[2];
};

// Copies a setting's declaration part.
void omni_setting_decl_of(const omni_setting &st, omni_setting_decl *d);

// The rig file's settings as the settings slot hands them out (zeroed by the facade first).
struct rig_settings_decl {
    int32_t auto_count, manual_count, howto_count, rx_passband_count;
    omni_passband rx_passbands[OMNI_PASSBANDS];
    char settings_if_label[48];
    omni_setting_decl autos[OMNI_AUTOS];
    omni_manual manuals[OMNI_MANUALS];
    omni_howto howtos[OMNI_HOWTOS];
    int32_t setup_count;
    omni_setting_decl setups[OMNI_SETUPS];
};

// The declaration part of one operator control.
struct rig_control_decl {
    char name[20];
    int32_t kind;
    char label[40];
    char text[160];
    uint8_t transmits, readable, has_stop;
    char confidence[16];
    int32_t value_count;
    int32_t codes[OMNI_CONTROL_VALUES];
    char labels[OMNI_CONTROL_VALUES][24];
    int32_t also_codes[OMNI_CONTROL_VALUES][3];
};

// A backend over a copy of spec, with a pause of cat_pause_ms after every exchange (20 below 1);
// null when memory runs out. Logs "rig_omnirig_create".
rig_backend *rig_omnirig_create(const omnirig_desc *spec, int cat_pause_ms);
