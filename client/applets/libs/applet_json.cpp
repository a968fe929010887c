// The applets' json library: an encoder of Lua values to JSON text within a size limit, and a
// decoder of JSON text into Lua tables that never raises on bad text (it pushes nothing and says
// false). The zevra library uses the same two routines for daemon commands and answers.
#include <lua.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"

// The outermost value has depth 0 and only tables are tested, so 32 nested tables are written and
// a 33rd is refused.
constexpr int JSON_ENCODE_DEPTH = 32;
// The decoder starts at 1 and counts plain values too, so a number inside 32 nested arrays sits at
// depth 33. One more than the encoder's limit therefore lets the deepest text it writes be read
// back.
constexpr int JSON_DECODE_DEPTH = 33;
// Leaves room for the terminator in read_number's 400-byte stack buffer; a longer number makes the
// whole text fail.
constexpr size_t JSON_NUMBER_TEXT_MAX = 399;

// Only the address matters, as a value no other light userdata shares by accident; the byte is
// never read.
static char g_json_null_sentinel;
void *const applet_json_null = &g_json_null_sentinel;

// ---- encoding ----------------------------------------------------------------------------------

static bool buf_grow(applet_json_buf *b, size_t need) {
    if (b->error) return false;
    // The extra 1 is the terminator buf_put writes after each piece. With a limit of 10 and 6
    // bytes used, 3 more fit exactly and 4 are refused.
    if (b->used + need + 1 > b->limit) {
        b->error = "larger than the limit for this text";
        return false;
    }
    if (b->used + need + 1 <= b->cap) return true;
    // Capacity doubles from 1024, so a first piece of 3000 bytes gets 4096. It may pass the limit,
    // which binds the text and not the allocation.
    size_t cap = b->cap ? b->cap : 1024;
    while (cap < b->used + need + 1) cap *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; b->data still owns it and applet_json_buf_free can release it.
    char *d = static_cast<char *>(std::realloc(b->data, cap));
    if (!d) {
        b->error = "out of memory";
        return false;
    }
    b->data = d;
    b->cap = cap;
    return true;
}

static void buf_put(applet_json_buf *b, const char *s, size_t n) {
    if (!buf_grow(b, n)) return;
    std::memcpy(b->data + b->used, s, n);
    b->used += n;
    b->data[b->used] = '\0';
}

static void buf_puts(applet_json_buf *b, const char *s) { buf_put(b, s, std::strlen(s)); }

// Copies stretches of plain bytes in one go and breaks them only at a quote, a backslash or a byte
// below 0x20. Bytes from 0x80 up pass through unchanged, so UTF-8 text is not escaped. Once an
// error is set the loop stops and the remaining buf_put calls do nothing.
static void put_string(applet_json_buf *b, const char *s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    buf_put(b, "\"", 1);
    size_t run = 0;
    for (size_t i = 0; i < n && !b->error; i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        buf_put(b, s + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', static_cast<char>(c)};
            buf_put(b, esc, 2);
        } else {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            buf_put(b, esc, 6);
        }
    }
    buf_put(b, s + run, n - run);
    buf_put(b, "\"", 1);
}

// The shortest of 15, 16 and 17 significant digits that reads back as the same number.
static void json_format_float(double v, char *out, size_t size) {
    // 0.1 already reads back at 15 digits, while 0.1 + 0.2 needs 17 and becomes
    // 0.30000000000000004. At 17 digits a finite double always reads back, so the loop ends with a
    // good text either way.
    for (int digits = 15; digits <= 17; digits++) {
        std::snprintf(out, size, "%.*g", digits, v);
        if (std::strtod(out, nullptr) == v) break;
    }
    // A whole float such as 3.0 prints as "3", which the decoder would take for an integer; the
    // suffix keeps it a float. The three bytes copied include the terminator.
    if (!std::strpbrk(out, ".eE")) {
        const size_t len = std::strlen(out);
        if (len + 3 <= size) std::memcpy(out + len, ".0", 3);
    }
}

