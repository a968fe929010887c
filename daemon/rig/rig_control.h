// The rig facade: the one object through which the daemon drives a radio. A rig_control is
// opened from a rig_config and holds the CAT port, an optional separate key port and a backend
// with its table of 40 operations (rig_backend_ops). The facade decides which backend kind to
// build (the table of kinds in rig_control.cpp), how the ports and the key line are planned and
// opened, and which keying tier the radio gets; everything radio-specific is behind the backend
// table, and an empty slot answers a fixed "not supported" value. The daemon core opens the first
// rig and hands it to the rig thread, the only caller afterwards; the record has no lock. Name
// tables and open error texts are also used by the rig commands (any thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct rig_serial;

// ---- codes -----------------------------------------------------------------------------------

enum rig_kind : int {
    RIG_KIND_NONE = 0,
    RIG_KIND_PTT_SERIAL = 1,
    RIG_KIND_OMNIRIG = 2,
    RIG_KIND_DUMMY = 3,
};

enum rig_key_tier : int {
    RIG_TIER_VOX = 0,
    RIG_TIER_LINE = 1,
    RIG_TIER_CAT_WRITEONLY = 2,
    RIG_TIER_CAT_VALIDATED = 3,
};

enum rig_mode : uint32_t {
    RIG_MODE_UNKNOWN = 0,
    RIG_MODE_LSB = 1,
    RIG_MODE_USB = 2,
    RIG_MODE_CW = 3,
    RIG_MODE_CWR = 4,
    RIG_MODE_AM = 5,
    RIG_MODE_FM = 6,
    RIG_MODE_DATA_LSB = 7,
    RIG_MODE_DATA_USB = 8,
    RIG_MODE_DATA_FM = 9,
};

enum rig_open_error : int {
    RIG_ERR_OK = 0,
    RIG_ERR_NO_DEVICE = 1,
    RIG_ERR_PERMISSION = 2,
    RIG_ERR_BUSY = 3,
    RIG_ERR_NOT_A_TTY = 4,
    RIG_ERR_BAUD = 5,
    RIG_ERR_INI_NOT_FOUND = 6,
    RIG_ERR_INI_PARSE = 7,
    RIG_ERR_INI_NO_FREQ = 8,
    RIG_ERR_NO_MEM = 9,
    RIG_ERR_OPEN = 10,
    RIG_ERR_BACKEND = 11,
    RIG_ERR_NO_RESPONSE = 12,
    RIG_ERR_UNSUPPORTED = 13,
    RIG_ERR_LINES = 14,
    RIG_ERR_WRONG_PORT = 15,
    RIG_ERR_KEYING_ONLY = 16,
};

// Capability bits (slot 1).
enum : uint32_t {
    RIG_CAP_KEY = 0x1,
    RIG_CAP_PTT_READ = 0x2,
    RIG_CAP_SET_FREQ = 0x4,
    RIG_CAP_GET_FREQ = 0x8,
    RIG_CAP_SET_MODE = 0x10,
    RIG_CAP_GET_MODE = 0x20,
    RIG_CAP_RIT = 0x40,
    RIG_CAP_POWER = 0x80,
    RIG_CAP_ALC = 0x100,
    RIG_CAP_PO = 0x200,
    RIG_CAP_SETTINGS = 0x400,
    RIG_CAP_SWR = 0x800,
    RIG_CAP_POWER_WATTS = 0x1000,
    RIG_CAP_SWR_FLAG = 0x2000,
    RIG_CAP_FIRMWARE = 0x4000,
    RIG_CAP_SIDES = 0x8000,
    RIG_CAP_SIDE_VFO_READ = 0x10000,
    RIG_CAP_SIDE_SPLIT_READ = 0x20000,
    RIG_CAP_CONTROLS = 0x40000,
};

