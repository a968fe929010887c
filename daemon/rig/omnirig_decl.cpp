// The building blocks of rig-file lines (byte strings, value, flag, read and set declarations,
// checked fields), the declaration dispatcher, and the declarations for CAT reads, power,
// meters, keying, the serial port and the radio's facts and measurements.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_parse_internal.h"

// The declaration functions return null for a line that was taken and this text for one that was
// refused; omni_dispatch_declaration logs what comes back.
const char *const OMNI_WHY_VALUE = "the value is not one this key takes";

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The -1 is what ends a hexadecimal run in omni_parse_bytes and refuses a pair in parse_shape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Indexed by the OMNI_FMT_ number, so the order must follow those constants. A new format needs an
// entry at the same place here and in kFormatWords.
constexpr const char *kFormatNames[] = {"", "vfText", "vfBinL", "vfBinB", "vfBcdLU", "vfBcdLS", "vfBcdBU", "vfBcdBS", "vfYaesu"};
constexpr const char *kFormatWords[] = {"none", "text", "binl", "binb", "bcdlu", "bcdls", "bcdbu", "bcdbs", "yaesu"};

// The fields of a value declaration: cut at every bar, empty fields dropped, leading blanks
// skipped, at most six.
std::vector<std::string> value_fields(const char *text, size_t max_chars) {
    // An empty field does not hold its place: "5|5|vfBinB||3" gives four fields, and the 3 lands
    // where the multiplier is read. A field of blanks alone is kept as an empty string, so
    // "5|5|vfBinB| |3" gives five and the 3 is the offset.
    std::vector<std::string> out;
    const std::string t(text, strnlen(text, max_chars));
    size_t pos = 0;
    while (pos <= t.size() && out.size() < 6) {
        size_t bar = t.find('|', pos);
        if (bar == std::string::npos) bar = t.size();
        if (bar > pos) {
            size_t b = pos;
            while (b < bar && is_blank(t[b])) b++;
            out.push_back(t.substr(b, bar - b));
        }
        // After the last field pos becomes size + 1, which ends the loop.
        pos = bar + 1;
    }
    return out;
}

bool blank_text(const std::string &s) {
    for (char c : s)
        if (!is_blank(c)) return false;
    return true;
}

// A read declaration's reply: a fixed length (digits) or a byte string ending the reply.
bool read_reply(const std::string &field, omni_read *r) {
    // Digits alone are taken as a length, so 13 means thirteen bytes while 0D means a reply ended
    // by the byte 0x0D. Exactly one of the two ways is set; the length is zeroed in the second
    // case.
    const std::string f = omni_trim(field);
    if (omni_digits(f)) {
        long long n = 0;
        if (!omni_int_field(f, 1, 128, &n)) return false;
        r->reply_len = int32_t(n);
        r->reply_end = 0;
        return true;
    }
    uint8_t end[8];
    const int n = omni_parse_bytes(f.c_str(), end, 8);
    if (n < 1) return false;
    r->reply_len = 0;
    // Only the last byte of the string is kept as the end mark, so "(K;)" ends the reply at the
    // semicolon.
    r->reply_end = end[n - 1];
    return true;
}

// A reply shape: "(..x.)" or hexadecimal pairs with ?? for any byte.
bool parse_shape(const std::string &text, omni_reply_shape *shape) {
    *shape = {};
    const std::string t = omni_trim(text);
    if (t.empty()) return false;
    // Counts the bytes that must match. A shape of wildcards alone is refused, because it would
    // fit any reply that is long enough.
    int fixed = 0;
    if (t[0] == '(') {
        const size_t close = t.rfind(')');
        if (close == std::string::npos || close == 0) return false;
        const std::string inner = t.substr(1, close - 1);
        // The closing bracket must be the last character, and the text between must fill 1 to
        // OMNI_CMD_MAX bytes.
        if (inner.size() > size_t(OMNI_CMD_MAX) || inner.empty() || close + 1 != t.size()) return false;
        for (char c : inner) {
            // Inside brackets a dot stands for any byte, while in the hexadecimal form below it
            // merely separates. "(PS.;)" becomes mask FF FF 00 FF with 0 as the value under the
            // open place.
            const bool any = c == '.';
            shape->mask[shape->len] = any ? 0 : 0xFF;
            shape->value[shape->len] = any ? 0 : uint8_t(c);
            shape->len++;
            fixed += any ? 0 : 1;
        }
        return fixed > 0;
    }
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == '.' || is_blank(t[i])) {
            i++;
            continue;
        }
        // Pairs must stand together here: a single digit at the end or a blank inside a pair
        // refuses the shape.
        if (i + 1 >= t.size() || shape->len >= OMNI_CMD_MAX) return false;
        if (t[i] == '?' && t[i + 1] == '?') {
            shape->mask[shape->len] = 0;
            shape->value[shape->len] = 0;
        } else {
            const int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
            if (hi < 0 || lo < 0) return false;
            shape->mask[shape->len] = 0xFF;
            shape->value[shape->len] = uint8_t(hi * 16 + lo);
            fixed++;
        }
        shape->len++;
        i += 2;
    }
    return fixed > 0;
}

// Comparing the raw bytes is enough because parse_shape stores 0 under each wildcard, so equal
// shapes have equal arrays.
bool same_shape(const omni_reply_shape &a, const omni_reply_shape &b) {
    return a.len == b.len && std::memcmp(a.mask, b.mask, size_t(a.len)) == 0 &&
           std::memcmp(a.value, b.value, size_t(a.len)) == 0;
}

