/*
 * Checks text for a field against constant rules and steps numbers in it. vchars_filter tries the
 * input's characters one after another at their place in the whole field and keeps those that the
 * set, the length limit and the shape of the resulting text allow. The shape tests accept
 * unfinished text, so a value can be typed from left to right. vchars_number_step uses the same
 * number test but also wants a digit. Nothing is remembered between calls.
 */
#include "client/toolkit/vchars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Without the number shape a paste keeps what passes: "12a" gives "12", where vchars_decimal gives
// nothing. vchars_is_number still accepts this rule, because its set holds digits alone.
const vchars_rule vchars_digits = {"0123456789", "Digits only", VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 0};
const vchars_rule vchars_decimal = {"0123456789.", "A number: digits and one decimal point", VCHARS_SHAPE_NUMBER,
                                    VCHARS_CASE_KEEP, false, 0};
const vchars_rule vchars_signed_decimal = {"0123456789-.", "A number: digits, minus sign first, one decimal point",
                                           VCHARS_SHAPE_NUMBER, VCHARS_CASE_KEEP, false, 0};
const vchars_rule vchars_signed_int = {"0123456789-", "A whole number: digits, minus sign first",
                                       VCHARS_SHAPE_NUMBER, VCHARS_CASE_KEEP, false, 0};
// Folding comes before the set test, so the set needs upper-case letters alone and "a" is taken as
// "A".
const vchars_rule vchars_callsign = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-", "Callsign: letters, digits, / and - only",
                                     VCHARS_SHAPE_NONE, VCHARS_CASE_UPPER, false, 9};
const vchars_rule vchars_grid = {"ABCDEFGHIJKLMNOPQRSTUVWXabcdefghijklmnopqrstuvwx0123456789",
                                 "Grid locator: two letters, two digits, two letters, two digits", VCHARS_SHAPE_GRID,
                                 VCHARS_CASE_KEEP, false, 8};
const vchars_rule vchars_letters = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "Letters only",
                                    VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 0};
const vchars_rule vchars_account_name = {"abcdefghijklmnopqrstuvwxyz0123456789_-",
                                         "Account name: a-z, digits, _ and - (at most 24)", VCHARS_SHAPE_NONE,
                                         VCHARS_CASE_LOWER, false, 24};
const vchars_rule vchars_net_name = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                     "Virtual Net name: letters and digits (at most 8)", VCHARS_SHAPE_NONE,
                                     VCHARS_CASE_UPPER, false, 8};
const vchars_rule vchars_base64 = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                                   "Base64: letters, digits, +, / and =", VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 0};

namespace {

bool has_set(const vchars_rule *r) { return r->allowed && r->allowed[0]; }
// strchr also finds the terminating zero, hence the test of c. The set must not be null: ask
// has_set first.
bool in_set(const vchars_rule *r, char c) { return c != 0 && std::strchr(r->allowed, c) != nullptr; }

// Every prefix of a decimal number: an optional leading '-', digits, at most one '.'.
bool number_prefix(const std::string &s) {
    // Empty text, "-", "." and "-." pass too, or the first keystroke of "-.5" would be refused.
    bool point = false;
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        if (c == '-' && i == 0) continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_letter(char c, char last) {
    const char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    return u >= 'A' && u <= last;
}

// Goes by position, so unfinished locators pass: "J", "JO6" and "JO62qm" are accepted, "JS" is
// not, since the first pair ends at R.
bool grid_prefix(const std::string &s) {
    if (s.size() > 8) return false;
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        const bool ok = i < 2 ? is_letter(c, 'R') : i < 4 ? (c >= '0' && c <= '9') : i < 6 ? is_letter(c, 'X')
                                                                                          : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool shape_ok(const vchars_rule *r, const std::string &s) {
    if (r->shape == VCHARS_SHAPE_NUMBER) return number_prefix(s);
    if (r->shape == VCHARS_SHAPE_GRID) return grid_prefix(s);
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool vchars_active(const vchars_rule *r) { return r && (has_set(r) || r->shape != 0 || r->max_len > 0); }

// out receives the accepted input alone, without the text around the selection. A refused
// character is skipped and later ones are still tried: "1.2.3" typed into an empty vchars_decimal
// field gives "1.23".
bool vchars_filter(const vchars_rule *r, const char *text, size_t s0, size_t s1, const char *input, bool paste,
                   char *out, size_t out_size) {
    if (out_size == 0) return false;
    out[0] = 0;
    if (!r || !input) return false;
    if (!text) text = "";
    const size_t len = std::strlen(text);
    // Offsets past the end and a backward selection are put right first; the copies below rely on
    // s0 <= s1 <= len.
    if (s0 > len) s0 = len;
    if (s1 > len) s1 = len;
    if (s1 < s0) std::swap(s0, s1);
    const std::string before(text, s0), after(text + s1);
    const bool shapes = before.size() + after.size() < 64;
    std::string in(input);
    // Blanks around a pasted value are trimmed without counting as refused; otherwise " 12 " would
    // be thrown away whole by the number rule below.
    if (paste && (!has_set(r) || !std::strchr(r->allowed, ' '))) {
        size_t a = 0, b = in.size();
        while (a < b && blank(in[a])) a++;
        while (b > a && blank(in[b - 1])) b--;
        in = in.substr(a, b - a);
        if (in.empty()) return false;
    }
    bool refused = false;
    std::string got;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        bool ok;
        if (c == '\n' || c == '\r') {
            if (r->newline_to_blank) {
                c = ' ';
                ok = !has_set(r) || in_set(r, ' ');
            } else {
                c = '\n';
                ok = has_set(r) && in_set(r, '\n');
            }
        } else if (u >= 0x80) {
            // Not ASCII: refused with its continuation bytes; a lead byte at the very end is dropped.
            size_t j = i + 1;
            while (j < in.size() && (static_cast<unsigned char>(in[j]) & 0xC0) == 0x80) j++;
            i = j - 1;
            refused = true;
            continue;
        } else {
            if (r->fold == VCHARS_CASE_UPPER && c >= 'a' && c <= 'z') c = char(c - 32);
            if (r->fold == VCHARS_CASE_LOWER && c >= 'A' && c <= 'Z') c = char(c + 32);
            ok = has_set(r) ? in_set(r, c) : (u >= 32 && u <= 126);
        }
        // Counts what the field would hold with this character: with max_len 8 and 6 bytes outside
        // the selection, two fit and the third is refused.
        if (ok && r->max_len > 0 && before.size() + got.size() + 1 + after.size() > r->max_len) ok = false;
        if (ok && shapes) {
            // The text after the selection is tested too, so an insertion may not push it out of
            // place: "N" after the "J" of "JO62" would put "O" where a digit belongs.
            const std::string cand = before + got + c + after;
            if (cand.size() >= 64 || !shape_ok(r, cand)) ok = false;
        }
        if (!ok) {
            refused = true;
            continue;
        }
        if (got.size() + 1 >= out_size) break;
        got += c;
    }
    // A number with characters missing is another value: "1e5" must not arrive as "15".
    if (paste && refused && r->shape == VCHARS_SHAPE_NUMBER) got.clear();
    std::memcpy(out, got.c_str(), got.size() + 1);
    return refused;
}

// The lead byte holds the length and the highest bits, each later byte six more: 0xE9 becomes C3
// A9. Code point 0 gives a zero byte and the count 1. Surrogates are encoded like other values, so
// a caller that wants none must drop them first.
int vchars_utf8(int32_t cp, char out[5]) {
    if (cp < 0 || cp > 0x10FFFF) {
        out[0] = 0;
        return 0;
    }
    int n;
    if (cp < 0x80) {
        out[0] = char(cp), n = 1;
    } else if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6)), out[1] = char(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12)), out[1] = char(0x80 | ((cp >> 6) & 0x3F)), out[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        out[0] = char(0xF0 | (cp >> 18)), out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F)), out[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out[n] = 0;
    return n;
}