static void encode_value(lua_State *L, int idx, applet_json_buf *b, int depth);

static void encode_table(lua_State *L, int idx, applet_json_buf *b, int depth) {
    // The depth limit is also what ends the walk of a table that contains itself. A table merely
    // reached by two paths is written out twice.
    if (depth >= JSON_ENCODE_DEPTH || !lua_checkstack(L, 4)) {
        b->error = "tables nested too deep (or a table that holds itself)";
        return;
    }
    lua_Integer count = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // Drops the value but leaves the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
        count++;
    }
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    // A list has as many entries as its length. {10, 20, x=1} has 3 entries and length 2, so it
    // goes on to the object branch and fails there at its first integer key. An empty table also
    // takes that branch and is written as {}.
    if (n > 0 && n == count) {
        buf_put(b, "[", 1);
        for (lua_Integer i = 1; i <= n && !b->error; i++) {
            if (i > 1) buf_put(b, ",", 1);
            lua_rawgeti(L, idx, i);
            encode_value(L, lua_gettop(L), b, depth + 1);
            lua_pop(L, 1);
        }
        buf_put(b, "]", 1);
        return;
    }
    buf_put(b, "{", 1);
    bool first = true;
    lua_pushnil(L);
    while (!b->error && lua_next(L, idx) != 0) {
        // Must come before lua_tolstring, which would convert a number key in place and confuse
        // the next lua_next.
        if (lua_type(L, -2) != LUA_TSTRING) {
            b->error = "a table key that is not a string (only lists 1..n and string keys)";
            lua_pop(L, 2);
            return;
        }
        if (!first) buf_put(b, ",", 1);
        first = false;
        size_t klen = 0;
        const char *k = lua_tolstring(L, -2, &klen);
        put_string(b, k, klen);
        buf_put(b, ":", 1);
        encode_value(L, lua_gettop(L), b, depth + 1);
        lua_pop(L, 1);
    }
    // The loop was left with the last key, or the starting nil, still on the stack; popping it
    // gives the caller back the height it had. After a normal end lua_next has already removed the
    // key.
    if (b->error) {
        lua_pop(L, 1);
        return;
    }
    buf_put(b, "}", 1);
}

static void encode_value(lua_State *L, int idx, applet_json_buf *b, int depth) {
    if (b->error) return;
    switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TNONE:
        buf_puts(b, "null");
        return;
    case LUA_TBOOLEAN:
        buf_puts(b, lua_toboolean(L, idx) ? "true" : "false");
        return;
    case LUA_TLIGHTUSERDATA:
        if (lua_touserdata(L, idx) == applet_json_null)
            buf_puts(b, "null");
        else
            b->error = "a light userdata that is not json.null";
        return;
    case LUA_TNUMBER: {
        char num[64];
        if (lua_isinteger(L, idx)) {
            std::snprintf(num, sizeof num, "%lld", static_cast<long long>(lua_tointeger(L, idx)));
        } else {
            const double v = lua_tonumber(L, idx);
            if (!std::isfinite(v)) {
                b->error = "a number that is not finite";
                return;
            }
            json_format_float(v, num, sizeof num);
        }
        buf_puts(b, num);
        return;
    }
    case LUA_TSTRING: {
        size_t n = 0;
        const char *s = lua_tolstring(L, idx, &n);
        put_string(b, s, n);
        return;
    }
    case LUA_TTABLE:
        encode_table(L, idx, b, depth);
        return;
    default:
        std::snprintf(b->type_error, sizeof b->type_error, "a %s (only tables, strings, numbers, booleans and json.null)",
                      luaL_typename(L, idx));
        // The error now points into the buffer struct itself, so the struct must stay where it is
        // for as long as the message is used.
        b->error = b->type_error;
        return;
    }
}

void applet_json_encode(lua_State *L, int idx, applet_json_buf *b) {
    // Encoding pushes keys and values, so a relative index such as -1 would soon name another
    // slot.
    idx = lua_absindex(L, idx);
    encode_value(L, idx, b, 0);
}

