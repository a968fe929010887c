/*
 * Drives one radio through a rig_control record, whatever kind of control it has.
 * rig_control_open_ex picks the opener for the configured kind from kKinds, and helpers here open
 * the ports, choose the keying tier and find the line speed. That tier then decides whether
 * rig_control_key moves a serial line, calls the backend or does nothing. The other operations
 * look up a slot in the backend's table and give a fixed answer when the slot or the backend is
 * absent. The error texts, the wrong-port details and the last I/O error are shared by the whole
 * process, not kept per rig.
 */
#include "daemon/rig/rig_control.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/rig_control_internal.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_wire.h"

namespace {

// Order matters twice: rig_detect_baud sweeps in this order, and rig_baud_candidate numbers its
// steps by it.
constexpr int kBaudCandidates[] = {9600, 4800, 19200, 38400, 57600, 115200};
// Both ends are inclusive, in hertz: 30 kHz to 470 MHz. A reading outside them does not count as
// an answer when a line speed is probed.
constexpr uint64_t kPlausibleLowHz = 30000, kPlausibleHighHz = 470000000;

// One accepted spelling and the code it stands for; several rows may share a code.
struct word_row {
    const char *word;
    int code;
};

constexpr word_row kKindWords[] = {
    {"none", RIG_KIND_NONE},   {"ptt-serial", RIG_KIND_PTT_SERIAL}, {"ptt", RIG_KIND_PTT_SERIAL},
    {"serial", RIG_KIND_PTT_SERIAL}, {"omnirig", RIG_KIND_OMNIRIG}, {"ini", RIG_KIND_OMNIRIG},
    {"dummy", RIG_KIND_DUMMY}, {"test", RIG_KIND_DUMMY},
};

// The position is the mode code: rig_mode_name indexes this array and rig_mode_parse returns the
// index, so the order has to follow the RIG_MODE_ values.
constexpr const char *kModeNames[] = {"unknown", "lsb", "usb", "cw", "cwr", "am", "fm", "data-lsb", "data-usb", "data-fm"};
// Further spellings, tried after kModeNames. They must be lower case with hyphens, because
// rig_mode_parse folds its input to that form and then compares exactly.
constexpr word_row kModeWords[] = {
    {"cw-r", RIG_MODE_CWR},       {"pkt-l", RIG_MODE_DATA_LSB}, {"dig-l", RIG_MODE_DATA_LSB},
    {"datal", RIG_MODE_DATA_LSB}, {"pkt-u", RIG_MODE_DATA_USB}, {"dig-u", RIG_MODE_DATA_USB},
    {"datau", RIG_MODE_DATA_USB}, {"pkt-fm", RIG_MODE_DATA_FM},
};

// One row per open error, found by position and not by a stored code. Only the first "%s" of a
// text is replaced.
struct error_row {
    const char *name;
    const char *text;  // "%s" is the device
};

// The row number is the error code, for example 6 for INI_NOT_FOUND and 16 for KEYING_ONLY. A row
// inserted in the middle would shift every later code to the wrong message, so a new one belongs
// at the end, in step with the RIG_ERR_ values.
const error_row kErrors[] = {
    {"ok", "ok"},
    {"NO_DEVICE",
     "%s does not exist -- check the cable is plugged in and the path is right (Linux: /dev/ttyUSB* or "
     "/dev/serial/by-id/*; macOS: /dev/cu.*; Windows: COMn)"},
    {"PERMISSION", "permission denied on %s -- add your user to the dialout group"},
    {"BUSY",
     "%s is busy -- another program (a logging program, fldigi, WSJT-X, or a stale Zevra) already has the port "
     "open; close it"},
    {"NOT_A_TTY",
     "%s is not a serial device -- you pointed the rig at the wrong path (it's a file or the wrong /dev node)"},
    {"BAUD",
     "unsupported baud rate -- use one of 1200/2400/4800/9600/19200/38400/57600/115200 to match the rig's "
     "CAT-rate menu setting"},
    {"INI_NOT_FOUND",
     "the rig description (.ini) file was not found or is unreadable -- check the path, or choose your radio "
     "again in Settings > Radio (a rig file that is no longer shipped is gone from that list: pick the plain file "
     "of the same radio)"},
    {"INI_PARSE",
     "the rig description (.ini) file is malformed -- if you hand-edited it, re-save it as UTF-8 and check the "
     "Command=/Value= lines"},
    {"INI_NO_FREQ",
     "the rig description (.ini) defines no way to set frequency -- it is incomplete and cannot drive a "
     "transceiver"},
    {"NO_MEM", "out of memory while opening the rig"},
    {"OPEN", "could not configure %s as a serial port -- see the daemon log for the OS error"},
    {"BACKEND", "the rig backend could not be created -- see the daemon log"},
    {"NO_RESPONSE",
     "%s opened but the rig never answered -- check the CAT BAUD RATE matches the rig's menu, that you selected "
     "the right rig model, and that the rig is powered on"},
    {"UNSUPPORTED",
     "Zevra cannot use this radio (the radio list says why) -- choose another rig file, or key the radio with a "
     "line (RTS / DTR) and no CAT where the reason allows it"},
    {"LINES",
     "this radio's serial port uses RTS for flow control, so RTS cannot also key it -- key it by CAT or by DTR, or "
     "by RTS on the radio's other serial port"},
    {"WRONG_PORT", nullptr},  // built from the wrong-port record
    {"KEYING_ONLY",
     "this radio has no CAT: it is keyed by a line (RTS / DTR) of its interface's serial port, and Zevra sends "
     "nothing on that port"},
};

// Four buffers used in turn, so a message from rig_open_error_str stays intact through the next
// three calls and can be overwritten by the fourth. Callers need not free it, but must copy it to
// keep it.
char g_error_text[4][256];
std::atomic<unsigned> g_error_turn{0};

// Details of the latest wrong-port refusal, one for the whole process. The lock keeps the numbers
// and names of one refusal together while the message is built.
struct wrong_port_record {
    std::mutex lock;
    int have_iface = 0, want_iface = 0;
    char have_name[64] = "", want_name[64] = "";
} g_wrong_port;

// 0 means that nothing is noted; a later note replaces an earlier one that was not taken.
std::atomic<int> g_io_error{0};

// The port whose line keys the radio: the key port, else the CAT port; null when no line keys.
rig_serial *key_line_port(const rig_control *rig) {
    if (rig_serial_has_ptt_line(rig->key_port)) return rig->key_port;
    if (rig_serial_has_ptt_line(rig->cat_port)) return rig->cat_port;
    return nullptr;
}

// Null for a null rig and for a rig without a backend, such as kind none. Slots may be null as
// well, so callers test both the table and the slot before a call.
const rig_backend_ops *ops_of(const rig_control *rig) {
    return rig && rig->backend ? rig->backend->ops : nullptr;
}

// Succeeds with no port and no backend, so a station without rig control still gets a usable
// record.
int open_none(rig_control *, const rig_config *) {
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_control_none", nullptr, 0);
    return 0;
}

// Opens no port. The CAT tier makes rig_control_key go to the backend's key slot, although
// cat_port stays null.
int open_dummy(rig_control *rig, const rig_config *) {
    rig->backend = rig_dummy_create();
    if (!rig->backend) return RIG_ERR_NO_MEM;
    rig->key_tier = RIG_TIER_CAT_WRITEONLY;
    rig->has_ptt_read = (rig->backend->ops->caps & RIG_CAP_PTT_READ) != 0;
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_control_dummy", nullptr, 0);
    return 0;
}

// The table of kinds.
const rig_kind_row kKinds[] = {
    {.kind = RIG_KIND_NONE, .open = open_none},
    {.kind = RIG_KIND_PTT_SERIAL, .open = rig_open_ptt_serial},
    {.kind = RIG_KIND_OMNIRIG, .open = rig_open_omnirig},
    {.kind = RIG_KIND_DUMMY, .open = open_dummy},
};

bool plausible(uint64_t hz) { return hz >= kPlausibleLowHz && hz <= kPlausibleHighHz; }

void log_baud(int baud, const char *how) {
    const log_kv kv[] = {log_kv_i32("baud", baud), log_kv_str("how", how)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_baud_detected", kv, std::size(kv));
}

}  // namespace

// ---- names --------------------------------------------------------------------------------------

const char *rig_kind_name(int kind) {
    switch (kind) {
        case RIG_KIND_PTT_SERIAL: return "ptt-serial";
        case RIG_KIND_OMNIRIG: return "omnirig";
        case RIG_KIND_DUMMY: return "dummy";
        default: return "none";
    }
}

// Null and unknown words both give RIG_KIND_NONE, so a misspelt kind looks the same as no rig
// control. Case is ignored, blanks are not.
int rig_kind_parse(const char *text) {
    if (!text) return RIG_KIND_NONE;
    for (const word_row &r : kKindWords)
        if (strcasecmp(text, r.word) == 0) return r.code;
    return RIG_KIND_NONE;
}

// The names stand in the order of the tier values; a number outside 0 to 3 reads as "vox".
const char *rig_key_tier_name(int tier) {
    static const char *const names[] = {"vox", "line", "cat-writeonly", "cat-validated"};
    return tier >= 0 && tier < 4 ? names[tier] : "vox";
}

const char *rig_mode_name(uint32_t mode) { return mode < std::size(kModeNames) ? kModeNames[mode] : "unknown"; }

// Folds the word to lower case with hyphens, then tries the main names and after them the aliases.
// "PKT_U" becomes "pkt-u", misses kModeNames and is found in kModeWords as RIG_MODE_DATA_USB.
uint32_t rig_mode_parse(const char *text) {
    if (!text) return RIG_MODE_UNKNOWN;
    char word[16];
    // At most 15 characters are kept, which leaves room for the terminator. A longer word cannot
    // match by being cut, since the longest word in the tables has 8 characters.
    size_t n = 0;
    for (; text[n] && n < 15; n++) {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        const char ch = char(std::tolower(static_cast<unsigned char>(text[n])));
        word[n] = ch == '_' ? '-' : ch;
    }
    word[n] = '\0';
    // Starts at 1 because entry 0 is "unknown", which is also the result when nothing matches.
    for (uint32_t m = 1; m < std::size(kModeNames); m++)
        if (std::strcmp(word, kModeNames[m]) == 0) return m;
    for (const word_row &r : kModeWords)
        if (std::strcmp(word, r.word) == 0) return uint32_t(r.code);
    return RIG_MODE_UNKNOWN;
}

const char *rig_open_error_name(int code) {
    return code >= 0 && code < int(std::size(kErrors)) ? kErrors[code].name : "UNKNOWN";
}

const char *rig_open_error_str(int code, const char *device) {
    // Every call takes a turn, even one that ends up returning a fixed text. The unsigned counter
    // may wrap, since its range is a multiple of four.
    char *out = g_error_text[g_error_turn.fetch_add(1) % 4];
    const char *dev = device && device[0] ? device : "the rig device";
    // Has to come before the table lookup: the row of this code has a null text, which strstr must
    // not be given.
    if (code == RIG_ERR_WRONG_PORT) {
        std::lock_guard<std::mutex> hold(g_wrong_port.lock);
        char have[70] = "", want[70] = "";
        if (g_wrong_port.have_name[0]) std::snprintf(have, sizeof have, " (%s)", g_wrong_port.have_name);
        if (g_wrong_port.want_name[0]) std::snprintf(want, sizeof want, " (%s)", g_wrong_port.want_name);
        std::snprintf(out, 256, "%s is the radio's interface %d%s; its CAT is on interface %d%s. Choose that port.",
                      dev, g_wrong_port.have_iface, have, g_wrong_port.want_iface, want);
        return out;
    }
    if (code < 0 || code >= int(std::size(kErrors))) return "unknown rig error";
    const char *text = kErrors[code].text;
    const char *mark = std::strstr(text, "%s");
    // A text without a device mark is returned as the constant itself and needs no buffer.
    if (!mark) return text;
    // The text is joined from pieces and never used as a format string. For "permission denied on
    // %s -- ..." the mark is at offset 21, so 21 characters, the device and the rest after the two
    // mark characters are written, cut to the buffer.
    std::snprintf(out, 256, "%.*s%s%s", int(mark - text), text, dev, mark + 2);
    return out;
}

// To be called before the RIG_ERR_WRONG_PORT message is built, because rig_open_error_str takes
// its numbers and names from this record.
void rig_error_wrong_port_detail(int have_iface, const char *have_name, int want_iface, const char *want_name) {
    std::lock_guard<std::mutex> hold(g_wrong_port.lock);
    g_wrong_port.have_iface = have_iface;
    g_wrong_port.want_iface = want_iface;
    text_copy(g_wrong_port.have_name, sizeof g_wrong_port.have_name, have_name);
    text_copy(g_wrong_port.want_name, sizeof g_wrong_port.want_name, want_name);
}

// A code of 0 is stored as -1, so that a failure without an error number still differs from
// "nothing noted". The result is -1 each time, which lets a failing function note the error and
// return in one statement.
int rig_io_error_note(int code) {
    g_io_error.store(code ? code : -1);
    return -1;
}

// Reads and clears in one atomic step, so a note stored by another thread at that moment is either
// returned now or kept for the next call.
int rig_io_error_take() { return g_io_error.exchange(0); }

// The error numbers that a serial device gives when it has disappeared, for example after its USB
// cable was pulled, as opposed to one that is merely slow or busy.
bool rig_io_errno_is_gone(int code) { return code == EIO || code == ENXIO || code == ENODEV; }

// ---- opening --------------------------------------------------------------------------------------

void rig_log_open(const rig_control *rig) {
    // The const_cast is there only because rig_control_backend_name takes a non-const pointer; it
    // changes nothing in the record. "ptt-only" stands for a rig without a backend.
    const char *backend = ops_of(rig) ? rig_control_backend_name(const_cast<rig_control *>(rig)) : "ptt-only";
    const log_kv kv[] = {log_kv_str("kind", rig_kind_name(rig->kind)), log_kv_str("backend", backend),
                         log_kv_str("key_tier", rig_key_tier_name(rig->key_tier)),
                         log_kv_str("ptt_port", rig->key_port ? rig->ptt_device : ""),
                         log_kv_bool("ptt_read", rig->has_ptt_read)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_control_open", kv, std::size(kv));
}

// 9600 is used when there is no configuration or its speed is below 1.
int rig_config_speed(const rig_config *c) { return c && c->baud >= 1 ? c->baud : 9600; }

void rig_set_file(rig_control *rig, const char *ini) {
    text_copy(rig->ini_path, sizeof rig->ini_path, ini);
    // Keeps the part after the last slash or backslash, so "rigs\a.ini" and "rigs/a.ini" both give
    // "a.ini". A path without a separator is its own name.
    const char *base = ini;
    for (const char *p = ini; p && *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    text_copy(rig->rig_file, sizeof rig->rig_file, base);
}

// Opens the CAT port and, when a line of a different device keys the radio, that device as a
// second port. Returns 0 or a rig open error; on failure neither port is left open in the record.
int rig_open_ports(rig_control *rig, const rig_config *c, int key_line, const char *key_port_name) {
    const bool line = key_line == RIG_PTT_RTS || key_line == RIG_PTT_DTR;
    // A second port is needed only for RTS or DTR keying with a named port that differs from the
    // CAT device. The names are compared as text.
    const bool other_port =
        line && key_port_name && key_port_name[0] && (!c->device || std::strcmp(key_port_name, c->device) != 0);
    rig_serial_params cat;
    cat.device = c->device;
    cat.baud = rig_config_speed(c);
    // Exactly one port gets the keying line. With a separate key port the CAT port is opened
    // without one, so that key_line_port finds the right port.
    cat.ptt_line = line && !other_port ? key_line : RIG_PTT_NONE;
    cat.invert = c->ptt_invert;
    cat.exclusive = rig_wire_exclusive_default();
    cat.dtr_override = c->serial_dtr;
    cat.rts_override = c->serial_rts;
    int err = 0;
    rig->cat_port = rig_serial_open(&cat, &err);
    // The fallback code keeps a failed open from being returned as 0, which callers read as
    // success.
    if (!rig->cat_port) return err ? err : RIG_ERR_OPEN;
    text_copy(rig->device, sizeof rig->device, c->device);
    if (!other_port) return 0;
    rig_serial_params key;
    key.device = key_port_name;
    key.baud = cat.baud;
    key.ptt_line = key_line;
    key.invert = c->ptt_invert;
    key.exclusive = cat.exclusive;
    // Marks this as the keying port. The configured DTR and RTS overrides are not passed on here;
    // they apply to the CAT port alone.
    key.key_port = true;
    rig->key_port = rig_serial_open(&key, &err);
    if (!rig->key_port) {
        const log_kv kv[] = {log_kv_str("device", key_port_name), log_kv_str("reason", rig_open_error_name(err))};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_port_open_failed", kv, std::size(kv));
        rig_serial_close(rig->cat_port);
        // Must be cleared after the close: when an opener fails, rig_control_open_ex closes
        // whatever cat_port still points to, and would otherwise close this port a second time.
        rig->cat_port = nullptr;
        return err ? err : RIG_ERR_OPEN;
    }
    text_copy(rig->ptt_device, sizeof rig->ptt_device, key_port_name);
    return 0;
}

// A line takes precedence over CAT keying, and VOX is what remains. Call it after the ports are
// open, because key_line_port asks the open ports whether they have a keying line.
void rig_choose_tier(rig_control *rig, bool cat_keying, bool validated) {
    if (key_line_port(rig))
        rig->key_tier = RIG_TIER_LINE;
    else if (cat_keying)
        rig->key_tier = validated ? RIG_TIER_CAT_VALIDATED : RIG_TIER_CAT_WRITEONLY;
    else
        rig->key_tier = RIG_TIER_VOX;
}

// Tries the configured speed first, then the other candidates, and keeps the first one at which
// the frequency probe succeeds. With 9600 configured the order is 9600, 4800, 19200, 38400, 57600,
// 115200; at up to three reads each, a silent radio costs up to 18 reads.
void rig_detect_baud(rig_control *rig, int speed, int *error) {
    // Without a frequency read there is nothing to judge a speed by, so the speed fields stay as
    // they were.
    if (!rig || !(rig_control_caps(rig) & RIG_CAP_GET_FREQ)) return;
    // Kept apart from cat_baud because rig_control_setup_baud later counts its steps from the
    // configured speed, not from the detected one.
    rig->start_baud = speed;
    if (rig_serial_set_baud(rig->cat_port, speed) == 0 && rig_control_freq_probe(rig)) {
        log_baud(speed, "start");
        rig->cat_baud = speed;
        return;
    }
    for (int candidate : kBaudCandidates) {
        if (candidate == speed || rig_serial_set_baud(rig->cat_port, candidate) != 0) continue;
        if (!rig_control_freq_probe(rig)) continue;
        log_baud(candidate, "sweep");
        rig->cat_baud = candidate;
        return;
    }
    // Nothing answered: the port goes back to the configured speed and the rig is marked silent
    // but stays open. rig_control_setup_probe clears these marks if the radio answers later.
    rig_serial_set_baud(rig->cat_port, speed);
    rig->cat_baud = speed;
    rig->cat_silent = true;
    rig_serial_lines_safe(rig->cat_port);
    rig->last_error = RIG_ERR_NO_RESPONSE;
    if (error) *error = RIG_ERR_NO_RESPONSE;
    const log_kv kv[] = {log_kv_str("device", rig->device),
                         log_kv_str("note", "opened on fallback baud; CAT not answering")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_cat_no_response", kv, std::size(kv));
}

// Returns null on failure, with one exception: after RIG_ERR_NO_RESPONSE the rig is returned and
// *error is set as well. Callers must therefore test the pointer, not the error, to learn whether
// they own a rig that has to be closed.
rig_control *rig_control_open_ex(const rig_config *config, int *error) {
    int ignored = 0;
    int &err = error ? *error : ignored;
    err = 0;
    // Zeroed memory gives null ports, a null backend and cleared flags, which the cleanup below
    // depends on. No constructor runs, so each member must be valid as zero bytes, and the record
    // is released with free, not delete.
    auto *rig = static_cast<rig_control *>(std::calloc(1, sizeof(rig_control)));
    if (!rig) {
        err = RIG_ERR_NO_MEM;
        return nullptr;
    }
    const rig_config none{};
    const rig_config *c = config ? config : &none;
    rig->kind = c->kind;
    const rig_kind_row *row = nullptr;
    for (const rig_kind_row &r : kKinds)
        if (r.kind == c->kind) row = &r;
    // A kind that has no row in the table is refused with RIG_ERR_BACKEND.
    const int code = row && row->open ? row->open(rig, c) : RIG_ERR_BACKEND;
    if (code != 0 && code != RIG_ERR_NO_RESPONSE) {
        // An opener may fail halfway, so whatever it left in the record is released here, the
        // backend before the ports.
        if (rig->backend) rig->backend->ops->destroy(rig->backend);
        rig_serial_close(rig->key_port);
        rig_serial_close(rig->cat_port);
        std::free(rig);
        err = code;
        return nullptr;
    }
    err = code;
    return rig;
}

rig_control *rig_control_open(const rig_config *config) { return rig_control_open_ex(config, nullptr); }

void rig_control_close(rig_control *rig) {
    if (!rig) return;
    // Unkeys before anything is torn down, since this needs the backend and the port still open.
    // The VOX tier has nothing to release.
    if (rig->kind != RIG_KIND_NONE) {
        rig->keyed = false;
        if (rig->key_tier == RIG_TIER_LINE) {
            rig_serial_set_ptt_line(key_line_port(rig), false);
        } else if ((rig->key_tier == RIG_TIER_CAT_WRITEONLY || rig->key_tier == RIG_TIER_CAT_VALIDATED) &&
                   ops_of(rig) && ops_of(rig)->key) {
            ops_of(rig)->key(rig->backend, rig->cat_port, false);
        }
    }
    if (rig->backend) rig->backend->ops->destroy(rig->backend);
    rig_serial_close(rig->key_port);
    rig_serial_close(rig->cat_port);
    std::free(rig);
}

// Any failure to apply the file's handshake and line states is reported as RIG_ERR_LINES.
int rig_control_apply_file_lines(rig_serial *cat_port, int32_t handshake, int32_t dtr, int32_t rts) {
    return rig_serial_set_file_lines(cat_port, handshake, dtr, rts) == 0 ? 0 : RIG_ERR_LINES;
}

// ---- keying ---------------------------------------------------------------------------------------

int rig_control_key(rig_control *rig, bool on) {
    // Returns 1 for done and 0 for failed. Having nothing to key, as with kind none or VOX, counts
    // as done.
    if (!rig || rig->kind == RIG_KIND_NONE) return 1;
    // Records the state asked for, before and regardless of the outcome; rig_control_get_ptt
    // replaces it with what the radio reports.
    rig->keyed = on;
    switch (rig->key_tier) {
        case RIG_TIER_LINE: return rig_serial_set_ptt_line(key_line_port(rig), on) == 0 ? 1 : 0;
        case RIG_TIER_CAT_WRITEONLY:
        case RIG_TIER_CAT_VALIDATED:
            return ops_of(rig) && ops_of(rig)->key ? ops_of(rig)->key(rig->backend, rig->cat_port, on) : 0;
        default: return 1;
    }
}

int rig_control_force_unkey_line(rig_control *rig) {
    if (!rig) return 1;
    rig->keyed = false;
    // The tier is not consulted: any keying line is dropped first, else the backend's own forced
    // unkey is used, else its normal key-off. With none of them there is nothing to release and
    // the result is 1.
    if (rig_serial *port = key_line_port(rig)) return rig_serial_set_ptt_line(port, false) == 0 ? 1 : 0;
    const rig_backend_ops *ops = ops_of(rig);
    if (ops && ops->force_unkey) return ops->force_unkey(rig->backend, rig->cat_port);
    if (ops && ops->key) return ops->key(rig->backend, rig->cat_port, false);
    return 1;
}

int rig_control_get_ptt(rig_control *rig, bool *on) {
    const rig_backend_ops *ops = ops_of(rig);
    bool state = false;
    // This slot answers true for success, unlike the frequency and mode slots, where 0 is success.
    if (!ops || !ops->get_ptt || !ops->get_ptt(rig->backend, rig->cat_port, &state)) return -1;
    rig->keyed = state;
    if (on) *on = state;
    return 0;
}

int rig_control_cat_unkey(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    return ops && ops->cat_unkey ? ops->cat_unkey(rig->backend, rig->cat_port) : 0;
}

void rig_control_status(rig_control *rig, rig_status *out) {
    if (!out) return;
    *out = {};
    if (!rig) return;
    out->keyed = rig->keyed;
    out->freq_hz = rig->freq_hz;
    out->mode = rig->mode;
    out->freq_known = rig->freq_known;
    out->mode_known = rig->mode_known;
    const rig_backend_ops *ops = ops_of(rig);
    bool state = false;
    // Frequency and mode come from the last successful exchange, but the keyed state is read from
    // the radio when the backend can do so, which means traffic on the port. A failed read leaves
    // the remembered state in place.
    if (ops && ops->get_ptt && ops->get_ptt(rig->backend, rig->cat_port, &state)) out->keyed = state;
}

uint32_t rig_control_caps(rig_control *rig) {
    if (!rig) return 0;
    const rig_backend_ops *ops = ops_of(rig);
    // A keying line gives the key capability even without a backend. Otherwise it depends on the
    // backend having a key slot, whether or not its own caps mention it.
    if (key_line_port(rig)) return uint32_t(RIG_CAP_KEY) | (ops ? ops->caps : 0u);
    if (!ops) return 0;
    return ops->caps | (ops->key ? uint32_t(RIG_CAP_KEY) : 0u);
}

const char *rig_control_backend_name(rig_control *rig) {
    if (!rig) return "none";
    const rig_backend_ops *ops = ops_of(rig);
    if (ops && ops->name) return ops->name;
    return rig_kind_name(rig->kind);
}

// ---- forwarding -----------------------------------------------------------------------------------

int rig_control_set_freq(rig_control *rig, uint64_t hz) {
    const rig_backend_ops *ops = ops_of(rig);
    // The remembered frequency changes only once the backend reports success, and it is the value
    // sent, not one read back.
    if (!ops || !ops->set_freq || ops->set_freq(rig->backend, rig->cat_port, hz) != 0) return -1;
    rig->freq_hz = hz;
    rig->freq_known = true;
    return 0;
}

int rig_control_get_freq(rig_control *rig, uint64_t *hz) {
    const rig_backend_ops *ops = ops_of(rig);
    uint64_t v = 0;
    // Reads into a local, so the caller's value and the remembered frequency are untouched on
    // failure.
    if (!ops || !ops->get_freq || ops->get_freq(rig->backend, rig->cat_port, &v) != 0) return -1;
    rig->freq_hz = v;
    rig->freq_known = true;
    if (hz) *hz = v;
    return 0;
}

bool rig_control_freq_allowed(rig_control *rig, uint64_t hz) {
    const rig_backend_ops *ops = ops_of(rig);
    // Without a backend or a range check every frequency is allowed; only a backend can refuse
    // one.
    return !ops || !ops->freq_allowed || ops->freq_allowed(rig->backend, hz);
}

void rig_control_freq_cover(rig_control *rig, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    const rig_backend_ops *ops = ops_of(rig);
    if (ops && ops->freq_cover && buf && size) ops->freq_cover(rig->backend, buf, size);
}

int rig_control_freq_ranges(rig_control *rig, uint64_t *low, uint64_t *high, int capacity) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!ops || !ops->freq_ranges || !low || !high || capacity <= 0) return 0;
    const int n = ops->freq_ranges(rig->backend, low, high, capacity);
    // Guards callers that loop over the result: with room for 4 ranges a count of 6 becomes 4, and
    // a negative count becomes 0.
    return n < 0 ? 0 : n > capacity ? capacity : n;
}

int rig_control_set_mode(rig_control *rig, uint32_t mode, int passband) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!ops || !ops->set_mode || ops->set_mode(rig->backend, rig->cat_port, mode, passband) != 0) return -1;
    rig->mode = mode;
    rig->mode_known = true;
    return 0;
}