// Cuts the optional reply shape off a power line with `bars` bars before it: the rest of the
// value and the shape (len 0 when none). False when the line is refused.
bool cut_shape(const char *value, int bars, std::string *rest, omni_reply_shape *shape) {
    // A shape can stand only after the full number of fields. power_set passes 6, for a command,
    // five value fields and the shape; power_min passes 2, for a command, the watts and the shape.
    const std::string v(value, strnlen(value, 255));
    int count = 0;
    for (char c : v) count += c == '|';
    *shape = {};
    if (count > bars) return false;
    if (count == bars) {
        const size_t last = v.rfind('|');
        if (!parse_shape(v.substr(last + 1), shape)) return false;
        *rest = v.substr(0, last);
        return true;
    }
    const size_t last = v.rfind('|');
    const std::string tail = omni_trim(last == std::string::npos ? v : v.substr(last + 1));
    // Fewer bars with a bracket at the end means a shape was written without the optional fields
    // before it. It is refused here, or it would be read as one of the numbers.
    if (!tail.empty() && tail[0] == '(') return false;
    *rest = v;
    return true;
}

// The power lines' shape rule: no two with the same shape, and at most one without any.
bool shape_allowed(const omni_reply_shape &shape, const omni_reply_shape *earlier, int count) {
    // The choice by reply takes the first line that fits, so a second line with an equal shape, or
    // a second one without any, could never be chosen.
    for (int i = 0; i < count; i++) {
        if (shape.len == 0 && earlier[i].len == 0) return false;
        if (shape.len > 0 && same_shape(shape, earlier[i])) return false;
    }
    return true;
}

// ---- CAT reads, power, meters, keying, serial port ----

const char *decl_power_read(omnirig_desc *s, const char *v) {
    // omni_parse_read clears its target first: a later line replaces an earlier one, and a refused
    // line leaves the field cleared. The ALC and power meter lines behave the same way.
    return omni_parse_read(v, &s->power_read) ? nullptr : OMNI_WHY_VALUE;
}

// The line is built in a local and appended only after the last check, so a refused one changes
// nothing in the spec.
const char *decl_power_set(omnirig_desc *s, const char *v) {
    std::string rest;
    omni_power_set line{};
    if (!cut_shape(v, 6, &rest, &line.shape) || !omni_parse_set(rest.c_str(), &line.set)) return OMNI_WHY_VALUE;
    if (s->power_set_count >= OMNI_POWER_LINES) return OMNI_WHY_VALUE;
    omni_reply_shape earlier[OMNI_POWER_LINES]{};
    // The shapes sit inside larger records, so they are copied into the plain array that
    // shape_allowed expects.
    for (int i = 0; i < s->power_set_count; i++) earlier[i] = s->power_sets[i].shape;
    if (!shape_allowed(line.shape, earlier, s->power_set_count)) return OMNI_WHY_VALUE;
    // The first accepted line, shaped or not, also fills the single power_set field; later lines
    // go only into the list.
    if (s->power_set_count == 0) s->power_set = line.set;
    s->power_sets[s->power_set_count++] = line;
    // One flag for both kinds of power line: a shape on either a power_set or a power_min line
    // sets it, and nothing here clears it.
    if (line.shape.len > 0) s->power_reply_shaped = 1;
    return nullptr;
}

// Once the shape is cut off, two fields must remain, the command and its watts: "(PC005;)|5"
// stores 7 bytes and 5 watts. Nothing is stored when a check fails.
const char *decl_power_min(omnirig_desc *s, const char *v) {
    std::string rest;
    omni_power_min line{};
    if (!cut_shape(v, 2, &rest, &line.shape)) return OMNI_WHY_VALUE;
    const std::vector<std::string> f = omni_fields(rest.c_str(), 255);
    if (f.size() != 2) return OMNI_WHY_VALUE;
    const int n = omni_parse_bytes(f[0].c_str(), line.cmd.bytes, OMNI_CMD_MAX);
    if (n < 1 || !omni_number_field(f[1], &line.watts)) return OMNI_WHY_VALUE;
    line.cmd.len = n;
    if (s->power_min_count >= OMNI_POWER_LINES) return OMNI_WHY_VALUE;
    omni_reply_shape earlier[OMNI_POWER_LINES]{};
    for (int i = 0; i < s->power_min_count; i++) earlier[i] = s->power_mins[i].shape;
    if (!shape_allowed(line.shape, earlier, s->power_min_count)) return OMNI_WHY_VALUE;
    // As with power_set, the first line also fills the single fields, and has_power_min tells that
    // they are filled.
    if (s->power_min_count == 0) {
        s->power_min_cmd = line.cmd;
        s->power_min_watts = line.watts;
        s->has_power_min = 1;
    }
    s->power_mins[s->power_min_count++] = line;
    if (line.shape.len > 0) s->power_reply_shaped = 1;
    return nullptr;
}

const char *decl_power_unit(omnirig_desc *s, const char *v) {
    // Watts is the one word accepted, so a line with another unit is reported and the flag stays
    // as it was.
    if (!omni_same_word(v, "watts")) return OMNI_WHY_VALUE;
    s->power_in_watts = 1;
    return nullptr;
}

const char *decl_meter_alc(omnirig_desc *s, const char *v) {
    return omni_parse_read(v, &s->meter_alc) ? nullptr : OMNI_WHY_VALUE;
}

const char *decl_meter_po(omnirig_desc *s, const char *v) {
    return omni_parse_read(v, &s->meter_po) ? nullptr : OMNI_WHY_VALUE;
}

// raw:swr pairs: 2 to 16, swr at least 1, raw rising, swr never falling.
bool swr_points(const std::string &text, double *raw, double *swr, int32_t *count) {
    // "0:1,50:1.5,120:3" is accepted. "50:1.5,50:2" is refused, since raw must strictly rise,
    // while two equal swr values in a row are allowed. A comma at the end leaves an empty pair
    // without a colon and refuses the line.
    int n = 0;
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        const std::string pair = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const size_t colon = pair.find(':');
        // The count is checked before anything is stored, because both arrays hold exactly
        // OMNI_SWR_POINTS entries.
        if (colon == std::string::npos || n >= OMNI_SWR_POINTS) return false;
        double r = 0, w = 0;
        if (!omni_number_field(pair.substr(0, colon), &r) || !omni_number_field(pair.substr(colon + 1), &w)) return false;
        if (w < 1 || (n > 0 && (r <= raw[n - 1] || w < swr[n - 1]))) return false;
        raw[n] = r;
        swr[n] = w;
        n++;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    if (n < 2) return false;
    *count = n;
    return true;
}

