// Small text helpers shared by the applet package and form checks: ASCII character classes,
// the lower-case name rule both use for folders and files, and writing an operator message
// into a caller's buffer. Header-only, any thread.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pkg_text {

inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// 2 to max_len characters: a lower-case letter, then lower-case letters, digits and '-'; and
// not a name the given check reserves.
inline bool name_rule_ok(const char *name, size_t max_len, bool (*reserved)(const char *, size_t)) {
    if (!name) return false;
    size_t n = strlen(name);
    if (n < 2 || n > max_len || !is_lower(name[0])) return false;
    for (size_t i = 1; i < n; i++)
        if (!is_lower(name[i]) && !is_digit(name[i]) && name[i] != '-') return false;
    return !reserved(name, n);
}

// Formats a message into msg, cut to cap; nothing without a buffer. Always 0, so a check can
// `return say(...)` as its failure.
__attribute__((format(printf, 3, 4))) inline int say(char *msg, size_t cap, const char *fmt, ...) {
    if (msg && cap) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, cap, fmt, ap);
        va_end(ap);
    }
    return 0;
}

}  // namespace pkg_text
