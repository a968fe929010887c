// The zevra library's station side: daemon commands an applet starts with zevra.request (checked
// against the allow lists and limits, the answer handed to its callback on a later frame), chat
// lines it sends, and the events it listens for with zevra.on, fed from the daemon's streams and
// log records through one queue the frame step empties. The streams reach it as listener rows of
// the client's route table, beside the models that hold them; it subscribes itself only to the
// streams the client state does not hold, while an applet listens. UI thread only; the link calls
// back on the UI thread from its tick.
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/act_operate.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/messages_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "common/base64.h"
#include "common/callsign_rule.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// The refusal texts in l_request and l_send_chat spell out 20 and 8, so a change to either
// constant must change them too.
constexpr int REQ_PER_SECOND = 20;
constexpr int REQ_WAITING = 8;
constexpr int HANDLERS_MAX = 32;
constexpr int EVENT_NAME_MAX = 63;
constexpr int QUEUE_CHATTY_MAX = 256;
constexpr int QUEUE_MAX = 512;
constexpr int DISPATCH_PER_FRAME = 64;
constexpr int SWEEP_EVERY = 60;

// ---- requests ----------------------------------------------------------------------------------

double s_req_sec[APPLET_MAX];
int s_req_in_sec[APPLET_MAX], s_req_out[APPLET_MAX];
applet_rate s_rig_rate[APPLET_MAX];
double s_marker_at[APPLET_MAX];
double s_update_at[APPLET_MAX];
bool s_rig_told[APPLET_MAX];

// Travels through the link as the user pointer of a call and comes back in on_reply, which frees
// it. When the link refuses the call, the caller frees it instead. ref is the registry reference
// of the Lua callback, and generation is compared with the applet's before that callback is run.
struct req_ctx {
    int slot, generation, ref;
};

struct pending {
    int slot, generation, ref;
    char *reply, *err;
    pending *next;
};
pending *s_pending = nullptr, *s_pending_tail = nullptr;

// ---- events ------------------------------------------------------------------------------------

struct sub_entry {
    // Ids come from s_next_handler and are also the keys of the Lua table under k_on_key. That
    // table holds the function; this side holds the name, so queue_event can pick receivers
    // without entering Lua.
    int id;
    char name[EVENT_NAME_MAX + 1];
};
// One applet slot's handlers. The list counts only while generation equals the applet's own;
// otherwise its entries are ignored until l_on clears them.
struct sub_list {
    int generation, count;
    sub_entry entries[HANDLERS_MAX];
};
sub_list s_subs[APPLET_MAX];
int s_next_handler = 1;

// Which of a stream's events an applet event takes: all, a chat line with a body, the mail
// server's chat rows, or the event types named; the log's records go by their event word.
enum stable_filter { SF_ALL, SF_CHAT_LINE, SF_INET_CHAT, SF_TYPES, SF_LOG };
struct stable_row {
    const char *event, *stream;
    int filter;
    const char *types[2];  // SF_TYPES: the event types kept
};
// Every named event but the last comes from a stream; "link" is the link's own.
constexpr stable_row k_stable[] = {
    {"chat", "messages", SF_CHAT_LINE, {}},
    {"mail", "mail", SF_ALL, {}},
    {"heard", "stations", SF_ALL, {}},
    {"tx", "tx_status", SF_ALL, {}},
    {"net", "net", SF_ALL, {}},
    {"emergency", "emergency", SF_ALL, {}},
    {"station", "config", SF_ALL, {}},
    {"radio", "mac_state", SF_ALL, {}},
    {"inet_chat", "mailserver", SF_INET_CHAT, {}},
    {"station_chat", "seats", SF_TYPES, {"station_chat_line", nullptr}},
    {"marker", "markers", SF_TYPES, {"marker", "markers_cleared"}},
    {"meshcore", "meshcore", SF_TYPES, {"meshcore_message", nullptr}},
    {"rig", "rig", SF_ALL, {}},
    {"log", "log", SF_LOG, {}},
    {"link", nullptr, SF_ALL, {}},
};
// With the 15 rows above STABLE_N is 15, STABLE_STREAMS 14 and LOG_ROW 13. The code depends on
// "log" being next to last and "link" last, which the assertion checks through the filter and the
// null stream.
constexpr int STABLE_N = int(sizeof k_stable / sizeof k_stable[0]);
constexpr int STABLE_STREAMS = STABLE_N - 1;
constexpr int LOG_ROW = STABLE_STREAMS - 1;
static_assert(k_stable[LOG_ROW].filter == SF_LOG && !k_stable[STABLE_N - 1].stream);
// The subscriptions held for the streams the client state does not hold.
uint32_t s_stable_token[STABLE_N];
zevra_client *s_sub_link = nullptr;  // the link the tokens belong to

// One event for one applet: an event that three applets listen for is queued three times, each
// with its own copy of json. time_ms is the moment of queueing, not of delivery. chatty is stored
// so that unlinking can keep s_ev_chatty right.
struct queued_event {
    int slot, generation;
    char name[EVENT_NAME_MAX + 1];
    int64_t time_ms;
    char *json;
    bool fake, chatty;
    queued_event *next;
};
queued_event *s_ev = nullptr, *s_ev_tail = nullptr;
int s_ev_n = 0, s_ev_chatty = 0;
bool s_was_connected = false;
bool s_link_seen = false;
int s_frames = 0;

const char k_on_key = 0;  // registry key of each state's handler table

// ---- helpers -----------------------------------------------------------------------------------

bool link_up(const client_state *cs) { return cs && cs->link && zevra_client_state(cs->link) == ZC_CONNECTED; }

int slot_index(const applet_rec *a) {
    const int s = applet_slot(a);
    return s >= 0 && s < APPLET_MAX ? s : -1;
}

applet_rec *applet_in_slot(int slot) {
    for (int i = 0; i < applet_count(); i++)
        if (applet_slot(applet_at(i)) == slot) return applet_at(i);
    return nullptr;
}

// Wall-clock milliseconds read once, then moved on by the host's clock, so applets see the time
// of day advance with the frames (and with a test's clock).
double wall_s() {
    // If the first call reads 1000.0 s of wall time at host time 50.0, a call at host time 52.5
    // gives 1002.5. The system clock is read that one time, so a later change to it does not show.
    static bool anchored = false;
    static double wall0 = 0, host0 = 0;
    if (!anchored) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        wall0 = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        host0 = applet_now();
        anchored = true;
    }
    return wall0 + (applet_now() - host0);
}

