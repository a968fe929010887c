// The zevra library's message functions (applet_send, applet_loopback), its me and hash, and the
// inbox of applet payloads that arrived: a payload names its applet by id, waits here for the
// frame step and is handed to that applet's applet.__receive. UI thread only.
#include <lua.hpp>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "common/payloads/payload_applet.h"

// The refusal text in build_payload spells out 60,000, so a change here must change it too. The
// second constant is the room the encoder gets beyond the body: a 100-byte body is given a
// 113-byte buffer.
constexpr size_t APPLET_BODY_MAX = 60000;
constexpr size_t APPLET_PAYLOAD_EXTRA = 13;
constexpr int APPLET_INBOX_MAX = 32;
constexpr int APPLET_DELIVER_PER_FRAME = 4;
constexpr double APPLET_TOAST_GAP_S = 10.0;

namespace {

// One arrived payload waiting for its applet. The entry owns bytes, a malloc copy of the whole
// encoded payload, which is decoded again at delivery. The callsigns hold 15 characters and a
// terminator. No generation is kept, so a message can wait until the applet in that slot runs.
struct inbox_entry {
    int slot;
    char from[16], to[16];
    uint8_t *bytes;
    size_t len;
};

client_state *s_cs = nullptr;
inbox_entry s_inbox[APPLET_INBOX_MAX];
int s_inbox_n = 0;
double s_toast_at[APPLET_MAX];
applet_rate s_send_rate[APPLET_MAX];
bool (*s_transmit)(const char *dst, const uint8_t *payload, size_t len) = nullptr;

// 1 to 15 letters, digits, '/' or '-'; else the argument error.
const char *check_call(lua_State *L, int arg) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, arg, &n);
    bool ok = n >= 1 && n <= 15;
    for (size_t i = 0; ok && i < n; i++) {
        const char c = s[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
    }
    if (!ok) luaL_argerror(L, arg, "a callsign (letters, digits, '/' or '-', at most 15)");
    return s;
}

const char *own_call() { return s_cs && s_cs->station_callsign[0] ? s_cs->station_callsign : ""; }

// A 16-bit field of the message table; false when absent.
bool field_u16(lua_State *L, int t, const char *name, uint16_t *out) {
    // lua_isinteger is strict: 7 passes, while 7.0 and the string "7" raise. The error paths leave
    // the value on the stack, as the raise discards it.
    const int type = lua_getfield(L, t, name);
    if (type == LUA_TNIL) {
        lua_pop(L, 1);
        return false;
    }
    if (!lua_isinteger(L, -1)) luaL_error(L, "zevra.applet_send: %s must be a whole number", name);
    const lua_Integer v = lua_tointeger(L, -1);
    if (v < 0 || v > 65535) luaL_error(L, "zevra.applet_send: %s must be from %d to %d", name, 0, 65535);
    *out = static_cast<uint16_t>(v);
    lua_pop(L, 1);
    return true;
}

// The payload of the message table at t from the calling applet; pushes it as a string.
void build_payload(lua_State *L, int t) {
    luaL_checktype(L, t, LUA_TTABLE);
    applet_rec *a = applet_of(L);
    applet_msg m{};
    // The id is derived from the applet's name, and applet_zevra_on_air compares it with the ids
    // of the names it holds to find the receiver. The same name on both sides is what connects the
    // two applets.
    m.id = applet_id(a ? applet_name(a) : "");
    if (field_u16(L, t, "session", &m.session)) m.flags |= APPLET_F_SESSION;
    if (field_u16(L, t, "sequence", &m.sequence)) m.flags |= APPLET_F_SEQUENCE;
    lua_getfield(L, t, "version");
    if (!(lua_isboolean(L, -1) && !lua_toboolean(L, -1))) {
        m.flags |= APPLET_F_VERSION;
        m.version = a ? applet_version(a) : 0;
    }
    lua_pop(L, 1);
    lua_getfield(L, t, "snapshot");
    if (lua_toboolean(L, -1)) m.flags |= APPLET_F_SNAPSHOT;
    lua_pop(L, 1);
    // state is hashed first and state_hash read second, so with both given the explicit number
    // replaces the computed hash.
    if (lua_getfield(L, t, "state") != LUA_TNIL) {
        m.state_hash = applet_hash_value(L, -1);
        m.flags |= APPLET_F_STATE_HASH;
    }
    lua_pop(L, 1);
    if (field_u16(L, t, "state_hash", &m.state_hash)) m.flags |= APPLET_F_STATE_HASH;
    size_t body_len = 0;
    const char *body = "";
    // lua_tolstring turns a number into its text, so body = 12 sends the two bytes "12". The value
    // is left on the stack, because body points into that string until the encoder has used it.
    const int bt = lua_getfield(L, t, "body");
    if (bt == LUA_TNUMBER || bt == LUA_TSTRING) {
        body = lua_tolstring(L, -1, &body_len);
    } else if (bt != LUA_TNIL) {
        luaL_argerror(L, t, "body must be a string");
    }
    if (body_len > APPLET_BODY_MAX) luaL_argerror(L, t, "body larger than 60,000 bytes");
    const size_t cap = body_len + APPLET_PAYLOAD_EXTRA;
    // A Lua userdata serves as the buffer so the collector frees it if a later line raises; malloc
    // memory would be lost on that path.
    auto *out = static_cast<uint8_t *>(lua_newuserdatauv(L, cap, 0));
    const size_t n = payload_applet_encode(&m, reinterpret_cast<const uint8_t *>(body), body_len, out, cap);
    if (n == 0) luaL_error(L, "the message could not be built");
    lua_pushlstring(L, reinterpret_cast<const char *>(out), n);
}