int rig_control_get_mode(rig_control *rig, uint32_t *mode, int *passband) {
    const rig_backend_ops *ops = ops_of(rig);
    uint32_t m = 0;
    // The passband pointer goes straight to the backend and its value is not remembered; only the
    // mode is.
    if (!ops || !ops->get_mode || ops->get_mode(rig->backend, rig->cat_port, &m, passband) != 0) return -1;
    rig->mode = m;
    rig->mode_known = true;
    if (mode) *mode = m;
    return 0;
}

int rig_control_set_rit(rig_control *rig, int hz) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!ops || !ops->set_rit || ops->set_rit(rig->backend, rig->cat_port, hz) != 0) return -1;
    rig->rit_hz = hz;
    return 0;
}

int rig_control_clear_rit(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!ops || !ops->clear_rit || ops->clear_rit(rig->backend, rig->cat_port) != 0) return -1;
    rig->rit_hz = 0;
    return 0;
}

// Expands to a whole function body, declaration and return included, so it is used once per
// function, as the last statement, with rig in scope. The slot's result is passed on unchanged and
// nothing is remembered in the record; fail is the answer when the backend or the slot is absent.
#define RIG_FORWARD(slot, fail, ...) \
    const rig_backend_ops *ops = ops_of(rig); \
    return ops && ops->slot ? ops->slot(rig->backend, __VA_ARGS__) : (fail)