const char *rig_kind_name(int kind);     // "none" for unknown codes
int rig_kind_parse(const char *text);    // case-insensitive; unknown or absent: none
const char *rig_key_tier_name(int tier);  // "vox" for unknown codes
const char *rig_mode_name(uint32_t mode);  // "unknown" outside 1..9
uint32_t rig_mode_parse(const char *text);  // first 15 characters, lower-cased, '_' as '-'
const char *rig_open_error_name(int code);  // "UNKNOWN" for unknown codes
// The operator text with the device name (or "the rig device"); one of four rotating buffers, so
// a text stays valid until four more are made.
const char *rig_open_error_str(int code, const char *device);
// Records the values of the WRONG_PORT text (names cut to 63 characters; null as empty).
void rig_error_wrong_port_detail(int have_iface, const char *have_name, int want_iface, const char *want_name);
// Process-wide cell of the last serial error: note stores the errno (or -1 for 0) and returns -1;
// take reads and clears it.
int rig_io_error_note(int code);
int rig_io_error_take();
// Whether an errno means the device is gone (EIO, ENXIO, ENODEV).
bool rig_io_errno_is_gone(int code);

// ---- configuration and records ---------------------------------------------------------------

struct rig_config {
    int kind = RIG_KIND_NONE;
    const char *device = nullptr;      // CAT port (for ptt-serial: the port whose line keys)
    const char *ini = nullptr;         // full path of the rig file
    int baud = 0;                      // below 1: 9600
    int ptt_line = 0;                  // 0 none, 1 RTS, 2 DTR
    bool ptt_invert = false;
    const char *ptt_device = nullptr;  // a separate port whose line keys
    int serial_dtr = 0, serial_rts = 0;  // 0 auto, 1 low, 2 high
    int cat_pause_ms = 0;              // below 1: 20
};

struct rig_status {
    bool keyed;
    uint64_t freq_hz;
    uint32_t mode;
    bool freq_known, mode_known;
};

struct rig_sides {
    int tx_side, rx_side, split;
    uint64_t split_rx_dial_hz;
    int side_changes;
};

// Declarations of the rig file's settings and controls, defined with the rig files.
struct rig_settings_decl;
struct rig_control_decl;

// Any backend object; its first member is its table.
struct rig_backend_ops;
struct rig_backend {
    const rig_backend_ops *ops;
};

// The backend's table; an empty slot is "not supported". "port" is the CAT port (may be null).
struct rig_backend_ops {
    const char *name;  // 0
    uint32_t caps;     // 1
    int (*key)(rig_backend *b, rig_serial *port, bool on);                        // 2: nonzero when done
    bool (*get_ptt)(rig_backend *b, rig_serial *port, bool *on);                   // 3: true when read
    int (*force_unkey)(rig_backend *b, rig_serial *port);                          // 4: nonzero when done
    int (*set_freq)(rig_backend *b, rig_serial *port, uint64_t hz);                // 5
    bool (*freq_allowed)(rig_backend *b, uint64_t hz);                             // 6
    void (*freq_cover)(rig_backend *b, char *buf, size_t size);                    // 7
    int (*get_freq)(rig_backend *b, rig_serial *port, uint64_t *hz);               // 8
    int (*set_mode)(rig_backend *b, rig_serial *port, uint32_t mode, int passband);  // 9
    int (*get_mode)(rig_backend *b, rig_serial *port, uint32_t *mode, int *passband);  // 10
    int (*set_rit)(rig_backend *b, rig_serial *port, int hz);                      // 11
    int (*clear_rit)(rig_backend *b, rig_serial *port);                            // 12
    int (*get_power)(rig_backend *b, rig_serial *port, double *watts);             // 13
    int (*set_power)(rig_backend *b, rig_serial *port, double watts);              // 14
    int (*set_power_min)(rig_backend *b, rig_serial *port, double *watts);         // 15
    int (*power_min_value)(rig_backend *b, double *watts);                         // 16
    int (*power_answer)(rig_backend *b, char *buf, size_t size);                   // 17
    int (*read_meter)(rig_backend *b, rig_serial *port, int meter, double *value);  // 18
    int (*settings_decl)(rig_backend *b, rig_settings_decl *out);                  // 19
    int (*poll_ms)(rig_backend *b);                                                // 20
    int (*tx_validation_ms)(rig_backend *b);                                       // 21
    int (*read_setting)(rig_backend *b, rig_serial *port, int index, double *value);  // 22
    int (*write_setting)(rig_backend *b, rig_serial *port, int index, double value);  // 23
    int (*control_decl)(rig_backend *b, rig_control_decl *out, int capacity);      // 24
    int (*control_read)(rig_backend *b, rig_serial *port, int index, int *value);  // 25
    int (*control_write)(rig_backend *b, rig_serial *port, int index, int value);  // 26
    int (*control_stop)(rig_backend *b, rig_serial *port, int index);              // 27
    int (*cat_unkey)(rig_backend *b, rig_serial *port);                            // 28
    int (*settings_model_check)(rig_backend *b, rig_serial *port);                 // 29
    bool (*last_read_no_echo)(rig_backend *b);                                     // 30
    int (*status_query)(rig_backend *b, rig_serial *port, int index, char *reply, size_t size);  // 31
    int (*id_check)(rig_backend *b, rig_serial *port);                             // 32
    int (*firmware_read)(rig_backend *b, rig_serial *port, char *buf, size_t size);  // 33
    int (*mode_source_check)(rig_backend *b, rig_serial *port);                    // 34
    int (*tx_side_read)(rig_backend *b, rig_serial *port, int *side);              // 35
    int (*tx_side)(rig_backend *b);                                                // 36
    int (*side_detail_read)(rig_backend *b, rig_serial *port, int which);          // 37
    void (*sides)(rig_backend *b, rig_sides *out);                                 // 38
    void (*destroy)(rig_backend *b);                                               // 39
    int (*freq_ranges)(rig_backend *b, uint64_t *low, uint64_t *high, int capacity);  // 40
};

