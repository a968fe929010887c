/*
 * Reads the operator's meter readings for the manual self test from text into two parallel arrays.
 * A loop takes one pair per pass and stops at the first malformed one, so after a false result the
 * pairs read before it are still in the output.
 */
#include "daemon/setup/selftest_payload.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// A finite number at p (strtod's forms without hex, infinity or NaN); *end after it.
bool read_number(const char *p, double *out, const char **end) {
    // Keeps out "inf", "nan" and the leading blanks strtod would accept.
    if (!(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9'))) return false;
    char *stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop == p || !std::isfinite(v)) return false;
    // "0x1F" starts with a digit and passes the first check; the x gives it away.
    for (const char *q = p; q < stop; q++)
        if (*q == 'x' || *q == 'X') return false;
    *out = v;
    *end = stop;
    return true;
}

}  // namespace

bool rig_selftest_parse_readings(const char *text, rig_selftest_readings *out) {
    if (!out) return false;
    *out = {};
    if (!text) return true;
    const char *p = text;
    for (;;) {
        while (is_separator(*p)) p++;
        if (!*p) return true;
        double tone = 0, value = 0;
        const char *end = nullptr;
        // No blank may stand beside the sign: "700:1.5,900=2" gives two pairs, "700 :1.5" fails.
        if (!read_number(p, &tone, &end) || (*end != ':' && *end != '=')) return false;
        if (!read_number(end + 1, &value, &end) || value < 0) return false;
        if (!(*end == '\0' || is_separator(*end))) return false;
        if (out->count >= RIG_SELFTEST_TONES) return false;
        out->tones_hz[out->count] = float(tone);
        out->readings[out->count] = float(value);
        out->count++;
        p = end;
    }
}