// Clearing the pointer and sizes makes a second call harmless, which l_json_encode relies on: it
// frees the text early and the collector calls this again later.
void applet_json_buf_free(applet_json_buf *b) {
    std::free(b->data);
    b->data = nullptr;
    b->used = b->cap = 0;
}

static int json_box_gc(lua_State *L) {
    applet_json_buf_free(static_cast<applet_json_buf *>(luaL_checkudata(L, 1, "zevra.json.box")));
    return 0;
}

static int l_json_encode(lua_State *L) {
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    // The buffer lives in a userdata so that its memory is released by __gc when a Lua error
    // leaves this function early. It is zeroed before the metatable is set, because the finalizer
    // frees whatever data points to.
    auto *b = static_cast<applet_json_buf *>(lua_newuserdatauv(L, sizeof(applet_json_buf), 0));
    *b = applet_json_buf{};
    b->limit = APPLET_JSON_TEXT_MAX;
    luaL_setmetatable(L, "zevra.json.box");
    applet_json_encode(L, 1, b);
    // The box is still on the stack while the message is formatted, which keeps a text held in
    // type_error alive.
    if (b->error) return luaL_error(L, "json.encode: %s", b->error);
    lua_pushlstring(L, b->data ? b->data : "", b->used);
    applet_json_buf_free(b);
    return 1;
}

// ---- decoding ----------------------------------------------------------------------------------

