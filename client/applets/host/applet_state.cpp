// The value encoding shared by the state file, fs.save_table and the value kept across a
// reload; the state file ".state" behind applet.__save_state and applet.__load_state, a damaged
// file set aside, and asking the applet to persist.
#include <lua.hpp>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "common/text.h"

// The byte that starts each encoded value. TAG_END is no value: it closes a table, whose keys and
// values follow TAG_TABLE in turn. These numbers are in saved files, so changing one makes
// existing files unreadable.
enum { TAG_NIL = 0, TAG_FALSE = 1, TAG_TRUE = 2, TAG_INT = 3, TAG_FLOAT = 4, TAG_STR = 5, TAG_TABLE = 6, TAG_END = 7 };
constexpr size_t APPLET_ENC_MAX = 16777216;
// Used by both enc_value and dec_value, so what one writes is not too deep for the other.
constexpr int APPLET_ENC_DEPTH = 32;

struct enc_buf {
    uint8_t *p = nullptr;
    size_t len = 0, cap = 0;
    // Points to a literal or to why in this same struct, so a copy of the struct would still point
    // into the original.
    const char *fail = nullptr;
    char why[160] = "";
};

// Appends n bytes or sets fail and returns false. The buffer starts at 256 bytes and doubles: 250
// bytes held plus 10 more need 260, so it grows to 512.
static bool put(enc_buf *b, const void *data, size_t n) {
    if (b->len + n > APPLET_ENC_MAX) {
        b->fail = "larger than 16 MB";
        return false;
    }
    if (b->len + n > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->len + n) cap *= 2;
        // The result goes to q first, because a failed realloc leaves the old block alive and
        // applet_value_encode still has to free it through b->p.
        uint8_t *q = static_cast<uint8_t *>(std::realloc(b->p, cap));
        if (!q) {
            b->fail = "out of memory";
            return false;
        }
        b->p = q;
        b->cap = cap;
    }
    std::memcpy(b->p + b->len, data, n);
    b->len += n;
    return true;
}

static bool put_tag(enc_buf *b, uint8_t tag) { return put(b, &tag, 1); }

static bool put_u64(enc_buf *b, uint8_t tag, uint64_t v) {
    uint8_t bytes[9] = {tag};
    // Lowest byte first, whatever the machine's own order: 258 under TAG_INT becomes 3, 2, 1 and
    // six zero bytes.
    for (int i = 0; i < 8; i++) bytes[1 + i] = static_cast<uint8_t>(v >> (8 * i));
    return put(b, bytes, 9);
}