bool vchars_is_number(const vchars_rule *r) {
    if (!r) return false;
    if (r->shape == VCHARS_SHAPE_NUMBER) return true;
    if (!has_set(r)) return false;
    for (const char *p = r->allowed; *p; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Reads the digits as one whole number v with d decimals, which keeps the step exact: "1.25" is v
// 125 and d 2, and delta 1 gives "1.26". Text without a complete number, such as "" or "-", counts
// as 0.
bool vchars_number_step(const vchars_rule *r, const char *text, int delta, char *out, size_t out_size) {
    if (out_size > 0) out[0] = 0;
    if (!vchars_is_number(r)) return false;
    if (!text) text = "";
    const std::string s(text);
    // A complete number: a prefix with at least one digit.
    bool valid = number_prefix(s);
    bool any_digit = false;
    for (char c : s) any_digit |= c >= '0' && c <= '9';
    valid = valid && any_digit;
    long long v = 0;
    // -1 means no point was seen and 0 a point without decimals, so "5." steps to "6." and keeps
    // its point.
    int d = -1;
    bool neg = false;
    if (valid) {
        for (char c : s) {
            if (c == '-') neg = true;
            else if (c == '.') d = 0;
            else {
                v = v * 10 + (c - '0');
                if (d >= 0) d++;
                // Tested after each digit, so v stays far below the range of long long.
                if (v > 100000000000000LL) return false;
            }
        }
    }
    long long nv = (neg ? -v : v) + delta;
    if (nv < 0 && !(has_set(r) && std::strchr(r->allowed, '-'))) nv = 0;
    // The sign is printed apart because a / p loses it between -1 and 0: -5 with two decimals is
    // "-0.05".
    const char *sign = nv < 0 ? "-" : "";
    const long long a = nv < 0 ? -nv : nv;
    char buf[64];
    if (d < 0) {
        std::snprintf(buf, sizeof buf, "%s%lld", sign, a);
    } else if (d == 0) {
        std::snprintf(buf, sizeof buf, "%s%lld.", sign, a);
    } else {
        long long p = 1;
        for (int i = 0; i < d; i++) p *= 10;
        std::string frac = std::to_string(a % p);
        // Puts back the fraction's leading zeros: 105 with two decimals splits into 1 and "5",
        // which must read "05".
        frac.insert(0, size_t(d) - std::min(frac.size(), size_t(d)), '0');
        std::snprintf(buf, sizeof buf, "%s%lld.%s", sign, a / p, frac.c_str());
    }
    const size_t n = std::strlen(buf);
    // A result that is too long is refused, not cut: with max_len 3, "999" does not step to
    // "1000".
    if (n + 1 > out_size || (r->max_len > 0 && n > r->max_len)) return false;
    std::memcpy(out, buf, n + 1);
    return true;
}