const char *decl_meter_swr(omnirig_desc *s, const char *v) {
    // Cleared before parsing, so a refused line also drops the curve of an earlier one, and the
    // reading and its points stay from the same line.
    s->meter_swr = {};
    s->swr_point_count = 0;
    const std::vector<std::string> f = omni_fields(v, 511);
    // Nine fields: seven for the read (command, reply, start, length, format, multiplier, offset),
    // then the points and the confidence. The five value fields must be written out for the count
    // to come right.
    if (f.size() != 9) return OMNI_WHY_VALUE;
    omni_read r{};
    double raw[OMNI_SWR_POINTS], swr[OMNI_SWR_POINTS];
    int32_t n = 0;
    char confidence[16];
    // omni_fields has already cut the line, so the first seven fields are joined again for
    // omni_parse_read.
    if (!omni_parse_read(omni_join(f, 0, 6).c_str(), &r) || !swr_points(f[7], raw, swr, &n) ||
        !omni_take_confidence(confidence, f[8]))
        return OMNI_WHY_VALUE;
    s->meter_swr = r;
    s->swr_point_count = n;
    std::memcpy(s->swr_raw, raw, sizeof(double) * size_t(n));
    std::memcpy(s->swr_value, swr, sizeof(double) * size_t(n));
    std::memcpy(s->swr_confidence, confidence, sizeof confidence);
    return nullptr;
}

// Takes the seven fields of a read and a confidence word. An earlier flag is dropped even when
// this line is refused.
const char *decl_swr_flag(omnirig_desc *s, const char *v) {
    s->swr_flag = {};
    const std::vector<std::string> f = omni_fields(v, 399);
    omni_read r{};
    char confidence[16];
    if (f.size() != 8 || !omni_parse_read(omni_join(f, 0, 6).c_str(), &r) || !omni_take_confidence(confidence, f[7]))
        return OMNI_WHY_VALUE;
    s->swr_flag = r;
    std::memcpy(s->swr_flag_confidence, confidence, sizeof confidence);
    return nullptr;
}

// Fields are command, reply, start, length and confidence. No format is given, because the answer
// is taken as text; the value is therefore filled in by hand below instead of through
// omni_parse_value.
const char *decl_firmware_read(omnirig_desc *s, const char *v) {
    s->firmware_read = {};
    const std::vector<std::string> f = omni_fields(v, 299);
    if (f.size() != 5) return OMNI_WHY_VALUE;
    omni_read r{};
    const int n = omni_parse_bytes(f[0].c_str(), r.cmd, OMNI_CMD_MAX);
    long long start = 0, len = 0;
    char confidence[16];
    if (n < 1 || !read_reply(f[1], &r) || !omni_digits(omni_trim(f[2])) || !omni_digits(omni_trim(f[3])) ||
        !omni_int_field(f[2], 0, 128, &start) || !omni_int_field(f[3], 1, 47, &len) || start + len > 128 ||
        !omni_take_confidence(confidence, f[4]))
        return OMNI_WHY_VALUE;
    // A reply of fixed length must contain the whole text: start 4 with length 5 needs at least 9
    // bytes. A reply that runs to an end mark has no length to check against, only the 128 above.
    if (r.reply_len > 0 && start + len > r.reply_len) return OMNI_WHY_VALUE;
    r.len = n;
    r.value = {.start = int32_t(start), .len = int32_t(len), .format = OMNI_FMT_TEXT, .mult = 1, .offset = 0, .is_freq = 0};
    // Set after the checks have passed; a refused line leaves the cleared record with valid 0.
    r.valid = 1;
    s->firmware_read = r;
    std::memcpy(s->firmware_confidence, confidence, sizeof confidence);
    return nullptr;
}

const char *decl_mode_source(omnirig_desc *s, const char *v) {
    s->mode_source = {};
    const std::vector<std::string> f = omni_fields(v, 399);
    omni_read r{};
    char confidence[16];
    // Field 7 is the code to compare with. The digits test keeps it a whole number without a sign,
    // which is then stored as a double like the decoded readings.
    if (f.size() != 9 || !omni_parse_read(omni_join(f, 0, 6).c_str(), &r) || !omni_digits(omni_trim(f[7])) ||
        !omni_take_confidence(confidence, f[8]))
        return OMNI_WHY_VALUE;
    s->mode_source = r;
    s->mode_source_code = std::strtod(omni_trim(f[7]).c_str(), nullptr);
    std::memcpy(s->mode_source_confidence, confidence, sizeof confidence);
    return nullptr;
}

const char *decl_id(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 255);
    if (f.size() != 3 || s->id_count >= OMNI_IDS) return OMNI_WHY_VALUE;
    omni_cmd cmd{}, reply{};
    cmd.len = omni_parse_bytes(f[0].c_str(), cmd.bytes, OMNI_CMD_MAX);
    reply.len = omni_parse_bytes(f[1].c_str(), reply.bytes, OMNI_CMD_MAX);
    char label[48];
    if (cmd.len < 1 || reply.len < 1 || !omni_take_text(label, sizeof label, f[2], 47)) return OMNI_WHY_VALUE;
    // Each id line must repeat the same command and a reply of the same length. One question to
    // the radio can then be held against all the stored replies, and only the matching one picks
    // its label.
    if (s->id_count > 0 && (cmd.len != s->id_cmd.len || std::memcmp(cmd.bytes, s->id_cmd.bytes, size_t(cmd.len)) != 0 ||
                            reply.len != s->id_replies[0].len))
        return OMNI_WHY_VALUE;
    s->id_cmd = cmd;
    s->id_replies[s->id_count] = reply;
    std::memcpy(s->id_labels[s->id_count], label, sizeof label);
    s->id_count++;
    s->has_id = 1;
    return nullptr;
}