// Writes the value at idx and calls itself for table contents. For example {[1] = true} takes 12
// bytes: the table tag, 9 for the integer key, one for true and the end tag. A table reachable by
// two paths is written twice and comes back as two tables.
static bool enc_value(lua_State *L, int idx, enc_buf *b, int depth) {
    switch (lua_type(L, idx)) {
        case LUA_TNIL:
            return put_tag(b, TAG_NIL);
        case LUA_TBOOLEAN:
            return put_tag(b, lua_toboolean(L, idx) ? TAG_TRUE : TAG_FALSE);
        case LUA_TNUMBER:
            // Integers and floats have separate tags, so 1 and 1.0 each come back as the kind they
            // were.
            if (lua_isinteger(L, idx)) return put_u64(b, TAG_INT, static_cast<uint64_t>(lua_tointeger(L, idx)));
            {
                const double d = lua_tonumber(L, idx);
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                return put_u64(b, TAG_FLOAT, bits);
            }
        case LUA_TSTRING: {
            size_t n = 0;
            const char *s = lua_tolstring(L, idx, &n);
            // Checked before the length is split into four bytes, which could not hold a larger
            // one fully.
            if (n > APPLET_ENC_MAX) {
                b->fail = "larger than 16 MB";
                return false;
            }
            uint8_t head[5] = {TAG_STR, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
            return put(b, head, 5) && put(b, s, n);
        }
        case LUA_TTABLE: {
            // The outermost table is at depth 0, so 32 levels fit and the 33rd is refused. This
            // also ends the recursion for a table that contains itself.
            if (depth >= APPLET_ENC_DEPTH) {
                b->fail = "tables nested too deep (or a table that holds itself)";
                return false;
            }
            if (!lua_checkstack(L, 4)) {
                b->fail = "out of stack";
                return false;
            }
            // The pushes below would shift a negative index, so it is made absolute first.
            const int t = lua_absindex(L, idx);
            if (!put_tag(b, TAG_TABLE)) return false;
            lua_pushnil(L);
            // The walk is raw and ignores __pairs. Its order is not sorted, so two tables with
            // equal contents may encode to different bytes; for the state file that means at most
            // an extra write.
            while (lua_next(L, t)) {
                const int kt = lua_type(L, -2);
                if (kt != LUA_TNUMBER && kt != LUA_TSTRING && kt != LUA_TBOOLEAN) {
                    b->fail = "a table key that is not a number, string or boolean";
                    lua_pop(L, 2);
                    return false;
                }
                if (!enc_value(L, -2, b, depth + 1) || !enc_value(L, -1, b, depth + 1)) {
                    lua_pop(L, 2);
                    return false;
                }
                // Drops the value and keeps the key, which lua_next needs to find the next pair.
                lua_pop(L, 1);
            }
            return put_tag(b, TAG_END);
        }
        default:
            std::snprintf(b->why, sizeof b->why, "a %s (only nil, booleans, numbers, strings and tables of them)",
                          luaL_typename(L, idx));
            b->fail = b->why;
            return false;
    }
}

// Returns a malloc'd buffer that the caller must free, with its size in len, or null with the
// cause in reason. The stack is as before in both cases.
uint8_t *applet_value_encode(lua_State *L, int idx, size_t *len, char *reason, size_t reason_size) {
    enc_buf b;
    if (reason && reason_size) reason[0] = 0;
    const int top = lua_gettop(L);
    if (!enc_value(L, lua_absindex(L, idx), &b, 0)) {
        lua_settop(L, top);
        std::free(b.p);
        if (reason && reason_size) text_copy(reason, reason_size, b.fail ? b.fail : "");
        return nullptr;
    }
    if (!b.p) b.p = static_cast<uint8_t *>(std::malloc(1));
    *len = b.len;
    return b.p;
}

// Reads one value and pushes it. The caller's pointer moves on only on success; on failure
// half-built tables may stay on the stack, and applet_value_decode clears them.
static bool dec_value(lua_State *L, const uint8_t **pp, const uint8_t *end, int depth, bool as_key) {
    const uint8_t *p = *pp;
    // Three slots cover a table with the key and value being read into it. Empty input fails here
    // as well.
    if (p >= end || !lua_checkstack(L, 3)) return false;
    const uint8_t tag = *p++;
    auto u64 = [&](uint64_t *v) {
        if (end - p < 8) return false;
        *v = 0;
        for (int i = 0; i < 8; i++) *v |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += 8;
        return true;
    };
    uint64_t v = 0;
    switch (tag) {
        case TAG_NIL:
            // Nil and NaN keys would make lua_rawset raise, so both are refused as damage. Table
            // keys are refused too, as enc_value does not write them.
            if (as_key) return false;
            lua_pushnil(L);
            break;
        case TAG_FALSE:
        case TAG_TRUE:
            lua_pushboolean(L, tag == TAG_TRUE);
            break;
        case TAG_INT:
            if (!u64(&v)) return false;
            lua_pushinteger(L, static_cast<lua_Integer>(v));
            break;
        case TAG_FLOAT: {
            if (!u64(&v)) return false;
            double d;
            std::memcpy(&d, &v, 8);
            if (as_key && std::isnan(d)) return false;
            lua_pushnumber(L, d);
            break;
        }
        case TAG_STR: {
            if (end - p < 4) return false;
            const size_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
            p += 4;
            // The length comes from the file, so it is compared with the bytes left before it is
            // used: a string claiming 100 bytes with 20 remaining fails.
            if (static_cast<size_t>(end - p) < n) return false;
            lua_pushlstring(L, reinterpret_cast<const char *>(p), n);
            p += n;
            break;
        }
        case TAG_TABLE: {
            if (as_key || depth >= APPLET_ENC_DEPTH) return false;
            lua_newtable(L);
            while (true) {
                if (p >= end) return false;
                if (*p == TAG_END) {
                    p++;
                    break;
                }
                if (!dec_value(L, &p, end, depth + 1, true)) return false;
                if (!dec_value(L, &p, end, depth + 1, false)) return false;
                // Takes the key and value off the stack and leaves the table on top for the next
                // pair.
                lua_rawset(L, -3);
            }
            break;
        }
        default:
            return false;
    }
    *pp = p;
    return true;
}

bool applet_value_decode(lua_State *L, const uint8_t *bytes, size_t len) {
    const int top = lua_gettop(L);
    const uint8_t *p = bytes;
    // The value must use up the input exactly; bytes left over after it count as damage. On
    // success one value has been pushed, otherwise the stack is back at its old height.
    if (!bytes || !dec_value(L, &p, bytes + len, 0, false) || p != bytes + len) {
        lua_settop(L, top);
        return false;
    }
    return true;
}

// ---- the state file ---------------------------------------------------------------------------------

static uint64_t state_digest(const uint8_t *p, size_t n, lua_Integer version) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h ^ (static_cast<uint64_t>(version) * 0x9E3779B97F4A7C15ull);
}

