// The parsed rig description: everything one rig file says about a radio model, as one plain
// record of fixed-size arrays (texts NUL-terminated, one byte of each size for the terminator).
// The rig-file parser (omnirig_parse) fills it; the facade, the rig-file backend, the value codec
// and the rig-file folders read it. Callers allocate it (it is large: use the heap), copying it
// copies everything, and it has no lock.
#pragma once

#include <cstdint>

constexpr int OMNI_CMD_MAX = 64;
constexpr int OMNI_INIT_MAX = 4;
constexpr int OMNI_STATUS_MAX = 8;
constexpr int OMNI_STATUS_VALUES = 6;
constexpr int OMNI_MODE_FLAGS = 24;
constexpr int OMNI_SIDE_FLAGS = 4;
constexpr int OMNI_MODES = 10;  // indexed by rig mode number; 0 and 9 stay empty
constexpr int OMNI_POWER_LINES = 4;
constexpr int OMNI_SWR_POINTS = 16;
constexpr int OMNI_IDS = 4;
constexpr int OMNI_AUTOS = 24;
constexpr int OMNI_SETUPS = 4;
constexpr int OMNI_MANUALS = 24;
constexpr int OMNI_HOWTOS = 6;
constexpr int OMNI_CONTROLS = 16;
constexpr int OMNI_CONTROL_VALUES = 8;
constexpr int OMNI_TABLE_ENTRIES = 32;
constexpr int OMNI_INTERFACES = 6;
constexpr int OMNI_INTERFACE_RULES = 4;
constexpr int OMNI_SOUND_LEVELS = 4;
constexpr int OMNI_AF_CURVES = 8;
constexpr int OMNI_AF_POINTS = 24;
constexpr int OMNI_PASSBANDS = 8;
constexpr int OMNI_FREQ_RANGES = 8;
constexpr int OMNI_TIMINGS = 16;
constexpr int OMNI_CARRIERS = 8;

// Value formats of a rig file.
enum omni_format : int32_t {
    OMNI_FMT_NONE = 0,
    OMNI_FMT_TEXT = 1,
    OMNI_FMT_BIN_L = 2,
    OMNI_FMT_BIN_B = 3,
    OMNI_FMT_BCD_LU = 4,
    OMNI_FMT_BCD_LS = 5,
    OMNI_FMT_BCD_BU = 6,
    OMNI_FMT_BCD_BS = 7,
    OMNI_FMT_YAESU = 8,
};

// A byte string to send; len 0 means no command.
struct omni_cmd {
    uint8_t bytes[OMNI_CMD_MAX];
    int32_t len;
};

// Where a number sits in a command or a reply and how it is coded.
struct omni_value {
    int32_t start;
    int32_t len;
    int32_t format;
    double mult;
    double offset;
    int32_t is_freq;  // a STATUS value whose target is pmFreq or pmFreqA
};

struct omni_status {
    omni_cmd cmd;
    int32_t reply_len;
    uint8_t reply_end[8];
    int32_t reply_end_len;
    uint8_t validate_mask[OMNI_CMD_MAX], validate_value[OMNI_CMD_MAX];
    int32_t validate_len;
    omni_value freq_value;
    uint8_t has_freq;
    omni_value values[OMNI_STATUS_VALUES];
    char value_targets[OMNI_STATUS_VALUES][16];
    int32_t value_count;
    uint8_t tx_flag_mask[OMNI_CMD_MAX], tx_flag_value[OMNI_CMD_MAX];
    int32_t tx_flag_len;
    uint8_t tx_flag_is_tx;
    uint8_t side_b, side_tx;
    omni_value freq_b_value;
    uint8_t has_freq_b;
    int32_t line_count;
};

struct omni_flag {
    uint8_t mask[OMNI_CMD_MAX], value[OMNI_CMD_MAX];
    int32_t len;
    int32_t mode;
};

struct omni_side_flag {
    uint8_t mask[OMNI_CMD_MAX], value[OMNI_CMD_MAX];
    int32_t len;
    uint8_t b_side, first_b, second_b, on;
};

// A read declaration: a command and how its answer is cut and decoded.
struct omni_read {
    uint8_t cmd[OMNI_CMD_MAX];
    int32_t len;
    int32_t reply_len;  // 0 when a reply end byte is used
    uint8_t reply_end;  // 0 when a reply length is used
    omni_value value;
    uint8_t valid;
};

// A set declaration: a command with a number inside it.
struct omni_set {
    uint8_t cmd[OMNI_CMD_MAX];
    int32_t len;
    omni_value value;
    uint8_t valid;
};