int rig_control_get_power(rig_control *rig, double *watts) { RIG_FORWARD(get_power, -1, rig->cat_port, watts); }
int rig_control_set_power(rig_control *rig, double watts) { RIG_FORWARD(set_power, -1, rig->cat_port, watts); }
int rig_control_set_power_min(rig_control *rig, double *watts) {
    RIG_FORWARD(set_power_min, -1, rig->cat_port, watts);
}
int rig_control_power_min_value(rig_control *rig, double *watts) { RIG_FORWARD(power_min_value, -1, watts); }
int rig_control_power_answer(rig_control *rig, char *buf, size_t size) {
    // Cleared first, so the caller has an empty string even when no backend fills it.
    if (buf && size) buf[0] = '\0';
    RIG_FORWARD(power_answer, -1, buf, size);
}
int rig_control_read_meter(rig_control *rig, int meter, double *value) {
    RIG_FORWARD(read_meter, -1, rig->cat_port, meter, value);
}
int rig_control_tx_side_read(rig_control *rig, int *side) { RIG_FORWARD(tx_side_read, -1, rig->cat_port, side); }
int rig_control_side_detail_read(rig_control *rig, int which) {
    RIG_FORWARD(side_detail_read, -1, rig->cat_port, which);
}
int rig_control_settings_decl(rig_control *rig, rig_settings_decl *out) {
    // Zeroed first, so the answer 0 from a rig without declarations comes with an empty record.
    if (out) std::memset(static_cast<void *>(out), 0, sizeof *out);
    RIG_FORWARD(settings_decl, 0, out);
}
int rig_control_control_decl(rig_control *rig, rig_control_decl *out, int capacity) {
    RIG_FORWARD(control_decl, 0, out, capacity);
}
int rig_control_read_setting(rig_control *rig, int index, double *value) {
    RIG_FORWARD(read_setting, -1, rig->cat_port, index, value);
}
int rig_control_write_setting(rig_control *rig, int index, double value) {
    RIG_FORWARD(write_setting, -1, rig->cat_port, index, value);
}
int rig_control_control_read(rig_control *rig, int index, int *value) {
    RIG_FORWARD(control_read, -1, rig->cat_port, index, value);
}
int rig_control_control_write(rig_control *rig, int index, int value) {
    RIG_FORWARD(control_write, -1, rig->cat_port, index, value);
}
// The fallback here is 1, as in the model check below, and not the -1 of the reads and writes
// around it.
int rig_control_control_stop(rig_control *rig, int index) { RIG_FORWARD(control_stop, 1, rig->cat_port, index); }
int rig_control_settings_model_check(rig_control *rig) { RIG_FORWARD(settings_model_check, 1, rig->cat_port); }
int rig_control_id_check(rig_control *rig) { RIG_FORWARD(id_check, -1, rig->cat_port); }
int rig_control_mode_source_check(rig_control *rig) { RIG_FORWARD(mode_source_check, -1, rig->cat_port); }
#undef RIG_FORWARD