// Sends a message to another station, or straight to this client's own inbox when the callsign is
// its own. Bad arguments raise an error, while a missing link, a rate limit or a full queue
// returns applet_refuse's three values. The payload is built before the connection is looked at,
// so a malformed table raises even while disconnected.
int l_applet_send(lua_State *L) {
    if (!s_cs) return applet_refuse(L, "the station's state is not available here", "offline");
    const char *to = check_call(L, 1);
    build_payload(L, 2);
    size_t len = 0;
    const auto *payload = reinterpret_cast<const uint8_t *>(lua_tolstring(L, -1, &len));
    // A message to the own callsign skips the link and the send rate and takes the same inbox path
    // as one from the air. The comparison ignores case.
    if (own_call()[0] && strcasecmp(own_call(), to) == 0) {
        applet_zevra_on_air(to, to, payload, len);
        lua_pushboolean(L, 1);
        return 1;
    }
    if (!s_transmit && (!s_cs->link || zevra_client_state(s_cs->link) != ZC_CONNECTED))
        return applet_refuse(L, "not connected to the station", "offline");
    applet_rec *a = applet_of(L);
    if (a) {
        const char *why = applet_send_take(&s_send_rate[applet_slot(a)], applet_now(), applet_in_view(a));
        if (why) return applet_refuse(L, why, "rate");
    }
    if (s_transmit) {
        if (!s_transmit(to, payload, len)) return applet_refuse(L, "the station's command queue is full", "queue_full");
        lua_pushboolean(L, 1);
        return 1;
    }
    std::string b64(base64_encoded_size(len), '\0');
    const int64_t b64_len = base64_encode(payload, len, b64.data(), b64.size());
    if (b64_len < 0) return applet_refuse(L, "the message could not be built", "failed");
    b64.resize(static_cast<size_t>(b64_len));
    // The JSON is joined by hand with no escaping. That holds because check_call allows letters,
    // digits, '/' and '-' alone, and base64 text has no quote or backslash; a wider callsign rule
    // would need escaping here.
    const std::string args = std::string("{\"dst\":\"") + to + "\",\"data\":\"" + b64 + "\"}";
    if (zevra_client_call(s_cs->link, "send_applet", args.c_str(), nullptr, nullptr) != 0)
        return applet_refuse(L, "the station's command queue is full", "queue_full");
    lua_pushboolean(L, 1);
    return 1;
}

int l_applet_loopback(lua_State *L) {
    const char *from = check_call(L, 1);
    build_payload(L, 2);
    size_t len = 0;
    const auto *payload = reinterpret_cast<const uint8_t *>(lua_tolstring(L, -1, &len));
    applet_zevra_on_air(from, own_call()[0] ? own_call() : from, payload, len);
    lua_pushboolean(L, 1);
    return 1;
}