// The bytes a reply must show; a mask byte 0 means any byte.
struct omni_reply_shape {
    uint8_t mask[OMNI_CMD_MAX], value[OMNI_CMD_MAX];
    int32_t len;
};

struct omni_power_set {
    omni_set set;
    omni_reply_shape shape;
};

struct omni_power_min {
    omni_cmd cmd;
    double watts;
    omni_reply_shape shape;
};

struct omni_value_table {
    int32_t kind;  // 1 enum, 2 linear, 0 empty
    int32_t mode;  // rig mode the table holds for, 0 any
    char confidence[16];
    int32_t count;
    int32_t codes[OMNI_TABLE_ENTRIES];
    char labels[OMNI_TABLE_ENTRIES][24];
    uint8_t has_off;
    int32_t off_code;
    char off_label[24];
    int32_t first, last;  // -1 when not given
    double base, step;
    char unit[16];
};

// One auto or setup setting; everything before `read` is its declaration part.
struct omni_setting {
    char name[64];
    char label[48];
    double value;
    char confidence[16];
    char signature[160];
    omni_value_table tables[2];
    omni_read read;
    omni_set set;
};

struct omni_manual {
    char setting[64];
    char value_text[96];
    char menu_path[320];
    char why[320];
    char confidence[16];
    char when[8];  // "fm", "usb" or empty
};

struct omni_howto {
    char step[16];
    char text[320];
    char source[128];
    char confidence[16];
};

enum : int32_t {
    OMNI_CONTROL_SWITCH = 1,
    OMNI_CONTROL_CHOICE = 2,
    OMNI_CONTROL_ACTION = 3,
};

// One operator control; everything before `read` is its declaration part.
struct omni_control {
    char name[20];
    int32_t kind;
    char label[40];
    char text[160];
    uint8_t transmits, readable, has_stop;
    char confidence[16];
    int32_t value_count;
    int32_t codes[OMNI_CONTROL_VALUES];
    char labels[OMNI_CONTROL_VALUES][24];
    int32_t also_codes[OMNI_CONTROL_VALUES][3];  // -1 when not given
    omni_read read;
    omni_cmd value_cmds[OMNI_CONTROL_VALUES];
    omni_cmd stop_cmd;
};

// What a connection carries.
enum : int32_t {
    OMNI_CARRIES_CAT = 1,
    OMNI_CARRIES_RTS = 2,
    OMNI_CARRIES_DTR = 4,
    OMNI_CARRIES_AUDIO_IN = 8,
    OMNI_CARRIES_AUDIO_OUT = 16,
};

struct omni_interface {
    char id[20];
    char kind[12];  // cat-serial, key-serial, audio, lan or key-audio
    int32_t carries;
    int32_t baud;
    int32_t capture_channel, capture_channel_b;  // 0 not given, 1 left, 2 right
    int32_t usb_vid, usb_pid;                    // -1 when not given
    int32_t ifnum;                               // -1 when not given
    char by_id[64];
    char alsa[48];
    char text[260];
    char src[120];
    char confidence[16];
};

struct omni_interface_rule {
    char a[20], b[20];
    char why[200];
    char src[120];
    char confidence[16];
};

struct omni_sound_level {
    uint8_t capture;
    char control[32];
    int32_t level;
    char text[200];
    char source[120];
    char confidence[16];
};

// One response curve: af_* are audio response in dB, gd_* group delay, over frequency.
struct omni_af {
    int32_t dir;  // 0 af_tx, 1 af_rx, 2 af_link, 3 gd_tx, 4 gd_rx, 5 gd_link
    char mode[16];
    int32_t point_count;
    float hz[OMNI_AF_POINTS];
    float db[OMNI_AF_POINTS];
    char how[24];
    char conditions[600];
    char source[200];
    char confidence[16];
};

struct omni_measure {
    char what[24];
    char conditions[200];
    uint8_t has_median;
    float median;
    float range_low, range_high;
    int32_t n;
    char how[24];
    char source[200];
    char confidence[16];
};

struct omni_passband {
    char name[16];
    float low_hz, high_hz;  // 0 when not given
    float figure;
    char text[160];
    char source[160];
    char confidence[16];
};