struct rig_control;

// ---- opening and closing ----------------------------------------------------------------------

// A new rig, or null with *error (may be null) set to the open error; a rig opened without a CAT
// answer still returns with error 12. A null config opens a rig of kind none.
rig_control *rig_control_open_ex(const rig_config *config, int *error);
rig_control *rig_control_open(const rig_config *config);
void rig_control_close(rig_control *rig);  // unkeys and releases everything; null ignored

// The rig file's serial line declarations handed to the CAT port: 0, or RIG_ERR_LINES when RTS
// would be both the handshake and the key line (the rig-file backend's open uses it).
int rig_control_apply_file_lines(rig_serial *cat_port, int32_t handshake, int32_t dtr, int32_t rts);

// ---- keying and transmit state ----------------------------------------------------------------

int rig_control_key(rig_control *rig, bool on);  // nonzero when done; 1 for null or kind none
int rig_control_force_unkey_line(rig_control *rig);
int rig_control_get_ptt(rig_control *rig, bool *on);  // 0 or -1
int rig_control_cat_unkey(rig_control *rig);
void rig_control_status(rig_control *rig, rig_status *out);
uint32_t rig_control_caps(rig_control *rig);
const char *rig_control_backend_name(rig_control *rig);

// ---- frequency, mode, power, meters, sides, raw reads (forwarded to their slots) ------------