int rig_control_file_poll_ms(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    return ops && ops->poll_ms ? ops->poll_ms(rig->backend) : 0;
}

int rig_control_tx_validation_ms(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    return ops && ops->tx_validation_ms ? ops->tx_validation_ms(rig->backend) : -1;
}

int rig_control_tx_side(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    return ops && ops->tx_side ? ops->tx_side(rig->backend) : -1;
}

void rig_control_sides(rig_control *rig, rig_sides *out) {
    if (!out) return;
    *out = {};
    // Set to -1 before the backend is asked, because the zeroes left by the reset could be taken
    // for a real answer.
    out->tx_side = out->rx_side = out->split = -1;
    const rig_backend_ops *ops = ops_of(rig);
    if (ops && ops->sides) ops->sides(rig->backend, out);
}

bool rig_control_last_read_no_echo(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    return ops && ops->last_read_no_echo && ops->last_read_no_echo(rig->backend);
}

int rig_control_status_query(rig_control *rig, int index, char *reply, size_t size) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!reply || size == 0 || !ops || !ops->status_query) return -1;
    return ops->status_query(rig->backend, rig->cat_port, index, reply, size);
}

int rig_control_firmware_read(rig_control *rig, char *buf, size_t size) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!buf || size == 0 || !ops || !ops->firmware_read) return -1;
    return ops->firmware_read(rig->backend, rig->cat_port, buf, size);
}

