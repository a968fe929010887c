// The zevra library's station snapshots and window openers: zevra.radio, zevra.stations,
// zevra.mail, zevra.rev, zevra.compose_mail and zevra.open_applet. Snapshots are built only when
// an applet asks. UI thread only.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/actions/act_compose.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/compose_model.h"
#include "client/models/mail_model.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/station_model.h"
#include "client/models/stations_model.h"

namespace {

constexpr int ROWS_MAX = 256;
constexpr double COMPOSE_GAP_S = 5.0;
constexpr uint64_t REV_START = 0x14650FB0739D0383ull;
constexpr uint64_t REV_PRIME = 0x100000001B3ull;

double s_compose_at[APPLET_MAX];
applet_rate s_open_rate[APPLET_MAX];
applet_rate s_open_all;

// The calling applet's slot as an index into the per-applet arrays here, or -1 when there is no
// applet or its slot is out of range. Callers test for -1 before indexing.
int slot_of(lua_State *L) {
    const applet_rec *a = applet_of(L);
    const int s = a ? applet_slot(a) : -1;
    return s >= 0 && s < APPLET_MAX ? s : -1;
}

// The count argument of the list snapshots: all by default, held to 0 .. min(held, 256).
int count_arg(lua_State *L, int arg, int held) {
    // With 300 rows held the default is 256. An argument of 10 against 3 held rows gives 3, and -5
    // gives 0, so the result can bound a loop over the rows directly.
    held = std::min(held, ROWS_MAX);
    lua_Integer n = luaL_optinteger(L, arg, held);
    return int(std::max<lua_Integer>(0, std::min<lua_Integer>(n, held)));
}

int l_radio(lua_State *L) {
    const client_state *cs = applet_station_or_raise(L);
    const cs_station *s = cs->station;
    lua_createtable(L, 0, 5);
    applet_set_str(L, "mac_state", s ? s->mac_state : "");
    applet_set_bool(L, "transmitting", s && s->mac_transmitting);
    applet_set_int(L, "heard_total", s ? s->heard_total : 0);
    applet_set_int(L, "outbox_pending", s ? s->outbox_pending : 0);
    applet_set_bool(L, "tx_inhibited", s && s->tx_inhibited);
    return 1;
}

// The stations model's rows, most recently heard first; equal times keep the model's order.
int station_order(const cs_stations *m, int *order) {
    // The whole model is sorted and only then cut to 256, so the rows left out are the ones heard
    // longest ago. order must have room for CS_STATION_ROWS indices, not just for the count
    // returned.
    const int n = m ? std::min(m->count, CS_STATION_ROWS) : 0;
    for (int i = 0; i < n; i++) order[i] = i;
    std::stable_sort(order, order + n,
                     [m](int a, int b) { return m->rows[a].last_heard_ms > m->rows[b].last_heard_ms; });
    return std::min(n, ROWS_MAX);
}

int l_stations(lua_State *L) {
    const client_state *cs = applet_station_or_raise(L);
    // A static array keeps CS_STATION_ROWS ints off the stack. It is refilled on each call, which
    // works because one thread alone uses it.
    static int order[CS_STATION_ROWS];
    const int n = station_order(cs->stations, order);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        const cs_station_row &r = cs->stations->rows[order[i]];
        lua_createtable(L, 0, 13);
        applet_set_str(L, "callsign", r.callsign);
        applet_set_str(L, "grid", r.grid);
        // snr is left out when unknown, since a number would read as a real measurement. lat and
        // lon are 0.0 without a position, and has_position tells that from a true zero.
        if (r.has_snr) applet_set_num(L, "snr", r.snr);
        applet_set_int(L, "heard_ms", r.last_heard_ms);
        applet_set_bool(L, "has_position", r.has_position);
        applet_set_num(L, "lat", r.has_position ? r.lat : 0.0);
        applet_set_num(L, "lon", r.has_position ? r.lon : 0.0);
        applet_set_str(L, "profile", r.profile);
        applet_set_int(L, "dial_hz", r.dial_hz);
        applet_set_int(L, "alt_m", 0);  // the stations model keeps no altitude
        applet_set_bool(L, "internet_gateway", r.caps_inet);
        applet_set_bool(L, "fm_slow", r.fm_slow);
        applet_set_str(L, "via", r.via_member);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int l_mail(lua_State *L) {
    const client_state *cs = applet_station_or_raise(L);
    const cs_mail *m = cs->mail;
    const int n = count_arg(L, 1, m ? m->list_count : 0);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        const cs_mail_row &r = m->list[i];
        lua_createtable(L, 0, 13);
        applet_set_int(L, "id", r.id);
        applet_set_str(L, "from", r.from);
        applet_set_str(L, "to", r.addressee);
        applet_set_str(L, "subject", r.subject);
        applet_set_int(L, "time_ms", r.written_ms > 0 ? r.written_ms : r.received_ms);
        applet_set_bool(L, "read", r.read);
        // An empty folder name is shown as inbox, so applets can compare folder without a special
        // case.
        applet_set_str(L, "folder", r.folder[0] ? r.folder : "inbox");
        applet_set_int(L, "attachments", r.attachment_count);
        applet_set_int(L, "body_bytes", r.body_len);
        applet_set_int(L, "crc16", r.crc16);
        applet_set_int(L, "in_reply_to", r.in_reply_to_crc16);
        applet_set_str(L, "author", r.author);
        applet_set_str(L, "position", r.position);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Folds values into one 64-bit number: each byte is XORed in and the result multiplied, wrapping
// at 64 bits. Order matters, so the same rows in another order normally give another number. Equal
// results mean almost surely, not certainly, equal input.
struct rev_hash {
    uint64_t h = REV_START;
    void bytes(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= b[i];
            h *= REV_PRIME;
        }
    }
    void text(const char *s) { bytes(s, std::strlen(s)); }
    // Hashes the bytes of v as they lie in memory. Callers cast to a fixed-size type first;
    // passing a whole struct would bring its padding bytes into the number and make it differ for
    // equal data.
    template <class T> void value(T v) { bytes(&v, sizeof v); }
};

}  // namespace

// A number for change detection: an applet can keep the last value and rebuild its snapshot when a
// new one differs. Only the fields hashed under the name decide it, so a field added to a snapshot
// matters here once it is hashed too. An unknown name gives -1. cs and name must not be null.
int64_t applet_zevra_rev(const client_state *cs, const char *name) {
    rev_hash r;
    if (std::strcmp(name, "stations") == 0) {
        const cs_stations *m = cs->stations;
        static int order[CS_STATION_ROWS];
        // Rows are hashed in the same order and under the same cut of 256 as l_stations lists
        // them. The model's full count goes in first, so a 257th station still changes the input.
        const int n = station_order(m, order);
        r.value(int32_t(m ? m->count : 0));
        for (int i = 0; i < n; i++) {
            const cs_station_row &s = m->rows[order[i]];
            r.text(s.callsign);
            r.value(int64_t(s.last_heard_ms));
            r.value(float(s.snr));
        }
    } else if (std::strcmp(name, "messages") == 0) {
        const cs_messages *m = cs->messages;
        r.value(int32_t(m ? m->count : 0));
        r.value(uint32_t(m ? m->gen : 0));
        // The count, gen and the first four rows stand for the whole list, so the cost does not
        // grow with the number of messages.
        for (int i = 0; m && i < std::min(m->count, 4); i++) {
            r.value(int64_t(m->rows[i].id));
            r.value(int64_t(m->rows[i].arrived_ms));
            r.value(uint8_t(m->rows[i].bind_pending));
        }
    } else if (std::strcmp(name, "mail") == 0) {
        const cs_mail *m = cs->mail;
        r.value(int32_t(m ? m->list_count : 0));
        for (int i = 0; m && i < std::min(m->list_count, ROWS_MAX); i++) {
            r.value(int64_t(m->list[i].id));
            r.value(uint8_t(m->list[i].read));
            r.text(m->list[i].folder);
        }
    } else if (std::strcmp(name, "radio") == 0) {
        const cs_station *s = cs->station;
        r.text(s ? s->mac_state : "");
        r.value(uint8_t(s && s->mac_transmitting));
        r.value(int32_t(s ? s->outbox_pending : 0));
        r.value(uint8_t(s && s->operator_present));
        r.value(uint8_t(s && s->tx_inhibited));
    } else if (std::strcmp(name, "me") == 0) {
        const bool has = cs->own_position_set;
        r.text(cs->station_callsign);
        r.text(cs->station_grid);
        r.value(double(has ? cs->own_lat : 0.0));
        r.value(double(has ? cs->own_lon : 0.0));
        r.text(cs->status_text);
    } else {
        return -1;
    }
    // The shift clears the top bit, so the result is never negative and cannot be mistaken for the
    // -1 of an unknown name.
    return int64_t(r.h >> 1);
}

namespace {

int l_rev(lua_State *L) {
    const client_state *cs = applet_station_or_raise(L);
    static const char *const names[] = {"stations", "messages", "mail", "radio", "me", nullptr};
    // luaL_checkoption raises for a name outside the list, so the -1 is not reached from Lua. The
    // list must match the names applet_zevra_rev compares.
    const int which = luaL_checkoption(L, 1, nullptr, names);
    lua_pushinteger(L, applet_zevra_rev(cs, names[which]));
    return 1;
}

bool callsign_ok(const char *to, size_t n) {
    if (n < 1 || n > 15) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = to[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-'))
            return false;
    }
    return true;
}

int l_compose_mail(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    size_t n = 0;
    const char *to = luaL_checklstring(L, 1, &n);
    if (!callsign_ok(to, n)) return luaL_argerror(L, 1, "a callsign (letters, digits, '/' or '-', at most 15)");
    char subject[128] = "";
    if (!lua_isnoneornil(L, 2)) {
        size_t sl = 0;
        const char *s = luaL_checklstring(L, 2, &sl);
        applet_text_clean(subject, sizeof subject, s, sl, false);
    }
    const char *body = luaL_optstring(L, 3, "");
    const int slot = slot_of(L);
    const double now = applet_now();
    if (slot >= 0) {
        // After an opening at 100.0 a second is refused until 105.0. The time is written only for
        // a call let through, so refused tries do not push the wait out.
        if (s_compose_at[slot] > 0 && now - s_compose_at[slot] < COMPOSE_GAP_S)
            return applet_refuse(L, "an applet opens the composer at most once every 5 seconds", "rate");
        s_compose_at[slot] = now;
    }
    if (cs && cs->compose) act_compose_mail(cs, to, subject, body);
    lua_pushboolean(L, 1);
    return 1;
}

// Reads the open arguments table at arg into set; raises on a misfit.
void open_args(lua_State *L, int arg, applet_open_set *set) {
    set->count = 0;
    if (lua_isnoneornil(L, arg)) return;
    luaL_checktype(L, arg, LUA_TTABLE);
    // Walks the table with lua_next. The key's type must be tested before lua_tostring touches it,
    // since converting a number key in place would confuse the walk.
    lua_pushnil(L);
    while (lua_next(L, arg)) {
        if (lua_type(L, -2) != LUA_TSTRING) luaL_error(L, "the arguments are named by strings");
        const char *key = lua_tostring(L, -2);
        bool ok = false;
        switch (lua_type(L, -1)) {
            case LUA_TSTRING:
                ok = applet_open_arg_add(set, key, 's', lua_tostring(L, -1), 0, false);
                break;
            case LUA_TNUMBER: {
                const double v = lua_tonumber(L, -1);
                // 3 and 3.0 go in as 'i', 3.5 as 'n'. 9007199254740991 is 2^53 - 1, the end of the
                // range in which a double holds every whole number exactly; infinity and NaN end
                // up as 'n'.
                const bool whole = lua_isinteger(L, -1) || (std::floor(v) == v && std::fabs(v) <= 9007199254740991.0);
                ok = applet_open_arg_add(set, key, whole ? 'i' : 'n', nullptr, v, false);
                break;
            }
            case LUA_TBOOLEAN:
                ok = applet_open_arg_add(set, key, 'b', nullptr, 0, lua_toboolean(L, -1));
                break;
            default:
                luaL_error(L, "argument \"%s\" is not a string, number or boolean", key);
        }
        if (!ok)
            luaL_error(L, "argument \"%s\" does not fit: at most %d arguments, names under %d bytes, text under %d bytes",
                       key, APPLET_OPEN_ARGS, 32, 256);
        // Drops the value and keeps the key, which the next lua_next call needs.
        lua_pop(L, 1);
    }
}

// Asks the client to show another applet. Arguments and target are checked first and raise, so
// such a mistake does not reach the rate. Then applet_open_take decides from this applet's rate
// and the shared one, whether the caller is in view and whether the target is neither gone nor
// hidden. The arguments are queued before the navigation is asked for.
int l_open_applet(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const char *name = luaL_checkstring(L, 1);
    applet_open_set set{};
    open_args(L, 2, &set);
    applet_rec *target = applet_find(name);
    if (!target) return luaL_argerror(L, 1, "no applet of that name");
    applet_rec *me = applet_of(L);
    const int slot = slot_of(L);
    // Stands in for the per-applet rate when the caller has no slot. It starts empty on each call,
    // so s_open_all is then the limit that lasts.
    applet_rate spare{};
    const applet_refusal why =
        applet_open_take(slot >= 0 ? &s_open_rate[slot] : &spare, &s_open_all, applet_now(),
                         me && applet_in_view(me), !applet_gone(target) && !applet_hidden(target));
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    if (set.count > 0) applet_open_queue(target, &set);
    char tag[48];
    std::snprintf(tag, sizeof tag, "applet:%s", applet_name(target));
    nav_ask(cs, tag);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

applet_rate *applet_zevra_open_all() { return &s_open_all; }

void applet_zevra_data_reset() {
    std::memset(s_compose_at, 0, sizeof s_compose_at);
    std::memset(s_open_rate, 0, sizeof s_open_rate);
    s_open_all = applet_rate{};
}

void applet_zevra_data_fns(lua_State *L) {
    static const luaL_Reg fns[] = {{"radio", l_radio},
                                   {"stations", l_stations},
                                   {"mail", l_mail},
                                   {"rev", l_rev},
                                   {"compose_mail", l_compose_mail},
                                   {"open_applet", l_open_applet},
                                   {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 0);
}
