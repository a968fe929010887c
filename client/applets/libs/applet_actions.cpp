// The zevra functions that act as a built-in window's button would: open a heard station, show
// it on the map, look up and add friends, offer to log a contact, move to a place in the client,
// stop a chat line being sent, look at and start updates, run the radio's self test and CAT
// profile and read their status, and set the phone's volume for the radio's tests. Each checks its argument, then the window gate (only while the operator looks at
// the applet's window, and at most once a second over all applets). UI thread only.
#include <lua.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/act_operate.h"
#include "client/core/client_platform.h"
#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/catprofile_model.h"
#include "client/models/first_run.h"
#include "client/models/friends_model.h"
#include "client/models/logbook_offer.h"
#include "client/models/nav_model.h"
#include "client/models/rig_model.h"
#include "client/models/selftest_model.h"
#include "client/models/stations_model.h"
#include "client/models/updates_log.h"
#include "common/maidenhead.h"
#include "common/text.h"

namespace {

// One rate record per applet slot, handed to the window gate and cleared by applet_actions_reset.
applet_rate s_act[APPLET_MAX];
// The last accepted update check (shared by all applets) and the last status asks.
double s_last_check = -1e9;
// The start value lies so far back that the first ask is due at once.
double s_self_test_asked = -1e9, s_cat_profile_asked = -1e9, s_levels_asked = -1e9;

// Raises at the applet's line when the text is no callsign, so code after the call can rely on
// out. Callers pass 16 bytes: up to 15 characters and the end mark.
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
    // An applet without a slot gets the blank local record; the record shared by all applets is
    // passed in either case.
    return applet_open_take(slot >= 0 && slot < APPLET_MAX ? &s_act[slot] : &spare, applet_zevra_open_all(),
                            applet_now(), a && applet_in_view(a), true);
}

// Compares without regard to case and stops at the array's end even if count is larger. The result
// points into the client's own table, so use it at once and do not keep it. Null means not heard,
// or no table.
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
    // An unknown station answers false before the window gate is asked, so the applet can tell
    // "not heard" from a refusal.
    if (!heard_row(cs, call)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    nav_ask(cs, "stations:heard");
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
    // A position the station sent comes before its grid square, which covers a whole area. A
    // placeholder grid counts as no position.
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
    // Five decimals are kept, so 51.5 and -0.12 become "map:51.50000,-0.12000".
    std::snprintf(tag, sizeof tag, "map:%.5f,%.5f", lat, lon);
    nav_ask(cs, tag);
    lua_pushboolean(L, 1);
    return 1;
}

int l_is_friend(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    // This only reads, so it needs no window gate. Without a friends list the answer is false.
    lua_pushboolean(L, cs->friends && friends_find(cs->friends, call) >= 0);
    return 1;
}