int rig_control_listen(rig_control *rig, int timeout_ms, uint8_t *buf, size_t size) {
    if (!rig || !rig->cat_port || !buf || size == 0) return -1;
    // The CAT lock is held for the whole read, up to timeout_ms, so others that take it cannot
    // start an exchange and have their reply swallowed here. They wait that long.
    rig_serial_cat_lock(rig->cat_port);
    const int n = rig_serial_read(rig->cat_port, buf, size, timeout_ms);
    rig_serial_cat_unlock(rig->cat_port);
    return n;
}

// ---- line speed -------------------------------------------------------------------------------------

int rig_baud_candidate(int base, int step) {
    // Step 0 is the base speed itself and step k the k-th candidate that differs from it. With
    // base 19200 the steps 1 to 5 give 9600, 4800, 38400, 57600 and 115200, and step 6 gives -1,
    // the end of the walk.
    if (step < 0) return -1;
    if (step == 0) return base > 0 ? base : -1;
    int k = 0;
    for (int candidate : kBaudCandidates) {
        if (candidate == base) continue;
        if (++k == step) return candidate;
    }
    return -1;
}

int rig_control_setup_baud(rig_control *rig, int step) {
    if (!rig || !rig->cat_port || step < 0) return -1;
    // The base must stay the same during a walk, or steps would repeat or be skipped; cat_baud
    // serves only when no detection recorded a start speed.
    const int base = rig->start_baud > 0 ? rig->start_baud : rig->cat_baud;
    const int speed = rig_baud_candidate(base, step);
    if (speed < 0) {
        rig_serial_lines_safe(rig->cat_port);
        return -1;
    }
    // A new walk begins at step 0, so the lines that an earlier unsuccessful walk or
    // rig_detect_baud put in their safe state are restored before the radio is tried again.
    if (step == 0) rig_serial_lines_restore(rig->cat_port);
    return rig_serial_set_baud(rig->cat_port, speed) == 0 ? speed : -1;
}