const char *decl_keying(omnirig_desc *s, const char *v) {
    // A refused line leaves keying_line at 0, so a correct line after it can still count. Later
    // lines are passed over without a warning.
    if (s->keying_line != 0) return nullptr;  // only the first counts
    const std::vector<std::string> f = omni_fields(v, 95);
    if (f.size() != 3 || !omni_same_word(f[0], "line")) return OMNI_WHY_VALUE;
    // 1 is RTS and 2 is DTR; 0 stands for neither and refuses the line.
    const int line = omni_same_word(f[1], "rts") ? 1 : omni_same_word(f[1], "dtr") ? 2 : 0;
    char confidence[16];
    if (!line || !omni_take_confidence(confidence, f[2])) return OMNI_WHY_VALUE;
    s->keying_line = line;
    std::memcpy(s->keying_confidence, confidence, sizeof confidence);
    return nullptr;
}

// Reads pairs such as "dtr:low, rts:high", in either order. The last pair for a line wins. Both
// fields are stored together at the end, so a second declaration naming only rts sets dtr back to
// 0.
const char *decl_serial_lines(omnirig_desc *s, const char *v) {
    if (std::strlen(v) > 63) return OMNI_WHY_VALUE;
    int32_t dtr = 0, rts = 0;
    int tokens = 0;
    const char *p = v;
    // strchr also finds the closing zero of its list, so each scan tests the character for zero
    // first; without that it would run past the end of the text.
    while (*p) {
        while (*p && std::strchr(", \t\r\n", *p)) p++;
        if (!*p) break;
        const char *e = p;
        while (*e && !std::strchr(", \t\r\n", *e)) e++;
        const std::string tok(p, size_t(e - p));
        p = e;
        const size_t colon = tok.find(':');
        if (colon == std::string::npos) return OMNI_WHY_VALUE;
        const std::string line = tok.substr(0, colon), state = tok.substr(colon + 1);
        // The codes are 1 low, 2 high and 3 leave. 0 remains for a line the declaration does not
        // name, which keeps it apart from one that asks to be left.
        const int32_t code = omni_same_word(state, "low") ? 1 : omni_same_word(state, "high") ? 2 : omni_same_word(state, "leave") ? 3 : 0;
        if (!code) return OMNI_WHY_VALUE;
        if (omni_same_word(line, "dtr"))
            dtr = code;
        else if (omni_same_word(line, "rts"))
            rts = code;
        else
            return OMNI_WHY_VALUE;
        tokens++;
    }
    // Text of separators alone passes through the loop, and is refused here before it can clear
    // the two fields.
    if (tokens == 0) return OMNI_WHY_VALUE;
    s->serial_dtr = dtr;
    s->serial_rts = rts;
    return nullptr;
}

const char *decl_serial_handshake(omnirig_desc *s, const char *v) {
    // The length is tested on the raw value, blanks included. Only blanks at the end are removed
    // afterwards, so one in front refuses the word.
    if (std::strlen(v) > 15) return OMNI_WHY_VALUE;
    std::string w(v);
    while (!w.empty() && is_blank(w.back())) w.pop_back();
    if (strcasecmp(w.c_str(), "none") == 0)
        s->serial_handshake = 0;
    else if (strcasecmp(w.c_str(), "hardware") == 0)
        s->serial_handshake = 1;
    else
        return OMNI_WHY_VALUE;
    return nullptr;
}

// A decimal number followed only by blanks, tabs, CR or LF.
bool bounded_number(const char *v, long lo, long hi, long *out) {
    // strtol would also accept leading blanks and a sign, so the first character must be a digit.
    // It reports overflow through errno alone, which is why errno is cleared before the call.
    if (!std::isdigit(static_cast<unsigned char>(*v))) return false;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (errno || n < lo || n > hi) return false;
    while (*end && std::strchr(" \t\r\n", *end)) end++;
    if (*end) return false;
    *out = n;
    return true;
}

const char *decl_cat_iface(omnirig_desc *s, const char *v) {
    long n = 0;
    if (!bounded_number(v, 0, 15, &n)) return OMNI_WHY_VALUE;
    s->cat_iface = int32_t(n);
    return nullptr;
}

const char *decl_poll(omnirig_desc *s, const char *v) {
    // 0 means not yet set. The lowest accepted interval is 50, so a stored value cannot be
    // mistaken for it.
    if (s->poll_ms != 0) return nullptr;  // only the first counts
    long n = 0;
    if (!bounded_number(v, 50, 5000, &n)) return OMNI_WHY_VALUE;
    s->poll_ms = int32_t(n);
    return nullptr;
}

const char *decl_tx_validation(omnirig_desc *s, const char *v) {
    if (std::strlen(v) > 23) return OMNI_WHY_VALUE;
    const std::string w = omni_trim(v);
    // auto_poll undoes an earlier number. The separate set flag is needed because 0 ms is itself a
    // legal number: "0" stores set 1 with 0 ms, auto_poll stores set 0.
    if (strcasecmp(w.c_str(), "auto_poll") == 0) {
        s->tx_validation_set = 0;
        s->tx_validation_ms = 0;
        return nullptr;
    }
    long long n = 0;
    // omni_int_field alone would let a sign through, as in "+5"; the digits test rules that out.
    if (!omni_digits(w) || !omni_int_field(w, 0, 255, &n)) return OMNI_WHY_VALUE;
    s->tx_validation_set = 1;
    s->tx_validation_ms = int32_t(n);
    return nullptr;
}

// ---- facts and measurements ----

const char *decl_unusable_fix(omnirig_desc *s, const char *v) {
    // The last accepted line wins here, unlike about below. A refused one keeps the earlier text,
    // because omni_take_text checks lengths before it writes.
    return omni_take_text(s->unusable_fix, sizeof s->unusable_fix, v, 199) ? nullptr : OMNI_WHY_VALUE;
}