int64_t wall_ms() { return int64_t(std::floor(wall_s() * 1000.0)); }

char *dup_text(const char *s) {
    if (!s) return nullptr;
    const size_t n = std::strlen(s);
    char *d = static_cast<char *>(std::malloc(n + 1));
    if (d) std::memcpy(d, s, n + 1);
    return d;
}

// A string field of the table at idx (raw get), or null.
const char *table_string(lua_State *L, int idx, const char *key) {
    // idx must be an absolute index, since the pushed key shifts negative ones. The raw get runs
    // no metamethod, and the type test comes before lua_tostring so a number field gives null and
    // is not converted.
    lua_pushstring(L, key);
    lua_rawget(L, idx);
    const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_pop(L, 1);
    return s;  // the table keeps the string alive
}

int table_type(lua_State *L, int idx, const char *key) {
    lua_pushstring(L, key);
    const int t = lua_rawget(L, idx);
    lua_pop(L, 1);
    return t;
}

bool table_bool(lua_State *L, int idx, const char *key, bool dflt) {
    lua_pushstring(L, key);
    const int t = lua_rawget(L, idx);
    const bool v = t == LUA_TBOOLEAN ? lua_toboolean(L, -1) : dflt;
    lua_pop(L, 1);
    return v;
}

// These commands share one send rate per applet with zevra.applet_send and zevra.send_chat,
// through applet_zevra_send_rate.
bool is_send(const char *cmd) {
    for (const char *c : {"send", "send_mail", "send_meshcore_text", "chat_post", "send_station_chat"})
        if (std::strcmp(cmd, c) == 0) return true;
    return false;
}

bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Called by the link with an answer, an error or both. It runs no Lua: it turns the call into a
// pending entry for deliver_answers, so callbacks run at one known point of the frame. With
// neither answer nor error the callback still hears "no answer". ctx is freed on both paths.
void on_reply(const char *answer, const char *err, void *user) {
    req_ctx *ctx = static_cast<req_ctx *>(user);
    pending *p = static_cast<pending *>(std::calloc(1, sizeof(pending)));
    if (!p) {
        if (ctx->slot >= 0 && ctx->slot < APPLET_MAX && s_req_out[ctx->slot] > 0) s_req_out[ctx->slot]--;
        std::free(ctx);
        return;
    }
    p->slot = ctx->slot;
    p->generation = ctx->generation;
    p->ref = ctx->ref;
    if (answer) {
        p->reply = dup_text(answer);
        if (!p->reply) p->err = dup_text(err ? err : "the answer was too large to keep");
    }
    if (err && !p->err) p->err = dup_text(err);
    if (!answer && !err) p->err = dup_text("no answer");
    if (s_pending_tail) s_pending_tail->next = p;
    else s_pending = p;
    s_pending_tail = p;
    std::free(ctx);
}

// The station's notices about what an applet's command changed.
void tell_operator(applet_rec *a, int slot, const char *cmd, bool rig_write) {
    client_state *cs = applet_zevra_station();
    char nav[40], text[300];
    std::snprintf(nav, sizeof nav, "lua-%s", applet_name(a));
    if (rig_write) {
        std::snprintf(text, sizeof text, "The applet %s changed the radio or what Zevra takes it to be (%s).",
                      applet_title(a), cmd);
        applet_log_line(a, text);
        if (!s_rig_told[slot]) {
            s_rig_told[slot] = true;
            std::snprintf(text, sizeof text,
                          "The applet %s changes the radio's frequency and mode when you press its buttons.",
                          applet_title(a));
            cs_toast(cs, 0, nav, text);
        }
        return;
    }
    const bool meshcore_cmd = std::strcmp(cmd, "send_meshcore_advert") == 0 || std::strcmp(cmd, "reboot_meshcore") == 0;
    if (!(starts(cmd, "set_") && !applet_is_marker_cmd(cmd)) && !meshcore_cmd) return;
    const char *form = meshcore_cmd                            ? "The applet %s sent a command to the MeshCore radio (%s)."
                       : std::strcmp(cmd, "set_meshcore") == 0 ? "The applet %s turned the MeshCore link on or off, or moved it (%s)."
                       : starts(cmd, "set_meshcore_")          ? "The applet %s changed a MeshCore radio setting (%s)."
                                                               : "The applet %s changed a station setting (%s).";
    std::snprintf(text, sizeof text, form, applet_title(a), cmd);
    applet_log_line(a, text);
    cs_toast(cs, 0, nav, text);
}

const char *const k_envelope[] = {"command", "client_id", "req_id", "member", "role", "password"};