bool rig_control_setup_probe(rig_control *rig, int speed) {
    if (!rig || !rig->cat_port || !(rig_control_caps(rig) & RIG_CAP_GET_FREQ)) return false;
    if (!rig_control_freq_probe(rig)) return false;
    // The speed is only recorded here, so the port must already be running at it, as after
    // rig_control_setup_baud. Success ends the silent state but clears only the no-response error;
    // any other last error stays.
    rig->cat_baud = speed;
    rig->cat_silent = false;
    if (rig->last_error == RIG_ERR_NO_RESPONSE) rig->last_error = 0;
    log_baud(speed, "after the setup");
    return true;
}

// True when two plausible readings in a row lie within 1000 Hz of each other, with at most three
// reads. One reading is not enough, since a wrong line speed can yield a number by chance.
bool rig_control_freq_probe(rig_control *rig) {
    const rig_backend_ops *ops = ops_of(rig);
    if (!ops || !ops->get_freq) return false;
    bool have = false;
    uint64_t previous = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        uint64_t hz = 0;
        // A failed or implausible read is skipped without forgetting the previous good one:
        // 14074000, a failure and then 14074300 still pass, with a difference of 300.
        if (rig_control_get_freq(rig, &hz) != 0 || !plausible(hz)) continue;
        // The smaller value is subtracted from the larger because the type is unsigned and a
        // negative difference would wrap to a huge number.
        if (have && (hz > previous ? hz - previous : previous - hz) <= 1000) return true;
        previous = hz;
        have = true;
    }
    return false;
}