const char *decl_about(omnirig_desc *s, const char *v) {
    // The first accepted text stays, and later lines are passed over without a warning.
    if (s->about[0]) return nullptr;
    return omni_take_text(s->about, sizeof s->about, v, 239) ? nullptr : OMNI_WHY_VALUE;
}

const char *decl_tested(omnirig_desc *s, const char *v) {
    if (s->tested[0]) return nullptr;
    static const char *const levels[] = {"bench", "field", "cat-checked", "community", "hamlib", "listed"};
    const std::vector<std::string> f = omni_fields(v, 255);
    if (f.size() != 2) return OMNI_WHY_VALUE;
    const char *level = nullptr;
    // Points level at the list's own spelling, so what is stored is lower case however the file
    // writes it.
    for (const char *l : levels)
        if (omni_same_word(f[0], l)) level = l;
    char note[160];
    if (!level || !omni_take_text(note, sizeof note, f[1], 159)) return OMNI_WHY_VALUE;
    text_copy(s->tested, sizeof s->tested, level);
    std::memcpy(s->tested_note, note, sizeof note);
    return nullptr;
}

// A decimal number that starts with a digit, into *out; the end of it.
const char *hz_number(const char *p, uint64_t *out) {
    // strtoull would take a minus sign and wrap the number round, so a digit is required first.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(p, &end, 10);
    if (errno) return nullptr;
    *out = n;
    return end;
}

const char *decl_freq_range(omnirig_desc *s, const char *v) {
    uint64_t low = 0, high = 0;
    const char *p = hz_number(v, &low);
    // The dash must follow the first number directly, and a digit must follow the dash:
    // "1800000-2000000" is taken, "1800000 - 2000000" is not. Only blanks may come after the
    // second number.
    if (!p || *p != '-') return OMNI_WHY_VALUE;
    p = hz_number(p + 1, &high);
    if (!p) return OMNI_WHY_VALUE;
    while (is_blank(*p)) p++;
    // Equal ends are allowed. Ranges are kept in file order and are not compared with each other.
    if (*p || high < low || s->freq_range_count >= OMNI_FREQ_RANGES) return OMNI_WHY_VALUE;
    s->freq_range_low[s->freq_range_count] = low;
    s->freq_range_high[s->freq_range_count] = high;
    s->freq_range_count++;
    return nullptr;
}

// One end of a passband range: a number within [1, max], or "?" for none (out 0).
bool passband_end(const std::string &text, double max, float *out, bool *given) {
    // The given flag, not the 0, tells the caller that an end is open; a written number is at
    // least 1.
    const std::string t = omni_trim(text);
    if (t == "?") {
        *out = 0;
        *given = false;
        return true;
    }
    double x = 0;
    if (!omni_number_field(t, &x) || x < 1 || x > max) return false;
    *out = float(x);
    *given = true;
    return true;
}

const char *decl_rx_passband(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 639);
    if (f.size() != 6 || s->rx_passband_count >= OMNI_PASSBANDS) return OMNI_WHY_VALUE;
    omni_passband p{};
    if (!omni_take_text(p.name, sizeof p.name, f[0], 15)) return OMNI_WHY_VALUE;
    // Names are compared without regard to case, and a second line for the same name is refused,
    // so the first one holds.
    for (int i = 0; i < s->rx_passband_count; i++)
        if (strcasecmp(s->rx_passbands[i].name, p.name) == 0) return OMNI_WHY_VALUE;
    const size_t dash = f[1].find('-');
    bool has_low = false, has_high = false;
    double figure = 0;
    // Either end may be open but not both: "300-2700" and "?-2700" pass, "?-?" does not. The ends
    // are compared with each other only when both are given. Everything goes into the local p, so
    // the list grows by complete entries only.
    if (dash == std::string::npos || !passband_end(f[1].substr(0, dash), 20000, &p.low_hz, &has_low) ||
        !passband_end(f[1].substr(dash + 1), 24000, &p.high_hz, &has_high) || (!has_low && !has_high) ||
        (has_low && has_high && p.high_hz <= p.low_hz) || !omni_number_field(f[2], &figure) || figure < 1 || figure > 10 ||
        !omni_take_text(p.text, sizeof p.text, f[3], 159) || !omni_take_text(p.source, sizeof p.source, f[4], 159) ||
        !omni_take_confidence(p.confidence, f[5]))
        return OMNI_WHY_VALUE;
    p.figure = float(figure);
    s->rx_passbands[s->rx_passband_count++] = p;
    return nullptr;
}

// fm_class=slow_hear|note and fm_squelch_audio=ungated|note: only the first line counts.
const char *fm_fact(const char *v, const char *word, uint8_t *flag, char *note, size_t note_size) {
    // The flag is raised only by an accepted line, so a refused first line does not block a
    // correct second one.
    if (*flag) return nullptr;
    const std::vector<std::string> f = omni_fields(v, 215);
    // The note is checked in a local buffer, so flag and note change together or not at all.
    char text[200];
    if (f.size() != 2 || !omni_same_word(f[0], word) || !omni_take_text(text, sizeof text, f[1], 199)) return OMNI_WHY_VALUE;
    *flag = 1;
    text_copy(note, note_size, text);
    return nullptr;
}

const char *decl_fm_class(omnirig_desc *s, const char *v) {
    return fm_fact(v, "slow_hear", &s->fm_slow_hear, s->fm_slow_hear_why, sizeof s->fm_slow_hear_why);
}

const char *decl_fm_squelch_audio(omnirig_desc *s, const char *v) {
    return fm_fact(v, "ungated", &s->fm_squelch_ungated, s->fm_squelch_note, sizeof s->fm_squelch_note);
}

// The closing null ends the search in listed_word, so it must stay last in this list and in the
// two below.
const char *const kTimingWhats[] = {"key_to_rf",      "unkey_to_rf_off",      "tx_audio_delay",      "rx_audio_delay",
                                    "squelch_open",   "squelch_tail",         "cat_key_ack",         "cat_unkey_ack",
                                    "carrier_settle_100hz", "carrier_settle_50hz", "carrier_settle_20hz", nullptr};