// Takes a command, a params table or nil, and a callback. Misuse raises an error, while a passing
// condition such as a lost link or a spent rate refuses with nil and a reason. After those checks
// the callback is pinned, the JSON built and the call handed to the link. Returning true means the
// command was queued; the station's answer comes later through deliver_answers.
int l_request(lua_State *L) {
    const char *cmd = luaL_checkstring(L, 1);
    if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot < 0) return luaL_error(L, "zevra.request: only an applet sends commands");
    const bool has_params = lua_istable(L, 2);
    // -1 stands for no text: the command has no text field, params are absent or the field is not
    // a string. Otherwise it is the length in bytes, zero bytes included.
    long text_len = -1;
    if (const char *key = applet_cmd_text_key(cmd); key && has_params)
        if (lua_type(L, 2) == LUA_TTABLE && table_type(L, 2, key) == LUA_TSTRING) {
            size_t n = 0;
            lua_pushstring(L, key);
            lua_rawget(L, 2);
            lua_tolstring(L, -1, &n);
            lua_pop(L, 1);
            text_len = long(n);
        }
    if (const char *why = applet_cmd_refusal(cmd, text_len, applet_allowed(a, APPLET_ASK_STATION_CHAT)))
        return luaL_error(L, "zevra.request: %s", why);
    if (has_params)
        for (const char *m : k_envelope)
            if (table_type(L, 2, m) != LUA_TNIL) {
                char why[120];
                std::snprintf(why, sizeof why, "params hold \"%s\", which the client sets itself", m);
                return luaL_argerror(L, 2, why);
            }
    if (std::strcmp(cmd, "send_mail") == 0 && has_params)
        for (const char *m : {"author", "position", "from_display"})
            if (table_type(L, 2, m) != LUA_TNIL)
                return luaL_error(L, "zevra.request: %s", "the station fills author, position and from_display itself");
    client_state *cs = applet_zevra_station();
    if (!link_up(cs)) return applet_refuse(L, "not connected to the station", "offline");
    const double now = applet_now();
    // Requests are counted per whole second of the host clock: 12.1 and 12.9 share a count, 13.0
    // starts a new one. The waiting limit holds across seconds, so it is tested in both branches.
    // Within a second the busy test comes first, so an applet at both limits is told busy.
    if (std::floor(now) == std::floor(s_req_sec[slot])) {
        if (s_req_out[slot] >= REQ_WAITING) return applet_refuse(L, "8 requests are already waiting for an answer", "busy");
        if (s_req_in_sec[slot] >= REQ_PER_SECOND)
            return applet_refuse(L, "an applet starts at most 20 requests a second", "rate");
    } else {
        s_req_sec[slot] = now;
        s_req_in_sec[slot] = 0;
        if (s_req_out[slot] >= REQ_WAITING) return applet_refuse(L, "8 requests are already waiting for an answer", "busy");
    }
    if (is_send(cmd)) {
        char dst[64] = "";
        if (has_params)
            for (const char *k : {"to", "dst", "channel", "contact"})
                if (const char *s = table_string(L, 2, k)) {
                    text_copy(dst, sizeof dst, s);
                    break;
                }
        if (const char *why = applet_send_take(applet_zevra_send_rate(slot), now, applet_in_view(a)))
            return applet_refuse(L, why, "rate");
        (void)dst;  // the daemon's own destination check follows; the limit counts every send
    }
    // Two commands set lifts depending on their value: set_tx_inhibit with inhibit = false and
    // set_aprs_beacon with enabled = true. A missing inhibit reads as true and a missing enabled
    // as false, so neither sets it. The flag feeds applet_cmd_is_rig_write and applet_rig_refusal.
    bool lifts = false;
    if (has_params) {
        if (std::strcmp(cmd, "set_tx_inhibit") == 0) lifts = !table_bool(L, 2, "inhibit", true);
        else if (std::strcmp(cmd, "set_aprs_beacon") == 0) lifts = table_bool(L, 2, "enabled", false);
    }
    if (std::strcmp(cmd, "set_relay_policy") == 0) lifts = true;
    const bool rig_write = applet_cmd_is_rig_write(cmd, lifts);
    const bool acting = applet_acting(a);
    if (rig_write) {
        const char *bad_key = nullptr;
        if (std::strcmp(cmd, "set_fzevra_config") == 0 && has_params) {
            // Finds the first key that applet_fzevra_key_ok turns down. The loop pops the value
            // and leaves the key for lua_next; when it stops early that key is still on the stack,
            // hence the extra pop. bad_key stays valid because the params table holds the string.
            lua_pushnil(L);
            while (!bad_key && lua_next(L, 2)) {
                if (lua_type(L, -2) != LUA_TSTRING) bad_key = "(not a name)";
                else if (!applet_fzevra_key_ok(lua_tostring(L, -2))) bad_key = lua_tostring(L, -2);
                lua_pop(L, 1);
            }
            if (bad_key) lua_pop(L, 1);
        }
        // A command the applet may not give raises, a keying refusal returns denied, and the rate
        // comes last. Stop commands skip the rate, so an applet that has used it up can still give
        // one.
        const applet_refusal r =
            applet_rig_refusal(cmd, lifts, applet_allowed(a, APPLET_ASK_RIG_CONTROL), acting, bad_key);
        if (r.reason) return luaL_error(L, "zevra.request: %s", r.reason);
        const applet_refusal k = applet_keying_refusal(cmd, applet_from_zevra(a));
        if (k.reason) return applet_refuse(L, k.reason, "denied");
        if (!applet_cmd_is_stop(cmd))
            if (const char *why = applet_rig_take(&s_rig_rate[slot], now)) return applet_refuse(L, why, "rate");
    }
    if (std::strcmp(cmd, "rig_update") == 0) {
        const applet_refusal r = applet_update_refusal(applet_from_zevra(a), true, acting, now, &s_update_at[slot], 0);
        if (r.reason && std::strcmp(r.code, "not_acting") == 0)
            return luaL_error(L, "zevra.request: rig_update: %s", r.reason);
        if (r.reason) return applet_refuse(L, r.reason, r.code);
    }
    if (applet_is_marker_cmd(cmd)) {
        // After a marker at 10.00 the next passes from 10.25 on; zero means none was set yet. A
        // refused command leaves the time unchanged.
        if (s_marker_at[slot] > 0 && now - s_marker_at[slot] < 0.25)
            return applet_refuse(L, "an applet sets markers at most 4 times a second", "rate");
        s_marker_at[slot] = now;
    }
    lua_pushvalue(L, 3);
    // The reference keeps the callback alive until its answer comes. From here on an early return
    // must release it with luaL_unref, and do so before luaL_argerror, which does not return.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    std::string params = "{}";
    if (has_params) {
        applet_json_buf b{};
        b.limit = APPLET_JSON_PARAMS_MAX;
        applet_json_encode(L, 2, &b);
        if (b.error) {
            char why[200];
            text_copy(why, sizeof why, b.error);
            applet_json_buf_free(&b);
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            return luaL_argerror(L, 2, why);
        }
        params.assign(b.data ? b.data : "", b.used);
        applet_json_buf_free(&b);
        if (params.empty() || params[0] != '{') {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            return luaL_argerror(L, 2, "params must be a table with named fields");
        }
    }
    req_ctx *ctx = static_cast<req_ctx *>(std::malloc(sizeof(req_ctx)));
    if (!ctx) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return applet_refuse(L, "out of memory", "failed");
    }
    *ctx = req_ctx{slot, applet_generation(a), ref};
    // A non-zero result is taken to mean that on_reply will not run, so ctx and the reference are
    // released here. The counters move only after acceptance, so a refused call takes no place
    // among the 20 or the 8.
    if (zevra_client_call(cs->link, cmd, params.c_str(), on_reply, ctx) != 0) {
        std::free(ctx);
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return applet_refuse(L, "the station's command queue is full", "queue_full");
    }
    s_req_out[slot]++;
    s_req_in_sec[slot]++;
    tell_operator(a, slot, cmd, rig_write);
    lua_pushboolean(L, 1);
    return 1;
}

int l_connected(lua_State *L) {
    lua_pushboolean(L, link_up(applet_station_or_raise(L)));
    return 1;
}

