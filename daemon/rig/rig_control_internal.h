// The rig record and the steps of an open that every backend kind shares, for the files of this
// folder that open a kind (the table of kinds in rig_control.cpp names one open function per kind).
// Rig thread, or the thread that opens the rig before handing it over.
#pragma once

#include <cstdint>

#include "daemon/rig/rig_control.h"

struct rig_control {
    int kind;
    rig_serial *cat_port;  // owned
    rig_serial *key_port;  // owned
    rig_backend *backend;  // owned; destroyed through slot 39
    int key_tier;
    bool has_ptt_read;
    bool keyed;
    uint64_t freq_hz;
    uint32_t mode;
    int rit_hz;
    bool freq_known, mode_known;
    int last_error;
    int start_baud, cat_baud;
    bool cat_silent;
    int data_mode;
    char rig_file[96];
    char ini_path[512];
    char device[256];
    char ptt_device[256];
    char ports_note[420];
};

// One row of the table of kinds: the open of that kind fills the zeroed record and returns 0, or
// an open error after releasing what it opened. A kind without an open function fails BACKEND.
struct rig_kind_row {
    int kind;
    int (*open)(rig_control *rig, const rig_config *config);
};

// The line speed of a config (9600 below 1).
int rig_config_speed(const rig_config *config);
// Opens the CAT port and, when key_port_name is not empty and differs from the CAT port, a key
// port carrying the key line (1 RTS, 2 DTR; else no line keys). 0 or the serial layer's code.
int rig_open_ports(rig_control *rig, const rig_config *config, int key_line, const char *key_port_name);
// Finds the CAT port's line speed by the frequency probe (start speed, then the candidates); with
// no answer the port goes back to the configured speed with its lines safe, cat_silent is set and
// *error becomes NO_RESPONSE. Only for a backend that reads frequency.
void rig_detect_baud(rig_control *rig, int speed, int *error);
// The keying tier from the ports and the CAT keying facts; sets key_tier.
void rig_choose_tier(rig_control *rig, bool cat_keying, bool validated);
// Stores the rig file's base name and full path.
void rig_set_file(rig_control *rig, const char *ini);
// Logs "rig_control_open" with the rig's kind, backend, key tier, key port and transmit read.
void rig_log_open(const rig_control *rig);

// The opens of the kinds that read a rig file (rig_file_open.cpp).
int rig_open_omnirig(rig_control *rig, const rig_config *config);
int rig_open_ptt_serial(rig_control *rig, const rig_config *config);

struct omnirig_desc;

// The port plan of a rig: whether the key port may be opened beside the CAT port, by the rig
// file's interface rules.
struct rig_ports_request {
    int kind;
    bool separate_key_port;     // a key port other than the CAT port is wanted
    const omnirig_desc *spec;   // the rig file when it was read, else null
};
struct rig_ports_plan_out {
    bool key_port_opened, key_by_cat, conflict;
    char note[420];
};
void rig_ports_plan(const rig_ports_request *request, rig_ports_plan_out *plan);
// The first interface rule that keeps a CAT connection and a key-line connection apart; -1 none.
int rig_ports_rule_cat_vs_line(const omnirig_desc *spec);
// The data sibling of a rig file ("X.ini" -> "X-DATA.ini") when that file can be read; empty
// otherwise.
void rig_data_sibling(const char *path, char *out, size_t size);
