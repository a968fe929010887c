/*
 * Applies field rules to a JSON document in two stages: a loose scan finds where a value begins
 * and ends, then a strict check decides whether those bytes may be copied. extractor_apply walks
 * the rules text, and for each field follow_path narrows a span of the document step by step
 * through select_member and select_element. The span goes to valid_at, which wraps it in an array
 * and runs value_valid over it with the JSON reader's walks. The loose scan can accept broken
 * text, so what it finds is written out only after the strict check.
 */
#include "daemon/inet/extractor.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"

namespace {

// Containers may stand at depths 0 to 63; the limit also bounds the recursion of value_valid, and
// so its stack use on deeply nested input.
constexpr int kMaxDepth = 64;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_ws(const char *p, const char *end) {
    while (p < end && is_ws(*p)) p++;
    return p;
}

// p at an opening quote: the position after the closing one (a backslash skips the next
// character), or null when the text ends first.
const char *skip_quoted(const char *p, const char *end) {
    for (p++; p < end; p++) {
        if (*p == '\\') {
            if (++p >= end) return nullptr;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

bool literal_at(const char *p, const char *end, const char *word) {
    size_t n = strlen(word);
    // The length test comes first so that memcmp stays inside the text when it ends within the
    // word, as in tru.
    return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

// The end of the value starting at p, or null when it is malformed.
const char *skip_value(const char *p, const char *end) {
    if (p >= end) return nullptr;
    char c = *p;
    if (c == '"') return skip_quoted(p, end);
    // Only brackets of the opening kind are counted, so [1,{] gets an end here and is left to
    // value_valid to judge. Strings are jumped whole, since a bracket inside quotes must not
    // change the depth.
    if (c == '{' || c == '[') {
        const char open = c, close = c == '{' ? '}' : ']';
        int depth = 0;
        while (p < end) {
            if (*p == '"') {
                p = skip_quoted(p, end);
                if (!p) return nullptr;
                continue;
            }
            if (*p == open) depth++;
            // In [[1],2] the depth goes 1, 2, 1, 0, so the return comes at the outer bracket.
            if (*p == close && --depth == 0) return p + 1;
            p++;
        }
        return nullptr;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        if (c == '-') p++;
        // Takes any run of characters a number can hold: 1-2 and a lone minus get an end here too,
        // but number_valid accepts neither.
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.' || *p == 'e' || *p == 'E'))
            p++;
        return p;
    }
    for (const char *word : {"true", "false", "null"})
        if (c == word[0]) return literal_at(p, end, word) ? p + strlen(word) : nullptr;
    return nullptr;
}

// A stretch of the document's own bytes, end exclusive. It owns nothing, and the select functions
// change it only on success.
struct span {
    const char *begin;
    const char *end;
};

// The member of the object at cur whose raw key is name[0, name_len); false when none.
bool select_member(span *cur, const char *name, size_t name_len) {
    const char *p = skip_ws(cur->begin, cur->end), *end = cur->end;
    if (p >= end || *p != '{') return false;
    p++;
    while (true) {
        p = skip_ws(p, end);
        if (p >= end || *p != '"') return false;
        const char *key = p + 1;
        const char *after = skip_quoted(p, end);
        if (!after) return false;
        // after is one past the closing quote. For "ab" the key starts at 1 and after is 4, which
        // gives 4 - 1 - 1 = 2.
        size_t key_len = static_cast<size_t>(after - 1 - key);
        if (after < end && static_cast<unsigned char>(*after) < 0x20 && !is_ws(*after)) return false;
        p = skip_ws(after, end);
        if (p >= end || *p != ':') return false;
        p = skip_ws(p + 1, end);
        const char *value_end = skip_value(p, end);
        if (!value_end) return false;
        // The first match ends the search, so the first of duplicate keys wins and the rest of the
        // object stays unread.
        if (key_len == name_len && memcmp(key, name, name_len) == 0) {
            *cur = {p, value_end};
            return true;
        }
        p = skip_ws(value_end, end);
        if (p >= end || *p != ',') return false;
        p++;
    }
}

// The element at index of the array at cur; false when there is none.
bool select_element(span *cur, unsigned long long index) {
    const char *p = skip_ws(cur->begin, cur->end), *end = cur->end;
    if (p >= end || *p != '[') return false;
    p++;
    // The raw text holds no element positions, so earlier elements are skipped one by one. An
    // empty array fails at once, as skip_value finds no value at its closing bracket.
    for (unsigned long long i = 0;; i++) {
        p = skip_ws(p, end);
        const char *value_end = skip_value(p, end);
        if (!value_end) return false;
        if (i == index) {
            *cur = {p, value_end};
            return true;
        }
        p = skip_ws(value_end, end);
        if (p >= end || *p != ',') return false;
        p++;
    }
}

// Follows path (n bytes) from the whole document; false when it finds nothing.
bool follow_path(const char *path, size_t n, span *cur) {
    const char *p = path, *end = path + n;
    // For $.a.b[1], a and b select members and [1] selects the second element of b. An empty path,
    // or $ alone, leaves cur on the whole document.
    if (p < end && *p == '$') p++;
    while (p < end) {
        if (*p == '.') {
            // A dot selects nothing itself, so a..b reads like a.b.
            p++;
        } else if (*p == '[') {
            const char *close = static_cast<const char *>(memchr(p, ']', static_cast<size_t>(end - p)));
            // Eighteen digits at most keep index within 64 bits, as 999999999999999999 is below 2
            // to the power of 64.
            if (!close || close == p + 1 || close - p - 1 > 18) return false;
            unsigned long long index = 0;
            for (const char *d = p + 1; d < close; d++) {
                if (*d < '0' || *d > '9') return false;
                index = index * 10 + static_cast<unsigned>(*d - '0');
            }
            if (!select_element(cur, index)) return false;
            p = close + 1;
        } else {
            // The name runs to the next dot or opening bracket, so a key containing either cannot
            // be reached by a path.
            const char *name = p;
            while (p < end && *p != '.' && *p != '[') p++;
            if (!select_member(cur, name, static_cast<size_t>(p - name))) return false;
        }
    }
    return true;
}

// ---- validity of a copied value ----

bool string_valid(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20) return false;
        if (c != '\\') continue;
        if (++i >= n) return false;
        switch (p[i]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u':
                // i stands on the u, so the four hex digits fit only when i + 4 is below n.
                if (n - i <= 4) return false;
                // strchr also finds the NUL that ends its list, hence the separate test for a NUL
                // byte.
                for (int k = 1; k <= 4; k++)
                    if (!strchr("0123456789abcdefABCDEF", p[i + k]) || p[i + k] == '\0') return false;
                i += 4;
                break;
            default: return false;
        }
    }
    return true;
}

// Moves the caller's p past a run of digits and tells whether there was at least one.
bool digits(const char *&p, const char *end) {
    const char *start = p;
    while (p < end && *p >= '0' && *p <= '9') p++;
    return p > start;
}

// Consumes the grammar piece by piece; the final test refuses leftovers. In 01 the zero is taken
// alone and p stops at the 1, so the result is false. 1. and 1e fail because digits finds none
// after the dot or the e.
bool number_valid(const char *p, size_t n) {
    const char *end = p + n;
    if (p < end && *p == '-') p++;
    if (p < end && *p == '0') {
        p++;
    } else if (!digits(p, end)) {
        return false;
    }
    if (p < end && *p == '.' && !digits(++p, end)) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (!digits(p, end)) return false;
    }
    return p == end;
}

// A walk that ended on the value's own closing bracket: not on malformed text, not on a bracket
// inside it, and not after a trailing comma (the walk's position stays after the last member).
bool walk_closed(const json_walk &w, const json_value &whole) {
    // whole must include its brackets, which makes last the closing one; blanks before it are
    // accepted.
    const char *last = whole.begin + whole.len - 1;
    return !w.failed && w.p && skip_ws(w.p, last) == last;
}

// Recurses with depth + 1 for each container level. Scalars are not counted, so a number inside 64
// nested arrays still passes when the outermost is at depth 0.
bool value_valid(const json_value &v, int depth) {
    switch (v.kind) {
        case JSON_KIND_STRING: return string_valid(v.begin, v.len);
        case JSON_KIND_NUMBER: return number_valid(v.begin, v.len);
        case JSON_KIND_BOOL:
        case JSON_KIND_NULL: return true;
        case JSON_KIND_OBJECT: {
            if (depth >= kMaxDepth) return false;
            json_walk w;
            json_value k, m;
            if (!json_object_open(&w, v.begin, v.begin + v.len)) return false;
            // Running out of members does not prove the object well formed; walk_closed must still
            // look at where the walk stopped. The same holds for arrays below.
            while (json_object_next(&w, &k, &m))
                if (!string_valid(k.begin, k.len) || !value_valid(m, depth + 1)) return false;
            return walk_closed(w, v);
        }
        case JSON_KIND_ARRAY: {
            if (depth >= kMaxDepth) return false;
            json_walk w;
            json_value e;
            if (!json_array_open(&w, v)) return false;
            while (json_array_next(&w, &e))
                if (!value_valid(e, depth + 1)) return false;
            return walk_closed(w, v);
        }
        default: return false;
    }
}

// ---- output ----

// An output name as written in the extractor rules, made safe inside quotes.
void append_key(std::string *out, const char *key, size_t n) {
    // key holds the raw bytes from the rules, so an escape there is escaped again: a backslash
    // followed by n comes out as two backslashes and n.
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (c < 0x20) {
                    *out += "\\u00";
                    *out += hex[c >> 4];
                    *out += hex[c & 15];
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
}

// The value of a top-level member of the rules object (the text after its ':'), or null.
const char *spec_member(const char *spec, const char *name) {
    const char *end = spec + strlen(spec);
    // The scan starts one character in, so spec must begin with its opening brace; extractor_apply
    // checks that before the first call.
    const char *p = spec + 1;
    size_t name_len = strlen(name);
    while (true) {
        p = skip_ws(p, end);
        if (p >= end || *p != '"') return nullptr;
        const char *key = p + 1;
        const char *after = skip_quoted(p, end);
        if (!after) return nullptr;
        p = skip_ws(after, end);
        if (p >= end || *p != ':') return nullptr;
        p = skip_ws(p + 1, end);
        // The value is not measured, so p may stand on the terminating NUL; the callers look at
        // its first characters before going on.
        if (static_cast<size_t>(after - 1 - key) == name_len && memcmp(key, name, name_len) == 0) return p;
        const char *value_end = skip_value(p, end);
        if (!value_end) return nullptr;
        p = skip_ws(value_end, end);
        if (p >= end || *p != ',') return nullptr;
        p++;
    }
}

// Uses malloc because extractor_result_free releases the texts with free; null when memory runs
// out.
char *dup(const std::string &s) {
    char *out = static_cast<char *>(malloc(s.size() + 1));
    if (out) memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

extractor_result *fail(extractor_result *r, const char *why) {
    r->error = dup(why);
    return r;
}

// One value, blanks around it allowed, whose outermost bracket would stand at depth.
bool valid_at(const char *text, size_t len, int depth) {
    if (!text) return false;
    const char *end = text + len;
    const char *p = skip_ws(text, end);
    while (end > p && is_ws(end[-1])) end--;
    if (p >= end) return false;
    // The reader reads one value; wrapped in an array, the text must be exactly one element.
    std::string wrapped = "[";
    wrapped.append(p, static_cast<size_t>(end - p));
    wrapped += "]";
    // JSON text cannot contain a NUL byte, so one is refused before the reader sees it.
    if (memchr(wrapped.data(), '\0', wrapped.size())) return false;
    json_value whole{JSON_KIND_ARRAY, wrapped.data(), wrapped.size()};
    json_walk w;
    json_value v;
    if (!json_array_open(&w, whole) || !json_array_next(&w, &v) || !value_valid(v, depth)) return false;
    json_value more;
    // The text 1,2 yields a second element and fails. The text 1],[2 closes the wrapper early, so
    // the walk stops short of the last bracket.
    return !json_array_next(&w, &more) && walk_closed(w, whole);
}

}  // namespace

bool extractor_value_valid(const char *text, size_t len) { return valid_at(text, len, 0); }

extractor_result *extractor_apply(extractor_result *r, const char *spec, const char *doc, size_t doc_len) {
    if (!r) return r;
    *r = {};
    // Clearing does not free, so a result still holding texts must go through
    // extractor_result_free before reuse.
    if (!spec || !doc) return fail(r, "null input");
    if (spec[0] != '{') return fail(r, "spec missing 'type'");
    const char *type = spec_member(spec, "type");
    if (!type) return fail(r, "spec missing 'type'");
    // Ten characters cover the word and both quotes, so "jsonpath2" does not match.
    if (strncmp(type, "\"jsonpath\"", 10) != 0) return fail(r, "only 'jsonpath' extractor type supported");
    const char *fields = spec_member(spec, "fields");
    if (!fields) return fail(r, "spec missing 'fields'");
    if (*fields != '{') return fail(r, "'fields' must be an object");

    const char *end = spec + strlen(spec);
    const char *p = fields + 1;
    std::string out;
    // Building the output allocates at several points, inside valid_at too; the catch turns a
    // failure at any of them into an error result.
    try {
        out.reserve(256);
        out += '{';
        bool first = true;
        while (true) {
            p = skip_ws(p, end);
            if (p >= end || *p == '}') break;
            if (*p != '"') return fail(r, "malformed 'fields' (expected key)");
            const char *key = p + 1;
            const char *after = skip_quoted(p, end);
            if (!after) return fail(r, "malformed field key");
            size_t key_len = static_cast<size_t>(after - 1 - key);
            p = skip_ws(after, end);
            if (p >= end || *p != ':') return fail(r, "missing ':' after field key");
            p = skip_ws(p + 1, end);
            if (p >= end || *p != '"') return fail(r, "field path must be a string");
            const char *path = p + 1;
            after = skip_quoted(p, end);
            if (!after) return fail(r, "unterminated path string");
            size_t path_len = static_cast<size_t>(after - 1 - path);
            if (path_len > EXTRACTOR_MAX_PATH) return fail(r, "path too long");
            if (!first) out += ',';
            first = false;
            out += '"';
            append_key(&out, key, key_len);
            out += "\":";
            // Each field starts again from the whole document. One that finds nothing keeps its
            // name with null, so the set of names does not depend on the document.
            span cur{doc, doc + doc_len};
            // Checked one level down: the value stands inside the output object.
            if (follow_path(path, path_len, &cur) && valid_at(cur.begin, static_cast<size_t>(cur.end - cur.begin), 1))
                out.append(cur.begin, static_cast<size_t>(cur.end - cur.begin));
            else
                out += "null";
            // after now marks the end of the path string, so the scan goes on behind the whole
            // pair.
            p = skip_ws(after, end);
            if (p >= end || *p != ',') break;
            p++;
        }
        out += '}';
    } catch (const std::bad_alloc &) {
        return fail(r, "out of memory");
    }
    r->json = dup(out);
    if (!r->json) return fail(r, "out of memory");
    return r;
}

void extractor_result_free(extractor_result *r) {
    if (!r) return;
    free(r->json);
    free(r->error);
    // Cleared pointers let a second call on the same result free nothing twice.
    r->json = r->error = nullptr;
}
