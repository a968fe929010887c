// Byte helpers of the applets' util table (CRC-32, SHA-256, Base64 both ways) and the value hash:
// a CRC-16 over a canonical byte form of a value, so stations holding equal values agree on it.
// Runs inside an applet's calls on the UI thread.
#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "common/base64.h"
#include "common/payloads/crc16.h"
#include "common/payloads/crypto_keyring.h"

// Limits the raw input of l_base64, not the text it returns, which is about a third longer.
constexpr size_t DATA_BASE64_MAX = 8388608;
// The outermost table is walked at depth 1, so 32 nested levels pass and the 33rd raises.
constexpr int HASH_DEPTH_MAX = 32;
// Counts keys as well as values over the whole walk: a flat table of n entries uses 1 + 2n.
constexpr int64_t HASH_VALUES_MAX = 4000000;
constexpr int64_t HASH_ENTRIES_MAX = 1048576;

// ---- util.crc32, util.sha256, util.base64, util.unbase64 ----------------------------------------

static uint32_t g_crc32_table[256];
// Set once the table is full. No lock guards it, so crc32_of must stay on one thread.
static bool g_crc32_ready = false;

// Standard reflected CRC-32, one table lookup per byte. Empty input gives 0, as the two inversions
// cancel.
static uint32_t crc32_of(const uint8_t *p, size_t n) {
    if (!g_crc32_ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // Entry 128 shows the step: seven plain shifts bring it to 1, then the low bit is set
            // and the eighth leaves 0xEDB88320.
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            g_crc32_table[i] = c;
        }
        g_crc32_ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = g_crc32_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static int l_crc32(lua_State *L) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    // Charged before the work, by whole 64-byte blocks: 1000 bytes cost 15, and fewer than 64 cost
    // 0.
    applet_charge(L, static_cast<int32_t>(n / 64));
    lua_pushinteger(L, static_cast<lua_Integer>(crc32_of(reinterpret_cast<const uint8_t *>(s), n)));
    return 1;
}

static int l_sha256(lua_State *L) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    const char *form = luaL_optstring(L, 2, "hex");
    const bool hex = std::strcmp(form, "hex") == 0;
    if (!hex && std::strcmp(form, "bytes") != 0) return luaL_argerror(L, 2, "\"hex\" or \"bytes\"");
    applet_charge(L, static_cast<int32_t>(n / 64));
    const auto *bytes = reinterpret_cast<const uint8_t *>(s);
    if (hex) {
        char text[65];
        if (map_packs_sha256_hex(bytes, n, text) != 0)
            return luaL_error(L, "util.sha256: the digest could not be made");
        lua_pushlstring(L, text, 64);
        return 1;
    }
    // The raw digest may hold zero bytes, so it is pushed with its length and not as a C string.
    uint8_t digest[32];
    if (crypto_sha256(bytes, n, digest) != 0) return luaL_error(L, "util.sha256: the digest could not be made");
    lua_pushlstring(L, reinterpret_cast<const char *>(digest), 32);
    return 1;
}

static int l_base64(lua_State *L) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    if (n > DATA_BASE64_MAX) return luaL_argerror(L, 1, "larger than 8 MB");
    applet_charge(L, static_cast<int32_t>(n / 64));
    const size_t size = base64_encoded_size(n);
    // A userdata belongs to the Lua state, so the buffer is still collected if lua_pushlstring
    // raises on lack of memory.
    auto *out = static_cast<char *>(lua_newuserdatauv(L, size, 0));
    const int64_t len = base64_encode(s, n, out, size);
    // A negative len must not reach the cast, where it would turn into a huge size; it gives an
    // empty string instead.
    lua_pushlstring(L, out, len > 0 ? static_cast<size_t>(len) : 0);
    return 1;
}