static int64_t wall_ms_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds since 1970: 12 seconds and 345678901 nanoseconds give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the value, a version and a mode. "check" returns whether the value differs from the last
// saved one; "mark" takes it as saved without writing. Otherwise the results are true and false
// when nothing changed, true, true and the time after a write, or nil and a message.
int l_applet_save_state(lua_State *L) {
    applet_rec *a = applet_of(L);
    luaL_checkany(L, 1);
    const lua_Integer version = luaL_optinteger(L, 2, 0);
    const char *mode = luaL_optstring(L, 3, "save");
    // Pushed before encoding, because creating it can raise, and bytes already allocated would
    // then have no owner.
    applet_cbox *box = applet_push_cbox(L, nullptr);
    char reason[160];
    size_t len = 0;
    uint8_t *bytes = applet_value_encode(L, 1, &len, reason, sizeof reason);
    if (bytes && len > APPLET_FILE_MAX) {  // saving would refuse it anyway
        std::free(bytes);
        bytes = nullptr;
        text_copy(reason, sizeof reason, "larger than 8 MB");
    }
    if (!bytes) {
        lua_pushnil(L);
        lua_pushfstring(L, "applet.state holds %s", reason[0] ? reason : "a value that cannot be kept");
        return 2;
    }
    // From here the box holds the bytes; none of the returns below frees them.
    box->bytes = bytes;
    const uint64_t digest = state_digest(bytes, len, version);
    const bool changed = !a->state_saved || digest != a->saved_digest || len != a->saved_size;
    if (std::strcmp(mode, "mark") == 0) {
        a->saved_digest = digest;
        a->saved_size = len;
        a->state_saved = 1;
        lua_pushboolean(L, 1);
        lua_pushboolean(L, 0);
        return 2;
    }
    if (std::strcmp(mode, "check") == 0) {
        lua_pushboolean(L, changed);
        return 1;
    }
    if (!changed) {
        lua_pushboolean(L, 1);
        lua_pushboolean(L, 0);
        return 2;
    }
    // l_applet_load_state sets this when a damaged file could not be moved away. Writing now would
    // destroy the one copy there is.
    if (a->state_stuck) {
        lua_pushnil(L);
        lua_pushliteral(L, "applet.state not saved: the saved copy could not be read nor set aside, so it is not written over");
        return 2;
    }
    if (!g_data_root[0]) {
        lua_pushnil(L);
        lua_pushliteral(L, "the applet has no data folder");
        return 2;
    }
    const int64_t now = wall_ms_now();
    char head[64];
    // At its longest the line has 14 + 20 + 1 + 20 + 1 = 56 characters, so it fits in 64.
    const int hlen = std::snprintf(head, sizeof head, "zevra-state 1 %lld %lld\n", static_cast<long long>(version),
                                   static_cast<long long>(now));
    std::string msg;
    if (!applet_write_data(a, ".state", head, static_cast<size_t>(hlen), bytes, len, &msg)) {
        lua_pushnil(L);
        lua_pushstring(L, msg.c_str());
        return 2;
    }
    // Set only after the write succeeded, so a failed save still counts as changed and the next
    // call tries again.
    a->saved_digest = digest;
    a->saved_size = len;
    a->state_saved = 1;
    lua_pushboolean(L, 1);
    lua_pushboolean(L, 1);
    lua_pushinteger(L, now);
    return 3;
}

// Parses "zevra-state 1 <version> <time>\n"; the offset of the value, or 0 when damaged.
static size_t parse_head(const char *s, size_t n, long long *version, long long *time_ms) {
    const char *w = "zevra-state 1 ";
    // Reading starts after the 14 characters the caller has already compared. "zevra-state 1 3
    // 1500\n" gives version 3, time 1500 and offset 21.
    size_t i = std::strlen(w);
    auto number = [&](long long *out, char stop) {
        const size_t start = i;
        bool neg = false;
        if (i < n && s[i] == '-') {
            neg = true;
            i++;
        }
        long long v = 0;
        const size_t digits = i;
        while (i < n && s[i] >= '0' && s[i] <= '9' && i - digits < 18) v = v * 10 + (s[i++] - '0');
        if (i == digits || i >= n || s[i] != stop) {
            i = start;
            return false;
        }
        i++;
        *out = neg ? -v : v;
        return true;
    };
    if (!number(version, ' ') || !number(time_ms, '\n')) return 0;
    return i;
}

