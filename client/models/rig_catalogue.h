// The rig file catalogue, the serial ports and the rig configuration as the station reports them
// (list_rigs, list_serial_ports, get_rig / rig_status answers and rig events), with the look-ups
// and words the radio pages show. The client never reads a rig file itself. One record per client
// state (cs->rigs). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

enum { RIG_FILES_MAX = 256, RIG_PORTS_MAX = 64 };

struct rig_file_row {
    char file[96];
    char name[64];
    char path[256];
    bool yours;
    bool usable;
    char unsupported[160];
    char unsupported_fix[200];
    int32_t keying;      // 0 none, 1 RTS, 2 DTR: a radio without CAT keyed by that line
    int32_t cat_keying;  // the line a CAT radio's file names for keying
    char tested[16];
    bool audio_data;
    bool cat_ptt;
    int32_t cat_iface;  // USB interface carrying CAT (-1 none)
    int32_t key_iface;  // USB interface carrying the keying line (-1 none)
    bool slow;          // slow to hear on FM
};

struct serial_port_row {
    char port_path[256];
    char port_device[64];
    char usb_product[96];
    char usb_maker[64];
    char usb_serial[64];
    char usb_iface[64];
    int32_t usb_iface_num;
    char port_usage[16];  // "in_use", "configured", "meshcore" or ""
    char usb_permission[12];
    bool missing;
};

struct rig_config {
    bool valid;
    char kind[16];
    char device[256];
    char ini[256];
    char ini_path[256];
    char ptt_device[256];
    int32_t baud;
    int32_t ptt_line;  // 0 none, 1 RTS, 2 DTR
    bool ptt_invert;
    int32_t serial_dtr, serial_rts;  // 0 auto, 1 low, 2 high
    char ports_note[420];
};

struct rig_manual_item {
    char setting[64], value_text[96], menu_path[320], why[320], confidence[16], when[8];
};
struct rig_howto {
    char step[16], text[320], source[128], confidence[16];
};
struct rig_af_curve {
    char dir[8], mode[16], points[400], how[24], conditions[600], source[200], conf[16];
};
struct rig_figure {
    char what[24], median[24], range[48];
    int32_t n;
    char how[24], cond[200], source[200], conf[16];
};
struct rig_iface {
    char id[20], kind[12], carries[80];
    int32_t baud;
    char usbid[12];
    int32_t ifnum;
    char byid[64], alsa[48], text[260], src[120], conf[16];
};
struct rig_iface_rule {
    char a[20], b[20], why[200], src[120], conf[16];
};

// The facts of one rig file (a get_rig_file answer).
struct rig_info {
    bool valid;
    char file[96], name[64];
    bool usable;
    int32_t keying, cat_keying;
    char keying_confidence[16];
    bool slow;
    char fm_why[240], tested[16], tested_note[160], unsupported[160], unsupported_fix[200], about[240];
    char freq_text[300];
    rig_manual_item manual[24];
    int manual_count;
    rig_howto howto[6];
    int howto_count;
    rig_af_curve curves[8];
    int curve_count;
    rig_figure timings[16];
    int timing_count;
    rig_figure carriers[8];
    int carrier_count;
    rig_iface ifaces[6];
    int iface_count;
    rig_iface_rule rules[4];
    int rule_count;
};

struct cs_rigs {
    rig_file_row files[RIG_FILES_MAX];
    int file_count;
    serial_port_row ports[RIG_PORTS_MAX];
    int port_count;
    // The station has answered with its rig files / its serial ports at least once (until then an
    // empty list says nothing about what it has).
    bool files_known;
    bool ports_known;
    rig_config config;
    rig_info info;  // the file the operator looks at
};

cs_rigs *rig_catalogue_create();
void rig_catalogue_destroy(cs_rigs *m);
// The facts of the file looked at are old: the details ask for them again.
void rig_catalogue_info_stale(cs_rigs *m);
bool rig_catalogue_register();

int cs_rig_files_parse(const char *json, rig_file_row *rows, int capacity);
int cs_serial_ports_parse(const char *json, serial_port_row *rows, int capacity);
bool cs_rig_config_parse(const char *json, rig_config *c);
// False (record untouched) for a missing record or an answer that is no "rig_file_info"; false
// with the record reset for an empty file name; else the facts, valid.
bool cs_rig_info_parse(const char *json, rig_info *info);
void cs_howto_parse_one(const char *json, rig_howto *h);

const rig_file_row *rig_file_find(const rig_file_row *rows, int count, const char *file);
const serial_port_row *rig_port_find(const serial_port_row *ports, int count, const char *path);
// The indexes of the rows whose name or file holds every word of the search (case ignored).
int rig_filter(const rig_file_row *rows, int count, const char *search, int *out, int capacity);
int rig_file_label(const rig_file_row *row, char *buf, size_t size);
bool rig_file_muted(const rig_file_row *row);
int rig_choice_words(const rig_file_row *row, char *buf, size_t size);
int rig_tested_words(const char *tested, const char *note, char *buf, size_t size);
const char *rig_confidence_words(const char *confidence);
int rig_timing_line(const rig_figure *f, char *buf, size_t size);
int rig_carrier_line(const rig_figure *f, char *buf, size_t size);
int rig_af_heading(const rig_af_curve *c, char *buf, size_t size);
// The points ("300:-3,1000:0") as words with their unit; rig_af_points_words uses "dB".
void rig_af_points_words_unit(const char *points, const char *unit, char *buf, size_t size);
void rig_af_points_words(const char *points, char *buf, size_t size);
int rig_iface_line(const rig_iface *i, char *buf, size_t size);
int rig_iface_rule_line(const rig_info *info, const rig_iface_rule *r, char *buf, size_t size);
int rig_port_label(const serial_port_row *port, char *buf, size_t size);
int rig_port_label_for(const serial_port_row *port, const rig_file_row *row, const serial_port_row *ports, int count,
                       char *buf, size_t size);
bool rig_port_is_radios(const serial_port_row *port);
bool rig_port_is_meshcore(const serial_port_row *port);
const char *rig_line_state_word(int v);
const char *rig_line_state_label(int v);
int rig_line_state_parse(const char *text);
// A page's once-per-visit requests: each entry (at most 8) whose bit is clear is asked, and its bit
// set when queued; true when every entry walked has gone out.
typedef bool (*rig_entry_ask)(client_state *cs);
bool rig_entry_asks(uint32_t *sent_mask, const rig_entry_ask *asks, int count, client_state *cs);