const char *const kCarrierWhats[] = {"tx_offset", "tx_drift", "rx_offset", nullptr};
const char *const kMeasureHows[] = {"bench-rf-capture", "bench-audio-capture", "bench-log", "self-test", "manual", nullptr};

// A word of a list (any case), stored in lower case; false when it is none of them.
bool listed_word(const std::string &field, const char *const *list, char *dst, size_t size) {
    for (const char *const *w = list; *w; w++)
        if (omni_same_word(field, *w)) {
            text_copy(dst, size, *w);
            return true;
        }
    return false;
}

bool parse_measure(const char *v, const char *const *whats, omni_measure *m) {
    // Eight fields: what, conditions, median, range, count, how, source and confidence. Refusal
    // can come after some of them are already in *m, so the callers append it only when the answer
    // is true.
    const std::vector<std::string> f = omni_fields(v, 1023);
    if (f.size() != 8) return false;
    *m = {};
    if (!listed_word(f[0], whats, m->what, sizeof m->what) || !omni_take_text(m->conditions, sizeof m->conditions, f[1], 199))
        return false;
    double median = 0;
    // A dash stands for no median; has_median then stays 0 and the median is stored as 0.
    if (omni_trim(f[2]) != "-") {
        if (!omni_number_field(f[2], &median)) return false;
        m->has_median = 1;
    }
    // Splits at the first pair of dots, so decimals may be used: "12.5..14" gives 12.5 and 14. The
    // range is required even without a median.
    const size_t dots = f[3].find("..");
    double low = 0, high = 0;
    if (dots == std::string::npos || !omni_number_field(f[3].substr(0, dots), &low) ||
        !omni_number_field(f[3].substr(dots + 2), &high) || low > high || low < -60000 || high > 60000)
        return false;
    // The median may lie up to 0.05 outside the range, which leaves room for rounded figures: with
    // 12..14 a median of 14.04 passes and 14.1 is refused.
    if (m->has_median && (median < low - 0.05 || median > high + 0.05)) return false;
    long long n = 0;
    if (!omni_int_field(f[4], 1, 100000, &n) || !listed_word(f[5], kMeasureHows, m->how, sizeof m->how) ||
        !omni_take_text(m->source, sizeof m->source, f[6], 199) || !omni_take_confidence(m->confidence, f[7]))
        return false;
    // The figures are narrowed to float only after the tests, which compare them as doubles.
    m->median = float(median);
    m->range_low = float(low);
    m->range_high = float(high);
    m->n = int32_t(n);
    return true;
}

const char *decl_timing(omnirig_desc *s, const char *v) {
    omni_measure m;
    // A full list is answered like a bad line, so the extra measurement is reported and not
    // stored.
    if (!parse_measure(v, kTimingWhats, &m) || s->timing_count >= OMNI_TIMINGS) return OMNI_WHY_VALUE;
    s->timings[s->timing_count++] = m;
    return nullptr;
}

const char *decl_carrier(omnirig_desc *s, const char *v) {
    omni_measure m;
    if (!parse_measure(v, kCarrierWhats, &m) || s->carrier_count >= OMNI_CARRIERS) return OMNI_WHY_VALUE;
    s->carriers[s->carrier_count++] = m;
    return nullptr;
}

// ---- the dispatcher ----

struct decl_row {
    const char *key;
    const char *(*parse)(omnirig_desc *s, const char *v);  // null: read by the line loop itself
};

// The dispatcher takes the first row whose key matches, so keys must be unique. It calls parse
// without testing it, so each row here needs a function.
const decl_row kDeclarations[] = {
    {.key = "power_read", .parse = decl_power_read},
    {.key = "power_set", .parse = decl_power_set},
    {.key = "power_min", .parse = decl_power_min},
    {.key = "power_unit", .parse = decl_power_unit},
    {.key = "poll", .parse = decl_poll},
    {.key = "cat_ptt_transmit_validation_ms", .parse = decl_tx_validation},
    {.key = "meter_alc", .parse = decl_meter_alc},
    {.key = "meter_po", .parse = decl_meter_po},
    {.key = "meter_swr", .parse = decl_meter_swr},
    {.key = "swr_flag", .parse = decl_swr_flag},
    {.key = "firmware_read", .parse = decl_firmware_read},
    {.key = "mode_source", .parse = decl_mode_source},
    {.key = "keying", .parse = decl_keying},
    {.key = "serial_lines", .parse = decl_serial_lines},
    {.key = "serial_handshake", .parse = decl_serial_handshake},
    {.key = "cat_iface", .parse = decl_cat_iface},
    {.key = "auto", .parse = omni_decl_auto},
    {.key = "setup", .parse = omni_decl_setup},
    {.key = "settings_if", .parse = omni_decl_settings_if},
    {.key = "id", .parse = decl_id},
    {.key = "manual", .parse = omni_decl_manual},
    {.key = "howto", .parse = omni_decl_howto},
    {.key = "control", .parse = omni_decl_control},
    {.key = "control_value", .parse = omni_decl_control_value},
    {.key = "control_stop", .parse = omni_decl_control_stop},
    {.key = "interface", .parse = omni_decl_interface},
    {.key = "interface_rule", .parse = omni_decl_interface_rule},
    {.key = "sound_level", .parse = omni_decl_sound_level},
    {.key = "via", .parse = omni_decl_via},
    {.key = "key_audio", .parse = omni_decl_key_audio},
    {.key = "af_tx", .parse = omni_decl_af_tx},
    {.key = "af_rx", .parse = omni_decl_af_rx},
    {.key = "af_link", .parse = omni_decl_af_link},
    {.key = "gd_tx", .parse = omni_decl_gd_tx},
    {.key = "gd_rx", .parse = omni_decl_gd_rx},
    {.key = "gd_link", .parse = omni_decl_gd_link},
    {.key = "tested", .parse = decl_tested},
    {.key = "timing", .parse = decl_timing},
    {.key = "carrier", .parse = decl_carrier},
    {.key = "freq_range", .parse = decl_freq_range},
    {.key = "rx_passband", .parse = decl_rx_passband},
    {.key = "fm_class", .parse = decl_fm_class},
    {.key = "fm_squelch_audio", .parse = decl_fm_squelch_audio},
    {.key = "about", .parse = decl_about},
    {.key = "unusable_fix", .parse = decl_unusable_fix},
};

}  // namespace

