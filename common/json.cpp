#include "common/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/arena.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End of the text: either the terminator or the caller's bound.
struct span {
    const char *p;
    const char *end;  // NULL: up to the terminator
    bool at_end(const char *q) const { return (end && q >= end) || *q == '\0'; }
};

// From the opening quote at q, the position of the closing quote; NULL when unterminated.
const char *scan_string(const span &s, const char *q) {
    const char *p = q + 1;
    while (!s.at_end(p)) {
        if (*p == '\\') {
            p++;
            if (s.at_end(p)) return nullptr;
        } else if (*p == '"') {
            return p;
        }
        p++;
    }
    return nullptr;
}

const char *skip_all_blanks(const span &s, const char *p) {
    while (!s.at_end(p) && is_blank(*p)) p++;
    return p;
}

bool preceded_by_open_or_comma(const char *text, const char *quote) {
    const char *p = quote;
    while (p > text) {
        p--;
        if (is_blank(*p)) continue;
        return *p == '{' || *p == ',';
    }
    return false;
}

// Walks the text token by token and returns the position just after the colon of the first
// member named key; string contents are skipped, so a key is never found inside a value.
// start_after lets callers look for later occurrences.
const char *find_member(const span &s, const char *key, bool strict, const char *from = nullptr) {
    if (!s.p || !key) return nullptr;
    size_t key_len = strlen(key);
    const char *p = from ? from : s.p;
    while (!s.at_end(p)) {
        if (*p != '"') {
            p++;
            continue;
        }
        const char *close = scan_string(s, p);
        if (!close) return nullptr;
        const char *after = skip_all_blanks(s, close + 1);
        bool is_key = !s.at_end(after) && *after == ':';
        if (is_key && static_cast<size_t>(close - p - 1) == key_len &&
            memcmp(p + 1, key, key_len) == 0 && (!strict || preceded_by_open_or_comma(s.p, p)))
            return after + 1;
        p = close + 1;
    }
    return nullptr;
}

void put_utf8(char *&out, unsigned cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (n characters available); -1 when not.
long read_hex4(const char *p, size_t n) {
    if (n < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Unescapes n raw characters into out (room for n + 1 always suffices); returns out.
char *json_unescape_into(const char *raw, size_t n, char *out) {
    char *o = out;
    size_t i = 0;
    while (i < n) {
        char c = raw[i];
        if (c != '\\') {
            *o++ = c;
            i++;
            continue;
        }
        if (i + 1 >= n) {  // a backslash as the last character stays
            *o++ = '\\';
            i++;
            continue;
        }
        char e = raw[i + 1];
        switch (e) {
            case '"': *o++ = '"'; i += 2; continue;
            case '\\': *o++ = '\\'; i += 2; continue;
            case '/': *o++ = '/'; i += 2; continue;
            case 'b': *o++ = '\b'; i += 2; continue;
            case 'f': *o++ = '\f'; i += 2; continue;
            case 'n': *o++ = '\n'; i += 2; continue;
            case 'r': *o++ = '\r'; i += 2; continue;
            case 't': *o++ = '\t'; i += 2; continue;
            case 'u': break;
            default:
                *o++ = '\\';
                *o++ = e;
                i += 2;
                continue;
        }
        long cp = read_hex4(raw + i + 2, n - (i + 2));
        if (cp < 0) {  // not a \u escape: keep the two characters
            *o++ = '\\';
            *o++ = 'u';
            i += 2;
            continue;
        }
        i += 6;
        if (cp == 0) {  // \u0000 ends the text
            *o = '\0';
            return out;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            long low = (i + 1 < n && raw[i] == '\\' && raw[i + 1] == 'u')
                           ? read_hex4(raw + i + 2, n - (i + 2))
                           : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put_utf8(o, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) +
                                (static_cast<unsigned>(low) - 0xDC00));
                i += 6;
            } else {
                put_utf8(o, 0xFFFD);
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            put_utf8(o, 0xFFFD);
        } else {
            put_utf8(o, static_cast<unsigned>(cp));
        }
    }
    *o = '\0';
    return out;
}

// Finds the string value of key: [*begin, *len) raw characters; false when absent/not a string.
bool find_string_value(const span &s, const char *key, const char **begin, size_t *len) {
    const char *v = find_member(s, key, false);
    if (!v) return false;
    while (!s.at_end(v) && (*v == ' ' || *v == '\t')) v++;
    if (s.at_end(v) || *v != '"') return false;
    const char *close = scan_string(s, v);
    if (!close) return false;
    *begin = v + 1;
    *len = static_cast<size_t>(close - v - 1);
    return true;
}

char *get_string_heap(const span &s, const char *key) {
    const char *begin;
    size_t len;
    if (!find_string_value(s, key, &begin, &len)) return nullptr;
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) return nullptr;
    return json_unescape_into(begin, len, out);
}

size_t escaped_length(const char *text) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p == '"' || *p == '\\' || *p == '\t' || *p == '\n' || *p == '\r')
            n += 2;
        else if (*p < 0x20)
            n += 6;
        else
            n += 1;
    }
    return n;
}