// Sends one chat line. Malformed arguments raise, while a text that fails the station's callsign
// rule refuses with code callsign. With a callback, an applet's line counts among its 8 waiting
// requests and the answer takes the same path as a request's; without one, true means only that
// the line was queued.
int l_send_chat(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    size_t n = 0;
    const char *to = luaL_checklstring(L, 1, &n);
    bool ok = n >= 1 && n <= 15;
    for (size_t i = 0; ok && i < n; i++) {
        const char c = to[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
    }
    if (!ok) return luaL_argerror(L, 1, "a callsign (letters, digits, '/' or '-', at most 15)");
    size_t tl = 0;
    const char *text = luaL_checklstring(L, 2, &tl);
    if (tl == 0) return luaL_argerror(L, 2, "the line is empty");
    if (tl > 255) return luaL_argerror(L, 2, "longer than 255 bytes (send mail for longer text)");
    if (std::memchr(text, 0, tl)) return luaL_argerror(L, 2, "holds a zero byte");
    // An optional function learns the station's answer on a later frame, as a request's does:
    // a line the station refused is never lost unseen.
    const bool answered = !lua_isnoneornil(L, 3);
    if (answered) luaL_checktype(L, 3, LUA_TFUNCTION);
    // The station's own rule, before anything is sent: a text the field cut or the operator
    // mistyped never goes to a station nobody meant.
    char call[16];
    // Copies with lower case raised to upper: 'a' is 97 and 'A' 65, so 32 is taken off. Running to
    // i == n copies the terminator too; n is at most 15, so call's 16 bytes are just enough.
    for (size_t i = 0; i <= n; i++)
        call[i] = i < n && to[i] >= 'a' && to[i] <= 'z' ? char(to[i] - 32) : to[i];
    if (!callsign_rule_addressee(call)) {
        char why[96];
        std::snprintf(why, sizeof why,
                      "%s is not a callsign (3 to 9 letters and digits, with at least one of each)", call);
        return applet_refuse(L, why, "callsign");
    }
    if (!link_up(cs)) return applet_refuse(L, "not connected to the station", "offline");
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (answered && slot >= 0 && s_req_out[slot] >= REQ_WAITING)
        return applet_refuse(L, "8 requests are already waiting for an answer", "busy");
    if (slot >= 0)
        if (const char *why = applet_send_take(applet_zevra_send_rate(slot), applet_now(), applet_in_view(a)))
            return applet_refuse(L, why, "rate");
    if (answered && slot >= 0) {
        lua_pushvalue(L, 3);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        req_ctx *ctx = static_cast<req_ctx *>(std::malloc(sizeof(req_ctx)));
        if (!ctx) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            return applet_refuse(L, "out of memory", "failed");
        }
        *ctx = req_ctx{slot, applet_generation(a), ref};
        if (act_send_chat_then(cs, call, text, on_reply, ctx) != 0) {
            std::free(ctx);
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            return applet_refuse(L, "the station's command queue is full", "queue_full");
        }
        s_req_out[slot]++;
    } else if (act_send_chat(cs, call, text) != 0) {
        return applet_refuse(L, "the station's command queue is full", "queue_full");
    }
    if (a) {
        char line[80];
        std::snprintf(line, sizeof line, "sent a chat message to %s", call);
        applet_log_line(a, line);
    }
    lua_pushboolean(L, 1);
    return 1;
}

// zevra.messages([n]): the first n chat lines in the messages model's order (newest first), at
// most 256; an own line sent from the outbox also has state (the outbox row's word) and acked
// (the addressee confirmed it). The second result: whether the station's list has been read since
// sign-in (before it, the lines are only those this client sent or heard).
int l_messages(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    const cs_messages *m = cs->messages;
    const int held = m ? std::min(m->count, 256) : 0;
    lua_Integer n = luaL_optinteger(L, 1, held);
    n = std::max<lua_Integer>(0, std::min<lua_Integer>(n, held));
    lua_createtable(L, int(n), 0);
    for (lua_Integer i = 0; i < n; i++) {
        const cs_message_row &r = m->rows[i];
        lua_createtable(L, 0, 12);
        lua_pushinteger(L, r.id);
        lua_setfield(L, -2, "id");
        lua_pushstring(L, r.sender);
        lua_setfield(L, -2, "from");
        lua_pushstring(L, r.receiver);
        lua_setfield(L, -2, "to");
        lua_pushnumber(L, r.snr_db);
        lua_setfield(L, -2, "snr");
        lua_pushinteger(L, r.written_ms > 0 ? r.written_ms : r.arrived_ms);
        lua_setfield(L, -2, "time_ms");
        lua_pushinteger(L, r.arrived_ms);
        lua_setfield(L, -2, "arrived_ms");
        if (r.written_ms > 0) {
            lua_pushinteger(L, r.written_ms);
            lua_setfield(L, -2, "written_ms");
        }
        const size_t kept = std::strlen(r.body);
        lua_pushstring(L, r.body);
        lua_setfield(L, -2, "text");
        lua_pushboolean(L, r.mine);
        lua_setfield(L, -2, "mine");
        // length is taken as the full size, and the stored body may be shorter: length 400 with
        // 255 bytes kept gives bytes = 400 and truncated = true. A length of 0 falls back to the
        // kept size, so truncated is then false.
        const int64_t bytes = r.length > 0 ? r.length : int64_t(kept);
        lua_pushinteger(L, bytes);
        lua_setfield(L, -2, "bytes");
        lua_pushboolean(L, int64_t(kept) < bytes);
        lua_setfield(L, -2, "truncated");
        lua_pushstring(L, r.content_id);
        lua_setfield(L, -2, "content_id");
        // An own line bound to its outbox row carries the row's state and whether the addressee
        // acknowledged it, so the chat can show each line's fate.
        if (r.mine && r.id > 0 && cs->outbox)
            for (const cs_outbox_row &o : cs->outbox->rows) {
                if (o.id != r.id) continue;
                lua_pushstring(L, o.state);
                lua_setfield(L, -2, "state");
                lua_pushboolean(L, csq_delivered(o));
                lua_setfield(L, -2, "acked");
                break;
            }
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushboolean(L, m && m->loaded);
    return 2;
}

applet_rate s_notify_rate[APPLET_MAX];
applet_rate s_notify_all;

// A text field of the notification table: a string or a number's text, else empty.
std::string notify_field(lua_State *L, const char *name) {
    lua_getfield(L, 1, name);
    std::string out;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
}

// applet.notify{title, body, kind, key}: a notification of the client that opens the applet.
int l_notify(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    const std::string title = notify_field(L, "title"), body = notify_field(L, "body"), key = notify_field(L, "key");
    std::string kind = notify_field(L, "kind");
    if (kind.empty()) kind = "notice";
    if (title.empty() && body.empty()) return luaL_error(L, "applet.notify: give a title or a body");
    if (kind != "message" && kind != "notice") return luaL_error(L, "applet.notify: kind is \"message\" or \"notice\"");
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot < 0) return luaL_error(L, "applet.notify: only an applet notifies");
    // The tag carries the applet's name and the key in 40 bytes, so the room for the key depends
    // on the name. A key that does not fit raises an error and is not cut, since a cut key would
    // name something else.
    char tag[40];
    if (!applet_nav_make(applet_name(a), key.c_str(), tag, sizeof tag))
        return luaL_error(L, "applet.notify: key is at most %d bytes for an applet called %s (the notice carries it)",
                          applet_nav_key_room(applet_name(a)), applet_name(a));
    if (const char *why = applet_notify_take(&s_notify_rate[slot], &s_notify_all, applet_now()))
        return applet_refuse(L, why, "rate");
    std::string text = !title.empty() && !body.empty() ? title + ": " + body : (title.empty() ? body : title);
    char clean[256];
    applet_text_clean(clean, sizeof clean, text.data(), text.size(), false);
    cs_notify_toast(cs, kind == "message" ? "applet_message" : "applet_notice", 0, tag, clean);
    lua_pushboolean(L, 1);
    return 1;
}