// ---- ports ------------------------------------------------------------------------------------------

void rig_control_log_serial_state(rig_control *rig, const char *label) {
    if (!rig || !rig_wire_on()) return;
    rig_serial_log_state(rig->cat_port, label);
    rig_serial_log_state(rig->key_port, label);
}

int rig_control_line_error(rig_control *rig) {
    if (!rig) return 0;
    // Only one port is asked: the separate key port if there is one, else the CAT port.
    return rig_serial_line_error(rig->key_port ? rig->key_port : rig->cat_port);
}

int rig_control_probe_port(rig_control *rig) {
    if (!rig) return 0;
    const int cat = rig_serial_probe(rig->cat_port);
    // The CAT port's error comes first; the key port is probed only when the CAT port reports 0.
    return cat ? cat : rig_serial_probe(rig->key_port);
}

// ---- fields -------------------------------------------------------------------------------------------

int rig_control_kind(const rig_control *rig) { return rig ? rig->kind : RIG_KIND_NONE; }
// The accessors from here on accept a null rig and answer with 0, false, an empty string or null.
int rig_control_key_tier(const rig_control *rig) { return rig ? rig->key_tier : 0; }
bool rig_control_has_ptt_read(const rig_control *rig) { return rig && rig->has_ptt_read; }
int rig_control_cat_baud(const rig_control *rig) { return rig ? rig->cat_baud : 0; }
int rig_control_start_baud(const rig_control *rig) { return rig ? rig->start_baud : 0; }
bool rig_control_cat_silent(const rig_control *rig) { return rig && rig->cat_silent; }
int rig_control_data_mode(const rig_control *rig) { return rig ? rig->data_mode : 0; }
int rig_control_last_error(const rig_control *rig) { return rig ? rig->last_error : 0; }
// The file, path and device names returned here are stored inside the record, so the pointers end
// with rig_control_close.
const char *rig_control_rig_file(const rig_control *rig) { return rig ? rig->rig_file : ""; }
const char *rig_control_ini_path(const rig_control *rig) { return rig ? rig->ini_path : ""; }
const char *rig_control_device(const rig_control *rig) { return rig ? rig->device : ""; }
const char *rig_control_ptt_device(const rig_control *rig) { return rig ? rig->ptt_device : ""; }
const char *rig_control_ports_note(const rig_control *rig) { return rig ? rig->ports_note : ""; }
rig_backend *rig_control_backend_for_test(rig_control *rig) { return rig ? rig->backend : nullptr; }
// The rig keeps ownership of both ports; callers must not close them or use them after
// rig_control_close.
rig_serial *rig_control_cat_port(rig_control *rig) { return rig ? rig->cat_port : nullptr; }
rig_serial *rig_control_key_port(rig_control *rig) { return rig ? rig->key_port : nullptr; }
