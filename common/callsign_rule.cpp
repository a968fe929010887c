/*
 * Tests text against the callsign rule character by character, in ASCII and independent of locale.
 * callsign_rule_span holds the rule itself, and the other two measure terminated text and lead to
 * it.
 */
#include "common/callsign_rule.h"

#include <cstring>

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool callsign_rule_span(const char *s, size_t n) {
    // The length test comes first, so s[0] is not read from an empty span.
    if (!s || n < 3 || n > 9) return false;
    if (s[0] == '/' || s[0] == '-' || s[0] == '0') return false;
    bool letter = false, digit = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (is_letter(c))
            letter = true;
        else if (is_digit(c))
            digit = true;
        else if (c != '/' && c != '-')
            return false;
    }
    // "A1B" passes; "ABC" fails for want of a digit.
    return letter && digit;
}

bool callsign_rule_ok(const char *text) { return text && callsign_rule_span(text, std::strlen(text)); }

bool callsign_rule_addressee(const char *text) {
    if (!text || !text[0]) return false;
    // A leading '0' takes the looser path, which demands no letter or digit mix.
    if (text[0] != '0') return callsign_rule_ok(text);
    const size_t n = std::strlen(text);
    if (n < 2 || n > 9) return false;
    for (size_t i = 1; i < n; i++)
        if (!is_letter(text[i]) && !is_digit(text[i]) && text[i] != '/' && text[i] != '-') return false;
    return true;
}