int l_time_ms(lua_State *L) {
    lua_pushinteger(L, wall_ms());
    return 1;
}

int l_now(lua_State *L) {
    lua_pushnumber(L, wall_s());
    return 1;
}

// ---- events --------------------------------------------------------------------------------------

int stable_find(const char *name) {
    for (int i = 0; i < STABLE_N; i++)
        if (std::strcmp(k_stable[i].event, name) == 0) return i;
    return -1;
}

bool name_ok(const char *s, size_t n) {
    if (n < 1 || n > EVENT_NAME_MAX) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = s[i];
        // A star passes only as the last character, so "tx_*" and "*" are names and "*_tx" is not.
        // 63 characters and the terminator fit the name arrays.
        if (c == '*' && i == n - 1) continue;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// A handler name listening for a station log event matches the event's word.
bool log_match(const char *handler, const char *event) {
    // "link_*" compares the five characters before the star, so it matches "link_up" and not
    // "linkup". A lone "*" compares none and matches any event word.
    const size_t n = std::strlen(handler);
    if (n > 0 && handler[n - 1] == '*') return std::strncmp(handler, event, n - 1) == 0;
    return std::strcmp(handler, event) == 0;
}

// named tells whether event is in k_stable. Named events need the exact name, so "*" does not
// receive chat. For a log word, handlers that carry a named event's name are left out, which
// leaves them to their own event.
bool handler_matches(const char *handler, const char *event, bool named) {
    if (named) return std::strcmp(handler, event) == 0;
    return stable_find(handler) < 0 && log_match(handler, event);
}

// Takes e out of the list and frees it with its json. prev must be the entry right before e, or
// null when e is the head; the list is singly linked, so a wrong prev would lose entries. Both
// counters are kept in step here.
void unlink_event(queued_event *prev, queued_event *e) {
    if (prev) prev->next = e->next;
    else s_ev = e->next;
    if (s_ev_tail == e) s_ev_tail = prev;
    s_ev_n--;
    if (e->chatty) s_ev_chatty--;
    std::free(e->json);
    std::free(e);
}

// Drops the oldest chatty event, or with none (and any_if_none) the oldest event.
void drop_oldest(bool any_if_none) {
    queued_event *prev = nullptr;
    for (queued_event *e = s_ev; e; prev = e, e = e->next)
        if (e->chatty) return unlink_event(prev, e);
    if (any_if_none && s_ev) unlink_event(nullptr, s_ev);
}

// Queues the event for each running applet with a matching handler, or for only_slot alone when
// that is not negative. Matching uses the C list, so no Lua runs. json is copied and stays the
// caller's; null or empty becomes {}. An applet without a matching handler gets no entry, so
// unwanted events cost no queue space.
void queue_event(const char *name, const char *json, int only_slot, bool fake) {
    const int named = stable_find(name);
    const bool chatty = named < 0 || std::strcmp(name, "log") == 0;
    const int64_t t = wall_ms();
    const int n = std::min(applet_count(), APPLET_MAX);
    for (int i = 0; i < n; i++) {
        applet_rec *a = applet_at(i);
        const int slot = slot_index(a);
        if (slot < 0 || (only_slot >= 0 && slot != only_slot)) continue;
        const sub_list &l = s_subs[slot];
        if (applet_run(a) != APPLET_RUNNING || l.count == 0 || l.generation != applet_generation(a)) continue;
        bool hit = false;
        for (int k = 0; k < l.count && !hit; k++) hit = handler_matches(l.entries[k].name, name, named >= 0);
        if (!hit) continue;
        if (std::strcmp(name, "station_chat") == 0 && !applet_allowed(a, APPLET_ASK_STATION_CHAT)) continue;
        // With 256 chatty events held, a new chatty one pushes out the oldest of them, so log
        // records cannot fill more than half the queue. At the total of 512 a chatty event goes if
        // there is one, else the oldest of all. It is the new event that gets in.
        if (chatty && s_ev_chatty >= QUEUE_CHATTY_MAX) drop_oldest(false);
        if (s_ev_n >= QUEUE_MAX) drop_oldest(true);
        queued_event *e = static_cast<queued_event *>(std::calloc(1, sizeof(queued_event)));
        char *copy = dup_text(json && json[0] ? json : "{}");
        if (!e || !copy) {
            std::free(e);
            std::free(copy);
            return;
        }
        e->slot = slot;
        e->generation = applet_generation(a);
        text_copy(e->name, sizeof e->name, name);
        e->time_ms = t;
        e->json = copy;
        e->fake = fake;
        e->chatty = chatty;
        applet_note_activity(a);
        if (s_ev_tail) s_ev_tail->next = e;
        else s_ev = e;
        s_ev_tail = e;
        s_ev_n++;
        if (chatty) s_ev_chatty++;
    }
}

// Whether an event of the row's stream is one of the row's events.
bool row_keeps(const stable_row &r, const char *event) {
    switch (r.filter) {
        case SF_CHAT_LINE: {
            // Only a line with a chat body is chat: the stream's other events (an acknowledgement, a
            // distress call's text) carry none, and a missing kind does not make them one.
            char *body = json_get_string(event, "body_b64");
            const bool line = body && body[0];
            std::free(body);
            // Defaults decide for missing fields: no kind counts as 1 and no is_emergency as 0, so
            // a record with nothing but a body is kept, while kind 2 or is_emergency true is not.
            return line && json_get_int(event, "kind", 1) == 1 && json_get_bool(event, "is_emergency", 0) != 1;
        }
        case SF_INET_CHAT: {
            char *w = json_get_string(event, "event");
            const bool keep = w && (std::strcmp(w, "chat_rows") == 0 || std::strcmp(w, "chat_posted") == 0);
            std::free(w);
            return keep;
        }
        case SF_TYPES: {
            char *ty = json_get_string(event, "type");
            bool keep = false;
            for (const char *t : r.types) keep = keep || (ty && t && std::strcmp(ty, t) == 0);
            std::free(ty);
            return keep;
        }
        default:
            return true;
    }
}

// A stream event for the named event of a row: its filter, then the queue; a station log record
// is also queued under its event word for the handlers of station log events.
void stable_event(int row, const char *event) {
    if (row < 0 || row >= STABLE_STREAMS || !event) return;
    const stable_row &r = k_stable[row];
    if (r.filter == SF_LOG) {
        char *word = json_get_string(event, "event");
        // The record goes out first under its own event word, then as "log", so an applet
        // listening for both gets two events from one record.
        if (word && word[0]) queue_event(word, event, -1, false);
        std::free(word);
    }
    if (row_keeps(r, event)) queue_event(r.event, event, -1, false);
}

// The route callback is not told which row it serves, so each stream row gets its own instance
// with the row number compiled in.
template <size_t I>
void on_stable(client_state *, const char *, const char *event) {
    stable_event(int(I), event);
}

template <size_t... I>
constexpr std::array<cr_row, sizeof...(I)> stable_routes(std::index_sequence<I...>) {
    return {cr_row{.stream = k_stable[I].stream, .type = nullptr, .on_event = on_stable<I>, .answer = nullptr,
                   .on_answer = nullptr}...};
}
constexpr std::array<cr_row, STABLE_STREAMS> k_routes = stable_routes(std::make_index_sequence<STABLE_STREAMS>{});

// A stream the applets subscribe to themselves goes through the route table like the others.
void on_own_stream(const char *stream, const char *event, void *user) {
    cr_event(static_cast<client_state *>(user), stream, event);
}

// Whether the client state holds the stream's subscription (the program installs those).
bool client_holds(const char *stream) {
    for (const cs_stream_row &r : CS_EVENT_STREAM_ROWS)
        if (std::strcmp(r.stream, stream) == 0) return true;
    return false;
}

// The row's stream subscribed for an applet that listens, unless the client state holds it.
void subscribe_for(client_state *cs, int row) {
    // Subscribes nothing when the stream already has a token here or is held by the client state;
    // a second subscription could bring the same event to the route table twice. Tokens belong to
    // one link, so a new link starts with an empty set.
    if (!cs || !cs->link || row < 0 || row >= STABLE_STREAMS) return;
    if (s_sub_link != cs->link) {
        std::memset(s_stable_token, 0, sizeof s_stable_token);
        s_sub_link = cs->link;
    }
    if (s_stable_token[row] || client_holds(k_stable[row].stream)) return;
    s_stable_token[row] = zevra_client_subscribe(cs->link, k_stable[row].stream, on_own_stream, cs);
}

// A handler lives in two places and must leave both: the entry in s_subs that queue_event matches
// and the Lua table entry that holds the function. An id already removed matches nothing, so
// removing it again has no effect. The stream stays subscribed until sweep_subscriptions finds it
// unwanted.
void remove_handler(lua_State *L, int slot, int id) {
    sub_list &l = s_subs[slot];
    for (int k = 0; k < l.count; k++)
        if (l.entries[k].id == id) {
            std::memmove(&l.entries[k], &l.entries[k + 1], sizeof l.entries[0] * size_t(l.count - k - 1));
            l.count--;
            break;
        }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &k_on_key);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_rawseti(L, -2, id);
    }
    lua_pop(L, 1);
}