// Both alphabets, blanks skipped anywhere, no data after an "=", left-over bits dropped.
static int l_unbase64(lua_State *L) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    applet_charge(L, static_cast<int32_t>(n / 64));
    std::string clean;
    clean.reserve(n);
    bool padded = false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            // Padding is dropped, not counted: "QQ==" and "QQ" both go on as "QQ", while "QQ=A" is
            // refused at the A.
            padded = true;
            continue;
        }
        // The URL-safe letters have to be mapped before the test below, which knows only + and /.
        if (c == '-') c = '+';
        if (c == '_') c = '/';
        const bool data = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!data || padded) {
            // Bad text is an ordinary result for the applet, nil and a message, not a raised
            // error.
            lua_pushnil(L);
            lua_pushliteral(L, "util.unbase64: not base64 text");
            return 2;
        }
        clean.push_back(c);
    }
    // Four letters carry three bytes. Multiplying first keeps a short last group: 6 letters give
    // 18 / 4 = 4, plus 1. The extra byte keeps the size above zero for empty text.
    const size_t size = clean.size() * 3 / 4 + 1;
    auto *out = static_cast<char *>(lua_newuserdatauv(L, size, 0));
    const int64_t len = base64_decode(clean.data(), clean.size(), out, size);
    if (len < 0) {
        lua_pushnil(L);
        lua_pushliteral(L, "util.unbase64: not base64 text");
        return 2;
    }
    lua_pushlstring(L, out, static_cast<size_t>(len));
    return 1;
}

int applet_open_util(lua_State *L) {
    static const luaL_Reg fns[] = {{"crc32", l_crc32},
                                   {"sha256", l_sha256},
                                   {"base64", l_base64},
                                   {"unbase64", l_unbase64},
                                   {nullptr, nullptr}};
    luaL_newlib(L, fns);
    return 1;
}

// ---- the value hash ------------------------------------------------------------------------------

namespace {

// One instance is passed by pointer through the whole recursion, so the CRC and the count run on
// across nested tables.
struct hash_walk {
    lua_State *L;
    uint16_t crc;
    int64_t visited;
};

// One key of a table, as the sort sees it.
struct hash_key {
    int type;  // 0 boolean, 1 number, 2 string
    bool flag;
    bool integer;
    lua_Integer i;
    double d;
    const char *s;
    size_t len;
};

// Orders booleans, then numbers, then strings, with false before true.
bool key_before(const hash_key &a, const hash_key &b) {
    if (a.type != b.type) return a.type < b.type;
    if (a.type == 0) return !a.flag && b.flag;
    if (a.type == 1) {
        // Compared as integers because 2^53 and 2^53 + 1 would tie as doubles.
        if (a.integer && b.integer) return a.i < b.i;
        const double x = a.integer ? static_cast<double>(a.i) : a.d;
        const double y = b.integer ? static_cast<double>(b.i) : b.d;
        return x < y;
    }
    // Plain byte order, free of locale and able to handle zero bytes; on a shared prefix the
    // shorter key comes first, "ab" before "abc".
    const int c = std::memcmp(a.s, b.s, std::min(a.len, b.len));
    return c != 0 ? c < 0 : a.len < b.len;
}

void feed(hash_walk *w, const void *p, size_t n) { w->crc = crc16_update(w->crc, p, n); }

void feed_byte(hash_walk *w, uint8_t b) { feed(w, &b, 1); }

// Shifts fix the byte order whatever the host's: 258 feeds 2, 1, then six zeros.
void feed_le64(hash_walk *w, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    feed(w, b, 8);
}

void hash_at(hash_walk *w, int idx, int depth, bool is_key);

// Counts the entries, collects the keys, sorts them, then feeds each key followed by its value.
// idx must be absolute, since the pushes here would shift a relative one. The stack is left as it
// was found.
void hash_table(hash_walk *w, int idx, int depth) {
    lua_State *L = w->L;
    // A table that holds itself ends here too, as each round goes one level deeper. The stack
    // slots are reserved anew per level because the recursion can outgrow Lua's default allowance.
    if (depth > HASH_DEPTH_MAX || !lua_checkstack(L, 6))
        luaL_error(L, "zevra.hash: tables nested too deep (or a table that holds itself)");
    feed_byte(w, LUA_TTABLE);
    int64_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        lua_pop(L, 1);
        if (++count > HASH_ENTRIES_MAX) luaL_error(L, "zevra.hash: a table of more than a million entries");
    }
    // The sort records: on the C stack for a small table, else in a userdata the Lua state owns.
    // A string key's text stays valid while the key is in the table.
    hash_key small[16];
    hash_key *rows = small;
    if (count > 16) rows = static_cast<hash_key *>(lua_newuserdatauv(L, sizeof(hash_key) * static_cast<size_t>(count), 0));
    // The userdata stays on the stack until the last row is used; popped sooner, it could be
    // collected under rows.
    const int scratch = count > 16 ? 1 : 0;
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        lua_pop(L, 1);
        hash_key k{};
        switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN:
            k.type = 0;
            k.flag = lua_toboolean(L, -1);
            break;
        case LUA_TNUMBER:
            k.type = 1;
            k.integer = lua_isinteger(L, -1);
            if (k.integer)
                k.i = lua_tointeger(L, -1);
            else
                k.d = lua_tonumber(L, -1);
            break;
        case LUA_TSTRING:
            k.type = 2;
            // Reached only for real strings. On a number key lua_tolstring would convert it in
            // place and confuse lua_next.
            k.s = lua_tolstring(L, -1, &k.len);
            break;
        default:
            luaL_error(L, "zevra.hash: a table key that is not a boolean, number or string");
        }
        rows[n++] = k;
    }
    applet_charge(L, n);
    // lua_next follows the table's internal layout, which can differ between tables with equal
    // contents; sorting removes that difference.
    std::sort(rows, rows + n, key_before);
    for (int i = 0; i < n; i++) {
        const hash_key &k = rows[i];
        if (k.type == 0)
            lua_pushboolean(L, k.flag);
        else if (k.type == 1 && k.integer)
            lua_pushinteger(L, k.i);
        else if (k.type == 1)
            lua_pushnumber(L, k.d);
        else
            lua_pushlstring(L, k.s, k.len);
        hash_at(w, lua_gettop(L), depth, true);
        // Replaces the key with its value in the same slot, so one pop clears the pair. Raw access
        // runs no __index metamethod.
        lua_rawget(L, idx);
        hash_at(w, lua_gettop(L), depth, false);
        lua_pop(L, 1);
    }
    lua_pop(L, scratch);
    // Marks the table's end with a byte no Lua type tag uses. Without it {[1]={}, [2]=5} and
    // {[1]={[2]=5}} would feed the same bytes.
    feed_byte(w, 0xFF);
}