// ---- building blocks ----

int omni_parse_bytes(const char *text, uint8_t *out, int n) {
    // Returns the number of bytes, or -1 when they do not fit in n or a bracket is not closed. 0
    // means that nothing readable was found, so callers that need a command test for less than 1.
    if (!text) return -1;
    while (is_blank(*text)) text++;
    if (*text == '(') {
        // Takes the last closing bracket, so the text may itself contain one; what follows it is
        // ignored. "(FA;)" gives the three bytes 46 41 3B.
        const char *close = std::strrchr(text + 1, ')');
        if (!close) return -1;
        const int len = int(close - (text + 1));
        if (len > n) return -1;
        std::memcpy(out, text + 1, size_t(len));
        return len;
    }
    int count = 0, hi = -1;
    for (const char *p = text; *p; p++) {
        // Blanks and dots are skipped even inside a pair, so "FEFE94", "FE.FE.94" and "FE FE 94"
        // all give three bytes.
        if (*p == ' ' || *p == '\t' || *p == '.') continue;
        const int d = hex_digit(*p);
        // The first other character ends the run without an error, and the bytes read so far
        // count.
        if (d < 0) break;
        if (hi < 0) {
            hi = d;
            continue;
        }
        if (count >= n) return -1;
        out[count++] = uint8_t(hi * 16 + d);
        hi = -1;
    }
    return count;
}

int32_t omni_format_parse(const char *word) {
    std::string w(word ? word : "");
    while (!w.empty() && is_blank(w.back())) w.pop_back();
    // Starts at 1, so the entry for no format is never matched; a word that is not in the list
    // gives OMNI_FMT_NONE, which omni_parse_value refuses.
    for (int i = 1; i <= OMNI_FMT_YAESU; i++)
        if (strcasecmp(w.c_str(), kFormatNames[i]) == 0) return i;
    return OMNI_FMT_NONE;
}

const char *omni_format_word(int32_t format) {
    // The range test keeps a number from outside the table from indexing it.
    return format >= 0 && format <= OMNI_FMT_YAESU ? kFormatWords[format] : "none";
}

bool omni_parse_value(const char *text, omni_value *v, char *target) {
    // The target is emptied even when the text is then refused, whereas *v is written only on
    // success. A caller that passes a target must give it at least 16 bytes.
    if (target) target[0] = '\0';
    if (!text) return false;
    const std::vector<std::string> f = value_fields(text, 127);
    // Start, length and format are required; multiplier, offset and target may be left off the
    // end.
    if (f.size() < 3) return false;
    omni_value out{};
    out.start = int32_t(std::strtol(f[0].c_str(), nullptr, 10));
    out.len = int32_t(std::strtol(f[1].c_str(), nullptr, 10));
    out.format = omni_format_parse(f[2].c_str());
    // A negative start gets through here. omni_parse_set refuses it for commands, and the codec's
    // value_usable refuses it when a reply is decoded.
    if (out.format == OMNI_FMT_NONE || out.len < 1) return false;
    // An absent or blank multiplier is 1 and an absent or blank offset is 0, so the number passes
    // through unchanged.
    out.mult = f.size() > 3 && !blank_text(f[3]) ? std::strtod(f[3].c_str(), nullptr) : 1.0;
    out.offset = f.size() > 4 && !blank_text(f[4]) ? std::strtod(f[4].c_str(), nullptr) : 0.0;
    if (target && f.size() > 5) text_copy(target, 16, omni_trim(f[5]).c_str());
    *v = out;
    return true;
}

// Two fields are a pattern and a target, three are a mask, a value and a target. The arrays must
// hold OMNI_CMD_MAX bytes. The target may already be written when the flag is refused, so only the
// result tells whether it counts.
bool omni_parse_flag(const char *text, uint8_t *mask, uint8_t *value, int32_t *len, char *target, size_t target_size) {
    *len = 0;
    if (!text) return false;
    const std::vector<std::string> f = value_fields(text, 159);
    if (f.size() < 2) return false;
    std::string t = f.size() >= 3 ? f[2] : f[1];
    while (!t.empty() && is_blank(t.back())) t.pop_back();
    text_copy(target, target_size, t.c_str());
    if (f.size() >= 3) {
        // Zeroed because mask and value may differ in length and the longer one sets *len. With a
        // mask of 2 bytes and a value of 3, the third mask byte is 0 and that place is not
        // compared.
        uint8_t m[OMNI_CMD_MAX] = {}, v[OMNI_CMD_MAX] = {};
        const int nm = omni_parse_bytes(f[0].c_str(), m, OMNI_CMD_MAX);
        const int nv = omni_parse_bytes(f[1].c_str(), v, OMNI_CMD_MAX);
        if (nm < 1 || nv < 1) return false;
        *len = nm > nv ? nm : nv;
        std::memcpy(mask, m, size_t(*len));
        std::memcpy(value, v, size_t(*len));
        return true;
    }
    const std::string &pattern = f[0];
    if (pattern[0] == '(') {
        const size_t close = pattern.rfind(')');
        if (close == std::string::npos || close == 0) return false;
        const std::string inner = pattern.substr(1, close - 1);
        if (inner.size() > size_t(OMNI_CMD_MAX)) return false;
        for (size_t i = 0; i < inner.size(); i++) {
            // Text patterns compare whole characters, with a dot for any: "(MD.;)" fits MD1; as
            // well as MD2;.
            const bool any = inner[i] == '.';
            mask[i] = any ? 0 : 0xFF;
            value[i] = any ? 0 : uint8_t(inner[i]);
        }
        *len = int32_t(inner.size());
        return true;
    }
    const int n = omni_parse_bytes(pattern.c_str(), value, OMNI_CMD_MAX);
    if (n < 0) return false;
    // The pattern is its own mask, so only its 1 bits are tested: 00 01 asks for bit 0 of the
    // second byte and is matched by 00 03 as well. To require a 0 bit, the form with three fields
    // is needed.
    std::memcpy(mask, value, size_t(n));
    *len = n;
    return true;
}