int l_handle_off(lua_State *L) {
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot >= 0) remove_handler(L, slot, int(lua_tointeger(L, lua_upvalueindex(1))));
    return 0;
}

// Stores the handler on both sides under one id, sees to the stream's subscription and returns a
// table with id and off. A name outside k_stable is not an error: it listens for a station log
// event, so the stream it needs is log.
int l_on(lua_State *L) {
    client_state *cs = applet_station_or_raise(L);
    size_t n = 0;
    const char *name = luaL_checklstring(L, 1, &n);
    if (!name_ok(name, n))
        return luaL_argerror(L, 1, "an event name: lower-case letters, digits and _, with an optional * at the end");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot < 0) return luaL_error(L, "zevra.on: only an applet listens for events");
    const int row = stable_find(name);
    // "herd" is one letter short of "heard", so the applet's log gets a hint, and the handler is
    // registered all the same. Names with '_' or '*' get no hint, since no named event that could
    // be meant needs a star.
    if (row < 0 && !std::strchr(name, '_') && !std::strchr(name, '*'))
        for (int i = 0; i < STABLE_N; i++)
            if (applet_edit_distance(name, k_stable[i].event) <= 2) {
                char line[200];
                std::snprintf(line, sizeof line,
                              "zevra.on(\"%s\") listens for a station log event of that name; did you mean \"%s\"?",
                              name, k_stable[i].event);
                applet_log_line(a, line);
                break;
            }
    sub_list &l = s_subs[slot];
    // The first handler of a new run clears what an earlier run left in this slot, including its
    // count toward the limit of 32.
    if (l.generation != applet_generation(a)) {
        l.count = 0;
        l.generation = applet_generation(a);
    }
    if (l.count >= HANDLERS_MAX) return luaL_error(L, "an applet holds at most %d event handlers", HANDLERS_MAX);
    const int id = s_next_handler++;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &k_on_key) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &k_on_key);
    }
    lua_createtable(L, 0, 2);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "name");
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, "fn");
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
    l.entries[l.count].id = id;
    text_copy(l.entries[l.count].name, sizeof l.entries[0].name, name);
    l.count++;
    if (std::strcmp(name, "station_chat") == 0 && !applet_allowed(a, APPLET_ASK_STATION_CHAT))
        applet_log_line(a, "the station_chat event stays quiet: it needs the operator's agreement (applet.asks = { "
                           "\"station_chat\" })");
    subscribe_for(cs, row >= 0 ? row : LOG_ROW);
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, id);
    lua_setfield(L, -2, "id");
    lua_pushinteger(L, id);
    lua_pushcclosure(L, l_handle_off, 1);
    lua_setfield(L, -2, "off");
    return 1;
}

