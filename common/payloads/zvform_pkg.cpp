/*
 * Validates a text form file in two passes and derives a file-name slug from its name. The first
 * pass proves the bytes are UTF-8 without zero bytes, which lets the second treat them as text and
 * print parts of them in messages. The second walks the lines through two states, header and
 * fields, and succeeds on reaching [message]; lines after that are not interpreted. Failures go
 * through say, whose 0 doubles as the failing result.
 */
#include "common/payloads/zvform_pkg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/payloads/pkg_text.h"

namespace {

using pkg_text::is_blank;
using pkg_text::is_digit;
using pkg_text::is_lower;
using pkg_text::lower;
using pkg_text::say;

bool is_alnum(char c) { return pkg_text::is_alpha(c) || is_digit(c); }

// Length of the well-formed UTF-8 sequence at p, 0 when it is not one.
size_t utf8_sequence(const uint8_t *p, size_t left) {
    // Reads p[0] unconditionally, so left must be at least 1. The first byte fixes the length and
    // the range of the second byte, which is where overlong forms and illegal code points show.
    uint8_t b = p[0];
    if (b < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // limits of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate.
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        // The same idea for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 at
        // most 8F to stay within U+10FFFF.
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < need || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < need; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return need;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Only the key is lowered, so want has to be given in lower case.
bool key_is(std::string_view key, const char *want) {
    if (key.size() != strlen(want)) return false;
    for (size_t i = 0; i < key.size(); i++)
        if (lower(key[i]) != want[i]) return false;
    return true;
}

// Six digits at most keeps n within 999999, so it cannot overflow. Leading zeros pass: "007" is
// accepted, "000" is not.
bool version_ok(std::string_view v) {
    if (v.empty() || v.size() > 6) return false;
    long n = 0;
    for (char c : v) {
        if (!is_digit(c)) return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1;
}

void copy_out(const std::string &s, char *out, size_t cap) {
    if (out && cap) snprintf(out, cap, "%s", s.c_str());
}

bool reserved_name(std::string_view s) { return zvform_pkg_reserved_name(s.data(), s.size()); }

}  // namespace

bool zvform_pkg_reserved_name(const char *name, size_t n) {
    if (!name || (n != 3 && n != 4)) return false;
    // Five zeroed bytes hold the longest name tested, four characters, plus a terminator.
    char l[5] = {};
    for (size_t i = 0; i < n; i++) l[i] = lower(name[i]);
    const std::string_view s(l, n);
    if (s == "con" || s == "prn" || s == "aux" || s == "nul") return true;
    return n == 4 && (s.substr(0, 3) == "com" || s.substr(0, 3) == "lpt") && is_digit(s[3]);
}

// Each run of other characters between letters or digits becomes one '-', and runs at either end
// vanish: "My Form (v2)" gives "my-form-v2". Bytes outside ASCII count as separators too.
int zvform_pkg_slug(const char *name, char *out, size_t cap) {
    if (out && cap) out[0] = 0;
    if (!name || !out || cap <= 2) return 0;
    std::string slug;
    bool gap = false;
    for (const char *p = name; *p; p++) {
        if (!is_alnum(*p)) {
            gap = true;
            continue;
        }
        if (gap && !slug.empty()) {
            // With 26 characters held, a '-' would be the 27th and leave no room for the character
            // after it.
            if (slug.size() + 1 >= ZVFORM_SLUG_MAX) break;  // the separator would be the last character
            slug += '-';
        }
        gap = false;
        slug += lower(*p);
        if (slug.size() == ZVFORM_SLUG_MAX) break;
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A slug that does not fit the buffer with its terminator is refused, not shortened, since a
    // cut slug would be a different file name.
    if (slug.size() < 2 || slug.size() >= cap || !is_lower(slug[0])) return 0;
    memcpy(out, slug.c_str(), slug.size() + 1);
    return 1;
}

bool zvform_pkg_name_ok(const char *name) {
    return pkg_text::name_rule_ok(
        name, ZVFORM_SLUG_MAX, [](const char *s, size_t n) { return reserved_name(std::string_view(s, n)); });
}

// The write index never passes the read index, so working in place is sound. A carriage return
// with no line feed after it is kept.
size_t zvform_pkg_normalize(uint8_t *buf, size_t len) {
    if (!buf || len == 0) return 0;
    size_t w = 0;
    for (size_t r = 0; r < len; r++)
        if (!(buf[r] == '\r' && r + 1 < len && buf[r + 1] == '\n')) buf[w++] = buf[r];
    return w;
}

int zvform_pkg_check(const uint8_t *file, size_t len, char *name, size_t name_cap, char *slug,
                     size_t slug_cap, char *msg, size_t msg_cap) {
    if (name && name_cap) name[0] = 0;
    if (slug && slug_cap) slug[0] = 0;
    if (msg && msg_cap) msg[0] = 0;
    if (!file || len == 0) return say(msg, msg_cap, "the file is empty.");
    if (len > ZVFORM_MAX_FILE)
        return say(msg, msg_cap, "the file is longer than %d bytes.", (int)ZVFORM_MAX_FILE);
    if (len >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF)
        return say(msg, msg_cap, "the file starts with a byte-order mark; save it as UTF-8 without one.");
    // Runs over the whole file, including what follows [message], before any line is looked at.
    for (size_t i = 0; i < len;) {
        if (file[i] == 0) return say(msg, msg_cap, "the file holds a zero byte; it is not a text file.");
        size_t n = utf8_sequence(file + i, len - i);
        if (!n) return say(msg, msg_cap, "the file is not UTF-8 text.");
        i += n;
    }
    std::string_view text(reinterpret_cast<const char *>(file), len);
    std::string display;
    bool in_fields = false;
    int fields = 0, number = 0;
    for (size_t pos = 0; pos < len;) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string_view::npos ? len : end + 1;
        std::string_view raw = text.substr(pos, (end == std::string_view::npos ? len : end) - pos);
        // The carriage return is dropped just for lines that end in a line feed; on an
        // unterminated last line it stays part of the text.
        if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        pos = next;
        // Blank and comment lines count too, so the number in a message matches what an editor
        // shows.
        number++;
        if (number == 1) {
            if (raw != "zvform 1") return say(msg, msg_cap, "line 1 must be exactly \"zvform 1\".");
            continue;
        }
        std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (!in_fields) {
            if (line == "[fields]") {
                in_fields = true;
                continue;
            }
            size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return say(msg, msg_cap, "line %d: expected \"key: value\" or [fields] here.", number);
            std::string_view key = line.substr(0, colon), value = trim(line.substr(colon + 1));
            if (key_is(key, "name")) {
                if (value.empty()) return say(msg, msg_cap, "line %d: the name is empty.", number);
                if (value.size() > ZVFORM_NAME_MAX)
                    return say(msg, msg_cap, "line %d: the name is longer than %d bytes.", number,
                               (int)ZVFORM_NAME_MAX);
                // A repeated name line replaces the earlier one, so the last name in the header
                // counts.
                display.assign(value);
            } else if (key_is(key, "version") && !version_ok(value)) {
                return say(msg, msg_cap, "line %d: version is a whole number from 1 to 999999.", number);
            }
            continue;
        }
        // Skipped before the count below, so "end" lines do not use up the field limit.
        if (line == "end") continue;
        if (line == "[message]") {
            if (display.empty()) return say(msg, msg_cap, "the header has no name.");
            char s[ZVFORM_SLUG_MAX + 1];
            if (!zvform_pkg_slug(display.c_str(), s, sizeof s))
                return say(
                    msg, msg_cap,
                    "the name \"%s\" needs at least two letters or digits and must start with a letter.",
                    display.c_str());
            if (reserved_name(s))
                return say(msg, msg_cap, "the name \"%s\" is a reserved file name on Windows; pick another.",
                           display.c_str());
            // The outputs are filled on success alone; after a failure they stay empty as cleared
            // at the top.
            copy_out(display, name, name_cap);
            copy_out(s, slug, slug_cap);
            return 1;
        }
        if (line[0] == '[') return say(msg, msg_cap, "line %d: expected [message] here.", number);
        // Each remaining line in this section counts as a field, whatever it holds: the 128th
        // passes and the 129th is refused.
        if (++fields > ZVFORM_MAX_FIELDS)
            return say(msg, msg_cap, "line %d: a form has at most %d fields.", number, ZVFORM_MAX_FIELDS);
    }
    return say(msg, msg_cap, in_fields ? "there is no [message] section." : "there is no [fields] section.");
}