struct omnirig_desc {
    // The OmniRig layout.
    omni_cmd init[OMNI_INIT_MAX];
    int32_t init_count;
    omni_status status[OMNI_STATUS_MAX];
    int32_t status_count;
    omni_cmd freq_set;
    omni_value freq_set_value;
    uint8_t has_freq_set;
    omni_cmd mode_set[OMNI_MODES];
    omni_cmd side_b_mode_set[OMNI_MODES];
    omni_cmd tx_cmd, rx_cmd;
    int32_t tx_reply_len;
    omni_cmd rit_offset_cmd;
    omni_value rit_offset_value;
    uint8_t has_rit_offset;
    omni_cmd rit_zero_cmd, rit_on_cmd;
    int32_t ptt_status;
    int32_t mode_status;
    omni_flag mode_flags[OMNI_MODE_FLAGS];
    int32_t mode_flag_count;
    int32_t vfo_pair_status;
    omni_side_flag vfo_pair_flags[OMNI_SIDE_FLAGS];
    int32_t vfo_pair_flag_count;
    int32_t side_b_status;
    omni_flag side_b_mode_flags[OMNI_MODE_FLAGS];
    int32_t side_b_mode_flag_count;
    omni_cmd freq_b_set;
    omni_value freq_b_set_value;
    uint8_t can_set_freq_b, has_sides;
    int32_t vfo_status;
    omni_side_flag vfo_flags[OMNI_SIDE_FLAGS];
    int32_t vfo_flag_count;
    int32_t split_status;
    omni_side_flag split_flags[OMNI_SIDE_FLAGS];
    int32_t split_flag_count;
    uint8_t dig_u_audio_data;
    char name[64];

    // CAT reads, power, meters, keying and the serial port.
    omni_read power_read;
    omni_set power_set;
    omni_cmd power_min_cmd;
    double power_min_watts;
    uint8_t has_power_min;
    int32_t power_set_count;
    omni_power_set power_sets[OMNI_POWER_LINES];
    int32_t power_min_count;
    omni_power_min power_mins[OMNI_POWER_LINES];
    uint8_t power_reply_shaped;
    omni_read meter_alc, meter_po, meter_swr;
    omni_read swr_flag;
    char swr_flag_confidence[16];
    omni_read firmware_read;
    char firmware_confidence[16];
    omni_read mode_source;
    double mode_source_code;
    char mode_source_confidence[16];
    int32_t serial_handshake, cat_iface, serial_dtr, serial_rts;
    uint8_t power_in_watts;
    int32_t swr_point_count;
    double swr_raw[OMNI_SWR_POINTS], swr_value[OMNI_SWR_POINTS];
    char swr_confidence[16];
    int32_t keying_line;  // 0 none, 1 RTS, 2 DTR
    char keying_confidence[16];
    int32_t poll_ms;
    uint8_t tx_validation_set;
    int32_t tx_validation_ms;
    omni_cmd id_cmd;
    omni_cmd id_replies[OMNI_IDS];
    char id_labels[OMNI_IDS][48];
    int32_t id_count;
    uint8_t has_id;

    // Connections, sound card and audio path.
    int32_t interface_count;
    omni_interface interfaces[OMNI_INTERFACES];
    int32_t sound_level_count;
    omni_sound_level sound_levels[OMNI_SOUND_LEVELS];
    int32_t has_key_audio, key_audio_lead_ms, key_audio_hang_ms;
    char key_audio_text[200];
    char key_audio_source[120];
    char key_audio_confidence[16];
    char via_file[64];
    char via_why[160];
    int32_t interface_rule_count;
    omni_interface_rule interface_rules[OMNI_INTERFACE_RULES];
    int32_t af_count;
    omni_af af[OMNI_AF_CURVES];

    // Facts and measurements.
    char unusable[160];
    char unusable_fix[200];
    char about[240];
    int32_t rx_passband_count;
    omni_passband rx_passbands[OMNI_PASSBANDS];
    int32_t freq_range_count;
    uint64_t freq_range_low[OMNI_FREQ_RANGES], freq_range_high[OMNI_FREQ_RANGES];
    int32_t timing_count;
    omni_measure timings[OMNI_TIMINGS];
    int32_t carrier_count;
    omni_measure carriers[OMNI_CARRIERS];
    uint8_t fm_slow_hear;
    char fm_slow_hear_why[200];
    uint8_t fm_squelch_ungated;
    char fm_squelch_note[200];
    char tested[16];
    char tested_note[160];

    // Radio settings and controls.
    omni_cmd settings_if_cmd, settings_if_reply;
    char settings_if_label[48];
    uint8_t has_settings_if;
    omni_setting autos[OMNI_AUTOS];
    int32_t auto_count;
    omni_manual manuals[OMNI_MANUALS];
    int32_t manual_count;
    omni_howto howtos[OMNI_HOWTOS];
    int32_t howto_count;
    omni_setting setups[OMNI_SETUPS];
    int32_t setup_count;
    omni_control controls[OMNI_CONTROLS];
    int32_t control_count;
};