// Writes the escaped text (no terminator) and returns the end.
char *escape_into(const char *text, char *out) {
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        switch (*p) {
            case '"': *out++ = '\\'; *out++ = '"'; break;
            case '\\': *out++ = '\\'; *out++ = '\\'; break;
            case '\t': *out++ = '\\'; *out++ = 't'; break;
            case '\n': *out++ = '\\'; *out++ = 'n'; break;
            case '\r': *out++ = '\\'; *out++ = 'r'; break;
            default:
                if (*p < 0x20) {
                    *out++ = '\\';
                    *out++ = 'u';
                    *out++ = '0';
                    *out++ = '0';
                    *out++ = hex[*p >> 4];
                    *out++ = hex[*p & 15];
                } else {
                    *out++ = static_cast<char>(*p);
                }
        }
    }
    return out;
}

}  // namespace

// ---- Readers ---------------------------------------------------------------------------------

char *json_get_string(const char *text, const char *key) {
    return get_string_heap(span{text, nullptr}, key);
}

char *json_get_string_in(const char *text, const char *end, const char *key) {
    return get_string_heap(span{text, end}, key);
}

char *json_get_string_bounded(const char *text, const char *end, const char *key) {
    return get_string_heap(span{text, end}, key);
}

char *json_get_string_arena(arena *a, const char *text, const char *key) {
    if (!a) return nullptr;
    const char *begin;
    size_t len;
    if (!find_string_value(span{text, nullptr}, key, &begin, &len)) return nullptr;
    char *out = static_cast<char *>(arena_alloc(a, len + 1));
    if (!out) return nullptr;
    return json_unescape_into(begin, len, out);
}

char *json_get_object_arena(arena *a, const char *text, const char *key) {
    if (!a) return nullptr;
    span s{text, nullptr};
    const char *v = find_member(s, key, false);
    if (!v) return nullptr;
    v = skip_all_blanks(s, v);
    if (s.at_end(v)) return nullptr;
    if (*v == '"') {
        const char *close = scan_string(s, v);
        if (!close) return nullptr;
        size_t len = static_cast<size_t>(close - v - 1);
        char *out = static_cast<char *>(arena_alloc(a, len + 1));
        return out ? json_unescape_into(v + 1, len, out) : nullptr;
    }
    if (*v != '{' && *v != '[') return nullptr;
    char open = *v, close_c = (*v == '{') ? '}' : ']';
    int depth = 0;
    const char *p = v;
    while (!s.at_end(p)) {
        if (*p == '"') {
            const char *q = scan_string(s, p);
            if (!q) return nullptr;
            p = q + 1;
            continue;
        }
        if (*p == open) depth++;
        if (*p == close_c && --depth == 0) {
            size_t len = static_cast<size_t>(p - v + 1);
            char *out = static_cast<char *>(arena_alloc(a, len + 1));
            if (!out) return nullptr;
            memcpy(out, v, len);
            out[len] = '\0';
            return out;
        }
        p++;
    }
    return nullptr;
}

int json_get_int(const char *text, const char *key, int def) {
    const char *v = find_member(span{text, nullptr}, key, false);
    if (!v) return def;
    long long x = strtoll(v, nullptr, 10);  // atoi's reading, without its overflow
    if (x > INT32_MAX) x = INT32_MAX;
    if (x < INT32_MIN) x = INT32_MIN;
    return static_cast<int>(x);
}