int l_off(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot < 0) return 0;
    sub_list &l = s_subs[slot];
    // Walks backwards, since remove_handler moves later entries down; going forwards would skip
    // the entry after a removed one.
    for (int k = l.count - 1; k >= 0; k--)
        if (std::strcmp(l.entries[k].name, name) == 0) remove_handler(L, slot, l.entries[k].id);
    return 0;
}

int l_fake_event(lua_State *L) {
    size_t n = 0;
    const char *name = luaL_checklstring(L, 1, &n);
    if (!name_ok(name, n))
        return luaL_argerror(L, 1, "an event name: lower-case letters, digits and _, with an optional * at the end");
    const char *json = luaL_optstring(L, 2, "{}");
    applet_rec *a = applet_of(L);
    const int slot = slot_index(a);
    if (slot >= 0) queue_event(name, json, slot, true);
    return 0;
}

// Moves field from to field to in the table on top (raw), when present.
void move_field(lua_State *L, const char *from, const char *to) {
    // The source field keeps its value; where it must go, dispatch_l clears or overwrites it
    // afterwards.
    lua_pushstring(L, from);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_setfield(L, -2, to);
}

void clear_field(lua_State *L, const char *key) {
    lua_pushnil(L);
    lua_setfield(L, -2, key);
}

// Inside the applet's protected call: the event's table, then every matching handler.
int dispatch_l(lua_State *L) {
    const queued_event *e = static_cast<const queued_event *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (!applet_json_decode(L, e->json, std::strlen(e->json)) || !lua_istable(L, -1)) return 0;
    const bool named = stable_find(e->name) >= 0;
    const bool is_log = std::strcmp(e->name, "log") == 0;
    // A log event word's integer t_ms is passed on as uptime_ms, while a named event's t_ms is
    // dropped. inet_chat keeps its own event word as what, because event is overwritten with the
    // queued name below.
    if (!is_log) {
        lua_getfield(L, -1, "t_ms");
        const bool has_t = lua_isinteger(L, -1);
        lua_pop(L, 1);
        if (has_t && !named) move_field(L, "t_ms", "uptime_ms");
        clear_field(L, "t_ms");
        if (std::strcmp(e->name, "inet_chat") == 0) move_field(L, "event", "what");
    } else {
        // Log records may use t_ms and cat or timestamp and category; both end as uptime_ms and
        // cat, and the other names are cleared. An integer t_ms wins over timestamp, and a cat
        // already there wins over category. event is saved as what before the queued name replaces
        // it.
        lua_getfield(L, -1, "t_ms");
        const bool has_t = lua_isinteger(L, -1);
        lua_pop(L, 1);
        move_field(L, has_t ? "t_ms" : "timestamp", "uptime_ms");
        lua_getfield(L, -1, "cat");
        const bool has_cat = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!has_cat) move_field(L, "category", "cat");
        clear_field(L, "timestamp");
        clear_field(L, "category");
        clear_field(L, "t_ms");
        move_field(L, "event", "what");
    }
    lua_pushstring(L, e->name);
    lua_setfield(L, -2, "event");
    if (e->fake) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "fake");
    }
    // A fake event may bring its own integer time_ms, so an applet can try a fixed time. A real
    // event gets the time it was queued, whatever the record said.
    lua_getfield(L, -1, "time_ms");
    const bool keep_time = e->fake && lua_isinteger(L, -1);
    lua_pop(L, 1);
    if (!keep_time) {
        lua_pushinteger(L, e->time_ms);
        lua_setfield(L, -2, "time_ms");
    }
    // A real chat record is given the field names zevra.messages uses: from, to, snr and text. A
    // fake one is taken as it stands, so the applet writes those names itself.
    if (std::strcmp(e->name, "chat") == 0 && !e->fake) {
        move_field(L, "sender", "from");
        move_field(L, "dst", "to");
        move_field(L, "snr_db", "snr");
        lua_getfield(L, -1, "body_b64");
        size_t bl = 0;
        const char *b64 = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &bl) : nullptr;
        if (b64 && bl > 0) {
            // Decoded text is never longer than its base64 form, so bl bytes are enough: 8
            // characters give at most 6. A failed decode gives an empty text. Index -3 is the
            // event table, which lies under the base64 string and the new text.
            std::string out(bl, '\0');
            const int64_t got = base64_decode(b64, bl, out.data(), out.size());
            lua_pushlstring(L, out.data(), got > 0 ? size_t(got) : 0);
            lua_setfield(L, -3, "text");
        }
        lua_pop(L, 1);
    }
    const int ev = lua_gettop(L);
    // The handlers, collected first so one that removes another does not disturb the walk.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &k_on_key) != LUA_TTABLE) return 0;
    const int tbl = lua_gettop(L);
    lua_newtable(L);
    const int fns = lua_gettop(L);
    int nfns = 0;
    lua_pushnil(L);
    // lua_next promises no order, so the handlers for one event may run in another order than they
    // were added.
    while (lua_next(L, tbl)) {
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "name");
            const char *hn = lua_tostring(L, -1);
            const bool hit = hn && handler_matches(hn, e->name, named);
            lua_pop(L, 1);
            if (hit) {
                lua_getfield(L, -1, "fn");
                lua_rawseti(L, fns, ++nfns);
            }
        }
        lua_pop(L, 1);
    }
    // lua_call passes an error on to the protected call around dispatch_l, so a handler that
    // raises ends the event for the handlers after it. They share one table: a field changed by
    // one is seen by the next.
    for (int i = 1; i <= nfns; i++) {
        lua_rawgeti(L, fns, i);
        lua_pushvalue(L, ev);
        lua_call(L, 1, 0);
    }
    return 0;
}

struct answer_push {
    const pending *p;
};

