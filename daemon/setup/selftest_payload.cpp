#include "daemon/setup/selftest_payload.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// A finite number at p (strtod's forms without hex, infinity or NaN); *end after it.
bool read_number(const char *p, double *out, const char **end) {
    if (!(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9'))) return false;
    char *stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop == p || !std::isfinite(v)) return false;
    for (const char *q = p; q < stop; q++)
        if (*q == 'x' || *q == 'X') return false;
    *out = v;
    *end = stop;
    return true;
}

}  // namespace

int rig_selftest_parse_tones(const char *text, float *tones, int max) {
    if (!text || !tones || max <= 0) return -1;
    int n = 0;
    const char *p = text;
    for (;;) {
        while (is_separator(*p)) p++;
        if (!*p) break;
        double v = 0;
        const char *end = nullptr;
        if (!read_number(p, &v, &end) || !(*end == '\0' || is_separator(*end))) return -1;
        if (v < 50 || v > 3500 || n >= max) return -1;
        for (int i = 0; i < n; i++)
            if (tones[i] == float(v)) return -1;
        tones[n++] = float(v);
        p = end;
    }
    return n >= 1 ? n : -1;
}

double rig_selftest_clamp_fraction(double value) {
    return std::isfinite(value) && value >= 0.05 && value <= 0.95 ? value : 0.5;
}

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
