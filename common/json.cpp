/*
 * Reads, checks and writes JSON text without building a tree. A json_walk steps through one object
 * or array, and each json_value it yields points into the caller's text, which must outlive it.
 * The readers by key start a new walk on every call and stop at the first match, while
 * json_text_whole checks a complete document by a stricter grammar. The builder appends to one
 * growing buffer; members and elements end with a comma that the closing bracket takes back. A
 * buffer that cannot grow marks the builder failed, and json_builder_finish then returns NULL.
 */
#include "common/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/arena.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_blanks(const char *p, const char *end) {
    while (p < end && is_blank(*p)) p++;
    return p;
}

// p at an opening quote; the position after the closing quote, or NULL when unterminated. A
// backslash always takes the next character with it, so a quote after an odd run of backslashes
// is escaped. Quotes are found with memchr: long texts (a mail body) are skipped at memory speed.
const char *skip_string(const char *p, const char *end) {
    const char *body = p + 1;
    const char *q = body;
    while (q < end) {
        q = static_cast<const char *>(memchr(q, '"', static_cast<size_t>(end - q)));
        if (!q) return nullptr;
        const char *b = q;
        while (b > body && b[-1] == '\\') b--;
        // q - b is the number of backslashes right before the quote. One backslash escapes the
        // quote and the search goes on; two are an escaped backslash, so the quote closes the
        // string.
        if (((q - b) & 1) == 0) return q + 1;
        q++;
    }
    return nullptr;
}

// p at "{" or "["; the position after the bracket that closes it, or NULL when the text ends first.
const char *skip_nested(const char *p, const char *end) {
    // Braces and square brackets share one count, so their kinds are not matched here;
    // json_text_whole does that.
    int depth = 0;
    while (p < end) {
        // Strings are jumped whole so that a bracket inside one does not count: {"a":"}"} ends at
        // its last brace.
        if (*p == '"') {
            p = skip_string(p, end);
            if (!p) return nullptr;
            continue;
        }
        if (*p == '{' || *p == '[') depth++;
        if ((*p == '}' || *p == ']') && --depth == 0) return p + 1;
        p++;
    }
    return nullptr;
}

bool ends_word(char c) { return c == ',' || c == '}' || c == ']' || is_blank(c); }

// Reads one value at p into v; the position after it, or NULL when it is malformed.
const char *read_value(const char *p, const char *end, json_value *v) {
    if (p >= end) return nullptr;
    if (*p == '"') {
        // The value leaves out the quotes and keeps its escapes as written: for "ab", q - p is 4
        // and the length 2.
        const char *q = skip_string(p, end);
        if (!q) return nullptr;
        *v = {JSON_KIND_STRING, p + 1, static_cast<size_t>(q - p - 2)};
        return q;
    }
    if (*p == '{' || *p == '[') {
        // An object or array keeps its brackets in the value, so it can be opened again as a walk
        // of its own.
        const char *q = skip_nested(p, end);
        if (!q) return nullptr;
        *v = {*p == '{' ? JSON_KIND_OBJECT : JSON_KIND_ARRAY, p, static_cast<size_t>(q - p)};
        return q;
    }
    const char *q = p;
    while (q < end && !ends_word(*q)) q++;
    const size_t n = static_cast<size_t>(q - p);
    // Nothing stands before the delimiter, as when p is at "]". json_array_next relies on this
    // NULL to notice the end of an array.
    if (n == 0) return nullptr;
    // A bare value is sorted by its whole text for the three words, but a number by its first
    // character alone; check_scalar holds the full number grammar.
    if ((n == 4 && memcmp(p, "true", 4) == 0) || (n == 5 && memcmp(p, "false", 5) == 0)) {
        *v = {JSON_KIND_BOOL, p, n};
    } else if (n == 4 && memcmp(p, "null", 4) == 0) {
        *v = {JSON_KIND_NULL, p, n};
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
        *v = {JSON_KIND_NUMBER, p, n};
    } else {
        return nullptr;
    }
    return q;
}