int64_t json_get_int64(const char *text, const char *key, int64_t def) {
    const char *v = find_member(span{text, nullptr}, key, false);
    if (!v) return def;
    while (is_blank(*v) || *v == '\f' || *v == '\v') v++;
    if (*v == '"') v++;
    char *endp = nullptr;
    long long x = strtoll(v, &endp, 10);
    return endp == v ? def : static_cast<int64_t>(x);
}

double json_get_double(const char *text, const char *key, double def) {
    const char *v = find_member(span{text, nullptr}, key, false);
    if (!v) return def;
    while (is_blank(*v) || *v == '\f' || *v == '\v') v++;
    if (*v == '"') v++;
    char *endp = nullptr;
    double x = strtod(v, &endp);
    return endp == v ? def : x;
}

int json_get_bool(const char *text, const char *key, int def) {
    const char *v = find_member(span{text, nullptr}, key, false);
    if (!v) return def;
    while (*v == ' ' || *v == '\t') v++;
    if (strncmp(v, "true", 4) == 0) return 1;
    if (strncmp(v, "false", 5) == 0) return 0;
    return def;
}

int json_get_bool_key_strict(const char *text, const char *key, int def) {
    span s{text, nullptr};
    const char *v = find_member(s, key, true);
    if (!v) return def;
    v = skip_all_blanks(s, v);
    if (strncmp(v, "true", 4) == 0) return 1;
    if (strncmp(v, "false", 5) == 0) return 0;
    return def;
}

int json_get_string_key_strict(const char *text, const char *key, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    span s{text, nullptr};
    const char *v = find_member(s, key, true);
    if (!v) return 0;
    v = skip_all_blanks(s, v);
    if (*v != '"') return 0;
    const char *close = scan_string(s, v);
    if (!close) return 0;
    size_t len = static_cast<size_t>(close - v - 1);
    if (memchr(v + 1, '\\', len) || len > size - 1) return 0;
    memcpy(buf, v + 1, len);
    buf[len] = '\0';
    return 1;
}

int json_field_kind(const char *text, const char *key) {
    span s{text, nullptr};
    const char *v = find_member(s, key, false);
    if (!v) return JSON_KIND_ABSENT;
    v = skip_all_blanks(s, v);
    switch (*v) {
        case '"': return JSON_KIND_STRING;
        case '{': return JSON_KIND_OBJECT;
        case '[': return JSON_KIND_ARRAY;
        case '-': return JSON_KIND_NUMBER;
        default: break;
    }
    if (*v >= '0' && *v <= '9') return JSON_KIND_NUMBER;
    if (strncmp(v, "true", 4) == 0 || strncmp(v, "false", 5) == 0) return JSON_KIND_BOOL;
    if (strncmp(v, "null", 4) == 0) return JSON_KIND_NULL;
    return JSON_KIND_ABSENT;
}

int json_foreach_array_string(const char *text, const char *key,
                              void (*fn)(const char *element, void *ctx), void *ctx) {
    span s{text, nullptr};
    const char *v = find_member(s, key, false);
    if (!v) return -1;
    while (*v == ' ' || *v == '\t' || *v == '\n') v++;
    if (*v != '[') return -1;
    const char *p = v + 1;
    int count = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == ',') p++;
        if (*p != '"') return count;
        const char *close = scan_string(s, p);
        if (!close) return -1;
        size_t raw = static_cast<size_t>(close - p - 1);
        if (raw > 255) raw = 255;
        char element[264];
        json_unescape_into(p + 1, raw, element);
        if (fn) fn(element, ctx);
        count++;
        p = close + 1;
    }
}