int l_me(lua_State *L) {
    lua_createtable(L, 0, 7);
    lua_pushstring(L, own_call());
    lua_setfield(L, -2, "callsign");
    lua_pushstring(L, s_cs ? s_cs->station_grid : "");
    lua_setfield(L, -2, "grid");
    const bool has = s_cs && s_cs->own_position_set;
    lua_pushboolean(L, has);
    lua_setfield(L, -2, "has_position");
    lua_pushnumber(L, has ? s_cs->own_lat : 0.0);
    lua_setfield(L, -2, "lat");
    lua_pushnumber(L, has ? s_cs->own_lon : 0.0);
    lua_setfield(L, -2, "lon");
    lua_pushstring(L, s_cs ? s_cs->status_text : "");
    lua_setfield(L, -2, "status");
    lua_pushinteger(L, s_cs && s_cs->link ? zevra_client_session_id(s_cs->link) : 0);
    lua_setfield(L, -2, "session");
    return 1;
}

int l_hash(lua_State *L) {
    lua_settop(L, 1);
    lua_pushinteger(L, applet_hash_value(L, 1));
    return 1;
}

// The decoded message as the receiving applet sees it; runs inside the protected call.
struct delivery {
    inbox_entry e;
    applet_rec *a;
};

int push_delivery(lua_State *L, void *data) {
    const auto *d = static_cast<const delivery *>(data);
    applet_msg m{};
    if (payload_applet_decode(d->e.bytes, d->e.len, &m) != 1) return 0;
    lua_pushstring(L, d->e.from);
    lua_createtable(L, 0, 8);
    lua_pushlstring(L, reinterpret_cast<const char *>(m.body), m.body_len);
    lua_setfield(L, -2, "body");
    lua_pushstring(L, d->e.to);
    lua_setfield(L, -2, "to");
    const struct {
        uint8_t flag;
        const char *name;
        uint16_t value;
    } fields[] = {{APPLET_F_SESSION, "session", m.session},
                  {APPLET_F_SEQUENCE, "sequence", m.sequence},
                  {APPLET_F_STATE_HASH, "state_hash", m.state_hash},
                  {APPLET_F_VERSION, "version", m.version}};
    for (const auto &f : fields) {
        // A field the sender left out stays nil in the table instead of reading as 0, so an applet
        // can tell sequence = 0 from no sequence.
        if (!(m.flags & f.flag)) continue;
        lua_pushinteger(L, f.value);
        lua_setfield(L, -2, f.name);
    }
    if (m.flags & APPLET_F_VERSION) {
        lua_pushboolean(L, m.version == applet_version(d->a));
        lua_setfield(L, -2, "version_ok");
    }
    lua_pushboolean(L, (m.flags & APPLET_F_SNAPSHOT) != 0);
    lua_setfield(L, -2, "snapshot");
    return 2;
}

// Frees entry i and closes the gap, keeping arrival order. With five entries, dropping index 2
// moves two entries down. A caller that has taken over the bytes must set the pointer to null
// first, as applet_zevra_deliver does.
void inbox_drop(int i) {
    std::free(s_inbox[i].bytes);
    std::memmove(&s_inbox[i], &s_inbox[i + 1], sizeof(inbox_entry) * static_cast<size_t>(s_inbox_n - i - 1));
    s_inbox_n--;
}

}  // namespace

void applet_zevra_set_station(client_state *cs) { s_cs = cs; }

client_state *applet_zevra_station() { return s_cs; }

client_state *applet_station_or_raise(lua_State *L) {
    if (!s_cs) luaL_error(L, "the station's state is not available here");
    return s_cs;
}

// Gives Lua nil, a sentence for people and a short code for programs. Callers return its result
// directly, since 3 is the number of values pushed.
int applet_refuse(lua_State *L, const char *why, const char *code) {
    lua_pushnil(L);
    lua_pushstring(L, why);
    lua_pushstring(L, code);
    return 3;
}

void applet_set_str(lua_State *L, const char *key, const char *v) {
    lua_pushstring(L, v ? v : "");
    lua_setfield(L, -2, key);
}

void applet_set_int(lua_State *L, const char *key, int64_t v) {
    lua_pushinteger(L, lua_Integer(v));
    lua_setfield(L, -2, key);
}

void applet_set_num(lua_State *L, const char *key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}

void applet_set_bool(lua_State *L, const char *key, bool v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, key);
}

applet_rate *applet_zevra_send_rate(int slot) { return slot >= 0 && slot < APPLET_MAX ? &s_send_rate[slot] : nullptr; }

static bool (*s_acting)(const applet_rec *) = nullptr;

void applet_zevra_set_acting(bool (*acting)(const applet_rec *a)) { s_acting = acting; }

bool applet_acting(const applet_rec *a) { return s_acting && s_acting(a); }