// The end of the readable text: the terminator when end is null, else whichever of end and the
// terminator comes first. An end at or before text gives an empty range.
const char *end_of(const char *text, const char *end) {
    if (!end) return text + strlen(text);
    return end > text ? text + strnlen(text, static_cast<size_t>(end - text)) : text;
}

// The walk is cleared first, so when the bracket is missing close stays 0 and the next-functions
// return false at once.
bool open_walk(json_walk *w, const char *p, const char *end, char open, char close) {
    *w = {};
    p = skip_blanks(p, end);
    if (p >= end || *p != open) return false;
    w->p = p + 1;
    w->end = end;
    w->close = close;
    return true;
}

// Ends a walk: at its closing bracket, or on malformed text.
void end_walk(json_walk *w, const char *p) {
    // failed must be worked out while close still holds the bracket. In [1 2] the walk stops at
    // the 2, which is not "]", so it is marked failed; close 0 then keeps later calls from reading
    // on.
    w->failed = p >= w->end || *p != w->close;
    w->close = 0;
}

// The start of the next value or member, past the comma that follows the one before (the first
// has none); NULL when the walk ends there.
const char *next_start(json_walk *w) {
    const char *p = skip_blanks(w->p, w->end);
    if (w->started) {
        if (p >= w->end || *p != ',') {
            end_walk(w, p);
            return nullptr;
        }
        // The result may be the end of the text, so both callers test for that before they read a
        // character.
        p = skip_blanks(p + 1, w->end);
    }
    w->started = true;
    return p;
}

// Writes without a bounds check. A six-character escape gives at most three bytes and a
// twelve-character surrogate pair four, so unescaping never needs more room than the raw text.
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

// A string value's unescaped text in a heap (a NULL) or arena buffer; NULL when v is no string.
char *string_copy(arena *a, const json_value &v) {
    // A missing key arrives here as an empty value, so the readers built on this return NULL both
    // for no key and for a value of another kind.
    if (v.kind != JSON_KIND_STRING) return nullptr;
    // v.len + 1 is enough because json_unescape never writes more characters than it reads, plus
    // the terminator.
    char *out = static_cast<char *>(a ? arena_alloc(a, v.len + 1) : malloc(v.len + 1));
    return out ? json_unescape(v.begin, v.len, out) : nullptr;
}

// The number text of a value (inside the quotes for a string), terminated in buf; false when it
// does not fit. Numbers longer than any double's text are not numbers anyone sends.
bool number_text(const json_value &v, char *buf, size_t size) {
    if (v.kind != JSON_KIND_NUMBER && v.kind != JSON_KIND_STRING) return false;
    // One place is kept for the terminator: a buffer of 64 takes 63 characters.
    if (v.len >= size) return false;
    // The copy is needed because the value lies inside a longer text, with no terminator of its
    // own for strtoll or strtod.
    memcpy(buf, v.begin, v.len);
    buf[v.len] = '\0';
    return true;
}

// Must count exactly what escape_into writes, since the buffers are sized from it. The letter a, a
// line feed and a byte of value 1 take 1 + 2 + 6 = 9.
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
    // Read as unsigned, bytes of 128 and above stay out of the control branch and are copied
    // unchanged, so UTF-8 passes through as it is.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        switch (*p) {
            case '"':
                *out++ = '\\';
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case '\t':
                *out++ = '\\';
                *out++ = 't';
                break;
            case '\n':
                *out++ = '\\';
                *out++ = 'n';
                break;
            case '\r':
                *out++ = '\\';
                *out++ = 'r';
                break;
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

// ---- Reader ------------------------------------------------------------------------------------

bool json_object_open(json_walk *w, const char *text, const char *end) {
    if (!w) return false;
    // The walk is cleared even without a text, so a json_object_next that follows returns false
    // instead of using unset fields.
    if (!text) {
        *w = {};
        return false;
    }
    return open_walk(w, text, end_of(text, end), '{', '}');
}