int json_foreach_array_object(const char *text, const char *key,
                              void (*fn)(const char *element_text, void *ctx), void *ctx) {
    span s{text, nullptr};
    const char *v = nullptr;
    for (const char *from = text;;) {
        const char *after = find_member(s, key, false, from);
        if (!after) return -1;
        const char *q = skip_all_blanks(s, after);
        if (*q == '[') {
            v = q;
            break;
        }
        from = after;
    }
    const char *p = v + 1;
    int count = 0;
    for (;;) {
        while (is_blank(*p) || *p == ',') p++;
        if (static_cast<unsigned char>(*p) <= ',') return -1;
        if (*p == ']') return count;
        if (*p != '{') return -1;
        int depth = 0;
        const char *q = p;
        for (;;) {
            if (*q == '\0') return -1;
            if (*q == '"') {
                const char *close = scan_string(s, q);
                if (!close) return -1;
                q = close + 1;
                continue;
            }
            if (*q == '{' || *q == '[') depth++;
            if ((*q == '}' || *q == ']') && --depth == 0) break;
            q++;
        }
        size_t len = static_cast<size_t>(q - p + 1);
        char *copy = static_cast<char *>(malloc(len + 1));
        if (!copy) return -1;
        memcpy(copy, p, len);
        copy[len] = '\0';
        if (fn) fn(copy, ctx);
        free(copy);
        count++;
        p = q + 1;
    }
}

char *json_escape_string(const char *text) {
    if (!text) return nullptr;
    size_t n = escaped_length(text);
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out) return nullptr;
    *escape_into(text, out) = '\0';
    return out;
}

char *json_escape_string_arena(arena *a, const char *text) {
    if (!a || !text) return nullptr;
    size_t n = escaped_length(text);
    char *out = static_cast<char *>(arena_alloc(a, n + 1));
    if (!out) return nullptr;
    *escape_into(text, out) = '\0';
    return out;
}

// ---- Builder ---------------------------------------------------------------------------------

namespace {

// Makes room for k more characters (plus the terminator); sets failed when it cannot.
bool builder_reserve(json_builder *b, size_t k) {
    if (!b->text) {
        b->failed = 1;
        return false;
    }
    if (b->length + k < b->capacity) return true;
    uint64_t cap = b->capacity ? b->capacity : 1;
    while (b->length + k >= cap) {
        if (cap > (UINT64_MAX >> 1)) {
            b->failed = 1;
            return false;
        }
        cap *= 2;
    }
    char *fresh;
    if (b->on_arena) {
        fresh = static_cast<char *>(arena_alloc(b->source_arena, cap));
        if (fresh) memcpy(fresh, b->text, b->length + 1);
    } else {
        fresh = static_cast<char *>(realloc(b->text, cap));
    }
    if (!fresh) {
        b->failed = 1;
        return false;
    }
    b->text = fresh;
    b->capacity = cap;
    return true;
}

void put(json_builder *b, const char *s, size_t n) {
    memcpy(b->text + b->length, s, n);
    b->length += n;
}

// Appends "key":value, as one piece; value_text is written unchanged.
int add_member(json_builder *b, const char *key, const char *value_text) {
    size_t klen = strlen(key), vlen = strlen(value_text);
    if (!builder_reserve(b, klen + vlen + 4)) return 0;
    put(b, "\"", 1);
    put(b, key, klen);
    put(b, "\":", 2);
    put(b, value_text, vlen);
    put(b, ",", 1);
    b->text[b->length] = '\0';
    return 1;
}

int append_raw(json_builder *b, const char *s, size_t n) {
    if (!builder_reserve(b, n)) return 0;
    put(b, s, n);
    b->text[b->length] = '\0';
    return 1;
}

int close_with(json_builder *b, char c) {
    if (!b) return 0;
    if (!b->text) {
        b->failed = 1;
        return 0;
    }
    if (b->length > 0 && b->text[b->length - 1] == ',') {
        b->length--;
        b->text[b->length] = '\0';
    }
    return append_raw(b, &c, 1);
}

}  // namespace

json_builder *json_builder_create(json_builder *b, size_t capacity) {
    if (!b) return nullptr;
    memset(b, 0, sizeof *b);
    if (capacity == 0) capacity = 1;
    b->text = static_cast<char *>(malloc(capacity));
    if (b->text) {
        b->text[0] = '\0';
        b->capacity = capacity;
    }
    return b;
}