int push_answer(lua_State *L, void *data) {
    const pending *p = static_cast<const answer_push *>(data)->p;
    if (p->err) {
        lua_pushnil(L);
        lua_pushstring(L, p->err);
        return 2;
    }
    if (p->reply && applet_json_decode(L, p->reply, std::strlen(p->reply))) {
        lua_pushnil(L);
        return 2;
    }
    lua_pushnil(L);
    lua_pushstring(L, "the station's answer could not be read");
    return 2;
}

// The list is detached before callbacks run, so an answer that comes in meanwhile starts a new
// list for the next frame. An answer for an applet that stopped or restarted is freed unheard,
// because its ref belongs to the earlier generation.
void deliver_answers() {
    pending *p = s_pending;
    s_pending = s_pending_tail = nullptr;
    while (p) {
        pending *next = p->next;
        // Lowered before the callback, so with 8 waiting the callback can already start the next
        // request. The test above zero covers an answer that comes after
        // applet_zevra_station_reset has cleared the counts.
        if (p->slot >= 0 && p->slot < APPLET_MAX && s_req_out[p->slot] > 0) s_req_out[p->slot]--;
        applet_rec *a = applet_in_slot(p->slot);
        if (a && applet_run(a) == APPLET_RUNNING && applet_generation(a) == p->generation) {
            applet_note_activity(a);
            answer_push ap{p};
            applet_call_ref(a, p->ref, push_answer, &ap);
        }
        std::free(p->reply);
        std::free(p->err);
        std::free(p);
        p = next;
    }
}

// Ends the subscriptions made here that no running applet has a handler for. Stopping an applet or
// removing a handler unsubscribes nothing at once; a later sweep does it, one in 60 frames.
// Handlers for names outside k_stable keep the log stream wanted.
void sweep_subscriptions(client_state *cs) {
    if (!cs || !cs->link || s_sub_link != cs->link) return;
    const int n = std::min(applet_count(), APPLET_MAX);
    for (int row = 0; row < STABLE_STREAMS; row++) {
        if (!s_stable_token[row]) continue;
        bool wanted = false;
        for (int i = 0; i < n && !wanted; i++) {
            applet_rec *a = applet_at(i);
            const int slot = slot_index(a);
            if (slot < 0 || applet_run(a) != APPLET_RUNNING || s_subs[slot].generation != applet_generation(a)) continue;
            for (int k = 0; k < s_subs[slot].count && !wanted; k++) {
                const int named = stable_find(s_subs[slot].entries[k].name);
                wanted = named == row || (row == LOG_ROW && named < 0);
            }
        }
        if (!wanted) {
            zevra_client_unsubscribe(cs->link, s_stable_token[row]);
            s_stable_token[row] = 0;
        }
    }
}

}  // namespace

void applet_zevra_station_fns(lua_State *L) {
    static const luaL_Reg fns[] = {{"connected", l_connected}, {"messages", l_messages}, {"__notify", l_notify},
                                   {"time_ms", l_time_ms}, {"send_chat", l_send_chat},
                                   {"request", l_request},     {"__fake_event", l_fake_event}, {"on", l_on},
                                   {"now", l_now},             {"off", l_off},         {nullptr, nullptr}};
    luaL_setfuncs(L, fns, 0);
}

// The frame step, in order: applet messages, a change of the link, up to 64 events, then request
// answers. A link change is queued before the event loop, so applets can hear of it in the same
// frame.
void applet_zevra_frame() {
    applet_zevra_deliver();
    client_state *cs = applet_zevra_station();
    if (cs) {
        const bool up = link_up(cs);
        // The first frame reports the link only if it is up; afterwards only changes are reported.
        // A client that starts disconnected therefore queues nothing here until it connects.
        if ((!s_link_seen && up) || (s_link_seen && up != s_was_connected))
            queue_event("link", up ? "{\"connected\":true}" : "{\"connected\":false}", -1, false);
        s_link_seen = true;
        s_was_connected = up;
        if (++s_frames % SWEEP_EVERY == 0) sweep_subscriptions(cs);
    }
    int dispatched = 0;
    queued_event *prev = nullptr;
    for (queued_event *e = s_ev; e && dispatched < DISPATCH_PER_FRAME;) {
        queued_event *next = e->next;
        applet_rec *a = applet_in_slot(e->slot);
        if (!a || applet_run(a) != APPLET_RUNNING || applet_generation(a) != e->generation) {
            unlink_event(prev, e);
            e = next;
            continue;
        }
        // An applet that has used up its time keeps its events queued in order while others are
        // served. prev moves along, so a later removal links from the entry that was kept.
        if (applet_busy_spent(a)) {
            prev = e;
            e = next;
            continue;
        }
        // Taken off the queue first: a handler may queue more.
        if (prev) prev->next = next;
        else s_ev = next;
        if (s_ev_tail == e) s_ev_tail = prev;
        s_ev_n--;
        if (e->chatty) s_ev_chatty--;
        applet_protected(a, dispatch_l, e, "an event handler");
        std::free(e->json);
        std::free(e);
        dispatched++;
        e = next;
    }
    deliver_answers();
}

void applet_zevra_link_resumed() { queue_event("link", "{\"connected\":true,\"resumed\":true}", -1, false); }

int applet_zevra_events_queued() { return s_ev_n; }

bool applet_zevra_routes_register() { return cr_listen("applets", k_routes.data(), k_routes.size()); }

void applet_zevra_station_reset() {
    while (s_ev) unlink_event(nullptr, s_ev);
    while (s_pending) {
        pending *n = s_pending->next;
        std::free(s_pending->reply);
        std::free(s_pending->err);
        std::free(s_pending);
        s_pending = n;
    }
    s_pending_tail = nullptr;
    std::memset(s_subs, 0, sizeof s_subs);
    std::memset(s_req_sec, 0, sizeof s_req_sec);
    std::memset(s_req_in_sec, 0, sizeof s_req_in_sec);
    std::memset(s_req_out, 0, sizeof s_req_out);
    std::memset(s_rig_rate, 0, sizeof s_rig_rate);
    std::memset(s_marker_at, 0, sizeof s_marker_at);
    std::memset(s_rig_told, 0, sizeof s_rig_told);
    std::memset(s_notify_rate, 0, sizeof s_notify_rate);
    s_notify_all = applet_rate{};
    std::memset(s_stable_token, 0, sizeof s_stable_token);
    s_sub_link = nullptr;
    // Clearing both flags makes the next frame treat the link as newly seen, so a link that is up
    // is reported again.
    s_link_seen = s_was_connected = false;
}