int rig_control_set_freq(rig_control *rig, uint64_t hz);
int rig_control_get_freq(rig_control *rig, uint64_t *hz);
bool rig_control_freq_allowed(rig_control *rig, uint64_t hz);
void rig_control_freq_cover(rig_control *rig, char *buf, size_t size);
// Up to capacity of the frequency ranges the rig allows (low and high dial hertz): how many, 0 when
// it limits none.
int rig_control_freq_ranges(rig_control *rig, uint64_t *low, uint64_t *high, int capacity);
int rig_control_set_mode(rig_control *rig, uint32_t mode, int passband);
int rig_control_get_mode(rig_control *rig, uint32_t *mode, int *passband);
int rig_control_set_rit(rig_control *rig, int hz);
int rig_control_clear_rit(rig_control *rig);
int rig_control_get_power(rig_control *rig, double *watts);
// 0 when written; -1 when the write failed or the rig cannot set the power; the failures below
// sent nothing.
int rig_control_set_power(rig_control *rig, double watts);
constexpr int RIG_POWER_NO_LINE = -2;   // the radio's power answer fits none of the file's lines
constexpr int RIG_POWER_NOT_READ = -3;  // the power could not be read to pick the file's line
constexpr int RIG_POWER_UNFIT = -4;     // the value does not fit the command's field
int rig_control_set_power_min(rig_control *rig, double *watts);
int rig_control_power_min_value(rig_control *rig, double *watts);
int rig_control_power_answer(rig_control *rig, char *buf, size_t size);
int rig_control_read_meter(rig_control *rig, int meter, double *value);
int rig_control_file_poll_ms(rig_control *rig);         // 0 without a slot
int rig_control_tx_validation_ms(rig_control *rig);     // -1 without a slot
int rig_control_tx_side_read(rig_control *rig, int *side);
int rig_control_tx_side(rig_control *rig);
int rig_control_side_detail_read(rig_control *rig, int which);
void rig_control_sides(rig_control *rig, rig_sides *out);
// The rig file's settings (zeroed first; left zeroed without a slot): the count of setup settings.
int rig_control_settings_decl(rig_control *rig, rig_settings_decl *out);
// Up to capacity control declarations; how many (0 without a slot).
int rig_control_control_decl(rig_control *rig, rig_control_decl *out, int capacity);
int rig_control_read_setting(rig_control *rig, int index, double *value);
int rig_control_write_setting(rig_control *rig, int index, double value);
int rig_control_settings_model_check(rig_control *rig);
bool rig_control_last_read_no_echo(rig_control *rig);
int rig_control_control_read(rig_control *rig, int index, int *value);
int rig_control_control_write(rig_control *rig, int index, int value);
int rig_control_control_stop(rig_control *rig, int index);
int rig_control_status_query(rig_control *rig, int index, char *reply, size_t size);
int rig_control_id_check(rig_control *rig);
int rig_control_firmware_read(rig_control *rig, char *buf, size_t size);
int rig_control_mode_source_check(rig_control *rig);
int rig_control_listen(rig_control *rig, int timeout_ms, uint8_t *buf, size_t size);

// ---- line speed after opening ------------------------------------------------------------------

// The k-th speed of a speed search from a base (step 0: the base; then the candidates without it);
// -1 past the end.
int rig_baud_candidate(int base, int step);
int rig_control_setup_baud(rig_control *rig, int step);
bool rig_control_setup_probe(rig_control *rig, int speed);
// Up to three frequency reads; true once two plausible readings lie within 1000 Hz.
bool rig_control_freq_probe(rig_control *rig);

// ---- ports --------------------------------------------------------------------------------------

void rig_control_log_serial_state(rig_control *rig, const char *label);
int rig_control_line_error(rig_control *rig);  // the key port's, else the CAT port's
int rig_control_probe_port(rig_control *rig);  // the CAT port's probe, else the key port's; 0 for null

// ---- fields ---------------------------------------------------------------------------------------

int rig_control_kind(const rig_control *rig);
int rig_control_key_tier(const rig_control *rig);
bool rig_control_has_ptt_read(const rig_control *rig);
int rig_control_cat_baud(const rig_control *rig);
int rig_control_start_baud(const rig_control *rig);
bool rig_control_cat_silent(const rig_control *rig);
int rig_control_data_mode(const rig_control *rig);
int rig_control_last_error(const rig_control *rig);
const char *rig_control_rig_file(const rig_control *rig);
const char *rig_control_ini_path(const rig_control *rig);
const char *rig_control_device(const rig_control *rig);
const char *rig_control_ptt_device(const rig_control *rig);
const char *rig_control_ports_note(const rig_control *rig);
rig_backend *rig_control_backend_for_test(rig_control *rig);
rig_serial *rig_control_cat_port(rig_control *rig);
rig_serial *rig_control_key_port(rig_control *rig);