// Cuts at the first two bars into command, reply and value, and leaves the rest to
// omni_parse_value. A bracketed command therefore cannot contain a bar. *out is either a complete
// read with valid 1 or all zero.
bool omni_parse_read(const char *text, omni_read *out) {
    *out = {};
    const std::string v(text ? text : "", text ? strnlen(text, 255) : 0);
    const size_t b1 = v.find('|');
    const size_t b2 = b1 == std::string::npos ? std::string::npos : v.find('|', b1 + 1);
    if (b2 == std::string::npos) return false;
    omni_read r{};
    const int n = omni_parse_bytes(v.substr(0, b1).c_str(), r.cmd, OMNI_CMD_MAX);
    if (n < 1 || !read_reply(v.substr(b1 + 1, b2 - b1 - 1), &r)) return false;
    r.len = n;
    if (!omni_parse_value(v.substr(b2 + 1).c_str(), &r.value, nullptr)) return false;
    r.valid = 1;
    *out = r;
    return true;
}

bool omni_parse_set(const char *text, omni_set *out) {
    *out = {};
    const std::string v(text ? text : "", text ? strnlen(text, 255) : 0);
    const size_t bar = v.find('|');
    if (bar == std::string::npos) return false;
    omni_set s{};
    const int n = omni_parse_bytes(v.substr(0, bar).c_str(), s.cmd, OMNI_CMD_MAX);
    if (n < 1 || !omni_parse_value(v.substr(bar + 1).c_str(), &s.value, nullptr)) return false;
    // The number is later written over bytes of the command itself, so its place must lie inside
    // it. "(FA00000000000;)|2|11|vfText" has 14 bytes and the value ends at 13, so it fits; with
    // length 13 it would end at 15 and be refused.
    if (s.value.start < 0 || s.value.start + s.value.len > n) return false;
    s.len = n;
    s.valid = 1;
    *out = s;
    return true;
}

// Keeps empty fields, unlike value_fields, so a field's position is fixed and callers can ask for
// an exact count: "a||b" gives three. Empty or null text gives one empty field. Text past
// max_chars is cut off before the split.
std::vector<std::string> omni_fields(const char *text, size_t max_chars) {
    std::vector<std::string> out;
    const std::string t(text ? text : "", text ? strnlen(text, max_chars) : 0);
    size_t pos = 0;
    for (;;) {
        const size_t bar = t.find('|', pos);
        out.push_back(t.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return out;
}

// last is included, so 0 to 6 joins seven fields; a shorter list simply ends early.
std::string omni_join(const std::vector<std::string> &f, size_t first, size_t last) {
    std::string out;
    for (size_t i = first; i <= last && i < f.size(); i++) {
        if (i > first) out += '|';
        out += f[i];
    }
    return out;
}

std::string omni_trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::strchr(" \t\r\n", s[a])) a++;
    while (b > a && std::strchr(" \t\r\n", s[b - 1])) b--;
    return s.substr(a, b - a);
}

bool omni_take_text(char *dst, size_t size, const std::string &src, size_t max) {
    // Text that is too long is refused, not shortened, and dst is then untouched. The test against
    // size keeps one byte for the closing zero.
    if (src.empty() || src.size() > max || src.size() >= size) return false;
    for (size_t i = 0; i < src.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // Control characters, tabs and line ends among them, become blanks, so stored text stays
        // on one line.
        dst[i] = c < 32 || c == 127 ? ' ' : char(c);
    }
    dst[src.size()] = '\0';
    return true;
}

bool omni_take_confidence(char *dst, const std::string &src) {
    static const char *const words[] = {"measured", "manual-verified", "inferred", nullptr};
    // dst must have 16 bytes: the longest word, manual-verified, takes 15 and the closing zero.
    return listed_word(src, words, dst, 16);
}

bool omni_int_field(const std::string &s, long long lo, long long hi, long long *out) {
    const std::string t = omni_trim(s);
    if (t.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    // errno catches overflow, and *end catches text after the number, so "12x" is refused. A sign
    // is accepted, which is why callers that want plain digits ask omni_digits as well.
    if (errno || *end || n < lo || n > hi) return false;
    *out = n;
    return true;
}

bool omni_number_field(const std::string &s, double *out) {
    const std::string t = omni_trim(s);
    if (t.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const double x = std::strtod(t.c_str(), &end);
    // strtod also reads words such as inf and nan, which the finite test turns away.
    if (errno || *end || !std::isfinite(x)) return false;
    *out = x;
    return true;
}

bool omni_digits(const std::string &s) {
    // Without this an empty field would count as digits, since the loop would find nothing to
    // object to.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Only a is trimmed, so b must be given without blanks around it.
bool omni_same_word(const std::string &a, const char *b) { return strcasecmp(omni_trim(a).c_str(), b) == 0; }

void omni_key_ignored(const char *key, const char *value, const char *why) {
    const log_kv kv[] = {log_kv_str("key", key), log_kv_str("value", value), log_kv_str("why", why)};
    // A refused line costs a warning and nothing more: there is no result to pass on, and reading
    // the file can go on.
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_file_key_ignored", kv, std::size(kv));
}

// Keys match in any case, and the warning uses the table's spelling. A key that is not in the
// table falls through without a warning.
void omni_dispatch_declaration(omnirig_desc *spec, const char *key, const char *value) {
    for (const decl_row &row : kDeclarations) {
        if (strcasecmp(key, row.key) != 0) continue;
        if (const char *why = row.parse(spec, value)) omni_key_ignored(row.key, value, why);
        return;
    }
}