// Returns "added" for a new friend and "shown" for one already listed, whose list is then opened.
// If the callsign cannot be added the results are false and a message, and a toast tells the
// operator too.
int l_friend(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    // Looked up before adding, so asking twice for the same callsign makes no second entry.
    if (cs->friends && friends_find(cs->friends, call) >= 0) {
        nav_ask(cs, "stations:friends");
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

int l_offer_contact_log(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    char call[16];
    call_arg(L, 1, call);
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    // Puts the offer to the operator; the applet gets true for having asked, not for a contact
    // logged.
    qso_offer_contact(cs, call);
    lua_pushboolean(L, 1);
    return 1;
}

int l_navigate(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const char *place = luaL_checkstring(L, 1);
    // The applet's word is turned into a tag by applet_place_tag, so its own text does not reach
    // nav_ask. An unknown word raises, because it is a mistake in the applet's code.
    const char *tag = applet_place_tag(place);
    if (!tag)
        return luaL_argerror(L, 1, "unknown place (use \"mailbox\", \"radio\", \"nets\", \"friends\", \"notifications\", "
                                   "\"updates\", \"about\", \"waiting\", \"sent\", \"drafts\", \"sound_devices\", "
                                   "\"self_test\" or \"cat_profile\")");
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    nav_ask(cs, tag);
    lua_pushboolean(L, 1);
    return 1;
}

int l_stop_message(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    // The id must be an integer in Lua's sense: 5 passes, while 5.0 and "5" raise.
    if (!lua_isinteger(L, 1) || lua_tointeger(L, 1) < 1) return luaL_argerror(L, 1, "the line's id (a whole number above 0)");
    const int64_t id = lua_tointeger(L, 1);
    size_t n = 0;
    // The type is tested first because lua_tolstring would also accept a number and turn it into
    // text.
    const char *to = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
    bool ok = to && n >= 1 && n <= 15;
    for (size_t i = 0; ok && i < n; i++) {
        const char c = to[i];
        // Only ASCII letters, digits, '/' and '-' pass. A zero byte inside the string fails as
        // well, so the C string handed on is the whole argument.
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
    }
    if (!ok)
        return luaL_argerror(L, 2,
                             "the addressee (a callsign or room address: letters, digits, '/' or '-', at most 15)");
    const applet_refusal why = window_gate(L);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    act_stop_chat_line(cs, id, to);
    applet_rec *a = applet_of(L);
    // The operator sees which applet stopped a line and to whom; the same words go into the
    // applet's log.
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
    // luaL_error does not return, so a caller sees either an empty reason or a refusal to pass on
    // with applet_refuse.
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

bool connected(const client_state *cs) { return cs->link_state == ZC_CONNECTED; }

// The shared answer of the functions below when the station is not connected or an action could
// not be sent.
int offline(lua_State *L) { return applet_refuse(L, "not connected to the station", "offline"); }

// The optional options table at arg: false when it is absent.
bool opts_arg(lua_State *L, int arg) {
    if (lua_isnoneornil(L, arg)) return false;
    luaL_checktype(L, arg, LUA_TTABLE);
    return true;
}

// Follows Lua's truth rules, so 0 and "" count as set and only nil and false as not. Without an
// options table nothing is indexed and the flag is off.
bool opt_flag(lua_State *L, int arg, bool has, const char *name) {
    if (!has) return false;
    lua_getfield(L, arg, name);
    const bool on = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return on;
}

// Asks again when the last ask was 5 s ago with a state known, 1 s without one, or the clock
// went backwards.
bool ask_due(double *last, bool known) {
    const double now = applet_now();
    // With a known state and a last ask at 100.0, a call at 104.9 is too early and one at 105.0 is
    // due. A true answer records the time, so the caller must then really ask.
    if (now >= *last && now - *last < (known ? 5.0 : 1.0)) return false;
    *last = now;
    return true;
}

// ---- updates ------------------------------------------------------------------------------------

// The catalogue list's state from the hook; "none" without one.
void list_state(lua_State *L, const char *name) {
    // "none" stands unless the hook replaces it. The finished table is stored under name in the
    // table that is on top of the stack when this is called.
    updates_list_state st;
    text_copy(st.state, sizeof st.state, "none");
    if (updates_hooks().list_state) updates_hooks().list_state(name, &st);
    lua_createtable(L, 0, 4);
    applet_set_str(L, "state", st.state);
    applet_set_str(L, "error", st.error);
    applet_set_int(L, "fetched", st.fetched);
    applet_set_int(L, "next_auto", st.next_auto);
    lua_setfield(L, -2, name);
}

// The most rows taken from one hook; it is both the buffer's size and the limit passed along.
constexpr int k_update_rows = 136;

// The rows a list hook fills, as an array at the table's key; empty without the hook.
void update_rows(lua_State *L, client_state *cs, int (*fill)(client_state *, updates_row *, int), const char *key) {
    std::vector<updates_row> rows(fill ? k_update_rows : 0);
    // The hook's return value is clamped to 0..k_update_rows, so a negative or too large count
    // cannot lead the loop outside the vector.
    const int n = fill ? std::clamp(fill(cs, rows.data(), k_update_rows), 0, k_update_rows) : 0;
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        const updates_row &r = rows[size_t(i)];
        lua_createtable(L, 0, 12);
        applet_set_str(L, "kind", r.kind);
        applet_set_str(L, "id", r.name);
        applet_set_str(L, "title", r.title);
        applet_set_str(L, "have", r.have);
        applet_set_str(L, "have_from", r.have_from);
        applet_set_str(L, "author", r.author);
        applet_set_str(L, "available", r.available);
        applet_set_str(L, "state", updates_state_name(r.state));
        applet_set_str(L, "note", r.note);
        applet_set_str(L, "error", r.error);
        applet_set_bool(L, "automatic", r.automatic);
        applet_set_int(L, "bytes", r.bytes);
        // C rows count from 0 and Lua arrays from 1.
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, key);
}

// The catalogues' rows come through the updates model's hooks, the history from its log.
int l_updates(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    // Returns one table with the applet rows, the map pack rows, the history and the state of both
    // lists. It changes nothing, so no gate is asked.
    const updates_hook_table &hooks = updates_hooks();
    lua_createtable(L, 0, 4);
    update_rows(L, cs, hooks.applet_rows, "applets");
    update_rows(L, cs, hooks.pack_rows, "map_packs");
    const updates_log_record *log = updates_log();
    lua_createtable(L, log ? log->count : 0, 0);
    // Bounded by the count and by the array's size; without a log the history is an empty table.
    for (int i = 0; log && i < log->count && i < UPDATES_LOG_MAX; i++) {
        const updates_log_entry &e = log->entries[i];
        lua_createtable(L, 0, 7);
        applet_set_int(L, "time", e.time);
        applet_set_str(L, "kind", e.kind);
        applet_set_str(L, "id", e.name);
        applet_set_str(L, "title", e.title);
        applet_set_str(L, "what", e.result);
        applet_set_str(L, "from", e.source);
        applet_set_str(L, "text", e.message);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "history");
    lua_createtable(L, 0, 2);
    list_state(L, "applets");
    list_state(L, "map_packs");
    lua_setfield(L, -2, "lists");
    return 1;
}

// Starts one update, or raises when no press by the operator stands behind the call. The result is
// true, with a second value when the start hook left a message, or a refusal.
int l_update(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const char *kind = luaL_checkstring(L, 1);
    if (std::strcmp(kind, "applet") != 0 && std::strcmp(kind, "map_pack") != 0)
        return luaL_argerror(L, 1, "\"applet\" or \"map_pack\" (the station's rig files: zevra.request(\"rig_update\"))");
    const char *id = luaL_checkstring(L, 2);
    applet_rec *a = applet_of(L);
    // A time of its own with a gap of 0, so starting an update neither waits for s_last_check nor
    // changes it.
    double never = -1e9;
    const applet_refusal why =
        applet_update_refusal(a && applet_from_zevra(a), true, a && applet_acting(a), applet_now(), &never, 0);
    if (why.reason && std::strcmp(why.code, "not_acting") == 0) return luaL_error(L, "zevra.update: %s", why.reason);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    const updates_hook_table &hooks = updates_hooks();
    if (!hooks.start) return applet_refuse(L, "updates are not available here", "failed");
    // The hook writes here both on failure, where the text becomes the reason, and on success,
    // where it is passed on as a note. Empty means it had nothing to say.
    char msg[300] = {};
    if (!hooks.start(cs, kind, id, msg, sizeof msg))
        return applet_refuse(L, msg[0] ? msg : "it could not be started", "failed");
    lua_pushboolean(L, 1);
    if (!msg[0]) return 1;
    lua_pushstring(L, msg);
    return 2;
}

int l_check_updates(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const updates_hook_table &hooks = updates_hooks();
    // Asked before the refusal below, so a call made while offline does not touch s_last_check.
    if (!hooks.check || !connected(cs)) return offline(L);
    applet_rec *a = applet_of(L);
    const applet_refusal why =
        applet_update_refusal(a && applet_from_zevra(a), false, a && applet_acting(a), applet_now(), &s_last_check, 5);
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    hooks.check(cs);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- the radio self test ------------------------------------------------------------------------

const char *const k_howto[][2] = {{"alc", "ALC"}, {"power", "Power"}, {"mode", "Mode"}};

// Returns a snapshot of the self test for drawing. Calling it also keeps the client's copy fresh:
// when an ask is due it is sent to the station, and the reply shows in a later call. Until a state
// is known the fields hold empty or zero values.
int l_self_test(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const cs_selftest *m = cs->selftest;
    const cs_rig *rig = cs->rig;
    const bool valid = m && m->known;
    if (connected(cs) && ask_due(&s_self_test_asked, valid)) act_get_self_test_with_rig(cs);
    // Passing false keeps the shorter gap, so the levels are asked for again after one second
    // rather than five.
    if (connected(cs) && ask_due(&s_levels_asked, false)) act_get_audio_levels(cs, false);
    // One buffer serves several texts in turn, so each has to be stored in the table before the
    // next is made.
    char text[512];
    lua_createtable(L, 0, 32);
    applet_set_bool(L, "connected", connected(cs));
    applet_set_bool(L, "valid", valid);
    applet_set_str(L, "state", valid ? m->state : "");
    applet_set_str(L, "variant", valid ? m->variant : "");
    applet_set_str(L, "power", valid ? m->power : "");
    applet_set_bool(L, "running", valid && selftest_running(m));
    applet_set_bool(L, "awaiting", valid && std::strcmp(m->state, "awaiting_readings") == 0);
    applet_set_str(L, "state_text", m ? selftest_state_text(m, text, sizeof text) : "");
    applet_set_bool(L, "ended", valid && m->end[0]);
    applet_set_str(L, "end_text", valid ? m->end_text : "");
    applet_set_bool(L, "restore_failed", valid && m->restore_done && !m->restore_ok);
    // The result may belong to an earlier run with another number of tones. Its entries are
    // matched by position, so with 3 results and 4 tones none is attached and "result_for_tones"
    // is false.
    const bool for_tones = valid && m->has_result && m->result_tone_count == m->tone_count;
    lua_createtable(L, valid ? m->tone_count : 0, 0);
    for (int i = 0; valid && i < m->tone_count && i < 16; i++) {
        const selftest_tone &t = m->tones[i];
        lua_createtable(L, 0, 7);
        applet_set_num(L, "hz", t.hz);
        applet_set_bool(L, "now", selftest_running(m) && m->tone_idx == i);
        bool has = false;
        const float live = selftest_tone_live(m, i, &has);
        // A tone without a reading has no "live" field, which the applet sees as nil and can tell
        // from a reading of 0.
        if (has) applet_set_num(L, "live", live);
        // The larger of the two counts, so 2 ALC and 5 power readings give 5.
        applet_set_int(L, "reads", t.alc_count > t.po_count ? t.alc_count : t.po_count);
        if (for_tones) {
            applet_set_bool(L, "judged", m->result_tones[i].judged);
            applet_set_bool(L, "pass", m->result_tones[i].pass);
            applet_set_num(L, "value", m->result_tones[i].value);
        }
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "tones");
    applet_set_bool(L, "have_result", valid && m->has_result);
    applet_set_bool(L, "result_for_tones", for_tones);
    applet_set_str(L, "verdict", valid ? m->verdict : "");
    applet_set_str(L, "result_text", valid ? m->result_text : "");
    applet_set_str(L, "result_line", m ? selftest_result_line(m, text, sizeof text) : "");
    applet_set_str(L, "result_phone_note", valid ? m->phone_volume_note : "");
    applet_set_str(L, "meter", valid ? m->meter : "");
    applet_set_bool(L, "result_manual", valid && m->manual_test);
    applet_set_int(L, "at_ms", valid ? m->at_ms : 0);
    applet_set_bool(L, "can_read_meter", rig && rig->self_test_meter);
    applet_set_bool(L, "can_lower_power", rig && rig->self_test_power);
    // Present only while something still stands in the way of the test; the same call makes
    // l_self_test_start refuse.
    if (const char *needs = fr_test_needs(cs, true, nullptr)) applet_set_str(L, "needs", needs);
    lua_newtable(L);
    int n = 0;
    for (const auto &h : k_howto) {
        lua_createtable(L, 0, 2);
        applet_set_str(L, "label", h[1]);
        applet_set_str(L, "text", h[0]);
        lua_rawseti(L, -2, ++n);
    }
    lua_setfield(L, -2, "howto");
    applet_set_str(L, "phone_volume_note", valid ? m->phone_volume_note : "");
    applet_set_bool(L, "phone_volume_fixed", false);
    return 1;
}

// The applet's own log line that it started a check on the radio ("with" says how, or "").
void log_started(lua_State *L, const char *what, const char *with) {
    applet_rec *a = applet_of(L);
    if (!a) return;
    char line[200];
    // The title is cut at 120 characters so the end of the sentence is kept. The longest line is
    // then 11 + 120 + 9 + 19 + 31 + 1 = 191 characters, within the 200.
    std::snprintf(line, sizeof line, "The applet %.120s started %s%s.", applet_title(a), what, with);
    applet_log_line(a, line);
}


// The refusals run in a fixed order: the operator's press, the connection, a test already under
// way, then what the setup still needs. The applet gets the first that applies.
int l_self_test_start(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const bool has = opts_arg(L, 1);
    const applet_refusal why = test_gate(L, "self_test_start");
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    if (!connected(cs)) return offline(L);
    const cs_selftest *m = cs->selftest;
    // Waiting for typed readings counts as running, since a new start would drop the test they
    // belong to.
    if (m && m->known && (selftest_running(m) || std::strcmp(m->state, "awaiting_readings") == 0))
        return applet_refuse(L, "the self test is already running", "busy");
    if (const char *needs = fr_test_needs(cs, true, nullptr)) return applet_refuse(L, needs, "not_ready");
    // Readings are typed by hand when the applet asks for it or when the rig's meter cannot be
    // read, whatever the option says.
    const bool manual = opt_flag(L, 1, has, "manual") || !(cs->rig && cs->rig->self_test_meter);
    // Lowering the power needs both the option and a rig that can do it; otherwise the wish is
    // ignored and the test still starts. The log line follows the outcome, not the wish.
    const bool lower = opt_flag(L, 1, has, "lower_power") && cs->rig && cs->rig->self_test_power;
    if (act_radio_self_test(cs, manual, lower) != 0) return offline(L);
    log_started(L, "the radio self test", lower ? ", with Zevra lowering the power" : "");
    lua_pushboolean(L, 1);
    return 1;
}

// No test gate here: stopping a test needs no press by the operator, while starting one does.
int l_self_test_cancel(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    if (!connected(cs) || act_radio_self_test_cancel(cs) != 0) return offline(L);
    lua_pushboolean(L, 1);
    return 1;
}

// Takes an array with one reading per tone, in the order of the "tones" that l_self_test returns,
// and sends them to the station as one text. It works only while the test waits for readings.
int l_self_test_judge(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    const applet_refusal why = test_gate(L, "self_test_judge");
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    if (!connected(cs)) return offline(L);
    const cs_selftest *m = cs->selftest;
    if (!m || !m->known || std::strcmp(m->state, "awaiting_readings") != 0)
        return applet_refuse(L, "the self test is not waiting for readings", "not_waiting");
    // The arrays below have 16 places, so further tones are left out.
    const int count = m->tone_count < 16 ? m->tone_count : 16;
    char typed[16][12] = {};
    float hz[16] = {};
    for (int i = 0; i < count; i++) {
        hz[i] = m->tones[i].hz;
        // Raw access, so the table's metamethods do not run. A missing reading is nil and leaves
        // the entry empty for selftest_readings_text to handle.
        const int t = lua_rawgeti(L, 1, i + 1);
        bool ok = true;
        if (t == LUA_TNUMBER) {
            // Six significant digits, so 14.25 stays "14.25". The field holds 11 characters and
            // the end mark; a longer text is refused rather than cut, as a cut number would be a
            // different one.
            ok = std::snprintf(typed[i], sizeof typed[i], "%.6g", lua_tonumber(L, -1)) < int(sizeof typed[i]);
        } else if (t == LUA_TSTRING) {
            size_t n = 0;
            const char *v = lua_tolstring(L, -1, &n);
            // The length must match strlen, so a string with a zero byte inside is refused and not
            // read as its first part.
            ok = n < sizeof typed[i] && std::strlen(v) == n;
            // n + 1 copies the end mark too.
            if (ok) std::memcpy(typed[i], v, n + 1);
        } else {
            ok = t == LUA_TNIL;
        }
        // Popped before the refusal below, so the stack is level on both paths.
        lua_pop(L, 1);
        if (!ok) return applet_refuse(L, "A reading is not a number", "bad_reading");
    }
    char text[512];
    if (selftest_readings_text(hz, typed, count, text, sizeof text) < 0)
        return applet_refuse(L, "A reading is not a number", "bad_reading");
    if (act_radio_self_test_readings(cs, text) != 0) return offline(L);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- the CAT profile ----------------------------------------------------------------------------

bool rig_ready(const client_state *cs) {
    // Needs the rig kind "omnirig" and a chosen device.
    return cs->rig && std::strcmp(cs->rig->kind, "omnirig") == 0 && cs->rig->device[0];
}

// True when the station runs on this computer: no host is set, or the host is a loopback address.
// The report's path means something here only then.
bool station_here(const client_state *cs) { return !cs->host[0] || conn_host_is_loopback(cs->host); }

// Returns the profile's state as a table and, like l_self_test, asks the station again when an ask
// is due. The optional table does not start anything; its flags only choose the wording of the
// plan and route texts.
int l_cat_profile(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const bool has = opts_arg(L, 1);
    const cs_catprofile *m = cs->catprofile;
    const bool valid = m && m->known;
    if (connected(cs) && ask_due(&s_cat_profile_asked, valid)) act_get_rig_cat_profile(cs);
    const bool key_test = opt_flag(L, 1, has, "key_test");
    char text[1024];
    lua_createtable(L, 0, 26);
    applet_set_bool(L, "connected", connected(cs));
    applet_set_bool(L, "valid", valid);
    applet_set_str(L, "state", valid ? m->state : "");
    applet_set_bool(L, "running", valid && catprofile_running(m));
    applet_set_bool(L, "has_report", valid && catprofile_has_report(m));
    applet_set_int(L, "step", valid ? m->step : 0);
    applet_set_int(L, "steps", valid ? m->steps : 0);
    applet_set_str(L, "label", valid ? m->label : "");
    applet_set_str(L, "state_text", m ? catprofile_state_text(m, text, sizeof text) : "");
    // Worded for the key_test option given in this call, while the "key_test" field below tells
    // what the known profile used.
    applet_set_str(L, "plan_text", catprofile_plan_text(key_test, text, sizeof text));
    applet_set_str(L, "counts_text", m ? catprofile_counts_text(m, text, sizeof text) : "");
    applet_set_str(L, "txflag_text", m ? catprofile_txflag_text(m, text, sizeof text) : "");
    applet_set_str(L, "route_text",
            valid ? catprofile_route_text(m, opt_flag(L, 1, has, "mailto_chosen"), text, sizeof text) : "");
    lua_createtable(L, valid ? m->problem_count : 0, 0);
    // Stops at the array's size even if the station reports more problems.
    for (int i = 0; valid && i < m->problem_count && i < CATPROFILE_PROBLEMS; i++) {
        lua_pushstring(L, m->problem_lines[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "problems");
    applet_set_str(L, "radio_name", valid ? m->radio_name : "");
    applet_set_str(L, "rig_file", valid ? m->rig_file : "");
    applet_set_int(L, "cat_baud", valid ? m->cat_baud : 0);
    applet_set_bool(L, "cat_silent", valid && m->cat_silent);
    applet_set_str(L, "why_ended", valid ? m->why_ended : "");
    applet_set_str(L, "report_path", valid ? m->report_path : "");
    applet_set_bool(L, "report_here", station_here(cs));
    applet_set_bool(L, "key_test", valid && m->key_test);
    applet_set_bool(L, "ready", rig_ready(cs));
    return 1;
}

// Starts the profile after the operator's press, with a connection, no profile running and a rig
// that rig_ready accepts. The options are read last and default to off, so the key test runs only
// when asked for.
int l_cat_profile_start(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const bool has = opts_arg(L, 1);
    const applet_refusal why = test_gate(L, "cat_profile_start");
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    if (!connected(cs)) return offline(L);
    if (cs->catprofile && cs->catprofile->known && catprofile_running(cs->catprofile))
        return applet_refuse(L, "the CAT profile is already running", "busy");
    if (!rig_ready(cs))
        return applet_refuse(L, "Choose your radio's rig file and its CAT port first (Settings > Radio > Rig control)",
                             "not_ready");
    const bool key_test = opt_flag(L, 1, has, "key_test");
    if (act_rig_cat_profile_start(cs, key_test, opt_flag(L, 1, has, "usb_serial")) != 0) return offline(L);
    log_started(L, "the CAT profile", key_test ? ", with the key test" : "");
    lua_pushboolean(L, 1);
    return 1;
}

int l_cat_profile_cancel(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    if (!connected(cs) || act_rig_cat_profile_cancel(cs) != 0) return offline(L);
    lua_pushboolean(L, 1);
    return 1;
}

// Opens the report, mails it (the link opened only when it is one plain address) or sends it
// through the feedback window.
int l_cat_profile_open(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    static const char *const hows[] = {"report", "mail", "send", nullptr};
    const char *how = luaL_checkstring(L, 1);
    int which = 0;
    while (hows[which] && std::strcmp(hows[which], how) != 0) which++;
    if (!hows[which]) return luaL_argerror(L, 1, "\"report\", \"mail\" or \"send\"");
    const applet_refusal why = test_gate(L, "cat_profile_open");
    if (why.reason) return applet_refuse(L, why.reason, why.code);
    const cs_catprofile *m = cs->catprofile;
    // Each of the three ways needs a finished report, so this is asked once before they part.
    if (!m || !m->known || !catprofile_has_report(m))
        return applet_refuse(L, "there is no CAT profile report yet", "none");
    if (which == 2) {
        nav_ask(cs, "feedback:cat");
    } else if (which == 0) {
        // The path names a file on the station's computer, so it can be opened only when that is
        // this one.
        if (!station_here(cs)) return applet_refuse(L, "the report is on the station's computer", "elsewhere");
        if (client_open_with_os(m->report_path) != 0)
            return applet_refuse(L, "the report could not be opened", "failed");
    } else {
        // Static because of its size; it is filled anew at each call, which works since these
        // functions run on the UI thread alone.
        static char link[8192];
        if (catprofile_mailto(m, link, sizeof link) < 0)
            return applet_refuse(L, "The mail link could not be made", "failed");
        if (client_open_with_os(link) != 0) return applet_refuse(L, "the email program could not be opened", "failed");
    }
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

// Puts the limits back to their starting values, so the next update check and status asks are not
// held back by earlier ones.
void applet_actions_reset() {
    for (applet_rate &r : s_act) r = applet_rate{};
    s_last_check = s_self_test_asked = s_cat_profile_asked = s_levels_asked = -1e9;
}

// Adds the functions to the table on top of the stack and leaves it there, so the caller must have
// pushed that table first. The names on the left are what applets call.
void applet_actions_register(lua_State *L) {
    static const luaL_Reg fns[] = {{"open_station", l_open_station},
                                   {"show_on_map", l_show_on_map},
                                   {"is_friend", l_is_friend},
                                   {"friend", l_friend},
                                   {"offer_contact_log", l_offer_contact_log},
                                   {"navigate", l_navigate},
                                   {"stop_message", l_stop_message},
                                   {"updates", l_updates},
                                   {"update", l_update},
                                   {"check_updates", l_check_updates},
                                   {"self_test", l_self_test},
                                   {"self_test_start", l_self_test_start},
                                   {"self_test_cancel", l_self_test_cancel},
                                   {"self_test_judge", l_self_test_judge},
                                   {"cat_profile", l_cat_profile},
                                   {"cat_profile_start", l_cat_profile_start},
                                   {"cat_profile_cancel", l_cat_profile_cancel},
                                   {"cat_profile_open", l_cat_profile_open},
                                   {"set_phone_volume_full", l_set_phone_volume_full},
                                   {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 0);
}