bool json_object_next(json_walk *w, json_value *key, json_value *value) {
    // close tells the kind of walk and whether it still runs: an array walk, an ended one and one
    // that never opened all stop here.
    if (!w || w->close != '}') return false;
    const char *p = next_start(w);
    if (!p) return false;
    json_value k, v;
    if (p >= w->end || *p != '"') {
        end_walk(w, p);  // "}" ends the object (after a comma too); anything else is malformed
        return false;
    }
    const char *after_key = read_value(p, w->end, &k);
    p = after_key ? skip_blanks(after_key, w->end) : nullptr;
    // p moves on inside the condition, past the colon and the blanks to the end of the value. A
    // missing colon or a broken value makes it true.
    if (!p || p >= w->end || *p != ':' || !(p = read_value(skip_blanks(p + 1, w->end), w->end, &v))) {
        // Set by hand rather than through end_walk, which would read the character at p, and p may
        // be null here.
        w->failed = true;
        w->close = 0;
        return false;
    }
    // The position and the caller's outputs change only once the whole member has been read.
    w->p = p;
    if (key) *key = k;
    if (value) *value = v;
    return true;
}

bool json_array_open(json_walk *w, const json_value &array) {
    if (!w) return false;
    if (array.kind != JSON_KIND_ARRAY) {
        *w = {};
        return false;
    }
    // The range is the array's own text, so the walk cannot run into what follows the array.
    return open_walk(w, array.begin, array.begin + array.len, '[', ']');
}

bool json_array_next(json_walk *w, json_value *element) {
    if (!w || w->close != ']') return false;
    const char *p = next_start(w);
    if (!p) return false;
    json_value e;
    const char *after = read_value(p, w->end, &e);
    // read_value fails at "]" as well as on malformed text, and end_walk tells them apart: [1,]
    // ends without failure, [1,,2] is marked failed.
    if (!after) {
        end_walk(w, p);
        return false;
    }
    w->p = after;
    if (element) *element = e;
    return true;
}

bool json_key_is(const json_value &key, const char *name) {
    return name && key.kind == JSON_KIND_STRING && strlen(name) == key.len &&
           memcmp(key.begin, name, key.len) == 0;
}

json_value json_member_in(const char *text, const char *end, const char *key) {
    json_walk w;
    json_value k, v;
    if (!key || !json_object_open(&w, text, end)) return {};
    const size_t key_len = strlen(key);
    // The first match wins: {"a":1,"a":2} gives 1, and nothing after it is looked at. Nested
    // members are not searched, because a walk passes over a nested value as one piece.
    while (json_object_next(&w, &k, &v))
        if (k.len == key_len && memcmp(k.begin, key, key_len) == 0) return v;
    return {};
}

json_value json_member(const char *text, const char *key) { return json_member_in(text, nullptr, key); }