namespace {

struct json_reader {
    lua_State *L;
    const char *p, *end;
};

void skip_blank(json_reader *r) {
    while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r')) r->p++;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. read_string replaces lone surrogates
// beforehand and its pairs end at 0x10FFFF, so four bytes are enough.
void put_utf8(std::string *s, uint32_t cp) {
    if (cp < 0x80) {
        s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Four hex digits at p; -1 when they are not there.
int32_t hex4(const char *p, const char *end) {
    if (end - p < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; i++) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Reads the string after its opening quote into out.
bool read_string(json_reader *r, std::string *out) {
    out->clear();
    while (r->p < r->end) {
        // Everything up to the next quote or backslash is appended as one piece; running out of
        // text before the closing quote is a failure.
        const char *run = r->p;
        while (r->p < r->end && *r->p != '"' && *r->p != '\\') r->p++;
        out->append(run, static_cast<size_t>(r->p - run));
        if (r->p >= r->end) return false;
        const char c = *r->p++;
        if (c == '"') return true;
        if (r->p >= r->end) return false;
        const char e = *r->p++;
        switch (e) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
            const int32_t cp = hex4(r->p, r->end);
            if (cp < 0) return false;
            r->p += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (r->end - r->p >= 6 && r->p[0] == '\\' && r->p[1] == 'u') {
                    const int32_t lo = hex4(r->p + 2, r->end);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        r->p += 6;
                        put_utf8(out, 0x10000 + ((static_cast<uint32_t>(cp) - 0xD800) << 10) +
                                          (static_cast<uint32_t>(lo) - 0xDC00));
                        // Leaves the switch, so the replacement character below is not added after
                        // a complete pair.
                        break;
                    }
                }
                put_utf8(out, 0xFFFD);  // the escape after it, if any, is read on its own
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                put_utf8(out, 0xFFFD);
            } else {
                put_utf8(out, static_cast<uint32_t>(cp));
            }
            break;
        }
        // Covers the escaped quote, backslash and slash; any other letter also stands for itself,
        // so \q reads as q.
        default: out->push_back(e); break;
        }
    }
    return false;
}

// Pushes the string after its opening quote: straight from the text when it has no escape.
bool push_string(json_reader *r, std::string *scratch) {
    // The reader does not move until the closing quote is found. When an escape turns up first,
    // read_string therefore starts again from the beginning of the string. The scratch string can
    // be shared by all levels because Lua copies its bytes before the next use.
    const char *start = r->p;
    const char *q = start;
    while (q < r->end && *q != '"' && *q != '\\') q++;
    if (q < r->end && *q == '"') {
        lua_pushlstring(r->L, start, static_cast<size_t>(q - start));
        r->p = q + 1;
        return true;
    }
    if (!read_string(r, scratch)) return false;
    lua_pushlstring(r->L, scratch->data(), scratch->size());
    return true;
}

bool read_number(json_reader *r) {
    const char *s = r->p;
    const char *q = s;
    if (q < r->end && *q == '-') q++;
    if (q >= r->end) return false;
    // A leading zero ends the integer part, so in "01" the 1 is left over and the caller refuses
    // it.
    if (*q == '0') {
        q++;
    } else if (*q >= '1' && *q <= '9') {
        while (q < r->end && *q >= '0' && *q <= '9') q++;
    } else {
        return false;
    }
    bool is_float = false;
    if (q < r->end && *q == '.') {
        q++;
        if (q >= r->end || *q < '0' || *q > '9') return false;
        while (q < r->end && *q >= '0' && *q <= '9') q++;
        is_float = true;
    }
    if (q < r->end && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < r->end && (*q == '+' || *q == '-')) q++;
        if (q >= r->end || *q < '0' || *q > '9') return false;
        while (q < r->end && *q >= '0' && *q <= '9') q++;
        is_float = true;
    }
    const size_t len = static_cast<size_t>(q - s);
    if (len > JSON_NUMBER_TEXT_MAX) return false;
    // The 18 characters include a minus sign, and even 18 nines stay below the 64-bit maximum, so
    // the sum cannot overflow.
    if (!is_float && len <= 18) {  // fits in 64 bits whatever its digits
        const char *d = s;
        const bool neg = *d == '-';
        if (neg) d++;
        int64_t v = 0;
        for (; d < q; d++) v = v * 10 + (*d - '0');
        r->p = q;
        lua_pushinteger(r->L, static_cast<lua_Integer>(neg ? -v : v));
        return true;
    }
    // strtoll and strtod need a terminator, which the text does not have at the end of a number.
    char text[JSON_NUMBER_TEXT_MAX + 1];
    std::memcpy(text, s, len);
    text[len] = '\0';
    r->p = q;
    if (!is_float) {
        // strtoll sets errno only on failure, so an old value has to be cleared first.
        // 9223372036854775807 still becomes an integer; one more is out of range and falls through
        // to a float.
        errno = 0;
        const long long v = std::strtoll(text, nullptr, 10);
        if (errno == 0) {
            lua_pushinteger(r->L, static_cast<lua_Integer>(v));
            return true;
        }
    }
    const double d = std::strtod(text, nullptr);
    // Refuses numbers too large for a double, such as 1e999, which strtod turns into infinity.
    if (!std::isfinite(d)) return false;
    lua_pushnumber(r->L, d);
    return true;
}

// Does not look at what follows the word: "truex" matches here, and the leftover x makes the
// caller fail.
bool word_at(json_reader *r, const char *w) {
    const size_t n = std::strlen(w);
    if (static_cast<size_t>(r->end - r->p) < n || std::memcmp(r->p, w, n) != 0) return false;
    r->p += n;
    return true;
}

bool read_value(json_reader *r, int depth, std::string *scratch);

// On success exactly the table is left on the stack. On failure half-built values stay there, and
// applet_json_decode removes them.
bool read_array(json_reader *r, int depth, std::string *scratch) {
    lua_State *L = r->L;
    lua_newtable(L);
    const int t = lua_gettop(L);
    skip_blank(r);
    if (r->p < r->end && *r->p == ']') {
        r->p++;
        return true;
    }
    for (lua_Integer i = 1;; i++) {
        if (!read_value(r, depth + 1, scratch)) return false;
        // Storing nil would leave a hole and upset the list's length, so a null element becomes
        // json.null: [1,null,3] keeps three entries.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushlightuserdata(L, applet_json_null);
        }
        lua_rawseti(L, t, i);
        skip_blank(r);
        if (r->p >= r->end) return false;
        const char c = *r->p++;
        if (c == ']') return true;
        if (c != ',') return false;
    }
}