void applet_zevra_set_transmit(bool (*transmit)(const char *dst, const uint8_t *payload, size_t len)) {
    s_transmit = transmit;
}

// Entry point for a payload that arrived or was looped back. It decodes once to reject a bad
// payload and find the applet, then stores a copy of the raw bytes, since payload belongs to the
// caller. An unknown id is dropped silently. Delivery waits for applet_zevra_deliver even when the
// applet is running.
void applet_zevra_on_air(const char *from, const char *to, const uint8_t *payload, size_t len) {
    applet_msg m{};
    if (!payload || payload_applet_decode(payload, len, &m) != 1) return;
    applet_rec *a = nullptr;
    for (int i = 0; i < applet_count() && !a; i++)
        if (applet_id(applet_name(applet_at(i))) == m.id) a = applet_at(i);
    if (!a) return;
    // A full inbox gives up its oldest entry, whichever applet it was for, to make room for the
    // new one.
    if (s_inbox_n >= APPLET_INBOX_MAX) inbox_drop(0);
    inbox_entry e{};
    e.slot = applet_slot(a);
    text_copy(e.from, sizeof e.from, from ? from : "");
    text_copy(e.to, sizeof e.to, to ? to : "");
    e.bytes = static_cast<uint8_t *>(std::malloc(len ? len : 1));
    if (!e.bytes) return;
    std::memcpy(e.bytes, payload, len);
    e.len = len;
    s_inbox[s_inbox_n++] = e;
    if (applet_run(a) == APPLET_RUNNING) return;
    const int slot = applet_slot(a);
    const double now = applet_now();
    // One toast per applet in ten seconds: after one at 100.0 a message at 110.0 is still quiet
    // and one at 110.1 shows. Zero means no toast yet. The quiet messages are in the inbox all the
    // same.
    if (s_toast_at[slot] > 0 && now - s_toast_at[slot] <= APPLET_TOAST_GAP_S) return;
    s_toast_at[slot] = now;
    char text[160], tag[40];
    std::snprintf(text, sizeof text, "%s: a message from %s", applet_title(a), e.from);
    std::snprintf(tag, sizeof tag, "lua-%s", applet_name(a));
    const client_seams &seams = client_seams_get();
    if (seams.toast) seams.toast(s_cs, TOAST_INFO, tag, text);
}

// Hands over at most four messages per frame, oldest first. Messages for an applet that is stopped
// or has used up its time are stepped over and keep their place, so one idle applet does not hold
// up the others.
void applet_zevra_deliver() {
    int delivered = 0;
    for (int i = 0; i < s_inbox_n && delivered < APPLET_DELIVER_PER_FRAME;) {
        applet_rec *a = nullptr;
        for (int k = 0; k < applet_count(); k++)
            if (applet_slot(applet_at(k)) == s_inbox[i].slot) a = applet_at(k);
        if (!a || applet_run(a) != APPLET_RUNNING || applet_busy_spent(a)) {
            i++;
            continue;
        }
        // The entry is copied, its pointer cleared and its place closed before Lua runs, because
        // __receive may call applet_loopback and change the inbox. i is not advanced: the next
        // entry has moved into its place.
        delivery d{s_inbox[i], a};
        s_inbox[i].bytes = nullptr;
        inbox_drop(i);
        applet_note_activity(a);
        applet_call_with(a, "__receive", push_delivery, &d);
        std::free(d.e.bytes);
        delivered++;
    }
}

int applet_zevra_inbox_count() { return s_inbox_n; }

size_t applet_zevra_inbox_len(int index) { return index >= 0 && index < s_inbox_n ? s_inbox[index].len : 0; }

void applet_zevra_reset() {
    while (s_inbox_n > 0) inbox_drop(s_inbox_n - 1);
    std::memset(s_toast_at, 0, sizeof s_toast_at);
    std::memset(s_send_rate, 0, sizeof s_send_rate);
    applet_zevra_data_reset();
    applet_actions_reset();
}


int applet_open_zevra(lua_State *L) {
    static const luaL_Reg fns[] = {{"applet_send", l_applet_send},
                                   {"applet_loopback", l_applet_loopback},
                                   {"me", l_me},
                                   {"hash", l_hash},
                                   {nullptr, nullptr}};
    luaL_newlib(L, fns);
    applet_zevra_station_fns(L);
    applet_zevra_data_fns(L);
    applet_actions_register(L);
    return 1;
}
