/*
 * Writes JSON text piece by piece into a json_builder. Strings are escaped into a local buffer and
 * appended in one go, and the key and member writers are built on that. Members leave a trailing
 * comma behind, so callers can chain them freely; closing the object or array drops the last one.
 */
#include "daemon/release/tel_json.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/json.h"
#include "common/feedback_sanitize.h"

void tel_json_bytes(json_builder *b, const char *bytes, size_t n) {
    if (!b || b->failed) return;
    std::string s;
    s.reserve(n + 2);
    s += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(bytes ? bytes : "");
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c >= 0x80) {
            int64_t cp;
            size_t k = utf8_decode_at(p, n, i, &cp);
            // A negative code point marks an invalid sequence. The decoder's length k moves the
            // loop on in both cases, so one bad sequence yields one replacement character.
            if (cp < 0) s += "\xEF\xBF\xBD";
            else s.append(reinterpret_cast<const char *>(p + i), k);
            i += k;
            continue;
        }
        ++i;
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (c < 0x20) {
                    char u[8];
                    snprintf(u, sizeof u, "\\u%04x", c);
                    s += u;
                } else {
                    s += char(c);
                }
        }
    }
    s += '"';
    json_builder_append(b, s.c_str());
}

void tel_json_str(json_builder *b, const char *text) {
    tel_json_bytes(b, text ? text : "", text ? std::char_traits<char>::length(text) : 0);
}

void tel_key(json_builder *b, const char *key) {
    tel_json_str(b, key);
    json_builder_append(b, ":");
}

void tel_kv_str(json_builder *b, const char *key, const char *value) {
    tel_key(b, key);
    tel_json_str(b, value);
    json_builder_append(b, ",");
}

void tel_kv_i64(json_builder *b, const char *key, int64_t n) {
    tel_key(b, key);
    char t[32];
    snprintf(t, sizeof t, "%lld,", static_cast<long long>(n));
    json_builder_append(b, t);
}

void tel_kv_bool(json_builder *b, const char *key, bool v) {
    tel_key(b, key);
    json_builder_append(b, v ? "true," : "false,");
}

void tel_kv_f3(json_builder *b, const char *key, double x) {
    tel_key(b, key);
    char t[64];
    // JSON has no form for infinity or NaN, so null stands in.
    if (std::isfinite(x)) snprintf(t, sizeof t, "%.3f,", x);
    else snprintf(t, sizeof t, "null,");
    json_builder_append(b, t);
}

void tel_close(json_builder *b, char c) {
    if (c == '}') json_builder_object_end(b);
    else json_builder_array_end(b);
    json_builder_append_comma(b);
}