bool read_object(json_reader *r, int depth, std::string *scratch) {
    lua_State *L = r->L;
    lua_createtable(L, 0, 4);
    const int t = lua_gettop(L);
    skip_blank(r);
    if (r->p < r->end && *r->p == '}') {
        r->p++;
        return true;
    }
    for (;;) {
        skip_blank(r);
        if (r->p >= r->end || *r->p != '"') return false;
        r->p++;
        if (!push_string(r, scratch)) return false;
        skip_blank(r);
        if (r->p >= r->end || *r->p != ':') return false;
        r->p++;
        if (!read_value(r, depth + 1, scratch)) return false;
        // Unlike in arrays, a null value arrives here as nil, so {"a":null} gives a table without
        // a. With a repeated key the later value wins.
        lua_rawset(L, t);
        skip_blank(r);
        if (r->p >= r->end) return false;
        const char c = *r->p++;
        if (c == '}') return true;
        // After a comma the loop insists on another quoted key, so a trailing comma before the
        // closing brace is refused.
        if (c != ',') return false;
    }
}

bool read_value(json_reader *r, int depth, std::string *scratch) {
    if (depth > JSON_DECODE_DEPTH) return false;
    // Each level may hold a table, a key waiting for its value and the value itself, so room is
    // claimed again on every nested call.
    luaL_checkstack(r->L, 3, "reply");
    skip_blank(r);
    if (r->p >= r->end) return false;
    const char c = *r->p;
    if (c == '{') {
        r->p++;
        return read_object(r, depth, scratch);
    }
    if (c == '[') {
        r->p++;
        return read_array(r, depth, scratch);
    }
    if (c == '"') {
        r->p++;
        return push_string(r, scratch);
    }
    if (word_at(r, "true")) {
        lua_pushboolean(r->L, 1);
        return true;
    }
    if (word_at(r, "false")) {
        lua_pushboolean(r->L, 0);
        return true;
    }
    if (word_at(r, "null")) {
        lua_pushnil(r->L);
        return true;
    }
    // What is left must be a number; stray characters, including the bracket after a trailing
    // comma in [1,], fail there.
    return read_number(r);
}

}  // namespace

bool applet_json_decode(lua_State *L, const char *text, size_t len) {
    const int base = lua_gettop(L);
    json_reader r{L, text, text + len};
    std::string scratch;
    bool ok = text && read_value(&r, 1, &scratch);
    if (ok) {
        skip_blank(&r);
        // Text after the first complete value, as in "1 2", makes the whole text invalid; only
        // blanks may follow.
        ok = r.p == r.end;
    }
    if (!ok) {
        lua_settop(L, base);
        return false;
    }
    lua_settop(L, base + 1);
    return true;
}

static int l_json_decode(lua_State *L) {
    size_t len = 0;
    const char *text = luaL_checklstring(L, 1, &len);
    // The text "null" also gives nil, but with no second value; the message is what tells a
    // failure apart.
    if (applet_json_decode(L, text, len)) return 1;
    lua_pushnil(L);
    lua_pushliteral(L, "json.decode: not JSON text");
    return 2;
}

int applet_open_json(lua_State *L) {
    // False when this state already has the metatable, but it is pushed in both cases, so the pop
    // below always balances. It has to be registered before the first encode looks it up by name.
    if (luaL_newmetatable(L, "zevra.json.box")) {
        lua_pushcfunction(L, json_box_gc);
        lua_setfield(L, -2, "__gc");
        // With this field set, getmetatable answers "locked" and setmetatable raises, which keeps
        // the finalizer out of a script's reach.
        lua_pushliteral(L, "locked");
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);
    static const luaL_Reg fns[] = {{"encode", l_json_encode}, {"decode", l_json_decode}, {nullptr, nullptr}};
    luaL_newlib(L, fns);
    lua_pushlightuserdata(L, applet_json_null);
    lua_setfield(L, -2, "null");
    return 1;
}