// Feeds a type tag before the content, so false, 0 and "" stay apart. Functions, userdata and
// threads raise.
void hash_at(hash_walk *w, int idx, int depth, bool is_key) {
    lua_State *L = w->L;
    // A table reachable by two paths is walked, and counted, twice.
    if (++w->visited > HASH_VALUES_MAX)
        luaL_error(L, "zevra.hash: more than 4 million values to check (does the state hold the same table many times?)");
    const int t = lua_type(L, idx);
    switch (t) {
    case LUA_TNIL:
    // An absent argument hashes like nil.
    case LUA_TNONE:
        feed_byte(w, LUA_TNIL);
        return;
    case LUA_TBOOLEAN:
        feed_byte(w, LUA_TBOOLEAN);
        feed_byte(w, lua_toboolean(L, idx) ? 1 : 0);
        return;
    case LUA_TNUMBER:
        feed_byte(w, LUA_TNUMBER);
        if (lua_isinteger(L, idx)) {
            // The subtype is part of the hash: 1 and 1.0 differ here although Lua calls them
            // equal.
            feed_byte(w, 'i');
            feed_le64(w, static_cast<uint64_t>(lua_tointeger(L, idx)));
        } else {
            const double d = lua_tonumber(L, idx);
            uint64_t bits;
            // The exact bit pattern is fed, so 0.0 and -0.0 differ as well.
            std::memcpy(&bits, &d, 8);
            feed_byte(w, 'f');
            feed_le64(w, bits);
        }
        return;
    case LUA_TSTRING: {
        size_t n = 0;
        const char *s = lua_tolstring(L, idx, &n);
        feed_byte(w, LUA_TSTRING);
        uint8_t len[4];
        // The length goes ahead of the text so that string bytes cannot be taken for the tags that
        // follow.
        for (int i = 0; i < 4; i++) len[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
        feed(w, len, 4);
        feed(w, s, n);
        return;
    }
    case LUA_TTABLE:
        if (!is_key) {
            hash_table(w, idx, depth + 1);
            return;
        }
        break;
    default: break;
    }
    luaL_error(L, "zevra.hash: a %s (only tables, strings, numbers and booleans)", luaL_typename(L, idx));
}

}  // namespace

// Equal hashes do not prove equal values, as there are only 65536 results. Limits and unsupported
// types raise a Lua error, so callers need a protected call around it.
uint16_t applet_hash_value(lua_State *L, int idx) {
    hash_walk w{L, crc16_init(), 0};
    hash_at(&w, lua_absindex(L, idx), 0, false);
    return crc16_final(w.crc);
}