// out needs n + 1 characters. The return value is out itself, not the end of the text.
char *json_unescape(const char *raw, size_t n, char *out) {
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
            case '"':
                *o++ = '"';
                i += 2;
                continue;
            case '\\':
                *o++ = '\\';
                i += 2;
                continue;
            case '/':
                *o++ = '/';
                i += 2;
                continue;
            case 'b':
                *o++ = '\b';
                i += 2;
                continue;
            case 'f':
                *o++ = '\f';
                i += 2;
                continue;
            case 'n':
                *o++ = '\n';
                i += 2;
                continue;
            case 'r':
                *o++ = '\r';
                i += 2;
                continue;
            case 't':
                *o++ = '\t';
                i += 2;
                continue;
            case 'u':
                break;
            // An unknown escape such as \q is kept as its two characters.
            default:
                *o++ = '\\';
                *o++ = e;
                i += 2;
                continue;
        }
        // i + 1 < n holds here, so the count of remaining characters cannot wrap below zero.
        long cp = read_hex4(raw + i + 2, n - (i + 2));
        if (cp < 0) {  // not a \u escape: keep the two characters
            *o++ = '\\';
            *o++ = 'u';
            i += 2;
            continue;
        }
        // Moves past this escape first, so that the test for a second surrogate half looks at what
        // follows it.
        i += 6;
        if (cp == 0) {  // \u0000 ends the text
            *o = '\0';
            return out;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            long low =
                (i + 1 < n && raw[i] == '\\' && raw[i + 1] == 'u') ? read_hex4(raw + i + 2, n - (i + 2)) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put_utf8(o, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) +
                                (static_cast<unsigned>(low) - 0xDC00));
                i += 6;
            } else {
                // Only the lone half is replaced; whatever follows is not consumed and gets its
                // own turn in the loop.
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

std::string json_string_text(const json_value &v) {
    if (v.kind != JSON_KIND_STRING) return std::string();
    std::string out(v.len, '\0');
    out.resize(strlen(json_unescape(v.begin, v.len, out.data())));
    return out;
}

// Reads quoted numbers too and stops at the first character that does not belong: 3.9 gives 3. A
// number beyond the range gives the nearest 64-bit limit.
bool json_value_int64(const json_value &v, int64_t *out) {
    char buf[64];
    if (!number_text(v, buf, sizeof buf)) return false;
    char *endp = nullptr;
    errno = 0;
    const long long x = strtoll(buf, &endp, 10);
    // No digits were found, as in an empty string or a quoted word; out is left untouched.
    if (endp == buf) return false;
    if (out) *out = x;
    return true;
}

bool json_value_double(const json_value &v, double *out) {
    // Larger than the integer buffer, since a double written out in full can have more than 300
    // digits.
    char buf[400];
    if (!number_text(v, buf, sizeof buf)) return false;
    char *endp = nullptr;
    const double x = strtod(buf, &endp);
    if (endp == buf) return false;
    if (out) *out = x;
    return true;
}

// ---- Whole-document check -----------------------------------------------------------------------

namespace {

// p at a quote; the position after the closing quote when every escape is valid, else NULL.
const char *check_string(const char *p, const char *end) {
    for (p++; p < end; p++) {
        if (*p == '"') return p + 1;
        if (*p != '\\') continue;
        if (++p >= end) return nullptr;
        if (*p == 'u') {
            if (read_hex4(p + 1, static_cast<size_t>(end - p - 1)) < 0) return nullptr;
            // p stands on the u; four steps reach the last hex digit, and the loop's own step
            // passes it.
            p += 4;
        } else if (!strchr("\"\\/bfnrt", *p)) {
            // strchr would also match a zero byte, but end_of has already ended the range before
            // the first one.
            return nullptr;
        }
    }
    return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// p at a number, word or other bare value; the position after it when it is a JSON number,
// true, false or null, else NULL.
const char *check_scalar(const char *p, const char *end) {
    static const char *const kWords[] = {"true", "false", "null"};
    for (const char *w : kWords) {
        const size_t n = strlen(w);
        // Only the beginning is compared. In trues the position after true holds an s, which
        // json_text_whole then refuses as neither a comma nor a closing bracket.
        if (static_cast<size_t>(end - p) >= n && memcmp(p, w, n) == 0) return p + n;
    }
    const char *q = p;
    if (q < end && *q == '-') q++;
    if (q >= end || !is_digit(*q)) return nullptr;
    // A leading zero is the whole integer part, so in 012 the 1 is left over and the caller
    // refuses it.
    if (*q == '0')
        q++;
    else
        while (q < end && is_digit(*q)) q++;
    if (q < end && *q == '.') {
        // A dot needs at least one digit behind it, so "1." is refused; the exponent below has the
        // same rule.
        if (++q >= end || !is_digit(*q)) return nullptr;
        while (q < end && is_digit(*q)) q++;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < end && (*q == '+' || *q == '-')) q++;
        if (q >= end || !is_digit(*q)) return nullptr;
        while (q < end && is_digit(*q)) q++;
    }
    return q;
}

}  // namespace

// Goes through the document once with a state and a stack of open brackets instead of recursion,
// so deep nesting costs no call stack. With max_depth 0 only a bare value passes.
bool json_text_whole(const char *text, const char *end, int max_depth) {
    if (!text || max_depth < 0) return false;
    end = end_of(text, end);
    char open[JSON_DEPTH_MAX];  // the open brackets, innermost last
    // open has room for JSON_DEPTH_MAX brackets, so a larger request is lowered to that.
    if (max_depth > JSON_DEPTH_MAX) max_depth = JSON_DEPTH_MAX;
    int depth = 0;
    // What may come next: a value, a key (or "}" right after "{"), or after a value a comma or a
    // closing bracket.
    enum { WANT_VALUE, WANT_FIRST_VALUE, WANT_KEY, WANT_FIRST_KEY, WANT_AFTER } want = WANT_VALUE;
    const char *p = skip_blanks(text, end);
    while (p < end) {
        const char c = *p;
        if (want == WANT_AFTER) {
            if (depth == 0) return false;  // text after the one value
            if (c == ',') {
                // After a comma the state is not one of the "first" ones, so a closing bracket is
                // refused there: {"a":1,} and [1,] fail here although a walk accepts them.
                want = open[depth - 1] == '{' ? WANT_KEY : WANT_VALUE;
                p++;
            } else if (c == (open[depth - 1] == '{' ? '}' : ']')) {
                // The state stays WANT_AFTER, because the closed object or array is itself a
                // finished value of the level above.
                depth--;
                p++;
            } else {
                return false;
            }
        } else if (want == WANT_KEY || want == WANT_FIRST_KEY) {
            // A closing brace in place of a key is allowed only right after the opening one, as in
            // {}.
            if (c == '}' && want == WANT_FIRST_KEY) {
                depth--;
                want = WANT_AFTER;
                p++;
            } else if (c == '"') {
                p = check_string(p, end);
                if (!p) return false;
                p = skip_blanks(p, end);
                if (p >= end || *p != ':') return false;
                p++;
                want = WANT_VALUE;
            } else {
                return false;
            }
        } else if (c == ']' && want == WANT_FIRST_VALUE) {
            depth--;
            want = WANT_AFTER;
            p++;
        } else if (c == '{' || c == '[') {
            // Tested before the push, which also keeps open within its bounds. With max_depth 2,
            // [[1]] passes and [[[1]]] fails.
            if (depth >= max_depth) return false;
            open[depth++] = c;
            want = c == '{' ? WANT_FIRST_KEY : WANT_FIRST_VALUE;
            p++;
        } else {
            p = c == '"' ? check_string(p, end) : check_scalar(p, end);
            if (!p) return false;
            want = WANT_AFTER;
        }
        p = skip_blanks(p, end);
    }
    // Empty text ends still wanting a value and fails; [1 ends after a value but at depth 1 and
    // fails too.
    return want == WANT_AFTER && depth == 0;
}

// ---- Readers by key ------------------------------------------------------------------------------

char *json_get_string(const char *text, const char *key) {
    // The text is on the heap and the caller frees it.
    return string_copy(nullptr, json_member(text, key));
}

char *json_get_string_in(const char *text, const char *end, const char *key) {
    return string_copy(nullptr, json_member_in(text, end, key));
}

char *json_get_string_bounded(const char *text, const char *end, const char *key) {
    return json_get_string_in(text, end, key);
}

char *json_get_string_arena(arena *a, const char *text, const char *key) {
    // A null arena has to be refused here, since string_copy takes null to mean the heap.
    return a ? string_copy(a, json_member(text, key)) : nullptr;
}

char *json_get_object_arena(arena *a, const char *text, const char *key) {
    if (!a) return nullptr;
    const json_value v = json_member(text, key);
    // A string is unescaped, so JSON carried inside a string comes out as plain JSON text:
    // "{\"b\":1}" gives {"b":1}.
    if (v.kind == JSON_KIND_STRING) return string_copy(a, v);
    if (v.kind != JSON_KIND_OBJECT && v.kind != JSON_KIND_ARRAY) return nullptr;
    char *out = static_cast<char *>(arena_alloc(a, v.len + 1));
    if (!out) return nullptr;
    // An object or array is copied as written, with its brackets and with the escapes of its inner
    // strings.
    memcpy(out, v.begin, v.len);
    out[v.len] = '\0';
    return out;
}

int json_get_int(const char *text, const char *key, int def) {
    const json_value v = json_member(text, key);
    // def is for a missing key alone. A value of another kind gives 0, whereas json_get_int64
    // falls back to def and also reads quoted numbers.
    if (v.kind == JSON_KIND_ABSENT) return def;
    int64_t x = 0;  // atoi's reading (a quoted number or a word reads 0), without its overflow
    if (v.kind != JSON_KIND_NUMBER || !json_value_int64(v, &x)) return 0;
    // Values beyond 32 bits are held at the limit: 5000000000 gives 2147483647.
    if (x > INT32_MAX) x = INT32_MAX;
    if (x < INT32_MIN) x = INT32_MIN;
    return static_cast<int>(x);
}

int64_t json_get_int64(const char *text, const char *key, int64_t def) {
    int64_t x;
    return json_value_int64(json_member(text, key), &x) ? x : def;
}

double json_get_double(const char *text, const char *key, double def) {
    double x;
    return json_value_double(json_member(text, key), &x) ? x : def;
}

int json_get_bool(const char *text, const char *key, int def) {
    const json_value v = json_member(text, key);
    if (v.kind != JSON_KIND_BOOL) return def;
    // read_value lets just two words through as this kind, so length 4 means true and length 5
    // false.
    return v.len == 4 ? 1 : 0;
}

int json_get_bool_key_strict(const char *text, const char *key, int def) {
    return json_get_bool(text, key, def);
}

int json_get_string_key_strict(const char *text, const char *key, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const json_value v = json_member(text, key);
    // Refuses instead of cutting or unescaping: a value with a backslash gives 0, and 8 characters
    // need a size of 9. buf is then empty, and the result 0 tells this from a value that is empty.
    if (v.kind != JSON_KIND_STRING || memchr(v.begin, '\\', v.len) || v.len > size - 1) return 0;
    memcpy(buf, v.begin, v.len);
    buf[v.len] = '\0';
    return 1;
}

int json_field_kind(const char *text, const char *key) { return json_member(text, key).kind; }

int json_foreach_array_string(const char *text, const char *key, void (*fn)(const char *element, void *ctx),
                              void *ctx) {
    json_walk w;
    if (!json_array_open(&w, json_member(text, key))) return -1;
    int count = 0;
    json_value e;
    while (json_array_next(&w, &e)) {
        // An element of another kind ends the loop with the count so far, and the calls already
        // made stand; json_foreach_array_object returns -1 instead.
        if (e.kind != JSON_KIND_STRING) return count;
        char element[264];
        // The limit counts raw characters, so \n takes two of the 255. The result with its
        // terminator needs at most 256 and fits the buffer, which is valid only during the call.
        json_unescape(e.begin, e.len > 255 ? 255 : e.len, element);
        if (fn) fn(element, ctx);
        count++;
    }
    return count;
}

int json_foreach_array_object(const char *text, const char *key,
                              void (*fn)(const char *element_text, void *ctx), void *ctx) {
    json_walk w;
    if (!json_array_open(&w, json_member(text, key))) return -1;
    int count = 0;
    json_value e;
    while (json_array_next(&w, &e)) {
        if (e.kind != JSON_KIND_OBJECT) return -1;
        // The element sits inside the larger text, so fn gets its own terminated copy. It is freed
        // right after the call, and fn must not keep the pointer.
        char *copy = static_cast<char *>(malloc(e.len + 1));
        if (!copy) return -1;
        memcpy(copy, e.begin, e.len);
        copy[e.len] = '\0';
        if (fn) fn(copy, ctx);
        free(copy);
        count++;
    }
    // The count is returned only when the array ended at its bracket; on malformed text the result
    // is -1, although fn has already seen the elements before it.
    return w.failed ? -1 : count;
}

char *json_escape_string(const char *text) {
    if (!text) return nullptr;
    // Measured first and written second, so the text is allocated once at its exact size. The
    // caller frees it.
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
    // There is no buffer after a failed creation or after json_builder_free; the first append then
    // marks the builder failed.
    if (!b->text) {
        b->failed = 1;
        return false;
    }
    // Strictly less, to keep a place for the terminator: length 6 plus 1 fits a capacity of 8 but
    // not of 7.
    if (b->length + k < b->capacity) return true;
    uint64_t cap = b->capacity ? b->capacity : 1;
    // Doubles until the text and its terminator fit: with length 6, k 10 and capacity 8 it goes to
    // 16, then to 32, since 16 characters and a terminator need 17.
    while (b->length + k >= cap) {
        // Tested before doubling, because a wrapped capacity would never end the loop.
        if (cap > (UINT64_MAX >> 1)) {
            b->failed = 1;
            return false;
        }
        cap *= 2;
    }
    char *fresh;
    if (b->on_arena) {
        // On an arena the text moves to a new piece, terminator included; the old piece is not
        // given back here.
        fresh = static_cast<char *>(arena_alloc(b->source_arena, cap));
        if (fresh) memcpy(fresh, b->text, b->length + 1);
    } else {
        // The result goes into fresh first: if realloc fails, b->text still points to the old
        // buffer and json_builder_free can release it.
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

// Checks no room and writes no terminator, so each caller reserves first and terminates
// afterwards.
void put(json_builder *b, const char *s, size_t n) {
    memcpy(b->text + b->length, s, n);
    b->length += n;
}

// Appends "key":value, as one piece; value_text is written unchanged.
// A value that starts right after a closed object or array needs the comma the closing bracket
// does not write; valid JSON never has a value straight after '}' or ']'.
int separate(json_builder *b) {
    // A length outside the buffer is left to the reserve that follows, which refuses it.
    if (!b->text || b->length == 0 || b->length >= b->capacity) return 1;
    // After {"a":{} the last character is a brace, so the next member gets its comma here. After
    // an opening bracket, a colon or a comma none is added.
    const char last = b->text[b->length - 1];
    if (last != '}' && last != ']') return 1;
    if (!builder_reserve(b, 1)) return 0;
    put(b, ",", 1);
    b->text[b->length] = '\0';
    return 1;
}

int add_member(json_builder *b, const char *key, const char *value_text) {
    if (!separate(b)) return 0;
    size_t klen = strlen(key), vlen = strlen(value_text);
    // The 4 are two quotes, a colon and a comma: key n with 12 takes 1 + 2 + 4 = 7 characters,
    // "n":12, with its comma. The key is not escaped, so it must need no escaping.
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
    // Takes back the comma the last member or element left: {"a":1, becomes {"a":1}. An empty {}
    // has none to remove.
    if (b->length > 0 && b->text[b->length - 1] == ',') {
        b->length--;
        b->text[b->length] = '\0';
    }
    return append_raw(b, &c, 1);
}

}  // namespace

json_builder *json_builder_create(json_builder *b, size_t capacity) {
    if (!b) return nullptr;
    // Overwrites every field, an old buffer pointer included, so a builder in use must be freed
    // before it is created again.
    memset(b, 0, sizeof *b);
    // Even empty text needs a place for its terminator.
    if (capacity == 0) capacity = 1;
    b->text = static_cast<char *>(malloc(capacity));
    if (b->text) {
        b->text[0] = '\0';
        b->capacity = capacity;
    }
    // b is returned even when the allocation failed; the failure shows at the first append or in
    // json_builder_finish.
    return b;
}

json_builder *json_builder_create_arena(json_builder *b, arena *a, size_t capacity) {
    if (!b) return nullptr;
    memset(b, 0, sizeof *b);
    if (capacity == 0) capacity = 1;
    char *text = a ? static_cast<char *>(arena_alloc(a, capacity)) : nullptr;
    // Without an arena or memory the builder stays all zero, so json_builder_free later calls free
    // on null, which does nothing.
    if (text) {
        text[0] = '\0';
        b->text = text;
        b->capacity = capacity;
        b->on_arena = 1;
        b->source_arena = a;
    }
    return b;
}

// The opening bracket goes through separate, so a second object in an array follows the first with
// a comma: [{} becomes [{},{.
int json_builder_object_start(json_builder *b) { return b && separate(b) ? append_raw(b, "{", 1) : 0; }
int json_builder_array_start(json_builder *b) { return b && separate(b) ? append_raw(b, "[", 1) : 0; }
int json_builder_object_end(json_builder *b) { return close_with(b, '}'); }
int json_builder_array_end(json_builder *b) { return close_with(b, ']'); }

int json_builder_add_string(json_builder *b, const char *key, const char *value) {
    if (!b || !key) return 0;
    if (!value) return add_member(b, key, "null");
    size_t klen = strlen(key), vlen = escaped_length(value);
    // The 6 are four quotes, a colon and a comma; vlen already counts the escapes.
    if (!separate(b) || !builder_reserve(b, klen + vlen + 6)) return 0;
    put(b, "\"", 1);
    put(b, key, klen);
    put(b, "\":\"", 3);
    // The value is escaped straight into the reserved room, and the new length is taken from where
    // the writing ended.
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
    // Two decimals, so 3.14159 is written as 3.14; json_builder_add_double keeps six.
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
    // A missing key or value marks the whole builder failed, unlike the typed adders, which return
    // 0 and leave it usable.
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
    // The text then ends in a colon, so separate adds no comma before the value or opening bracket
    // that comes next.
    if (!separate(b) || !builder_reserve(b, klen + 3)) return 0;
    put(b, "\"", 1);
    put(b, key, klen);
    put(b, "\":", 2);
    b->text[b->length] = '\0';
    return 1;
}

void json_builder_append_comma(json_builder *b) {
    // For values added without a comma of their own. separate then sees the comma and adds no
    // second one, and a closing bracket removes it if nothing follows.
    if (b) append_raw(b, ",", 1);
}

int json_builder_add_element(json_builder *b, const char *json) {
    if (!b) return 0;
    if (!json) {
        b->failed = 1;
        return 0;
    }
    size_t n = strlen(json);
    // The extra 1 is the comma after the element: 1 and 2 after [ give [1,2, and closing makes it
    // [1,2].
    if (!separate(b) || !builder_reserve(b, n + 1)) return 0;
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
    // Writes the text unchanged with no comma before or after it, so the caller looks after the
    // separators.
    return append_raw(b, text, strlen(text));
}

char *json_builder_finish(json_builder *b) {
    if (!b || b->failed || !b->text) return nullptr;
    // This is the builder's own buffer, not a copy: further appends may move it, and
    // json_builder_free releases it when it is on the heap. Unclosed brackets are not noticed.
    return b->text;
}

void json_builder_free(json_builder *b) {
    if (!b) return;
    // A buffer on an arena belongs to the arena and is not freed here. With text set to null
    // below, a second call does no harm.
    if (!b->on_arena) free(b->text);
    b->text = nullptr;
    b->capacity = 0;
    b->length = 0;
}
