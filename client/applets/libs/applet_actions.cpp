// The zevra functions that act as a built-in window's button would: open a heard station, show
// it on the map, look up and add friends, move to a place in the client and stop a chat line
// being sent, and set the phone's volume for the radio's tests. Each checks its argument, then the window gate (only while the operator looks at
// the applet's window, and at most once a second over all applets). UI thread only.
#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/friends_model.h"
#include "client/models/stations_model.h"
#include "common/maidenhead.h"

namespace {

applet_rate s_act[APPLET_MAX];

void call_arg(lua_State *L, int arg, char *out) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, arg, &n);
    if (!applet_call_normalize(s, n, out))
        luaL_argerror(L, arg, "a callsign (letters, digits, '/' or '-', at most 15, not a room address)");
}

// The window gate: null when the applet may move the operator's view now, else the refusal.
applet_refusal window_gate(lua_State *L) {
    applet_rec *a = applet_of(L);
    const int slot = a ? applet_slot(a) : -1;
    applet_rate spare{};
    return applet_open_take(slot >= 0 && slot < APPLET_MAX ? &s_act[slot] : &spare, applet_zevra_open_all(),
                            applet_now(), a && applet_in_view(a), true);
}

const cs_station_row *heard_row(const client_state *cs, const char *call) {
    const cs_stations *m = cs->stations;
    for (int i = 0; m && i < m->count && i < CS_STATION_ROWS; i++)
        if (strcasecmp(m->rows[i].callsign, call) == 0) return &m->rows[i];
    return nullptr;
}

int l_open_station(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    if (!heard_row(cs, call)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    client_seams_navigate(cs, "stations:heard");
    lua_pushboolean(L, 1);
    return 1;
}

int l_show_on_map(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    const cs_station_row *r = heard_row(cs, call);
    double lat = 0, lon = 0;
    bool known = false;
    if (r && r->has_position) {
        lat = r->lat;
        lon = r->lon;
        known = true;
    } else if (r && grid_is_valid(r->grid) && !grid_is_placeholder(r->grid)) {
        known = grid_to_latlon(r->grid, &lat, &lon) == 0;
    }
    if (!known) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    char tag[64];
    std::snprintf(tag, sizeof tag, "map:%.5f,%.5f", lat, lon);
    client_seams_navigate(cs, tag);
    lua_pushboolean(L, 1);
    return 1;
}

int l_is_friend(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    lua_pushboolean(L, cs->friends && friends_find(cs->friends, call) >= 0);
    return 1;
}

int l_friend(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    if (cs->friends && friends_find(cs->friends, call) >= 0) {
        client_seams_navigate(cs, "stations:friends");
        lua_pushstring(L, "shown");
        return 1;
    }
    if (!cs->friends || friends_add(cs->friends, call) < 0) {
        client_seams_toast(cs, 3, "stations:friends", "The friends list is full.");
        lua_pushboolean(L, 0);
        lua_pushstring(L, "the friends list is full");
        return 2;
    }
    char text[80];
    std::snprintf(text, sizeof text, "%s added to your friends.", call);
    client_seams_toast(cs, 1, "stations:friends", text);
    lua_pushstring(L, "added");
    return 1;
}

int l_navigate(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const char *place = luaL_checkstring(L, 1);
    const char *tag = applet_place_tag(place);
    if (!tag)
        return luaL_argerror(L, 1, "unknown place (use \"mailbox\", \"radio\", \"nets\", \"friends\", \"notifications\", "
                                   "\"updates\", \"about\", \"waiting\", \"sent\", \"drafts\", \"sound_devices\", "
                                   "\"self_test\" or \"cat_profile\")");
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    client_seams_navigate(cs, tag);
    lua_pushboolean(L, 1);
    return 1;
}

int l_stop_message(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    if (!lua_isinteger(L, 1) || lua_tointeger(L, 1) < 1) return luaL_argerror(L, 1, "the line's id (a whole number above 0)");
    const int64_t id = lua_tointeger(L, 1);
    size_t n = 0;
    const char *to = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
    bool ok = to && n >= 1 && n <= 15;
    for (size_t i = 0; ok && i < n; i++) {
        const char c = to[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
    }
    if (!ok)
        return luaL_argerror(L, 2,
                             "the addressee (a callsign or room address: letters, digits, '/' or '-', at most 15)");
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    act_stop_chat_line(cs, id, to);
    applet_rec *a = applet_of(L);
    const char *notice = applet_stop_notice(a ? applet_title(a) : "?", to);
    client_seams_toast(cs, 0, "messages:drafts", notice);
    if (a) applet_log_line(a, notice);
    lua_pushboolean(L, 1);
    return 1;
}

// The test gate of the radio's tests and the phone's volume: null when allowed; a press the
// operator did not make raises at the author's line, other refusals are results.
applet_refusal test_gate(lua_State *L, const char *fn) {
    applet_rec *a = applet_of(L);
    const applet_refusal why = applet_radio_test_refusal(a && applet_from_zevra(a), true, a && applet_acting(a));
    if (why.reason && std::strcmp(why.code, "not_acting") == 0) luaL_error(L, "zevra.%s: %s", fn, why.reason);
    return why;
}

// The phone's media volume to full; a computer has none to set.
int l_set_phone_volume_full(lua_State *L) {
    applet_station_or_raise(L);
    const applet_refusal why = test_gate(L, "set_phone_volume_full");
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

void applet_actions_reset() {
    for (applet_rate &r : s_act) r = applet_rate{};
}

void applet_actions_register(lua_State *L) {
    static const luaL_Reg fns[] = {{"open_station", l_open_station}, {"show_on_map", l_show_on_map},
                                   {"is_friend", l_is_friend},       {"friend", l_friend},
                                   {"navigate", l_navigate},         {"stop_message", l_stop_message},
                                   {"set_phone_volume_full", l_set_phone_volume_full},
                                   {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 0);
}
