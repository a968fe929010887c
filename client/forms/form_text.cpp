/*
 * Scans and compares raw bytes for the form readers, folding only A to Z so that results do not
 * depend on the locale. The search and the equality test both rest on the prefix test, which
 * checks the length before it reads a byte, so callers must pass the true count or end.
 */
#include "client/forms/form_text.h"

#include <cstring>

char forms_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool forms_blank(char c) { return c == ' ' || c == '\t'; }

bool forms_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool forms_starts_nocase(const char *a, size_t n, const char *prefix) {
    const size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; i++)
        if (forms_lower(a[i]) != forms_lower(prefix[i])) return false;
    return true;
}

bool forms_eq_nocase(const char *a, size_t n, const char *b) {
    return std::strlen(b) == n && forms_starts_nocase(a, n, b);
}

bool forms_same_nocase(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (forms_lower(*a) != forms_lower(*b)) return false;
    return *a == *b;
}

const char *forms_find_nocase(const char *p, const char *end, const char *needle) {
    const size_t k = std::strlen(needle);
    for (; p + k <= end; p++)
        if (forms_starts_nocase(p, size_t(end - p), needle)) return p;
    return nullptr;
}

const char *forms_attr_value(const char *p, const char *end, const char **vs, const char **ve) {
    if (p < end && (*p == '"' || *p == '\'')) {
        const char quote = *p++;
        *vs = p;
        while (p < end && *p != quote) p++;
        *ve = p;
        // A quote that is not closed takes everything up to end as the value, and the position
        // returned is then end itself.
        return p < end ? p + 1 : p;
    }
    *vs = p;
    while (p < end && !forms_space(*p) && *p != '>') p++;
    *ve = p;
    return p;
}

size_t forms_line_cut(const char *s, size_t n, size_t width, size_t *next) {
    size_t take = n;
    if (n > width) {
        take = width;
        // Starts at s[width], readable because n > width, so a word that exactly fills the line
        // stays whole. With width 7, "hello world" is cut at 5 and *next is 6.
        for (size_t k = width; k >= 1; k--)
            if (s[k] == ' ') {
                take = k;
                break;
            }
    }
    size_t after = take;
    while (after < n && s[after] == ' ') after++;
    *next = after;
    return take;
}
