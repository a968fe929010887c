/*
 * Builds the JSON texts that describe rig files, serial ports and a rig's settings, and decides
 * which folder a rig file counts as coming from. The public functions at the end take parsed or
 * listed data, open one JSON object and let the helpers above them add nested arrays and turn
 * codes and command bytes into words. The two lists are built in the caller's arena and returned
 * as text; the details of one file and the settings view use a builder of their own, which
 * finish_to copies out and frees. No state is kept between calls, apart from the port array, which
 * the caller owns and the port functions change in place.
 */
#include "daemon/setup/rig_catalog.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/json.h"
#include "common/text.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/setup/setup_json.h"

namespace {

// Code 1 is RTS and 2 is DTR; any other value, 0 included, gives an empty text, which a reader
// takes as no keying line.
const char *line_name(int line) { return line == 1 ? "rts" : line == 2 ? "dtr" : ""; }

// Writes two upper-case digits for each byte, high half first, so the bytes FE 05 become "FE05".
// Reading stops after 64 bytes, which bounds the result at 128 characters, and a length of zero or
// less gives an empty text.
std::string hex_of(const uint8_t *bytes, int len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < len && i < 64; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A command's shape: its text in parentheses with "." for each variable byte when every fixed byte
// is printable, else hexadecimal with "??" for each variable byte (at most 128 characters).
std::string shape_of(const uint8_t *bytes, int len, int var_start, int var_len) {
    // Without this an empty command would pass the printable test below and come out as "()", as
    // if it had a shape.
    if (len <= 0) return {};
    // A var_len of 0 means that no byte varies, whatever var_start holds; the fixed power_min
    // commands are passed that way.
    auto variable = [&](int i) { return var_len > 0 && i >= var_start && i < var_start + var_len; };
    bool printable = true;
    for (int i = 0; i < len; i++)
        if (!variable(i) && (bytes[i] < 32 || bytes[i] > 126)) printable = false;
    std::string s;
    if (printable) {
        s = "(";
        for (int i = 0; i < len; i++) s += variable(i) ? '.' : char(bytes[i]);
        s += ")";
    } else {
        for (int i = 0; i < len; i++) s += variable(i) ? std::string("??") : hex_of(bytes + i, 1);
    }
    return s.size() > 128 ? s.substr(0, 128) : s;
}

// Zero and unknown codes both read "unset", which stays distinct from "leave", a choice the rig
// file made.
const char *serial_line_word(int32_t v) {
    return v == 1 ? "low" : v == 2 ? "high" : v == 3 ? "leave" : "unset";
}

// The modes with a command in cmds (len > 0), comma-separated, in the rig's mode order.
std::string modes_of(const omni_cmd *cmds) {
    std::string s;
    // The mode code is itself the index into cmds, so the array must reach RIG_MODE_DATA_FM, and
    // the codes from RIG_MODE_LSB up to it must stay consecutive. A mode added outside that span
    // would not be listed.
    for (uint32_t m = RIG_MODE_LSB; m <= RIG_MODE_DATA_FM; m++) {
        if (cmds[m].len <= 0) continue;
        if (!s.empty()) s += ",";
        s += rig_mode_name(m);
    }
    return s;
}

// Bit i stands for names[i], so 3 gives "cat,rts" and 24 gives "audio-in,audio-out". The order of
// the names is therefore tied to the bit values; bits above the fifth are ignored.
std::string carries_of(int32_t bits) {
    static const char *const names[] = {"cat", "rts", "dtr", "audio-in", "audio-out"};
    std::string s;
    for (int i = 0; i < 5; i++) {
        if (!(bits & (1 << i))) continue;
        if (!s.empty()) s += ",";
        s += names[i];
    }
    return s;
}

const char *channel_word(int32_t v) { return v == 1 ? "left" : v == 2 ? "right" : ""; }

// The position in the table is the direction code. Every value outside 0 to 4, negative ones too,
// falls through to "gd_link", so a new direction needs its own entry here or it will be reported
// under that name.
const char *af_dir_name(int32_t dir) {
    static const char *const names[] = {"tx", "rx", "link", "gd_tx", "gd_rx"};
    return dir >= 0 && dir < 5 ? names[dir] : "gd_link";
}

// "%g" keeps six significant digits and drops trailing zeros: 0.25 stays "0.25" and 2700.0 becomes
// "2700", but 1234567 becomes "1.23457e+06". Use it for measured values, not where each digit
// counts.
std::string fmt_g(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Adds one measurement to the object that is already open. The prefix keeps the field names of
// timings and carriers apart: "tm_" gives "tm_median", "cr_" gives "cr_median". Each key is a
// temporary string that lives until the end of its own call, so its c_str() must not be stored.
void add_measure(json_builder *b, const omni_measure &m, const char *prefix) {
    auto key = [&](const char *k) { return std::string(prefix) + k; };
    json_builder_add_string(b, key("what").c_str(), m.what);
    // An empty text means that no median was given, which a plain number could not tell from a
    // measured 0. The range has no such flag and is written in any case, for example as "20..35".
    json_builder_add_string(b, key("median").c_str(), m.has_median ? fmt_g(m.median).c_str() : "");
    json_builder_add_string(b, key("range").c_str(), (fmt_g(m.range_low) + ".." + fmt_g(m.range_high)).c_str());
    json_builder_add_int(b, key("n").c_str(), m.n);
    json_builder_add_string(b, key("how").c_str(), m.how);
    json_builder_add_string(b, key("conf").c_str(), m.confidence);
    json_builder_add_string(b, key("source").c_str(), m.source);
    json_builder_add_string(b, key("cond").c_str(), m.conditions);
}

// Shared by the rig file details and the settings view, so a field changed here changes both
// texts. The count is not checked against the array: the caller has to cap it at OMNI_MANUALS.
// Zero or a negative count still leaves an empty array in the JSON.
void add_manual_rows(json_builder *b, const omni_manual *rows, int count) {
    setup_json_open_array(b, "manual_settings");
    for (int i = 0; i < count; i++) {
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "confidence", rows[i].confidence);
        json_builder_add_string(b, "setting", rows[i].setting);
        json_builder_add_string(b, "value_text", rows[i].value_text);
        json_builder_add_string(b, "menu_path", rows[i].menu_path);
        json_builder_add_string(b, "why", rows[i].why);
        json_builder_add_string(b, "when", rows[i].when);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

// Works like add_manual_rows and also serves both texts; here the caller caps the count at
// OMNI_HOWTOS.
void add_howto_rows(json_builder *b, const omni_howto *rows, int count) {
    setup_json_open_array(b, "howto");
    for (int i = 0; i < count; i++) {
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "step", rows[i].step);
        json_builder_add_string(b, "text", rows[i].text);
        json_builder_add_string(b, "source", rows[i].source);
        json_builder_add_string(b, "confidence", rows[i].confidence);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

// Puts two kinds of command into one array, told apart by "pl_key": first the commands that set a
// power, then those for the minimum power. Both go through the same lambda, so their rows have the
// same fields.
void add_power_lines(json_builder *b, const omnirig_desc &s) {
    setup_json_open_array(b, "cat_power_lines");
    auto line = [&](const char *key, const uint8_t *bytes, int len, int var_start, int var_len, double watts) {
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "pl_key", key);
        json_builder_add_string(b, "pl_hex", hex_of(bytes, len).c_str());
        json_builder_add_double(b, "pl_value", watts);
        json_builder_add_string(b, "pl_shape", shape_of(bytes, len, var_start, var_len).c_str());
        setup_json_close_object(b);
    };
    for (int i = 0; i < s.power_set_count && i < OMNI_POWER_LINES; i++) {
        const omni_set &set = s.power_sets[i].set;
        // A set command has no wattage of its own, as its value is filled in when it is sent, so
        // "pl_value" is 0 here and the shape shows where the value goes.
        line("power_set", set.cmd, set.len, set.value.start, set.value.len, 0);
    }
    for (int i = 0; i < s.power_min_count && i < OMNI_POWER_LINES; i++) {
        const omni_power_min &pm = s.power_mins[i];
        // A minimum command is sent as it stands: no byte varies, and the wattage it belongs to is
        // reported beside it.
        line("power_min", pm.cmd.bytes, pm.cmd.len, 0, 0, pm.watts);
    }
    setup_json_close_array(b);
}

// Adds two arrays, the interfaces and then the rules that name a pair of them in "rule_a" and
// "rule_b". Each loop stops at its array's size as well as at the parsed count, so a count above
// the size can't read past the end.
void add_interfaces(json_builder *b, const omnirig_desc &s) {
    setup_json_open_array(b, "interfaces");
    for (int i = 0; i < s.interface_count && i < OMNI_INTERFACES; i++) {
        const omni_interface &f = s.interfaces[i];
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "ifc_id", f.id);
        json_builder_add_string(b, "ifc_kind", f.kind);
        json_builder_add_string(b, "ifc_carries", carries_of(f.carries).c_str());
        json_builder_add_int(b, "ifc_baud", f.baud);
        json_builder_add_string(b, "ifc_capture_channel", channel_word(f.capture_channel));
        json_builder_add_string(b, "ifc_capture_channel_b", channel_word(f.capture_channel_b));
        char usb[24] = "";
        // A negative vendor number means that no USB id is known and leaves the text empty. A
        // known vendor with an unknown product gets 0000 for the product: 0x1234 with -1 gives
        // "1234:0000".
        if (f.usb_vid >= 0) std::snprintf(usb, sizeof usb, "%04x:%04x", unsigned(f.usb_vid), unsigned(f.usb_pid < 0 ? 0 : f.usb_pid));
        json_builder_add_string(b, "ifc_usbid", usb);
        json_builder_add_int(b, "ifc_ifnum", f.ifnum);
        json_builder_add_string(b, "ifc_byid", f.by_id);
        json_builder_add_string(b, "ifc_alsa", f.alsa);
        json_builder_add_string(b, "ifc_text", f.text);
        json_builder_add_string(b, "ifc_src", f.src);
        json_builder_add_string(b, "ifc_conf", f.confidence);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
    setup_json_open_array(b, "interface_rules");
    for (int i = 0; i < s.interface_rule_count && i < OMNI_INTERFACE_RULES; i++) {
        const omni_interface_rule &r = s.interface_rules[i];
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "rule_a", r.a);
        json_builder_add_string(b, "rule_b", r.b);
        json_builder_add_string(b, "rule_why", r.why);
        json_builder_add_string(b, "rule_src", r.src);
        json_builder_add_string(b, "rule_conf", r.confidence);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

// Adds the audio curves, the timings and the carriers as three arrays. Timings and carriers share
// the omni_measure form and so go through add_measure, while a curve is packed into one text of
// "hz:db" pairs such as "300:-1.5,1000:0".
void add_curves(json_builder *b, const omnirig_desc &s) {
    setup_json_open_array(b, "af_curves");
    for (int i = 0; i < s.af_count && i < OMNI_AF_CURVES; i++) {
        const omni_af &c = s.af[i];
        std::string points;
        for (int k = 0; k < c.point_count && k < OMNI_AF_POINTS; k++) {
            const std::string p = fmt_g(c.hz[k]) + ":" + fmt_g(c.db[k]);
            // The text ends at a whole point and never in the middle of a number. The 1 is room
            // for the comma: with 370 characters so far, a pair of 5 still fits, while one of 6
            // would make 377 and ends the curve there, dropping the later points.
            if (points.size() + p.size() + 1 > 376) break;
            if (!points.empty()) points += ",";
            points += p;
        }
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "af_dir", af_dir_name(c.dir));
        json_builder_add_string(b, "af_mode", c.mode);
        json_builder_add_string(b, "af_points", points.c_str());
        json_builder_add_string(b, "af_how", c.how);
        json_builder_add_string(b, "af_conf", c.confidence);
        json_builder_add_string(b, "af_source", c.source);
        json_builder_add_string(b, "af_conditions", c.conditions);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
    setup_json_open_array(b, "timings");
    for (int i = 0; i < s.timing_count && i < OMNI_TIMINGS; i++) {
        setup_json_open_object(b, nullptr);
        add_measure(b, s.timings[i], "tm_");
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
    setup_json_open_array(b, "carriers");
    for (int i = 0; i < s.carrier_count && i < OMNI_CARRIERS; i++) {
        setup_json_open_object(b, nullptr);
        add_measure(b, s.carriers[i], "cr_");
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

// Closes the outer object and ends the builder's life on success and on failure, so the caller
// must not touch it afterwards. The text is copied before the free because it may belong to the
// builder; after the free the pointer is only compared with null. On failure *out keeps its old
// content. Only for builders from json_builder_create, not for those in an arena.
bool finish_to(json_builder *b, std::string *out) {
    json_builder_object_end(b);
    const char *text = json_builder_finish(b);
    if (text) *out = text;
    json_builder_free(b);
    return text != nullptr;
}

// Port usage: matches by path or device name, never over "in_use"; adds a missing port while
// there is room.
int mark_port(rig_port_info *entries, int count, int capacity, const char *port, const char *usage) {
    // A null or empty name adds no entry, so callers can pass a port setting that was left blank.
    if (!port || !port[0]) return count;
    for (int i = 0; i < count; i++) {
        rig_port_info &e = entries[i];
        if (std::strcmp(e.port_path, port) != 0 && std::strcmp(e.port_device, port) != 0) continue;
        // "in_use" is the strongest word: it replaces any other usage, and no other usage replaces
        // it. The search ends at the first match, so a port is marked once even if a later entry
        // would match too.
        if (std::strcmp(e.port_usage, "in_use") != 0) text_copy(e.port_usage, sizeof e.port_usage, usage);
        return count;
    }
    // With a full array the port is left out and the count stays as it was; no existing entry is
    // pushed out to make room.
    if (count >= capacity) return count;
    rig_port_info &e = entries[count];
    e = {};
    text_copy(e.port_path, sizeof e.port_path, port);
    // The device name is what follows the last slash, "ttyUSB0" for "/dev/ttyUSB0"; a name without
    // a slash, such as "COM3", serves as both path and device.
    const char *slash = std::strrchr(port, '/');
    text_copy(e.port_device, sizeof e.port_device, slash ? slash + 1 : port);
    // Clearing the entry set this to 0, which is a valid USB interface number, so -1 has to be put
    // back to say that none is known. The missing flag then shows up as "port_found": false.
    e.usb_iface_num = -1;
    e.port_missing = true;
    text_copy(e.port_usage, sizeof e.port_usage, usage);
    return count + 1;
}

// Writes one row per setting with up to three values, each as a number and in words: the one the
// rig file wants, the one read from the radio now and the one saved earlier. The mode is handed to
// rig_value_text for all three, so that they are worded for the same mode. The caller must cap the
// count at the size of the array.
void add_setting_rows(json_builder *b, const char *key, const rig_setting *rows, int count, uint32_t mode) {
    setup_json_open_array(b, key);
    for (int i = 0; i < count; i++) {
        const rig_setting &s = rows[i];
        // The texts for now and saved start empty because they are filled only when such a value
        // exists; wanted is filled for each row and needs no start value.
        char wanted[64], now[96] = "", saved[96] = "";
        rig_value_text(&s.decl, s.decl.value, mode, wanted, sizeof wanted);
        if (s.radio_now_read) rig_value_text(&s.decl, s.radio_now, mode, now, sizeof now);
        if (s.saved) rig_value_text(&s.decl, s.saved_value, mode, saved, sizeof saved);
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "status", rig_setting_status_name(s.status));
        json_builder_add_string(b, "confidence", s.decl.confidence);
        json_builder_add_double(b, "raw_value", s.decl.value);
        json_builder_add_bool(b, "saved", s.saved != 0);
        // The 0.0 only fills the field. A reader has to look at "saved" first, and at
        // "radio_now_read" for the radio's value, to tell a real 0 from no value.
        json_builder_add_double(b, "saved_value", s.saved ? s.saved_value : 0.0);
        json_builder_add_bool(b, "radio_now_read", s.radio_now_read != 0);
        json_builder_add_double(b, "radio_now", s.radio_now_read ? s.radio_now : 0.0);
        json_builder_add_bool(b, "differs", s.differs != 0);
        json_builder_add_bool(b, "value_table", s.decl.tables[0].kind != 0);
        json_builder_add_string(b, "setting", s.decl.name);
        json_builder_add_string(b, "value_text", wanted);
        json_builder_add_string(b, "radio_now_words", now);
        json_builder_add_string(b, "wanted_words", wanted);
        json_builder_add_string(b, "saved_words", saved);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

}  // namespace

// Tells "station", "update" or "bundled" from the position in the folder list and the folder's
// name. The list must therefore start with the operator's own folder: index 0 is "station"
// whatever its name. An index outside the list, or no list at all, counts as "bundled".
const char *rig_catalog_origin(int dir_index, const char *const *dirs, int dir_count) {
    if (dir_index < 0 || dir_index >= dir_count || !dirs) return "bundled";
    if (dir_index == 0) return "station";
    const char *dir = dirs[dir_index];
    const size_t n = std::strlen(dir);
    const char *tail = n >= 12 ? dir + n - 12 : nullptr;
    // The last path part has to be exactly "rigs-updates", which is 12 characters long.
    // "/data/rigs-updates" matches, but "/data/old-rigs-updates" does not, as the character before
    // the name is no separator. The test n > 12 comes before tail[-1], which would otherwise read
    // in front of the string.
    if (std::strcmp(dir, "rigs-updates") == 0 ||
        (tail && std::strcmp(tail, "rigs-updates") == 0 && n > 12 && (tail[-1] == '/' || tail[-1] == '\\')))
        return "update";
    return "bundled";
}

// Lists the rig files that were already scanned, the unusable ones included with their reason.
// Without with_folders the text holds no folder paths: "rig_dirs" stays as an empty array and
// "rig_path" is left out, but dirs is still needed to work out each file's origin. The result is
// nullptr when the builder can't be set up.
const char *rig_catalog_rigs_json(arena *a, const rig_file_entry *entries, int count, const char *const *dirs,
                                  int dir_count, bool with_folders) {
    json_builder b;
    if (!json_builder_create_arena(&b, a, 140000)) return nullptr;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "rig_list");
    json_builder_add_int(&b, "count", count);
    setup_json_open_array(&b, "rig_dirs");
    for (int i = 0; with_folders && i < dir_count; i++) {
        setup_json_open_object(&b, nullptr);
        json_builder_add_string(&b, "rig_dir", dirs[i]);
        setup_json_close_object(&b);
    }
    setup_json_close_array(&b);
    setup_json_open_array(&b, "rig_files");
    for (int i = 0; i < count; i++) {
        const rig_file_entry &e = entries[i];
        setup_json_open_object(&b, nullptr);
        json_builder_add_string(&b, "rig_file", e.rig_file);
        json_builder_add_string(&b, "rig_name", e.rig_name);
        if (with_folders) json_builder_add_string(&b, "rig_path", e.rig_path);
        json_builder_add_string(&b, "rig_origin", rig_catalog_origin(e.dir_index, dirs, dir_count));
        json_builder_add_bool(&b, "rig_usable", e.rig_usable);
        // These three fields are present only when they have something to say, so a reader must
        // accept that they are absent; the other fields are written for each file, if need be with
        // an empty text.
        if (!e.rig_usable) json_builder_add_string(&b, "rig_error", e.rig_error);
        if (e.rig_unsupported[0]) json_builder_add_string(&b, "rig_unsupported", e.rig_unsupported);
        if (e.rig_unsupported_fix[0]) json_builder_add_string(&b, "rig_unsupported_fix", e.rig_unsupported_fix);
        json_builder_add_string(&b, "rig_keying", line_name(e.rig_keying));
        json_builder_add_string(&b, "rig_cat_keying", line_name(e.rig_cat_keying));
        json_builder_add_string(&b, "rig_tested", e.rig_tested);
        json_builder_add_string(&b, "rig_fm_class", e.rig_fm_class ? "slow_hear" : "");
        json_builder_add_bool(&b, "audio_data", e.audio_data);
        json_builder_add_bool(&b, "cat_ptt", e.cat_ptt);
        json_builder_add_int(&b, "rig_cat_iface", e.rig_cat_iface);
        json_builder_add_int(&b, "rig_key_iface", e.rig_key_iface);
        setup_json_close_object(&b);
    }
    setup_json_close_array(&b);
    json_builder_object_end(&b);
    return json_builder_finish(&b);
}

// Parses one rig file afresh and writes its details to *out. It returns false, with *out
// unchanged, when memory runs out, when the file can't be parsed or when the text can't be
// finished.
bool rig_catalog_rig_file_json(const char *path, const char *name, std::string *out) {
    // The description goes on the heap instead of the thread's stack, and the nothrow form turns a
    // failed allocation into a false result rather than an exception.
    std::unique_ptr<omnirig_desc> spec(new (std::nothrow) omnirig_desc);
    if (!spec || !out) return false;
    int status = 0;
    const int rc = omnirig_parse_file_ex(path, spec.get(), &status);
    // Two failures still leave a description worth showing: a file that only keys the radio, and
    // one that is not supported, whose reason is reported below. Any other error ends here.
    if (rc != 0 && status != RIG_ERR_UNSUPPORTED && status != RIG_ERR_KEYING_ONLY) return false;
    const omnirig_desc &s = *spec;
    const bool keying_only = rc != 0 && status == RIG_ERR_KEYING_ONLY;
    const bool unsupported = rc != 0 && status == RIG_ERR_UNSUPPORTED;
    json_builder b;
    // The size grows with the rows that carry long texts. Ten manual settings, two curves and four
    // timings or carriers give 4096 + 12000 + 3000 + 4000 = 23096 bytes. A longer row needs a
    // larger factor here.
    const size_t size = 4096 + 1200 * size_t(s.manual_count) + 1500 * size_t(s.af_count) +
                        1000 * size_t(s.timing_count + s.carrier_count);
    if (!json_builder_create(&b, size)) return false;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "rig_file_info");
    json_builder_add_string(&b, "rig_file", name);
    json_builder_add_string(&b, "rig_name", s.name);
    json_builder_add_bool(&b, "rig_usable", rc == 0 || keying_only);
    // At most one of the two keying fields is filled. A file that only keys puts its line in
    // "rig_keying", a fully parsed one puts it in "rig_cat_keying", and an unsupported file leaves
    // both empty.
    json_builder_add_string(&b, "rig_keying", keying_only ? (s.keying_line == 1 ? "rts" : "dtr") : "");
    json_builder_add_string(&b, "rig_cat_keying", rc == 0 ? line_name(s.keying_line) : "");
    json_builder_add_string(&b, "rig_keying_confidence", s.keying_confidence);
    json_builder_add_string(&b, "rig_fm_class", s.fm_slow_hear ? "slow_hear" : "");
    json_builder_add_string(&b, "rig_fm_why", s.fm_slow_hear_why);
    json_builder_add_string(&b, "rig_tested", s.tested);
    json_builder_add_string(&b, "rig_tested_note", s.tested_note);
    json_builder_add_string(&b, "rig_about", s.about);
    char freq_text[300];
    omnirig_desc_freq_ranges_text(&s, freq_text, sizeof freq_text);
    json_builder_add_string(&b, "rig_freq_text", freq_text);
    // Built by hand because it is a nested array of numbers, such as
    // [[1800000,2000000],[3500000,3800000]], and added raw so that it isn't quoted as a string.
    // Without ranges it is "[]", which is still valid JSON.
    std::string ranges = "[";
    for (int i = 0; i < s.freq_range_count && i < OMNI_FREQ_RANGES; i++) {
        char r[64];
        std::snprintf(r, sizeof r, "%s[%llu,%llu]", i ? "," : "", (unsigned long long)s.freq_range_low[i],
                      (unsigned long long)s.freq_range_high[i]);
        ranges += r;
    }
    ranges += "]";
    json_builder_add_raw(&b, "rig_freq_ranges", ranges.c_str());
    json_builder_add_string(&b, "cat_ptt_on_hex", hex_of(s.tx_cmd.bytes, s.tx_cmd.len).c_str());
    json_builder_add_string(&b, "cat_ptt_off_hex", hex_of(s.rx_cmd.bytes, s.rx_cmd.len).c_str());
    json_builder_add_string(&b, "cat_serial_handshake", s.serial_handshake == 1 ? "hardware" : "none");
    json_builder_add_string(&b, "cat_serial_dtr", serial_line_word(s.serial_dtr));
    json_builder_add_string(&b, "cat_serial_rts", serial_line_word(s.serial_rts));
    json_builder_add_int(&b, "cat_iface", s.cat_iface);
    json_builder_add_bool(&b, "cat_id_query", s.has_id != 0);
    const omni_read &pr = s.power_read;
    json_builder_add_bool(&b, "cat_power_read", pr.valid != 0);
    json_builder_add_string(&b, "cat_power_read_hex", pr.valid ? hex_of(pr.cmd, pr.len).c_str() : "");
    json_builder_add_int(&b, "cat_power_read_reply_len", pr.valid ? pr.reply_len : 0);
    // The end byte matters only when the reply has no fixed length. A reply_len of 0 with
    // reply_end 59 reports 59; a reply_len of 8 reports -1, and so does a file without a power
    // read.
    json_builder_add_int(&b, "cat_power_read_reply_end", pr.valid && pr.reply_len == 0 ? pr.reply_end : -1);
    json_builder_add_bool(&b, "cat_power_watts", s.power_in_watts != 0);
    json_builder_add_bool(&b, "cat_power_min", s.has_power_min != 0);
    json_builder_add_double(&b, "cat_power_min_value", s.has_power_min ? s.power_min_watts : 0.0);
    json_builder_add_string(&b, "cat_power_min_hex",
                            s.has_power_min ? hex_of(s.power_min_cmd.bytes, s.power_min_cmd.len).c_str() : "");
    json_builder_add_bool(&b, "cat_power_tagged", s.power_reply_shaped != 0);
    add_power_lines(&b, s);
    json_builder_add_bool(&b, "cat_meter_alc", s.meter_alc.valid != 0);
    json_builder_add_bool(&b, "cat_meter_po", s.meter_po.valid != 0);
    json_builder_add_bool(&b, "cat_meter_swr", s.meter_swr.valid != 0);
    json_builder_add_bool(&b, "cat_swr_flag", s.swr_flag.valid != 0);
    // Everything about the second side depends on this flag: without it the side B command and
    // modes are empty and both status reads are false, even if the description holds values for
    // them. "cat_modes" does not depend on it.
    const bool sides = s.has_sides != 0;
    json_builder_add_bool(&b, "cat_follow_tx_side", sides);
    json_builder_add_string(&b, "cat_freq_b_hex",
                            sides && s.can_set_freq_b ? hex_of(s.freq_b_set.bytes, s.freq_b_set.len).c_str() : "");
    json_builder_add_string(&b, "cat_modes_b", sides ? modes_of(s.side_b_mode_set).c_str() : "");
    json_builder_add_string(&b, "cat_modes", modes_of(s.mode_set).c_str());
    json_builder_add_bool(&b, "cat_tx_read", sides && s.vfo_status >= 0);
    json_builder_add_bool(&b, "cat_split_read", sides && s.split_status >= 0);
    json_builder_add_string(&b, "rig_unsupported", unsupported ? s.unusable : "");
    json_builder_add_string(&b, "rig_unsupported_fix", unsupported ? s.unusable_fix : "");
    json_builder_add_int(&b, "n_manual", s.manual_count);
    json_builder_add_string(&b, "rig_via", s.via_file);
    json_builder_add_string(&b, "rig_via_why", s.via_why);
    add_interfaces(&b, s);
    add_curves(&b, s);
    // The rows are capped at the array size, while "n_manual" above reports the parsed count as it
    // is.
    add_manual_rows(&b, s.manuals, s.manual_count < OMNI_MANUALS ? s.manual_count : OMNI_MANUALS);
    add_howto_rows(&b, s.howtos, s.howto_count < OMNI_HOWTOS ? s.howto_count : OMNI_HOWTOS);
    return finish_to(&b, out);
}

// Marks the ports in use and then the configured ones, adding those the scan did not find. A port
// in both lists ends up "in_use". Going first also gives the ports in use the first claim on free
// entries when the array is nearly full. The caller must go on with the returned count, as it may
// have grown.
int rig_catalog_ports_merge(rig_port_info *entries, int count, int capacity, const char *const *in_use, int n_in_use,
                            const char *const *configured, int n_configured) {
    for (int i = 0; i < n_in_use; i++) count = mark_port(entries, count, capacity, in_use[i], "in_use");
    for (int i = 0; i < n_configured; i++) count = mark_port(entries, count, capacity, configured[i], "configured");
    return count;
}

// The same rule for a single port and a usage word of the caller's choice; here too the returned
// count replaces the old one.
int rig_catalog_ports_mark(rig_port_info *entries, int count, int capacity, const char *port, const char *usage) {
    return mark_port(entries, count, capacity, port, usage);
}

// Call this after the merge and mark functions, with the count they returned, or the added ports
// are missing from the list. As with the rig list, the builder sits in the caller's arena and the
// result is nullptr when it can't be set up.
const char *rig_catalog_ports_json(arena *a, const rig_port_info *entries, int count) {
    json_builder b;
    if (!json_builder_create_arena(&b, a, 70000)) return nullptr;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "port_list");
    json_builder_add_int(&b, "count", count);
    setup_json_open_array(&b, "serial_ports");
    for (int i = 0; i < count; i++) {
        const rig_port_info &p = entries[i];
        setup_json_open_object(&b, nullptr);
        json_builder_add_string(&b, "port_path", p.port_path);
        json_builder_add_string(&b, "port_device", p.port_device);
        json_builder_add_string(&b, "usb_product", p.usb_product);
        json_builder_add_string(&b, "usb_maker", p.usb_maker);
        json_builder_add_string(&b, "usb_serial", p.usb_serial);
        json_builder_add_string(&b, "usb_iface", p.usb_iface);
        json_builder_add_int(&b, "usb_iface_num", p.usb_iface_num);
        json_builder_add_string(&b, "port_usage", p.port_usage);
        json_builder_add_bool(&b, "port_found", !p.port_missing);
        json_builder_add_string(&b, "usb_permission", p.usb_permission);
        setup_json_close_object(&b);
    }
    setup_json_close_array(&b);
    json_builder_object_end(&b);
    return json_builder_finish(&b);
}

// Turns the settings view into either a reply or, with as_event, an event that also names its
// stream "rig_settings"; all other fields are the same. Returns false for a null view or output,
// or when the text can't be built.
bool rig_catalog_settings_json(const rig_settings_view *v, const char *type, bool as_event, std::string *out) {
    if (!v || !out) return false;
    json_builder b;
    if (!json_builder_create(&b, 16384)) return false;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", type);
    if (as_event) json_builder_add_string(&b, "stream", "rig_settings");
    json_builder_add_string(&b, "settings_state", rig_settings_state_name(v->settings_state));
    json_builder_add_bool(&b, "waiting", v->waiting != 0);
    json_builder_add_bool(&b, "record", v->record != 0);
    json_builder_add_int(&b, "record_n", v->record_n);
    json_builder_add_int64(&b, "record_ms", v->record_ms);
    json_builder_add_int(&b, "n_auto", v->n_auto);
    json_builder_add_int(&b, "n_manual", v->n_manual);
    json_builder_add_int64(&b, "settings_gen", int64_t(v->settings_gen));
    json_builder_add_string(&b, "rig_file", v->rig_file);
    json_builder_add_string(&b, "settings_model", v->settings_model);
    json_builder_add_string(&b, "consent_answer", rig_consent_name(v->consent_answer));
    json_builder_add_string(&b, "ask_reason", rig_ask_reason_name(v->ask_reason));
    json_builder_add_int(&b, "proposal_n", v->proposal_n);
    json_builder_add_bool(&b, "settings_other_model", v->settings_other_model != 0);
    json_builder_add_bool(&b, "mode_wanted", v->mode_wanted != 0);
    json_builder_add_bool(&b, "mode_read", v->mode_read != 0);
    json_builder_add_bool(&b, "mode_differs", v->mode_differs != 0);
    json_builder_add_string(&b, "mode_status", rig_setting_status_name(v->mode_status));
    // The mode texts are passed on only when their flag is set, so an old or unset text in the
    // view does not show up as a current mode.
    json_builder_add_string(&b, "mode_now", v->mode_read ? v->mode_now : "");
    json_builder_add_string(&b, "mode_want", v->mode_wanted ? v->mode_want : "");
    json_builder_add_int(&b, "n_setup", v->n_setup);
    json_builder_add_string(&b, "setup_state", rig_settings_state_name(v->setup_state));
    json_builder_add_string(&b, "setup_answer", rig_consent_name(v->setup_answer));
    json_builder_add_string(&b, "setup_ask_reason", rig_ask_reason_name(v->setup_ask_reason));
    json_builder_add_int(&b, "setup_proposal_n", v->setup_proposal_n);
    json_builder_add_bool(&b, "cat_read_only", v->cat_read_only != 0);
    json_builder_add_string(&b, "radio_id", v->radio_id);
    // Until the radio's mode has been read, the values below are worded with mode 0 in place of a
    // real mode code.
    const uint32_t mode = v->mode_read ? uint32_t(v->mode_now_code) : 0;
    // Keeps the row loops inside the view's fixed arrays: with a max of 4, -1 becomes 0 and 9
    // becomes 4. The counts written above are not clamped, so they can differ from the number of
    // rows.
    auto clamp = [](int n, int max) { return n < 0 ? 0 : n > max ? max : n; };
    add_setting_rows(&b, "setup_settings", v->setup_settings, clamp(v->n_setup, OMNI_SETUPS), mode);
    add_setting_rows(&b, "auto_settings", v->auto_settings, clamp(v->n_auto, OMNI_AUTOS), mode);
    add_manual_rows(&b, v->manual_settings, clamp(v->n_manual, OMNI_MANUALS));
    add_howto_rows(&b, v->howto, clamp(v->n_howto, OMNI_HOWTOS));
    return finish_to(&b, out);
}