// Returns nothing when there is no data folder or file, and the table, its version and its save
// time (nil if unknown) when it loads. A damaged file gives nil and a message, with a third result
// true when it had to stay in place.
int l_applet_load_state(lua_State *L) {
    applet_rec *a = applet_of(L);
    if (!g_data_root[0]) return 0;
    const std::string dir = std::string(g_data_root) + "/" + a->name;
    const std::string path = dir + "/.state";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    lua_settop(L, 0);
    std::string reason;
    if (applet_push_data_file(L, path.c_str(), "the saved applet.state") == 2) {
        reason = std::string("could not be read (") + lua_tostring(L, -1) + ")";
    } else {
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        long long version = 0, time_ms = 0;
        size_t off = 0;
        bool ok = true;
        // A file without this first line is decoded from its first byte, with version 0 and no
        // time. The two cannot be confused: an encoded table starts with byte 6, not 'z'.
        if (n > 13 && std::memcmp(s, "zevra-state 1 ", 14) == 0) {
            off = parse_head(s, n, &version, &time_ms);
            if (off == 0) {
                reason = "has a damaged first line";
                ok = false;
            }
        }
        if (ok) {
            // s points into the Lua string at the bottom of the stack, which must stay there until
            // decoding is done.
            if (applet_value_decode(L, reinterpret_cast<const uint8_t *>(s + off), n - off) && lua_istable(L, -1)) {
                lua_pushinteger(L, version);
                if (time_ms > 0)
                    lua_pushinteger(L, time_ms);
                else
                    lua_pushnil(L);
                return 3;
            }
            reason = "could not be read back";
        }
    }
    lua_settop(L, 0);
    // Set the file aside under the first free name.
    for (int k = 0; k < 10; k++) {
        // The names tried are .state.bad, then .state.bad.1 up to .state.bad.9.
        const std::string suffix = k == 0 ? ".bad" : ".bad." + std::to_string(k);
        const std::string aside = path + suffix;
        // rename would replace an existing file, so a name already taken is skipped to keep
        // earlier damaged copies.
        if (stat(aside.c_str(), &st) == 0) continue;
        if (rename(path.c_str(), aside.c_str()) != 0) break;
        lua_pushnil(L);
        lua_pushfstring(L, "the saved applet.state %s (kept as %s in the data folder)", reason.c_str(),
                        (".state" + suffix).c_str());
        return 2;
    }
    // Reached when ten names are taken or the rename failed. The flag makes l_applet_save_state
    // refuse to write.
    a->state_stuck = 1;
    lua_pushnil(L);
    lua_pushfstring(L,
                    "the saved applet.state %s and could not be set aside: it is left as it is, and applet.state is not "
                    "saved until the applet starts again",
                    reason.c_str());
    lua_pushboolean(L, 1);
    return 3;
}

// ---- persisting ------------------------------------------------------------------------------------

static int persist_l(lua_State *L) {
    applet_rec *a = applet_of(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->applet_ref);
    if (!lua_istable(L, -1)) return 0;
    lua_pushliteral(L, "__persist");
    // A raw lookup, so a metatable on the applet table is not consulted. Without a __persist
    // function nothing happens.
    if (lua_rawget(L, -2) != LUA_TFUNCTION) return 0;
    lua_call(L, 0, 0);
    return 0;
}

void applet_persist_now(applet_rec *a) {
    // The persisting flag stops a second run when __persist itself leads back here. The reference
    // must exist because persist_l reads the table through it.
    if (!a || a->run != APPLET_RUNNING || !a->L || a->persisting || a->applet_ref == APPLET_REF_NONE) return;
    a->persisting = 1;
    std::string err;
    if (!applet_run_soft(a, persist_l, nullptr, "applet.persist", &err)) {
        const std::string line = "applet.state not saved: " + (err.empty() ? std::string("?") : err);
        applet_log_line(a, line.c_str());
    }
    a->persisting = 0;
}

void applet_note_unsaved(applet_rec *a, const char *what) {
    char line[2200];
    std::snprintf(line, sizeof line, "applet.%s failed, so applet.state is as last saved: %s", what, a->error);
    applet_log_line(a, line);
}

// Keeps the value on top of the stack in encoded form. A nil, or a value that cannot be encoded,
// leaves what was kept before.
int applet_keep_top_l(lua_State *L, void *) {
    applet_rec *a = applet_of(L);
    if (lua_isnil(L, -1)) return 0;
    char reason[160];
    size_t len = 0;
    uint8_t *bytes = applet_value_encode(L, -1, &len, reason, sizeof reason);
    if (!bytes) {
        const std::string line = std::string("applet.save() returned a value we cannot keep: ") + (reason[0] ? reason : "?");
        applet_log_line(a, line.c_str());
        return 0;
    }
    // The old bytes are freed only once the new ones exist; a->kept then owns the new buffer.
    std::free(a->kept);
    a->kept = bytes;
    a->kept_len = len;
    return 0;
}