json_builder *json_builder_create_arena(json_builder *b, arena *a, size_t capacity) {
    if (!b) return nullptr;
    memset(b, 0, sizeof *b);
    if (capacity == 0) capacity = 1;
    char *text = a ? static_cast<char *>(arena_alloc(a, capacity)) : nullptr;
    if (text) {
        text[0] = '\0';
        b->text = text;
        b->capacity = capacity;
        b->on_arena = 1;
        b->source_arena = a;
    }
    return b;
}

int json_builder_object_start(json_builder *b) { return b ? append_raw(b, "{", 1) : 0; }
int json_builder_array_start(json_builder *b) { return b ? append_raw(b, "[", 1) : 0; }
int json_builder_object_end(json_builder *b) { return close_with(b, '}'); }
int json_builder_array_end(json_builder *b) { return close_with(b, ']'); }

int json_builder_add_string(json_builder *b, const char *key, const char *value) {
    if (!b || !key) return 0;
    if (!value) return add_member(b, key, "null");
    size_t klen = strlen(key), vlen = escaped_length(value);
    if (!builder_reserve(b, klen + vlen + 6)) return 0;
    put(b, "\"", 1);
    put(b, key, klen);
    put(b, "\":\"", 3);
    b->length = static_cast<uint64_t>(escape_into(value, b->text + b->length) - b->text);
    put(b, "\",", 2);
    b->text[b->length] = '\0';
    return 1;
}

int json_builder_add_int(json_builder *b, const char *key, int v) {
    if (!b || !key) return 0;
    char num[16];
    snprintf(num, sizeof num, "%d", v);
    return add_member(b, key, num);
}

int json_builder_add_int64(json_builder *b, const char *key, int64_t v) {
    if (!b || !key) return 0;
    char num[24];
    snprintf(num, sizeof num, "%lld", static_cast<long long>(v));
    return add_member(b, key, num);
}

namespace {
// Fixed-point text of a finite value; JSON has no NaN or infinity, so those become null.
int add_fixed(json_builder *b, const char *key, double v, int decimals) {
    if (!std::isfinite(v)) return add_member(b, key, "null");
    char num[400];  // %.6f of the largest double is 316 characters
    snprintf(num, sizeof num, "%.*f", decimals, v);
    return add_member(b, key, num);
}
}  // namespace

int json_builder_add_float(json_builder *b, const char *key, float v) {
    if (!b || !key) return 0;
    return add_fixed(b, key, static_cast<double>(v), 2);
}

int json_builder_add_double(json_builder *b, const char *key, double v) {
    if (!b || !key) return 0;
    return add_fixed(b, key, v, 6);
}

int json_builder_add_bool(json_builder *b, const char *key, bool v) {
    if (!b || !key) return 0;
    return add_member(b, key, v ? "true" : "false");
}

int json_builder_add_raw(json_builder *b, const char *key, const char *json) {
    if (!b) return 0;
    if (!key || !json) {
        b->failed = 1;
        return 0;
    }
    return add_member(b, key, json);
}

int json_builder_add_key(json_builder *b, const char *key) {
    if (!b) return 0;
    if (!key) {
        b->failed = 1;
        return 0;
    }
    size_t klen = strlen(key);
    if (!builder_reserve(b, klen + 3)) return 0;
    put(b, "\"", 1);
    put(b, key, klen);
    put(b, "\":", 2);
    b->text[b->length] = '\0';
    return 1;
}

void json_builder_append_comma(json_builder *b) {
    if (b) append_raw(b, ",", 1);
}

int json_builder_add_element(json_builder *b, const char *json) {
    if (!b) return 0;
    if (!json) {
        b->failed = 1;
        return 0;
    }
    size_t n = strlen(json);
    if (!builder_reserve(b, n + 1)) return 0;
    put(b, json, n);
    put(b, ",", 1);
    b->text[b->length] = '\0';
    return 1;
}

int json_builder_append(json_builder *b, const char *text) {
    if (!b) return 0;
    if (!text || !b->text) {
        b->failed = 1;
        return 0;
    }
    return append_raw(b, text, strlen(text));
}

char *json_builder_finish(json_builder *b) {
    if (!b || b->failed || !b->text) return nullptr;
    return b->text;
}

void json_builder_free(json_builder *b) {
    if (!b) return;
    if (!b->on_arena) free(b->text);
    b->text = nullptr;
    b->capacity = 0;
    b->length = 0;
}
