// Appenders for the audio health reports.
#include "daemon/audio/report_json.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/json.h"

// Formats into a 512-byte stack buffer first and goes to the heap only for longer text. vsnprintf
// returns the length without the terminator, so 511 characters still fit while 512 need an
// allocation of 513 bytes. A NULL or failed builder makes the call a no-op, which lets the other
// appenders chain calls without checking each one.
void rj_printf(json_builder *b, const char *fmt, ...) {
    if (!b || b->failed) return;
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0) {
        b->failed = 1;
        return;
    }
    if (static_cast<size_t>(n) < sizeof local) {
        json_builder_append(b, local);
        return;
    }
    char *heap = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!heap) {
        b->failed = 1;
        return;
    }
    // The first vsnprintf used up the argument list, so it has to be started again for the second
    // pass.
    va_start(ap, fmt);
    std::vsnprintf(heap, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    json_builder_append(b, heap);
    std::free(heap);
}

void rj_key(json_builder *b, const char *key) {
    if (!b || b->failed) return;
    char *e = json_escape_string(key ? key : "");
    if (!e) {
        b->failed = 1;
        return;
    }
    rj_printf(b, "\"%s\":", e);
    std::free(e);
}

// JSON has no form for NaN or infinity, hence the null branch.
void rj_f3(json_builder *b, const char *key, double v) {
    rj_key(b, key);
    if (std::isfinite(v)) rj_printf(b, "%.3f,", v);
    else rj_printf(b, "null,");
}

void rj_int(json_builder *b, const char *key, long long v) {
    rj_key(b, key);
    rj_printf(b, "%lld,", v);
}

void rj_bool(json_builder *b, const char *key, bool v) {
    rj_key(b, key);
    rj_printf(b, "%s,", v ? "true" : "false");
}

void rj_str(json_builder *b, const char *key, const char *v) {
    rj_key(b, key);
    char *e = json_escape_string(v ? v : "");
    if (!e) {
        // rj_key accepts a NULL builder, so control can reach this point with b still NULL.
        if (b) b->failed = 1;
        return;
    }
    rj_printf(b, "\"%s\",", e);
    std::free(e);
}

// fmt must consume exactly one double. Values 1.5 and NaN with "%.1f" append 1.5,null, and
// rj_close then drops the last comma. With n of 0 or less the array is empty.
void rj_floats(json_builder *b, const char *key, const char *fmt, const float *v, int n) {
    rj_open(b, key, '[');
    for (int i = 0; i < n; i++) {
        if (std::isfinite(v[i])) rj_printf(b, fmt, static_cast<double>(v[i]));
        else rj_printf(b, "null");
        rj_printf(b, ",");
    }
    rj_close(b, ']');
}

void rj_doubles(json_builder *b, const char *key, const char *fmt, const double *v, int n) {
    rj_open(b, key, '[');
    for (int i = 0; i < n; i++) {
        if (std::isfinite(v[i])) rj_printf(b, fmt, v[i]);
        else rj_printf(b, "null");
        rj_printf(b, ",");
    }
    rj_close(b, ']');
}

void rj_open(json_builder *b, const char *key, char bracket) {
    if (key) rj_key(b, key);
    const char text[2] = {bracket, '\0'};
    rj_printf(b, "%s", text);
}

// A bracket other than '}' closes an array.
void rj_close(json_builder *b, char bracket) {
    if (!b || b->failed) return;
    if (bracket == '}') json_builder_object_end(b);
    else json_builder_array_end(b);
    json_builder_append_comma(b);
}
